// 32-bit builds: 64-bit inode numbers and sizes make stat and readdir fail
// with EOVERFLOW unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include "builder/folder_archive.h"

#include <dirent.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "builder/cli.h"
#include "builder/zip_reader.h"
#include "core/name_rule.h"

namespace sfx {
namespace builder {

namespace {

// libdeflate's slowest and smallest level.
constexpr int kLevel = 12;
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr uint16_t kNeedStored = 10, kNeedDeflated = 20;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint32_t kDosDirectory = 0x10;
// A ZIP's offsets are 32-bit fields.
constexpr uint64_t kMaxArchive = 0xFFFFFFFE;

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; }
    else return false;
    if (i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

const char* SpecialKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "neither a file nor a folder";
}

bool Walk(const std::string& dir, const std::string& prefix, bool skipSpecial,
          FolderListing* listing, std::string* error) {
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) {
    *error = "cannot open folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
    errno = 0;
  }
  if (errno != 0) {
    *error = "cannot read folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  d.reset();
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    FolderEntry entry;
    entry.path = path;
    entry.mode = st.st_mode;
    entry.mtime = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
      entry.directory = true;
      entry.name = prefix + n + "/";
      listing->entries.push_back(entry);
      if (!Walk(path, entry.name, skipSpecial, listing, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      entry.name = prefix + n;
      entry.size = static_cast<uint64_t>(st.st_size);
      listing->entries.push_back(entry);
    } else if (skipSpecial) {
      listing->skipped.push_back(path + " (" + SpecialKind(st.st_mode) + ")");
    } else {
      *error = path + " is " + SpecialKind(st.st_mode) +
               "; a self-extractor holds only files and folders (--skip-special leaves "
               "such entries out)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ListFolder(const std::string& root, bool skipSpecial, FolderListing* listing,
                std::string* error) {
  *listing = FolderListing();
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!Walk(dir, "", skipSpecial, listing, error)) return false;
  // Byte order of the whole names: stable across machines and locales.
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

std::string FolderNameRefusal(const std::string& name, bool windowsStub) {
  const std::string who = "\"" + name + "\"";
  if (name.size() > kMaxEntryName)
    return who + ": the name is " + std::to_string(name.size()) + " bytes long; at most " +
           std::to_string(kMaxEntryName) + " fit";
  if (!ValidUtf8(name)) return who + ": the name is not UTF-8";
  // Both stubs read a backslash as a folder separator.
  if (name.find('\\') != std::string::npos) return who + ": the name holds a backslash";
  // The stubs' own name rule: what the chosen stub would refuse is refused here.
  if (windowsStub) return NameWarning(name, true);
  NameRules rules;
  rules.utf8 = true;
  if (ClassifyName(name.data(), name.size(), rules) != NameVerdict::kFine)
    return who + ": the stub would refuse this name";
  return "";
}

bool SourceDateEpoch(const char* value, int64_t* epoch, std::string* error) {
  if (!value || !*value) return false;
  int64_t v = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10) {
      *error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: \"") + value + "\"";
      return false;
    }
    v = v * 10 + (*p - '0');
  }
  *epoch = v;
  return true;
}

void DosTime(int64_t t, bool utc, uint16_t* time, uint16_t* date) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  bool ok = utc ? gmtime_r(&tt, &tm) != nullptr : localtime_r(&tt, &tm) != nullptr;
  int year = ok ? tm.tm_year + 1900 : 1980;
  if (!ok || year < 1980) {
    *time = 0;
    *date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (year > 2107) {
    *time = (23 << 11) | (59 << 5) | 29;
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool WriteFolderZip(const FolderListing& listing, const FolderZipOptions& options,
                    std::vector<uint8_t>* zip, FolderZipStats* stats, std::string* error) {
  if (listing.entries.size() > 0xFFFF) {
    *error = std::to_string(listing.entries.size()) +
             " entries; a ZIP without ZIP64 records holds at most 65535";
    return false;
  }
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  if (!compressor) {
    *error = "out of memory for the compressor";
    return false;
  }
  uint64_t total = 0, done = 0;
  for (const FolderEntry& e : listing.entries) total += e.size;

  FolderZipStats st;
  std::vector<uint8_t> out, central;
  std::vector<uint8_t> data, packed;
  for (const FolderEntry& e : listing.entries) {
    uint16_t method = 0, need = kNeedStored;
    uint32_t crc = 0, usize = 0;
    const std::vector<uint8_t>* body = &data;
    data.clear();
    if (!e.directory) {
      if (!ReadWholeFile(e.path, &data, error)) return false;
      usize = static_cast<uint32_t>(data.size());
      crc = libdeflate_crc32(0, data.data(), data.size());
      if (!data.empty()) {
        // Room for one byte less than the input: whatever does not shrink is stored.
        packed.resize(data.size() - 1);
        size_t n = packed.empty() ? 0
                                  : libdeflate_deflate_compress(compressor.get(), data.data(),
                                                                data.size(), packed.data(),
                                                                packed.size());
        if (n > 0) {
          packed.resize(n);
          body = &packed;
          method = 8;
          need = kNeedDeflated;
        }
      }
      ++(method == 8 ? st.deflated : st.stored);
      ++st.files;
      st.inputBytes += data.size();
      st.compressedBytes += body->size();
    } else {
      ++st.folders;
    }
    uint16_t time, date;
    DosTime(options.haveEpoch ? options.epoch : e.mtime, options.haveEpoch, &time, &date);
    const uint16_t flags = Ascii(e.name) ? 0 : kFlagUtf8;
    uint32_t external = (e.mode & 0xFFFF) << 16;
    if (e.directory) external |= kDosDirectory;
    const uint32_t offset = static_cast<uint32_t>(out.size());
    if (out.size() + 30 + e.name.size() + body->size() > kMaxArchive) {
      *error = "the archive would reach 4 GiB, beyond what a ZIP's 32-bit offsets can count";
      return false;
    }

    Put32(&out, 0x04034b50);
    Put16(&out, need);
    Put16(&out, flags);
    Put16(&out, method);
    Put16(&out, time);
    Put16(&out, date);
    Put32(&out, crc);
    Put32(&out, static_cast<uint32_t>(body->size()));
    Put32(&out, usize);
    Put16(&out, static_cast<uint32_t>(e.name.size()));
    Put16(&out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), body->begin(), body->end());

    Put32(&central, 0x02014b50);
    Put16(&central, kMadeByUnix);
    Put16(&central, need);
    Put16(&central, flags);
    Put16(&central, method);
    Put16(&central, time);
    Put16(&central, date);
    Put32(&central, crc);
    Put32(&central, static_cast<uint32_t>(body->size()));
    Put32(&central, usize);
    Put16(&central, static_cast<uint32_t>(e.name.size()));
    Put16(&central, 0);  // extra
    Put16(&central, 0);  // comment
    Put16(&central, 0);  // disk
    Put16(&central, 0);  // internal attributes
    Put32(&central, external);
    Put32(&central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());

    done += e.size;
    if (!e.directory && options.progress) options.progress(done, total);
  }
  if (out.size() + central.size() + 22 > kMaxArchive) {
    *error = "the archive would reach 4 GiB, beyond what a ZIP's 32-bit offsets can count";
    return false;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(listing.entries.size()));
  Put16(&out, static_cast<uint32_t>(listing.entries.size()));
  Put32(&out, static_cast<uint32_t>(central.size()));
  Put32(&out, centralOffset);
  Put16(&out, 0);
  *zip = std::move(out);
  *stats = st;
  return true;
}

}  // namespace builder
}  // namespace sfx
