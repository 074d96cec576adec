// The engine's own steps, shared between its files and reached by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/engine.h"
#include "archive/entry_rules.h"
#include "archive/write_behind.h"
#include "core/platform_memory.h"
#include "codec/cipher.h"
#include "codec/zip_aes.h"

namespace sfx {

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

// One central directory record, as far as the walk compares it.
struct CentralRecord {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t diskStart = 0;
  uint32_t localOffset = 0;
  uint32_t unixMode = 0;  // permission bits from a Unix host, 0: none
  uint16_t nameLength = 0;
  char name[kMaxEntryName + 1] = {};
};

// Where one central record lies, and the local header it names.
struct DirectorySlot {
  uint32_t localAt;
  uint32_t recordAt;
};

// The output file of an entry made on the thread behind the run, which
// alone holds its handle.
constexpr FileHandle kFileBehind = -2;

constexpr uint64_t kSetDigestStart = 0xCBF29CE484222325ull;

// A name of at most kMaxEntryName bytes has fewer folder levels than this.
constexpr int kMaxFolderLevels = 128;

// The folders of the entry being written, held open from the unzip folder
// down, each opened inside the one above it and never through a link: a
// level renamed or swapped for a link meanwhile cannot move a write.
struct HeldFolders {
  explicit HeldFolders(Platform& p) : platform(p) {}
  ~HeldFolders() { CloseFrom(0); }
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  // Keeps the first depth levels. A level the thread behind the run may
  // still name files in is closed by that thread, after them.
  void CloseFrom(int depth) {
    while (count > depth) {
      const FolderHandle level = levels[--count];
      if (behind != nullptr && behind->Active()) {
        behind->CloseFolder(level);
      } else {
        platform.CloseFolder(level);
      }
    }
  }
  FolderHandle Leaf() const { return count > 0 ? levels[count - 1] : kBadFolder; }

  Platform& platform;
  WriteBehind* behind = nullptr;
  FolderHandle levels[kMaxFolderLevels] = {};
  int count = 0;  // levels[0] is the unzip folder
  // The levels below the unzip folder, as they stand in the entry names.
  char path[kNameBuffer] = {};
};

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
  // The decoder's packed tables, made once for the run rather than once an
  // entry; released with the run's memory.
  uint32_t* inflateTables = nullptr;

  // The central directory of a single-file archive, read through a second
  // handle on the same file; a disk set keeps its directory on the last disk
  // and has none (kBadFile).
  FileHandle directory = kBadFile;
  uint32_t directoryStart = 0;  // the first central record
  uint32_t directoryEnd = 0;    // where the end record begins
  uint32_t offsetShift = 0;     // bytes in front of the offsets the records count from
  uint32_t entriesListed = 0;   // the end record's count (the records, where it wrapped at 65,536)
  uint32_t entriesSeen = 0;     // local headers the walk has met
  uint32_t fileEntries = 0;     // of them, files (not folders)
  // Every record's place, sorted by the local header it names: the walk meets
  // the entries in that order, whatever order the directory lists them in.
  DirectorySlot* slots = nullptr;  // in memory, released with the run
  uint32_t slotCount = 0;
  uint32_t nextSlot = 0;        // the record the next entry must match
  CentralRecord central;        // the record of the current entry

  // A disk set keeps its directory on the last disk, behind the entries: the
  // walk folds each entry into a digest, compared with the directory's there.
  uint64_t walkDigest = kSetDigestStart;

  // The entry being extracted.
  LocalEntry entry;
  bool entryEncrypted = false;  // flag bit 0
  // Method 99 with a usable 0x9901 field: WinZip AES over aesField.realMethod.
  bool entryAes = false;
  AesField aesField;
  // Decrypts and authenticates the AES entry being read (keys held from
  // its password check to its end).
  AesDecryptor aes{s.platform};
  uint16_t dataMethod = 0;  // the compression of the entry's data
  bool hasDescriptor = false;   // flag bit 3: sizes and CRC follow the data
  bool nameUtf8 = false;        // flag bit 11
  uint32_t entryMode = 0;  // Unix permission bits of the entry, 0: the default
  char outputPath[kNameBuffer] = {};
  FileHandle outputFile = kBadFile;
  uint32_t runningCrc = 0;
  bool checkCrc = true;  // the entry's CRC is checked (AE-2 leaves it out)
  // Output of the entry being written, held against its declared size.
  uint32_t entryOutput = 0;
  // The entry's file as this run created it, under a temporary name in the
  // folder of the entry (folders.Leaf()), until its data checks out and it
  // takes its final name. Removed when the entry fails, and only while the
  // name is still this very file.
  char pendingName[16] = {};
  FileId pendingId;
  bool replacing = false;  // the entry's name exists and is to be replaced
  uint32_t tempCounter = 0;
  // The deepest folder the run holds open (the path as composed), so that
  // entries in the same folder open nothing again; emptied when the same
  // bytes would name another folder. Each run opens anew.
  char verifiedFolder[kNameBuffer] = {};
  HeldFolders folders{s.platform};
  // Mode, data, close and final name of the files, finished on a second
  // thread where there is one (archive/write_behind.h).
  WriteBehind behind{s};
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
  kSkip = 10,                 // a skip or seek within the archive
  kDirectory = 11,            // the central directory, read beside the walk
  kSkipNextVolume = 12,       // a skip carried over to the next volume
  kEncryptionHeader = 14,
};
[[noreturn]] void ReportReadError(Sfx& s, ReadStep step);
// Reads n bytes (n < capacity of buffer) and puts a NUL behind them.
void ReadExact(Sfx& s, uint32_t n, char* buffer);
bool ReadAll(Sfx& s, void* buffer, uint32_t count);
// Moves count bytes on in the archive; in a disk set the part beyond the end
// of a volume is carried over to the next one.
void SkipForward(Sfx& s, uint32_t count);
// Counts n more output bytes of the current entry; ends the run as damaged as
// soon as they pass its declared size.
void CountEntryOutput(Run& run, uint32_t n);

// --- writing ---------------------------------------------------------------
// Percentage of totalSize reached by bytesWritten, 0..100.
unsigned ProgressPercent(const Sfx& s);
void ShowProgress(Sfx& s);
void CheckWrite(Sfx& s, int32_t result, int32_t count);
// Writes decoded bytes to the entry's file (none in a test); the count or -1.
int32_t WriteOutput(Run& run, const uint8_t* data, uint32_t count);
// Points the output stage where the next bytes are gathered (the run's own
// stage, or the thread behind the run's data to be written) and empties it.
void GatherOutput(Run& run);
bool PumpMessages(Sfx& s);

// --- disk sets -------------------------------------------------------------
// Opens the volume after the current one (a read came up short at its end).
void NextVolume(Sfx& s);
// The disk number a volume label names, or kNoDisk.
uint16_t DiskNumberOfLabel(const char* label);
// modulePath with its extension replaced by .EXE or .ZIP (capacity >= kPathBuffer + 4).
void ComposeVolumeName(const Sfx& s, bool exe, char* out, size_t capacity);

// --- the walk --------------------------------------------------------------
enum class RecordAction { kLocalEntry, kCentralHeader, kEndRecord, kSetDirectory, kPassOver, kInvalid };
RecordAction DispatchRecord(const Sfx& s, const uint8_t signature[4]);
void WalkRecords(Run& run);
void ReadLocalEntry(Run& run);
void SkipCentralHeader(Sfx& s);
void ReadEndRecord(Sfx& s);
// Opens the central directory of a single-file archive on a second handle
// and indexes its records; ends the run when it cannot be read or does not
// add up. Its end record is at endDirOffset or, where that is 0, looked for
// backwards from the end of the file.
void OpenDirectory(Run& run);
// Reads the central record at a place of the directory into run.central.
void ReadCentralRecord(Run& run, uint32_t at);
// Ends the run unless the local header just read (at entryStart, with its name
// in outputPath) is what the central record naming that place says.
void CheckAgainstDirectory(Run& run, uint32_t entryStart);
// Ends the run when the walk met another number of entries than the directory lists.
void CheckEntryCount(Run& run);
// A disk set's directory, read where the walk meets it (central: at its first
// record, else at the end record): the run ends unless it lists exactly the
// entries the walk met, in the same order and at the same places.
void CheckSetDirectory(Run& run, bool central);

// --- entries ---------------------------------------------------------------
void HandleFileEntry(Run& run);
bool ConfirmOverwrite(Run& run);
void ExtractEntry(Run& run);
void CreateOutputFile(Run& run);
// Gives the checked file its final name.
void CommitOutputFile(Run& run);
// Closes and removes the file of an entry that failed; an existing file it
// was to replace stays as it was.
void DiscardOutputFile(Run& run);
void AnnounceEntry(Sfx& s);
// The entry's date and time, clamped to values a file time can take.
void ClampDosDateTime(uint16_t& dosDate, uint16_t& dosTime);
void SetEntryTime(Run& run);
bool ReadEncryptionHeader(Run& run);
// Ends the run over a fault of an AES entry's data; when its authentication
// code does not match, as altered or damaged instead (the code goes first).
[[noreturn]] void EntryFault(Run& run, const char* text);
// Reads the rest of an AES entry's data into its code and compares the code
// behind it; ends the run as damaged when it differs.
void AuthenticateEntry(Run& run);

// --- names and folders -----------------------------------------------------
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// The separator output paths are written with on this platform.
char PathSeparator(Sfx& s);
// Ends the run when an entry name (length bytes as stored) breaks the name
// rule of this system (core/name_rule.h).
void CheckEntryName(Run& run, const char* name, size_t length);
// targetFolder, a separator and the name (one leading separator dropped, runs
// of separators folded); false when it needs more than capacity bytes.
bool JoinEntryPath(Run& run, const char* name, char* out, size_t capacity);
void ComposeOutputPath(Run& run);
// report.displayName: path as messages show it (a UTF-8 name in the ANSI code page).
void SetDisplayName(Run& run, const char* path);
void MakeFolders(Run& run, bool directoryEntry);
bool IsDriveValid(Sfx& s, const char* path);
bool PathExists(Sfx& s, const char* path, bool* isFolder);

}  // namespace sfx
