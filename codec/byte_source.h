// ByteSource: hands out the compressed bytes of the current entry one at a time.
// In file mode a refill reads the archive in chunks of at most 2048 bytes; in
// memory mode the bytes of one block are handed out and nothing after them.
#pragma once

#include <cstdint>

namespace sfx {

constexpr uint32_t kChunkSize = 2048;
constexpr uint32_t kIoBufferSize = 2068;

class ByteSource;

// Reads the next chunk into source.input; returns the bytes read (0 at the end
// of the data) and leaves readPtr and bytesLeft set as RefillSource describes.
class RefillHandler {
 public:
  virtual ~RefillHandler() = default;
  virtual int32_t Refill(ByteSource& source) = 0;
};

class ByteSource {
 public:
  uint8_t* input = nullptr;           // 2068-byte buffer (file mode)
  const uint8_t* readPtr = nullptr;   // next byte to hand out
  int32_t bytesLeft = 0;              // bytes after the one being handed out
  RefillHandler* refill = nullptr;    // null: memory mode, nothing behind the block

  // Memory mode over [block, block + size).
  void SetMemory(const uint8_t* block, uint32_t size) {
    readPtr = block;
    bytesLeft = static_cast<int32_t>(size);
    refill = nullptr;
  }

  int32_t RefillSource() {
    if (refill == nullptr) {
      bytesLeft = 0;
      return 0;
    }
    return refill->Refill(*this);
  }

  // Returns 8 and stores the byte in cell, or 0 at the end (cell unchanged).
  int NextByte(uint16_t& cell) {
    if (bytesLeft-- == 0) {
      if (RefillSource() == 0) return 0;
    }
    cell = *readPtr++;
    return 8;
  }
};

}  // namespace sfx
