// The message catalogue: every user-visible text by id, unpacked at start-up.
#pragma once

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

// The text (or, for 52, the main dialog template) of an id.
const char* MessageText(const Sfx& s, MessageId id);
// By the number users and the tests know a message by.
inline const char* MessageText(const Sfx& s, int id) { return MessageText(s, static_cast<MessageId>(id)); }

// Inflates size bytes of raw deflate data at source into destination, which
// holds capacity bytes; output beyond it is dropped. Returns false when the
// stream is damaged or its output did not fit.
bool InflateToMemory(Sfx& s, const uint8_t* source, uint32_t size, uint8_t* destination,
                     uint32_t capacity);

}  // namespace sfx
