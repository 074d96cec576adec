/*
 * Builds a self-extractor in memory. The stub (given a new icon and version resources when asked)
 * is followed by the aligned text block and by the ZIP, which is rewritten in place behind them;
 * then the stub's settings block is filled. BuildSelfExtractor runs the steps in order: inspect
 * and brand the stub, find its still-empty settings block, check the archive, lay out the file,
 * add the PE payload section and write the settings. It then takes the image CRC and after it the
 * PE checksum, because the checksum covers the bytes the CRC step writes. Verify then re-reads the
 * finished bytes as the stub and ZIP readers would.
 */
#include "builder/sfx_builder.h"

#include <algorithm>
#include <cstring>

#include "builder/exe_image.h"
#include "builder/zip_reader.h"
#include "core/zip_format.h"
#include "startup/image_check.h"

namespace sfx {
namespace builder {

// Indexed like text[] and kTextCapacity, so MakeTextBlock's messages name the string that failed.
const char* const kTextNames[kTextStrings] = {"folder", "banner", "prompt", "title", "info"};

namespace {

// The stub itself stays well below the offsets of the archive behind it.
constexpr uint64_t kMaxOffset = 0x7FFFFFFF;

// Rounds v up to a multiple of a, which must be nonzero; for example AlignUp(1000, 512) = 1511 /
// 512 * 512 = 1024.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// A stub ships with all these fields at zero, so any nonzero field means the block was already
// written by a build.
bool AlreadyFilled(const Settings& s) {
  return s.imageCrc || s.archiveOffset || s.textOffset || s.endDirOffset || s.totalSize ||
         s.flags || s.complete || s.entryPoint;
}

// Re-reads the finished file as the stub and common ZIP readers will.
bool Verify(const std::vector<uint8_t>& out, long markerPos, const Settings& expected,
            const StubInfo& stub, size_t entries, uint32_t archiveEnd,
            std::string* error) {
  const uint8_t* data = out.data();
  // Only the bytes in front of archiveOffset are searched, so a marker inside the texts or the
  // archive cannot count; the block must still be the first marker there.
  if (FindMarker(data, expected.archiveOffset, kSettingsMarker) != markerPos) {
    *error = "internal error: the settings block is no longer the first marker";
    return false;
  }
  // The offsets, flags and marker are read back from the written bytes, not from the Settings kept
  // in memory.
  Settings s = DecodeSettings(data + markerPos);
  if (std::memcmp(&s.marker, kSettingsMarker, 8) != 0 || s.archiveOffset != expected.archiveOffset ||
      s.endDirOffset != expected.endDirOffset || s.flags != expected.flags) {
    *error = "internal error: the settings block reads back wrong";
    return false;
  }
  // A CRC of 0 means selfCheck was off, and there is nothing to check; otherwise the CRC is taken
  // again with the same start and imageCrc field offset that the build used.
  if (s.imageCrc != 0) {
    long start = CoveredStart(data, s.archiveOffset, (s.flags & SFXF_CRC_AFTER_HEADERS) != 0);
    if (start < 0 || CoveredCrc(data, s.archiveOffset, static_cast<uint32_t>(start),
                                static_cast<uint32_t>(markerPos) + kOffImageCrc) != s.imageCrc) {
      *error = "internal error: the image CRC does not verify";
      return false;
    }
  }
  if (stub.kind == ImageKind::kPe) {
    // A stored checksum of 0 is accepted: it is left at 0 when the CRC region starts at 0 and so
    // covers the field.
    uint32_t stored = GetU32(data + stub.checksumOffset);
    if (stored != 0 && stored != PeChecksum(data, out.size(), stub.checksumOffset)) {
      *error = "internal error: the PE checksum does not verify";
      return false;
    }
  }
  ZipArchive again;
  // Only [0, archiveEnd) is read, so the alignment padding stays outside the ZIP; prefixBytes must
  // be 0 so the directory's offsets are the file's own.
  if (!ReadZip(data, archiveEnd, &again, error)) {
    *error = "internal error: the written archive does not read back: " + *error;
    return false;
  }
  if (again.entries.size() != entries || again.prefixBytes != 0) {
    *error = "internal error: the written archive reads back with other entries or offsets";
    return false;
  }
  // Each local header must carry the CRC and sizes itself, including entries first written with
  // only a data descriptor.
  for (const ZipEntry& e : again.entries) {
    const uint8_t* l = data + e.localOffset;
    if (GetU32(l + zip::kLocalCrc) != e.crc || GetU32(l + zip::kLocalCompressedSize) != e.compressedSize ||
        GetU32(l + zip::kLocalUncompressedSize) != e.uncompressedSize) {
      *error = "internal error: a written local header lacks its sizes";
      return false;
    }
  }
  return WalkLikeStub(data, archiveEnd, s.archiveOffset, s.endDirOffset, error);
}

}  // namespace

// The block is cleared first and left partly filled on failure. A NUL inside a string would split
// it, so it is refused. Each string needs room for its terminator: a capacity of 64 takes at most
// 63 bytes. The joined total is checked last.
bool MakeTextBlock(const std::string (&text)[kTextStrings], std::vector<uint8_t>* block,
                   std::string* error) {
  block->clear();
  for (int i = 0; i < kTextStrings; ++i) {
    const std::string& t = text[i];
    if (t.find('\0') != std::string::npos) {
      *error = std::string("the ") + kTextNames[i] + " text contains a NUL byte";
      return false;
    }
    if (t.size() + 1 > kTextCapacity[i]) {
      *error = std::string("the ") + kTextNames[i] + " text is " + std::to_string(t.size()) +
               " bytes long; at most " + std::to_string(kTextCapacity[i] - 1) + " fit";
      return false;
    }
    block->insert(block->end(), t.begin(), t.end());
    block->push_back(0);
  }
  if (block->size() > kTextBlockMax) {
    *error = "the five texts take " + std::to_string(block->size()) +
             " bytes with their terminators; at most " + std::to_string(kTextBlockMax) +
             " are allowed";
    return false;
  }
  return true;
}

bool BuildSelfExtractor(const BuildOptions& options, const std::vector<uint8_t>& originalStub,
                        const std::vector<uint8_t>& zip, BuildResult* result,
                        std::string* error) {
  StubInfo info;
  // Done before branding as well, so the stub kind is known to refuse branding of non-PE stubs.
  if (!InspectStub(originalStub.data(), originalStub.size(), &info, error)) return false;
  // Branding rewrites the stub's resources first; everything below then
  // treats the branded stub as the stub.
  std::vector<uint8_t> branded;
  if (options.branding.Any()) {
    if (info.kind != ImageKind::kPe) {
      *error = "an icon and version information are for the Windows stubs only";
      return false;
    }
    // Branding works on a copy; the stub is inspected again so that the offsets used below
    // describe the branded bytes.
    branded = originalStub;
    if (!BrandStub(&branded, options.branding, error) ||
        !InspectStub(branded.data(), branded.size(), &info, error))
      return false;
  }
  const std::vector<uint8_t>& stub = options.branding.Any() ? branded : originalStub;
  // The whole kSettingsSize block must lie inside the stub, not just the marker.
  long markerPos = FindMarker(stub.data(), static_cast<uint32_t>(stub.size()), kSettingsMarker);
  if (markerPos < 0 || static_cast<size_t>(markerPos) + kSettingsSize > stub.size()) {
    *error = "not a stub: the executable has no settings block";
    return false;
  }
  if (AlreadyFilled(DecodeSettings(stub.data() + markerPos))) {
    *error = "the stub's settings block is already filled: it is a self-extractor, not a stub";
    return false;
  }

  ZipArchive archive;
  if (!ReadZip(zip.data(), zip.size(), &archive, error)) return false;
  BuildResult out;
  uint64_t totalSize = 0;
  bool encrypted = false;
  // Sums the uncompressed sizes for the settings and notes whether any entry is encrypted, which
  // sets SFXF_PASSWORD below.
  for (const ZipEntry& e : archive.entries) {
    totalSize += e.uncompressedSize;
    encrypted = encrypted || e.Encrypted();
    std::string warning = NameWarning(e.name, e.Utf8Name());
    if (warning.empty()) continue;
    // The Windows stub stops at such a name; the Linux one extracts it.
    if (info.kind == ImageKind::kPe) {
      *error = warning;
      return false;
    }
    out.warnings.push_back(warning);
  }
  // The total is stored in a 32-bit settings field.
  if (totalSize > 0xFFFFFFFFu) {
    *error = "the entries add up to more than 4 GiB uncompressed, which the stub cannot count";
    return false;
  }

  // The stub skips the comment; ZIP tools that search from the end would take
  // an end record in it for the archive's own.
  uint8_t endSignature[zip::kSignatureSize];
  PutU32(endSignature, zip::kSigEnd);
  if (std::search(archive.comment.begin(), archive.comment.end(), endSignature,
                  endSignature + sizeof endSignature) != archive.comment.end()) {
    archive.comment.clear();
    out.warnings.push_back(
        "the archive comment holds an end record signature (PK\\5\\6), which ZIP tools would "
        "take for the archive's end; the self-extractor is written without the comment");
  }

  // For example, with clearFlags = SFXF_CRC_AFTER_HEADERS and an encrypted entry, flags become
  // SFXF_PASSWORD alone; flagsGiven overrides even that.
  uint32_t flags = (kDefaultFlags | options.setFlags) & ~options.clearFlags;
  if (encrypted) flags |= SFXF_PASSWORD;
  if (options.flagsGiven) flags = options.flags;

  std::vector<uint8_t> textBlock;
  if (!MakeTextBlock(options.text, &textBlock, error)) return false;

  // The texts start at the stub size rounded up to the image alignment, for example 70000 with
  // alignment 512 gives 70144; the archive follows right after the texts, unaligned.
  const uint64_t textOffset = AlignUp(stub.size(), info.alignment);
  const uint64_t archiveOffset = textOffset + textBlock.size();
  uint32_t endRecord = 0;
  // Keeps every offset below 2^31, so the 32-bit casts below cannot wrap.
  if (archiveOffset > kMaxOffset) {
    *error = "the stub is too large";
    return false;
  }
  // The archive is written in place behind the stub and the texts.
  std::vector<uint8_t>& file = out.output;
  // The stub is padded with zero bytes up to textOffset.
  file = stub;
  file.resize(textOffset, 0);
  file.insert(file.end(), textBlock.begin(), textBlock.end());
  if (!WriteCanonicalZip(archive, zip.data(), static_cast<uint32_t>(archiveOffset), &file,
                         &endRecord, error))
    return false;
  // endRecord comes back relative to archiveOffset.
  const uint64_t endDirOffset = archiveOffset + endRecord;
  const uint64_t archiveEnd = file.size();
  // Only the file's total length is padded to the alignment; archiveEnd keeps the ZIP's true end
  // for Verify.
  const uint64_t fileSize = AlignUp(archiveEnd, info.alignment);
  // Every offset in the file, the ZIP's own among them, is a 32-bit field.
  if (fileSize > 0xFFFFFFFFu) {
    *error = "the self-extractor would reach 4 GiB, beyond what a ZIP's 32-bit offsets can count";
    return false;
  }
  file.resize(fileSize, 0);
  // The PE section spans the texts, the archive and the padding, from textOffset to the end of the
  // file.
  if (info.kind == ImageKind::kPe &&
      !AddPayloadSection(&file, static_cast<uint32_t>(textOffset),
                         static_cast<uint32_t>(fileSize - textOffset), error))
    return false;

  Settings& s = out.settings;
  // Decoded from the output so fields not set here keep the stub's values. imageCrc is set to 0 so
  // that it stays 0 when selfCheck is off.
  s = DecodeSettings(file.data() + markerPos);
  s.imageCrc = 0;
  s.archiveOffset = static_cast<uint32_t>(archiveOffset);
  s.textOffset = static_cast<uint32_t>(textOffset);
  s.endDirOffset = static_cast<uint32_t>(endDirOffset);
  s.totalSize = static_cast<uint32_t>(totalSize);
  s.flags = flags;
  s.complete = options.complete ? 1 : 0;
  s.entryPoint = info.entryPoint;
  EncodeSettings(s, file.data() + markerPos);

  const bool afterHeaders = (flags & SFXF_CRC_AFTER_HEADERS) != 0;
  // The CheckSum field is zeroed before the CRC, so a region starting at 0 sees 0 there.
  if (info.kind == ImageKind::kPe) PutU32(file.data() + info.checksumOffset, 0);
  if (options.selfCheck) {
    long start = CoveredStart(file.data(), s.archiveOffset, afterHeaders);
    // The settings block must lie inside the checked region, which starts at start.
    if (start < 0 || start > markerPos) {
      *error = "the stub's settings block lies in front of the checked region";
      return false;
    }
    s.imageCrc = CoveredCrc(file.data(), s.archiveOffset, static_cast<uint32_t>(start),
                            static_cast<uint32_t>(markerPos) + kOffImageCrc);
    PutU32(file.data() + markerPos + kOffImageCrc, s.imageCrc);
  }
  // Without the after-headers flag the checked region starts at 0 and so
  // holds the CheckSum field: it stays 0 there, as the CRC was taken with it.
  if (info.kind == ImageKind::kPe && (afterHeaders || !options.selfCheck))
    PutU32(file.data() + info.checksumOffset,
           PeChecksum(file.data(), file.size(), info.checksumOffset));

  // out is moved into result only after Verify passes, so on any failure result keeps its old
  // contents.
  if (!Verify(file, markerPos, s, info, archive.entries.size(),
              static_cast<uint32_t>(archiveEnd), error))
    return false;
  out.entries = archive.entries.size();
  out.streamedEntries = archive.streamedEntries;
  out.notes = archive.nameRewrites;
  *result = std::move(out);
  return true;
}

}  // namespace builder
}  // namespace sfx
