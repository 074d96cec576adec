// The engine's own steps, shared between its files and reached by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/engine.h"
#include "core/platform_memory.h"
#include "codec/cipher.h"

namespace sfx {

// One extraction run: the file-mode refill of the byte source and the sink of
// the output stage, with the cipher keys of the entry being read.
class Run final : public RefillHandler, public StageSink {
 public:
  explicit Run(Sfx& state);
  ~Run() override;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int32_t Refill(ByteSource& source) override;
  void FlushStage(OutputStage& stage) override;

  Sfx& s;
  CipherKeys keys{};
  PlatformMemory memory;
};

// --- reading the archive ---------------------------------------------------
// The read that failed; its number is what the user sees behind the message.
enum class ReadStep : int {
  kName = 1,                  // a name or other counted field
  kRefill = 2,                // the input buffer of the decoder
  kLocalHeaderNextVolume = 3, // a local header, on the next volume
  kLocalHeader = 4,           // a local header
  kCentralHeader = 6,
  kEndRecord = 7,
  kSignatureNextVolume = 8,   // a record signature, on the next volume
  kSignature = 9,             // a record signature
  kEncryptionHeader = 14,
};
[[noreturn]] void ReportReadError(Sfx& s, ReadStep step);
// Reads n bytes (n < capacity of buffer) and puts a NUL behind them.
void ReadExact(Sfx& s, uint32_t n, char* buffer);
bool ReadAll(Sfx& s, void* buffer, uint32_t count);
void SkipForward(Sfx& s, uint32_t count);

// --- writing ---------------------------------------------------------------
// Percentage of totalSize reached by bytesWritten, 0..100.
unsigned ProgressPercent(const Sfx& s);
void ShowProgress(Sfx& s);
void CheckWrite(Sfx& s, int32_t result, int32_t count);
bool PumpMessages(Sfx& s);

// --- disk sets -------------------------------------------------------------
// Opens the volume after the current one (a read came up short at its end).
void NextVolume(Sfx& s);
// The disk number a volume label names, or kNoDisk.
uint16_t DiskNumberOfLabel(const char* label);
// modulePath with its extension replaced by .EXE or .ZIP (capacity >= kPathBuffer + 4).
void ComposeVolumeName(const Sfx& s, bool exe, char* out, size_t capacity);

// --- the walk --------------------------------------------------------------
enum class RecordAction { kLocalEntry, kCentralHeader, kEndRecord, kEndWalk, kPassOver, kInvalid };
RecordAction DispatchRecord(const Sfx& s, const uint8_t signature[4]);
void WalkRecords(Run& run);
void ReadLocalEntry(Run& run);
void SkipCentralHeader(Sfx& s);
void ReadEndRecord(Sfx& s);

// --- entries ---------------------------------------------------------------
void HandleFileEntry(Run& run);
bool ConfirmOverwrite(Sfx& s);
void ExtractEntry(Run& run);
void CreateOutputFile(Sfx& s);
void AnnounceEntry(Sfx& s);
// The entry's date and time, clamped to values a file time can take.
void ClampDosDateTime(uint16_t& dosDate, uint16_t& dosTime);
void SetEntryTime(Sfx& s);
bool ReadEncryptionHeader(Run& run);

// --- names and folders -----------------------------------------------------
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// The separator output paths are written with on this platform.
char PathSeparator(Sfx& s);
// Ends the run when an entry name could reach outside the unzip folder or,
// where the system has device names, name a device or a stream.
void CheckEntryName(Sfx& s, const char* name);
// targetFolder, a separator and the name (one leading separator dropped, runs
// of separators folded); false when it needs more than capacity bytes.
bool JoinEntryPath(Sfx& s, const char* name, char* out, size_t capacity);
void ComposeOutputPath(Sfx& s);
void MakeFolders(Sfx& s, bool directoryEntry);
bool IsDriveValid(Sfx& s, const char* path);
bool PathExists(Sfx& s, const char* path, bool* isFolder);

}  // namespace sfx
