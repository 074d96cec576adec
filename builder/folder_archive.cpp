// 32-bit builds: 64-bit inode numbers and sizes make stat and readdir fail
// with EOVERFLOW unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include "builder/folder_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "builder/cli.h"
#include "builder/zip_reader.h"
#include "core/byte_order.h"
#include "core/name_rule.h"
#include "core/zip_format.h"

namespace sfx {
namespace builder {

namespace {

// libdeflate's slowest and smallest level.
constexpr int kLevel = 12;
// Made on Unix, by a version 2.0 writer.
constexpr uint16_t kMadeByUnix = (zip::kHostUnix << 8) | 20;
// The DOS directory attribute bit, set in the low byte of the external attributes.
constexpr uint32_t kDosDirectory = 0x10;
// A ZIP's offsets are 32-bit fields.
constexpr uint64_t kMaxArchive = 0xFFFFFFFE;

// An ASCII-only name leaves the UTF-8 flag unset.
bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Decodes each sequence and refuses bad lead bytes, sequences cut short, bad continuation bytes,
// overlong forms, surrogates and values above U+10FFFF. For example, C0 80 decodes to 0, which is
// below 0x80 and so refused.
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
    // The last continuation byte, at index i + more, must lie inside the string.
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
  // Lets unique_ptr close a directory stream with closedir.
  void operator()(DIR* d) const { closedir(d); }
};

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap hands the old descriptor to the source, which closes it when destroyed. So *fd =
  // Fd(open(...)) closes whatever fd held before.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// With O_NOFOLLOW, a symbolic link put in a listed name's place fails with ELOOP instead of being
// followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a FIFO put in a file's place must not hang the open.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

const char* SpecialKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "neither a file nor a folder";
}

std::string Changed(const std::string& path, const std::string& why) {
  return path + " changed while sfxbuild was reading the folder (" + why +
         "); nothing was written";
}

// Opens name below the folder dir without following a link, and checks that
// it is the object listed.
bool OpenListed(int dir, const std::string& name, bool folder, uint64_t device, uint64_t inode,
                const std::string& path, Fd* out, struct stat* st, std::string* error) {
  // The open is relative to the parent's descriptor and checked by device and inode. A name
  // swapped between listing and reading is refused instead of archived.
  Fd fd(openat(dir, name.c_str(), folder ? kFolderFlags : kFileFlags));
  if (fd.get() < 0) {
    const int e = errno;
    // For folders, ENOTDIR means something other than a directory now stands in the name's place.
    if (e == ELOOP || (folder && e == ENOTDIR))
      *error = Changed(path, folder ? "it is now a symbolic link or no folder"
                                    : "it is now a symbolic link");
    else if (e == ENOENT)
      *error = Changed(path, "it is gone");
    else
      *error = "cannot open " + path + ": " + std::strerror(e);
    return false;
  }
  if (fstat(fd.get(), st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The object opened must match the listed device, inode and type; a replacement with the same
  // name fails here.
  if (static_cast<uint64_t>(st->st_dev) != device || static_cast<uint64_t>(st->st_ino) != inode ||
      (folder ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode))) {
    *error = Changed(path, folder ? "it is no longer the folder that was listed"
                                  : "it is no longer the file that was listed");
    return false;
  }
  *out = std::move(fd);
  return true;
}

bool Walk(int dirFd, const std::string& dir, const std::string& prefix, bool skipSpecial,
          FolderListing* listing, std::string* error) {
  // fdopendir takes ownership of the descriptor it gets, and closedir closes it. A duplicate keeps
  // dirFd open for fstatat and openat below.
  int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<DIR, DirCloser> d(copy >= 0 ? fdopendir(copy) : nullptr);
  if (!d) {
    *error = "cannot open folder " + dir + ": " + std::strerror(errno);
    if (copy >= 0) close(copy);
    return false;
  }
  std::vector<std::string> names;
  // errno is cleared before each readdir, so the end of the listing (null, errno 0) is told apart
  // from a failure.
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
  // The stream is closed before the entries are visited, so the recursion holds no directory
  // stream open for this level.
  d.reset();
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW reports a link as a link; its target is never examined.
    if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    FolderEntry entry;
    entry.path = path;
    entry.mode = st.st_mode;
    entry.mtime = st.st_mtime;
    entry.device = static_cast<uint64_t>(st.st_dev);
    entry.inode = static_cast<uint64_t>(st.st_ino);
    if (S_ISDIR(st.st_mode)) {
      entry.directory = true;
      entry.name = prefix + n + "/";
      // The folder is recorded before its contents, and its name ends in '/'.
      listing->entries.push_back(entry);
      Fd sub;
      struct stat opened;
      // The walk descends through a descriptor checked against the inode just read, so the folder
      // walked is the one listed.
      if (!OpenListed(dirFd, n, true, entry.device, entry.inode, path, &sub, &opened, error) ||
          !Walk(sub.get(), path, entry.name, skipSpecial, listing, error))
        return false;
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

bool OpenRoot(const std::string& root, Fd* fd, struct stat* st, std::string* error) {
  // The folder named on the command line may itself be a link: the user means its target.
  *fd = Fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd->get() < 0 || fstat(fd->get(), st) != 0) {
    *error = "cannot open folder " + root + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads a file of size bytes whole; a file whose size changes is refused.
bool ReadListedFile(int fd, uint64_t size, const std::string& path, std::vector<uint8_t>* data,
                    std::string* error) {
  data->resize(static_cast<size_t>(size) + 1);  // one byte more shows a file that grew
  size_t got = 0;
  // A file that grew by one or more bytes fills the extra byte, and got then differs from size.
  while (got < data->size()) {
    ssize_t n = read(fd, data->data() + got, data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != size) {
    *error = Changed(path, "its size changed while it was read");
    return false;
  }
  data->resize(got);
  return true;
}

const char* const kTooLarge = "the archive would reach 4 GiB, beyond what a ZIP's 32-bit offsets can count";

// What one file became in the archive.
struct PackedFile {
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
};

// A file too large to hold whole: read in pieces, through one raw deflate
// stream of zlib, straight into out. Where the stream stops shrinking the file,
// it is read again and stored.
class StreamPacker {
 public:
  // path_ is kept by reference, so path must outlive the packer.
  StreamPacker(const std::string& path, uint64_t size, std::vector<uint8_t>* out,
               std::function<void(uint64_t)> progress)
      : path_(path), size_(size), out_(out), progress_(std::move(progress)), in_(kPiece) {}

  // A deflate pass is tried first. When it does not shrink the file, out_ is cut back and the file
  // is read again from the start and stored; that second pass recomputes the CRC.
  bool Pack(int fd, PackedFile* packed, std::string* error) {
    const size_t start = out_->size();
    bool shrank = false;
    if (!Deflate(fd, packed, &shrank, error)) return false;
    if (shrank) return true;
    out_->resize(start);
    // For stored data the size is known in advance, so the limit is checked before reading.
    if (start + size_ > kMaxArchive) {
      *error = kTooLarge;
      return false;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
      *error = "cannot read " + path_ + ": " + std::strerror(errno);
      return false;
    }
    packed->method = zip::kMethodStored;
    packed->compressed = size_;
    return Pass(fd, &packed->crc, [&](const uint8_t* p, size_t n, bool) {
      out_->insert(out_->end(), p, p + n);
      return true;
    }, error);
  }

 private:
  // Reads and output growth both go in 1 MiB pieces.
  static constexpr size_t kPiece = 1 << 20;

  // Reads the whole file once, handing each piece to take (last: at its end).
  template <typename Take>
  bool Pass(int fd, uint32_t* crc, Take take, std::string* error) {
    // take gets every piece read, plus a final empty piece with last set, so the compressor can
    // finish. Reading more than the listed size, or hitting the end early, counts as a changed
    // file.
    uint64_t done = 0;
    *crc = 0;
    for (;;) {
      ssize_t n = read(fd, in_.data(), in_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
      }
      done += static_cast<uint64_t>(n);
      if (done > size_ || (n == 0 && done != size_)) {
        *error = Changed(path_, "its size changed while it was read");
        return false;
      }
      *crc = libdeflate_crc32(*crc, in_.data(), static_cast<size_t>(n));
      if (!take(in_.data(), static_cast<size_t>(n), n == 0)) return false;
      if (progress_) progress_(done);
      if (n == 0) return true;
    }
  }

  bool Deflate(int fd, PackedFile* packed, bool* shrank, std::string* error) {
    z_stream z{};
    // Window bits of -15 give raw deflate without a zlib header or trailer, which is what ZIP
    // stores.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      *error = "out of memory for the compressor";
      return false;
    }
    // deflateEnd runs on every exit from Deflate.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
    const size_t start = out_->size();
    bool gaveUp = false;
    bool ok = Pass(fd, &packed->crc, [&](const uint8_t* p, size_t n, bool last) {
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = static_cast<uInt>(n);
      int rc;
      // Each round grows out_ by one piece and shrinks it back to what deflate produced. The loop
      // repeats while the piece filled up, or while finishing has not reached Z_STREAM_END.
      do {
        const size_t at = out_->size();
        out_->resize(at + kPiece);
        z.next_out = out_->data() + at;
        z.avail_out = static_cast<uInt>(kPiece);
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        out_->resize(at + kPiece - z.avail_out);
        if (rc == Z_STREAM_ERROR) {
          *error = "the compressor failed on " + path_;
          return false;
        }
        // Room for one byte less than the input, as for smaller files.
        if (out_->size() - start >= size_) {
          // Returning false stops Pass early without setting *error.
          gaveUp = true;
          return false;
        }
        if (out_->size() > kMaxArchive) {
          *error = kTooLarge;
          return false;
        }
      } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
      return true;
    }, error);
    // gaveUp is checked before ok, because an abandoned pass also returns false; Pack then stores
    // the file.
    if (gaveUp) return true;
    if (!ok) return false;
    *shrank = true;
    packed->method = zip::kMethodDeflated;
    packed->compressed = out_->size() - start;
    return true;
  }

  const std::string& path_;
  const uint64_t size_;
  std::vector<uint8_t>* out_;
  std::function<void(uint64_t)> progress_;
  std::vector<uint8_t> in_;
};

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Trailing slashes are dropped, though a lone "/" stays: "dir//" becomes "dir". The root's device
// and inode are kept so WriteFolderZip can check it is still the same folder.
bool ListFolder(const std::string& root, bool skipSpecial, FolderListing* listing,
                std::string* error) {
  *listing = FolderListing();
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  listing->root = dir;
  Fd fd;
  struct stat st;
  if (!OpenRoot(dir, &fd, &st, error)) return false;
  listing->rootDevice = static_cast<uint64_t>(st.st_dev);
  listing->rootInode = static_cast<uint64_t>(st.st_ino);
  if (!Walk(fd.get(), dir, "", skipSpecial, listing, error)) return false;
  // Byte order of the whole names: stable across machines and locales.
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// Returns an empty string when the name can be used. Length, UTF-8 and backslash checks apply to
// both stubs.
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
  // Any verdict other than kFine under the UTF-8 rules is refused.
  if (ClassifyName(name.data(), name.size(), rules) != NameVerdict::kFine)
    return who + ": the stub would refuse this name";
  return "";
}

// Returns false with *error untouched when the value is unset or empty, which tells absence apart
// from a bad value. Only decimal digits are accepted, and the guard refuses a value before v * 10
// + 9 could pass INT64_MAX.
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

// Packs hour << 11 | minute << 5 | second / 2, so 13:45:31 becomes 28079, and (year - 1980) << 9 |
// month << 5 | day. Times before 1980, or that cannot be converted, become the format's first day
// at midnight. Times after 2107 become its last representable second.
void DosTime(int64_t t, bool utc, uint16_t* time, uint16_t* date) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // A given epoch is converted as UTC, so the output does not depend on the time zone; file times
  // use local time.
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

// For each entry it writes a local header with placeholder fields, the name, reserved room for the
// extra field and encryption header, the data and any trailer, then patches the header. Central
// records gather in a separate buffer and are appended with the end record. No ZIP64 records are
// written.
bool WriteFolderZip(const FolderListing& listing, const FolderZipOptions& options,
                    std::vector<uint8_t>* zip, FolderZipStats* stats, std::string* error) {
  // The end record counts entries in 16 bits.
  if (listing.entries.size() > 0xFFFF) {
    *error = std::to_string(listing.entries.size()) +
             " entries; a ZIP without ZIP64 records holds at most 65535";
    return false;
  }
  // Sizes the format cannot hold are refused from the listing, before a byte is read.
  uint64_t total = 0, done = 0;
  // Sizes come from the listing and are summed before any file is opened.
  for (const FolderEntry& e : listing.entries) {
    if (e.size > kMaxFolderFile) {
      *error = e.path + " is " + std::to_string(e.size) + " bytes; a self-extractor holds files of at most " +
               std::to_string(kMaxFolderFile) + " bytes";
      return false;
    }
    total += e.size;
  }
  if (total > 0xFFFFFFFFu) {
    *error = "the files add up to " + std::to_string(total) +
             " bytes; a self-extractor counts at most " + std::to_string(0xFFFFFFFFu);
    return false;
  }
  // One compressor serves every file packed whole.
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
  if (!compressor) {
    *error = "out of memory for the compressor";
    return false;
  }

  // The open folders from the root down to the current entry's parent.
  std::vector<std::pair<std::string, Fd>> open;
  {
    Fd root;
    struct stat st;
    if (!OpenRoot(listing.root, &root, &st, error)) return false;
    // The root is reopened and must still be the folder that was listed.
    if (static_cast<uint64_t>(st.st_dev) != listing.rootDevice ||
        static_cast<uint64_t>(st.st_ino) != listing.rootInode) {
      *error = Changed(listing.root, "it is no longer the folder that was listed");
      return false;
    }
    // The root's key is "", which matches the parent of each top-level name.
    open.emplace_back("", std::move(root));
  }

  FolderZipStats st;
  std::vector<uint8_t> out, central;
  std::vector<uint8_t> data, packed;
  for (const FolderEntry& e : listing.entries) {
    // Sorted names keep a folder's contents right behind it.
    const size_t cut = e.name.rfind('/', e.name.size() - (e.directory ? 2 : 1));
    const std::string parent = cut == std::string::npos ? "" : e.name.substr(0, cut + 1);
    const std::string base = e.name.substr(parent.size(), e.name.size() - parent.size() - (e.directory ? 1 : 0));
    while (open.size() > 1 && open.back().first != parent) open.pop_back();
    if (open.back().first != parent) {
      *error = "internal error: " + e.path + " is listed without its folder";
      return false;
    }
    Fd fd;
    struct stat opened;
    if (!OpenListed(open.back().second.get(), base, e.directory, e.device, e.inode, e.path, &fd,
                    &opened, error))
      return false;

    uint16_t time, date;
    DosTime(options.haveEpoch ? options.epoch : e.mtime, options.haveEpoch, &time, &date);
    // Folders are never encrypted.
    const bool encrypt = !e.directory && options.encryption != Encryption::kNone;
    const bool aes = encrypt && IsAes(options.encryption);
    const uint16_t flags =
        static_cast<uint16_t>((Ascii(e.name) ? 0 : zip::kFlagUtf8) | (encrypt ? zip::kFlagEncrypted : 0));
    const size_t extraSize = aes ? kAesExtraSize : 0;
    const size_t headerSize = encrypt ? EncryptionHeaderSize(options.encryption) : 0;
    // The Unix mode goes in the upper 16 bits.
    uint32_t external = (e.mode & 0xFFFF) << 16;
    if (e.directory) external |= kDosDirectory;
    const size_t offset = out.size();
    // The header and reserved room must fit before any byte of them is written.
    if (offset + zip::kLocalHeaderSize + e.name.size() + extraSize + headerSize > kMaxArchive) {
      *error = kTooLarge;
      return false;
    }
    // The local header, completed once the data is written.
    Put32(out, zip::kSigLocal);
    // Version needed and method are written for stored data, then patched once the data is known.
    Put16(out, zip::kNeedStored);
    Put16(out, flags);
    Put16(out, zip::kMethodStored);
    Put16(out, time);
    Put16(out, date);
    // CRC, compressed size and uncompressed size are placeholders for now.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put16(out, static_cast<uint16_t>(e.name.size()));
    Put16(out, static_cast<uint16_t>(extraSize));
    out.insert(out.end(), e.name.begin(), e.name.end());
    // The extra field and the encryption header, completed behind the data.
    const size_t extraAt = out.size();
    // The reserved bytes are zeros until AesExtraField and EncryptEntry fill them.
    out.resize(out.size() + extraSize + headerSize);
    const size_t headerAt = extraAt + extraSize;

    PackedFile file;
    uint64_t usize = 0;
    if (e.directory) {
      // The folder's descriptor stays open so its children are opened relative to it.
      open.emplace_back(e.name, std::move(fd));
      ++st.folders;
    } else {
      // The size of the file opened, which is the one listed.
      usize = static_cast<uint64_t>(opened.st_size);
      if (usize > kMaxFolderFile) {
        *error = e.path + " is " + std::to_string(usize) +
                 " bytes; a self-extractor holds files of at most " +
                 std::to_string(kMaxFolderFile) + " bytes";
        return false;
      }
      // Files above wholeFileLimit are streamed straight into out; smaller ones are read whole
      // first.
      if (usize > options.wholeFileLimit) {
        StreamPacker packer(e.path, usize, &out, [&](uint64_t read) {
          if (options.progress) options.progress(done + read, total);
        });
        if (!packer.Pack(fd.get(), &file, error)) return false;
      } else {
        if (!ReadListedFile(fd.get(), usize, e.path, &data, error)) return false;
        file.crc = libdeflate_crc32(0, data.data(), data.size());
        const std::vector<uint8_t>* body = &data;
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
            file.method = zip::kMethodDeflated;
          }
        }
        if (out.size() + body->size() > kMaxArchive) {
          *error = kTooLarge;
          return false;
        }
        out.insert(out.end(), body->begin(), body->end());
        file.compressed = body->size();
      }
      if (encrypt) {
        // The packed data starts right behind the reserved encryption header.
        const size_t dataAt = headerAt + headerSize;
        const size_t trailerSize = EncryptionTrailerSize(options.encryption);
        // The trailer is appended behind the data, which is then encrypted in place between header
        // and trailer.
        out.resize(out.size() + trailerSize);
        const size_t dataSize = out.size() - trailerSize - dataAt;
        if (!EncryptEntry(options.encryption, options.password, file.crc, options.random,
                          out.data() + dataAt, dataSize, out.data() + headerAt,
                          out.data() + dataAt + dataSize, error))
          return false;
        // The compressed size in the headers includes the encryption header and trailer.
        file.compressed += headerSize + trailerSize;
        ++st.encrypted;
      }
      ++(file.method == zip::kMethodDeflated ? st.deflated : st.stored);
      ++st.files;
      st.inputBytes += usize;
      st.compressedBytes += file.compressed;
    }
    if (out.size() > kMaxArchive) {
      *error = kTooLarge;
      return false;
    }
    // AES: method 99, the real one in the extra field; small entries AE-2
    // without their CRC.
    std::vector<uint8_t> extra;
    uint16_t method = file.method;
    uint32_t crc = file.crc;
    // Deflated or encrypted entries need the deflate version; AES entries are raised to kNeedAes
    // below.
    uint16_t need = file.method == zip::kMethodDeflated || encrypt ? zip::kNeedDeflated : zip::kNeedStored;
    if (aes) {
      // A 19-byte file is written AE-2 with a CRC of 0; a 20-byte one is AE-1 and keeps its CRC.
      const bool ae2 = usize < kAe2Below;
      extra = AesExtraField(options.encryption, ae2, file.method);
      // The extra field fills its reserved slot in the local header, and the same bytes follow the
      // name in the central record.
      std::copy(extra.begin(), extra.end(), out.begin() + extraAt);
      method = zip::kMethodAes;
      need = zip::kNeedAes;
      if (ae2) crc = 0;
    }
    // The pointer is taken only after out has stopped growing, since a resize may move its bytes.
    uint8_t* const local = out.data() + offset;
    PutU16(local + zip::kLocalVersionNeeded, need);
    PutU16(local + zip::kLocalMethod, method);
    PutU32(local + zip::kLocalCrc, crc);
    // These casts are exact: kMaxArchive bounds the compressed size, and the total check bounds
    // the uncompressed size.
    PutU32(local + zip::kLocalCompressedSize, static_cast<uint32_t>(file.compressed));
    PutU32(local + zip::kLocalUncompressedSize, static_cast<uint32_t>(usize));

    Put32(central, zip::kSigCentral);
    Put16(central, kMadeByUnix);
    Put16(central, need);
    Put16(central, flags);
    Put16(central, method);
    Put16(central, time);
    Put16(central, date);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(file.compressed));
    Put32(central, static_cast<uint32_t>(usize));
    Put16(central, static_cast<uint16_t>(e.name.size()));
    Put16(central, static_cast<uint16_t>(extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, external);
    Put32(central, static_cast<uint32_t>(offset));
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), extra.begin(), extra.end());

    // Folders add nothing to done, and only files report progress.
    done += usize;
    if (!e.directory && options.progress) options.progress(done, total);
  }
  // The central directory and end record must fit too, so centralOffset and every offset stay
  // within 32 bits.
  if (out.size() + central.size() + zip::kEndRecordSize > kMaxArchive) {
    *error = kTooLarge;
    return false;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  // The end record holds two zero disk numbers, the entry count for this disk and in total, the
  // central directory's size and offset, and a zero comment length.
  Put32(out, zip::kSigEnd);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(listing.entries.size()));
  Put16(out, static_cast<uint16_t>(listing.entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  *zip = std::move(out);
  *stats = st;
  return true;
}

}  // namespace builder
}  // namespace sfx
