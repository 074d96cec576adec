#include "resources/catalogue.h"

#include <cstring>

#include "resources/resources_data.h"
#include "startup/program.h"
#include "startup/state.h"

namespace sfx {

const char kProgramTitle[] = "Fennex Self-Extractor";
const char kHeaderCorruptText[] =
    "Fennex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char kNoMemoryText[] = "not enough memory";
const char kNoResourcesText[] = "no memory for resources";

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

const char* MessageText(const Sfx& s, int id) {
  return reinterpret_cast<const char*>(s.catalogue + kCatalogueOffsets[id]);
}

}  // namespace sfx
