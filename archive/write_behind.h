// Files finished behind the run. Where the machine has a second processor,
// the data of the entry being written and the last steps of the entries
// before it (mode, time, close, final name) are carried out on a second
// thread, in the order the run hands them over, while the run decodes on.
//
// The user sees what one thread would show: the run settles (waits for all
// it handed over) before any message or question, and before a step of its
// own that could meet a name a handed-over step makes: another folder level,
// the same final name, a name that could be a short alias or a temporary
// name. A failure on the thread is reported with its own entry's message in
// place of anything later; after it the thread only closes the files handed
// to it and removes their temporary names, so that nothing behind a failure
// takes its final name.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/platform.h"

namespace sfx {

struct HeldFolders;

class WriteBehind final : public BehindWork {
 public:
  explicit WriteBehind(Sfx& s) : s_(s), p_(s.platform) {}
  ~WriteBehind() { Stop(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts the second thread, its temporary names numbered on from
  // tempCounter; false (and nothing handed over ever) where the platform has
  // none or its buffers cannot be had.
  bool Start(uint32_t tempCounter);
  bool Active() const { return running_; }

  // The steps of one entry's file, handed over in this order: it is made
  // under a temporary name beside `name` in folder (with the Unix mode bits
  // mode, 0: the default), its data written, its time set and closed, and
  // once checked it takes its final name as the run's own rename would
  // (replacing: the name exists and is replaced; replaceAppeared: a file or
  // link that appeared meanwhile is replaced too). The CRC of the data
  // written is the thread's to work out: with checkCrc the file takes its
  // name only where it is crc, the run's other checks having passed before
  // the name is handed over. Failures read as `display`.
  void Create(FolderHandle folder, const char* name, uint32_t mode, const char* display);
  void Write(const uint8_t* data, uint32_t count, const char* display);
  // Room for `count` bytes at the end of the data to be written, where the
  // run may gather them before it writes them: a write of them is not
  // copied. Valid until the next step is handed over.
  uint8_t* WriteArea(uint32_t count, const char* display);
  void Close(uint16_t dosDate, uint16_t dosTime, const char* display);
  void Rename(FolderHandle folder, const char* name, bool replacing, bool replaceAppeared, bool checkCrc, uint32_t crc,
              const char* display);
  // Closes a folder once the steps handed over before have been carried out.
  void CloseFolder(FolderHandle folder);
  // The run made the folder at path (its first length bytes, below the unzip
  // folder that held's first level holds): where a step handed over before
  // fails, it is removed again, as one thread would never have made it.
  void FolderMade(HeldFolders& held, const char* path, size_t length);

  // Waits for all handed over; a failure met there ends the run with its message.
  void Settle() override;
  // Settles when a final name handed over in folder may be `name` (letter
  // case aside, and any name beyond ASCII), or either may be another's short
  // alias or a temporary name.
  void SettleBefore(FolderHandle folder, const char* name);
  // Waits for all handed over and ends the thread; reports nothing. The file
  // of the entry that did not finish goes here, after any message, as the
  // run's own clean-up would remove it.
  void Stop();

  struct Job;

 private:
  static void Body(void* self);
  void Perform(const Job& job);
  void MakeFile(const Job& job);
  Job& NextSlot();
  void Hand();
  void HandOpenWrite();
  void OpenWrite(const char* display);
  // Tells the thread of the slots handed over since the last time.
  void Tell();
  void Drain();
  void Fail(const Job& job, int fault);
  void UnmakeFolders();

  Sfx& s_;
  Platform& p_;
  Job* jobs_ = nullptr;
  uint8_t* data_ = nullptr;
  Platform::Semaphore free_ = Platform::kBadSemaphore;
  Platform::Semaphore ready_ = Platform::kBadSemaphore;
  bool running_ = false;
  // The run's side.
  unsigned next_ = 0;       // the slot filled next
  uint32_t seq_ = 0;        // steps handed over so far
  // Folders the run made since the last settle: each the count of steps
  // handed over before it, then its path, NUL-ended.
  char* madeFolders_ = nullptr;
  size_t madeUsed_ = 0;
  HeldFolders* held_ = nullptr;
  bool writeOpen_ = false;  // the slot next_ holds data not handed over yet
  unsigned untold_ = 0;     // slots handed over the thread has not been told of
  uint32_t round_ = 1;      // settles so far: steps of earlier rounds are done
  // The thread's side; read by the run only once it has drained.
  unsigned taken_ = 0;
  int fault_ = 0;
  uint32_t faultSeq_ = 0;  // the failed step's place in the order
  uint32_t crc_ = 0;       // of the file being written, as far as written
  uint32_t faultCrc_ = 0;  // a CRC that failed its check, and what it should be
  uint32_t faultExpected_ = 0;
  uint32_t unnamed_ = 0;  // files handed over for naming that were not named
  char faultName_[kNameBuffer] = {};
  // The file being written: made, not yet named.
  FileHandle file_ = kBadFile;
  bool made_ = false;
  FolderHandle fileFolder_ = kBadFolder;
  char temp_[16] = {};
  FileId fileId_;
  uint32_t tempCounter_ = 0;
  bool folderHeld_ = false;  // the file's folder is closed once the file is gone
};

}  // namespace sfx
