// Small in-memory stubs and archives for the builder's tests, with exactly the
// quirks the tests need (streamed entries, ZIP64 marks, odd PE layouts).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/crc32.h"
#include "core/byte_order.h"
#include "core/settings.h"
#include "support/image_fixture.h"
#include "support/zip_craft.h"
#include "support/zlib_raw.h"

namespace sfx {
namespace buildertest {

// A fresh folder below /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char templ[] = "/tmp/sfxbuild-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct TestEntry {
  TestEntry(std::string name_, std::string data_, uint16_t method_ = 8, uint16_t flags_ = 0,
            bool streamed_ = false, bool signedDescriptor_ = true, std::string localExtra_ = "",
            std::string centralExtra_ = "")
      : name(std::move(name_)), data(std::move(data_)), method(method_), flags(flags_),
        streamed(streamed_), signedDescriptor(signedDescriptor_),
        localExtra(std::move(localExtra_)), centralExtra(std::move(centralExtra_)) {}
  std::string name;
  std::string data;
  uint16_t method;
  uint16_t flags;
  // Streamed: flag bit 3, CRC and sizes zero in the local header, a data
  // descriptor behind the data (signed or the bare 12-byte form).
  bool streamed;
  bool signedDescriptor;
  std::string localExtra, centralExtra;
  uint16_t modTime = 0x6000;
  uint16_t madeBy = 0x031E;  // Unix, 3.0
};

struct TestZip {
  std::vector<TestEntry> entries;
  std::string comment;
  std::string prefix;  // bytes in front that the offsets do not count
};

inline std::vector<uint8_t> MakeTestZip(const TestZip& zip) {
  craft::Zip archive;
  for (const TestEntry& e : zip.entries) {
    const std::string payload = e.method == 8 ? ZlibRawDeflate(e.data) : e.data;
    craft::Fields central;
    central.name = e.name;
    central.flags = static_cast<uint16_t>(e.flags | (e.streamed ? 8 : 0));
    central.method = e.method;
    central.modTime = e.modTime;
    central.crc = craft::CrcOf(e.data);
    central.compressedSize = static_cast<uint32_t>(payload.size());
    central.uncompressedSize = static_cast<uint32_t>(e.data.size());
    central.extra = e.centralExtra;
    central.madeBy = e.madeBy;
    central.attributes = 0x81A40000;  // a regular file, rw-r--r--
    central.localOffset = archive.Here();
    craft::Fields local = central;
    local.extra = e.localExtra;
    if (e.streamed) local.crc = local.compressedSize = local.uncompressedSize = 0;
    archive.Append(craft::LocalHeader(local));
    archive.Append(payload);
    if (e.streamed)
      archive.Append(craft::Descriptor(central.crc, central.compressedSize, central.uncompressedSize,
                                       e.signedDescriptor));
    archive.listed.push_back(central);
  }
  archive.Directory(-1, zip.comment);
  // The prefix is not counted by the offsets.
  std::vector<uint8_t> out(zip.prefix.begin(), zip.prefix.end());
  out.insert(out.end(), archive.bytes.begin(), archive.bytes.end());
  return out;
}

inline std::vector<uint8_t> SimpleZip() {
  TestZip zip;
  zip.entries = {{"dir/", "", 0},
                 {"dir/a.txt", "alpha alpha alpha alpha\n"},
                 {"b.bin", std::string("\0\1\2\3stored", 10), 0}};
  zip.comment = "a comment";
  return MakeTestZip(zip);
}

// Position of the nth (from 0) occurrence of a 4-byte signature, or npos.
inline size_t FindSig(const std::vector<uint8_t>& b, uint32_t sig, int nth = 0) {
  for (size_t p = 0; p + 4 <= b.size(); ++p)
    if (GetU32(&b[p]) == sig && nth-- == 0) return p;
  return std::string::npos;
}

const uint8_t kTestMarker[8] = {'V', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};

struct PeShape {
  bool pe64 = false;
  uint32_t fileAlignment = 512;
  uint32_t sectionAlignment = 0x1000;
  uint32_t headersSize = 0x400;  // where the first section's raw data starts
  int sections = 2;              // the settings block opens the last one
  uint32_t entryPoint = 0x1234;
  uint32_t peOffset = 0x80;
};

constexpr uint32_t kPeSectionRaw = 0x400;  // raw size of each section

// A PE image whose sections each hold kPeSectionRaw bytes of "code".
inline std::vector<uint8_t> MakePe(const PeShape& shape, size_t* markerAt = nullptr) {
  const uint32_t optionalSize = shape.pe64 ? 240 : 224;
  const uint32_t firstRaw =
      (shape.headersSize + shape.fileAlignment - 1) / shape.fileAlignment * shape.fileAlignment;
  const uint32_t rawStep =
      (kPeSectionRaw + shape.fileAlignment - 1) / shape.fileAlignment * shape.fileAlignment;
  std::vector<uint8_t> b(firstRaw + rawStep * shape.sections, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(&b[60], shape.peOffset);
  uint8_t* pe = &b[shape.peOffset];
  std::memcpy(pe, "PE\0\0", 4);
  PutU16(pe + 4, shape.pe64 ? 0x8664 : 0x14C);
  PutU16(pe + 6, static_cast<uint16_t>(shape.sections));
  PutU16(pe + 20, static_cast<uint16_t>(optionalSize));
  PutU16(pe + 22, 0x0102);
  uint8_t* opt = pe + 24;
  PutU16(opt, shape.pe64 ? 0x20B : 0x10B);
  PutU32(opt + 16, shape.entryPoint);
  PutU32(opt + 32, shape.sectionAlignment);
  PutU32(opt + 36, shape.fileAlignment);
  PutU32(opt + 60, shape.headersSize);
  PutU32(opt + 64, 0xDEADBEEF);  // a stale CheckSum
  PutU32(opt + (shape.pe64 ? 108 : 92), 16);  // NumberOfRvaAndSizes
  uint32_t va = shape.sectionAlignment;
  for (int i = 0; i < shape.sections; ++i) {
    uint8_t* s = opt + optionalSize + 40 * i;
    std::memcpy(s, i == shape.sections - 1 ? ".data" : ".text", 5);
    PutU32(s + 8, kPeSectionRaw - 16);
    PutU32(s + 12, va);
    PutU32(s + 16, rawStep);
    PutU32(s + 20, firstRaw + rawStep * i);
    PutU32(s + 36, 0xC0000040);
    va += (kPeSectionRaw + shape.sectionAlignment - 1) / shape.sectionAlignment *
          shape.sectionAlignment;
  }
  PutU32(opt + 56, va);  // SizeOfImage
  for (uint32_t i = firstRaw; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  size_t marker = firstRaw + rawStep * (shape.sections - 1);
  std::memcpy(&b[marker], kTestMarker, 8);
  std::memset(&b[marker + 8], 0, 52);
  if (markerAt) *markerAt = marker;
  return b;
}

struct ElfShape {
  bool is64 = true;
  bool bigEndian = false;
  uint64_t entry = 0x401000;
};

constexpr size_t kElfMarkerAt = 0x200;

// A static executable of 0x400 bytes: one PT_LOAD over the whole file.
inline std::vector<uint8_t> MakeElf(const ElfShape& shape) {
  std::vector<uint8_t> b(0x400, 0);
  std::memcpy(&b[0], "\x7F" "ELF", 4);
  b[4] = shape.is64 ? 2 : 1;
  b[5] = shape.bigEndian ? 2 : 1;
  b[6] = 1;
  PutU16(&b[16], 2);
  PutU16(&b[18], shape.is64 ? 62 : 3);
  PutU32(&b[20], 1);
  if (shape.is64) {
    PutU32(&b[0x18], static_cast<uint32_t>(shape.entry));
    PutU32(&b[0x1C], static_cast<uint32_t>(shape.entry >> 32));
    PutU32(&b[0x20], 64);  // e_phoff
    PutU16(&b[0x34], 64);
    PutU16(&b[0x36], 56);
    PutU16(&b[0x38], 1);
    PutU32(&b[64], 1);               // PT_LOAD
    PutU32(&b[64 + 32], 0x400);      // p_filesz
  } else {
    PutU32(&b[0x18], static_cast<uint32_t>(shape.entry));
    PutU32(&b[0x1C], 52);
    PutU16(&b[0x28], 52);
    PutU16(&b[0x2A], 32);
    PutU16(&b[0x2C], 1);
    PutU32(&b[52], 1);
    PutU32(&b[52 + 16], 0x400);
  }
  for (size_t i = 0x100; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(&b[kElfMarkerAt], kTestMarker, 8);
  std::memset(&b[kElfMarkerAt + 8], 0, 52);
  return b;
}

}  // namespace buildertest
}  // namespace sfx
