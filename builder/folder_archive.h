// Making the archive from a folder: the walk of the folder and the ZIP written
// in the form the stub reads best (sizes in every local header, no data
// descriptors, sorted names, Unix modes, UTF-8 flag).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sfx {
namespace builder {

struct FolderEntry {
  std::string name;  // relative to the folder, '/' separated; folders end with '/'
  std::string path;  // as shown in messages
  bool directory = false;
  uint32_t mode = 0;  // st_mode: type and permission bits
  int64_t mtime = 0;  // seconds since 1970
  uint64_t size = 0;
  // The object listed: what is read later must be this one.
  uint64_t device = 0, inode = 0;
};

struct FolderListing {
  std::string root;  // the folder as given, without trailing separators
  uint64_t rootDevice = 0, rootInode = 0;
  std::vector<FolderEntry> entries;  // sorted by name, so parents come first
  std::vector<std::string> skipped;  // links, devices and FIFOs left out
};

// The largest file the format holds: sizes are 32-bit, and all ones marks a
// ZIP64 field.
constexpr uint64_t kMaxFolderFile = 0xFFFFFFFEu;
// Files up to this size are compressed whole with libdeflate; larger ones are
// streamed through zlib, so that memory stays bounded.
constexpr uint64_t kWholeFileLimit = 64u << 20;

// True when path names a folder (following links, as a user means it).
bool IsFolder(const std::string& path);

// Lists everything below root. Each folder is opened relative to its parent,
// never through a link, so nothing outside root is listed. Links, devices,
// FIFOs and sockets are refused with *error, or listed in skipped when
// skipSpecial is set.
bool ListFolder(const std::string& root, bool skipSpecial, FolderListing* listing,
                std::string* error);

// Why the chosen stub would refuse this name (empty when it takes it).
// windowsStub: the stub is a PE executable.
std::string FolderNameRefusal(const std::string& name, bool windowsStub);

// SOURCE_DATE_EPOCH: false when unset; an error when it is not a number.
bool SourceDateEpoch(const char* value, int64_t* epoch, std::string* error);

// DOS time and date of t: local time, or UTC when utc is set (for
// SOURCE_DATE_EPOCH). Clamped to the years DOS dates hold (1980-2107).
void DosTime(int64_t t, bool utc, uint16_t* time, uint16_t* date);

struct FolderZipOptions {
  bool haveEpoch = false;  // every time is epoch
  int64_t epoch = 0;
  // Called after each file with the bytes read so far and the total.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Larger files are streamed (tests lower it).
  uint64_t wholeFileLimit = kWholeFileLimit;
};

struct FolderZipStats {
  size_t files = 0, folders = 0;
  size_t deflated = 0, stored = 0;
  uint64_t inputBytes = 0;       // file contents
  uint64_t compressedBytes = 0;  // their data in the archive
};

// Reads the listed files and writes the archive. Every file and folder is
// opened again relative to its parent without following links and must be
// the object listed (device and inode); anything else is refused, as is a
// file that changes its size while it is read or is too large for the format
// (before a byte of it is read). Files that do not shrink are stored.
bool WriteFolderZip(const FolderListing& listing, const FolderZipOptions& options,
                    std::vector<uint8_t>* zip, FolderZipStats* stats, std::string* error);

}  // namespace builder
}  // namespace sfx
