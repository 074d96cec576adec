// Extraction of one file entry: the gates, the password check, decoding into
// the output file, its date and time, and the CRC-32 comparison.
#include <cstring>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "resources/catalogue.h"
#include "core/format_text.h"
#include "core/fatal.h"
#include "core/zip_format.h"

namespace sfx {

namespace {

constexpr size_t kStatusBuffer = 292;

// Stored, deflated and Deflate64.
bool MethodSupported(uint16_t method) {
  return method == zip::kMethodStored || method == zip::kMethodDeflated || method == zip::kMethodDeflate64;
}

void CopyStored(Sfx& s) {
  ByteSource& source = s.source;
  uint16_t cell = 0;
  while (source.NextByte(cell) != 0) {
    s.output.StageByte(static_cast<uint8_t>(cell));
    // The rest of the chunk goes in one piece; the next call refills.
    if (source.bytesLeft > 0) {
      uint32_t rest = static_cast<uint32_t>(source.bytesLeft);
      const uint8_t* bytes = source.readPtr;
      source.readPtr += rest;
      source.bytesLeft = 0;
      s.output.StageBytes(bytes, rest);
    }
  }
}

unsigned DaysInMonth(unsigned month, unsigned year) {
  static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

}  // namespace

void HandleFileEntry(Run& run) {
  Sfx& s = run.s;
  if (s.testOnly) {
    // A test reads the entry as a run would and makes nothing.
    CheckEntryName(run, run.outputPath, run.entry.nameLength);
  } else {
    ComposeOutputPath(run);
    MakeFolders(run, false);
    // A skipped entry's data is passed over by the walk.
    if (!ConfirmOverwrite(run)) return;
  }
  // Refused before anything is created, so that no existing file is emptied.
  run.dataMethod = run.entryAes ? run.aesField.realMethod : run.entry.method;
  if (run.entry.compressedSize > 0 && !MethodSupported(run.dataMethod))
    FatalError(s, MessageText(s, MessageId::kUnsupportedMethod));
  if (run.entryEncrypted && !ReadEncryptionHeader(run))
    FatalError(s, MessageText(s, s.password != nullptr ? MessageId::kWrongPassword : MessageId::kNoPassword));
  ExtractEntry(run);
}

bool ConfirmOverwrite(Run& run) {
  Sfx& s = run.s;
  run.replacing = false;
  run.behind.SettleBefore(run.folders.Leaf(), LastComponent(run.outputPath));
  Platform::Kind kind = s.platform.InspectAt(run.folders.Leaf(), LastComponent(run.outputPath));
  if (kind == Platform::Kind::kNone) return true;
  if (kind == Platform::Kind::kUnknown) FatalError(s, FormatMessage(s, kCannotExamineText, run.outputPath));
  SetDisplayName(run, run.outputPath);
  // A folder cannot be replaced by a file: the option, or Yes, ends the run.
  const char* cannotCreate = MessageText(s, MessageId::kCannotCreate);
  if (s.overwriteAll) {
    if (kind == Platform::Kind::kFolder) FatalError(s, FormatMessage(s, cannotCreate, s.report.displayName));
    run.replacing = true;
    return true;
  }
  run.behind.Settle();
  if (s.meterShown) ShowProgress(s);
  const char* question = kind == Platform::Kind::kOther ? kReplaceOtherText : MessageText(s, MessageId::kOverwriteQuestion);
  int answer = s.platform.ShowBox(s.mainWindow, FormatMessage(s, question, s.report.displayName), kProgramTitle,
                                  kBoxYesNoCancel);
  if (answer == kAnswerNo) return false;
  // Cancel, or a box that could not be shown: nothing is overwritten.
  if (answer != kAnswerYes) StopByUser(ABORT_CANCELLED);
  if (kind == Platform::Kind::kFolder) FatalError(s, FormatMessage(s, cannotCreate, s.report.displayName));
  run.replacing = true;
  return true;
}

void ExtractEntry(Run& run) {
  Sfx& s = run.s;
  run.runningCrc = 0xFFFFFFFFu;
  run.entryOutput = 0;
  s.source.bytesLeft = 0;
  s.output.Reset();
  if (!s.testOnly) CreateOutputFile(run);
  GatherOutput(run);
  if (run.entry.compressedSize > 0) {
    switch (run.dataMethod) {
      case zip::kMethodStored:
        AnnounceEntry(s);
        CopyStored(s);
        break;
      case zip::kMethodDeflated:
      case zip::kMethodDeflate64: {
        AnnounceEntry(s);
        Inflater inflater;
        inflater.window = s.inflateWindow;
        inflater.source = &s.source;
        inflater.out = &s.output;
        inflater.memory = &run.memory;
        inflater.fastTables = run.inflateTables;
        inflater.keepFastTables = true;
        inflater.deflate64 = run.dataMethod == zip::kMethodDeflate64;
        const int result = Inflate(inflater);
        run.inflateTables = inflater.fastTables;
        if (result != INFLATE_OK) EntryFault(run, FormatMessage(s, kEntryDataText, s.report.displayName));
        break;
      }
      default: FatalError(s, MessageText(s, MessageId::kUnsupportedMethod));
    }
  }
  if (s.output.stagedCount > 0) {
    uint32_t count = static_cast<uint32_t>(s.output.stagedCount);
    CountEntryOutput(run, count);
    // The thread behind the run works out the CRC of what it writes.
    if (!run.behind.Active()) run.runningCrc = UpdateCrc(run.runningCrc, s.output.stage, count);
    CheckWrite(s, WriteOutput(run, s.output.stage, count), s.output.stagedCount);
  }
  // The next steps are handed over: nothing is gathered in their slots.
  s.output.stage = s.stageBuffer;
  s.output.Reset();
  bool closed = true;
  if (!s.testOnly && run.behind.Active()) {
    uint16_t date = run.entry.modDate, time = run.entry.modTime;
    ClampDosDateTime(date, time);
    run.behind.Close(date, time, s.report.displayName);
    run.outputFile = kBadFile;
  } else if (!s.testOnly) {
    SetEntryTime(run);
    closed = s.platform.Close(run.outputFile);
    run.outputFile = kBadFile;
  }
  // Buffered output reports a failed write when it is closed.
  if (!closed) FatalError(s, FormatMessage(s, MessageText(s, MessageId::kWriteError), s.report.displayName));
  // Nothing of an AES entry counts before its code does.
  if (run.entryAes) AuthenticateEntry(run);
  if (run.entryOutput != run.entry.uncompressedSize)
    FatalError(s, FormatMessage(s, kEntryTooShortText, s.report.displayName, static_cast<unsigned long>(run.entryOutput),
                                static_cast<unsigned long>(run.entry.uncompressedSize)));
  uint32_t crc = ~run.runningCrc;
  // AE-2 leaves the CRC out (0); the code stands for it.
  const bool crcKept = !run.entryAes || run.aesField.version == 1;
  run.checkCrc = crcKept;
  if (crcKept && !run.behind.Active() && crc != run.entry.crc)
    FatalError(s, FormatMessage(s, MessageText(s, MessageId::kBadCrc), s.report.displayName, static_cast<unsigned long>(crc),
                                static_cast<unsigned long>(run.entry.crc)));
  if (!s.testOnly) CommitOutputFile(run);
  ++s.report.filesDone;
}

// The entry's Unix mode, given to the new file before any data: an
// installer's scripts must come out executable.
static void ApplyEntryMode(Run& run) {
  Sfx& s = run.s;
  if (run.entryMode != 0 && !s.platform.SetFileMode(run.outputFile, run.entryMode))
    FatalError(s, FormatMessage(s, MessageText(s, MessageId::kCannotCreate), s.report.displayName));
}

// Every file is written beside its final name under a temporary one and
// takes the final name only complete and checked (CommitOutputFile): no half
// file ever stands at a final name, and a failure leaves an existing file
// byte for byte (a hard link's other names too).
void CreateOutputFile(Run& run) {
  Sfx& s = run.s;
  SetDisplayName(run, run.outputPath);
  const FolderHandle folder = run.folders.Leaf();
  const char* finalName = LastComponent(run.outputPath);
  if (run.behind.Active()) {
    // Made, written and named in order on the thread behind the run.
    run.behind.Create(folder, finalName, run.entryMode, s.report.displayName);
    run.outputFile = kFileBehind;
    return;
  }
  // A name someone else took is passed over; nothing is opened through it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned number = run.tempCounter++ & 0xFFFF;
    FormatText(run.pendingName, sizeof run.pendingName, "~sfx%04x.tmp", number);
    if (std::strcmp(run.pendingName, finalName) == 0) continue;
    run.outputFile = s.platform.CreateAt(folder, run.pendingName, &run.pendingId);
    if (run.outputFile != kBadFile) {
      ApplyEntryMode(run);
      return;
    }
    Platform::Kind kind = s.platform.InspectAt(folder, run.pendingName);
    if (kind != Platform::Kind::kFile && kind != Platform::Kind::kOther) break;
  }
  run.pendingName[0] = '\0';
  FatalError(s, FormatMessage(s, MessageText(s, MessageId::kCannotCreate), s.report.displayName));
}

void CommitOutputFile(Run& run) {
  Sfx& s = run.s;
  const FolderHandle folder = run.folders.Leaf();
  const char* finalName = LastComponent(run.outputPath);
  if (run.behind.Active()) {
    run.behind.Rename(folder, finalName, run.replacing, s.overwriteAll, run.checkCrc, run.entry.crc, s.report.displayName);
    run.pendingName[0] = '\0';
    run.replacing = false;
    return;
  }
  // A new name is never put over something that appeared meanwhile; the
  // option replaces a file or link that did.
  bool done = s.platform.RenameAt(folder, run.pendingName, finalName, run.pendingId, run.replacing);
  if (!done && !run.replacing && s.overwriteAll) {
    Platform::Kind kind = s.platform.InspectAt(folder, finalName);
    if (kind == Platform::Kind::kFile || kind == Platform::Kind::kOther) {
      run.replacing = true;
      done = s.platform.RenameAt(folder, run.pendingName, finalName, run.pendingId, true);
    }
  }
  if (!done)
    FatalError(s, run.replacing ? FormatMessage(s, kReplaceFailedText, s.report.displayName)
                                : FormatMessage(s, MessageText(s, MessageId::kCannotCreate), s.report.displayName));
  run.pendingName[0] = '\0';
  run.replacing = false;
}

void DiscardOutputFile(Run& run) {
  Sfx& s = run.s;
  // A file the thread behind made is its to close and remove.
  if (run.outputFile != kBadFile && run.outputFile != kFileBehind) s.platform.Close(run.outputFile);
  run.outputFile = kBadFile;
  // Only the file this run made: a name someone else has filled since stays.
  if (run.pendingName[0] != '\0' && run.folders.count > 0)
    s.platform.RemoveAt(run.folders.Leaf(), run.pendingName, run.pendingId);
  run.pendingName[0] = '\0';
  run.replacing = false;
}

void AnnounceEntry(Sfx& s) {
  if (s.meterShown || s.progress == nullptr) return;
  char text[kStatusBuffer];
  ComposeProgressText(s, text, sizeof text);
  s.progress->ShowStatus(text);
}

void ComposeProgressText(Sfx& s, char* buffer, size_t capacity) {
  if (capacity == 0) return;
  FormatText(buffer, capacity, MessageText(s, MessageId::kUnzipping), LastComponent(s.report.displayName));
}

void ClampDosDateTime(uint16_t& dosDate, uint16_t& dosTime) {
  unsigned seconds2 = dosTime & 31, minutes = (dosTime >> 5) & 63, hours = dosTime >> 11;
  if (seconds2 > 29) seconds2 = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  unsigned day = dosDate & 31, month = (dosDate >> 5) & 15, year = dosDate >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  // A day the month does not have (31 February) becomes its last day.
  unsigned last = DaysInMonth(month, 1980 + year);
  if (day > last) day = last;
  dosTime = static_cast<uint16_t>((hours << 11) | (minutes << 5) | seconds2);
  dosDate = static_cast<uint16_t>((year << 9) | (month << 5) | day);
}

void SetEntryTime(Run& run) {
  uint16_t date = run.entry.modDate, time = run.entry.modTime;
  ClampDosDateTime(date, time);
  run.s.platform.SetFileTime(run.outputFile, date, time);
}

namespace {

// Salt and verifier read, the keys derived from the password (as UTF-8, as
// AES archives hold it) and the verifier compared; the data that follows
// loses the salt, the verifier and the code behind it.
bool ReadAesHeader(Run& run) {
  Sfx& s = run.s;
  SetDisplayName(run, run.outputPath);
  const uint8_t strength = run.aesField.strength;
  const unsigned headerSize = AesSaltSize(strength) + kAesVerifierSize;
  uint32_t& remaining = run.entry.compressedSize;
  if (remaining < AesOverhead(strength)) FatalError(s, FormatMessage(s, kEntryDataText, s.report.displayName));
  uint8_t header[kAesMaxSalt + kAesVerifierSize];
  if (!ReadAll(s, header, headerSize)) ReportReadError(s, ReadStep::kEncryptionHeader);
  remaining -= AesOverhead(strength);
  char password[kPasswordMaxChars * 3 + 1];
  bool ascii = true;
  for (const char* p = s.password; *p != '\0'; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  // ASCII is UTF-8 already; a conversion that fails leaves the bytes as typed.
  if (!ascii) s.platform.AnsiToUtf8(s.password, password, sizeof password);
  if (ascii || (password[0] == '\0' && s.password[0] != '\0')) FormatText(password, sizeof password, "%s", s.password);
  size_t length = 0;
  while (password[length] != '\0') ++length;
  const AesDecryptor::Start start =
      run.aes.Begin(reinterpret_cast<const uint8_t*>(password), length, strength, header);
  for (size_t i = 0; i < sizeof password; ++i) reinterpret_cast<volatile char*>(password)[i] = 0;
  if (start == AesDecryptor::Start::kFailed) FatalError(s, FormatMessage(s, kCryptoFailedText, s.report.displayName));
  return start == AesDecryptor::Start::kReady;
}

// Reads count bytes of the entry's data, from the next volume where this
// one ends.
void ReadEntryBytes(Sfx& s, uint8_t* out, uint32_t count) {
  bool fresh = false;
  while (count > 0) {
    const int32_t got = s.platform.Read(s.archiveFile, out, count);
    if (got < 0 || (got == 0 && fresh) || (!s.spanned && static_cast<uint32_t>(got) != count))
      ReportReadError(s, ReadStep::kRefill);
    out += got;
    count -= static_cast<uint32_t>(got);
    fresh = count > 0;
    if (fresh) NextVolume(s);
  }
}

}  // namespace

void AuthenticateEntry(Run& run) {
  Sfx& s = run.s;
  // What the decoder left unread counts too.
  uint32_t& remaining = run.entry.compressedSize;
  while (remaining > 0) {
    const uint32_t n = remaining < kChunkSize ? remaining : kChunkSize;
    ReadEntryBytes(s, s.inputBuffer, n);
    remaining -= n;
    if (!run.aes.Decrypt(s.inputBuffer, n)) FatalError(s, FormatMessage(s, kCryptoFailedText, s.report.displayName));
  }
  s.source.bytesLeft = 0;
  uint8_t code[kAesCodeSize];
  ReadEntryBytes(s, code, sizeof code);
  bool failed = false;
  const bool matches = run.aes.CodeMatches(code, &failed);
  run.aes.End();
  if (failed) FatalError(s, FormatMessage(s, kCryptoFailedText, s.report.displayName));
  if (!matches) FatalError(s, FormatMessage(s, kEntryAuthText, s.report.displayName));
}

void EntryFault(Run& run, const char* text) {
  Sfx& s = run.s;
  if (!run.entryAes || !run.aes.Active()) FatalError(s, text);
  char kept[kMessageBuffer];
  FormatText(kept, sizeof kept, "%s", text);
  AuthenticateEntry(run);
  FatalError(s, FormatMessage(s, "%s", kept));
}

bool ReadEncryptionHeader(Run& run) {
  Sfx& s = run.s;
  if (s.password == nullptr) return false;
  if (run.entryAes) return ReadAesHeader(run);
  uint8_t header[12];
  if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kEncryptionHeader);
  uint32_t& remaining = run.entry.compressedSize;
  remaining = remaining > 12 ? remaining - 12 : 0;
  uint8_t check = PasswordCheckByte(run.entry.generalFlags, run.entry.modTime, run.entry.crc);
  return CheckPassword(run.keys, s.password, header, check);
}

}  // namespace sfx
