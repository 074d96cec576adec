#include "archive/write_behind.h"

#include <cstring>
#include <new>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "codec/crc32.h"
#include "core/fatal.h"
#include "core/format_text.h"
#include "resources/catalogue.h"

namespace sfx {

namespace {

// Slots in flight and the data a write slot holds: about a megabyte behind
// the run at most.
constexpr unsigned kSlots = 32;
constexpr uint32_t kSlotData = 32 * 1024;
// Slots handed over (or freed) before the other thread is told: one wake-up
// for several steps rather than one for each.
constexpr unsigned kBatch = 8;
// The record of folders made since the last settle; when full, the run
// settles to empty it.
constexpr size_t kMadeBytes = 8192;

enum Fault { kNoFault, kWriteFault, kCreateFault, kReplaceFault, kCrcFault };

// Letter case beyond ASCII is the file system's own (and may fold to ASCII):
// such a name may be any other.
bool Unsure(const char* name) {
  for (; *name != '\0'; ++name)
    if (static_cast<unsigned char>(*name) >= 0x80 || *name == '~') return true;
  return false;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

}  // namespace

struct WriteBehind::Job {
  enum class Kind : uint8_t { kCreate, kWrite, kClose, kRename, kCloseFolder, kStop };
  Kind kind = Kind::kStop;
  uint32_t count = 0;  // bytes (kWrite), mode bits (kCreate)
  uint16_t date = 0;
  uint16_t time = 0;
  FolderHandle folder = kBadFolder;
  bool replacing = false;
  bool replaceAppeared = false;
  bool checkCrc = false;
  uint32_t crc = 0;    // what the file's CRC should be (kRename)
  uint32_t round = 0;  // the settle round it was handed over in
  uint32_t seq = 0;    // its place in the order of all steps
  uint8_t* data = nullptr;  // kSlotData bytes
  char name[kNameBuffer] = {};  // the final name (kCreate, kRename)
  char display[kNameBuffer] = {};
};

bool WriteBehind::Start(uint32_t tempCounter) {
  if (running_) return true;
  tempCounter_ = tempCounter;
  // The processor's facts are looked up here, not by two threads at once.
  CrcFoldingAvailable();
  free_ = p_.NewSemaphore(kSlots);
  ready_ = p_.NewSemaphore(0);
  // No semaphores, no second thread: nothing else is asked of the system.
  if (free_ != Platform::kBadSemaphore && ready_ != Platform::kBadSemaphore) {
    jobs_ = static_cast<Job*>(p_.Alloc(sizeof(Job) * kSlots));
    data_ = static_cast<uint8_t*>(p_.Alloc(static_cast<size_t>(kSlotData) * kSlots));
    madeFolders_ = static_cast<char*>(p_.Alloc(kMadeBytes));
  }
  if (jobs_ != nullptr && data_ != nullptr && madeFolders_ != nullptr) {
    for (unsigned i = 0; i < kSlots; ++i) {
      new (&jobs_[i]) Job();
      jobs_[i].data = data_ + static_cast<size_t>(i) * kSlotData;
    }
    next_ = taken_ = untold_ = 0;
    seq_ = faultSeq_ = 0;
    madeUsed_ = 0;
    fault_ = kNoFault;
    unnamed_ = 0;
    writeOpen_ = made_ = folderHeld_ = false;
    file_ = kBadFile;
    if (p_.StartHelper(&WriteBehind::Body, this)) {
      running_ = true;
      s_.behind = this;
      return true;
    }
  }
  if (free_ != Platform::kBadSemaphore) p_.FreeSemaphore(free_);
  if (ready_ != Platform::kBadSemaphore) p_.FreeSemaphore(ready_);
  free_ = ready_ = Platform::kBadSemaphore;
  if (jobs_ != nullptr) p_.Free(jobs_);
  if (data_ != nullptr) p_.Free(data_);
  if (madeFolders_ != nullptr) p_.Free(madeFolders_);
  jobs_ = nullptr;
  data_ = nullptr;
  madeFolders_ = nullptr;
  return false;
}

WriteBehind::Job& WriteBehind::NextSlot() {
  HandOpenWrite();
  // Before waiting, the thread is told of everything handed over: it can
  // free no slot it has not been given.
  if (!p_.TryAwait(free_)) {
    Tell();
    p_.Await(free_);
  }
  Job& job = jobs_[next_];
  job.round = round_;
  job.seq = seq_++;
  return job;
}

void WriteBehind::Hand() {
  next_ = (next_ + 1) % kSlots;
  if (++untold_ >= kBatch) Tell();
}

void WriteBehind::Tell() {
  if (untold_ == 0) return;
  p_.Post(ready_, untold_);
  untold_ = 0;
}

void WriteBehind::HandOpenWrite() {
  if (!writeOpen_) return;
  writeOpen_ = false;
  Hand();
}

void WriteBehind::Create(FolderHandle folder, const char* name, uint32_t mode, const char* display) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kCreate;
  job.folder = folder;
  job.count = mode;
  FormatText(job.name, sizeof job.name, "%s", name);
  FormatText(job.display, sizeof job.display, "%s", display);
  Hand();
}

uint8_t* WriteBehind::WriteArea(uint32_t count, const char* display) {
  if (writeOpen_) {
    const Job& open = jobs_[next_];
    if (count > kSlotData - open.count) HandOpenWrite();
  }
  if (!writeOpen_) OpenWrite(display);
  Job& job = jobs_[next_];
  return job.data + job.count;
}

void WriteBehind::OpenWrite(const char* display) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kWrite;
  job.count = 0;
  FormatText(job.display, sizeof job.display, "%s", display);
  writeOpen_ = true;
}

void WriteBehind::Write(const uint8_t* data, uint32_t count, const char* display) {
  if (writeOpen_) {
    // Gathered in place (WriteArea): taken as it is.
    Job& job = jobs_[next_];
    if (data == job.data + job.count && count <= kSlotData - job.count) {
      job.count += count;
      return;
    }
  }
  while (count > 0) {
    if (writeOpen_) {
      const Job& open = jobs_[next_];
      if (open.count == kSlotData || count > kSlotData - open.count)
        HandOpenWrite();
    }
    if (!writeOpen_) OpenWrite(display);
    Job& job = jobs_[next_];
    uint32_t piece = kSlotData - job.count;
    if (piece > count) piece = count;
    std::memcpy(job.data + job.count, data, piece);
    job.count += piece;
    data += piece;
    count -= piece;
  }
}

void WriteBehind::Close(uint16_t dosDate, uint16_t dosTime, const char* display) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kClose;
  job.date = dosDate;
  job.time = dosTime;
  FormatText(job.display, sizeof job.display, "%s", display);
  Hand();
}

void WriteBehind::Rename(FolderHandle folder, const char* name, bool replacing, bool replaceAppeared, bool checkCrc,
                         uint32_t crc, const char* display) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kRename;
  job.folder = folder;
  FormatText(job.name, sizeof job.name, "%s", name);
  job.replacing = replacing;
  job.replaceAppeared = replaceAppeared;
  job.checkCrc = checkCrc;
  job.crc = crc;
  FormatText(job.display, sizeof job.display, "%s", display);
  Hand();
}

void WriteBehind::CloseFolder(FolderHandle folder) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kCloseFolder;
  job.folder = folder;
  Hand();
}

void WriteBehind::FolderMade(HeldFolders& held, const char* path, size_t length) {
  if (!running_) return;
  held_ = &held;
  if (madeUsed_ + sizeof seq_ + length + 1 > kMadeBytes) {
    Drain();
    if (fault_ != kNoFault) {
      // Made behind the failure, and not recorded: it goes first.
      size_t name = length;
      while (name > 0 && !IsSeparator(path[name - 1])) --name;
      char last[kNameBuffer] = {};
      const size_t n = length - name < sizeof last - 1 ? length - name : sizeof last - 1;
      std::memcpy(last, path + name, n);
      p_.CloseFolder(held.levels[--held.count]);
      p_.RemoveFolderAt(held.Leaf(), last);
    }
    // Reports the failure, or empties the record.
    Settle();
  }
  std::memcpy(madeFolders_ + madeUsed_, &seq_, sizeof seq_);
  std::memcpy(madeFolders_ + madeUsed_ + sizeof seq_, path, length);
  madeFolders_[madeUsed_ + sizeof seq_ + length] = '\0';
  madeUsed_ += sizeof seq_ + length + 1;
}

// The folders made after the failed step was handed over, the last made
// first, each reached from the unzip folder one level at a time and removed
// only while empty. The levels the run holds above the failed file's folder
// (or all, below the unzip folder) are closed first, the run being over: a
// held folder cannot be removed everywhere.
void WriteBehind::UnmakeFolders() {
  if (held_ == nullptr || madeUsed_ == 0) return;
  HeldFolders& held = *held_;
  while (held.count > 1 && !(made_ && held.Leaf() == fileFolder_)) p_.CloseFolder(held.levels[--held.count]);
  const FolderHandle root = held.levels[0];
  while (madeUsed_ > 0) {
    // The last record (a count's bytes may be zero: found from the front).
    size_t start = 0;
    for (size_t r = 0; r < madeUsed_;) {
      const size_t end = r + sizeof seq_ + std::strlen(madeFolders_ + r + sizeof seq_) + 1;
      if (end == madeUsed_) start = r;
      r = end;
    }
    uint32_t seq;
    std::memcpy(&seq, madeFolders_ + start, sizeof seq);
    char* path = madeFolders_ + start + sizeof seq;
    madeUsed_ = start;
    if (seq <= faultSeq_) break;
    FolderHandle base = root;
    char* name = path;
    bool reached = true;
    for (char* p = path; *p != '\0'; ++p) {
      if (!IsSeparator(*p)) continue;
      *p = '\0';
      FolderHandle next = p_.OpenFolderAt(base, name, false, nullptr);
      if (base != root) p_.CloseFolder(base);
      base = next;
      name = p + 1;
      if (next == kBadFolder) {
        reached = false;
        break;
      }
    }
    if (reached) p_.RemoveFolderAt(base, name);
    if (base != root && base != kBadFolder) p_.CloseFolder(base);
  }
  madeUsed_ = 0;
}

void WriteBehind::Drain() {
  HandOpenWrite();
  Tell();
  // Every slot free again: the thread has done all it was given.
  for (unsigned i = 0; i < kSlots; ++i) p_.Await(free_);
  p_.Post(free_, kSlots);
}

void WriteBehind::Settle() {
  if (!running_) return;
  Drain();
  // What was handed over before is done: names are compared only with later steps.
  ++round_;
  if (fault_ == kNoFault) {
    madeUsed_ = 0;
    return;
  }
  UnmakeFolders();
  // Reported once; the run ends with it and nothing is handed over again.
  s_.behind = nullptr;
  // The files counted as they were handed over that did not take their names.
  s_.report.filesDone -= unnamed_ < s_.report.filesDone ? unnamed_ : s_.report.filesDone;
  unnamed_ = 0;
  FormatText(s_.report.displayName, sizeof s_.report.displayName, "%s", faultName_);
  if (fault_ == kCrcFault)
    FatalError(s_, FormatMessage(s_, MessageText(s_, MessageId::kBadCrc), s_.report.displayName,
                                 static_cast<unsigned long>(faultCrc_), static_cast<unsigned long>(faultExpected_)));
  const char* text = fault_ == kReplaceFault ? kReplaceFailedText
                     : fault_ == kWriteFault ? MessageText(s_, MessageId::kWriteError)
                                             : MessageText(s_, MessageId::kCannotCreate);
  FatalError(s_, FormatMessage(s_, text, s_.report.displayName));
}

// Steps of this round in the same folder only: a folder handle is closed by
// the thread after them, so that its value names no other folder meanwhile.
// The thread's temporary names all hold a tilde; a name with a tilde may
// also be another's short alias.
void WriteBehind::SettleBefore(FolderHandle folder, const char* name) {
  if (!running_) return;
  const bool unsure = Unsure(name);
  for (unsigned i = 0; i < kSlots; ++i) {
    const Job& job = jobs_[i];
    if ((job.kind == Job::Kind::kRename || job.kind == Job::Kind::kCreate) && job.round == round_ &&
        job.folder == folder && (unsure || Unsure(job.name) || SameIgnoringCase(job.name, name))) {
      Settle();
      return;
    }
  }
}

void WriteBehind::Stop() {
  if (!running_) return;
  if (s_.behind == this) s_.behind = nullptr;
  Job& job = NextSlot();
  job.kind = Job::Kind::kStop;
  Hand();
  Tell();
  p_.JoinHelper();
  running_ = false;
  // The file of an entry that did not finish: closed, and its temporary name
  // removed while it is still this file.
  if (file_ != kBadFile) p_.Close(file_);
  if (made_) p_.RemoveAt(fileFolder_, temp_, fileId_);
  if (folderHeld_) p_.CloseFolder(fileFolder_);
  file_ = kBadFile;
  made_ = folderHeld_ = false;
  p_.FreeSemaphore(free_);
  p_.FreeSemaphore(ready_);
  free_ = ready_ = Platform::kBadSemaphore;
  p_.Free(jobs_);
  p_.Free(data_);
  p_.Free(madeFolders_);
  jobs_ = nullptr;
  data_ = nullptr;
  madeFolders_ = nullptr;
}

void WriteBehind::Body(void* self) {
  WriteBehind& w = *static_cast<WriteBehind*>(self);
  unsigned freed = 0;  // slots done and not yet told
  for (;;) {
    // Before waiting, the run is told of every slot done: it may be waiting
    // for one.
    if (!w.p_.TryAwait(w.ready_)) {
      if (freed > 0) w.p_.Post(w.free_, freed);
      freed = 0;
      w.p_.Await(w.ready_);
    }
    const Job& job = w.jobs_[w.taken_];
    w.taken_ = (w.taken_ + 1) % kSlots;
    const bool stop = job.kind == Job::Kind::kStop;
    if (!stop) w.Perform(job);
    if (++freed >= kBatch || stop) {
      w.p_.Post(w.free_, freed);
      freed = 0;
    }
    if (stop) return;
  }
}

// As the run makes a file on one thread: a name someone else took is passed
// over, nothing is opened through it, and the file gets its mode before any data.
void WriteBehind::MakeFile(const Job& job) {
  fileFolder_ = job.folder;
  crc_ = 0xFFFFFFFFu;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned number = tempCounter_++ & 0xFFFF;
    FormatText(temp_, sizeof temp_, "~sfx%04x.tmp", number);
    if (std::strcmp(temp_, job.name) == 0) continue;
    file_ = p_.CreateAt(job.folder, temp_, &fileId_);
    if (file_ != kBadFile) {
      made_ = true;
      if (job.count != 0 && !p_.SetFileMode(file_, job.count)) Fail(job, kCreateFault);
      return;
    }
    Platform::Kind kind = p_.InspectAt(job.folder, temp_);
    if (kind != Platform::Kind::kFile && kind != Platform::Kind::kOther) break;
  }
  Fail(job, kCreateFault);
}

void WriteBehind::Fail(const Job& job, int fault) {
  fault_ = fault;
  faultSeq_ = job.seq;
  FormatText(faultName_, sizeof faultName_, "%s", job.display);
}

void WriteBehind::Perform(const Job& job) {
  const auto fail = [&](int fault) { Fail(job, fault); };
  if (job.kind == Job::Kind::kCloseFolder) {
    // The folder of a file still standing under its temporary name stays
    // open for its removal.
    if (made_ && job.folder == fileFolder_) {
      folderHeld_ = true;
    } else {
      p_.CloseFolder(job.folder);
    }
    return;
  }
  // Behind a failure nothing more is made, written or named: the failed
  // entry's file waits for the run's clean-up.
  if (fault_ != kNoFault) {
    if (job.kind == Job::Kind::kRename) ++unnamed_;
    return;
  }
  switch (job.kind) {
    case Job::Kind::kCreate: MakeFile(job); break;
    case Job::Kind::kWrite: {
      // The slot's data in one call: a disk that fills, fills in the same
      // file as with the run's own writes, whatever their size.
      if (job.count > 0 && p_.Write(file_, job.data, job.count) != static_cast<int32_t>(job.count)) {
        fail(kWriteFault);
        break;
      }
      crc_ = UpdateCrc(crc_, job.data, job.count);
      break;
    }
    case Job::Kind::kClose: {
      p_.SetFileTime(file_, job.date, job.time);
      const bool closed = p_.Close(file_);
      file_ = kBadFile;
      if (!closed) fail(kWriteFault);
      break;
    }
    case Job::Kind::kRename: {
      // A file that is not what the archive says never takes its name.
      if (job.checkCrc && ~crc_ != job.crc) {
        faultCrc_ = ~crc_;
        faultExpected_ = job.crc;
        ++unnamed_;
        fail(kCrcFault);
        break;
      }
      bool replacing = job.replacing;
      bool done = p_.RenameAt(job.folder, temp_, job.name, fileId_, replacing);
      if (!done && !replacing && job.replaceAppeared) {
        Platform::Kind kind = p_.InspectAt(job.folder, job.name);
        if (kind == Platform::Kind::kFile || kind == Platform::Kind::kOther) {
          replacing = true;
          done = p_.RenameAt(job.folder, temp_, job.name, fileId_, true);
        }
      }
      if (done) {
        made_ = false;
      } else {
        ++unnamed_;
        fail(replacing ? kReplaceFault : kCreateFault);
      }
      break;
    }
    case Job::Kind::kCloseFolder:
    case Job::Kind::kStop: break;
  }
}

}  // namespace sfx
