// One pass over the appended archive, record by record in file order.
#include <cstring>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "archive/entry_rules.h"
#include "resources/catalogue.h"
#include "core/fatal.h"

namespace sfx {

namespace {

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kDescriptorSize = 16;
constexpr uint32_t kMaxOffset = 0x7FFFFFFFu;

void ParseLocalEntry(const uint8_t* b, LocalEntry& e) {
  e.versionNeeded = GetU16(b);
  e.generalFlags = GetU16(b + 2);
  e.method = GetU16(b + 4);
  e.modTime = GetU16(b + 6);
  e.modDate = GetU16(b + 8);
  e.crc = GetU32(b + 10);
  e.compressedSize = GetU32(b + 14);
  e.uncompressedSize = GetU32(b + 18);
  e.nameLength = GetU16(b + 22);
  e.extraLength = GetU16(b + 24);
}

// Flag bit 3 with no sizes: the real ones stand in the data descriptor right
// behind. Only an entry that really is empty (its descriptor says so) can be
// taken; anything else would come out as an empty file.
bool SizesOnlyInDescriptor(Sfx& s) {
  const LocalEntry& e = s.entry;
  if (!s.hasDescriptor || e.compressedSize != 0) return false;
  uint8_t descriptor[16];
  int32_t got = s.platform.Read(s.archiveFile, descriptor, sizeof descriptor);
  if (got > 0 && s.platform.Seek(s.archiveFile, -got, kSeekCurrent) == -1) ReportReadError(s, ReadStep::kSkip);
  if (got != 16 || std::memcmp(descriptor, s.sig.span, 4) != 0) return true;
  return GetU32(descriptor + 8) != 0 || GetU32(descriptor + 12) != 0;
}

// Where the walk stands in the archive file.
uint32_t WalkPosition(Sfx& s) {
  int32_t here = s.platform.Seek(s.archiveFile, 0, kSeekCurrent);
  if (here < 0) ReportReadError(s, ReadStep::kSkip);
  return static_cast<uint32_t>(here);
}

void DirectorySeek(Run& run, uint32_t position) {
  if (position > kMaxOffset ||
      run.s.platform.Seek(run.directory, static_cast<int32_t>(position), kSeekBegin) != static_cast<int32_t>(position))
    ReportReadError(run.s, ReadStep::kDirectory);
}

bool DirectoryRead(Run& run, void* buffer, uint32_t count) {
  int32_t got = run.s.platform.Read(run.directory, buffer, count);
  if (got == -1) ReportReadError(run.s, ReadStep::kDirectory);
  return got == static_cast<int32_t>(count);
}

[[noreturn]] void DirectoryDamaged(Sfx& s) { FatalError(s, MessageText(s, MessageId::kDamaged)); }

}  // namespace

int ExtractRun(Sfx& s) {
  s.runActive = true;
  s.stoppedByUser = false;
  // Folders are checked anew on every run: they may have changed between runs.
  s.verifiedFolder[0] = '\0';
  if (s.ui != nullptr) s.ui->SetBusy(true);
  int code = 0;
  try {
    Run run(s);
    // Every run of a disk set starts again from disk 1; a .ZIP volume holds
    // the archive from its first byte.
    if (s.spanned) OpenVolume(s, 1, s.exeVolumes);
    if (!s.spanned || s.exeVolumes) {
      uint32_t start = s.settings.archiveOffset;
      if (start > 0x7FFFFFFFu ||
          s.platform.Seek(s.archiveFile, static_cast<int32_t>(start), kSeekBegin) != static_cast<int32_t>(start))
        FatalError(s, MessageText(s, MessageId::kIoError));
    }
    if (!s.spanned) OpenDirectory(run);
    WalkRecords(run);
  } catch (const AbortRun& abort) {
    code = abort.code;
    s.stoppedByUser = abort.byUser;
    // A half-written file is not left to pass for a whole one: a new file
    // is removed, and a replacement's temporary file goes, the old file kept.
    DiscardOutputFile(s);
  }
  if (s.ui != nullptr) s.ui->SetBusy(false);
  s.runActive = false;
  return code;
}

RecordAction DispatchRecord(const Sfx& s, const uint8_t signature[4]) {
  // A disk set ends at its central directory (the end record lies on the last
  // disk); the walk reads a new volume from its start, so anything unknown
  // there is passed over until a record begins.
  const struct {
    const uint8_t* signature;
    RecordAction plain;
    RecordAction spanned;
  } kTable[] = {
      {s.sig.local, RecordAction::kLocalEntry, RecordAction::kLocalEntry},
      {s.sig.span, RecordAction::kInvalid, RecordAction::kPassOver},
      {s.sig.central, RecordAction::kCentralHeader, RecordAction::kEndWalk},
      {s.sig.end, RecordAction::kEndRecord, RecordAction::kEndRecord},
      {s.sig.spanMarker, RecordAction::kPassOver, RecordAction::kPassOver},
  };
  for (const auto& row : kTable)
    if (std::memcmp(signature, row.signature, 4) == 0) return s.spanned ? row.spanned : row.plain;
  return s.spanned ? RecordAction::kPassOver : RecordAction::kInvalid;
}

void WalkRecords(Run& run) {
  Sfx& s = run.s;
  for (;;) {
    uint8_t signature[4];
    if (!ReadAll(s, signature, 4)) {
      if (!s.spanned) ReportReadError(s, ReadStep::kSignature);
      // The volume ends here: what arrived of the signature is dropped.
      NextVolume(s);
      if (!ReadAll(s, signature, 4)) ReportReadError(s, ReadStep::kSignatureNextVolume);
    }
    switch (DispatchRecord(s, signature)) {
      case RecordAction::kLocalEntry: ReadLocalEntry(run); break;
      case RecordAction::kCentralHeader:
        CheckEntryCount(run);
        SkipCentralHeader(s);
        break;
      case RecordAction::kEndRecord:
        CheckEntryCount(run);
        ReadEndRecord(s);
        return;
      case RecordAction::kEndWalk: return;
      case RecordAction::kPassOver: break;
      case RecordAction::kInvalid: FatalError(s, MessageText(s, MessageId::kInvalidHeader));
    }
  }
}

void ReadLocalEntry(Run& run) {
  Sfx& s = run.s;
  const bool listed = run.directory != kBadFile;
  const uint32_t entryStart = listed ? WalkPosition(s) - 4 : 0;
  uint8_t header[26];
  if (!ReadAll(s, header, sizeof header)) {
    if (!s.spanned) ReportReadError(s, ReadStep::kLocalHeader);
    NextVolume(s);
    if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kLocalHeaderNextVolume);
  }
  LocalEntry& e = s.entry;
  ParseLocalEntry(header, e);
  ++run.entriesSeen;
  s.entryEncrypted = (e.generalFlags & 1) != 0;
  s.hasDescriptor = (e.generalFlags & 8) != 0;
  if (e.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  ReadExact(s, e.nameLength, s.outputPath);
  std::strcpy(s.displayName, s.outputPath);
  SkipForward(s, e.extraLength);

  // Nothing of the entry is made before its headers are known to agree.
  if (listed) {
    CheckAgainstDirectory(run, entryStart);
  } else if (SizesOnlyInDescriptor(s)) {
    FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.displayName));
  }
  size_t length = std::strlen(s.outputPath);
  if (length == 0) FatalError(s, kEmptyNameText);
  // The file would be written under the part before it.
  if (length != e.nameLength) FatalError(s, FormatMessage(s, kNameNulText, s.displayName));
  if (IsSeparator(s.outputPath[length - 1])) {
    CheckEntryName(s, s.outputPath);
    MakeFolders(s, true);
  } else {
    HandleFileEntry(run);
  }
  // The walk goes on behind the entry's data whatever the decoder took of it:
  // what a stream leaves unread (all of it for a skipped entry or a folder)
  // is passed over, never read as a record.
  SkipForward(s, e.compressedSize);
  if (s.hasDescriptor) SkipForward(s, kDescriptorSize);
}

void SkipCentralHeader(Sfx& s) {
  uint8_t header[42];
  if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kCentralHeader);
  uint16_t nameLength = GetU16(header + 24);
  if (nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  ReadExact(s, nameLength, s.outputPath);
  SkipForward(s, GetU16(header + 26));
  SkipForward(s, GetU16(header + 28));
}

void OpenDirectory(Run& run) {
  Sfx& s = run.s;
  const uint32_t start = s.settings.archiveOffset;
  const uint32_t endAt = s.settings.endDirOffset;
  // Without the end record's place the entries could not be checked.
  if (endAt == 0 || endAt < start || endAt > kMaxOffset) DirectoryDamaged(s);
  run.directory = s.platform.Open(s.modulePath, kOpenReadDenyNone);
  if (run.directory == kBadFile) ReportReadError(s, ReadStep::kDirectory);
  uint8_t end[kEndRecordSize];
  DirectorySeek(run, endAt);
  if (!DirectoryRead(run, end, sizeof end) || std::memcmp(end, s.sig.end, 4) != 0) DirectoryDamaged(s);
  const uint16_t disk = GetU16(end + 4), directoryDisk = GetU16(end + 6);
  const uint16_t entriesHere = GetU16(end + 8), entriesTotal = GetU16(end + 10);
  const uint32_t size = GetU32(end + 12), offset = GetU32(end + 16);
  if (disk != 0 || directoryDisk != 0 || entriesHere != entriesTotal || size > endAt - start)
    DirectoryDamaged(s);
  run.directoryEnd = endAt;
  run.directoryPos = endAt - size;
  // Offsets may count from the file's start (the builder's) or from the
  // archive's, as in a ZIP with something put in front of it.
  if (offset > run.directoryPos) DirectoryDamaged(s);
  run.offsetShift = run.directoryPos - offset;
  run.directoryStart = run.directoryPos;
  run.entriesListed = entriesTotal;
  run.entriesSeen = 0;
  DirectorySeek(run, run.directoryPos);
}

void ReadCentralRecord(Run& run) {
  Sfx& s = run.s;
  CentralRecord& c = run.central;
  uint8_t h[kCentralHeaderSize];
  if (run.directoryEnd - run.directoryPos < kCentralHeaderSize) DirectoryDamaged(s);
  if (!DirectoryRead(run, h, sizeof h)) ReportReadError(s, ReadStep::kDirectory);
  if (std::memcmp(h, s.sig.central, 4) != 0) FatalError(s, MessageText(s, MessageId::kInvalidHeader));
  c.flags = GetU16(h + 8);
  c.method = GetU16(h + 10);
  c.crc = GetU32(h + 16);
  c.compressedSize = GetU32(h + 20);
  c.uncompressedSize = GetU32(h + 24);
  c.nameLength = GetU16(h + 28);
  const uint32_t rest = static_cast<uint32_t>(c.nameLength) + GetU16(h + 30) + GetU16(h + 32);
  c.diskStart = GetU16(h + 34);
  c.localOffset = GetU32(h + 42);
  if (c.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  if (run.directoryEnd - run.directoryPos - kCentralHeaderSize < rest) DirectoryDamaged(s);
  if (!DirectoryRead(run, c.name, c.nameLength)) ReportReadError(s, ReadStep::kDirectory);
  c.name[c.nameLength] = '\0';
  run.directoryPos += kCentralHeaderSize + rest;
  if (rest != c.nameLength) DirectorySeek(run, run.directoryPos);
}

void CheckAgainstDirectory(Run& run, uint32_t entryStart) {
  Sfx& s = run.s;
  const LocalEntry& e = s.entry;
  if (run.entriesSeen > run.entriesListed) FatalError(s, FormatMessage(s, kEntryUnlistedText, s.displayName));
  ReadCentralRecord(run);
  const CentralRecord& c = run.central;
  const bool descriptor = (e.generalFlags & 8) != 0;
  // A streaming writer leaves the sizes and the CRC to the descriptor.
  const bool streamed = descriptor && e.crc == 0 && e.compressedSize == 0 && e.uncompressedSize == 0;
  const uint64_t dataStart = static_cast<uint64_t>(entryStart) + kLocalHeaderSize + e.nameLength + e.extraLength;
  const uint64_t dataEnd = dataStart + c.compressedSize + (descriptor ? kDescriptorSize : 0);
  bool same = e.nameLength == c.nameLength && std::memcmp(s.outputPath, c.name, c.nameLength) == 0 &&
              e.method == c.method && e.generalFlags == c.flags && c.diskStart == 0 &&
              static_cast<uint64_t>(c.localOffset) + run.offsetShift == entryStart && dataEnd <= run.directoryStart;
  if (same && !streamed)
    same = e.crc == c.crc && e.compressedSize == c.compressedSize && e.uncompressedSize == c.uncompressedSize;
  if (same && descriptor) {
    uint8_t d[kDescriptorSize];
    DirectorySeek(run, static_cast<uint32_t>(dataEnd - kDescriptorSize));
    same = DirectoryRead(run, d, sizeof d) && std::memcmp(d, s.sig.span, 4) == 0 && GetU32(d + 4) == c.crc &&
           GetU32(d + 8) == c.compressedSize && GetU32(d + 12) == c.uncompressedSize;
    DirectorySeek(run, run.directoryPos);
  }
  if (!same) FatalError(s, FormatMessage(s, kEntryMismatchText, c.name));
  if (streamed && c.compressedSize != 0) FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.displayName));
}

void CheckEntryCount(Run& run) {
  Sfx& s = run.s;
  if (run.directory == kBadFile) return;
  if (run.entriesSeen != run.entriesListed)
    FatalError(s, FormatMessage(s, kEntryCountText, static_cast<unsigned long>(run.entriesListed),
                                static_cast<unsigned long>(run.entriesSeen)));
  // Records behind the counted ones would be entries no walk reaches.
  if (run.directoryPos != run.directoryEnd) DirectoryDamaged(s);
}

void ReadEndRecord(Sfx& s) {
  uint8_t record[18];
  if (!ReadAll(s, record, sizeof record)) ReportReadError(s, ReadStep::kEndRecord);
  SkipForward(s, GetU16(record + 16));
}

}  // namespace sfx
