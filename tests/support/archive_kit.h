// Shared pieces of the archive engine tests: a raw ZIP writer with full control
// over every header field, a harness that sets up the program over a fixture
// image, and a scripted front end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "archive/engine_internal.h"
#include "codec/cipher.h"
#include "codec/crc32.h"
#include "resources/catalogue.h"
#include "startup/program.h"
#include "support/fake_platform.h"
#include "support/image_fixture.h"
#include "support/zip_craft.h"

namespace sfx {
namespace test {

// Encrypts payload behind a 12-byte header whose last byte is check.
inline std::string Encrypt(const std::string& password, const std::string& payload, uint8_t check) {
  CipherKeys k;
  InitKeys(k, password.c_str());
  std::string plain = "0123456789A";
  plain += static_cast<char>(check);
  plain += payload;
  std::string out;
  for (char c : plain) {
    uint8_t p = static_cast<uint8_t>(c);
    out += static_cast<char>(p ^ DecryptByte(k));
    UpdateKeys(k, p);
  }
  return out;
}

using craft::CrcOf;
using craft::PutText;

// One local record as it stands in the file; payload is what follows the
// header (already compressed or encrypted). Sizes and CRC default to the plain data.
struct Record {
  std::string name;
  std::string data;      // uncompressed content (for the CRC and the sizes)
  std::string payload;   // bytes behind the header; empty: data itself
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0x6000;
  uint16_t modDate = 0x5A21;
  long long crc = -1, compressedSize = -1, uncompressedSize = -1;  // -1: computed
  std::string extra;
  std::string trailer;  // bytes behind the payload (a data descriptor)
};

// The fields the local header of r states.
inline craft::Fields LocalFields(const Record& r) {
  const std::string& payload = r.payload.empty() ? r.data : r.payload;
  craft::Fields f;
  f.name = r.name;
  f.flags = r.flags;
  f.method = r.method;
  f.modTime = r.modTime;
  f.modDate = r.modDate;
  f.crc = r.crc >= 0 ? static_cast<uint32_t>(r.crc) : CrcOf(r.data);
  f.compressedSize = r.compressedSize >= 0 ? static_cast<uint32_t>(r.compressedSize) : static_cast<uint32_t>(payload.size());
  f.uncompressedSize = r.uncompressedSize >= 0 ? static_cast<uint32_t>(r.uncompressedSize) : static_cast<uint32_t>(r.data.size());
  f.extra = r.extra;
  return f;
}

// What the central directory says of r: what its local header says, or for a
// streamed entry (flag bit 3, no sizes in the local header) the real values.
inline craft::Fields CentralFields(const Record& r, uint32_t offset) {
  craft::Fields f = LocalFields(r);
  if ((r.flags & 8) && f.crc == 0 && f.compressedSize == 0 && f.uncompressedSize == 0) {
    f.crc = CrcOf(r.data);
    f.compressedSize = static_cast<uint32_t>((r.payload.empty() ? r.data : r.payload).size());
    f.uncompressedSize = static_cast<uint32_t>(r.data.size());
  }
  f.extra.clear();
  f.localOffset = offset;
  return f;
}

// The local record; with flag bit 3 and no trailer given, a descriptor that
// agrees with the central record.
inline std::vector<uint8_t> LocalRecord(const Record& r) {
  std::vector<uint8_t> out = craft::LocalHeader(LocalFields(r));
  PutText(out, r.payload.empty() ? r.data : r.payload);
  if (!r.trailer.empty()) {
    PutText(out, r.trailer);
  } else if (r.flags & 8) {
    craft::Fields c = CentralFields(r, 0);
    std::vector<uint8_t> d = craft::Descriptor(c.crc, c.compressedSize, c.uncompressedSize);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

// A central record of zeros but for its name, with an extra field of extra
// 'x's and a comment of comment 'x's.
inline std::vector<uint8_t> CentralHeader(const std::string& name, uint16_t extra = 0, uint16_t comment = 0) {
  craft::Fields f;
  f.name = name;
  f.madeBy = f.version = f.modTime = f.modDate = 0;
  f.extra.assign(extra, 'x');
  f.comment.assign(comment, 'x');
  return craft::CentralRecord(f);
}

// An end record of zeros with a comment of comment 'c's.
inline std::vector<uint8_t> EndRecord(uint16_t comment = 0) {
  craft::EndFields f;
  f.comment.assign(comment, 'c');
  return craft::EndRecord(f);
}

// Local records, a central record for each that agrees with it, and the end
// record; offsets count from the archive's start.
inline std::vector<uint8_t> Archive(const std::vector<Record>& records) {
  craft::Zip zip;
  for (const Record& r : records) {
    zip.listed.push_back(CentralFields(r, zip.Here()));
    zip.Append(LocalRecord(r));
  }
  zip.Directory();
  return zip.bytes;
}

// Where the end record of an archive begins (its last signature), as the
// builder records it; npos when there is none.
inline size_t EndRecordAt(const std::vector<uint8_t>& archive) {
  static const uint8_t kSig[4] = {'P', 'K', 5, 6};
  for (size_t i = archive.size() >= 22 ? archive.size() - 22 + 1 : 0; i-- > 0;)
    if (std::memcmp(&archive[i], kSig, 4) == 0) return i;
  return std::string::npos;
}

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A front end that records what the engine shows and answers DrainInput from a script.
class ScriptedUi : public RunProgress {
 public:
  std::vector<std::string> statuses;
  std::vector<unsigned> meter;
  int refreshes = 0;
  std::deque<bool> input;  // DrainInput answers; empty: no input
  int drains = 0;
  int stopAtPump = 0;  // StopRequested turns true at this pump (1: the first); 0: never
  int pumps = 0;
  std::vector<bool> busy;

  void ShowStatus(const char* text) override { statuses.emplace_back(text); }
  void SetMeterPosition(unsigned percent) override { meter.push_back(percent); }
  void RefreshProgress() override { ++refreshes; }
  bool DrainInput() override {
    ++drains;
    if (input.empty()) return false;
    bool pressed = input.front();
    input.pop_front();
    return pressed;
  }
  bool StopRequested() override { return stopAtPump > 0 && ++pumps >= stopAtPump; }
  void SetBusy(bool on) override { busy.push_back(on); }
};

// The program set up over a fixture image whose archive is replaced by the
// bytes a test gives; the unzip folder is C:\out.
struct Harness {
  FakePlatform fake;
  Sfx s{fake};
  Image image;

  Harness() { fake.modulePath = "C:\\dist\\setup.exe"; }
  ~Harness() { CleanUp(s); }

  void Load(const std::vector<uint8_t>& archive, uint32_t flags = SFXF_CRC_AFTER_HEADERS) {
    ImageOptions o;
    o.flags = flags;
    image = MakeImage(o);
    fake.AddFile(fake.modulePath, image.bytes);
    s.settings = image.settings;
    std::strcpy(s.modulePath, fake.modulePath.c_str());
    SetUpArchive(s);
    ReplaceArchive(archive);
    std::strcpy(s.targetFolder, "C:\\out");
    s.settings.totalSize = 0;
  }
  void Load(const std::vector<Record>& records) { Load(Archive(records)); }
  // The archive as the running program now finds it in its own file.
  void ReplaceArchive(const std::vector<uint8_t>& archive) {
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + s.settings.archiveOffset);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    fake.files[FakePlatform::Norm(fake.modulePath)] = bytes;
    size_t end = EndRecordAt(archive);
    s.settings.endDirOffset = end == std::string::npos ? 0 : s.settings.archiveOffset + static_cast<uint32_t>(end);
  }

  int Run() { return ExtractRun(s); }
  std::string Text(const std::string& path) { return Bytes(fake.File(path)); }
  std::string Msg(int id) { return MessageText(s, static_cast<MessageId>(id)); }
  std::string LastBox() { return fake.boxes.empty() ? std::string() : fake.boxes.back().text; }
  std::string ReadError(int code) {
    char text[600];
    std::snprintf(text, sizeof text, MessageText(s, MessageId::kReadError), s.modulePath);
    return std::string(text) + " <" + std::to_string(code) + ">";
  }
};

}  // namespace test
}  // namespace sfx
