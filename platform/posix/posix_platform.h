// The platform layer over POSIX. Message boxes belong to the front end that
// owns the terminal: ShowBox is left to it.
#pragma once

#include <pthread.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/nettle_crypto.h"

namespace sfx {

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv);

  FileHandle Open(const char* path, OpenMode mode) override;
  int32_t Read(FileHandle file, void* buffer, uint32_t count) override;
  int32_t Write(FileHandle file, const void* buffer, uint32_t count) override;
  int64_t Seek(FileHandle file, int64_t offset, int origin) override;
  bool Close(FileHandle file) override;
  bool SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) override;
  bool KeepsUnixModes() override { return true; }
  bool SetFileMode(FileHandle file, uint32_t mode) override;

  bool PathExists(const char* path, bool* isFolder) override;
  bool CreateFolder(const char* path) override;
  Kind Inspect(const char* path) override;
  bool Remove(const char* path) override;
  FolderHandle OpenFolder(const char* path) override;
  FolderHandle OpenFolderAt(FolderHandle base, const char* name, bool create, Kind* found) override;
  bool RemoveFolderAt(FolderHandle base, const char* name) override;
  void CloseFolder(FolderHandle folder) override;
  Kind InspectAt(FolderHandle base, const char* name) override;
  FileHandle CreateAt(FolderHandle base, const char* name, FileId* id) override;
  bool RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) override;
  bool RemoveAt(FolderHandle base, const char* name, const FileId& id) override;
  bool CreatePrivateFolder(char* path, size_t capacity) override;
  bool LongName(char* path, size_t capacity) override;
  // No drive letters here: nothing stands behind any (HasDrives is false).
  DriveKind DriveKindOf(const char*) override { return DriveKind::kNone; }
  // No volume labels here: every disk request asks the user.
  bool VolumeLabel(const char*, char*, uint32_t) override { return false; }
  bool HasDrives() override { return false; }
  bool HasDeviceNames() override { return false; }

  uint32_t ModulePath(char* buffer, uint32_t capacity) override;
  const char* CommandLine() override { return commandLine_.c_str(); }
  uint32_t GetEnv(const char* name, char* buffer, uint32_t capacity) override;
  uint32_t SystemFolder(char* buffer, uint32_t capacity) override;
  uint32_t CurrentFolder(char* buffer, uint32_t capacity) override;
  bool SetCurrentFolder(const char* path) override;
  // None holds: the whole of POSIX is there, no old shell stands in the way
  // of the terminal form's Browse, and the terminal shows any script itself.
  SystemFacts Facts() override { return SystemFacts(); }
  void ConvertOemToAnsi(char*, uint32_t) override {}
  int CharLength(const char* text) override { return *text ? 1 : 0; }

  void* Alloc(size_t size) override;
  void Free(void* block) override;

  bool Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t outLength) override {
    return crypto_.Pbkdf2Sha1(password, passwordLength, salt, saltLength, iterations, out, outLength);
  }
  CryptoHandle AesKey(const uint8_t* key, size_t keyLength) override { return crypto_.AesKey(key, keyLength); }
  bool AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) override {
    return crypto_.AesEncryptBlocks(key, in, out, count);
  }
  CryptoHandle HmacSha1Key(const uint8_t* key, size_t keyLength) override {
    return crypto_.HmacSha1Key(key, keyLength);
  }
  bool HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) override {
    return crypto_.HmacSha1Update(mac, data, count);
  }
  bool HmacSha1Final(CryptoHandle mac, uint8_t* digest) override { return crypto_.HmacSha1Final(mac, digest); }
  void CryptoRelease(CryptoHandle key) override { crypto_.Release(key); }

  bool StartHelper(void (*body)(void*), void* arg) override;
  void JoinHelper() override;
  Semaphore NewSemaphore(unsigned initial) override;
  void Post(Semaphore semaphore, unsigned count) override;
  void Await(Semaphore semaphore) override;
  bool TryAwait(Semaphore semaphore) override;
  void FreeSemaphore(Semaphore semaphore) override;

 private:
  NettleCrypto crypto_;
  // The archive is read ahead in large blocks, and the file being written is
  // written in large blocks: the engine's 2 KiB steps would otherwise each
  // cost a system call. One file of each kind is buffered at a time.
  struct ReadAhead {
    FileHandle file = kBadFile;
    long long blockStart = 0;  // file offset of data[0]
    uint32_t length = 0, pos = 0;
  };
  struct WriteBehind {
    FileHandle file = kBadFile;
    uint32_t length = 0;
    bool failed = false;  // a write of this file came up short
  };
  // A second handle on the archive (the central directory read beside the
  // walk) has a block of its own, read at a position of its own: records in
  // a row cost no system call, and a jump away (to a data descriptor) is
  // read for itself so that the block still serves the way back.
  struct SideBlock {
    FileHandle file = kBadFile;
    long long at = 0;          // where the next read starts
    long long blockStart = 0;  // file offset of data[0]
    long long lastEnd = -1;    // where the last read ended
    uint32_t length = 0;
  };
  void DetachReadAhead();
  bool FlushWriteBehind();
  int32_t ReadSide(void* buffer, uint32_t count);
  // mktime() of a local date and time (the fields given, tm_isdst unknown).
  time_t LocalToUnix(const struct tm& local);

  void ReadUmask();
  // A file CreateAt made keeps a descriptor when it is closed.
  void PinOnClose(int fd);
  // Releases the pin below when it is on the file id.
  void Unpin(const FileId& id);

  std::string commandLine_;
  // Each file CreateAt made is held open until it is renamed or removed:
  // while the file lives its inode number cannot pass to another file, so
  // that device and inode keep telling it apart. Its own descriptor holds it
  // until it is closed, a second one made then holds it after. Files are
  // made on one thread and may be closed and renamed on the other: the list
  // has a lock.
  struct Pin {
    FileId id;
    int fd;   // the file's own descriptor, while open
    int pin;  // the second one, once it is closed
  };
  std::vector<Pin> pins_;
  pthread_mutex_t pinLock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_t helper_{};
  bool helperRunning_ = false;
  ReadAhead in_;
  WriteBehind out_;
  SideBlock side_;  // opened kEntryCheck or kDirectory
  long long shift_ = 0;  // local fields as if UTC, less the time they named
  bool shiftKnown_ = false;
  int umask_ = -1;  // the process's, read once: only we could change it
};

}  // namespace sfx
