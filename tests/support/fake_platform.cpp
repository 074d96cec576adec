/*
 * Stands in for the Platform interface in memory. Files, folders, links, handles and positions
 * live in maps keyed by backslash paths, and most operations ask Fault first, so a test can fail
 * the nth call of a kind, one call counted over all kinds, or calls on chosen paths. An optional
 * second thread runs in strict turns with the main thread, passed through turn and a condition
 * variable, so semaphore waits are deterministic and a wait nothing can end aborts. Boxes, volume
 * labels and environment queries return scripted values, crypto calls go to an injected object,
 * and counters record what the code under test did.
 */
#include "support/fake_platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sfx {

FakePlatform::FakePlatform() {
  // The current folder is registered as existing. The helper thread is enabled only when
  // SFX_FAKE_HELPER is exactly "1".
  folders.insert(Norm(currentFolder));
  const char* helper = std::getenv("SFX_FAKE_HELPER");
  secondThread = helper != nullptr && std::strcmp(helper, "1") == 0;
}

FakePlatform::~FakePlatform() {
  // Destroying a joinable std::thread calls std::terminate, so the helper is joined here.
  if (t_.helper.joinable()) {
    // A test that ended without joining: let the helper finish what it can.
    JoinHelper();
  }
}

bool FakePlatform::StartHelper(void (*body)(void*), void* arg) {
  // Only one helper runs at a time, and none without secondThread; false tells the caller that no
  // helper was started.
  if (!secondThread || t_.helper.joinable()) return false;
  ++helpersStarted;
  t_.turn = 0;
  t_.helperDone = false;
  // The helper sleeps until the main thread hands it turn 1, runs body only during its own turns,
  // and on finishing marks itself done and hands turn 0 back.
  t_.helper = std::thread([this, body, arg] {
    {
      std::unique_lock<std::mutex> lock(t_.lock);
      t_.moved.wait(lock, [this] { return t_.turn == 1; });
    }
    body(arg);
    std::lock_guard<std::mutex> lock(t_.lock);
    t_.helperDone = true;
    t_.turn = 0;
    t_.moved.notify_all();
  });
  return true;
}

void FakePlatform::JoinHelper() {
  if (!t_.helper.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(t_.lock);
    // Each pass gives the helper the turn and sleeps until turn returns to 0. That happens when
    // the helper blocks in Await or finishes, so the loop ends only once body has returned.
    while (!t_.helperDone) {
      t_.turn = 1;
      t_.moved.notify_all();
      t_.moved.wait(lock, [this] { return t_.turn == 0; });
    }
  }
  t_.helper.join();
}

Platform::Semaphore FakePlatform::NewSemaphore(unsigned initial) {
  // Without the second thread, no semaphore is made. Ids come from t_.next in order, each starting
  // at its initial count.
  if (!secondThread) return kBadSemaphore;
  std::lock_guard<std::mutex> lock(t_.lock);
  t_.semaphores[t_.next] = initial;
  return t_.next++;
}

void FakePlatform::Post(Semaphore semaphore, unsigned count) {
  std::lock_guard<std::mutex> lock(t_.lock);
  // Nothing is woken here; a waiting thread sees the new count when it next gets the turn.
  t_.semaphores[semaphore] += count;
}

bool FakePlatform::TryAwait(Semaphore semaphore) {
  std::lock_guard<std::mutex> lock(t_.lock);
  if (t_.semaphores[semaphore] == 0) return false;
  --t_.semaphores[semaphore];
  return true;
}

void FakePlatform::Await(Semaphore semaphore) {
  std::unique_lock<std::mutex> lock(t_.lock);
  // The other side's number is 1 - me.
  const int me = Me(), other = 1 - me;
  while (t_.semaphores[semaphore] == 0) {
    // The helper cannot post if it has finished, is not running, or itself waits on a semaphore
    // whose count is 0. The main thread cannot post if it waits on an empty one. Either way, both
    // would wait forever.
    const bool otherStuck = other == 1 ? (t_.helperDone || !t_.helper.joinable() ||
                                          (t_.waitingOn[1] != kBadSemaphore && t_.semaphores[t_.waitingOn[1]] == 0))
                                       : (t_.waitingOn[0] != kBadSemaphore && t_.semaphores[t_.waitingOn[0]] == 0);
    if (otherStuck) {
      std::fprintf(stderr, "FakePlatform: both threads wait on semaphores nothing will post\n");
      std::abort();
    }
    // Records what this side waits on, so the other side can detect a deadlock, then passes the
    // turn and sleeps until it comes back before checking the count again.
    t_.waitingOn[me] = semaphore;
    t_.turn = other;
    t_.moved.notify_all();
    t_.moved.wait(lock, [this, me] { return t_.turn == me; });
    t_.waitingOn[me] = kBadSemaphore;
  }
  --t_.semaphores[semaphore];
}

void FakePlatform::FreeSemaphore(Semaphore semaphore) {
  std::lock_guard<std::mutex> lock(t_.lock);
  t_.semaphores.erase(semaphore);
}

// Turns every '/' into '\\' and trims trailing backslashes while more than three characters
// remain, so "C:/" stays "C:\\" and "a/b//" becomes "a\\b".
std::string FakePlatform::Norm(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = '\\';
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

bool FakePlatform::Fault(Op op, long long* result, const std::string& path) {
  // onCall sees every call. The per-kind counter and totalCalls advance on every call, even one
  // that fails.
  if (onCall) onCall(op, path);
  int index = static_cast<int>(op);
  int nth = ++calls[index];
  // The checks run in order: the single failCall over all kinds, which forces -1 and records the
  // op and path; then faults[op] keyed by the 1-based nth call of that kind, which forces any
  // value; then the failPath predicate, which forces -1. True means the caller must fail or use
  // *result.
  if (++totalCalls == failCall) {
    failedOp = op;
    failedPath = path;
    if (result) *result = -1;
    return true;
  }
  auto it = faults[index].find(nth);
  if (it != faults[index].end()) {
    if (result) *result = it->second;
    return true;
  }
  if (failPath && failPath(op, path)) {
    if (result) *result = -1;
    return true;
  }
  return false;
}

// Follows links from the left, one prefix ending at a backslash at a time; the search starts at
// index 1 so a leading backslash is never cut. With last set, the whole path is looked up too, so
// a final link is followed. After a replacement, the scan restarts; at most 16 rounds run. For
// example, links {"a": "x"} turn "a\\b" into "x\\b".
std::string FakePlatform::Resolve(const std::string& path, bool last) const {
  std::string p = path;
  for (int hops = 0; hops < 16; ++hops) {
    bool changed = false;
    for (size_t cut = p.find('\\', 1); !changed; cut = p.find('\\', cut + 1)) {
      bool whole = cut == std::string::npos;
      if (whole && !last) break;
      auto link = links.find(whole ? p : p.substr(0, cut));
      if (link != links.end()) {
        p = link->second + (whole ? std::string() : p.substr(cut));
        changed = true;
      }
      if (whole) break;
    }
    if (!changed) break;
  }
  return p;
}

FileHandle FakePlatform::Open(const char* path, OpenMode) {
  std::string p = Resolve(Norm(path), true);
  // Only existing files open, at position 0 and not writable, so Write through this handle returns
  // -1.
  if (Fault(Op::Open, nullptr, p) || files.count(p) == 0) return kBadFile;
  int h = nextHandle++;
  handles[h] = Handle{p, 0, false};
  return h;
}

// The mode is stored by path without asking Fault.
bool FakePlatform::SetFileMode(FileHandle file, uint32_t mode) {
  auto h = handles.find(file);
  if (h == handles.end()) return false;
  fileModes[h->second.path] = mode;
  return true;
}

int32_t FakePlatform::Read(FileHandle file, void* buffer, uint32_t count) {
  long long forced;
  auto it = handles.find(file);
  if (it == handles.end()) return -1;
  const std::vector<uint8_t>& data = files[it->second.path];
  auto gap = gaps.find(it->second.path);
  const uint64_t gapAt = gap == gaps.end() ? 0 : gap->second.first;
  const uint64_t gapLength = gap == gaps.end() ? 0 : gap->second.second;
  // A gap makes the file read gapLength bytes longer, with zeros inserted at gapAt. For data of 4
  // bytes and gap (2,3), the size is 7, positions 2..4 read 0 and position 5 reads data[2].
  const uint64_t size = data.size() + gapLength, pos = it->second.pos;
  uint64_t available = pos < size ? size - pos : 0;
  uint32_t n = count < available ? count : static_cast<uint32_t>(available);
  // A forced negative result fails the read; a smaller forced value shortens it. The position
  // advances only by the bytes actually returned.
  if (Fault(Op::Read, &forced, it->second.path)) {
    if (forced < 0) return -1;
    if (static_cast<uint64_t>(forced) < n) n = static_cast<uint32_t>(forced);
  }
  uint8_t* to = static_cast<uint8_t*>(buffer);
  if (gapLength == 0 && n) std::memcpy(to, data.data() + static_cast<size_t>(pos), n);
  for (uint32_t k = 0; gapLength != 0 && k < n; ++k) {
    const uint64_t p = pos + k;
    to[k] = p < gapAt ? data[static_cast<size_t>(p)]
            : p < gapAt + gapLength ? 0 : data[static_cast<size_t>(p - gapLength)];
  }
  it->second.pos += n;
  return static_cast<int32_t>(n);
}

int32_t FakePlatform::Write(FileHandle file, const void* buffer, uint32_t count) {
  long long forced;
  auto it = handles.find(file);
  if (it == handles.end() || !it->second.writable) return -1;
  size_t n = count;
  if (Fault(Op::Write, &forced, it->second.path)) {
    if (forced < 0) return -1;
    if (static_cast<size_t>(forced) < n) n = static_cast<size_t>(forced);
  }
  // A negative diskSpace means unlimited. Otherwise a write shrinks to the space left and uses it
  // up, giving a short write.
  if (diskSpace >= 0) {
    if (static_cast<long long>(n) > diskSpace) n = static_cast<size_t>(diskSpace);
    diskSpace -= static_cast<long long>(n);
  }
  std::vector<uint8_t>& data = files[it->second.path];
  const size_t at = static_cast<size_t>(it->second.pos);
  // Writing past the end grows the file, and resize fills any skipped bytes with zeros.
  if (data.size() < at + n) data.resize(at + n);
  if (n) std::memcpy(data.data() + at, buffer, n);
  it->second.pos += n;
  auto other = hardLinks.find(it->second.path);
  // After each write, the whole content is copied to the path hardLinks maps this one to.
  if (other != hardLinks.end()) files[other->second] = data;
  return static_cast<int32_t>(n);
}

int64_t FakePlatform::Seek(FileHandle file, int64_t offset, int origin) {
  long long forced;
  auto it = handles.find(file);
  if (it == handles.end()) return -1;
  // A forced Seek result is returned as it is, and the position stays unchanged.
  if (Fault(Op::Seek, &forced, it->second.path)) return forced;
  long long from = 0;
  if (origin == kSeekCurrent) from = static_cast<long long>(it->second.pos);
  if (origin == kSeekEnd) {
    auto gap = gaps.find(it->second.path);
    from = static_cast<long long>(files[it->second.path].size() + (gap == gaps.end() ? 0 : gap->second.second));
  }
  long long pos = from + offset;
  // A target before the start fails without moving the position.
  if (pos < 0) return -1;
  it->second.pos = static_cast<uint64_t>(pos);
  return pos;
}

bool FakePlatform::Close(FileHandle file) {
  auto it = handles.find(file);
  if (it == handles.end()) return false;
  std::string path = it->second.path;
  // The handle is released before Fault is asked, so even a failed Close leaves it closed.
  handles.erase(it);
  return !Fault(Op::Close, nullptr, path);
}

bool FakePlatform::SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  auto it = handles.find(file);
  if (it == handles.end() || Fault(Op::SetFileTime, nullptr, it->second.path)) return false;
  fileTimes[it->second.path] = {dosDate, dosTime};
  return true;
}

bool FakePlatform::PathExists(const char* path, bool* isFolder) {
  // isFolder is only ever set to true; for files and specials it is left as the caller set it.
  std::string p = Resolve(Norm(path), true);
  if (Fault(Op::PathExists, nullptr, p)) return false;
  if (folders.count(p)) {
    if (isFolder) *isFolder = true;
    return true;
  }
  return files.count(p) != 0 || specials.count(p) != 0;
}

bool FakePlatform::CreateFolder(const char* path) {
  // Links are followed on every component except the last. The call fails when Taken(p) holds, and
  // each new folder is logged in createdFolders in order.
  std::string p = Resolve(Norm(path), false);
  if (Fault(Op::CreateFolder, nullptr, p) || Taken(p)) return false;
  folders.insert(p);
  createdFolders.push_back(p);
  return true;
}

Platform::Kind FakePlatform::Inspect(const char* path) {
  std::string p = Resolve(Norm(path), false);
  if (Fault(Op::Inspect, nullptr, p)) return Kind::kUnknown;
  // The last component is not followed, so a link itself reports kOther, ahead of the folder and
  // file checks.
  if (links.count(p) || specials.count(p)) return Kind::kOther;
  if (folders.count(p)) return Kind::kFolder;
  return files.count(p) ? Kind::kFile : Kind::kNone;
}

bool FakePlatform::Remove(const char* path) {
  std::string p = Resolve(Norm(path), false);
  if (Fault(Op::Remove, nullptr, p)) return false;
  // Nothing is removed while a handle is open on the path.
  for (const auto& h : handles)
    if (h.second.path == p) return false;
  if (links.erase(p) || specials.erase(p)) return true;
  // Removing a file also drops its hardLinks entry and times, but keeps its fileIds and fileModes
  // entries.
  if (files.erase(p)) {
    hardLinks.erase(p);
    fileTimes.erase(p);
    return true;
  }
  if (folders.count(p) == 0) return false;
  // A folder goes only when no file or folder lies below it; links and specials below it are not
  // checked here.
  std::string inside = p + "\\";
  for (const auto& f : files)
    if (f.first.compare(0, inside.size(), inside) == 0) return false;
  for (const auto& d : folders)
    if (d.compare(0, inside.size(), inside) == 0) return false;
  folders.erase(p);
  return true;
}

std::string FakePlatform::Inside(FolderHandle base, const char* name) const {
  // An unknown handle gives an empty path, which callers treat as failure. The current folder's
  // empty path gives the bare name, which stays relative.
  auto it = folderHandles.find(base);
  if (it == folderHandles.end()) return std::string();
  std::string p = it->second;
  if (!p.empty() && p.back() != '\\') p += '\\';
  return p + name;
}

bool FakePlatform::SameFile(const std::string& p, const FileId& id) const {
  auto it = fileIds.find(p);
  // The file must exist and carry the id handed out when it was created.
  return files.count(p) != 0 && it != fileIds.end() && id.index == it->second;
}

FolderHandle FakePlatform::OpenFolder(const char* path) {
  // "." is the current folder, whose names the fake keeps relative; a share
  // (\\server\share) is taken to be there.
  std::string p = std::strcmp(path, ".") == 0 ? std::string() : Resolve(Norm(path), true);
  // Exactly two components after a leading "\\\\", such as "\\\\srv\\pub", are accepted without a
  // folder entry; "\\\\srv\\pub\\x" must be a known folder.
  bool share = p.size() > 2 && p.compare(0, 2, "\\\\") == 0 && p.find('\\', 2) != std::string::npos &&
               p.find('\\', p.find('\\', 2) + 1) == std::string::npos;
  if (Fault(Op::OpenFolder, nullptr, p) || (!p.empty() && !share && folders.count(p) == 0)) return kBadFolder;
  int h = nextHandle++;
  folderHandles[h] = p;
  return h;
}

FolderHandle FakePlatform::OpenFolderAt(FolderHandle base, const char* name, bool create, Kind* found) {
  std::string p = Inside(base, name);
  Kind kind = Kind::kUnknown;
  // The name must be a single component. A bad base, a separator or a Fault leaves kind at
  // kUnknown.
  if (p.empty() || std::strchr(name, '\\') != nullptr || std::strchr(name, '/') != nullptr ||
      Fault(Op::OpenFolder, nullptr, p)) {
  } else if (links.count(p) || specials.count(p)) {
    kind = Kind::kOther;
  } else if (files.count(p)) {
    kind = Kind::kFile;
  } else if (!folders.count(p) && (!create || Fault(Op::CreateFolder, nullptr, p))) {
    kind = Kind::kNone;
  } else {
    const bool made = !folders.count(p);
    if (made) {
      folders.insert(p);
      createdFolders.push_back(p);
    }
    // On success, found is kNone when the folder was just created and kFolder when it already
    // existed.
    if (found) *found = made ? Kind::kNone : Kind::kFolder;
    int h = nextHandle++;
    folderHandles[h] = p;
    return h;
  }
  if (found) *found = kind;
  return kBadFolder;
}

void FakePlatform::CloseFolder(FolderHandle folder) { folderHandles.erase(folder); }

Platform::Kind FakePlatform::InspectAt(FolderHandle base, const char* name) {
  std::string p = Inside(base, name);
  // Unlike Inspect, no links are followed; the name is joined to the base as it is.
  if (p.empty() || Fault(Op::Inspect, nullptr, p)) return Kind::kUnknown;
  if (links.count(p) || specials.count(p)) return Kind::kOther;
  if (folders.count(p)) return Kind::kFolder;
  return files.count(p) ? Kind::kFile : Kind::kNone;
}

FileHandle FakePlatform::CreateAt(FolderHandle base, const char* name, FileId* id) {
  std::string p = Inside(base, name);
  if (p.empty() || Fault(Op::Create, nullptr, p) || Taken(p)) return kBadFile;
  // Creates or empties the entry. Ids rise from nextId, so a FileId names one creation even if the
  // same name is made again.
  files[p].clear();
  fileIds[p] = nextId;
  if (id != nullptr) {
    *id = FileId();
    id->index = nextId;
  }
  ++nextId;
  int h = nextHandle++;
  handles[h] = Handle{p, 0, true};
  return h;
}

bool FakePlatform::RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) {
  std::string f = Inside(base, from), t = Inside(base, to);
  // Fault is asked with the target path. The source must still carry id, and the target must not
  // be a folder.
  if (f.empty() || Fault(Op::Rename, nullptr, t) || !SameFile(f, id) || folders.count(t)) return false;
  if (!replace && Taken(t)) return false;
  // A rename fails while any handle is open on the source.
  for (const auto& h : handles)
    if (h.second.path == f) return false;
  // Replacing drops any link, special or hard link at the target; the content's id, times and mode
  // move with it.
  links.erase(t);
  specials.erase(t);
  hardLinks.erase(t);
  files[t] = files[f];
  files.erase(f);
  fileIds[t] = fileIds[f];
  fileIds.erase(f);
  auto time = fileTimes.find(f);
  if (time != fileTimes.end()) {
    fileTimes[t] = time->second;
    fileTimes.erase(time);
  }
  auto mode = fileModes.find(f);
  if (mode != fileModes.end()) {
    fileModes[t] = mode->second;
    fileModes.erase(mode);
  }
  return true;
}

bool FakePlatform::RemoveAt(FolderHandle base, const char* name, const FileId& id) {
  std::string p = Inside(base, name);
  // The id check keeps a file created again under the same name from being removed. fileModes is
  // left as it is.
  if (p.empty() || Fault(Op::Remove, nullptr, p) || !SameFile(p, id)) return false;
  for (const auto& h : handles)
    if (h.second.path == p) return false;
  files.erase(p);
  fileIds.erase(p);
  fileTimes.erase(p);
  return true;
}

bool FakePlatform::RemoveFolderAt(FolderHandle base, const char* name) {
  std::string p = Inside(base, name);
  if (p.empty() || Fault(Op::Remove, nullptr, p) || !folders.count(p)) return false;
  // Only an empty folder that nothing holds open.
  const std::string inside = p + "\\";
  const auto under = [&inside](const std::string& n) { return n.compare(0, inside.size(), inside) == 0; };
  for (const auto& f : files)
    if (under(f.first)) return false;
  for (const auto& l : links)
    if (under(l.first)) return false;
  for (const auto& n : specials)
    if (under(n)) return false;
  for (const auto& f : folders)
    if (under(f)) return false;
  for (const auto& h : folderHandles)
    if (h.second == p) return false;
  folders.erase(p);
  return true;
}

bool FakePlatform::CreatePrivateFolder(char* path, size_t capacity) {
  // sizeof kUnique counts the terminator, so a path of length 10 needs a capacity of at least 18;
  // the suffix is appended in place with its terminator.
  static const char kUnique[] = ".Xq3v9Z";
  size_t length = std::strlen(path);
  if (Fault(Op::PrivateFolder, nullptr, path) || length + sizeof kUnique > capacity) return false;
  std::string p = Resolve(Norm(std::string(path) + kUnique), false);
  if (Taken(p)) return false;
  std::memcpy(path + length, kUnique, sizeof kUnique);
  folders.insert(p);
  createdFolders.push_back(p);
  return true;
}

// Only a Fault can make this fail; the buffer is never touched.
bool FakePlatform::LongName(char*, size_t) { return !Fault(Op::LongName, nullptr); }

DriveKind FakePlatform::DriveKindOf(const char* root) {
  // Only the first character is checked, without regard to case.
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  return validDrives.count(letter) ? DriveKind::kFixed : DriveKind::kNone;
}

bool FakePlatform::VolumeLabel(const char* drive, char* label, uint32_t capacity) {
  // Every call is logged. Each call uses up one scripted label, even a failing one.
  labelDrives.emplace_back(drive);
  if (Fault(Op::VolumeLabel, nullptr, drive) || labels.empty() || capacity == 0) {
    if (!labels.empty()) labels.pop_front();
    return false;
  }
  std::string value = labels.front();
  labels.pop_front();
  // Cut to the capacity, as the system does with a long name.
  size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  std::memcpy(label, value.data(), n);
  label[n] = '\0';
  auto disk = diskFiles.find(value);
  if (disk != diskFiles.end())
    for (const auto& file : disk->second) files[Norm(file.first)] = file.second;
  return true;
}

static uint32_t CopyOut(const std::string& value, char* buffer, uint32_t capacity) {
  // When the buffer is too small, nothing is written and the size needed, terminator included, is
  // returned. Otherwise the length without the terminator is returned. A 4-character value gives 5
  // at capacity 4 and 4 at capacity 5.
  if (value.size() + 1 > capacity) return static_cast<uint32_t>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<uint32_t>(value.size());
}

uint32_t FakePlatform::ModulePath(char* buffer, uint32_t capacity) {
  // Unlike the other queries, a buffer that is too small gives 0 rather than the size needed.
  if (modulePath.size() + 1 > capacity) return 0;
  return CopyOut(modulePath, buffer, capacity);
}

uint32_t FakePlatform::GetEnv(const char* name, char* buffer, uint32_t capacity) {
  auto it = env.find(name);
  if (it == env.end()) return 0;
  return CopyOut(it->second, buffer, capacity);
}

uint32_t FakePlatform::SystemFolder(char* buffer, uint32_t capacity) {
  if (systemFolder.empty()) return 0;
  return CopyOut(systemFolder, buffer, capacity);
}

uint32_t FakePlatform::CurrentFolder(char* buffer, uint32_t capacity) {
  return CopyOut(currentFolder, buffer, capacity);
}

bool FakePlatform::SetCurrentFolder(const char* path) {
  // The path is stored as given, without checking that the folder exists.
  currentFolder = path;
  return true;
}

// A stand-in OEM page: 0x82 (OEM e acute) becomes 0xE9 (ANSI e acute).
void FakePlatform::ConvertOemToAnsi(char* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(text[i]) == 0x82) text[i] = static_cast<char>(0xE9);
}

int FakePlatform::CharLength(const char* text) {
  if (*text == '\0') return 0;
  // Two bytes only when the first is a lead byte and a second byte follows; an empty string gives
  // 0.
  if (leadBytes.count(static_cast<unsigned char>(*text)) && text[1] != '\0') return 2;
  return 1;
}

void* FakePlatform::Alloc(size_t size) {
  long long forced;
  if (Fault(Op::Alloc, &forced)) return nullptr;
  ++liveBlocks;
  return std::calloc(1, size);
}

void FakePlatform::Free(void* block) {
  // Freeing null does not change liveBlocks.
  if (block) --liveBlocks;
  std::free(block);
}

int FakePlatform::ShowBox(WindowRef owner, const char* text, const char* caption, unsigned type) {
  // With a box sink set, the sink answers and nothing is recorded.
  if (boxSink_ != nullptr) return boxSink_->TakeBox(text, caption, type);
  int answer;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  } else {
    // With no scripted answer left, the default follows the buttons: Yes for yes/no and
    // yes/no/cancel, Abort for abort/retry/ignore, OK otherwise.
    switch (type & kBoxButtons) {
      case kBoxYesNo:
      case kBoxYesNoCancel: answer = kAnswerYes; break;
      case kBoxAbortRetryIgnore: answer = kAnswerAbort; break;
      default: answer = kAnswerOk;
    }
  }
  boxes.push_back(Box{owner, text, caption, type, answer});
  // Keeps a snapshot of the file names present at each box, so a test can check what existed when
  // it appeared.
  std::set<std::string> present;
  for (const auto& file : files) present.insert(file.first);
  filesAtBox.push_back(present);
  return answer;
}

bool FakePlatform::Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                              size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  // Every crypto call shares the one Op::Crypto counter, so the nth-call entries in faults count
  // across all of them.
  if (Fault(Op::Crypto, nullptr)) return false;
  return crypto->Pbkdf2Sha1(password, passwordLength, salt, saltLength, iterations, out, outLength);
}

Platform::CryptoHandle FakePlatform::AesKey(const uint8_t* key, size_t keyLength) {
  if (Fault(Op::Crypto, nullptr)) return kBadCrypto;
  CryptoHandle h = crypto->AesKey(key, keyLength);
  // cryptoKeys rises for each key handed out and falls in CryptoRelease for any handle other than
  // kBadCrypto.
  if (h != kBadCrypto) ++cryptoKeys;
  return h;
}

bool FakePlatform::AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) {
  return !Fault(Op::Crypto, nullptr) && crypto->AesEncryptBlocks(key, in, out, count);
}

Platform::CryptoHandle FakePlatform::HmacSha1Key(const uint8_t* key, size_t keyLength) {
  if (Fault(Op::Crypto, nullptr)) return kBadCrypto;
  CryptoHandle h = crypto->HmacSha1Key(key, keyLength);
  if (h != kBadCrypto) ++cryptoKeys;
  return h;
}

bool FakePlatform::HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) {
  return !Fault(Op::Crypto, nullptr) && crypto->HmacSha1Update(mac, data, count);
}

bool FakePlatform::HmacSha1Final(CryptoHandle mac, uint8_t* digest) {
  return !Fault(Op::Crypto, nullptr) && crypto->HmacSha1Final(mac, digest);
}

void FakePlatform::CryptoRelease(CryptoHandle key) {
  if (key != kBadCrypto) --cryptoKeys;
  crypto->Release(key);
}

}  // namespace sfx
