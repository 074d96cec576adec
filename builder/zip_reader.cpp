#include "builder/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codec/cipher.h"
#include "codec/crc32.h"
#include "core/byte_order.h"
#include "core/name_rule.h"
#include "core/zip_format.h"

namespace sfx {
namespace builder {

namespace {

using namespace zip;

uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

// Code page 437, the MS-DOS code page that names made on DOS, OS/2 and
// Windows hosts without the UTF-8 flag are written in: 0x80 to 0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void PutUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool HasHighBytes(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Hosts whose unflagged names are in code page 437: MS-DOS, OS/2 (HPFS),
// Windows NTFS, and VFAT.
bool CodePage437Host(uint16_t versionMadeBy) {
  switch (versionMadeBy >> 8) {
    case 0: case 6: case 11: case 14: return true;
    default: return false;
  }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t more;
    uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) more = 1, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) more = 2, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) more = 3, c = b & 0x07;
    else return false;
    if (i + more >= n) return false;
    for (size_t k = 1; k <= more; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += more + 1;
  }
  return true;
}

// The Info-ZIP Unicode path field (0x7075): version 1, the CRC-32 of the name
// it stands for, the UTF-8 name. Taken only while it matches the name.
bool UnicodePathName(const std::vector<uint8_t>& extra, const std::string& name, std::string* utf8) {
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    uint16_t tag = GetU16(&extra[p]);
    size_t len = GetU16(&extra[p + 2]);
    if (p + 4 + len > extra.size()) return false;
    if (tag == kExtraUnicodePath && len > 5 && extra[p + 4] == 1) {
      uint32_t crc = ~UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(name.data()),
                                static_cast<uint32_t>(name.size()));
      if (GetU32(&extra[p + 5]) != crc) return false;
      utf8->assign(reinterpret_cast<const char*>(&extra[p + 9]), len - 5);
      return true;
    }
    p += 4 + len;
  }
  return false;
}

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

// The ZIP64 extended information field (0x0001): the 64-bit values of the
// fields marked 0xFFFFFFFF (0xFFFF for the disk), in the fixed order
// uncompressed size, compressed size, local header offset, disk. Writers
// that add the field with every value fitting (Python's force_zip64, zip -fz,
// streaming writers) are taken: each marked field gets its value when that
// fits the plain field. Returns "" or the message for the user; who names
// the entry (and the header).
std::string ResolveZip64(const std::vector<uint8_t>& extra, uint32_t* sizes[3], uint16_t* disk,
                         const std::string& who) {
  const std::string missing = "damaged ZIP archive: " + who + "lacks the ZIP64 values its header marks";
  const std::string refused = "ZIP64 archives are not supported: " + who;
  const uint8_t* field = nullptr;
  size_t length = 0;
  for (size_t p = 0; p + 4 <= extra.size();) {
    size_t len = GetU16(&extra[p + 2]);
    if (GetU16(&extra[p]) == kExtraZip64 && p + 4 + len <= extra.size()) {
      field = &extra[p + 4];
      length = len;
      break;
    }
    p += 4 + len;
  }
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (sizes[i] == nullptr || *sizes[i] != kZip64Mark32) continue;
    if (field == nullptr || at + 8 > length) return missing;
    uint64_t value = GetU64(field + at);
    at += 8;
    // 0xFFFFFFFF itself would read as the ZIP64 mark again.
    if (value >= kZip64Mark32)
      return refused + (i == 2 ? "lies 4 GiB or more into the archive" : "is 4 GiB or larger");
    *sizes[i] = static_cast<uint32_t>(value);
  }
  if (disk != nullptr && *disk == kZip64Mark16) {
    if (field == nullptr || at + 4 > length) return missing;
    uint32_t value = GetU32(field + at);
    if (value > 0xFFFE) return "multi-disk (split or spanned) archives are not supported";
    *disk = static_cast<uint16_t>(value);
  }
  return "";
}

// The 0x9901 field of an AES entry: vendor version 1 or 2, "AE", strength
// 1 to 3, real method stored, deflated or Deflate64. Returns the bytes the encryption
// adds (salt, verifier, authentication code), or 0 when the field is unusable.
uint32_t AesOverhead(const std::vector<uint8_t>& extra, uint16_t* realMethod) {
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    const uint16_t tag = GetU16(&extra[p]), len = GetU16(&extra[p + 2]);
    if (tag == kExtraAes) {
      if (len != 7 || p + 11 > extra.size()) return 0;
      const uint8_t* f = &extra[p + 4];
      const uint16_t vendor = GetU16(f);
      const unsigned strength = f[4];
      *realMethod = GetU16(f + 5);
      if ((vendor != 1 && vendor != 2) || f[2] != 'A' || f[3] != 'E' || strength < 1 ||
          strength > 3 ||
          (*realMethod != kMethodStored && *realMethod != kMethodDeflated && *realMethod != kMethodDeflate64))
        return 0;
      return 4 + 4 * strength + 2 + 10;
    }
    p += 4 + static_cast<size_t>(len);
  }
  return 0;
}

// A name that would place a file outside the unzip folder on any system, or
// an empty one; the builder also refuses the leading separator the stub drops.
std::string UnsafeName(const std::string& name, bool utf8) {
  if (name.empty()) return "has an empty name";
  if (name[0] == '/' || name[0] == '\\') return "has an absolute name";
  NameRules rules;
  rules.utf8 = utf8;
  switch (ClassifyName(name.data(), name.size(), rules)) {
    case NameVerdict::kFine: return "";
    case NameVerdict::kEmpty: return "has an empty name";
    case NameVerdict::kForbidden: return "has a NUL byte in its name";
    case NameVerdict::kDevice: break;
    case NameVerdict::kOutside:
      if (name.size() >= 2 && name[1] == ':') return "has a name with a drive letter";
      if (name == "." || (name.size() >= 2 && name.back() == '.' &&
                          (name[name.size() - 2] == '/' || name[name.size() - 2] == '\\')))
        return "has a name whose last component \".\" is the folder itself";
      if (name.find("..") != std::string::npos) return "has a \"..\" component in its name";
      return "has a name that points outside the unzip folder";
  }
  return "";
}

void PutBytes(std::vector<uint8_t>* out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}

// Whether the end record at p has a directory: ZIP64 records in front of it
// (checked later), or central headers that fill the declared size up to the
// record and number as many as it counts.
bool DirectoryChecksOut(const uint8_t* data, size_t p) {
  if (p >= kZip64LocatorSize && GetU32(data + p - kZip64LocatorSize) == kSigZip64Locator) return true;
  const uint32_t cdSize = GetU32(data + p + kEndDirectorySize);
  if (cdSize > p) return false;
  size_t q = p - cdSize;
  uint64_t count = 0;
  while (q < p) {
    if (p - q < kCentralHeaderSize || GetU32(data + q) != kSigCentral) return false;
    q += kCentralHeaderSize + GetU16(data + q + kCentralNameLength) + GetU16(data + q + kCentralExtraLength) +
         GetU16(data + q + kCentralCommentLength);
    ++count;
  }
  return q == p && count % 0x10000 == GetU16(data + p + kEndEntriesTotal);
}

// The end record. A comment may hold bytes that read as one (a ZIP kept in
// the comment, or a forged record); such a record lies inside the real one's
// comment, or inside its directory when the directory is where it was put.
// Of the records whose comment fits and whose directory checks out, those
// that lie in none of the others' comment or directory remain; one of them
// is the end record (the last one whose comment reaches the end of the file,
// else the last one: an archive behind another is read as the one behind).
// When none remains although records check out, the archive is refused as
// ambiguous. Without any record that checks out, the last one whose comment
// reaches the end (else fits) is taken, and reading it says what is wrong.
// Returns -1 when there is none, with *error set when it is ambiguous.
long FindEndRecord(const uint8_t* data, size_t size, std::string* error) {
  if (size < kEndRecordSize) return -1;
  const size_t lowest = size - kEndRecordSize > kMaxComment ? size - kEndRecordSize - kMaxComment : 0;
  std::vector<size_t> fitting, sound;  // from the last one back
  for (size_t p = size - kEndRecordSize + 1; p-- > lowest;) {
    if (GetU32(data + p) != kSigEnd || p + kEndRecordSize + GetU16(data + p + kEndCommentLength) > size) continue;
    fitting.push_back(p);
    if (DirectoryChecksOut(data, p)) sound.push_back(p);
  }
  auto reachesEnd = [&](size_t p) { return p + kEndRecordSize + GetU16(data + p + kEndCommentLength) == size; };
  auto lastOf = [&](const std::vector<size_t>& records) -> long {
    for (size_t p : records)
      if (reachesEnd(p)) return static_cast<long>(p);
    return records.empty() ? -1 : static_cast<long>(records.front());
  };
  if (sound.empty()) return lastOf(fitting);
  std::vector<size_t> outer;
  for (size_t p : sound) {
    bool inside = false;
    for (size_t q : sound) {
      const size_t comment = q + kEndRecordSize, end = comment + GetU16(data + q + kEndCommentLength);
      const size_t directory = q - std::min<size_t>(q, GetU32(data + q + kEndDirectorySize));
      inside = inside || (q != p && ((p >= comment && p < end) || (p >= directory && p < q)));
    }
    if (!inside) outer.push_back(p);
  }
  if (outer.empty()) {
    *error = "damaged ZIP archive: it has several end records, each inside another's comment or "
             "directory, and none is certainly the archive's";
    return -1;
  }
  return lastOf(outer);
}

}  // namespace

std::string Cp437ToUtf8(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    PutUtf8(&out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

std::string NameWarning(const std::string& name, bool utf8) {
  NameRules rules;
  rules.windows = true;
  rules.utf8 = utf8;
  const std::string who = "entry " + Quoted(name) + ": ";
  switch (ClassifyName(name.data(), name.size(), rules)) {
    case NameVerdict::kFine: return "";
    case NameVerdict::kEmpty: return who + "has an empty name";
    case NameVerdict::kOutside:
      return who + "a component of only dots and blanks points outside the folder on Windows";
    case NameVerdict::kForbidden:
      return who + "holds a character Windows does not allow in names (<>\"|?* or a control code)";
    case NameVerdict::kDevice: break;
  }
  if (name.find(':') != std::string::npos) return who + "Windows reads ':' in a name as a stream name";
  return who + "holds a reserved device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM\u00b9-\u00b3, LPT\u00b9-\u00b3)";
}

bool ReadZip(const uint8_t* data, size_t size, ZipArchive* archive, std::string* error) {
  *archive = ZipArchive();
  error->clear();
  long found = FindEndRecord(data, size, error);
  if (found < 0) {
    if (error->empty()) *error = "not a ZIP archive (no end of central directory record)";
    return false;
  }
  const size_t endPos = static_cast<size_t>(found);
  const uint8_t* end = data + endPos;
  uint16_t disk = GetU16(end + kEndDisk), cdDisk = GetU16(end + kEndDirectoryDisk);
  uint16_t entriesHere = GetU16(end + kEndEntriesHere), entriesTotal = GetU16(end + kEndEntriesTotal);
  uint32_t cdSize = GetU32(end + kEndDirectorySize), cdOffset = GetU32(end + kEndDirectoryOffset);
  // Where the central directory ends: the end record, or the ZIP64 end record.
  size_t cdEnd = endPos;
  // The entry count, whole (ZIP64) or modulo 65,536 (the plain end record).
  uint64_t entryCount = entriesTotal;
  bool wholeCount = false;
  if (endPos >= kZip64LocatorSize && GetU32(end - kZip64LocatorSize) == kSigZip64Locator) {
    // Writers add the ZIP64 records when only the count overflows 16 bits;
    // they are taken when every value fits the plain fields.
    const uint8_t* locator = end - kZip64LocatorSize;
    const size_t locatorPos = endPos - kZip64LocatorSize;
    const size_t z64 = locatorPos >= kZip64EndSize ? locatorPos - kZip64EndSize : 0;
    // A plain ZIP64 end record: the size it gives leaves out its first 12 bytes.
    if (locatorPos < kZip64EndSize || GetU32(data + z64) != kSigZip64End ||
        GetU64(data + z64 + kZip64EndRest) != kZip64EndSize - 12) {
      *error = "ZIP64 archives are not supported (no plain ZIP64 end record in front of its locator)";
      return false;
    }
    const uint8_t* r = data + z64;
    if (GetU32(locator + kZip64LocatorDisk) != 0 || GetU32(locator + kZip64LocatorDisks) > 1 ||
        GetU32(r + kZip64EndDisk) != 0 || GetU32(r + kZip64EndDirectoryDisk) != 0 ||
        GetU64(r + kZip64EndEntriesHere) != GetU64(r + kZip64EndEntriesTotal)) {
      *error = "multi-disk (split or spanned) archives are not supported";
      return false;
    }
    uint64_t size64 = GetU64(r + kZip64EndDirectorySize), offset64 = GetU64(r + kZip64EndDirectoryOffset);
    if (size64 >= kZip64Mark32 || offset64 >= kZip64Mark32) {
      *error = "ZIP64 archives are not supported (the central directory lies beyond 4 GiB)";
      return false;
    }
    auto agrees = [](uint64_t plain, uint64_t marker, uint64_t wide, uint64_t modulo) {
      return plain == marker || plain == wide % modulo;
    };
    entryCount = GetU64(r + kZip64EndEntriesTotal);
    if (!agrees(disk, kZip64Mark16, 0, 0x10000) || !agrees(cdDisk, kZip64Mark16, 0, 0x10000) ||
        !agrees(entriesTotal, kZip64Mark16, entryCount, 0x10000) ||
        !agrees(entriesHere, kZip64Mark16, entryCount, 0x10000) ||
        !agrees(cdSize, kZip64Mark32, size64, 0x100000000ull) ||
        !agrees(cdOffset, kZip64Mark32, offset64, 0x100000000ull)) {
      *error = "damaged ZIP archive: the end record and the ZIP64 end record disagree";
      return false;
    }
    disk = cdDisk = 0;
    entriesHere = entriesTotal;
    cdSize = static_cast<uint32_t>(size64);
    cdOffset = static_cast<uint32_t>(offset64);
    cdEnd = z64;
    wholeCount = true;
  } else if (disk == kZip64Mark16 || cdDisk == kZip64Mark16 || cdSize == kZip64Mark32 ||
             cdOffset == kZip64Mark32 || (entriesHere == kZip64Mark16) != (entriesTotal == kZip64Mark16)) {
    // Both counts 0xFFFF with no locator is a count that wrapped to 65,535.
    *error = "ZIP64 archives are not supported (end record defers to a ZIP64 record)";
    return false;
  }
  if (disk != 0 || cdDisk != 0 || entriesHere != entriesTotal) {
    *error = "multi-disk (split or spanned) archives are not supported";
    return false;
  }
  if (cdSize > cdEnd || cdOffset > cdEnd - cdSize) {
    *error = "damaged ZIP archive: the central directory lies outside the file";
    return false;
  }
  const size_t cdStart = cdEnd - cdSize;
  // Bytes in front of the archive shift every offset by the same amount.
  const size_t shift = cdStart - cdOffset;
  archive->prefixBytes = shift;
  archive->comment.assign(end + kEndRecordSize, end + kEndRecordSize + GetU16(end + kEndCommentLength));

  size_t q = cdStart;
  // The records are walked to the directory's end: a plain end record holds
  // the count only modulo 65,536.
  for (size_t i = 0; q < cdEnd; ++i) {
    if (q + kSignatureSize <= cdEnd && GetU32(data + q) == kSigZip64End) {
      *error = "ZIP64 archives are not supported (ZIP64 end record found)";
      return false;
    }
    if (q + kCentralHeaderSize > cdEnd || GetU32(data + q) != kSigCentral) {
      *error = "damaged ZIP archive: central directory entry " + std::to_string(i + 1) +
               " is missing or cut short";
      return false;
    }
    const uint8_t* c = data + q;
    ZipEntry e;
    e.versionMadeBy = GetU16(c + kCentralMadeBy);
    e.versionNeeded = GetU16(c + kCentralVersionNeeded);
    e.centralFlags = GetU16(c + kCentralFlags);
    e.method = GetU16(c + kCentralMethod);
    e.modTime = GetU16(c + kCentralTime);
    e.modDate = GetU16(c + kCentralDate);
    e.crc = GetU32(c + kCentralCrc);
    e.compressedSize = GetU32(c + kCentralCompressedSize);
    e.uncompressedSize = GetU32(c + kCentralUncompressedSize);
    size_t n = GetU16(c + kCentralNameLength), x = GetU16(c + kCentralExtraLength),
           k = GetU16(c + kCentralCommentLength);
    uint16_t diskStart = GetU16(c + kCentralDiskStart);
    e.internalAttributes = GetU16(c + kCentralInternalAttributes);
    e.externalAttributes = GetU32(c + kCentralExternalAttributes);
    uint32_t localOffset = GetU32(c + kCentralLocalOffset);
    if (q + kCentralHeaderSize + n + x + k > cdEnd) {
      *error = "damaged ZIP archive: central directory entry " + std::to_string(i + 1) +
               " runs past the directory";
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(c + kCentralHeaderSize), n);
    e.centralExtra.assign(c + kCentralHeaderSize + n, c + kCentralHeaderSize + n + x);
    e.comment.assign(c + kCentralHeaderSize + n + x, c + kCentralHeaderSize + n + x + k);
    q += kCentralHeaderSize + n + x + k;
    // Names without the UTF-8 flag whose encoding is known become UTF-8 and
    // flagged, so that every stub reads them the same.
    const std::string stored = e.name;
    if (!e.Utf8Name()) {
      std::string utf8;
      const char* how = nullptr;
      if (UnicodePathName(e.centralExtra, stored, &utf8) && IsUtf8(utf8)) {
        how = "from its Unicode path field";
      } else if (CodePage437Host(e.versionMadeBy) && HasHighBytes(stored)) {
        utf8 = Cp437ToUtf8(stored);
        how = "from code page 437";
      } else if ((e.versionMadeBy >> 8) == kHostUnix && HasHighBytes(stored) && IsUtf8(stored)) {
        // Unix zip tools (Info-ZIP 3.0 among them) store the locale's bytes
        // without the flag; unzip writes them back as they are.
        utf8 = stored;
        archive->nameRewrites.push_back("entry " + Quoted(stored) + ": UTF-8 name from a Unix host, flagged UTF-8");
        how = "";
      }
      if (how != nullptr && utf8 != stored) {
        e.name = utf8;
        e.centralFlags |= kFlagUtf8;
        archive->nameRewrites.push_back("entry " + Quoted(e.name) + ": name converted " + how +
                                        " to UTF-8");
      } else if (how != nullptr) {
        e.centralFlags |= kFlagUtf8;
      }
    }
    n = e.name.size();
    const std::string who = "entry " + Quoted(e.name) + " ";

    {
      uint32_t* marked[3] = {&e.uncompressedSize, &e.compressedSize, &localOffset};
      std::string why = ResolveZip64(e.centralExtra, marked, &diskStart, who);
      if (!why.empty()) {
        *error = why;
        return false;
      }
      // The rewritten entry carries its values in the plain fields only.
      if (HasExtraId(e.centralExtra, kExtraZip64)) {
        e.centralExtra = WithoutExtraId(e.centralExtra, kExtraZip64);
        if (e.versionNeeded == kNeedZip64) e.versionNeeded = kNeedDeflated;
      }
    }
    if (diskStart != 0) {
      *error = "multi-disk (split or spanned) archives are not supported";
      return false;
    }
    std::string unsafe = UnsafeName(e.name, (e.centralFlags & kFlagUtf8) != 0);
    if (!unsafe.empty()) {
      *error = (e.name.empty() ? "entry " + std::to_string(i + 1) + " " : who) + unsafe;
      return false;
    }
    if (n > kMaxEntryName) {
      *error = who + "has a name of " + std::to_string(n) + " bytes; at most " +
               std::to_string(kMaxEntryName) + " are allowed";
      return false;
    }
    const bool aes = e.method == kMethodAes;
    if (e.method != kMethodStored && e.method != kMethodDeflated && e.method != kMethodDeflate64 && !aes) {
      *error = who + "uses compression method " + std::to_string(e.method) +
               MethodName(e.method) + "; only stored (0), deflated (8) and Deflate64 (9) are supported";
      return false;
    }
    if (e.centralFlags & (kFlagStrongEncryption | kFlagMaskedHeaders)) {
      *error = who + "uses strong encryption, which is not supported";
      return false;
    }

    // The local header, which the stub reads.
    size_t lo = static_cast<size_t>(localOffset) + shift;
    if (lo + kLocalHeaderSize > cdStart || GetU32(data + lo) != kSigLocal) {
      *error = "damaged ZIP archive: no local header for " + who.substr(0, who.size() - 1);
      return false;
    }
    const uint8_t* l = data + lo;
    size_t ln = GetU16(l + kLocalNameLength), lx = GetU16(l + kLocalExtraLength);
    if (lo + kLocalHeaderSize + ln + lx > cdStart) {
      *error = "damaged ZIP archive: local header of " + who + "is cut short";
      return false;
    }
    e.localVersionNeeded = GetU16(l + kLocalVersionNeeded);
    e.localFlags = GetU16(l + kLocalFlags);
    e.localModTime = GetU16(l + kLocalTime);
    e.localModDate = GetU16(l + kLocalDate);
    e.localExtra.assign(l + kLocalHeaderSize + ln, l + kLocalHeaderSize + ln + lx);
    e.localFlags = static_cast<uint16_t>(e.localFlags | (e.centralFlags & kFlagUtf8));
    if (ln != stored.size() || std::memcmp(l + kLocalHeaderSize, stored.data(), ln) != 0) {
      *error = who + "has another name in its local header";
      return false;
    }
    if (GetU16(l + kLocalMethod) != e.method || ((e.localFlags ^ e.centralFlags) & kFlagEncrypted)) {
      *error = who + "has a local header that disagrees with the central directory";
      return false;
    }
    uint32_t localCrc = GetU32(l + kLocalCrc), localC = GetU32(l + kLocalCompressedSize),
             localU = GetU32(l + kLocalUncompressedSize);
    const bool localZip64 = localC == kZip64Mark32 || localU == kZip64Mark32 || HasExtraId(e.localExtra, kExtraZip64);
    if (localZip64) {
      // A ZIP64 local header (force_zip64, zip -fz, a streaming writer that
      // could not know the size) whose values fit: the rewritten header
      // carries them plain. A streamed entry's values stand in its
      // descriptor and are taken from the central directory, as for any
      // streamed entry.
      if (!e.HasDescriptor()) {
        // The field should hold both sizes when either is marked; a writer
        // that gives only the marked one is read by the general rule.
        uint32_t bothU = kZip64Mark32, bothC = kZip64Mark32;
        uint32_t* both[3] = {&bothU, &bothC, nullptr};
        uint32_t* marked[3] = {&localU, &localC, nullptr};
        const std::string where = who + "(local header) ";
        std::string why;
        if ((localC == kZip64Mark32 || localU == kZip64Mark32) &&
            ResolveZip64(e.localExtra, both, nullptr, where).empty())
          localU = bothU, localC = bothC;
        else
          why = ResolveZip64(e.localExtra, marked, nullptr, where);
        if (!why.empty()) {
          *error = why;
          return false;
        }
      }
      e.localExtra = WithoutExtraId(e.localExtra, kExtraZip64);
      if (e.localVersionNeeded == kNeedZip64) e.localVersionNeeded = kNeedDeflated;
      if (e.versionNeeded == kNeedZip64) e.versionNeeded = kNeedDeflated;
    }
    bool localDiffers = localCrc != e.crc || localC != e.compressedSize || localU != e.uncompressedSize;
    if (e.HasDescriptor()) {
      if (localDiffers) ++archive->streamedEntries;
    } else if (localDiffers) {
      *error = who + "has a local header that disagrees with the central directory";
      return false;
    }
    e.localOffset = lo;
    e.dataOffset = lo + kLocalHeaderSize + ln + lx;
    if (e.dataOffset + e.compressedSize > cdStart) {
      *error = "damaged ZIP archive: the data of " + who + "runs past the central directory";
      return false;
    }
    if (aes) {
      uint16_t realMethod = 0, localMethod = 0;
      const uint32_t overhead = AesOverhead(e.centralExtra, &realMethod);
      if (!e.Encrypted() || overhead == 0 || AesOverhead(e.localExtra, &localMethod) != overhead ||
          localMethod != realMethod || e.compressedSize < overhead ||
          (realMethod == 0 && e.compressedSize != e.uncompressedSize + overhead)) {
        *error = "damaged ZIP archive: AES " + who + "has a bad or missing 0x9901 field or sizes";
        return false;
      }
    }
    if (e.Encrypted() && e.compressedSize < kEncryptionHeaderSize) {
      *error = "damaged ZIP archive: encrypted " + who + "is shorter than its encryption header";
      return false;
    }
    if (e.method == kMethodStored &&
        e.compressedSize != e.uncompressedSize + (e.Encrypted() ? kEncryptionHeaderSize : 0u)) {
      *error = "damaged ZIP archive: stored " + who + "has different sizes";
      return false;
    }
    if (e.IsDirectory() && e.uncompressedSize != 0) {
      *error = "directory " + who + "carries data";
      return false;
    }
    archive->entries.push_back(std::move(e));
  }
  const uint64_t walked = archive->entries.size();
  if (wholeCount ? walked != entryCount : walked % 0x10000 != entryCount) {
    *error = "damaged ZIP archive: the end record counts " + std::to_string(entryCount) +
             " entries, the central directory holds " + std::to_string(walked);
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
  // Appended behind what out holds, so that a large archive is not copied
  // once more; positions count from where it starts.
  const size_t start = out->size();
  uint64_t size = 0;
  for (const ZipEntry& e : archive.entries)
    size += kLocalHeaderSize + (e.HasDescriptor() ? kDescriptorSize : 0) + kCentralHeaderSize + 2 * e.name.size() +
            e.localExtra.size() +
            e.centralExtra.size() + e.comment.size() + e.compressedSize;
  if (static_cast<uint64_t>(base) + size > 0xFFFFFFFFu) {
    *error = "the archive does not fit below 4 GiB in the output";
    return false;
  }
  // With room for the caller's fill to the file alignment.
  out->reserve(start + size + kEndRecordSize + archive.comment.size() + 65536);
  std::vector<size_t> order(archive.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return archive.entries[a].localOffset < archive.entries[b].localOffset;
  });
  std::vector<uint64_t> newOffset(archive.entries.size());
  for (size_t i : order) {
    const ZipEntry& e = archive.entries[i];
    newOffset[i] = static_cast<uint64_t>(base) + out->size() - start;
    Put32(*out, kSigLocal);
    Put16(*out, e.localVersionNeeded);
    Put16(*out, e.localFlags);
    Put16(*out, e.method);
    Put16(*out, e.localModTime);
    Put16(*out, e.localModDate);
    Put32(*out, e.crc);
    Put32(*out, e.compressedSize);
    Put32(*out, e.uncompressedSize);
    Put16(*out, static_cast<uint16_t>(e.name.size()));
    Put16(*out, static_cast<uint16_t>(e.localExtra.size()));
    PutBytes(out, e.name.data(), e.name.size());
    PutBytes(out, e.localExtra.data(), e.localExtra.size());
    PutBytes(out, input + e.dataOffset, e.compressedSize);
    if (e.HasDescriptor()) {
      // Signed and 16 bytes long: the stub skips exactly kDescriptorSize.
      Put32(*out, kSigDescriptor);
      Put32(*out, e.crc);
      Put32(*out, e.compressedSize);
      Put32(*out, e.uncompressedSize);
    }
  }
  const uint64_t cdOffset = static_cast<uint64_t>(base) + out->size() - start;
  // The directory lists the entries in the order the walk meets them: the
  // stub reads it alongside.
  for (size_t i : order) {
    const ZipEntry& e = archive.entries[i];
    if (newOffset[i] > 0xFFFFFFFFu) {
      *error = "the archive does not fit below 4 GiB in the output";
      return false;
    }
    Put32(*out, kSigCentral);
    Put16(*out, e.versionMadeBy);
    Put16(*out, e.versionNeeded);
    // The local flags, which the stub reads and holds against these.
    Put16(*out, e.localFlags);
    Put16(*out, e.method);
    Put16(*out, e.modTime);
    Put16(*out, e.modDate);
    Put32(*out, e.crc);
    Put32(*out, e.compressedSize);
    Put32(*out, e.uncompressedSize);
    Put16(*out, static_cast<uint16_t>(e.name.size()));
    Put16(*out, static_cast<uint16_t>(e.centralExtra.size()));
    Put16(*out, static_cast<uint16_t>(e.comment.size()));
    Put16(*out, 0);
    Put16(*out, e.internalAttributes);
    Put32(*out, e.externalAttributes);
    Put32(*out, static_cast<uint32_t>(newOffset[i]));
    PutBytes(out, e.name.data(), e.name.size());
    PutBytes(out, e.centralExtra.data(), e.centralExtra.size());
    PutBytes(out, e.comment.data(), e.comment.size());
  }
  const uint64_t cdSize = static_cast<uint64_t>(base) + out->size() - start - cdOffset;
  if (cdOffset + cdSize > 0xFFFFFFFFu) {
    *error = "the archive does not fit below 4 GiB in the output";
    return false;
  }
  *endRecord = static_cast<uint32_t>(out->size() - start);
  Put32(*out, kSigEnd);
  Put16(*out, 0);
  Put16(*out, 0);
  Put16(*out, static_cast<uint16_t>(archive.entries.size()));
  Put16(*out, static_cast<uint16_t>(archive.entries.size()));
  Put32(*out, static_cast<uint32_t>(cdSize));
  Put32(*out, static_cast<uint32_t>(cdOffset));
  Put16(*out, static_cast<uint16_t>(archive.comment.size()));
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
      if (pos + kLocalHeaderSize > size) return fail("local header cut short");
      const uint8_t* l = data + pos;
      if (GetU16(l + kLocalNameLength) > kMaxEntryName) return fail("name too long");
      pos += kLocalHeaderSize + GetU16(l + kLocalNameLength) + GetU16(l + kLocalExtraLength) +
             GetU32(l + kLocalCompressedSize);
      if (GetU16(l + kLocalFlags) & kFlagDescriptor) pos += kDescriptorSize;
    } else if (sig == kSigCentral) {
      if (pos + kCentralHeaderSize > size) return fail("central header cut short");
      const uint8_t* c = data + pos;
      if (GetU16(c + kCentralNameLength) > kMaxEntryName) return fail("name too long");
      pos += kCentralHeaderSize + GetU16(c + kCentralNameLength) + GetU16(c + kCentralExtraLength) +
             GetU16(c + kCentralCommentLength);
    } else if (sig == kSigEnd) {
      if (pos != endRecord) return fail("end record not where the settings say");
      if (pos + kEndRecordSize + GetU16(data + pos + kEndCommentLength) > size) return fail("end record cut short");
      return true;
    } else if (sig == kSigSpanMarker) {
      pos += kSignatureSize;
    } else {
      return fail("unknown signature");
    }
  }
}

}  // namespace builder
}  // namespace sfx
