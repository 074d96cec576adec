// OutputStage: collects decoded bytes in a 2048-byte stage. A full stage is
// flushed at once: in file mode to the StageSink (progress, CRC, write, pump),
// in memory mode the bytes simply stay where they were written.
#pragma once

#include <cstdint>
#include <cstring>

namespace sfx {

constexpr int32_t kStageSize = 2048;

class OutputStage;

class StageSink {
 public:
  virtual ~StageSink() = default;
  // Empties a full (or, at the end of an entry, partial) stage. May throw AbortRun.
  virtual void FlushStage(OutputStage& stage) = 0;
};

class OutputStage {
 public:
  uint8_t* stage = nullptr;     // 2068-byte staging buffer (file mode)
  uint8_t* writePtr = nullptr;  // where the next byte goes
  int32_t stagedCount = 0;      // 0..2048
  bool memoryMode = false;
  // Memory mode: output is bounded by the destination; bytes beyond memEnd are
  // dropped and overflowed is set.
  uint8_t* memEnd = nullptr;
  bool overflowed = false;
  StageSink* sink = nullptr;

  void Reset() {
    writePtr = stage;
    stagedCount = 0;
  }

  void SetMemory(uint8_t* destination, uint32_t capacity) {
    writePtr = destination;
    memEnd = destination + capacity;
    stagedCount = 0;
    memoryMode = true;
    overflowed = false;
  }

  void FlushStage() {
    if (memoryMode) {
      stagedCount = 0;
      return;
    }
    sink->FlushStage(*this);
  }

  // The staging rule: copy in pieces that never pass 2048 staged bytes and
  // flush whenever the stage becomes exactly full.
  void StageBytes(const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
      uint32_t piece = static_cast<uint32_t>(kStageSize - stagedCount);
      if (piece > n) piece = n;
      CopyPiece(bytes, piece);
      stagedCount += static_cast<int32_t>(piece);
      if (stagedCount == kStageSize) FlushStage();
      n -= piece;
      bytes += piece;
    }
  }

  void StageByte(uint8_t byte) { StageBytes(&byte, 1); }

  // Memory mode: n bytes a decoder already wrote at writePtr (none past memEnd)
  // count as staged, with the same effect as StageBytes of the same bytes.
  void TakeWritten(uint32_t n) {
    writePtr += n;
    stagedCount = static_cast<int32_t>((static_cast<uint32_t>(stagedCount) + n) % kStageSize);
  }

 private:
  void CopyPiece(const uint8_t* bytes, uint32_t piece) {
    if (memoryMode) {
      uint32_t room = static_cast<uint32_t>(memEnd - writePtr);
      if (piece > room) {
        overflowed = true;
        // A destination of no bytes may be no buffer at all.
        if (room > 0) std::memcpy(writePtr, bytes, room);
        writePtr += room;
        return;
      }
    }
    std::memcpy(writePtr, bytes, piece);
    writePtr += piece;
  }
};

}  // namespace sfx
