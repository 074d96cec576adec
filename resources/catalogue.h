// The message catalogue: every user-visible text by id, unpacked at start-up.
#pragma once

#include <cstdint>

namespace sfx {

struct Sfx;

constexpr uint32_t kCatalogueBlockBytes = 5619;  // 5,617 bytes of room + 2 sentinels
constexpr uint32_t kCatalogueRoom = 5617;
constexpr int kMainTemplateMessage = 52;

// Texts stored outside the catalogue.
extern const char kProgramTitle[];      // "Fennex Self-Extractor"
extern const char kHeaderCorruptText[];
extern const char kNoMemoryText[];      // "not enough memory"
extern const char kNoResourcesText[];   // "no memory for resources"

// Unpacks the stored catalogue into s.catalogue; every failure is HeaderCorrupt.
void UnpackCatalogue(Sfx& s);

// The text (or, for 52, the main dialog template) of an id.
const char* MessageText(const Sfx& s, int id);

// Inflates size bytes of raw deflate data at source into destination, which
// holds capacity bytes; output beyond it is dropped. Returns false when the
// output did not fit.
bool InflateToMemory(Sfx& s, const uint8_t* source, uint32_t size, uint8_t* destination,
                     uint32_t capacity);

}  // namespace sfx
