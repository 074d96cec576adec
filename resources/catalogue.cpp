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

constexpr uint32_t kDsSetFont = 0x40;

// One 16-bit unit of a template; past its end, 0.
uint16_t Unit(const uint8_t*& at, const uint8_t* end) {
  if (end - at < 2) {
    at = end;
    return 0;
  }
  at += 2;
  return GetU16(at - 2);
}

// Steps over a text, or over 0xFFFF and an ordinal; a text is copied into
// buffer when it has room.
void StepText(const uint8_t*& at, const uint8_t* end, char* buffer = nullptr, size_t capacity = 0) {
  size_t length = 0;
  uint16_t unit = Unit(at, end);
  if (unit == 0xFFFF) {
    Unit(at, end);
    unit = 0;
  }
  for (; unit != 0; unit = Unit(at, end))
    if (length + 1 < capacity) buffer[length++] = unit < 0x80 ? static_cast<char>(unit) : '?';
  if (capacity > 0) buffer[length] = '\0';
}

}  // namespace

void MainTemplateText(const Sfx& s, int controlId, char* buffer, size_t capacity) {
  if (capacity > 0) buffer[0] = '\0';
  const uint8_t* start = s.catalogue + kCatalogueOffsets[kMainTemplateMessage];
  const uint8_t* end = s.catalogue + kCatalogueRoom;
  if (end - start < 18) return;
  uint32_t style = GetU32(start);
  unsigned items = GetU16(start + 8);
  // Behind the fixed part: menu, class and caption, then maybe the font.
  const uint8_t* at = start + 18;
  for (int i = 0; i < 3; ++i) StepText(at, end);
  if (style & kDsSetFont) {
    Unit(at, end);  // point size
    StepText(at, end);
  }
  for (unsigned i = 0; i < items && at < end; ++i) {
    // Each item starts on a 4-byte boundary of the template, and takes at
    // least 24 bytes.
    if (end - at < 24 + 3) return;
    at += (4 - static_cast<size_t>(at - start) % 4) % 4;
    bool wanted = GetU16(at + 16) == controlId;
    at += 18;  // styles, position, size, id
    StepText(at, end);  // class
    if (wanted) return StepText(at, end, buffer, capacity);
    StepText(at, end);
    size_t extra = Unit(at, end);  // creation data
    at += extra < static_cast<size_t>(end - at) ? extra : static_cast<size_t>(end - at);
  }
}

}  // namespace sfx
