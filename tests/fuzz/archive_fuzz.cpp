// libFuzzer target for the archive engine: any bytes as the archive of a
// self-extractor, extracted unattended against the fake platform. Whatever the
// bytes, nothing may crash, leak a block or a handle, run without end, or
// create a file or folder outside the unzip folder; and a run that ends with 0
// must have written every file its central directory lists, with the declared
// size and CRC, in order, and nothing else (an entry the user declined to
// overwrite excepted); for a disk set, only files some central record in the
// bytes declares. Entries of method 9 go through the Deflate64 decoder;
// entries of method 99 (WinZip AES, password "pw") through decryption and
// the authentication code, which stands for the CRC where AE-2 leaves it 0.
//
// The first input byte sets the run up: bit 0 overwrite without asking, bit 1
// a password is known, bit 2 Windows paths (drives, device names), bits 3-4
// the answer to the first question, bit 5 the archive goes through the
// builder first (read, then written in the form the stub walks; what the
// builder accepts must be walkable), bit 6 the rest is the whole file of the
// self-extractor, not just its archive: start-up runs over it (its settings
// read from their place and its image CRC made to match, so that the
// TextBlock, the offsets and the end record probe are reached), then -auto.
// Otherwise the rest is the archive; with bit 7 (and not bit 5 or 6) it is a
// disk set of three .ZIP volumes, cut where the next two bytes say (in
// 256ths of its length), extracted with Windows paths.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "archive/engine.h"
#include "archive/engine_messages.h"
#include "builder/zip_reader.h"
#include "codec/crc32.h"
#include "startup/image_check.h"
#include "startup/program.h"
#include "core/state.h"
#include "support/fake_platform.h"
#include "support/image_fixture.h"

namespace {

class QuietUi : public sfx::RunProgress {
 public:
  void ShowStatus(const char*) override {}
  void SetMeterPosition(unsigned) override {}
  void RefreshProgress() override {}
  bool DrainInput() override { return false; }
  void SetBusy(bool) override {}
};

// A platform whose questions end in Cancel after a while, so that no answer
// pattern keeps a run going for ever, and whose memory ends at 64 MiB (a
// damaged offset may ask for gigabytes, which only costs the fuzzer time).
class FuzzPlatform : public sfx::FakePlatform {
 public:
  void* Alloc(size_t size) override { return size > (64u << 20) ? nullptr : FakePlatform::Alloc(size); }
  int ShowBox(sfx::WindowRef owner, const char* text, const char* caption, unsigned type) override {
    // Retry can be pressed for ever at a missing disk; a fuzzer stops.
    if (++shown > 200) return (type & sfx::kBoxButtons) == sfx::kBoxAbortRetryIgnore ? sfx::kAnswerAbort : sfx::kAnswerCancel;
    int answer = FakePlatform::ShowBox(owner, text, caption, type);
    if ((type & sfx::kBoxButtons) == sfx::kBoxYesNoCancel && answer == sfx::kAnswerNo) ++declined;
    return answer;
  }
  // Output files are made inside held folders, each under a temporary name
  // first; they are followed by the identity the fake gives them.
  sfx::FileHandle CreateAt(sfx::FolderHandle base, const char* name, sfx::FileId* id) override {
    sfx::FileId made;
    sfx::FileHandle h = FakePlatform::CreateAt(base, name, &made);
    if (id != nullptr) *id = made;
    if (h != sfx::kBadFile) created[h] = made.index;
    return h;
  }
  bool Close(sfx::FileHandle file) override {
    auto it = created.find(file);
    if (it != created.end()) {
      const std::string path = PathOf(it->second);
      written.push_back({path, files[path]});
      writtenIds.push_back(it->second);
      created.erase(it);
    }
    return FakePlatform::Close(file);
  }
  bool RenameAt(sfx::FolderHandle base, const char* from, const char* to, const sfx::FileId& id,
                bool replace) override {
    if (!FakePlatform::RenameAt(base, from, to, id, replace)) return false;
    for (size_t i = writtenIds.size(); i-- > 0;)
      if (writtenIds[i] == id.index) {
        written[i].first = PathOf(id.index);
        break;
      }
    return true;
  }
  std::string PathOf(uint64_t index) const {
    for (const auto& file : fileIds)
      if (file.second == index) return file.first;
    return std::string();
  }
  int shown = 0;
  int declined = 0;  // overwrite questions answered No
  std::map<sfx::FileHandle, uint64_t> created;  // open output files by identity
  std::vector<std::pair<std::string, std::vector<uint8_t>>> written;  // output files as closed, in order
  std::vector<uint64_t> writtenIds;
};

struct Listed {
  std::string name;
  uint32_t crc;
  bool crcLeftOut;  // AE-2 (AES, CRC 0): the authentication code stands for it
  uint32_t size;
  uint32_t offset;  // of the local header
};

// The file entries the central directory lists (the end record where the
// builder would have recorded it), or false when there is no readable one.
bool ListedFiles(const std::vector<uint8_t>& a, size_t endAt, std::vector<Listed>* out) {
  if (endAt + 22 > a.size()) return false;
  const uint8_t* end = &a[endAt];
  const uint32_t count = sfx::GetU16(end + 10), size = sfx::GetU32(end + 12);
  if (size > endAt) return false;
  size_t q = endAt - size;
  for (uint32_t i = 0; i < count; ++i) {
    if (q + 46 > endAt) return false;
    const uint8_t* c = &a[q];
    const size_t n = sfx::GetU16(c + 28), rest = n + sfx::GetU16(c + 30) + sfx::GetU16(c + 32);
    if (q + 46 + rest > endAt) return false;
    std::string name(reinterpret_cast<const char*>(c + 46), n);
    q += 46 + rest;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    const bool aesWithoutCrc = sfx::GetU16(c + 10) == 99 && sfx::GetU32(c + 16) == 0;
    out->push_back({name, sfx::GetU32(c + 16), aesWithoutCrc, sfx::GetU32(c + 24), sfx::GetU32(c + 42)});
  }
  // The walk meets the entries in file order, whatever order the directory lists them in.
  std::stable_sort(out->begin(), out->end(), [](const Listed& x, const Listed& y) { return x.offset < y.offset; });
  return true;
}

size_t LastEndRecord(const std::vector<uint8_t>& a) {
  static const uint8_t kSig[4] = {'P', 'K', 5, 6};
  for (size_t i = a.size() >= 22 ? a.size() - 21 : 0; i-- > 0;)
    if (std::memcmp(&a[i], kSig, 4) == 0) return i;
  return std::string::npos;
}

std::string LastComponentOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A run that ended with 0: each listed file was written, in order, with its
// declared size and CRC; only as many as were declined are missing; nothing
// else was written.
bool WrittenAsListed(const FuzzPlatform& fake, const std::vector<uint8_t>& archive, size_t endAt) {
  std::vector<Listed> listed;
  if (endAt == std::string::npos || !ListedFiles(archive, endAt, &listed)) return false;
  size_t next = 0;
  int missing = 0;
  for (const Listed& entry : listed) {
    if (next < fake.written.size()) {
      const auto& file = fake.written[next];
      const uint32_t crc = sfx::Crc32(file.second.data(), static_cast<uint32_t>(file.second.size()));
      std::string name = entry.name;
      for (char& c : name) if (c == '/') c = '\\';
      if (LastComponentOf(file.first) == LastComponentOf(name)) {
        if (file.second.size() != entry.size || (crc != entry.crc && !entry.crcLeftOut)) return false;
        ++next;
        continue;
      }
    }
    ++missing;
  }
  return next == fake.written.size() && missing <= fake.declined;
}

// Without the end record's place the stub looks for it: the files written
// are as some end record in the archive lists them.
bool WrittenAsSomeDirectory(const FuzzPlatform& fake, const std::vector<uint8_t>& archive) {
  static const uint8_t kSig[4] = {'P', 'K', 5, 6};
  for (size_t i = 0; i + 4 <= archive.size(); ++i)
    if (std::memcmp(&archive[i], kSig, 4) == 0 && WrittenAsListed(fake, archive, i)) return true;
  return false;
}

// A disk set's directory is the one the walk meets on the last volume, where
// a record that does not fit is read whole from the next volume: the joined
// bytes need not show it in one piece. What can be held: each file written
// is one some central record in the bytes declares (name, size and CRC).
bool WrittenAsSomeRecordDeclares(const FuzzPlatform& fake, const std::vector<uint8_t>& a) {
  static const uint8_t kSig[4] = {'P', 'K', 1, 2};
  for (const auto& file : fake.written) {
    const uint32_t crc = sfx::Crc32(file.second.data(), static_cast<uint32_t>(file.second.size()));
    bool declared = false;
    for (size_t i = 0; !declared && i + 46 <= a.size(); ++i) {
      if (std::memcmp(&a[i], kSig, 4) != 0) continue;
      const size_t n = sfx::GetU16(&a[i] + 28);
      if (i + 46 + n > a.size()) continue;
      std::string name(reinterpret_cast<const char*>(&a[i] + 46), n);
      for (char& c : name) if (c == '/') c = '\\';
      declared = LastComponentOf(file.first) == LastComponentOf(name) && sfx::GetU32(&a[i] + 16) == crc &&
                 sfx::GetU32(&a[i] + 24) == file.second.size();
    }
    if (!declared) return false;
  }
  return true;
}

const sfx::Image& Fixture() {
  static const sfx::Image image = sfx::MakeImage(sfx::ImageOptions{});
  return image;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

bool DotsAndBlanksOnly(const std::string& c) {
  if (c.empty() || c == ".") return false;
  for (char ch : c)
    if (ch != '.' && ch != ' ') return false;
  return true;
}

bool DeviceName(std::string c) {
  c = c.substr(0, c.find('.'));
  while (!c.empty() && c.back() == ' ') c.pop_back();
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (c == "CON" || c == "PRN" || c == "AUX" || c == "NUL") return true;
  return c.size() == 4 && (c.compare(0, 3, "COM") == 0 || c.compare(0, 3, "LPT") == 0) && c[3] >= '1' &&
         c[3] <= '9';
}

// A path the run made must name a place inside root, the way the system
// would resolve it.
void CheckInside(const std::string& root, const std::string& path, bool windows) {
  const std::vector<std::string> rootParts = Components(root);
  const std::vector<std::string> parts = Components(path);
  if (parts.size() <= rootParts.size()) std::abort();
  std::vector<std::string> resolved;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    if (i < rootParts.size()) {
      if (c != rootParts[i]) std::abort();
      resolved.push_back(c);
      continue;
    }
    if (c.empty() || c == ".") continue;
    if (c == ".." || (windows && DotsAndBlanksOnly(c))) {
      resolved.pop_back();
      if (resolved.size() < rootParts.size()) std::abort();
      continue;
    }
    if (windows && (c.find(':') != std::string::npos || DeviceName(c))) std::abort();
    resolved.push_back(c);
  }
  if (resolved.size() <= rootParts.size()) std::abort();
}

void CheckNothingOutside(const FuzzPlatform& fake, const std::string& module, const std::string& root,
                         bool windows, const std::map<std::string, std::vector<uint8_t>>& before,
                         const std::set<std::string>& foldersBefore) {
  if (fake.liveBlocks != 0 || fake.OpenHandles() != 0) std::abort();
  for (const auto& file : fake.files) {
    if (file.first == sfx::FakePlatform::Norm(module)) continue;
    if (before.count(file.first) != 0 && before.at(file.first) == file.second) continue;
    CheckInside(root, file.first, windows);
  }
  for (const std::string& folder : fake.folders)
    if (foldersBefore.count(folder) == 0) CheckInside(root, folder, windows);
}

int RunWholeFile(uint8_t options, const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  sfx::Settings settings = Fixture().settings;
  if (file.size() >= sfx::kFixtureSettingsAt + sfx::kSettingsSize) {
    settings = sfx::DecodeSettings(&file[sfx::kFixtureSettingsAt]);
    if (settings.archiveOffset <= file.size()) {
      const long start = sfx::CoveredStart(file.data(), settings.archiveOffset,
                                           (settings.flags & sfx::SFXF_CRC_AFTER_HEADERS) != 0);
      if (start >= 0 && static_cast<uint32_t>(start) < settings.archiveOffset) {
        settings.imageCrc = 0;
        sfx::EncodeSettings(settings, &file[sfx::kFixtureSettingsAt]);
        settings.imageCrc = sfx::CoveredCrc(file.data(), settings.archiveOffset, static_cast<uint32_t>(start),
                                            sfx::kFixtureSettingsAt + 8);
        sfx::EncodeSettings(settings, &file[sfx::kFixtureSettingsAt]);
      }
    }
  }
  FuzzPlatform fake;
  const std::string module = "C:\\dist\\setup.exe";
  const std::string root = "C:\\out";
  fake.modulePath = module;
  fake.AddFile(module, file);
  fake.commandLine = (options & 1) ? "setup.exe -auto C:\\out" : "setup.exe C:\\out";
  const std::map<std::string, std::vector<uint8_t>> before = fake.files;
  const std::set<std::string> foldersBefore = fake.folders;
  {
    sfx::Sfx s{fake};
    s.settings = settings;
    const int code = sfx::RunProgram(s, fake.commandLine.c_str());
    if (code < 0 || code > 2) std::abort();
  }
  CheckNothingOutside(fake, module, root, true, before, foldersBefore);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  if (options & 64) return RunWholeFile(options, data + 1, size - 1);
  const bool diskSet = (options & 128) != 0 && (options & 32) == 0;
  const bool windows = (options & 4) != 0 || diskSet;
  size_t skip = 1;
  size_t cuts[2] = {0, 0};
  if (diskSet) {
    if (size < 3) return 0;
    cuts[0] = std::min(data[1], data[2]);
    cuts[1] = std::max(data[1], data[2]);
    skip = 3;
  }
  std::vector<uint8_t> archive(data + skip, data + size);
  if (options & 32) {
    namespace b = sfx::builder;
    b::ZipArchive zip;
    std::string error;
    if (!b::ReadZip(archive.data(), archive.size(), &zip, &error)) {
      if (error.empty()) std::abort();
      return 0;
    }
    // For a Windows stub the builder refuses every name the stub would.
    if (windows)
      for (const b::ZipEntry& e : zip.entries)
        if (!b::NameWarning(e.name, e.Utf8Name()).empty()) return 0;
    std::vector<uint8_t> canonical;
    uint32_t endRecord = 0;
    const uint32_t base = Fixture().settings.archiveOffset;
    if (!b::WriteCanonicalZip(zip, archive.data(), base, &canonical, &endRecord, &error)) {
      if (error.empty()) std::abort();
      return 0;
    }
    // The walk checker reads the file as the stub sees it: the archive at base.
    std::vector<uint8_t> file(base, 0);
    file.insert(file.end(), canonical.begin(), canonical.end());
    if (!b::WalkLikeStub(file.data(), file.size(), base, base + endRecord, &error)) std::abort();
    archive = canonical;
  }
  // Where the builder would have recorded the end record.
  const size_t endAt = LastEndRecord(archive);
  const sfx::Image& image = Fixture();
  const std::string module = windows ? "C:\\dist\\setup.exe" : "/dist/setup";
  const std::string root = windows ? "C:\\out" : "/out";

  FuzzPlatform fake;
  fake.drives = windows;
  // Inputs of odd length finish their files on a second thread, which must
  // end every run as one thread does.
  fake.secondThread = size % 2 == 1;
  fake.modulePath = module;
  fake.AddFile(module, image.bytes);
  // Something to overwrite, and a folder to go into.
  fake.folders.insert(sfx::FakePlatform::Norm(root));
  fake.folders.insert(sfx::FakePlatform::Norm(root + "/sub"));
  fake.AddFile(root + "/a.txt", {'o', 'l', 'd'});
  static const int kAnswers[] = {sfx::kAnswerYes, sfx::kAnswerNo, sfx::kAnswerCancel, sfx::kAnswerOk};
  fake.answers.push_back(kAnswers[(options >> 3) & 3]);
  const std::map<std::string, std::vector<uint8_t>> before = fake.files;
  const std::set<std::string> foldersBefore = fake.folders;

  QuietUi ui;
  char password[] = "pw";
  {
    sfx::Sfx s{fake};
    s.progress = &ui;
    s.settings = image.settings;
    std::strcpy(s.modulePath, module.c_str());
    sfx::SetUpArchive(s);
    std::vector<uint8_t> file(image.bytes.begin(), image.bytes.begin() + s.settings.archiveOffset);
    file.insert(file.end(), archive.begin(), archive.end());
    fake.files[sfx::FakePlatform::Norm(module)] = file;
    std::strcpy(s.targetFolder, root.c_str());
    s.settings.totalSize = 0;
    s.settings.endDirOffset =
        endAt == std::string::npos ? 0 : s.settings.archiveOffset + static_cast<uint32_t>(endAt);
    // One input in three as a builder that does not record the place leaves it.
    const bool unrecorded = !diskSet && size % 3 == 0;
    if (unrecorded) s.settings.endDirOffset = 0;
    if (diskSet) {
      // Each label read puts that disk's volume in place.
      const size_t at[4] = {0, archive.size() * cuts[0] / 256, archive.size() * cuts[1] / 256, archive.size()};
      char label[16];
      for (int disk = 1; disk <= 3; ++disk) {
        std::snprintf(label, sizeof label, "PKBACK# %03d", disk);
        fake.diskFiles[label]["C:\\dist\\setup.zip"] =
            std::vector<uint8_t>(archive.begin() + static_cast<long>(at[disk - 1]),
                                 archive.begin() + static_cast<long>(at[disk]));
        fake.labels.push_back(label);
      }
      s.spanned = true;
      s.exeVolumes = false;
    }
    s.autoMode = true;
    s.overwriteAll = (options & 1) != 0;
    if (options & 2) s.password = password;
    const int code = sfx::ExtractRun(s);
    if (code < 0 || code > 2) std::abort();
    // What the builder accepted passes the stub's name rule too.
    if (options & 32)
      for (const sfx::Box& box : fake.boxes)
        for (const char* refusal : {sfx::kNameOutsideText, sfx::kDeviceNameText, sfx::kForbiddenNameText})
          if (box.text.find(std::strstr(refusal, "\" ") + 1) != std::string::npos) std::abort();
    if (code == 0 && !(diskSet       ? WrittenAsSomeRecordDeclares(fake, archive)
                       : unrecorded  ? WrittenAsSomeDirectory(fake, archive)
                                     : WrittenAsListed(fake, archive, endAt)))
      std::abort();
    s.password = nullptr;
    sfx::CleanUp(s);
  }
  // The volumes the disk changes put in place are no output.
  if (diskSet) fake.files.erase(sfx::FakePlatform::Norm("C:\\dist\\setup.zip"));
  CheckNothingOutside(fake, module, root, windows, before, foldersBefore);
  return 0;
}
