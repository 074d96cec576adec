#include "core/settings.h"

#include <cstring>

namespace sfx {

// The block lives in initialised, writable data so that it is stored in the
// file where the builder can find and fill it. It is read through a volatile
// pointer: the compiler must not fold the placeholder values into the code.
extern "C" {
alignas(4) __attribute__((used)) uint8_t fennex_settings_block[kSettingsSize + 2] = {
    kSettingsMarker[0], kSettingsMarker[1], kSettingsMarker[2], kSettingsMarker[3],
    kSettingsMarker[4], kSettingsMarker[5], kSettingsMarker[6], kSettingsMarker[7]};
}

Settings DecodeSettings(const uint8_t* block) {
  Settings s;
  std::memcpy(s.marker, block + kOffMarker, 8);
  s.imageCrc = GetU32(block + kOffImageCrc);
  s.archiveOffset = GetU32(block + kOffArchiveOffset);
  s.textOffset = GetU32(block + kOffTextOffset);
  s.endDirOffset = GetU32(block + kOffEndDirOffset);
  s.totalSize = GetU32(block + kOffTotalSize);
  s.flags = GetU32(block + kOffFlags);
  s.complete = GetU16(block + kOffComplete);
  s.entryPoint = GetU32(block + kOffEntryPoint);
  return s;
}

void EncodeSettings(const Settings& s, uint8_t* block) {
  std::memcpy(block + kOffMarker, s.marker, 8);
  PutU32(block + kOffImageCrc, s.imageCrc);
  PutU32(block + kOffArchiveOffset, s.archiveOffset);
  PutU32(block + kOffTextOffset, s.textOffset);
  PutU32(block + kOffEndDirOffset, s.endDirOffset);
  PutU32(block + kOffTotalSize, s.totalSize);
  PutU32(block + kOffFlags, s.flags);
  PutU16(block + kOffComplete, s.complete);
  PutU32(block + kOffEntryPoint, s.entryPoint);
}

Settings LoadOwnSettings() {
  uint8_t copy[kSettingsSize];
  const volatile uint8_t* src = fennex_settings_block;
  for (size_t i = 0; i < kSettingsSize; ++i) copy[i] = src[i];
  return DecodeSettings(copy);
}

}  // namespace sfx
