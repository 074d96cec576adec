// Rules an entry must meet for the stub to extract it; the builder refuses
// archives that break them, so that they are caught before they are shipped.
#pragma once

#include <cstdint>

namespace sfx {

// Names longer than this stop the stub's walk.
constexpr uint16_t kMaxEntryName = 200;

}  // namespace sfx
