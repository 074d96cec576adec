// Reading and checking the program's own image: the self-check, the
// TextBlock, the end-record probe and the entry point.
#include <cstring>

#include "archive/engine.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "core/zip_format.h"
#include "resources/catalogue.h"
#include "startup/image_check.h"
#include "startup/program.h"

namespace sfx {

namespace {

// The signatures in the order of the Signatures fields. Only their bytes 1
// to 3 are stored, in kTails; 'P' is put in front at run time.
constexpr uint32_t kAssembled[5] = {zip::kSigLocal, zip::kSigCentral, zip::kSigEnd, zip::kSigDescriptor,
                                    zip::kSigSpanMarker};
constexpr uint8_t Tail(int n, int i) { return static_cast<uint8_t>(kAssembled[n] >> (8 * i)); }
static_assert(Tail(0, 0) == 'P' && Tail(1, 0) == 'P' && Tail(2, 0) == 'P' && Tail(3, 0) == 'P' &&
                  Tail(4, 0) == 'P',
              "every signature opens with 'P'");

// Read through volatile so that no complete signature is folded into the
// stored code or data.
volatile const uint8_t kTails[5][4] = {{Tail(0, 1), Tail(0, 2), Tail(0, 3), 0},
                                       {Tail(1, 1), Tail(1, 2), Tail(1, 3), 0},
                                       {Tail(2, 1), Tail(2, 2), Tail(2, 3), 0},
                                       {Tail(3, 1), Tail(3, 2), Tail(3, 3), 0},
                                       {Tail(4, 1), Tail(4, 2), Tail(4, 3), 0}};

void BuildSignatures(Signatures& sig) {
  uint8_t* targets[5] = {sig.local, sig.central, sig.end, sig.descriptor, sig.spanMarker};
  for (int i = 0; i < 5; ++i) {
    targets[i][0] = 'P';
    for (int j = 0; j < 4; ++j) targets[i][1 + j] = kTails[i][j];
  }
}

// Frees a block on every way out, the AbortRun included.
struct Block {
  Platform& platform;
  uint8_t* data;
  Block(Platform& p, size_t size) : platform(p), data(static_cast<uint8_t*>(p.Alloc(size))) {}
  ~Block() {
    if (data) platform.Free(data);
  }
};

bool SeekTo(Sfx& s, FileHandle file, uint32_t offset) {
  return s.platform.Seek(file, offset, kSeekBegin) == offset;
}

bool ReadAll(Sfx& s, FileHandle file, void* buffer, uint32_t count) {
  return s.platform.Read(file, buffer, count) == static_cast<int32_t>(count);
}

}  // namespace

// The image is read once, in pieces, so that the check needs 32 KiB and not a
// copy of the whole program, and a damaged length costs nothing before the
// reads come up short.
void VerifyImageCrc(Sfx& s, uint32_t length, uint32_t expectedCrc, const uint8_t* marker) {
  if (length == 0) HeaderCorrupt(s);
  constexpr uint32_t kPiece = 32768;
  constexpr uint32_t kCarry = 7;  // a marker may straddle two pieces
  Block buffer(s.platform, kCarry + kPiece);
  if (buffer.data == nullptr) HeaderCorrupt(s);
  uint8_t* const piece = buffer.data + kCarry;

  // The headers lie in the first piece.
  if (!SeekTo(s, s.archiveFile, 0)) HeaderCorrupt(s);
  const uint32_t first = length < kPiece ? length : kPiece;
  if (!ReadAll(s, s.archiveFile, piece, first)) HeaderCorrupt(s);
  const long start = CoveredStart(piece, first, (s.settings.flags & SFXF_CRC_AFTER_HEADERS) != 0);
  if (start < 0) HeaderCorrupt(s);
  const auto from = static_cast<uint32_t>(start);

  // The first copy of the marker, and the CRC of [start, length) with the CRC
  // field behind the marker taken as zero. Until the marker is found the
  // field lies beyond the piece at hand.
  long markerPos = -1;
  uint32_t crcPos = 0xFFFFFFFFu;
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t kept = 0;  // bytes of the previous piece in front of this one
  for (uint32_t at = 0; at < length;) {
    const uint32_t n = length - at < kPiece ? length - at : kPiece;
    if (at > 0 && !ReadAll(s, s.archiveFile, piece, n)) HeaderCorrupt(s);
    if (markerPos < 0) {
      const long found = FindMarker(piece - kept, kept + n, marker);
      if (found >= 0) {
        markerPos = static_cast<long>(at - kept) + found;
        crcPos = static_cast<uint32_t>(markerPos) + 8;
      }
      kept = n < kCarry ? n : kCarry;
      std::memmove(piece - kept, piece + n - kept, kept);
    }
    if (at + n > from) {
      const uint32_t skip = from > at ? from - at : 0;
      crc = UpdateCoveredCrc(crc, piece + skip, at + skip, n - skip, from, crcPos);
    }
    at += n;
  }
  if (markerPos < 0 || ~crc != expectedCrc) HeaderCorrupt(s);
}

void ReadTextBlock(Sfx& s) {
  const Settings& set = s.settings;
  if (set.textOffset == 0) return;
  if (s.spanned) OpenVolume(s, 1, true);
  // The builder keeps these limits; a file that breaks them is damaged.
  if (set.textOffset > set.archiveOffset) HeaderCorrupt(s);
  uint32_t length = set.archiveOffset - set.textOffset;
  if (length > kTextBlockMax) HeaderCorrupt(s);
  char block[kTextBlockMax];
  if (!SeekTo(s, s.archiveFile, set.textOffset)) HeaderCorrupt(s);
  if (!ReadAll(s, s.archiveFile, block, length)) HeaderCorrupt(s);

  const char* strings[kTextStrings];
  uint32_t pos = 0;
  for (int i = 0; i < kTextStrings; ++i) {
    strings[i] = block + pos;
    const void* nul = std::memchr(block + pos, '\0', length - pos);
    if (nul == nullptr) HeaderCorrupt(s);
    uint32_t stringLength = static_cast<uint32_t>(static_cast<const char*>(nul) - (block + pos));
    if (stringLength >= kTextCapacity[i]) HeaderCorrupt(s);
    pos += stringLength + 1;
  }

  // Each text is copied whole: the capacities the builder keeps and the
  // length check above enforces are the sizes of the buffers.
  static_assert(kTextCapacity[kTextFolder] == sizeof(Sfx::targetFolder), "folder text and targetFolder");
  static_assert(kTextCapacity[kTextBanner] == sizeof(Sfx::banner), "banner text and banner");
  static_assert(kTextCapacity[kTextPrompt] == kPromptBuffer, "prompt text and the prompt block");
  static_assert(kTextCapacity[kTextTitle] == sizeof(Sfx::title), "title text and title");
  static_assert(kTextCapacity[kTextInfo] == sizeof(Sfx::info), "info text and info");
  std::strcpy(s.targetFolder, strings[kTextFolder]);
  std::strcpy(s.banner, strings[kTextBanner]);
  if (strings[kTextPrompt][0] != '\0') {
    s.pendingPrompt = static_cast<char*>(s.platform.Alloc(kPromptBuffer));
    if (s.pendingPrompt != nullptr) std::strcpy(s.pendingPrompt, strings[kTextPrompt]);
  }
  if (set.flags & SFXF_TITLE) std::strcpy(s.title, strings[kTextTitle]);
  std::strcpy(s.info, strings[kTextInfo]);
}

void SetUpArchive(Sfx& s) {
  Platform& p = s.platform;
  BuildSignatures(s.sig);
  BuildCrcTable();
  s.archiveFile = p.Open(s.modulePath, OpenMode::kArchive);
  if (s.archiveFile == kBadFile) HeaderCorrupt(s);
  if (s.settings.imageCrc != 0)
    VerifyImageCrc(s, s.settings.archiveOffset, s.settings.imageCrc, s.settings.marker);
  s.spanned = (s.settings.flags & SFXF_SPANNED) != 0;
  s.exeVolumes = (s.settings.flags & SFXF_EXE_VOLUMES) != 0;

  s.inflateWindow = static_cast<uint8_t*>(p.Alloc(kWindowBlockSize));
  s.inputBuffer = static_cast<uint8_t*>(p.Alloc(kIoBufferSize));
  s.stageBuffer = static_cast<uint8_t*>(p.Alloc(kIoBufferSize));
  if (!s.inflateWindow || !s.inputBuffer || !s.stageBuffer) HeaderCorrupt(s);
  s.source.input = s.inputBuffer;
  s.output.stage = s.stageBuffer;
  s.output.Reset();

  UnpackCatalogue(s);
  if (s.spanned) OpenVolume(s, 1, true);
  ReadTextBlock(s);
  if (s.spanned || s.settings.endDirOffset == 0) return;

  uint8_t signature[zip::kSignatureSize];
  if (!SeekTo(s, s.archiveFile, s.settings.endDirOffset) || !ReadAll(s, s.archiveFile, signature, sizeof signature) ||
      std::memcmp(signature, s.sig.end, sizeof signature) != 0)
    FatalError(s, MessageText(s, MessageId::kDamaged));
}

bool CheckEntryPoint(Sfx& s) {
  FileHandle file = s.platform.Open(s.modulePath, OpenMode::kEntryCheck);
  if (file == kBadFile) return false;
  bool match = false;
  uint8_t header[64];
  EntryPointField field;
  if (ReadAll(s, file, header, sizeof header) && FindEntryPoint(header, sizeof header, &field)) {
    uint8_t bytes[8];
    const uint8_t* at = bytes;
    if (field.offset + field.width <= sizeof header) at = header + field.offset;
    else if (!SeekTo(s, file, field.offset) || !ReadAll(s, file, bytes, field.width)) at = nullptr;
    uint32_t entry = 0;
    match = at != nullptr && ReadEntryPoint(at, field.width, &entry) && entry == s.settings.entryPoint;
  }
  s.platform.Close(file);
  return match;
}

}  // namespace sfx
