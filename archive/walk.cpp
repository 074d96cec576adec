// One pass over the appended archive, record by record in file order.
#include <algorithm>
#include <cstring>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "archive/entry_rules.h"
#include "resources/catalogue.h"
#include "core/fatal.h"
#include "core/zip_format.h"

namespace sfx {

namespace {

using zip::kCentralHeaderSize;
using zip::kDescriptorSize;
using zip::kEndRecordSize;
using zip::kLocalHeaderSize;
using zip::kSignatureSize;

// The end record, the longest comment it can carry and the builder's fill
// behind the archive: where an end record can stand before the end of a file.
constexpr uint32_t kEndSearchSpan = kEndRecordSize + zip::kMaxComment + 511;
constexpr uint32_t kScanBlock = 4096;

// The walk reads a record's signature first and the rest behind it: a
// field's place in that rest.
constexpr uint32_t Behind(uint32_t field) { return field - kSignatureSize; }

void ParseLocalEntry(const uint8_t* b, LocalEntry& e) {
  e.versionNeeded = GetU16(b + Behind(zip::kLocalVersionNeeded));
  e.generalFlags = GetU16(b + Behind(zip::kLocalFlags));
  e.method = GetU16(b + Behind(zip::kLocalMethod));
  e.modTime = GetU16(b + Behind(zip::kLocalTime));
  e.modDate = GetU16(b + Behind(zip::kLocalDate));
  e.crc = GetU32(b + Behind(zip::kLocalCrc));
  e.compressedSize = GetU32(b + Behind(zip::kLocalCompressedSize));
  e.uncompressedSize = GetU32(b + Behind(zip::kLocalUncompressedSize));
  e.nameLength = GetU16(b + Behind(zip::kLocalNameLength));
  e.extraLength = GetU16(b + Behind(zip::kLocalExtraLength));
}

// Flag bit 3 with no sizes: the real ones stand in the data descriptor right
// behind. Only an entry that really is empty (its descriptor says so) can be
// taken; anything else would come out as an empty file.
bool SizesOnlyInDescriptor(Run& run) {
  Sfx& s = run.s;
  const LocalEntry& e = run.entry;
  if (!run.hasDescriptor || e.compressedSize != 0) return false;
  uint8_t descriptor[kDescriptorSize];
  int32_t got = s.platform.Read(s.archiveFile, descriptor, sizeof descriptor);
  if (got > 0 && s.platform.Seek(s.archiveFile, -got, kSeekCurrent) == -1) ReportReadError(s, ReadStep::kSkip);
  if (got != static_cast<int32_t>(kDescriptorSize) || std::memcmp(descriptor, s.sig.descriptor, kSignatureSize) != 0) return true;
  return GetU32(descriptor + zip::kDescriptorCompressedSize) != 0 ||
         GetU32(descriptor + zip::kDescriptorUncompressedSize) != 0;
}

// The local extra field is passed over, except for an AES entry's 0x9901
// field (the first of them counts), read as it goes by.
void ReadExtraField(Run& run) {
  Sfx& s = run.s;
  const LocalEntry& e = run.entry;
  run.entryAes = false;
  run.aes.End();
  if (e.method != zip::kMethodAes) {
    SkipForward(s, e.extraLength);
    return;
  }
  bool found = false;
  uint32_t left = e.extraLength;
  while (left >= 4) {
    uint8_t head[4];
    if (!ReadAll(s, head, sizeof head)) ReportReadError(s, ReadStep::kName);
    left -= 4;
    const uint16_t id = GetU16(head), length = GetU16(head + 2);
    if (length > left) break;
    if (id == zip::kExtraAes && !found) {
      found = true;
      uint8_t data[kAesExtraLength];
      if (length == kAesExtraLength) {
        if (!ReadAll(s, data, sizeof data)) ReportReadError(s, ReadStep::kName);
        run.entryAes = ParseAesField(data, length, &run.aesField);
      } else {
        SkipForward(s, length);
      }
    } else {
      SkipForward(s, length);
    }
    left -= length;
  }
  SkipForward(s, left);
  // AES without the encryption flag is no entry this system knows.
  run.entryAes = run.entryAes && run.entryEncrypted;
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

// count bytes from a place of the directory handle; false when fewer arrive.
bool DirectoryReadAt(Run& run, uint32_t at, void* buffer, uint32_t count) {
  DirectorySeek(run, at);
  return DirectoryRead(run, buffer, count);
}

// What an end record (at endAt) must say to close this archive, whoever
// wrote the file: one disk, both counts alike, a directory that lies inside
// the archive and an offset that does not point behind it.
bool EndRecordAgrees(const Sfx& s, uint32_t endAt, const uint8_t* end) {
  const uint32_t size = GetU32(end + zip::kEndDirectorySize), offset = GetU32(end + zip::kEndDirectoryOffset);
  return GetU16(end + zip::kEndDisk) == 0 && GetU16(end + zip::kEndDirectoryDisk) == 0 &&
         GetU16(end + zip::kEndEntriesHere) == GetU16(end + zip::kEndEntriesTotal) &&
         endAt >= s.settings.archiveOffset && size <= endAt - s.settings.archiveOffset && offset <= endAt - size;
}

// A builder that leaves endDirOffset 0 records no place for the end record:
// it is looked for backwards from the end of the file, as zip tools do, over
// the span an end record with its comment can take. The last one that can
// close this archive (its comment within the file, a central record where
// its directory starts) is taken; its entries are checked as ever.
uint32_t FindEndRecord(Run& run) {
  Sfx& s = run.s;
  const uint32_t start = s.settings.archiveOffset;
  const int64_t length = s.platform.Seek(run.directory, 0, kSeekEnd);
  if (length < 0) ReportReadError(s, ReadStep::kDirectory);
  // The archive's offsets are 32-bit: its end record lies below 4 GiB.
  if (length > 0xFFFFFFFFll) FatalError(s, kDirectoryNotFoundText);
  const uint32_t fileEnd = static_cast<uint32_t>(length);
  bool seen = false;
  if (fileEnd >= kEndRecordSize && fileEnd - kEndRecordSize >= start) {
    const uint32_t lowest = fileEnd - start > kEndSearchSpan ? fileEnd - kEndSearchSpan : start;
    uint8_t block[kScanBlock + kSignatureSize - 1];
    // Places [low, high) are tried, last first; each needs its 4 bytes.
    for (uint32_t high = fileEnd - kEndRecordSize + 1; high > lowest;) {
      const uint32_t low = high - lowest > kScanBlock ? high - kScanBlock : lowest;
      if (!DirectoryReadAt(run, low, block, high - low + kSignatureSize - 1)) ReportReadError(s, ReadStep::kDirectory);
      for (uint32_t at = high; at-- > low;) {
        if (std::memcmp(block + (at - low), s.sig.end, kSignatureSize) != 0) continue;
        seen = true;
        uint8_t end[kEndRecordSize], first[kSignatureSize];
        if (!DirectoryReadAt(run, at, end, sizeof end)) ReportReadError(s, ReadStep::kDirectory);
        if (!EndRecordAgrees(s, at, end) || fileEnd - at - kEndRecordSize < GetU16(end + zip::kEndCommentLength))
          continue;
        const uint32_t size = GetU32(end + zip::kEndDirectorySize);
        if (size == 0) return at;
        if (DirectoryReadAt(run, at - size, first, sizeof first) &&
            std::memcmp(first, s.sig.central, kSignatureSize) == 0)
          return at;
      }
      high = low;
    }
  }
  // An end record that cannot close the archive is damage; none at all may
  // only mean that it lies further away than the search goes.
  if (seen) DirectoryDamaged(s);
  FatalError(s, kDirectoryNotFoundText);
}

// Reads the directory once, front to back in blocks, and notes where each
// record lies and the local header it names, sorted by that place. The
// records must fill the directory exactly, and no two name the same place.
void IndexDirectory(Run& run, uint16_t count) {
  Sfx& s = run.s;
  uint8_t block[kScanBlock];
  uint32_t blockAt = 0, blockLength = 0;
  uint32_t capacity = 0;
  bool sorted = true;
  run.slots = nullptr;
  run.slotCount = run.nextSlot = 0;
  for (uint32_t at = run.directoryStart; at != run.directoryEnd;) {
    if (run.directoryEnd - at < kCentralHeaderSize) DirectoryDamaged(s);
    if (at < blockAt || at - blockAt + kCentralHeaderSize > blockLength) {
      blockAt = at;
      blockLength = std::min(kScanBlock, run.directoryEnd - at);
      if (!DirectoryReadAt(run, at, block, blockLength)) ReportReadError(s, ReadStep::kDirectory);
    }
    const uint8_t* h = block + (at - blockAt);
    if (std::memcmp(h, s.sig.central, kSignatureSize) != 0) FatalError(s, MessageText(s, MessageId::kInvalidHeader));
    const uint32_t rest = static_cast<uint32_t>(GetU16(h + zip::kCentralNameLength)) +
                          GetU16(h + zip::kCentralExtraLength) + GetU16(h + zip::kCentralCommentLength);
    if (run.directoryEnd - at - kCentralHeaderSize < rest) DirectoryDamaged(s);
    // A place outside the entries stands as the directory's start, where no
    // entry can begin: the walk finds the record without its entry.
    const uint64_t named = static_cast<uint64_t>(GetU32(h + zip::kCentralLocalOffset)) + run.offsetShift;
    const uint32_t localAt = named < run.directoryStart ? static_cast<uint32_t>(named) : run.directoryStart;
    if (run.slotCount == capacity) {
      // Grown by doubling: what an archive's records take, not what its end record claims.
      const uint32_t most = (run.directoryEnd - run.directoryStart) / kCentralHeaderSize;
      capacity = capacity == 0 ? std::min(most, 256u) : std::min(most, capacity * 2);
      auto* grown = static_cast<DirectorySlot*>(run.memory.Alloc(capacity * sizeof(DirectorySlot)));
      if (grown == nullptr) FatalError(s, kNoMemoryText);
      if (run.slotCount > 0) std::memcpy(grown, run.slots, run.slotCount * sizeof(DirectorySlot));
      run.memory.Free(run.slots);
      run.slots = grown;
    }
    DirectorySlot& slot = run.slots[run.slotCount++];
    slot.localAt = localAt;
    slot.recordAt = at;
    if (run.slotCount > 1 && slot.localAt <= run.slots[run.slotCount - 2].localAt) sorted = false;
    at += kCentralHeaderSize + rest;
  }
  // Tools list entries in file order; an archive updated in place may not.
  if (!sorted)
    std::sort(run.slots, run.slots + run.slotCount,
              [](const DirectorySlot& a, const DirectorySlot& b) { return a.localAt < b.localAt; });
  for (uint32_t i = 1; i < run.slotCount; ++i)
    if (run.slots[i].localAt == run.slots[i - 1].localAt) DirectoryDamaged(s);
  // More records than the count can name: it wrapped at 65,536 (the builder
  // writes archives of more entries so).
  run.entriesListed = run.slotCount > 0xFFFFu && (run.slotCount & 0xFFFFu) == count ? run.slotCount : count;
}

// A directory found by searching must be the one the walk meets: the last
// entry it lists ends where it begins.
void CheckDirectoryFollowsEntries(Run& run) {
  Sfx& s = run.s;
  if (run.slotCount == 0) return;
  const DirectorySlot& last = run.slots[run.slotCount - 1];
  ReadCentralRecord(run, last.recordAt);
  uint8_t local[kLocalHeaderSize];
  if (!DirectoryReadAt(run, last.localAt, local, sizeof local) ||
      std::memcmp(local, s.sig.local, kSignatureSize) != 0)
    DirectoryDamaged(s);
  const uint64_t dataEnd = static_cast<uint64_t>(last.localAt) + kLocalHeaderSize +
                           GetU16(local + zip::kLocalNameLength) + GetU16(local + zip::kLocalExtraLength) +
                           run.central.compressedSize +
                           ((run.central.flags & zip::kFlagDescriptor) != 0 ? kDescriptorSize : 0);
  if (dataEnd != run.directoryStart) DirectoryDamaged(s);
}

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
    // Done only once every file handed over has its name.
    run.behind.Settle();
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
      {s.sig.descriptor, RecordAction::kInvalid, RecordAction::kPassOver},
      {s.sig.central, RecordAction::kCentralHeader, RecordAction::kSetDirectory},
      {s.sig.end, RecordAction::kEndRecord, RecordAction::kEndRecord},
      {s.sig.spanMarker, RecordAction::kPassOver, RecordAction::kPassOver},
  };
  for (const auto& row : kTable)
    if (std::memcmp(signature, row.signature, kSignatureSize) == 0) return s.spanned ? row.spanned : row.plain;
  return s.spanned ? RecordAction::kPassOver : RecordAction::kInvalid;
}

void WalkRecords(Run& run) {
  Sfx& s = run.s;
  for (;;) {
    uint8_t signature[kSignatureSize];
    ReadRecord(s, signature, kSignatureSize, ReadStep::kSignature, ReadStep::kSignatureNextVolume);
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
  const uint32_t entryStart = WalkPosition(s) - kSignatureSize;
  const uint32_t entryDisk = static_cast<uint32_t>(s.currentDisk - 1);
  uint8_t header[kLocalHeaderSize - kSignatureSize];
  ReadRecord(s, header, sizeof header, ReadStep::kLocalHeader, ReadStep::kLocalHeaderNextVolume);
  LocalEntry& e = run.entry;
  ParseLocalEntry(header, e);
  ++run.entriesSeen;
  run.entryEncrypted = (e.generalFlags & zip::kFlagEncrypted) != 0;
  // The next Unzip asks for a password exactly when the last entry read was encrypted.
  s.passwordWanted = run.entryEncrypted;
  run.hasDescriptor = (e.generalFlags & zip::kFlagDescriptor) != 0;
  const bool utf8 = (e.generalFlags & zip::kFlagUtf8) != 0;
  // The same bytes name another folder in the other encoding.
  if (utf8 != run.nameUtf8) {
    // The thread behind names files in the encoding they came with.
    run.behind.Settle();
    run.verifiedFolder[0] = '\0';
  }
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
  ReadExtraField(run);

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
    if (!s.testOnly) MakeFolders(run, true);
  } else {
    // A second thread from the second file on: a self-extractor of one file
    // starts as fast as it can.
    if (++run.fileEntries == 2 && !s.testOnly) run.behind.Start(run.tempCounter);
    HandleFileEntry(run);
  }
  // The walk goes on behind the entry's data whatever the decoder took of it:
  // what a stream leaves unread (all of it for a skipped entry or a folder)
  // is passed over, never read as a record.
  SkipForward(s, e.compressedSize);
  if (run.hasDescriptor) SkipForward(s, kDescriptorSize);
  // A test names the entry it failed in; past this one, a failure is the archive's.
  if (s.testOnly) s.report.displayName[0] = '\0';
}

void SkipCentralHeader(Sfx& s) {
  uint8_t header[kCentralHeaderSize - kSignatureSize];
  if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kCentralHeader);
  uint16_t nameLength = GetU16(header + Behind(zip::kCentralNameLength));
  if (nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  char name[kMaxEntryName + 1];
  ReadExact(s, nameLength, name);
  SkipForward(s, GetU16(header + Behind(zip::kCentralExtraLength)));
  SkipForward(s, GetU16(header + Behind(zip::kCentralCommentLength)));
}

void OpenDirectory(Run& run) {
  Sfx& s = run.s;
  const uint32_t given = s.settings.endDirOffset;
  if (given != 0 && given < s.settings.archiveOffset) DirectoryDamaged(s);
  run.directory = s.platform.Open(s.modulePath, OpenMode::kDirectory);
  if (run.directory == kBadFile) ReportReadError(s, ReadStep::kDirectory);
  const uint32_t endAt = given != 0 ? given : FindEndRecord(run);
  uint8_t end[kEndRecordSize];
  if (!DirectoryReadAt(run, endAt, end, sizeof end) || std::memcmp(end, s.sig.end, kSignatureSize) != 0 ||
      !EndRecordAgrees(s, endAt, end))
    DirectoryDamaged(s);
  run.directoryEnd = endAt;
  run.directoryStart = endAt - GetU32(end + zip::kEndDirectorySize);
  // Offsets may count from the file's start (the builder's) or from the
  // archive's, as in a ZIP with something put in front of it.
  run.offsetShift = run.directoryStart - GetU32(end + zip::kEndDirectoryOffset);
  run.entriesSeen = 0;
  IndexDirectory(run, GetU16(end + zip::kEndEntriesTotal));
  if (given == 0) CheckDirectoryFollowsEntries(run);
}

void ReadCentralRecord(Run& run, uint32_t at) {
  Sfx& s = run.s;
  CentralRecord& c = run.central;
  uint8_t h[kCentralHeaderSize];
  if (!DirectoryReadAt(run, at, h, sizeof h)) ReportReadError(s, ReadStep::kDirectory);
  if (std::memcmp(h, s.sig.central, kSignatureSize) != 0) FatalError(s, MessageText(s, MessageId::kInvalidHeader));
  c.flags = GetU16(h + zip::kCentralFlags);
  c.method = GetU16(h + zip::kCentralMethod);
  c.crc = GetU32(h + zip::kCentralCrc);
  c.compressedSize = GetU32(h + zip::kCentralCompressedSize);
  c.uncompressedSize = GetU32(h + zip::kCentralUncompressedSize);
  c.nameLength = GetU16(h + zip::kCentralNameLength);
  c.diskStart = GetU16(h + zip::kCentralDiskStart);
  c.localOffset = GetU32(h + zip::kCentralLocalOffset);
  c.unixMode = (GetU16(h + zip::kCentralMadeBy) >> 8) == zip::kHostUnix
                   ? (GetU32(h + zip::kCentralExternalAttributes) >> 16) & 0777
                   : 0;
  if (c.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  if (!DirectoryRead(run, c.name, c.nameLength)) ReportReadError(s, ReadStep::kDirectory);
  c.name[c.nameLength] = '\0';
}

void CheckAgainstDirectory(Run& run, uint32_t entryStart) {
  Sfx& s = run.s;
  const LocalEntry& e = run.entry;
  if (run.entriesSeen > run.entriesListed || run.nextSlot == run.slotCount)
    FatalError(s, FormatMessage(s, kEntryUnlistedText, s.report.displayName));
  // The entries come in file order and so do the slots: the next one is this
  // entry's record, or no record names this place (it names a later one) or
  // a record names a place the walk passed over (an earlier one).
  const DirectorySlot slot = run.slots[run.nextSlot++];
  ReadCentralRecord(run, slot.recordAt);
  const CentralRecord& c = run.central;
  const bool descriptor = (e.generalFlags & zip::kFlagDescriptor) != 0;
  // A streaming writer leaves the sizes and the CRC to the descriptor.
  const bool streamed = descriptor && e.crc == 0 && e.compressedSize == 0 && e.uncompressedSize == 0;
  const uint64_t dataStart = static_cast<uint64_t>(entryStart) + kLocalHeaderSize + e.nameLength + e.extraLength;
  const uint64_t dataEnd = dataStart + c.compressedSize + (descriptor ? kDescriptorSize : 0);
  bool same = slot.localAt == entryStart && e.nameLength == c.nameLength &&
              std::memcmp(run.outputPath, c.name, c.nameLength) == 0 && e.method == c.method &&
              e.generalFlags == c.flags && c.diskStart == 0 && dataEnd <= run.directoryStart;
  if (same && !streamed)
    same = e.crc == c.crc && e.compressedSize == c.compressedSize && e.uncompressedSize == c.uncompressedSize;
  if (same && descriptor) {
    uint8_t d[kDescriptorSize];
    same = DirectoryReadAt(run, static_cast<uint32_t>(dataEnd - kDescriptorSize), d, sizeof d) &&
           std::memcmp(d, s.sig.descriptor, kSignatureSize) == 0 && GetU32(d + zip::kDescriptorCrc) == c.crc &&
           GetU32(d + zip::kDescriptorCompressedSize) == c.compressedSize &&
           GetU32(d + zip::kDescriptorUncompressedSize) == c.uncompressedSize;
  }
  if (!same) FatalError(s, FormatMessage(s, kEntryMismatchText, c.name));
  if (streamed && c.compressedSize != 0) FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.report.displayName));
}

void CheckEntryCount(Run& run) {
  Sfx& s = run.s;
  if (run.directory == kBadFile) return;
  if (run.entriesSeen != run.entriesListed)
    FatalError(s, FormatMessage(s, kEntryCountText, static_cast<unsigned long>(run.entriesListed),
                                static_cast<unsigned long>(run.entriesSeen)));
  // Records no entry matched would be entries no walk reaches.
  if (run.nextSlot != run.slotCount) DirectoryDamaged(s);
}

void CheckSetDirectory(Run& run, bool central) {
  Sfx& s = run.s;
  uint64_t digest = kSetDigestStart;
  uint32_t listed = 0, size = 0;
  // Where the directory starts (its first signature is read).
  const uint32_t firstDisk = static_cast<uint32_t>(s.currentDisk - 1);
  const uint32_t firstAt = central ? WalkPosition(s) - kSignatureSize : 0;
  while (central) {
    uint8_t h[kCentralHeaderSize - kSignatureSize];
    ReadRecord(s, h, sizeof h, ReadStep::kCentralHeader, ReadStep::kCentralHeader);
    const uint16_t nameLength = GetU16(h + Behind(zip::kCentralNameLength));
    if (nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
    char name[kMaxEntryName + 1];
    ReadExact(s, nameLength, name);
    const uint32_t rest = static_cast<uint32_t>(GetU16(h + Behind(zip::kCentralExtraLength))) +
                          GetU16(h + Behind(zip::kCentralCommentLength));
    SkipForward(s, rest);
    size += kCentralHeaderSize + nameLength + rest;
    const uint32_t disk = GetU16(h + Behind(zip::kCentralDiskStart));
    const SetEntry listedEntry = {
        name,
        nameLength,
        {GetU16(h + Behind(zip::kCentralMethod)), GetU16(h + Behind(zip::kCentralFlags)),
         GetU32(h + Behind(zip::kCentralCrc)), GetU32(h + Behind(zip::kCentralCompressedSize)),
         GetU32(h + Behind(zip::kCentralUncompressedSize)), disk,
         SetPosition(s, disk, GetU32(h + Behind(zip::kCentralLocalOffset)))}};
    digest = FoldEntry(digest, listedEntry);
    ++listed;
    uint8_t signature[kSignatureSize];
    ReadRecord(s, signature, kSignatureSize, ReadStep::kSignature, ReadStep::kSignatureNextVolume);
    if (std::memcmp(signature, s.sig.end, kSignatureSize) == 0) break;
    if (std::memcmp(signature, s.sig.central, kSignatureSize) != 0) DirectoryDamaged(s);
  }
  uint8_t record[kEndRecordSize - kSignatureSize];
  ReadRecord(s, record, sizeof record, ReadStep::kEndRecord, ReadStep::kEndRecord);
  // The end record describes the directory just read: its count, its size
  // and where it starts.
  if (GetU16(record + Behind(zip::kEndEntriesTotal)) != (listed & 0xFFFFu) ||
      GetU32(record + Behind(zip::kEndDirectorySize)) != size)
    DirectoryDamaged(s);
  const bool placeKnown = !(s.exeVolumes && firstDisk == 0);
  if (listed > 0 && (GetU16(record + Behind(zip::kEndDirectoryDisk)) != firstDisk ||
                     (placeKnown && GetU32(record + Behind(zip::kEndDirectoryOffset)) != firstAt)))
    DirectoryDamaged(s);
  if (listed != run.entriesSeen)
    FatalError(s, FormatMessage(s, kEntryCountText, static_cast<unsigned long>(listed),
                                static_cast<unsigned long>(run.entriesSeen)));
  if (digest != run.walkDigest) FatalError(s, kSetMismatchText);
}

void ReadEndRecord(Sfx& s) {
  uint8_t record[kEndRecordSize - kSignatureSize];
  if (!ReadAll(s, record, sizeof record)) ReportReadError(s, ReadStep::kEndRecord);
  SkipForward(s, GetU16(record + Behind(zip::kEndCommentLength)));
}

}  // namespace sfx
