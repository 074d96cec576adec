// 32-bit builds: 64-bit inode numbers, directory offsets and file sizes make
// stat, readdir and open fail with EOVERFLOW unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include "platform/posix/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sfx {

namespace {

// Both separators name components; the file system knows only '/'.
std::string Native(const char* path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

uint32_t CopyOut(const std::string& value, char* buffer, uint32_t capacity) {
  if (value.size() + 1 > capacity) return static_cast<uint32_t>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<uint32_t>(value.size());
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (i > 0) commandLine_ += ' ';
    bool quote = std::strchr(argv[i], ' ') != nullptr || (i > 0 && argv[i][0] == '\0');
    if (quote) commandLine_ += '"';
    commandLine_ += argv[i];
    if (quote) commandLine_ += '"';
  }
}

namespace {

// 256 KiB: a quarter of the system calls of 64 KiB blocks for a large
// entry, and still well within the stub's memory budget.
constexpr uint32_t kBlock = 262144;
constexpr uint32_t kSideBlock = 16384;
// A read this large gains nothing from the block, only a second copy: the
// self-check reads the whole program in pieces of this size at start-up.
constexpr uint32_t kDirectRead = 32768;
uint8_t readBlock[kBlock];
uint8_t writeBlock[kBlock];
uint8_t sideBlock[kSideBlock];

// Set on the helper thread: it closes only files of its own, so that the
// blocks of the archive, which the run's thread keeps, are not looked at.
thread_local bool onHelper = false;

// read() (at < 0) or pread() at `at` until count bytes, the end of the file
// or an error (-1).
int32_t ReadFully(int fd, void* buffer, uint32_t count, long long at = -1) {
  uint32_t done = 0;
  while (done < count) {
    char* to = static_cast<char*>(buffer) + done;
    ssize_t n = at < 0 ? ::read(fd, to, count - done) : ::pread(fd, to, count - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// write() until count bytes or an error; the bytes written, -1 when none.
int32_t WriteFully(int fd, const void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// Where a seek of the given origin counts from; the end of a file whose
// length cannot be had is taken as before its start, so the seek fails.
long long SeekBase(int fd, int origin, long long current) {
  if (origin == kSeekCurrent) return current;
  if (origin != kSeekEnd) return 0;
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -(1LL << 62);
}

}  // namespace

FileHandle PosixPlatform::Open(const char* path, OpenMode mode) {
  int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kBadFile;
  // A second reader beside the archive's (the central directory read
  // alongside the walk, the entry-point check) reads for itself, so that the
  // archive keeps its read-ahead block.
  if (mode != OpenMode::kArchive) {
    side_ = SideBlock();
    side_.file = fd;
  }
  return fd;
}

// Gives the file its position back and lets the block go.
void PosixPlatform::DetachReadAhead() {
  if (in_.file != kBadFile && in_.pos < in_.length)
    ::lseek(in_.file, static_cast<off_t>(in_.blockStart + in_.pos), SEEK_SET);
  in_ = ReadAhead();
}

int32_t PosixPlatform::ReadSide(void* buffer, uint32_t count) {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  const bool onward = side_.at == side_.lastEnd;
  while (done < count) {
    const long long at = side_.at;
    if (at >= side_.blockStart && at < side_.blockStart + side_.length) {
      uint32_t piece = static_cast<uint32_t>(side_.blockStart + side_.length - at);
      if (piece > count - done) piece = count - done;
      std::memcpy(to + done, sideBlock + (at - side_.blockStart), piece);
      side_.at += piece;
      done += piece;
      continue;
    }
    // Reading on fills the block; a jump away, or a large read, goes
    // straight to the caller.
    if (!onward || count - done >= kSideBlock) {
      int32_t n = ReadFully(side_.file, to + done, count - done, at);
      if (n < 0) return -1;
      side_.at += n;
      done += static_cast<uint32_t>(n);
      break;
    }
    int32_t n = ReadFully(side_.file, sideBlock, kSideBlock, at);
    if (n < 0) return -1;
    side_.blockStart = at;
    side_.length = static_cast<uint32_t>(n);
    if (n == 0) break;
  }
  side_.lastEnd = side_.at;
  return static_cast<int32_t>(done);
}

int32_t PosixPlatform::Read(FileHandle file, void* buffer, uint32_t count) {
  if (file == side_.file) return ReadSide(buffer, count);
  if (file != in_.file) {
    DetachReadAhead();
    off_t here = ::lseek(file, 0, SEEK_CUR);
    if (here < 0) return ReadFully(file, buffer, count);
    in_.file = file;
    in_.blockStart = here;
  }
  uint8_t* to = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (in_.pos == in_.length) {
      in_.blockStart += in_.length;
      in_.pos = in_.length = 0;
      // Large reads go straight to the caller.
      if (count - done >= kDirectRead) {
        int32_t n = ReadFully(file, to + done, count - done);
        if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        in_.blockStart += n;
        return static_cast<int32_t>(done + static_cast<uint32_t>(n));
      }
      int32_t n = ReadFully(file, readBlock, kBlock);
      if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      if (n == 0) break;
      in_.length = static_cast<uint32_t>(n);
    }
    uint32_t piece = in_.length - in_.pos;
    if (piece > count - done) piece = count - done;
    std::memcpy(to + done, readBlock + in_.pos, piece);
    in_.pos += piece;
    done += piece;
  }
  return static_cast<int32_t>(done);
}

bool PosixPlatform::FlushWriteBehind() {
  if (out_.file == kBadFile || out_.length == 0) return !out_.failed;
  int32_t n = WriteFully(out_.file, writeBlock, out_.length);
  if (n != static_cast<int32_t>(out_.length)) out_.failed = true;
  out_.length = 0;
  return !out_.failed;
}

int32_t PosixPlatform::Write(FileHandle file, const void* buffer, uint32_t count) {
  if (file != out_.file) {
    FlushWriteBehind();
    out_ = WriteBehind();
    out_.file = file;
  }
  if (count > kBlock - out_.length) {
    if (!FlushWriteBehind()) return -1;
    if (count >= kBlock) return WriteFully(file, buffer, count);
  }
  if (out_.failed) return -1;
  std::memcpy(writeBlock + out_.length, buffer, count);
  out_.length += count;
  return static_cast<int32_t>(count);
}

int64_t PosixPlatform::Seek(FileHandle file, int64_t offset, int origin) {
  if (file == out_.file && !FlushWriteBehind()) return -1;
  if (file == side_.file) {
    long long target = SeekBase(file, origin, side_.at) + offset;
    if (target < 0) return -1;
    side_.at = target;
    return target;
  }
  if (file == in_.file) {
    long long target = SeekBase(file, origin, in_.blockStart + in_.pos) + offset;
    if (target < 0) return -1;
    // Forward skips within the block cost no system call.
    if (target >= in_.blockStart && target <= in_.blockStart + in_.length) {
      in_.pos = static_cast<uint32_t>(target - in_.blockStart);
      return target;
    }
    off_t pos = ::lseek(file, static_cast<off_t>(target), SEEK_SET);
    if (pos < 0) return -1;
    in_.blockStart = pos;
    in_.pos = in_.length = 0;
    return pos;
  }
  off_t pos = ::lseek(file, static_cast<off_t>(offset), origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool PosixPlatform::Close(FileHandle file) {
  if (!onHelper && file == side_.file) side_ = SideBlock();
  bool stored = true;
  if (file == out_.file) {
    stored = FlushWriteBehind();
    out_ = WriteBehind();
  }
  if (!onHelper && file == in_.file) in_ = ReadAhead();
  PinOnClose(file);
  return ::close(file) == 0 && stored;
}

void PosixPlatform::ReadUmask() {
  if (umask_ < 0) {
    umask_ = static_cast<int>(::umask(0));
    ::umask(static_cast<mode_t>(umask_));
  }
}

bool PosixPlatform::SetFileMode(FileHandle file, uint32_t mode) {
  ReadUmask();
  const mode_t mask = static_cast<mode_t>(umask_);
  // Never set-user-ID, set-group-ID or sticky. The mode CreateAt gave the
  // file needs no second call.
  const mode_t wanted = static_cast<mode_t>(mode & 0777 & ~mask);
  if (wanted == (0666 & ~mask)) return true;
  return ::fchmod(file, wanted) == 0;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool SameFields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

time_t PosixPlatform::LocalToUnix(const struct tm& local) {
  // mktime() examines the zone file anew on every call (a stat per file);
  // localtime_r() does not. The shift of the last answer is tried first and
  // kept where it gives back the same fields and the offset stays the same a
  // day to either side; near a change of offset mktime() decides, as before.
  const long long asUtc =
      DaysFromCivil(1900LL + local.tm_year, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) *
          86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  if (shiftKnown_) {
    const long long guess = asUtc - shift_;
    const time_t at = static_cast<time_t>(guess), before = static_cast<time_t>(guess - 86400),
                 after = static_cast<time_t>(guess + 86400);
    struct tm here, earlier, later;
    if (before == guess - 86400 && after == guess + 86400 && localtime_r(&at, &here) != nullptr &&
        SameFields(here, local) && localtime_r(&before, &earlier) != nullptr &&
        localtime_r(&after, &later) != nullptr && earlier.tm_gmtoff == here.tm_gmtoff &&
        later.tm_gmtoff == here.tm_gmtoff)
      return at;
  }
  struct tm t = local;
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  if (when != static_cast<time_t>(-1)) {
    shift_ = asUtc - static_cast<long long>(when);
    shiftKnown_ = true;
  }
  return when;
}

bool PosixPlatform::SetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  // Data written later would move the time again.
  if (file == out_.file) FlushWriteBehind();
  struct tm t = {};
  t.tm_year = 80 + (dosDate >> 9);
  t.tm_mon = ((dosDate >> 5) & 15) - 1;
  t.tm_mday = dosDate & 31;
  t.tm_hour = dosTime >> 11;
  t.tm_min = (dosTime >> 5) & 63;
  t.tm_sec = (dosTime & 31) * 2;
  t.tm_isdst = -1;
  time_t when = LocalToUnix(t);
  if (when == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::futimens(file, times) == 0;
}

bool PosixPlatform::PathExists(const char* path, bool* isFolder) {
  struct stat st;
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  if (isFolder != nullptr && S_ISDIR(st.st_mode)) *isFolder = true;
  return true;
}

bool PosixPlatform::CreateFolder(const char* path) {
  return ::mkdir(Native(path).c_str(), 0777) == 0;
}

Platform::Kind PosixPlatform::Inspect(const char* path) {
  struct stat st;
  if (::lstat(Native(path).c_str(), &st) != 0) return errno == ENOENT ? Kind::kNone : Kind::kUnknown;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return Kind::kOther;
}

bool PosixPlatform::Remove(const char* path) { return ::remove(Native(path).c_str()) == 0; }

namespace {

#ifdef O_PATH
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

Platform::Kind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Platform::Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Platform::Kind::kFolder;
  return Platform::Kind::kOther;
}

FileId IdOf(const struct stat& st) {
  FileId id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  return id;
}

// True while name in folder is the file id itself (not a link to it).
bool StillThere(int folder, const char* name, const FileId& id) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && IdOf(st) == id;
}

}  // namespace

FolderHandle PosixPlatform::OpenFolder(const char* path) {
  int fd = ::open(Native(path).c_str(), kFolderOpen);
  return fd < 0 ? kBadFolder : fd;
}

FolderHandle PosixPlatform::OpenFolderAt(FolderHandle base, const char* name, bool create, Kind* found) {
  Kind kind = Kind::kUnknown;
  bool made = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW with O_DIRECTORY: a link is refused, never followed.
    int fd = ::openat(static_cast<int>(base), name, kFolderOpen | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (found != nullptr) *found = made ? Kind::kNone : Kind::kFolder;
        return fd;
      }
      ::close(fd);
      kind = Kind::kOther;
      break;
    }
    if (errno != ENOENT) {
      struct stat st;
      if (::fstatat(static_cast<int>(base), name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = KindOf(st);
      if (kind == Kind::kFolder) kind = Kind::kUnknown;  // there, but not to be opened
      break;
    }
    kind = Kind::kNone;
    if (!create || attempt > 0) break;
    // Made by someone else meanwhile is as good; the open decides.
    made = ::mkdirat(static_cast<int>(base), name, 0777) == 0;
    if (!made && errno != EEXIST) break;
  }
  if (found != nullptr) *found = kind;
  return kBadFolder;
}

bool PosixPlatform::RemoveFolderAt(FolderHandle base, const char* name) {
  // A link in its place is not a folder: the call fails on it.
  return ::unlinkat(static_cast<int>(base), name, AT_REMOVEDIR) == 0;
}

void PosixPlatform::CloseFolder(FolderHandle folder) {
  if (folder != kBadFolder) ::close(static_cast<int>(folder));
}

Platform::Kind PosixPlatform::InspectAt(FolderHandle base, const char* name) {
  struct stat st;
  if (::fstatat(static_cast<int>(base), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Kind::kNone : Kind::kUnknown;
  return KindOf(st);
}

FileHandle PosixPlatform::CreateAt(FolderHandle base, const char* name, FileId* id) {
  // O_EXCL refuses any name that exists, a dangling link too; O_NOFOLLOW
  // says the same for links where O_EXCL would not be honoured.
  int fd = ::openat(static_cast<int>(base), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return kBadFile;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    ::unlinkat(static_cast<int>(base), name, 0);
    return kBadFile;
  }
  if (id != nullptr) *id = IdOf(st);
  pthread_mutex_lock(&pinLock_);
  pins_.push_back(Pin{IdOf(st), fd, -1});
  pthread_mutex_unlock(&pinLock_);
  return fd;
}

void PosixPlatform::PinOnClose(int fd) {
  pthread_mutex_lock(&pinLock_);
  for (Pin& p : pins_) {
    if (p.fd == fd) {
      p.pin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      p.fd = -1;
      break;
    }
  }
  pthread_mutex_unlock(&pinLock_);
}

void PosixPlatform::Unpin(const FileId& id) {
  pthread_mutex_lock(&pinLock_);
  for (size_t i = 0; i < pins_.size(); ++i) {
    if (pins_[i].id == id) {
      if (pins_[i].pin >= 0) ::close(pins_[i].pin);
      pins_.erase(pins_.begin() + static_cast<long>(i));
      break;
    }
  }
  pthread_mutex_unlock(&pinLock_);
}

namespace {

struct HelperStart {
  void (*body)(void*);
  void* arg;
};

void* RunHelper(void* start) {
  HelperStart go = *static_cast<HelperStart*>(start);
  delete static_cast<HelperStart*>(start);
  onHelper = true;
  go.body(go.arg);
  return nullptr;
}

}  // namespace

bool PosixPlatform::StartHelper(void (*body)(void*), void* arg) {
  if (helperRunning_) return false;
  // Read here, on the thread that makes the files: reading it sets it for a
  // moment, which must not meet a file being made.
  ReadUmask();
  // One processor (or one allowed to us): a second thread only adds switches.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return false;
  // The thread is born with every signal blocked: a stop signal reaches the
  // run's thread, whose waits it must end.
  sigset_t all, previous;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
  HelperStart* start = new HelperStart{body, arg};
  const bool made = pthread_create(&helper_, nullptr, RunHelper, start) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!made) delete start;
  helperRunning_ = made;
  return made;
}

void PosixPlatform::JoinHelper() {
  if (!helperRunning_) return;
  pthread_join(helper_, nullptr);
  helperRunning_ = false;
}

namespace {

// A count the threads change without a lock, and a lock and condition for
// a wait: a post of several wakes a waiter once (sem_post makes a system
// call for each), and a post with nobody waiting makes none. A waiter tells
// it waits before it looks at the count, under the lock the poster takes to
// wake it: no wake-up is lost.
struct CountedSignal {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t moved = PTHREAD_COND_INITIALIZER;
  std::atomic<unsigned> count{0};
  std::atomic<unsigned> waiting{0};
};

bool TakeOne(CountedSignal* s) {
  unsigned seen = s->count.load();
  while (seen > 0) {
    if (s->count.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

CountedSignal* AsSignal(Platform::Semaphore semaphore) { return reinterpret_cast<CountedSignal*>(semaphore); }

}  // namespace

Platform::Semaphore PosixPlatform::NewSemaphore(unsigned initial) {
  CountedSignal* signal = new CountedSignal;
  signal->count = initial;
  return reinterpret_cast<Semaphore>(signal);
}

void PosixPlatform::Post(Semaphore semaphore, unsigned count) {
  CountedSignal* s = AsSignal(semaphore);
  s->count.fetch_add(count);
  if (s->waiting.load() > 0) {
    pthread_mutex_lock(&s->lock);
    pthread_cond_signal(&s->moved);
    pthread_mutex_unlock(&s->lock);
  }
}

bool PosixPlatform::TryAwait(Semaphore semaphore) { return TakeOne(AsSignal(semaphore)); }

void PosixPlatform::Await(Semaphore semaphore) {
  CountedSignal* s = AsSignal(semaphore);
  // The other thread is often a few steps from posting: a short look first
  // spares both a sleep and a wake-up.
  for (int spin = 0; spin < 300; ++spin) {
    if (TakeOne(s)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Then a while longer giving the processor to whoever else wants it: a
  // sleep would cost the poster a wake-up call, and the sleeper a switch.
  for (int turn = 0; turn < 100; ++turn) {
    if (TakeOne(s)) return;
    sched_yield();
  }
  pthread_mutex_lock(&s->lock);
  s->waiting.fetch_add(1);
  while (!TakeOne(s)) pthread_cond_wait(&s->moved, &s->lock);
  s->waiting.fetch_sub(1);
  pthread_mutex_unlock(&s->lock);
}

void PosixPlatform::FreeSemaphore(Semaphore semaphore) { delete AsSignal(semaphore); }

bool PosixPlatform::RenameAt(FolderHandle base, const char* from, const char* to, const FileId& id, bool replace) {
  int folder = static_cast<int>(base);
  if (!StillThere(folder, from, id)) return false;
  if (replace) {
    if (::renameat(folder, from, folder, to) != 0) return false;
    Unpin(id);
    return true;
  }
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, folder, from, folder, to, kNoReplace) == 0) {
    Unpin(id);
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // File systems without the flag: a second name, which link() never puts
  // over anything, then the temporary one goes.
  if (::linkat(folder, from, folder, to, 0) != 0) return false;
  ::unlinkat(folder, from, 0);
  Unpin(id);
  return true;
}

bool PosixPlatform::RemoveAt(FolderHandle base, const char* name, const FileId& id) {
  int folder = static_cast<int>(base);
  bool removed = StillThere(folder, name, id) && ::unlinkat(folder, name, 0) == 0;
  // Whatever came of it, the run is done with the file.
  Unpin(id);
  return removed;
}

bool PosixPlatform::CreatePrivateFolder(char* path, size_t capacity) {
  static const char kUnique[] = ".XXXXXX";
  size_t length = std::strlen(path);
  if (length + sizeof kUnique > capacity) return false;
  std::string name = Native(path) + kUnique;
  if (::mkdtemp(&name[0]) == nullptr) return false;  // mode 0700
  std::memcpy(path, name.c_str(), name.size() + 1);
  return true;
}

bool PosixPlatform::LongName(char* path, size_t) {
  struct stat st;
  return ::stat(Native(path).c_str(), &st) == 0;
}

uint32_t PosixPlatform::ModulePath(char* buffer, uint32_t capacity) {
  if (capacity == 0) return 0;
  ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
  if (n <= 0 || static_cast<uint32_t>(n) >= capacity - 1) return 0;
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

uint32_t PosixPlatform::GetEnv(const char* name, char* buffer, uint32_t capacity) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  return CopyOut(value, buffer, capacity);
}

uint32_t PosixPlatform::SystemFolder(char*, uint32_t) { return 0; }

uint32_t PosixPlatform::CurrentFolder(char* buffer, uint32_t capacity) {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) == nullptr) return 0;
  return CopyOut(path, buffer, capacity);
}

bool PosixPlatform::SetCurrentFolder(const char* path) { return ::chdir(Native(path).c_str()) == 0; }

void* PosixPlatform::Alloc(size_t size) { return std::calloc(1, size); }
void PosixPlatform::Free(void* block) { std::free(block); }

}  // namespace sfx
