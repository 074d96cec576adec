// The SettingsBlock the builder fills inside the stub's initialised data, its
// flags, and the TextBlock layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace sfx {

constexpr uint32_t SFXF_OVERWRITE = 0x00000002;
constexpr uint32_t SFXF_TITLE = 0x00000010;
constexpr uint32_t SFXF_PASSWORD = 0x00000100;
constexpr uint32_t SFXF_AUTO = 0x00000200;
constexpr uint32_t SFXF_CRC_AFTER_HEADERS = 0x00000800;
constexpr uint32_t SFXF_SPANNED = 0x00001000;
constexpr uint32_t SFXF_EXE_VOLUMES = 0x00008000;
constexpr uint32_t SFXF_TITLE_CAPTION = 0x00040000;
constexpr uint32_t SFXF_PROMPT_YESNO = 0x00080000;
constexpr uint32_t SFXF_PROMPT_OKCANCEL = 0x00100000;

// The first bytes of the block, by which the builder finds it in a stub.
constexpr uint8_t kSettingsMarker[8] = {'V', 'R', 'D', 0x01, 's', 'f', 'x', 0x02};

// Field offsets inside the 58-byte block.
constexpr size_t kSettingsSize = 58;
constexpr size_t kOffMarker = 0;
constexpr size_t kOffImageCrc = 8;
constexpr size_t kOffArchiveOffset = 12;
constexpr size_t kOffTextOffset = 16;
constexpr size_t kOffEndDirOffset = 20;
constexpr size_t kOffTotalSize = 24;
constexpr size_t kOffFlags = 28;
constexpr size_t kOffComplete = 42;
constexpr size_t kOffEntryPoint = 54;

// The TextBlock: five NUL-terminated strings in this order, at most 1,256
// bytes in all.
enum TextIndex { kTextFolder, kTextBanner, kTextPrompt, kTextTitle, kTextInfo };
constexpr size_t kTextBlockMax = 1256;
constexpr int kTextStrings = 5;
// Capacities, terminator included: the sizes of the stub's buffers the texts
// are copied into (startup/setup.cpp holds the two lists together).
constexpr size_t kTextCapacity[kTextStrings] = {261, 104, 514, 65, 512};

// The values of a SettingsBlock, decoded.
struct Settings {
  uint8_t marker[8] = {};
  uint32_t imageCrc = 0;
  uint32_t archiveOffset = 0;
  uint32_t textOffset = 0;
  uint32_t endDirOffset = 0;
  uint32_t totalSize = 0;
  uint32_t flags = 0;
  uint16_t complete = 0;
  uint32_t entryPoint = 0;
};

Settings DecodeSettings(const uint8_t* block);
void EncodeSettings(const Settings& settings, uint8_t* block);

// The stub's own block, as the builder left it in the running image.
Settings LoadOwnSettings();

}  // namespace sfx
