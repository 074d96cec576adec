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
constexpr uint8_t kHostUnix = 3;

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
bool SizesOnlyInDescriptor(Run& run) {
  Sfx& s = run.s;
  const LocalEntry& e = run.entry;
  if (!run.hasDescriptor || e.compressedSize != 0) return false;
  uint8_t descriptor[16];
  int32_t got = s.platform.Read(s.archiveFile, descriptor, sizeof descriptor);
  if (got > 0 && s.platform.Seek(s.archiveFile, -got, kSeekCurrent) == -1) ReportReadError(s, ReadStep::kSkip);
  if (got != 16 || std::memcmp(descriptor, s.sig.span, 4) != 0) return true;
  return GetU32(descriptor + 8) != 0 || GetU32(descriptor + 12) != 0;
}

// Where the walk stands in the archive file.
uint32_t WalkPosition(Sfx& s) {
  int64_t here = s.platform.Seek(s.archiveFile, 0, kSeekCurrent);
  // A ZIP's offsets end at 4 GiB.
  if (here < 0 || here > 0xFFFFFFFFll) ReportReadError(s, ReadStep::kSkip);
  return static_cast<uint32_t>(here);
}

void DirectorySeek(Run& run, uint32_t position) {
  if (run.s.platform.Seek(run.directory, position, kSeekBegin) != position)
    ReportReadError(run.s, ReadStep::kDirectory);
}

bool DirectoryRead(Run& run, void* buffer, uint32_t count) {
  int32_t got = run.s.platform.Read(run.directory, buffer, count);
  if (got == -1) ReportReadError(run.s, ReadStep::kDirectory);
  return got == static_cast<int32_t>(count);
}

[[noreturn]] void DirectoryDamaged(Sfx& s) { FatalError(s, MessageText(s, MessageId::kDamaged)); }

// Reads a record's fixed part. In a disk set no record runs from one volume
// onto the next: when the volume ends first, what arrived of it is dropped
// and the whole record is read from the next volume.
void ReadRecord(Sfx& s, void* buffer, uint32_t count, ReadStep here, ReadStep next) {
  if (ReadAll(s, buffer, count)) return;
  if (!s.spanned) ReportReadError(s, here);
  NextVolume(s);
  if (!ReadAll(s, buffer, count)) ReportReadError(s, next);
}

// An entry of a disk set as its local header and its central record both
// tell it. The first disk of a set of .EXE volumes holds the program in front
// of the archive, so positions there are left out.
struct SetEntry {
  const char* name;
  uint32_t nameLength;
  uint32_t fields[7];  // method, flags, CRC, both sizes, disk (from 0), position
};

// FNV-1a over the entry, continuing digest: the walk and the directory fold
// their entries in the same order and must arrive at the same value.
uint64_t FoldEntry(uint64_t digest, const SetEntry& e) {
  auto add = [&digest](uint8_t byte) { digest = (digest ^ byte) * 0x100000001B3ull; };
  for (uint32_t i = 0; i < e.nameLength; ++i) add(static_cast<uint8_t>(e.name[i]));
  for (uint32_t field : e.fields)
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(field >> shift));
  return digest;
}

uint32_t SetPosition(const Sfx& s, uint32_t disk, uint32_t position) {
  return s.exeVolumes && disk == 0 ? 0xFFFFFFFFu : position;
}

}  // namespace

int ExtractRun(Sfx& s) {
  s.runActive = true;
  s.report.stoppedByUser = false;
  if (s.progress != nullptr) s.progress->SetBusy(true);
  int code = 0;
  try {
    Run run(s);
    // Every run of a disk set starts again from disk 1; a .ZIP volume holds
    // the archive from its first byte.
    if (s.spanned) OpenVolume(s, 1, s.exeVolumes);
    if (!s.spanned || s.exeVolumes) {
      uint32_t start = s.settings.archiveOffset;
      if (s.platform.Seek(s.archiveFile, start, kSeekBegin) != start)
        FatalError(s, MessageText(s, MessageId::kIoError));
    }
    if (!s.spanned) OpenDirectory(run);
    WalkRecords(run);
  } catch (const AbortRun& abort) {
    code = abort.code;
    s.report.stoppedByUser = abort.byUser;
  }
  s.platform.UseUtf8Names(false);
  if (s.progress != nullptr) s.progress->SetBusy(false);
  s.runActive = false;
  return code;
}

RecordAction DispatchRecord(const Sfx& s, const uint8_t signature[4]) {
  // A disk set's entries end at its central directory, which is read there
  // and checked against them; the walk reads a new volume from its start, so
  // anything unknown there is passed over until a record begins.
  const struct {
    const uint8_t* signature;
    RecordAction plain;
    RecordAction spanned;
  } kTable[] = {
      {s.sig.local, RecordAction::kLocalEntry, RecordAction::kLocalEntry},
      {s.sig.span, RecordAction::kInvalid, RecordAction::kPassOver},
      {s.sig.central, RecordAction::kCentralHeader, RecordAction::kSetDirectory},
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
    ReadRecord(s, signature, 4, ReadStep::kSignature, ReadStep::kSignatureNextVolume);
    switch (DispatchRecord(s, signature)) {
      case RecordAction::kLocalEntry: ReadLocalEntry(run); break;
      case RecordAction::kCentralHeader:
        CheckEntryCount(run);
        SkipCentralHeader(s);
        break;
      case RecordAction::kEndRecord:
        if (s.spanned) {
          CheckSetDirectory(run, false);
          return;
        }
        CheckEntryCount(run);
        ReadEndRecord(s);
        return;
      case RecordAction::kSetDirectory:
        CheckSetDirectory(run, true);
        return;
      case RecordAction::kPassOver: break;
      case RecordAction::kInvalid: FatalError(s, MessageText(s, MessageId::kInvalidHeader));
    }
  }
}

void ReadLocalEntry(Run& run) {
  Sfx& s = run.s;
  const bool listed = run.directory != kBadFile;
  const uint32_t entryStart = WalkPosition(s) - 4;
  const uint32_t entryDisk = static_cast<uint32_t>(s.currentDisk - 1);
  uint8_t header[26];
  ReadRecord(s, header, sizeof header, ReadStep::kLocalHeader, ReadStep::kLocalHeaderNextVolume);
  LocalEntry& e = run.entry;
  ParseLocalEntry(header, e);
  ++run.entriesSeen;
  run.entryEncrypted = (e.generalFlags & 1) != 0;
  run.hasDescriptor = (e.generalFlags & 8) != 0;
  const bool utf8 = (e.generalFlags & 0x800) != 0;
  // The same bytes name another folder in the other encoding.
  if (utf8 != run.nameUtf8) run.verifiedFolder[0] = '\0';
  run.nameUtf8 = utf8;
  s.platform.UseUtf8Names(utf8);
  if (e.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  ReadExact(s, e.nameLength, run.outputPath);
  if (s.spanned) {
    const SetEntry walked = {run.outputPath, e.nameLength,
                             {e.method, e.generalFlags, e.crc, e.compressedSize, e.uncompressedSize, entryDisk,
                              SetPosition(s, entryDisk, entryStart)}};
    run.walkDigest = FoldEntry(run.walkDigest, walked);
  }
  SetDisplayName(run, run.outputPath);
  SkipForward(s, e.extraLength);

  // Nothing of the entry is made before its headers are known to agree.
  run.entryMode = 0;
  if (listed) {
    CheckAgainstDirectory(run, entryStart);
    // Unix modes stand only in the central record.
    if (s.platform.KeepsUnixModes()) run.entryMode = run.central.unixMode;
  } else if (SizesOnlyInDescriptor(run)) {
    FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.report.displayName));
  }
  size_t length = std::strlen(run.outputPath);
  if (length == 0) FatalError(s, kEmptyNameText);
  // The file would be written under the part before it.
  if (length != e.nameLength) FatalError(s, FormatMessage(s, kNameNulText, s.report.displayName));
  if (IsSeparator(run.outputPath[length - 1])) {
    CheckEntryName(run, run.outputPath, e.nameLength);
    MakeFolders(run, true);
  } else {
    HandleFileEntry(run);
  }
  // The walk goes on behind the entry's data whatever the decoder took of it:
  // what a stream leaves unread (all of it for a skipped entry or a folder)
  // is passed over, never read as a record.
  SkipForward(s, e.compressedSize);
  if (run.hasDescriptor) SkipForward(s, kDescriptorSize);
}

void SkipCentralHeader(Sfx& s) {
  uint8_t header[42];
  if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kCentralHeader);
  uint16_t nameLength = GetU16(header + 24);
  if (nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  char name[kMaxEntryName + 1];
  ReadExact(s, nameLength, name);
  SkipForward(s, GetU16(header + 26));
  SkipForward(s, GetU16(header + 28));
}

void OpenDirectory(Run& run) {
  Sfx& s = run.s;
  const uint32_t start = s.settings.archiveOffset;
  const uint32_t endAt = s.settings.endDirOffset;
  // Without the end record's place the entries could not be checked.
  if (endAt == 0 || endAt < start) DirectoryDamaged(s);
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
  // More records than the count can name: it wrapped at 65,536 (the
  // builder writes archives of more entries so).
  run.countWraps = size / kCentralHeaderSize >= entriesTotal + 0x10000u;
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
  c.unixMode = (GetU16(h + 4) >> 8) == kHostUnix ? (GetU32(h + 38) >> 16) & 0777 : 0;
  if (c.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  if (run.directoryEnd - run.directoryPos - kCentralHeaderSize < rest) DirectoryDamaged(s);
  if (!DirectoryRead(run, c.name, c.nameLength)) ReportReadError(s, ReadStep::kDirectory);
  c.name[c.nameLength] = '\0';
  run.directoryPos += kCentralHeaderSize + rest;
  if (rest != c.nameLength) DirectorySeek(run, run.directoryPos);
}

void CheckAgainstDirectory(Run& run, uint32_t entryStart) {
  Sfx& s = run.s;
  const LocalEntry& e = run.entry;
  if (!run.countWraps && run.entriesSeen > run.entriesListed) FatalError(s, FormatMessage(s, kEntryUnlistedText, s.report.displayName));
  ReadCentralRecord(run);
  const CentralRecord& c = run.central;
  const bool descriptor = (e.generalFlags & 8) != 0;
  // A streaming writer leaves the sizes and the CRC to the descriptor.
  const bool streamed = descriptor && e.crc == 0 && e.compressedSize == 0 && e.uncompressedSize == 0;
  const uint64_t dataStart = static_cast<uint64_t>(entryStart) + kLocalHeaderSize + e.nameLength + e.extraLength;
  const uint64_t dataEnd = dataStart + c.compressedSize + (descriptor ? kDescriptorSize : 0);
  bool same = e.nameLength == c.nameLength && std::memcmp(run.outputPath, c.name, c.nameLength) == 0 &&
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
  if (streamed && c.compressedSize != 0) FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.report.displayName));
}

void CheckEntryCount(Run& run) {
  Sfx& s = run.s;
  if (run.directory == kBadFile) return;
  if ((run.countWraps ? run.entriesSeen & 0xFFFFu : run.entriesSeen) != run.entriesListed)
    FatalError(s, FormatMessage(s, kEntryCountText, static_cast<unsigned long>(run.entriesListed),
                                static_cast<unsigned long>(run.entriesSeen)));
  // Records behind the counted ones would be entries no walk reaches.
  if (run.directoryPos != run.directoryEnd) DirectoryDamaged(s);
}

void CheckSetDirectory(Run& run, bool central) {
  Sfx& s = run.s;
  uint64_t digest = kSetDigestStart;
  uint32_t listed = 0, size = 0;
  // Where the directory starts (its first signature is read).
  const uint32_t firstDisk = static_cast<uint32_t>(s.currentDisk - 1);
  const uint32_t firstAt = central ? WalkPosition(s) - 4 : 0;
  while (central) {
    uint8_t h[kCentralHeaderSize - 4];
    ReadRecord(s, h, sizeof h, ReadStep::kCentralHeader, ReadStep::kCentralHeader);
    const uint16_t nameLength = GetU16(h + 24);
    if (nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
    char name[kMaxEntryName + 1];
    ReadExact(s, nameLength, name);
    const uint32_t rest = static_cast<uint32_t>(GetU16(h + 26)) + GetU16(h + 28);
    SkipForward(s, rest);
    size += kCentralHeaderSize + nameLength + rest;
    const uint32_t disk = GetU16(h + 30);
    const SetEntry listedEntry = {name, nameLength,
                                  {GetU16(h + 6), GetU16(h + 4), GetU32(h + 12), GetU32(h + 16), GetU32(h + 20), disk,
                                   SetPosition(s, disk, GetU32(h + 38))}};
    digest = FoldEntry(digest, listedEntry);
    ++listed;
    uint8_t signature[4];
    ReadRecord(s, signature, 4, ReadStep::kSignature, ReadStep::kSignatureNextVolume);
    if (std::memcmp(signature, s.sig.end, 4) == 0) break;
    if (std::memcmp(signature, s.sig.central, 4) != 0) DirectoryDamaged(s);
  }
  uint8_t record[kEndRecordSize - 4];
  ReadRecord(s, record, sizeof record, ReadStep::kEndRecord, ReadStep::kEndRecord);
  // The end record describes the directory just read: its count, its size
  // and where it starts.
  if (GetU16(record + 6) != (listed & 0xFFFFu) || GetU32(record + 8) != size) DirectoryDamaged(s);
  const bool placeKnown = !(s.exeVolumes && firstDisk == 0);
  if (listed > 0 && (GetU16(record + 2) != firstDisk || (placeKnown && GetU32(record + 12) != firstAt)))
    DirectoryDamaged(s);
  if (listed != run.entriesSeen)
    FatalError(s, FormatMessage(s, kEntryCountText, static_cast<unsigned long>(listed),
                                static_cast<unsigned long>(run.entriesSeen)));
  if (digest != run.walkDigest) FatalError(s, kSetMismatchText);
}

void ReadEndRecord(Sfx& s) {
  uint8_t record[18];
  if (!ReadAll(s, record, sizeof record)) ReportReadError(s, ReadStep::kEndRecord);
  SkipForward(s, GetU16(record + 16));
}

}  // namespace sfx
