#include "archive/write_behind.h"

#include <cstring>
#include <new>

#include "archive/engine_messages.h"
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
// The writes a slot holds, each carried out as the run asked for it.
constexpr unsigned kSlotPieces = 32;

enum Fault { kNoFault, kWriteFault, kCreateFault, kReplaceFault };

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
  uint32_t round = 0;  // the settle round it was handed over in
  uint8_t* data = nullptr;  // kSlotData bytes
  uint32_t pieces[kSlotPieces] = {};  // the length of each write in data
  unsigned pieceCount = 0;
  char name[kNameBuffer] = {};  // the final name (kCreate, kRename)
  char display[kNameBuffer] = {};
};

bool WriteBehind::Start(uint32_t tempCounter) {
  if (running_) return true;
  tempCounter_ = tempCounter;
  free_ = p_.NewSemaphore(kSlots);
  ready_ = p_.NewSemaphore(0);
  // No semaphores, no second thread: nothing else is asked of the system.
  if (free_ != Platform::kBadSemaphore && ready_ != Platform::kBadSemaphore) {
    jobs_ = static_cast<Job*>(p_.Alloc(sizeof(Job) * kSlots));
    data_ = static_cast<uint8_t*>(p_.Alloc(static_cast<size_t>(kSlotData) * kSlots));
  }
  if (jobs_ != nullptr && data_ != nullptr) {
    for (unsigned i = 0; i < kSlots; ++i) {
      new (&jobs_[i]) Job();
      jobs_[i].data = data_ + static_cast<size_t>(i) * kSlotData;
    }
    next_ = taken_ = untold_ = 0;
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
  jobs_ = nullptr;
  data_ = nullptr;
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

void WriteBehind::Write(const uint8_t* data, uint32_t count, const char* display) {
  while (count > 0) {
    if (writeOpen_) {
      const Job& open = jobs_[next_];
      if (open.count == kSlotData || open.pieceCount == kSlotPieces || count > kSlotData - open.count)
        HandOpenWrite();
    }
    if (!writeOpen_) {
      Job& job = NextSlot();
      job.kind = Job::Kind::kWrite;
      job.count = 0;
      job.pieceCount = 0;
      FormatText(job.display, sizeof job.display, "%s", display);
      writeOpen_ = true;
    }
    Job& job = jobs_[next_];
    uint32_t piece = kSlotData - job.count;
    if (piece > count) piece = count;
    std::memcpy(job.data + job.count, data, piece);
    job.count += piece;
    job.pieces[job.pieceCount++] = piece;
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

void WriteBehind::Rename(FolderHandle folder, const char* name, bool replacing, bool replaceAppeared,
                         const char* display) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kRename;
  job.folder = folder;
  FormatText(job.name, sizeof job.name, "%s", name);
  job.replacing = replacing;
  job.replaceAppeared = replaceAppeared;
  FormatText(job.display, sizeof job.display, "%s", display);
  Hand();
}

void WriteBehind::CloseFolder(FolderHandle folder) {
  Job& job = NextSlot();
  job.kind = Job::Kind::kCloseFolder;
  job.folder = folder;
  Hand();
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
  if (fault_ == kNoFault) return;
  // Reported once; the run ends with it and nothing is handed over again.
  s_.behind = nullptr;
  // The files counted as they were handed over that did not take their names.
  s_.report.filesDone -= unnamed_ < s_.report.filesDone ? unnamed_ : s_.report.filesDone;
  unnamed_ = 0;
  const char* text = fault_ == kReplaceFault ? kReplaceFailedText
                     : fault_ == kWriteFault ? MessageText(s_, MessageId::kWriteError)
                                             : MessageText(s_, MessageId::kCannotCreate);
  FormatText(s_.report.displayName, sizeof s_.report.displayName, "%s", faultName_);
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
  jobs_ = nullptr;
  data_ = nullptr;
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
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned number = tempCounter_++ & 0xFFFF;
    FormatText(temp_, sizeof temp_, "~sfx%04x.tmp", number);
    if (std::strcmp(temp_, job.name) == 0) continue;
    file_ = p_.CreateAt(job.folder, temp_, &fileId_);
    if (file_ != kBadFile) {
      made_ = true;
      if (job.count != 0 && !p_.SetFileMode(file_, job.count)) {
        fault_ = kCreateFault;
        FormatText(faultName_, sizeof faultName_, "%s", job.display);
      }
      return;
    }
    Platform::Kind kind = p_.InspectAt(job.folder, temp_);
    if (kind != Platform::Kind::kFile && kind != Platform::Kind::kOther) break;
  }
  fault_ = kCreateFault;
  FormatText(faultName_, sizeof faultName_, "%s", job.display);
}

void WriteBehind::Perform(const Job& job) {
  const auto fail = [&](int fault) {
    fault_ = fault;
    FormatText(faultName_, sizeof faultName_, "%s", job.display);
  };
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
      const uint8_t* at = job.data;
      for (unsigned i = 0; i < job.pieceCount; ++i) {
        if (p_.Write(file_, at, job.pieces[i]) != static_cast<int32_t>(job.pieces[i])) {
          fail(kWriteFault);
          break;
        }
        at += job.pieces[i];
      }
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
