/*
 * Maps the Platform interface onto Win32. Plain files go through the _lopen family, and whole
 * paths go through the ANSI or the wide calls as utf8Names_ selects. Work inside a folder goes
 * through ntdll's NtCreateFile and NtSetInformationFile, so names resolve below an open folder
 * handle and reparse points are opened as themselves. CreateAt reports the volume serial and file
 * index of what it made, and RenameAt and RemoveAt act only while the name still leads to that
 * identity. Message boxes go to boxSink_ when one is set. A single helper thread and semaphores
 * built from an in-memory count and a kernel semaphore serve a second thread.
 */
#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>

namespace sfx {

namespace {

// FileHandle holds the HFILE from _lopen as an integer; widened through INT_PTR it is used as the
// HANDLE for SetFilePointer and SetFileTime.
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)); }

// UTF-16 units for any path the stub composes (at most 519 bytes).
constexpr int kWidePath = 520;

// The one conversion of UTF-8 paths for the wide calls; false when the bytes
// are no UTF-8 or the path does not fit.
bool WidePath(const char* path, WCHAR* wide) {
  // MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail instead of becoming replacement characters.
  // With length -1 the terminator is counted, so a path needing more than 520 units fails.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kWidePath) > 0;
}

// Code pages convert only through UTF-16. out is left empty on any failure, including a result
// longer than capacity.
void Convert(UINT from, UINT to, const char* text, char* out, size_t capacity) {
  WCHAR wide[kWidePath];
  out[0] = '\0';
  if (MultiByteToWideChar(from, 0, text, -1, wide, kWidePath) <= 0) return;
  int n = WideCharToMultiByte(to, 0, wide, -1, out, static_cast<int>(capacity), nullptr, nullptr);
  if (n <= 0) out[0] = '\0';
}

// The native calls that take a folder handle as the root of a name; looked
// up once, so that nothing new has to be linked.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
// Null until LoadNtCalls finds both exports.
NtCreateFileCall ntCreateFile = nullptr;
NtSetInformationFileCall ntSetInformationFile = nullptr;

// GetModuleHandle is enough because ntdll is mapped into every process. A failed lookup is tried
// again on the next call.
bool LoadNtCalls() {
  if (ntCreateFile != nullptr && ntSetInformationFile != nullptr) return true;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return false;
  ntCreateFile = reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  ntSetInformationFile =
      reinterpret_cast<NtSetInformationFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
  return ntCreateFile != nullptr && ntSetInformationFile != nullptr;
}

// kOpen fails when the name is missing, kCreate fails when it exists, and kOpenIf opens or
// creates.
constexpr ULONG kOpen = 1, kCreate = 2, kOpenIf = 3;  // dispositions
// kOpenReparsePoint opens a link or junction itself rather than its target.
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kNonDirectoryFile = 0x40, kOpenReparsePoint = 0x200000;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034), kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr ULONG kRenameInformation = 10, kDispositionInformation = 13;

HANDLE AsFolder(FolderHandle folder) { return reinterpret_cast<HANDLE>(folder); }

// The FileId is the volume serial plus a 64-bit index joined from two halves; high 1 and low 5
// give 0x100000005. Either output may be null.
bool IdentityOf(HANDLE file, FileId* id, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  if (id != nullptr) {
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// --- the interface's values in Win32's: the one place they are mapped ------

UINT OpenStyle(OpenMode mode) {
  // The archive may be read by others meanwhile, not changed; a second reader
  // beside it must not stand in the way of the first.
  return mode == OpenMode::kArchive ? OF_READ | OF_SHARE_DENY_WRITE : OF_READ | OF_SHARE_DENY_NONE;
}

// Only the button bits pick the base style, and unknown values stay MB_OK. The icon,
// default-button and modality bits are added each on its own.
UINT BoxStyle(unsigned kind) {
  UINT style = MB_OK;
  switch (kind & kBoxButtons) {
    case kBoxYesNo: style = MB_YESNO; break;
    case kBoxYesNoCancel: style = MB_YESNOCANCEL; break;
    case kBoxOkCancel: style = MB_OKCANCEL; break;
    case kBoxAbortRetryIgnore: style = MB_ABORTRETRYIGNORE; break;
    default: break;
  }
  if (kind & kBoxError) style |= MB_ICONERROR;
  if (kind & kBoxQuestion) style |= MB_ICONQUESTION;
  if (kind & kBoxSecondDefault) style |= MB_DEFBUTTON2;
  if (kind & kBoxBlocksAllWindows) style |= MB_TASKMODAL;
  return style;
}

int AnswerOf(int button) {
  switch (button) {
    case IDOK: return kAnswerOk;
    case IDCANCEL: return kAnswerCancel;
    case IDYES: return kAnswerYes;
    case IDNO: return kAnswerNo;
    case IDABORT: return kAnswerAbort;
    case IDRETRY: return kAnswerRetry;
    case IDIGNORE: return kAnswerIgnore;
    default: return 0;  // the box could not be shown
  }
}

DriveKind DriveKindOfType(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE: return DriveKind::kRemovable;
    case DRIVE_FIXED: return DriveKind::kFixed;
    case DRIVE_REMOTE: return DriveKind::kRemote;
    case DRIVE_CDROM: return DriveKind::kOptical;
    case DRIVE_RAMDISK: return DriveKind::kRamDisk;
    default: return DriveKind::kNone;  // no root there, or it cannot be told
  }
}

// --------------------------------------------------------------------------

Platform::Kind KindOfAttributes(DWORD attributes) {
  // Links, junctions and mount points all carry the reparse attribute.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return Platform::Kind::kOther;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Platform::Kind::kFolder : Platform::Kind::kFile;
}

}  // namespace

// Returns the raw NTSTATUS, where a non-negative value is success. units counts the terminator, so
// 1 means the empty name, which is refused along with a failed conversion. Length is in bytes
// without it: "ab" gives units 3 and Length 4. kSynchronousIo needs SYNCHRONIZE in the access
// mask, so it is always added.
long Win32Platform::OpenInside(FolderHandle base, const char* name, unsigned long access, unsigned long share,
                               unsigned long disposition, unsigned long options, void** file, bool* made) {
  WCHAR wide[kWidePath];
  int units = MultiByteToWideChar(utf8Names_ ? CP_UTF8 : CP_ACP, utf8Names_ ? MB_ERR_INVALID_CHARS : 0, name, -1, wide,
                                  kWidePath);
  if (units <= 1 || !LoadNtCalls()) return static_cast<long>(0xC0000033);  // an invalid name
  UNICODE_STRING text;
  text.Buffer = wide;
  text.Length = static_cast<USHORT>((units - 1) * sizeof(WCHAR));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, AsFolder(base), nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  NTSTATUS status = ntCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
  // *file is written only on success, so a caller never closes anything after a failure.
  if (status >= 0) *file = handle;
  // made is true only when kOpenIf actually created the folder.
  if (made != nullptr) *made = status >= 0 && io.Information == FILE_CREATED;
  return status;
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder. Unlike OpenInside, this call
// follows a link at path. The handle is shared fully and serves as base for the ...At calls.
FolderHandle Win32Platform::OpenFolder(const char* path) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  WCHAR wide[kWidePath];
  const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
  if (!utf8Names_)
    folder = CreateFileA(path, access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  else if (WidePath(path, wide))
    folder = CreateFileW(wide, access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return kBadFolder;
  return reinterpret_cast<FolderHandle>(folder);
}

FolderHandle Win32Platform::OpenFolderAt(FolderHandle base, const char* name, bool create, Kind* found) {
  void* folder = nullptr;
  bool made = false;
  // Not shared for deletion: while held, the level cannot be renamed or removed.
  long status = OpenInside(base, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, create ? kOpenIf : kOpen, kDirectoryFile, &folder, &made);
  // found reports kNone for a folder made now and kFolder for one that existed.
  if (status >= 0) {
    DWORD attributes = 0;
    // A junction opens as itself, and its reparse attribute makes KindOfAttributes answer kOther,
    // so it is closed and refused.
    if (IdentityOf(folder, nullptr, &attributes) && KindOfAttributes(attributes) == Kind::kFolder) {
      if (found != nullptr) *found = made ? Kind::kNone : Kind::kFolder;
      return reinterpret_cast<FolderHandle>(folder);
    }
    CloseHandle(folder);
    if (found != nullptr) *found = Kind::kOther;
    return kBadFolder;
  }
  // After a failed open, InspectAt tells what the name holds. A folder that could not be opened is
  // reported kUnknown, so the caller does not take it for usable.
  Kind kind = InspectAt(base, name);
  if (found != nullptr) *found = kind == Kind::kFolder ? Kind::kUnknown : kind;
  return kBadFolder;
}

void Win32Platform::CloseFolder(FolderHandle folder) {
  if (folder != kBadFolder) CloseHandle(AsFolder(folder));
}

// Asks only for attributes, with full sharing, so names held open by others still answer. Both
// not-found statuses mean kNone, and any other failure means kUnknown.
Platform::Kind Win32Platform::InspectAt(FolderHandle base, const char* name) {
  void* file = nullptr;
  long status = OpenInside(base, name, FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0, &file);
  if (status == kNameNotFound || status == kPathNotFound) return Kind::kNone;
  if (status < 0) return Kind::kUnknown;
  DWORD attributes = 0;
  bool known = IdentityOf(file, nullptr, &attributes);
  CloseHandle(file);
  return known ? KindOfAttributes(attributes) : Kind::kUnknown;
}

FileHandle Win32Platform::CreateAt(FolderHandle base, const char* name, FileId* id) {
  // kCreate refuses any name that exists; OpenInside never follows a reparse
  // point.
  void* file = nullptr;
  // Shared for reading only, so no one else writes or deletes it meanwhile. DELETE access lets
  // this handle mark the file for removal below.
  if (OpenInside(base, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ, kCreate, kNonDirectoryFile,
                 &file) < 0)
    return kBadFile;
  if (!IdentityOf(file, id, nullptr)) {
    // Not to be left behind unknown: gone when the handle closes.
    BOOLEAN remove = TRUE;
    IO_STATUS_BLOCK io;
    ntSetInformationFile(file, &io, &remove, sizeof remove, kDispositionInformation);
    CloseHandle(file);
    return kBadFile;
  }
  return static_cast<FileHandle>(reinterpret_cast<INT_PTR>(file));
}

// The source is opened without following links. It is renamed only if its identity still equals id
// and it is no reparse point, so a file put in its place under the same name is left alone.
bool Win32Platform::RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) {
  void* file = nullptr;
  if (OpenInside(base, from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kOpen, kNonDirectoryFile, &file) < 0) return false;
  FileId found;
  DWORD attributes = 0;
  bool same = IdentityOf(file, &found, &attributes) && found == id && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // Laid out as the native rename information, with the name inline. root makes the target
  // relative to base, and replace decides whether an existing target is overwritten.
  struct {
    BOOLEAN replace;
    HANDLE root;
    ULONG length;
    WCHAR name[kWidePath];
  } info = {};
  int units = MultiByteToWideChar(utf8Names_ ? CP_UTF8 : CP_ACP, utf8Names_ ? MB_ERR_INVALID_CHARS : 0, to, -1, info.name,
                                  kWidePath);
  bool done = false;
  if (same && units > 1) {
    info.replace = replace ? TRUE : FALSE;
    info.root = AsFolder(base);
    // The length is in bytes without the terminator, as in OpenInside.
    info.length = static_cast<ULONG>((units - 1) * sizeof(WCHAR));
    IO_STATUS_BLOCK io;
    done = ntSetInformationFile(file, &io, &info, sizeof info, kRenameInformation) >= 0;
  }
  // The handle is closed on every path once the open succeeded.
  CloseHandle(file);
  return done;
}

bool Win32Platform::RemoveAt(FolderHandle base, const char* name, const FileId& id) {
  return RemoveInside(base, name, kNonDirectoryFile, &id);
}

bool Win32Platform::RemoveFolderAt(FolderHandle base, const char* name) {
  return RemoveInside(base, name, kDirectoryFile, nullptr);
}

// A null id skips the identity check, as for folders. Removal is by disposition, so the entry goes
// when the last handle closes, and a folder that is not empty is refused.
bool Win32Platform::RemoveInside(FolderHandle base, const char* name, unsigned long options, const FileId* id) {
  void* file = nullptr;
  if (OpenInside(base, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kOpen, options, &file) < 0) return false;
  FileId found;
  DWORD attributes = 0;
  bool done = false;
  if (IdentityOf(file, &found, &attributes) && (id == nullptr || found == *id) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    BOOLEAN remove = TRUE;
    IO_STATUS_BLOCK io;
    done = ntSetInformationFile(file, &io, &remove, sizeof remove, kDispositionInformation) >= 0;
  }
  CloseHandle(file);
  return done;
}

FileHandle Win32Platform::Open(const char* path, OpenMode mode) {
  // _lopen takes the path in the ANSI code page, whatever utf8Names_ says.
  HFILE file = _lopen(path, static_cast<int>(OpenStyle(mode)));
  return file == HFILE_ERROR ? kBadFile : static_cast<FileHandle>(file);
}

int32_t Win32Platform::Read(FileHandle file, void* buffer, uint32_t count) {
  UINT got = _lread(static_cast<HFILE>(file), buffer, count);
  return got == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(got);
}

int32_t Win32Platform::Write(FileHandle file, const void* buffer, uint32_t count) {
  UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
  return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(put);
}

int64_t Win32Platform::Seek(FileHandle file, int64_t offset, int origin) {
  // With the high word, offsets past 2 GiB (which _llseek reads as negative).
  LONG high = static_cast<LONG>(offset >> 32);
  const DWORD how = origin == kSeekCurrent ? FILE_CURRENT : origin == kSeekEnd ? FILE_END : FILE_BEGIN;
  // The low half goes in as the return value's counterpart and the high half through high, which
  // receives the new position's high half. An offset of 0x180000000 passes high 1 and low
  // 0x80000000.
  DWORD low = SetFilePointer(AsHandle(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high, how);
  // INVALID_SET_FILE_POINTER is also a valid low half, so it means failure only when an error is
  // set.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<DWORD>(high)) << 32 | low);
}

bool Win32Platform::Close(FileHandle file) { return _lclose(static_cast<HFILE>(file)) != HFILE_ERROR; }

// DOS times are local, so they are converted to UTC and set as the creation, access and write time
// alike.
bool Win32Platform::SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  return ::SetFileTime(AsHandle(file), &utc, &utc, &utc) != 0;
}

bool Win32Platform::PathExists(const char* path, bool* isFolder) {
  // Attributes rather than a search: names are taken literally.
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  WCHAR wide[kWidePath];
  if (!utf8Names_) attributes = GetFileAttributesA(path);
  else if (WidePath(path, wide)) attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // isFolder is only ever set to true, never cleared, so callers must start it false.
  if (isFolder != nullptr && (attributes & FILE_ATTRIBUTE_DIRECTORY)) *isFolder = true;
  return true;
}

bool Win32Platform::CreateFolder(const char* path) {
  if (!utf8Names_) return CreateDirectoryA(path, nullptr) != 0;
  WCHAR wide[kWidePath];
  return WidePath(path, wide) && CreateDirectoryW(wide, nullptr) != 0;
}

void Win32Platform::Utf8ToDisplay(const char* text, char* out, size_t capacity) {
  Convert(CP_UTF8, CP_ACP, text, out, capacity);
}

void Win32Platform::AnsiToUtf8(const char* text, char* out, size_t capacity) {
  Convert(CP_ACP, CP_UTF8, text, out, capacity);
}

Platform::Kind Win32Platform::Inspect(const char* path) {
  WCHAR wide[kWidePath];
  // A path that cannot become UTF-16 is reported kUnknown, not kNone.
  if (utf8Names_ && !WidePath(path, wide)) return Kind::kUnknown;
  DWORD attributes = utf8Names_ ? GetFileAttributesW(wide) : GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::kNone : Kind::kUnknown;
  }
  // Links, junctions and mount points all carry the reparse attribute.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return Kind::kOther;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kFolder : Kind::kFile;
}

// RemoveDirectory removes only an empty folder. When the attributes cannot be read, DeleteFile is
// tried and its result is the answer.
bool Win32Platform::Remove(const char* path) {
  WCHAR wide[kWidePath];
  if (utf8Names_) {
    if (!WidePath(path, wide)) return false;
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return RemoveDirectoryW(wide) != 0;
    return DeleteFileW(wide) != 0;
  }
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryA(path) != 0;
  return DeleteFileA(path) != 0;
}

// FindFirstFile gives the stored long form of the last part. It replaces everything after the last
// separator, and the folders before it stay as written.
bool Win32Platform::LongName(char* path, size_t capacity) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  size_t length = std::strlen(path);
  size_t last = 0;
  for (size_t i = length; i > 1; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == '/') {
      last = i;
      break;
    }
  }
  size_t nameLength = std::strlen(found.cFileName);
  // The test counts the terminator: the name must fit with it after the kept prefix.
  if (last + nameLength + 1 > capacity) return false;
  std::memcpy(path + last, found.cFileName, nameLength + 1);
  return true;
}

DriveKind Win32Platform::DriveKindOf(const char* root) { return DriveKindOfType(GetDriveTypeA(root)); }

bool Win32Platform::VolumeLabel(const char* drive, char* label, uint32_t capacity) {
  if (capacity == 0) return false;
  label[0] = '\0';
  if (GetVolumeInformationA(drive, label, capacity, nullptr, nullptr, nullptr, nullptr, 0)) return true;
  // Later systems want a root path; "A:" alone names the drive's current folder.
  if (drive[0] == '\0' || drive[1] == '\0') return false;
  // Builds "X:\" from the first two chars, where drive[1] is normally the colon.
  char root[4] = {drive[0], drive[1], '\\', '\0'};
  label[0] = '\0';
  return GetVolumeInformationA(root, label, capacity, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

uint32_t Win32Platform::ModulePath(char* buffer, uint32_t capacity) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
  // n equal to capacity means the path was cut short. Both that and failure return 0.
  if (n == 0 || n >= capacity) return 0;
  return n;
}

const char* Win32Platform::CommandLine() { return GetCommandLineA(); }

uint32_t Win32Platform::GetEnv(const char* name, char* buffer, uint32_t capacity) {
  return GetEnvironmentVariableA(name, buffer, capacity);
}

uint32_t Win32Platform::SystemFolder(char* buffer, uint32_t capacity) {
  // Returns the Windows folder. When the buffer is too small the call returns the size needed,
  // which is then turned into 0.
  UINT n = GetWindowsDirectoryA(buffer, capacity);
  return n >= capacity ? 0 : n;
}

uint32_t Win32Platform::CurrentFolder(char* buffer, uint32_t capacity) {
  // The size needed is returned when the buffer is too small, so a result over capacity means
  // nothing was written.
  return GetCurrentDirectoryA(capacity, buffer);
}

bool Win32Platform::SetCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

SystemFacts Win32Platform::Facts() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // GetVersion is deprecated, so the warning is silenced around this one call.
  return FactsOf(GetVersion(), GetACP());
#pragma GCC diagnostic pop
}

void Win32Platform::ConvertOemToAnsi(char* text, uint32_t count) { OemToCharBuffA(text, text, count); }

int Win32Platform::CharLength(const char* text) {
  // Gives 2 for a double-byte lead in the ANSI code page and 1 otherwise. At the terminator
  // CharNextA does not move, so the result is 0.
  return static_cast<int>(CharNextA(text) - text);
}

// LPTR gives fixed, zero-filled memory.
void* Win32Platform::Alloc(size_t size) { return LocalAlloc(LPTR, size); }

void Win32Platform::Free(void* block) {
  if (block) LocalFree(block);
}

int Win32Platform::ShowBox(WindowRef owner, const char* text, const char* caption, unsigned kind) {
  // A sink set by the front end takes every box instead of MessageBoxA.
  if (boxSink_ != nullptr) return boxSink_->TakeBox(text, caption, kind);
  return AnswerOf(::MessageBoxA(static_cast<HWND>(owner), text, caption, BoxStyle(kind)));
}

namespace {

struct HelperStart {
  void (*body)(void*);
  void* arg;
};

// The start block is copied and freed before body runs, so it never outlives the thread's start.
DWORD WINAPI RunHelper(LPVOID start) {
  const HelperStart go = *static_cast<HelperStart*>(start);
  HeapFree(GetProcessHeap(), 0, start);
  go.body(go.arg);
  return 0;
}

}  // namespace

bool Win32Platform::StartHelper(void (*body)(void*), void* arg) {
  // Only one helper at a time. A false result leaves the caller to do the work itself.
  if (helper_ != nullptr) return false;
  // One processor: a second thread only adds switches.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors < 2) return false;
  HelperStart* start = static_cast<HelperStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(HelperStart)));
  if (start == nullptr) return false;
  start->body = body;
  start->arg = arg;
  DWORD id = 0;
  helper_ = CreateThread(nullptr, 0, RunHelper, start, 0, &id);
  // On failure the start block is freed here, since no thread will free it.
  if (helper_ == nullptr) HeapFree(GetProcessHeap(), 0, start);
  return helper_ != nullptr;
}

// helper_ is cleared after the wait, so StartHelper can start a new helper.
void Win32Platform::JoinHelper() {
  if (helper_ == nullptr) return;
  WaitForSingleObject(static_cast<HANDLE>(helper_), INFINITE);
  CloseHandle(static_cast<HANDLE>(helper_));
  helper_ = nullptr;
}

namespace {

// The count is kept in memory, and a kernel semaphore only for sleeping:
// most posts and takes make no call. Below zero, the count tells how many
// sleep on it.
struct Counted {
  volatile LONG count;
  HANDLE sleep;
};

Counted* AsCounted(Platform::Semaphore semaphore) { return reinterpret_cast<Counted*>(semaphore); }

}  // namespace

Platform::Semaphore Win32Platform::NewSemaphore(unsigned initial) {
  Counted* c = static_cast<Counted*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Counted)));
  if (c == nullptr) return kBadSemaphore;
  c->count = static_cast<LONG>(initial);
  // Starts empty with the LONG maximum as its limit: it only carries wake-ups that Post owes to
  // sleepers.
  c->sleep = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (c->sleep != nullptr) return reinterpret_cast<Semaphore>(c);
  HeapFree(GetProcessHeap(), 0, c);
  return kBadSemaphore;
}

void Win32Platform::Post(Semaphore semaphore, unsigned count) {
  Counted* c = AsCounted(semaphore);
  // A negative before means -before threads sleep, and at most count of them are woken. With
  // before -2 and count 1, the count becomes -1 and one is woken. With before -1 and count 3, the
  // count becomes 2 and one is woken, leaving two for TryAwait.
  const LONG before = InterlockedExchangeAdd(&c->count, static_cast<LONG>(count));
  if (before < 0) ReleaseSemaphore(c->sleep, -before < static_cast<LONG>(count) ? -before : static_cast<LONG>(count), nullptr);
}

bool Win32Platform::TryAwait(Semaphore semaphore) {
  Counted* c = AsCounted(semaphore);
  LONG seen = c->count;
  // Takes only from a positive count, retrying whenever the other thread changed it between the
  // read and the exchange.
  while (seen > 0) {
    const LONG was = InterlockedCompareExchange(&c->count, seen - 1, seen);
    if (was == seen) return true;
    seen = was;
  }
  return false;
}

void Win32Platform::Await(Semaphore semaphore) {
  // The other thread is often a few steps from posting: a look first, then
  // a while giving the processor away, before a sleep and its wake-up.
  for (int spin = 0; spin < 300; ++spin) {
    if (TryAwait(semaphore)) return;
    YieldProcessor();
  }
  for (int turn = 0; turn < 100; ++turn) {
    if (TryAwait(semaphore)) return;
    SwitchToThread();
  }
  Counted* c = AsCounted(semaphore);
  // The decrement claims a unit or registers a sleeper. From 0 the count becomes -1, and the wait
  // lasts until a Post releases the kernel semaphore.
  if (InterlockedDecrement(&c->count) < 0) WaitForSingleObject(c->sleep, INFINITE);
}

// No thread may still wait on or post to it, since the handle and memory go at once.
void Win32Platform::FreeSemaphore(Semaphore semaphore) {
  Counted* c = AsCounted(semaphore);
  CloseHandle(c->sleep);
  HeapFree(GetProcessHeap(), 0, c);
}

}  // namespace sfx
