// The one door between the stub's logic and the operating system.
//
// Everything under codec/, core/, resources/, archive/, ui/ and startup/ reaches the
// machine only through this interface. There are three implementations:
// platform/win32 (the product), platform/posix (the Linux stub; its message
// boxes come from the terminal front end) and the scripted fake in tests/
// that can fail any call. The front ends themselves live in frontend/.
//
// Shapes follow what the extractor relies on: byte counts with -1 on error,
// handles with -1 on error, a message box that returns the button pressed.
// The values below are this interface's own; each implementation maps them
// to its system's.
// Paths handed in use '\\' or '/' as separators; the POSIX layer maps '\\' to '/'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sfx {

using FileHandle = int32_t;  // -1 is the error value
constexpr FileHandle kBadFile = -1;

// What a file is opened for; all three read it.
enum class OpenMode {
  kArchive,     // the archive (or a volume of it) the walk reads: others may read it meanwhile, not change it
  kEntryCheck,  // one short look (the program file beside the archive's handle, a password file): others may do anything
  kDirectory,   // the central directory's own reader, beside the walk's, for the whole run: others may do anything
};

constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;  // from the end of the file (offset 0: its length)

// What a message box offers: one set of buttons, or'ed with options.
constexpr unsigned kBoxOk = 0;
constexpr unsigned kBoxYesNo = 1;
constexpr unsigned kBoxYesNoCancel = 2;
constexpr unsigned kBoxOkCancel = 3;
constexpr unsigned kBoxAbortRetryIgnore = 4;
constexpr unsigned kBoxButtons = 0x7;  // the buttons' part of a box kind
constexpr unsigned kBoxError = 0x8;  // shown as an error
constexpr unsigned kBoxQuestion = 0x10;  // shown as a question
constexpr unsigned kBoxSecondDefault = 0x20;  // the second button is the default
constexpr unsigned kBoxBlocksAllWindows = 0x40;  // no window of the program takes input until it is answered

// The answer of a message box: the button pressed (0: no box could be shown).
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 3;
constexpr int kAnswerNo = 4;
constexpr int kAnswerAbort = 5;
constexpr int kAnswerRetry = 6;
constexpr int kAnswerIgnore = 7;

// What stands behind a drive's root ("C:\\"): kNone where there is no such
// drive, or it cannot be told.
enum class DriveKind { kNone, kRemovable, kFixed, kRemote, kOptical, kRamDisk };

// What start-up asks of the system, once.
struct SystemFacts {
  // The system offers only part of the calls this program needs (Win32s on
  // Windows 3.x): start-up refuses to run there.
  bool limitedApi = false;
  // The system's shell predates the folder picker (Windows NT 3.x): the main
  // dialog then offers no Browse button.
  bool oldShell = false;
  // The system's texts are in a Thai, Chinese, Japanese or Korean code page,
  // which the dialogs show only in the system's dialog font.
  bool dialogFont = false;
};

// A folder held open: the *At calls name things inside it by one component
// and never follow a link there, so that renaming the folder's levels while
// it is held cannot redirect them.
using FolderHandle = intptr_t;
constexpr FolderHandle kBadFolder = -1;

// What tells one file from another while it exists: device and inode, or
// volume serial and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};

// Opaque window handle; null means "no owner".
using WindowRef = void*;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- files -------------------------------------------------------------
  virtual FileHandle Open(const char* path, OpenMode mode) = 0;
  // Bytes read, or -1 on error.
  virtual int32_t Read(FileHandle file, void* buffer, uint32_t count) = 0;
  // Bytes written, or -1 on error.
  virtual int32_t Write(FileHandle file, const void* buffer, uint32_t count) = 0;
  // New position from the start of the file, or -1 on error. 64 bits wide:
  // an archive's offsets use all 32 bits of its fields.
  virtual int64_t Seek(FileHandle file, int64_t offset, int origin) = 0;
  // False when data written to the file could not be stored (buffered output).
  virtual bool Close(FileHandle file) = 0;
  // Sets the file's times (created, read, written) to a local date and time
  // in the packed fields a ZIP entry holds them in.
  virtual bool SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) = 0;
  // True where files carry Unix permission bits worth restoring.
  virtual bool KeepsUnixModes() { return false; }
  // Gives a file just created the permission bits of mode (0777 at most),
  // as far as the user's umask allows.
  virtual bool SetFileMode(FileHandle, uint32_t) { return true; }

  // --- names and folders -------------------------------------------------
  // Literal lookup: '*' and '?' are ordinary characters. When something
  // exists and isFolder is given, *isFolder tells whether it is a folder.
  virtual bool PathExists(const char* path, bool* isFolder) = 0;
  virtual bool CreateFolder(const char* path) = 0;
  // What the name itself is, a link not followed (its folder levels are).
  // kOther: a link, dangling or not, a junction or other reparse point, a
  // FIFO, a socket, a device. kUnknown: the name cannot be examined.
  enum class Kind { kNone, kFile, kFolder, kOther, kUnknown };
  virtual Kind Inspect(const char* path) = 0;
  // Removes a file or a link itself, or an empty folder.
  virtual bool Remove(const char* path) = 0;
  // Creates a new folder only the user can enter, named path (capacity
  // bytes) with a unique ending appended; false where the system has none
  // or it cannot be made.
  virtual bool CreatePrivateFolder(char* path, size_t capacity) = 0;

  // --- folders held open -------------------------------------------------
  // Opens the folder path for the calls below (its levels followed as the
  // system resolves them: the user's choice).
  virtual FolderHandle OpenFolder(const char* path) = 0;
  // Opens the folder `name` (one component) inside base, made first when it
  // is missing and create is set. Nothing else is ever opened: a link, a
  // junction, a file. *found (when given) tells what the name was: kFolder
  // on success, kNone on success where this call made it; else what stood
  // there (kNone: missing, not made).
  virtual FolderHandle OpenFolderAt(FolderHandle base, const char* name, bool create, Kind* found) = 0;
  virtual void CloseFolder(FolderHandle folder) = 0;
  // Inspect for one name inside base.
  virtual Kind InspectAt(FolderHandle base, const char* name) = 0;
  // Creates a new file `name` inside base for writing (normal attributes);
  // *id receives its identity. Fails when anything already has the name, a
  // link (even a dangling one) or a special file included, so that nothing
  // is ever opened through a link or truncated.
  virtual FileHandle CreateAt(FolderHandle base, const char* name, FileId* id) = 0;
  // Renames the file `from` to `to` inside base, only while `from` is still
  // the file id. With replace, what `to` names is replaced (a file, or a link
  // itself); without it the call fails when `to` exists, whatever it is.
  virtual bool RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) = 0;
  // Removes `name` from base only while it is the file id.
  virtual bool RemoveAt(FolderHandle base, const char* name, const FileId& id) = 0;
  // Removes the empty folder `name` from base, never through a link.
  virtual bool RemoveFolderAt(FolderHandle base, const char* name) = 0;

  // Replaces the last component of path (capacity bytes) by the full name the
  // file system keeps for it (where short aliases exist); false when the file
  // cannot be found (path is left as it was).
  virtual bool LongName(char* path, size_t capacity) = 0;
  // What the drive of a root such as "C:\\" is (asked only where HasDrives).
  virtual DriveKind DriveKindOf(const char* root) = 0;
  // The volume label of the disk in a drive given as two characters ("A:"),
  // NUL-terminated within capacity; false when it cannot be read or the
  // system has no labels.
  virtual bool VolumeLabel(const char* drive, char* label, uint32_t capacity) = 0;
  // Names flagged UTF-8: from the call on, the paths and names handed to the
  // file and folder calls are UTF-8 (on) or in the system's code page for
  // texts (off, the start). Where names are bytes anyway, nothing changes.
  virtual void UseUtf8Names(bool) {}
  // A UTF-8 text as messages show it: in the system's code page for texts,
  // with a replacement for what it cannot show (capacity > 0).
  virtual void Utf8ToDisplay(const char* text, char* out, size_t capacity) { CopyText(text, out, capacity); }
  // A text in the system's code page (a folder the user chose) as UTF-8, to
  // join with UTF-8 names.
  virtual void AnsiToUtf8(const char* text, char* out, size_t capacity) { CopyText(text, out, capacity); }
  // True where names may start with a drive letter or a UNC prefix.
  virtual bool HasDrives() = 0;
  // True where ':' inside a component and device names (CON, NUL, ...)
  // have a meaning of their own.
  virtual bool HasDeviceNames() = 0;

  // --- process and environment ------------------------------------------
  // Full path of the running program; 0 on failure, else its length.
  virtual uint32_t ModulePath(char* buffer, uint32_t capacity) = 0;
  // The whole command line, program name first (quoted when it has spaces).
  virtual const char* CommandLine() = 0;
  // An environment variable: 0 when unset, the length when it fits, the
  // size needed (terminator included) when it does not.
  virtual uint32_t GetEnv(const char* name, char* buffer, uint32_t capacity) = 0;
  // The operating system's own folder, below which a temporary folder of last
  // resort is kept; its length, 0 on failure or where there is none.
  virtual uint32_t SystemFolder(char* buffer, uint32_t capacity) = 0;
  virtual uint32_t CurrentFolder(char* buffer, uint32_t capacity) = 0;
  virtual bool SetCurrentFolder(const char* path) = 0;
  // What start-up needs to know of the system.
  virtual SystemFacts Facts() = 0;
  // Converts count bytes of a name in the DOS code page (as archives without
  // the UTF-8 flag hold names) to the system's code page for texts, in place.
  virtual void ConvertOemToAnsi(char* text, uint32_t count) = 0;
  // Length in bytes of the character that starts at text, in the system's
  // code page for texts (0 at the terminator).
  virtual int CharLength(const char* text) = 0;

  // --- memory ------------------------------------------------------------
  // Zero-filled block; null on failure.
  virtual void* Alloc(size_t size) = 0;
  virtual void Free(void* block) = 0;

  // --- cryptography (the system's or a kept library's; never our own) ----
  // PBKDF2 with HMAC-SHA1: outLength bytes from the password and the salt.
  virtual bool Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                          size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) = 0;
  // A key held for the calls below: AES (16, 24 or 32 bytes) for encrypting
  // blocks, or HMAC-SHA1; kBadCrypto when it cannot be made.
  using CryptoHandle = intptr_t;
  static constexpr CryptoHandle kBadCrypto = -1;
  virtual CryptoHandle AesKey(const uint8_t* key, size_t keyLength) = 0;
  // Encrypts count bytes (whole 16-byte blocks) block by block, in to out.
  virtual bool AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) = 0;
  virtual CryptoHandle HmacSha1Key(const uint8_t* key, size_t keyLength) = 0;
  virtual bool HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) = 0;
  // The 20-byte code of everything given since the key was made.
  virtual bool HmacSha1Final(CryptoHandle mac, uint8_t* digest) = 0;
  // Wipes and releases a key of either kind.
  virtual void CryptoRelease(CryptoHandle key) = 0;

  // --- a second thread ---------------------------------------------------
  // The run may finish its files on a second thread while it decodes on.
  // StartHelper runs body(arg) on a new thread that takes no signals and
  // returns true, where the machine has more than one processor; false where
  // it has one or no thread can be made, and the run keeps to one thread.
  // While the helper runs it calls CreateAt, SetFileMode, Write, SetFileTime,
  // Close, RenameAt, RemoveAt, InspectAt and CloseFolder on files and folders
  // handed to it only, beside the run's thread: implementations keep those
  // calls apart from the others.
  virtual bool StartHelper(void (*)(void*), void*) { return false; }
  // Waits until the helper's body has returned.
  virtual void JoinHelper() {}
  // Counting semaphores between the two threads; kBadSemaphore when none can
  // be made. Post adds count; Await waits for one and takes it; TryAwait
  // takes one only where there is one, without waiting.
  using Semaphore = intptr_t;
  static constexpr Semaphore kBadSemaphore = -1;
  virtual Semaphore NewSemaphore(unsigned) { return kBadSemaphore; }
  virtual void Post(Semaphore, unsigned) {}
  virtual void Await(Semaphore) {}
  virtual bool TryAwait(Semaphore) { return false; }
  virtual void FreeSemaphore(Semaphore) {}

  // --- user interface ----------------------------------------------------
  // Shows text under caption in a box owned by owner (null: none), with the
  // buttons and options of kind (kBox*); returns the answer (kAnswer*). While
  // a box sink is set, the box is handed to it and nothing is shown.
  virtual int ShowBox(WindowRef owner, const char* text, const char* caption, unsigned kind) = 0;

  // Where the boxes of an unattended run go instead of the screen.
  class BoxSink {
   public:
    virtual int TakeBox(const char* text, const char* caption, unsigned kind) = 0;

   protected:
    ~BoxSink() = default;
  };
  void SetBoxSink(BoxSink* sink) { boxSink_ = sink; }
  // Writes one text for whoever runs the program unattended (standard
  // error); false where the program has no such stream. An empty text
  // writes nothing and only tells.
  virtual bool WriteDiagnostic(const char*) { return false; }

 protected:
  BoxSink* boxSink_ = nullptr;

  // Copies text, cut to capacity - 1 bytes.
  static void CopyText(const char* text, char* out, size_t capacity) {
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < capacity; ++i) out[i] = text[i];
    out[i] = '\0';
  }
};

}  // namespace sfx
