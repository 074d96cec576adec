/*
 * Builds self-extractor images for tests. MakeZip writes each entry's local header and payload,
 * deflating method-8 entries, then the central directory, with offsets counted from the base it is
 * given. MakeImage lays out a 1024-byte stub with MZ and PE headers, appends the text block
 * strings, the archive and padding, and stores the settings at kFixtureSettingsAt. Reseal
 * recomputes imageCrc; MakeImage calls it last, once the image is laid out, because the CRC covers
 * the finished bytes.
 */
#include "support/image_fixture.h"

#include <cstring>

#include "codec/crc32.h"
#include "startup/image_check.h"
#include "support/zip_craft.h"

namespace sfx {

std::vector<uint8_t> MakeZip(const std::vector<FixtureEntry>& entries, uint32_t base,
                             uint32_t* endRecordOffset) {
  craft::Zip zip(base);
  for (const FixtureEntry& e : entries) {
    // The CRC and the uncompressed size come from the original data, and only the compressed size
    // from the payload, so a deflated entry records both sizes correctly.
    const std::string payload = e.method == 8 ? ZlibRawDeflate(e.data) : e.data;
    craft::Fields f;
    f.name = e.name;
    f.flags = e.flags;
    f.method = e.method;
    f.modTime = e.modTime;
    f.modDate = e.modDate;
    f.crc = craft::CrcOf(e.data);
    f.compressedSize = static_cast<uint32_t>(payload.size());
    f.uncompressedSize = static_cast<uint32_t>(e.data.size());
    // Read before the header is appended, so it is this header's own position, counted from the
    // base.
    f.localOffset = zip.Here();
    zip.Append(craft::LocalHeader(f));
    zip.Append(payload);
    zip.listed.push_back(f);
  }
  zip.Directory();
  if (endRecordOffset) *endRecordOffset = zip.endRecord;
  return zip.bytes;
}

Image MakeImage(const ImageOptions& o) {
  Image image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(kFixtureStubSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 60 holds the position of the PE header, placed right after the 64-byte DOS header.
  PutU32(&b[60], 64);
  std::memcpy(&b[64], "PE\0\0", 4);
  PutU16(&b[64 + 4 + 16], 224);  // SizeOfOptionalHeader
  PutU32(&b[kFixtureEntryPointAt], o.entryPointInHeader);
  for (size_t i = 400; i < kFixtureSettingsAt; ++i) b[i] = static_cast<uint8_t>(i * 7);  // "code"

  Settings& s = image.settings;
  const uint8_t marker[8] = {'V', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};
  std::memcpy(s.marker, marker, 8);
  s.flags = o.flags;
  s.complete = o.complete;
  s.entryPoint = o.entryPointInSettings;
  if (o.withTextBlock) {
    // The five strings follow the stub in a fixed order, each ending in a zero byte; five empty
    // strings still take five bytes.
    s.textOffset = kFixtureStubSize;
    for (const std::string* t : {&o.folder, &o.banner, &o.prompt, &o.title, &o.info}) {
      b.insert(b.end(), t->begin(), t->end());
      b.push_back(0);
    }
  }
  // The archive starts wherever the text block ended: with all five texts empty that is 1024 + 5 =
  // 1029.
  s.archiveOffset = static_cast<uint32_t>(b.size());
  uint32_t endRecord = 0;
  // Passing archiveOffset as the base makes every offset inside the archive an absolute position
  // in the image.
  std::vector<uint8_t> zip = MakeZip(o.entries, s.archiveOffset, &endRecord);
  b.insert(b.end(), zip.begin(), zip.end());
  s.endDirOffset = endRecord;
  for (const FixtureEntry& e : o.entries) s.totalSize += static_cast<uint32_t>(e.data.size());
  while (b.size() % 512) b.push_back(0);
  if (o.selfCheck) Reseal(image);
  else EncodeSettings(s, &b[kFixtureSettingsAt]);
  return image;
}

void Reseal(Image& image) {
  std::vector<uint8_t>& b = image.bytes;
  // Encoding once with imageCrc zero puts the settings bytes in place before the CRC is taken over
  // the image; the second encoding stores the result.
  image.settings.imageCrc = 0;
  EncodeSettings(image.settings, &b[kFixtureSettingsAt]);
  long start = CoveredStart(b.data(), image.settings.archiveOffset,
                            (image.settings.flags & SFXF_CRC_AFTER_HEADERS) != 0);
  image.settings.imageCrc =
      CoveredCrc(b.data(), image.settings.archiveOffset, static_cast<uint32_t>(start), kFixtureSettingsAt + 8);
  EncodeSettings(image.settings, &b[kFixtureSettingsAt]);
}

}  // namespace sfx
