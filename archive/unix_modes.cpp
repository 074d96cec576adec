// Unix permission bits for the entries being extracted. They stand in the
// central records, which the walk reaches only after every local entry, so a
// second handle reads the central directory in step with the walk (the
// builder writes it in local order). Any mismatch ends the reading: the
// remaining entries get the default mode.
#include <cstring>

#include "archive/engine_internal.h"

namespace sfx {

namespace {

constexpr uint32_t kCursorBuffer = 8192;
constexpr uint8_t kHostUnix = 3;

// Makes n bytes (n <= kCursorBuffer) available at central.pos.
bool Have(Sfx& s, uint32_t n) {
  CentralCursor& c = s.central;
  if (c.length - c.pos >= n) return true;
  std::memmove(c.buffer, c.buffer + c.pos, c.length - c.pos);
  c.length -= c.pos;
  c.pos = 0;
  int32_t got = s.platform.Read(c.file, c.buffer + c.length, kCursorBuffer - c.length);
  if (got < 0) return false;
  c.length += static_cast<uint32_t>(got);
  return c.length >= n;
}

bool Skip(Sfx& s, uint32_t n) {
  CentralCursor& c = s.central;
  uint32_t here = c.length - c.pos;
  if (n <= here) {
    c.pos += n;
    return true;
  }
  c.pos = c.length = 0;
  return s.platform.Seek(c.file, static_cast<int32_t>(n - here), kSeekCurrent) >= 0;
}

}  // namespace

void OpenCentralCursor(Sfx& s) {
  CloseCentralCursor(s);
  if (!s.platform.KeepsUnixModes() || s.spanned || s.settings.endDirOffset > 0x7FFFFFFFu) return;
  CentralCursor& c = s.central;
  c.file = s.platform.Open(s.modulePath, kOpenReadDenyNone);
  if (c.file == kBadFile) return;
  uint8_t end[22];
  int32_t at = static_cast<int32_t>(s.settings.endDirOffset);
  if (s.platform.Seek(c.file, at, kSeekBegin) != at || s.platform.Read(c.file, end, 22) != 22 ||
      std::memcmp(end, s.sig.end, 4) != 0 || GetU32(end + 16) > 0x7FFFFFFFu) {
    CloseCentralCursor(s);
    return;
  }
  int32_t directory = static_cast<int32_t>(GetU32(end + 16));
  c.buffer = static_cast<uint8_t*>(s.platform.Alloc(kCursorBuffer));
  if (c.buffer == nullptr || s.platform.Seek(c.file, directory, kSeekBegin) != directory)
    CloseCentralCursor(s);
}

void CloseCentralCursor(Sfx& s) {
  CentralCursor& c = s.central;
  if (c.file != kBadFile) s.platform.Close(c.file);
  if (c.buffer != nullptr) s.platform.Free(c.buffer);
  c = CentralCursor();
}

uint32_t NextCentralMode(Sfx& s, const char* name, uint16_t nameLength) {
  CentralCursor& c = s.central;
  if (c.file == kBadFile) return 0;
  if (!Have(s, 46u + nameLength) || std::memcmp(c.buffer + c.pos, s.sig.central, 4) != 0) {
    CloseCentralCursor(s);
    return 0;
  }
  const uint8_t* record = c.buffer + c.pos;
  uint16_t madeBy = GetU16(record + 4);
  uint32_t external = GetU32(record + 38);
  uint32_t rest = static_cast<uint32_t>(GetU16(record + 30)) + GetU16(record + 32);
  if (GetU16(record + 28) != nameLength || std::memcmp(record + 46, name, nameLength) != 0 ||
      !Skip(s, 46u + nameLength) || !Skip(s, rest)) {
    CloseCentralCursor(s);
    return 0;
  }
  if ((madeBy >> 8) != kHostUnix) return 0;
  return (external >> 16) & 0777;
}

}  // namespace sfx
