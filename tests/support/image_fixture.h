// Small self-extractor images for tests: a minimal PE header, the settings
// block, a TextBlock and a ZIP archive, laid out as the builder lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/zlib_raw.h"

namespace sfx {

// A stored ZIP entry for fixtures.
struct FixtureEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;        // 0 stored, 8 deflated (data deflated with zlib)
  uint16_t flags = 0;
  uint16_t modTime = 0x6000;  // 12:00:00
  uint16_t modDate = 0x5A21;  // 2025-01-01
};

// A ZIP archive whose offsets count from base.
std::vector<uint8_t> MakeZip(const std::vector<FixtureEntry>& entries, uint32_t base,
                             uint32_t* endRecordOffset = nullptr);

struct ImageOptions {
  uint32_t flags = SFXF_CRC_AFTER_HEADERS;
  bool selfCheck = true;
  uint16_t complete = 1;
  bool withTextBlock = true;
  std::string folder, banner, prompt, title, info;
  std::vector<FixtureEntry> entries = {{"hello.txt", "Hello, world\n"}};
  uint32_t entryPointInHeader = 0x1000;
  uint32_t entryPointInSettings = 0x1000;
};

constexpr uint32_t kFixtureStubSize = 1024;
constexpr uint32_t kFixtureSettingsAt = 512;
constexpr uint32_t kFixtureEntryPointAt = 64 + 40;

struct Image {
  std::vector<uint8_t> bytes;
  Settings settings;
};

// Builds the image and returns it with the settings the stub would load.
Image MakeImage(const ImageOptions& options);

// Recomputes imageCrc after a test changed the settings or the image.
void Reseal(Image& image);

}  // namespace sfx
