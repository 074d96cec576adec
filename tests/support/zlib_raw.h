// zlib as an oracle for tests: raw Deflate streams (no zlib or gzip wrapper),
// made and read back.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sfx {

// data deflated by zlib at the given level, memory level and strategy.
std::string ZlibRawDeflate(const std::string& data, int level = 9, int memLevel = 9,
                           int strategy = Z_DEFAULT_STRATEGY);

// The stream inflated by zlib into exactly expected bytes, or "<inflate
// failed>" when zlib does not reach the stream's end in that room.
std::string ZlibRawInflate(const uint8_t* data, size_t size, size_t expected);

}  // namespace sfx
