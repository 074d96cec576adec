#include "builder/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/settings.h"

namespace sfx {
namespace builder {

namespace {

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigDescriptor = 0x08074B50;
constexpr uint32_t kSigSpanMarker = 0x30304B50;
constexpr uint32_t kSigZip64End = 0x06064B50;
constexpr uint32_t kSigZip64Locator = 0x07064B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;

// Long names are cut in messages; the length is reported on its own.
std::string Quoted(const std::string& name) {
  if (name.size() <= 60) return "\"" + name + "\"";
  return "\"" + name.substr(0, 40) + "..." + name.substr(name.size() - 12) + "\"";
}

std::string MethodName(uint16_t method) {
  switch (method) {
    case 1: return " (shrink)";
    case 6: return " (implode)";
    case 9: return " (deflate64)";
    case 12: return " (bzip2)";
    case 14: return " (LZMA)";
    case 93: return " (Zstandard)";
    case 95: return " (xz)";
    case 98: return " (PPMd)";
    case 99: return " (AES encryption)";
    default: return "";
  }
}

bool HasExtraId(const std::vector<uint8_t>& extra, uint16_t id) {
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    uint16_t tag = GetU16(&extra[p]);
    uint16_t len = GetU16(&extra[p + 2]);
    if (tag == id) return true;
    p += 4 + static_cast<size_t>(len);
  }
  return false;
}

std::vector<uint8_t> WithoutExtraId(const std::vector<uint8_t>& extra, uint16_t id) {
  std::vector<uint8_t> kept;
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    size_t next = std::min(extra.size(), p + 4 + GetU16(&extra[p + 2]));
    if (GetU16(&extra[p]) != id) kept.insert(kept.end(), extra.begin() + p, extra.begin() + next);
    p = next;
  }
  kept.insert(kept.end(), extra.begin() + p, extra.end());
  return kept;
}

// Splits on both separators: the Windows stub treats '\\' as one too.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// A name that would place a file outside the unzip folder, or an empty one.
std::string UnsafeName(const std::string& name) {
  if (name.empty()) return "has an empty name";
  if (name.find('\0') != std::string::npos) return "has a NUL byte in its name";
  if (name[0] == '/' || name[0] == '\\') return "has an absolute name";
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return "has a name with a drive letter";
  for (const std::string& part : Components(name)) {
    if (part == "..") return "has a \"..\" component in its name";
  }
  return "";
}

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>* out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}

// The end record: the last signature whose comment reaches the end of the
// file exactly; failing that, the last one whose comment fits.
long FindEndRecord(const uint8_t* data, size_t size) {
  if (size < kEndSize) return -1;
  size_t lowest = size - kEndSize > 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  long fitting = -1;
  for (size_t p = size - kEndSize + 1; p-- > lowest;) {
    if (GetU32(data + p) != kSigEnd) continue;
    size_t end = p + kEndSize + GetU16(data + p + 20);
    if (end == size) return static_cast<long>(p);
    if (end < size && fitting < 0) fitting = static_cast<long>(p);
  }
  return fitting;
}

}  // namespace

std::string NameWarning(const std::string& name) {
  if (name.find(':') != std::string::npos)
    return "entry " + Quoted(name) + ": Windows reads ':' in a name as a stream name";
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string& part : Components(name)) {
    std::string base = part.substr(0, part.find('.'));
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool device = std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
      device = true;
    if (device)
      return "entry " + Quoted(name) + ": \"" + part + "\" is a reserved device name on Windows";
  }
  return "";
}

bool ReadZip(const uint8_t* data, size_t size, ZipArchive* archive, std::string* error) {
  *archive = ZipArchive();
  long found = FindEndRecord(data, size);
  if (found < 0) {
    *error = "not a ZIP archive (no end of central directory record)";
    return false;
  }
  const size_t endPos = static_cast<size_t>(found);
  const uint8_t* end = data + endPos;
  if (endPos >= 20 && GetU32(end - 20) == kSigZip64Locator) {
    *error = "ZIP64 archives are not supported (ZIP64 end record locator found)";
    return false;
  }
  uint16_t disk = GetU16(end + 4), cdDisk = GetU16(end + 6);
  uint16_t entriesHere = GetU16(end + 8), entriesTotal = GetU16(end + 10);
  uint32_t cdSize = GetU32(end + 12), cdOffset = GetU32(end + 16);
  if (disk == 0xFFFF || cdDisk == 0xFFFF || entriesHere == 0xFFFF || entriesTotal == 0xFFFF ||
      cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    *error = "ZIP64 archives are not supported (end record defers to a ZIP64 record)";
    return false;
  }
  if (disk != 0 || cdDisk != 0 || entriesHere != entriesTotal) {
    *error = "multi-disk (split or spanned) archives are not supported";
    return false;
  }
  if (cdSize > endPos || cdOffset > endPos - cdSize) {
    *error = "damaged ZIP archive: the central directory lies outside the file";
    return false;
  }
  const size_t cdStart = endPos - cdSize;
  // Bytes in front of the archive shift every offset by the same amount.
  const size_t shift = cdStart - cdOffset;
  archive->prefixBytes = shift;
  archive->comment.assign(end + kEndSize, end + kEndSize + GetU16(end + 20));

  size_t q = cdStart;
  for (unsigned i = 0; i < entriesTotal; ++i) {
    if (q + kCentralSize > endPos || GetU32(data + q) != kSigCentral) {
      *error = "damaged ZIP archive: central directory entry " + std::to_string(i + 1) +
               " is missing or cut short";
      return false;
    }
    const uint8_t* c = data + q;
    ZipEntry e;
    e.versionMadeBy = GetU16(c + 4);
    e.versionNeeded = GetU16(c + 6);
    e.centralFlags = GetU16(c + 8);
    e.method = GetU16(c + 10);
    e.modTime = GetU16(c + 12);
    e.modDate = GetU16(c + 14);
    e.crc = GetU32(c + 16);
    e.compressedSize = GetU32(c + 20);
    e.uncompressedSize = GetU32(c + 24);
    size_t n = GetU16(c + 28), x = GetU16(c + 30), k = GetU16(c + 32);
    uint16_t diskStart = GetU16(c + 34);
    e.internalAttributes = GetU16(c + 36);
    e.externalAttributes = GetU32(c + 38);
    uint32_t localOffset = GetU32(c + 42);
    if (q + kCentralSize + n + x + k > endPos) {
      *error = "damaged ZIP archive: central directory entry " + std::to_string(i + 1) +
               " runs past the directory";
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(c + kCentralSize), n);
    e.centralExtra.assign(c + kCentralSize + n, c + kCentralSize + n + x);
    e.comment.assign(c + kCentralSize + n + x, c + kCentralSize + n + x + k);
    q += kCentralSize + n + x + k;
    const std::string who = "entry " + Quoted(e.name) + " ";

    if (e.compressedSize == 0xFFFFFFFF || e.uncompressedSize == 0xFFFFFFFF ||
        localOffset == 0xFFFFFFFF || diskStart == 0xFFFF || HasExtraId(e.centralExtra, 1)) {
      *error = "ZIP64 archives are not supported (" + who + "has ZIP64 fields)";
      return false;
    }
    if (diskStart != 0) {
      *error = "multi-disk (split or spanned) archives are not supported";
      return false;
    }
    std::string unsafe = UnsafeName(e.name);
    if (!unsafe.empty()) {
      *error = (e.name.empty() ? "entry " + std::to_string(i + 1) + " " : who) + unsafe;
      return false;
    }
    if (n > kMaxEntryName) {
      *error = who + "has a name of " + std::to_string(n) + " bytes; at most " +
               std::to_string(kMaxEntryName) + " are allowed";
      return false;
    }
    if (e.method != 0 && e.method != 8) {
      *error = who + "uses compression method " + std::to_string(e.method) +
               MethodName(e.method) + "; only stored (0) and deflated (8) are supported";
      return false;
    }
    if (e.centralFlags & ((1u << 6) | (1u << 13))) {
      *error = who + "uses strong encryption, which is not supported";
      return false;
    }

    // The local header, which the stub reads.
    size_t lo = static_cast<size_t>(localOffset) + shift;
    if (lo + kLocalSize > cdStart || GetU32(data + lo) != kSigLocal) {
      *error = "damaged ZIP archive: no local header for " + who.substr(0, who.size() - 1);
      return false;
    }
    const uint8_t* l = data + lo;
    size_t ln = GetU16(l + 26), lx = GetU16(l + 28);
    if (lo + kLocalSize + ln + lx > cdStart) {
      *error = "damaged ZIP archive: local header of " + who + "is cut short";
      return false;
    }
    e.localVersionNeeded = GetU16(l + 4);
    e.localFlags = GetU16(l + 6);
    e.localModTime = GetU16(l + 10);
    e.localModDate = GetU16(l + 12);
    e.localExtra.assign(l + kLocalSize + ln, l + kLocalSize + ln + lx);
    if (ln != n || std::memcmp(l + kLocalSize, e.name.data(), n) != 0) {
      *error = who + "has another name in its local header";
      return false;
    }
    if (GetU16(l + 8) != e.method || ((e.localFlags ^ e.centralFlags) & 1)) {
      *error = who + "has a local header that disagrees with the central directory";
      return false;
    }
    const bool localZip64 = GetU32(l + 18) == 0xFFFFFFFF || GetU32(l + 22) == 0xFFFFFFFF ||
                            HasExtraId(e.localExtra, 1);
    if (localZip64 && !e.HasDescriptor()) {
      *error = "ZIP64 archives are not supported (" + who + "has ZIP64 fields)";
      return false;
    }
    if (localZip64) {
      // A streaming writer that could not know the size (Info-ZIP reading a
      // pipe) marks the local header ZIP64 while the central directory holds
      // plain 32-bit values: those are what the rewritten header carries.
      e.localExtra = WithoutExtraId(e.localExtra, 1);
      if (e.localVersionNeeded == 45) e.localVersionNeeded = 20;
      if (e.versionNeeded == 45) e.versionNeeded = 20;
    }
    uint32_t localCrc = GetU32(l + 14), localC = GetU32(l + 18), localU = GetU32(l + 22);
    bool localDiffers = localCrc != e.crc || localC != e.compressedSize || localU != e.uncompressedSize;
    if (e.HasDescriptor()) {
      if (localDiffers) ++archive->streamedEntries;
    } else if (localDiffers) {
      *error = who + "has a local header that disagrees with the central directory";
      return false;
    }
    e.localOffset = lo;
    e.dataOffset = lo + kLocalSize + ln + lx;
    if (e.dataOffset + e.compressedSize > cdStart) {
      *error = "damaged ZIP archive: the data of " + who + "runs past the central directory";
      return false;
    }
    if (e.Encrypted() && e.compressedSize < 12) {
      *error = "damaged ZIP archive: encrypted " + who + "is shorter than its encryption header";
      return false;
    }
    if (e.method == 0 && e.compressedSize != e.uncompressedSize + (e.Encrypted() ? 12u : 0u)) {
      *error = "damaged ZIP archive: stored " + who + "has different sizes";
      return false;
    }
    if (e.IsDirectory() && e.uncompressedSize != 0) {
      *error = "directory " + who + "carries data";
      return false;
    }
    archive->entries.push_back(std::move(e));
  }
  if (q != endPos) {
    if (q + 4 <= endPos && GetU32(data + q) == kSigZip64End)
      *error = "ZIP64 archives are not supported (ZIP64 end record found)";
    else
      *error = "damaged ZIP archive: the central directory does not end where the end record begins";
    return false;
  }

  // Entries must not share or overlap their records.
  std::vector<const ZipEntry*> order;
  for (const ZipEntry& e : archive->entries) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset < b->localOffset; });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->localOffset < order[i - 1]->dataOffset + order[i - 1]->compressedSize) {
      *error = "damaged ZIP archive: entries " + Quoted(order[i - 1]->name) + " and " +
               Quoted(order[i]->name) + " overlap";
      return false;
    }
  }
  return true;
}

bool WriteCanonicalZip(const ZipArchive& archive, const uint8_t* input, uint32_t base,
                       std::vector<uint8_t>* out, uint32_t* endRecord, std::string* error) {
  out->clear();
  std::vector<size_t> order(archive.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return archive.entries[a].localOffset < archive.entries[b].localOffset;
  });
  std::vector<uint64_t> newOffset(archive.entries.size());
  for (size_t i : order) {
    const ZipEntry& e = archive.entries[i];
    newOffset[i] = static_cast<uint64_t>(base) + out->size();
    Put32(out, kSigLocal);
    Put16(out, e.localVersionNeeded);
    Put16(out, e.localFlags);
    Put16(out, e.method);
    Put16(out, e.localModTime);
    Put16(out, e.localModDate);
    Put32(out, e.crc);
    Put32(out, e.compressedSize);
    Put32(out, e.uncompressedSize);
    Put16(out, static_cast<uint16_t>(e.name.size()));
    Put16(out, static_cast<uint16_t>(e.localExtra.size()));
    PutBytes(out, e.name.data(), e.name.size());
    PutBytes(out, e.localExtra.data(), e.localExtra.size());
    PutBytes(out, input + e.dataOffset, e.compressedSize);
    if (e.HasDescriptor()) {
      // Signed and 16 bytes long: the stub skips exactly 16.
      Put32(out, kSigDescriptor);
      Put32(out, e.crc);
      Put32(out, e.compressedSize);
      Put32(out, e.uncompressedSize);
    }
  }
  const uint64_t cdOffset = static_cast<uint64_t>(base) + out->size();
  // The directory lists the entries in the order the walk meets them: the
  // stub reads it alongside.
  for (size_t i : order) {
    const ZipEntry& e = archive.entries[i];
    if (newOffset[i] > 0xFFFFFFFFu) {
      *error = "the archive does not fit below 4 GiB in the output";
      return false;
    }
    Put32(out, kSigCentral);
    Put16(out, e.versionMadeBy);
    Put16(out, e.versionNeeded);
    // The local flags, which the stub reads and holds against these.
    Put16(out, e.localFlags);
    Put16(out, e.method);
    Put16(out, e.modTime);
    Put16(out, e.modDate);
    Put32(out, e.crc);
    Put32(out, e.compressedSize);
    Put32(out, e.uncompressedSize);
    Put16(out, static_cast<uint16_t>(e.name.size()));
    Put16(out, static_cast<uint16_t>(e.centralExtra.size()));
    Put16(out, static_cast<uint16_t>(e.comment.size()));
    Put16(out, 0);
    Put16(out, e.internalAttributes);
    Put32(out, e.externalAttributes);
    Put32(out, static_cast<uint32_t>(newOffset[i]));
    PutBytes(out, e.name.data(), e.name.size());
    PutBytes(out, e.centralExtra.data(), e.centralExtra.size());
    PutBytes(out, e.comment.data(), e.comment.size());
  }
  const uint64_t cdSize = static_cast<uint64_t>(base) + out->size() - cdOffset;
  if (cdOffset + cdSize > 0xFFFFFFFFu) {
    *error = "the archive does not fit below 4 GiB in the output";
    return false;
  }
  *endRecord = static_cast<uint32_t>(out->size());
  Put32(out, kSigEnd);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(archive.entries.size()));
  Put16(out, static_cast<uint16_t>(archive.entries.size()));
  Put32(out, static_cast<uint32_t>(cdSize));
  Put32(out, static_cast<uint32_t>(cdOffset));
  Put16(out, static_cast<uint16_t>(archive.comment.size()));
  PutBytes(out, archive.comment.data(), archive.comment.size());
  return true;
}

bool WalkLikeStub(const uint8_t* data, size_t size, uint64_t start, uint64_t endRecord,
                  std::string* error) {
  uint64_t pos = start;
  auto fail = [&](const std::string& what) {
    *error = "the written archive does not walk: " + what + " at offset " + std::to_string(pos);
    return false;
  };
  for (;;) {
    if (pos + 4 > size) return fail("cut short");
    uint32_t sig = GetU32(data + pos);
    if (sig == kSigLocal) {
      if (pos + kLocalSize > size) return fail("local header cut short");
      const uint8_t* l = data + pos;
      if (GetU16(l + 26) > kMaxEntryName) return fail("name too long");
      pos += kLocalSize + GetU16(l + 26) + GetU16(l + 28) + GetU32(l + 18);
      if (GetU16(l + 6) & 8) pos += 16;
    } else if (sig == kSigCentral) {
      if (pos + kCentralSize > size) return fail("central header cut short");
      const uint8_t* c = data + pos;
      if (GetU16(c + 28) > kMaxEntryName) return fail("name too long");
      pos += kCentralSize + GetU16(c + 28) + GetU16(c + 30) + GetU16(c + 32);
    } else if (sig == kSigEnd) {
      if (pos != endRecord) return fail("end record not where the settings say");
      if (pos + kEndSize + GetU16(data + pos + 20) > size) return fail("end record cut short");
      return true;
    } else if (sig == kSigSpanMarker) {
      pos += 4;
    } else {
      return fail("unknown signature");
    }
  }
}

}  // namespace builder
}  // namespace sfx
