// The stored resources, generated at build time: the message catalogue and the
// password dialog template, each as a raw deflate stream.
#pragma once

#include <cstdint>

#include "resources/messages.h"

namespace sfx {

extern const uint32_t kCatalogueOffsets[kMessageCount + 2];  // ids 0..52, then 0
extern const uint32_t kCatalogueUnpackedSize;
extern const uint32_t kPasswordTemplateUnpackedSize;
extern const uint8_t kCatalogueBlock[];
extern const uint32_t kCatalogueBlockSize;
extern const uint8_t kPasswordTemplateBlock[];
extern const uint32_t kPasswordTemplateBlockSize;

}  // namespace sfx
