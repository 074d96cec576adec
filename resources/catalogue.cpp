#include "resources/catalogue.h"

#include <cstring>

#include "core/byte_order.h"
#include "resources/resources_data.h"
#include "core/fatal.h"
#include "core/state.h"

namespace sfx {

void UnpackCatalogue(Sfx& s) {
  uint8_t* buffer = static_cast<uint8_t*>(s.platform.Alloc(kCatalogueBlockBytes));
  if (buffer == nullptr) HeaderCorrupt(s);
  buffer[kCatalogueRoom] = 0xDE;
  buffer[kCatalogueRoom + 1] = 0xAD;
  // The output is bounded by the room in front of the sentinels, so an
  // oversized stream can never write past them; it is refused all the same.
  bool fits = InflateToMemory(s, kCatalogueBlock, kCatalogueBlockSize, buffer, kCatalogueRoom);
  if (!fits || buffer[kCatalogueRoom] != 0xDE || buffer[kCatalogueRoom + 1] != 0xAD) {
    s.platform.Free(buffer);
    HeaderCorrupt(s);
  }
  s.platform.ConvertOemToAnsi(reinterpret_cast<char*>(buffer), kCatalogueOffsets[kMainTemplateMessage]);
  s.catalogue = buffer;
}

const char* MessageText(const Sfx& s, MessageId id) {
  return reinterpret_cast<const char*>(s.catalogue + kCatalogueOffsets[static_cast<int>(id)]);
}

namespace {

constexpr uint16_t kDsSetFont = 0x40;

// Steps over a text, or over 0xFFFF and an ordinal, never past end; a text
// (ASCII, as the generator makes sure) is copied into buffer as far as it fits.
const uint8_t* StepText(const uint8_t* at, const uint8_t* end, char* buffer = nullptr, size_t capacity = 0) {
  size_t length = 0;
  if (end - at >= 4 && GetU16(at) == 0xFFFF) {
    at += 4;
  } else {
    for (; end - at >= 2 && GetU16(at) != 0; at += 2)
      if (length + 1 < capacity) buffer[length++] = static_cast<char>(GetU16(at));
    at += end - at >= 2 ? 2 : 0;
  }
  if (capacity > 0) buffer[length] = '\0';
  return at;
}

}  // namespace

void MainTemplateText(const Sfx& s, int controlId, char* buffer, size_t capacity) {
  if (capacity > 0) buffer[0] = '\0';
  const uint8_t* start = s.catalogue + kCatalogueOffsets[kMainTemplateMessage];
  const uint8_t* end = s.catalogue + kCatalogueRoom;
  // Behind the fixed part: menu, class and caption, then maybe the font.
  const uint8_t* at = start + 18;
  for (int i = 0; i < 3; ++i) at = StepText(at, end);
  if (GetU16(start) & kDsSetFont) at = StepText(at + 2, end);
  // Items start on a 4-byte boundary of the template (at lies on an even
  // one) with styles, position and size ahead of the id; each takes 24 bytes
  // or more.
  for (unsigned items = GetU16(start + 8); items > 0 && end - at >= 26; --items) {
    at += static_cast<size_t>(at - start) % 4 + 16;
    bool wanted = GetU16(at) == controlId;
    at = StepText(at + 2, end);  // class
    if (wanted) {
      StepText(at, end, buffer, capacity);
      return;
    }
    at = StepText(at, end);
    if (end - at < 2) return;
    at += 2 + GetU16(at);  // creation data
  }
}

}  // namespace sfx
