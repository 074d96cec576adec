// A scripted platform for unit tests: an in-memory file system, recorded
// message boxes with scripted answers, and failures injected into any chosen
// call (the nth read, a short write, a full disk, a folder that cannot be made).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/nettle_crypto.h"

namespace sfx {

enum class Op {
  Open, Create, Read, Write, Seek, CreateFolder, Alloc, SetFileTime, LongName, Close, VolumeLabel,
  Inspect, Rename, Remove, PathExists, PrivateFolder, OpenFolder, Crypto, Count
};

struct Box {
  WindowRef owner;
  std::string text;
  std::string caption;
  unsigned type;
  int answer;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // --- scripting -----------------------------------------------------------
  std::map<std::string, std::vector<uint8_t>> files;  // by normalised path
  // Zero bytes a file holds without storing them, so that offsets past
  // 2 GiB cost no memory: (where, how many); reads see them, the vector of
  // files leaves them out.
  std::map<std::string, std::pair<uint64_t, uint64_t>> gaps;
  std::set<std::string> folders;
  // Symbolic links (name to target, both normalised; the target may be
  // missing), special files such as FIFOs, and hard links: a write through
  // one name of a pair lands in the other too.
  std::map<std::string, std::string> links;
  std::set<std::string> specials;
  std::map<std::string, std::string> hardLinks;
  std::map<std::string, std::string> env;
  std::string modulePath = "C:\\dist\\setup.exe";
  std::string commandLine = "setup.exe";
  std::string currentFolder = "C:\\dist";
  std::string systemFolder = "C:\\WINDOWS";
  // By default a full system with a current shell, whose texts need no
  // dialog font.
  SystemFacts facts;
  bool drives = true;
  std::set<char> validDrives = {'C', 'D'};
  // Bytes the disk still takes; writes beyond it come up short.
  long long diskSpace = -1;
  std::deque<int> answers;  // next message box answers; empty: first button
  // Volume labels, one per call (a failed call uses its one up), to play
  // disk changes; when none is left the call fails (no label).
  std::deque<std::string> labels;
  std::vector<std::string> labelDrives;  // the drive of every label call
  // The files each labelled disk carries: a label read that finds one of
  // these labels puts its files in place, as a disk change would.
  std::map<std::string, std::map<std::string, std::vector<uint8_t>>> diskFiles;
  std::vector<Box> boxes;
  // The files that existed when each box was shown.
  std::vector<std::set<std::string>> filesAtBox;
  // Fails the nth call (1-based) of an operation with the given result.
  void FailAt(Op op, int nth, long long result = -1) { faults[static_cast<int>(op)][nth] = result; }
  // Optional hook run at the start of every call that can fail, before it
  // acts: a test plays someone else changing the folder at that moment.
  std::function<void(Op, const std::string&)> onCall;
  // Optional hook: return true to fail a call on the given path.
  std::function<bool(Op, const std::string&)> failPath;
  int calls[static_cast<int>(Op::Count)] = {};
  // Every call that can fail, counted across operations; failCall (1-based)
  // fails that one call, whatever it is.
  long long totalCalls = 0;
  long long failCall = 0;
  Op failedOp = Op::Count;  // the operation failCall hit
  std::string failedPath;   // and the file it was about
  std::map<std::string, std::pair<uint16_t, uint16_t>> fileTimes;  // date, time
  std::vector<std::string> createdFolders;
  size_t liveBlocks = 0;

  static std::string Norm(const std::string& path);
  void AddFile(const std::string& path, const std::vector<uint8_t>& bytes) { files[Norm(path)] = bytes; }
  bool HasFile(const std::string& path) const { return files.count(Norm(path)) != 0; }
  const std::vector<uint8_t>& File(const std::string& path) { return files[Norm(path)]; }
  int OpenHandles() const { return static_cast<int>(handles.size() + folderHandles.size()); }
  // Identities of the files the *At calls made (0: a file the test put there).
  std::map<std::string, uint64_t> fileIds;

  // --- Platform ---------------------------------------------------------------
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
  void CloseFolder(FolderHandle folder) override;
  Kind InspectAt(FolderHandle base, const char* name) override;
  FileHandle CreateAt(FolderHandle base, const char* name, FileId* id) override;
  bool RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) override;
  bool RemoveAt(FolderHandle base, const char* name, const FileId& id) override;
  bool RemoveFolderAt(FolderHandle base, const char* name) override;
  bool CreatePrivateFolder(char* path, size_t capacity) override;
  bool LongName(char* path, size_t capacity) override;
  DriveKind DriveKindOf(const char* root) override;
  bool VolumeLabel(const char* drive, char* label, uint32_t capacity) override;
  bool KeepsUnixModes() override { return !drives; }
  bool SetFileMode(FileHandle file, uint32_t mode) override;
  std::map<std::string, uint32_t> fileModes;  // by normalised path
  bool HasDrives() override { return drives; }
  bool HasDeviceNames() override { return drives; }
  uint32_t ModulePath(char* buffer, uint32_t capacity) override;
  const char* CommandLine() override { return commandLine.c_str(); }
  uint32_t GetEnv(const char* name, char* buffer, uint32_t capacity) override;
  uint32_t SystemFolder(char* buffer, uint32_t capacity) override;
  uint32_t CurrentFolder(char* buffer, uint32_t capacity) override;
  bool SetCurrentFolder(const char* path) override;
  SystemFacts Facts() override { return facts; }
  void ConvertOemToAnsi(char* text, uint32_t count) override;
  int CharLength(const char* text) override;
  void* Alloc(size_t size) override;
  void Free(void* block) override;
  int ShowBox(WindowRef owner, const char* text, const char* caption, unsigned type) override;
  // Nettle's, each call failable as Op::Crypto; cryptoKeys counts keys held.
  bool Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t outLength) override;
  CryptoHandle AesKey(const uint8_t* key, size_t keyLength) override;
  bool AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) override;
  CryptoHandle HmacSha1Key(const uint8_t* key, size_t keyLength) override;
  bool HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) override;
  bool HmacSha1Final(CryptoHandle mac, uint8_t* digest) override;
  void CryptoRelease(CryptoHandle key) override;
  int cryptoKeys = 0;
  // Texts written to standard error; without it (diagnosticStream false,
  // as on Windows) the program has none.
  bool WriteDiagnostic(const char* text) override {
    if (diagnosticStream && text[0] != '\0') diagnostics.push_back(text);
    return diagnosticStream;
  }
  bool diagnosticStream = false;
  std::vector<std::string> diagnostics;

  // Double-byte lead bytes for CharLength (empty: single-byte code page).
  std::set<unsigned char> leadBytes;

  // A second thread for the run (StartHelper), off unless set (the
  // environment's SFX_FAKE_HELPER=1 sets it for every test). The two threads
  // take turns: the helper runs only while the run's thread waits on a
  // semaphore, so that work handed over is done as late as it can be, the
  // same way each time, and the scripted state needs no lock. Two waits that
  // nothing can end fail the test.
  bool secondThread = false;
  int helpersStarted = 0;
  bool StartHelper(void (*body)(void*), void* arg) override;
  void JoinHelper() override;
  Semaphore NewSemaphore(unsigned initial) override;
  void Post(Semaphore semaphore, unsigned count) override;
  void Await(Semaphore semaphore) override;
  bool TryAwait(Semaphore semaphore) override;
  void FreeSemaphore(Semaphore semaphore) override;
  ~FakePlatform() override;

 private:
  struct Handle {
    std::string path;
    uint64_t pos = 0;
    bool writable = false;
  };
  bool Fault(Op op, long long* result, const std::string& path = std::string());
  // The name with every link in its folder levels followed (and the last
  // component too when last is set), as the system resolves it.
  std::string Resolve(const std::string& path, bool last) const;
  bool Taken(const std::string& p) const { return files.count(p) || folders.count(p) || links.count(p) || specials.count(p); }
  std::map<int, long long> faults[static_cast<int>(Op::Count)];
  // A folder handle stands for the folder's path when it was opened; names
  // below it are taken literally, links not followed.
  std::string Inside(FolderHandle base, const char* name) const;
  bool SameFile(const std::string& p, const FileId& id) const;
  std::map<int, Handle> handles;
  std::map<FolderHandle, std::string> folderHandles;
  int nextHandle = 3;
  std::shared_ptr<NettleCrypto> crypto = std::make_shared<NettleCrypto>();  // shared by copies
  uint64_t nextId = 1;

  // The turns of the two threads; a copy of the platform starts with none.
  struct Turns {
    Turns() = default;
    Turns(const Turns&) {}
    Turns& operator=(const Turns&) { return *this; }
    std::mutex lock;
    std::condition_variable moved;
    int turn = 0;  // 0: the run's thread, 1: the helper
    Semaphore waitingOn[2] = {kBadSemaphore, kBadSemaphore};
    bool helperDone = false;
    std::thread helper;
    std::map<Semaphore, unsigned> semaphores;
    Semaphore next = 1;
  };
  int Me() const { return t_.helper.joinable() && std::this_thread::get_id() == t_.helper.get_id() ? 1 : 0; }
  Turns t_;
};

}  // namespace sfx
