// The message catalogue: every user-visible text by id, unpacked at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/fatal.h"
#include "resources/messages.h"

namespace sfx {

struct Sfx;

constexpr uint32_t kCatalogueBlockBytes = 5619;  // 5,617 bytes of room + 2 sentinels
constexpr uint32_t kCatalogueRoom = 5617;
constexpr int kMainTemplateMessage = static_cast<int>(MessageId::kMainTemplate);

// Unpacks the stored catalogue into s.catalogue; every failure is HeaderCorrupt.
void UnpackCatalogue(Sfx& s);

// The text of a message, or the main dialog template (kMainTemplate).
const char* MessageText(const Sfx& s, MessageId id);
// The text of a control in the main dialog template, one byte a character
// (the templates hold ASCII), into buffer; "" for a control it lacks.
void MainTemplateText(const Sfx& s, int controlId, char* buffer, size_t capacity);

// Inflates size bytes of raw deflate data at source into destination, which
// holds capacity bytes; output beyond it is dropped. Returns false when the
// stream is damaged or its output did not fit.
bool InflateToMemory(Sfx& s, const uint8_t* source, uint32_t size, uint8_t* destination,
                     uint32_t capacity);

}  // namespace sfx
