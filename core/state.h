// The program-wide state of one run of the stub, held in one object so that
// every test starts from a fresh one. Field names are the program's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "platform/platform.h"
#include "core/settings.h"

namespace sfx {

class RunProgress;

// Work a run has handed to a second thread (files being finished behind it).
// Settled before any message, so that a failure it met first is the one the
// user sees: Settle ends the run with that failure's own message.
class BehindWork {
 public:
  virtual void Settle() = 0;

 protected:
  ~BehindWork() = default;
};

// The folder, title, info, banner and prompt texts of the TextBlock land in
// these buffers whole: their sizes are the capacities the builder keeps
// (kTextCapacity; startup/setup.cpp holds the two lists together).
constexpr size_t kPathBuffer = 261;
constexpr size_t kTitleBuffer = 65;
constexpr size_t kInfoBuffer = 512;
constexpr size_t kBannerBuffer = 104;
constexpr size_t kPromptBuffer = 514;
// The longest password a self-extractor holds, in bytes; the builder refuses
// longer ones, the prompts refuse them rather than cut them.
constexpr size_t kPasswordMaxChars = 1024;
constexpr size_t kMessageBuffer = 500;
constexpr size_t kNameBuffer = 264;

// The ZIP signatures (core/zip_format.h), assembled at run time so that the
// stub's stored code and data hold no complete signature.
struct Signatures {
  uint8_t local[5];
  uint8_t central[5];
  uint8_t end[5];
  uint8_t descriptor[5];  // also opens the first volume of a disk set
  uint8_t spanMarker[5];
};

// What the run in progress (or the last one) has done, as the dialog shows
// it. The dialog clears the counters before each run; the engine only counts
// (the name stays until the next entry replaces it).
struct RunReport {
  char displayName[kNameBuffer] = {};  // the current entry, as messages show it
  uint32_t filesDone = 0;
  uint32_t bytesWritten = 0;
  uint32_t progressMark = 0;
  bool stoppedByUser = false;  // the run was ended by the user's choice
};

struct Sfx {
  explicit Sfx(Platform& p) : platform(p) {}
  Sfx(const Sfx&) = delete;
  Sfx& operator=(const Sfx&) = delete;

  Platform& platform;
  RunProgress* progress = nullptr;  // the open main dialog; null: a run shows nothing
  BehindWork* behind = nullptr;     // the run's second thread, while it has work

  Settings settings;        // the SettingsBlock of this stub
  Signatures sig = {};

  char modulePath[kPathBuffer] = {};
  char targetFolder[kPathBuffer] = {};
  char title[kTitleBuffer] = {};
  char info[kInfoBuffer] = {};
  char banner[kBannerBuffer] = {};
  char* pendingPrompt = nullptr;  // kPromptBuffer bytes, or null: no prompt
  char messageBuffer[kMessageBuffer] = {};

  FileHandle archiveFile = kBadFile;
  uint16_t currentDisk = 1;  // the volume archiveFile is open on, in a disk set
  WindowRef mainWindow = nullptr;

  bool autoMode = false;
  // -quiet: no window, no box, nothing waits for a person (startup/scripted.h).
  bool quiet = false;
  // -test: every entry is read and checked; no file or folder is made.
  bool testOnly = false;
  bool overwriteAll = false;
  // The next Unzip asks for a password: set from SFXF_PASSWORD at start-up,
  // then by every local header the walk reads (its encryption bit), so that
  // it tells whether the last entry read was encrypted.
  bool passwordWanted = false;
  bool spanned = false;
  bool exeVolumes = false;
  bool browseAvailable = false;
  bool useDialogFont = false;
  bool runActive = false;
  bool meterShown = false;

  // Decoder buffers, allocated by the set-up.
  uint8_t* inflateWindow = nullptr;  // kWindowBlockSize bytes (codec/inflate.h)
  uint8_t* inputBuffer = nullptr;    // kIoBufferSize bytes
  uint8_t* stageBuffer = nullptr;    // kIoBufferSize bytes
  uint8_t* catalogue = nullptr;      // the unpacked message catalogue

  ByteSource source;
  OutputStage output;

  // The private folder made at start-up as the default, while unused.
  char privateFolder[kPathBuffer] = {};
  RunReport report;
  char* password = nullptr;
};

// What an extraction run shows and asks while the main dialog is open. The
// dialog logic (ui/) implements it and stands in Sfx::progress while it exists.
class RunProgress {
 public:
  // The per-entry text ("Unzipping name") for the status line; only called
  // while the meter is not shown.
  virtual void ShowStatus(const char* text) = 0;
  // Moves the meter (percent, 0..100); only called while the meter is shown.
  virtual void SetMeterPosition(unsigned percent) = 0;
  // Repaints the meter and the dialog now (whether or not the meter is shown).
  virtual void RefreshProgress() = 0;
  // Drains the front end's input queue: paints and timers are served, mouse
  // moves only set the wait cursor. Returns true as soon as the user pressed
  // a key or clicked the dialog; the caller then asks whether to abort.
  virtual bool DrainInput() = 0;
  // True when the program was asked to end (a signal): the run stops at
  // once, without the question, as if the user had answered Yes.
  virtual bool StopRequested() { return false; }
  // Wait cursor on (during a run) or off.
  virtual void SetBusy(bool busy) = 0;

 protected:
  ~RunProgress() = default;  // never deleted through this interface
};

}  // namespace sfx
