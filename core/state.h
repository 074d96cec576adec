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

class UiHooks;

constexpr size_t kPathBuffer = 261;
constexpr size_t kTitleBuffer = 65;
constexpr size_t kInfoBuffer = 512;
constexpr size_t kBannerBuffer = 104;
constexpr size_t kPromptBuffer = 514;
constexpr size_t kMessageBuffer = 500;
constexpr size_t kNameBuffer = 264;

// The ZIP signatures, assembled at run time so that the stub's stored data
// holds no complete signature.
struct Signatures {
  uint8_t local[5];
  uint8_t central[5];
  uint8_t end[5];
  uint8_t span[5];
  uint8_t spanMarker[5];
};

// One local file header as read (the 26 bytes behind its signature).
struct LocalEntry {
  uint16_t versionNeeded = 0;
  uint16_t generalFlags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
};

struct Sfx {
  explicit Sfx(Platform& p) : platform(p) {}
  Sfx(const Sfx&) = delete;
  Sfx& operator=(const Sfx&) = delete;

  Platform& platform;
  UiHooks* ui = nullptr;  // dialog front end; null until one is attached

  Settings settings;        // the SettingsBlock of this stub
  Signatures sig = {};

  char modulePath[kPathBuffer] = {};
  char targetFolder[kPathBuffer] = {};
  char title[kTitleBuffer] = {};
  char info[kInfoBuffer] = {};
  char banner[kBannerBuffer] = {};
  char* pendingPrompt = nullptr;  // 514-byte block, or null: no prompt
  char messageBuffer[kMessageBuffer] = {};

  FileHandle archiveFile = kBadFile;
  FileHandle outputFile = kBadFile;
  WindowRef mainWindow = nullptr;

  bool autoMode = false;
  bool overwriteAll = false;
  bool passwordWanted = false;  // the archive asks for a password (the builder's flag)
  bool entryEncrypted = false;  // the entry being extracted is encrypted
  bool spanned = false;
  bool exeVolumes = false;
  bool browseAvailable = false;
  bool useDialogFont = false;
  bool runActive = false;
  bool meterShown = false;
  bool hasDescriptor = false;
  bool stoppedByUser = false;  // the last run was ended by the user's choice

  // Decoder buffers, allocated by the set-up.
  uint8_t* inflateWindow = nullptr;  // 32,776 bytes
  uint8_t* inputBuffer = nullptr;    // 2,068 bytes
  uint8_t* stageBuffer = nullptr;    // 2,068 bytes
  uint8_t* catalogue = nullptr;      // the unpacked message catalogue

  ByteSource source;
  OutputStage output;
  uint32_t runningCrc = 0;

  LocalEntry entry;
  char outputPath[kNameBuffer] = {};
  char displayName[kNameBuffer] = {};
  // The entry's file as this run created it and has not yet given its final
  // name: the new file itself, or the temporary file that replaces an
  // existing one once its data checks out. Removed when the entry fails.
  char pendingPath[kNameBuffer + 16] = {};
  bool replacing = false;  // the entry's name exists and is to be replaced
  uint32_t tempCounter = 0;
  // The deepest folder the run has checked (or made) level by level below
  // the unzip folder, so that entries in the same folder check nothing again.
  char verifiedFolder[kNameBuffer] = {};
  // The private folder made for this run as the default, while unused.
  char privateFolder[kPathBuffer] = {};
  uint32_t filesDone = 0;
  uint32_t bytesWritten = 0;
  uint32_t progressMark = 0;
  uint16_t currentDisk = 1;
  char* password = nullptr;
};

// What the program needs from its front end (the Win32 dialog, or the
// terminal form of the Linux stub). The dialog logic itself lives in ui/.
class UiHooks {
 public:
  virtual ~UiHooks() = default;
  // Runs the main dialog; returns the exit code it ends with (0 done or
  // closed, 1 stopped by the user, 2 failed). An AbortRun raised while no run
  // is active must leave this call (it ends the program).
  virtual int RunMainDialog(Sfx& s) = 0;

  // --- during an extraction run -------------------------------------------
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
  // Wait cursor on (during a run) or off.
  virtual void SetBusy(bool busy) = 0;
};

}  // namespace sfx
