#include "resources/catalogue.h"

#include <cstring>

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

}  // namespace sfx
