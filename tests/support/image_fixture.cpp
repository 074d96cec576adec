#include "support/image_fixture.h"

#include <zlib.h>

#include <cstring>

#include "codec/crc32.h"
#include "startup/image_check.h"

namespace sfx {

std::string ZlibRawDeflate(const std::string& data, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<uint8_t> MakeZip(const std::vector<FixtureEntry>& entries, uint32_t base,
                             uint32_t* endRecordOffset) {
  std::vector<uint8_t> zip, central;
  for (const FixtureEntry& e : entries) {
    std::string payload = e.method == 8 ? ZlibRawDeflate(e.data) : e.data;
    uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(e.data.data()), static_cast<uint32_t>(e.data.size()));
    uint32_t localOffset = base + static_cast<uint32_t>(zip.size());
    for (std::vector<uint8_t>* out : {&zip, &central}) {
      bool isCentral = out == &central;
      Put32(*out, isCentral ? 0x02014b50 : 0x04034b50);
      if (isCentral) Put16(*out, 20);
      Put16(*out, 20);
      Put16(*out, e.flags);
      Put16(*out, e.method);
      Put16(*out, e.modTime);
      Put16(*out, e.modDate);
      Put32(*out, crc);
      Put32(*out, static_cast<uint32_t>(payload.size()));
      Put32(*out, static_cast<uint32_t>(e.data.size()));
      Put16(*out, static_cast<uint16_t>(e.name.size()));
      Put16(*out, 0);
      if (isCentral) {
        Put16(*out, 0);
        Put16(*out, 0);
        Put16(*out, 0);
        Put32(*out, 0);
        Put32(*out, localOffset);
      }
      out->insert(out->end(), e.name.begin(), e.name.end());
      if (!isCentral) out->insert(out->end(), payload.begin(), payload.end());
    }
  }
  uint32_t centralOffset = base + static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  if (endRecordOffset) *endRecordOffset = base + static_cast<uint32_t>(zip.size());
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<uint16_t>(entries.size()));
  Put16(zip, static_cast<uint16_t>(entries.size()));
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, centralOffset);
  Put16(zip, 0);
  return zip;
}

Image MakeImage(const ImageOptions& o) {
  Image image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(kFixtureStubSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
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
    s.textOffset = kFixtureStubSize;
    for (const std::string* t : {&o.folder, &o.banner, &o.prompt, &o.title, &o.info}) {
      b.insert(b.end(), t->begin(), t->end());
      b.push_back(0);
    }
  }
  s.archiveOffset = static_cast<uint32_t>(b.size());
  uint32_t endRecord = 0;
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
  image.settings.imageCrc = 0;
  EncodeSettings(image.settings, &b[kFixtureSettingsAt]);
  long start = CoveredStart(b.data(), image.settings.archiveOffset,
                            (image.settings.flags & SFXF_CRC_AFTER_HEADERS) != 0);
  image.settings.imageCrc =
      CoveredCrc(b.data(), image.settings.archiveOffset, static_cast<uint32_t>(start), kFixtureSettingsAt + 8);
  EncodeSettings(image.settings, &b[kFixtureSettingsAt]);
}

}  // namespace sfx
