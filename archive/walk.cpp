// One pass over the appended archive, record by record in file order.
#include <cstring>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "archive/entry_rules.h"
#include "resources/catalogue.h"
#include "core/fatal.h"

namespace sfx {

namespace {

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
  if (got > 0) s.platform.Seek(s.archiveFile, -got, kSeekCurrent);
  if (got != 16 || std::memcmp(descriptor, s.sig.span, 4) != 0) return true;
  return GetU32(descriptor + 8) != 0 || GetU32(descriptor + 12) != 0;
}

}  // namespace

int ExtractRun(Sfx& s) {
  s.runActive = true;
  s.stoppedByUser = false;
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
    WalkRecords(run);
  } catch (const AbortRun& abort) {
    code = abort.code;
    s.stoppedByUser = abort.byUser;
    // The file stays as far as it was written, without the entry's date.
    if (s.outputFile != kBadFile) {
      s.platform.Close(s.outputFile);
      s.outputFile = kBadFile;
    }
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
      case RecordAction::kCentralHeader: SkipCentralHeader(s); break;
      case RecordAction::kEndRecord: ReadEndRecord(s); return;
      case RecordAction::kEndWalk: return;
      case RecordAction::kPassOver: break;
      case RecordAction::kInvalid: FatalError(s, MessageText(s, MessageId::kInvalidHeader));
    }
  }
}

void ReadLocalEntry(Run& run) {
  Sfx& s = run.s;
  uint8_t header[26];
  if (!ReadAll(s, header, sizeof header)) {
    if (!s.spanned) ReportReadError(s, ReadStep::kLocalHeader);
    NextVolume(s);
    if (!ReadAll(s, header, sizeof header)) ReportReadError(s, ReadStep::kLocalHeaderNextVolume);
  }
  LocalEntry& e = s.entry;
  ParseLocalEntry(header, e);
  s.entryEncrypted = (e.generalFlags & 1) != 0;
  s.hasDescriptor = (e.generalFlags & 8) != 0;
  if (e.nameLength > kMaxEntryName) FatalError(s, MessageText(s, MessageId::kNameTooLong));
  ReadExact(s, e.nameLength, s.outputPath);
  std::strcpy(s.displayName, s.outputPath);
  SkipForward(s, e.extraLength);

  size_t length = std::strlen(s.outputPath);
  if (length == 0) FatalError(s, kEmptyNameText);
  if (SizesOnlyInDescriptor(s)) FatalError(s, FormatMessage(s, kDescriptorOnlyText, s.displayName));
  if (IsSeparator(s.outputPath[length - 1])) {
    CheckEntryName(s, s.outputPath);
    MakeFolders(s, true);
    // Whatever a folder entry carries is passed over.
    SkipForward(s, e.compressedSize);
  } else {
    HandleFileEntry(run);
  }
  if (s.hasDescriptor) SkipForward(s, 16);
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

void ReadEndRecord(Sfx& s) {
  uint8_t record[18];
  if (!ReadAll(s, record, sizeof record)) ReportReadError(s, ReadStep::kEndRecord);
  SkipForward(s, GetU16(record + 16));
}

}  // namespace sfx
