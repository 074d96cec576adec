// The platform layer over the Win32 API.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace sfx {

class Win32Platform : public Platform {
 public:
  FileHandle Open(const char* path, OpenMode mode) override;
  int32_t Read(FileHandle file, void* buffer, uint32_t count) override;
  int32_t Write(FileHandle file, const void* buffer, uint32_t count) override;
  int64_t Seek(FileHandle file, int64_t offset, int origin) override;
  bool Close(FileHandle file) override;
  bool SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) override;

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
  // Windows keeps its temporary folder as the default.
  bool CreatePrivateFolder(char*, size_t) override { return false; }
  bool LongName(char* path, size_t capacity) override;
  DriveKind DriveKindOf(const char* root) override;
  bool VolumeLabel(const char* drive, char* label, uint32_t capacity) override;
  void UseUtf8Names(bool on) override { utf8Names_ = on; }
  void Utf8ToDisplay(const char* text, char* out, size_t capacity) override;
  void AnsiToUtf8(const char* text, char* out, size_t capacity) override;
  bool HasDrives() override { return true; }
  bool HasDeviceNames() override { return true; }

  uint32_t ModulePath(char* buffer, uint32_t capacity) override;
  const char* CommandLine() override;
  uint32_t GetEnv(const char* name, char* buffer, uint32_t capacity) override;
  uint32_t SystemFolder(char* buffer, uint32_t capacity) override;
  uint32_t CurrentFolder(char* buffer, uint32_t capacity) override;
  bool SetCurrentFolder(const char* path) override;
  SystemFacts Facts() override;
  void ConvertOemToAnsi(char* text, uint32_t count) override;
  int CharLength(const char* text) override;

  void* Alloc(size_t size) override;
  void Free(void* block) override;

  int ShowBox(WindowRef owner, const char* text, const char* caption, unsigned kind) override;

  // What the system's version word (GetVersion) and code page for texts
  // (GetACP) tell start-up; apart from the calls, so that tests can try it.
  static SystemFacts FactsOf(uint32_t version, unsigned codePage) {
    SystemFacts facts;
    facts.oldShell = (version & 0xFF) < 4;
    facts.limitedApi = (version & 0x80000000u) && facts.oldShell;
    switch (codePage) {
      case 874:  // Thai
      case 932:  // Japanese
      case 936:  // simplified Chinese
      case 949:  // Korean
      case 950:  // traditional Chinese
        facts.dialogFont = true;
        break;
      default: break;
    }
    return facts;
  }

  // CNG (bcrypt.dll from the system folder), win32_crypto.cpp.
  bool Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t outLength) override;
  CryptoHandle AesKey(const uint8_t* key, size_t keyLength) override;
  bool AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) override;
  CryptoHandle HmacSha1Key(const uint8_t* key, size_t keyLength) override;
  bool HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) override;
  bool HmacSha1Final(CryptoHandle mac, uint8_t* digest) override;
  void CryptoRelease(CryptoHandle key) override;

  bool StartHelper(void (*body)(void*), void* arg) override;
  void JoinHelper() override;
  Semaphore NewSemaphore(unsigned initial) override;
  void Post(Semaphore semaphore, unsigned count) override;
  void Await(Semaphore semaphore) override;
  bool TryAwait(Semaphore semaphore) override;
  void FreeSemaphore(Semaphore semaphore) override;

 private:
  // NtCreateFile relative to a folder handle for one component, in the
  // current encoding of names; a reparse point is opened itself, never
  // followed. The status, with *file set on success (and *made, when given,
  // whether the call made it).
  long OpenInside(FolderHandle base, const char* name, unsigned long access, unsigned long share,
                  unsigned long disposition, unsigned long options, void** file, bool* made = nullptr);
  // Removes one component of base through a handle opened with options, only
  // while it is no reparse point (and, with id, still that file).
  bool RemoveInside(FolderHandle base, const char* name, unsigned long options, const FileId* id);
  bool utf8Names_ = false;
  void* helper_ = nullptr;  // the second thread, while it runs
};

}  // namespace sfx
