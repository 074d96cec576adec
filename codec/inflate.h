// Decoder for raw DEFLATE streams (RFC 1951), and for its Deflate64 variant
// (see Inflater::deflate64). Input comes one byte at a time from a ByteSource;
// output goes through a sliding window (32 KiB; 64 KiB for Deflate64), which
// is handed to an OutputStage whenever it fills and once more at the end of
// the stream.
// In memory mode the output may go straight to the destination instead, with
// the same result for the window, the stage and the destination.
#pragma once

#include <cstdint>

#include "codec/byte_source.h"
#include "codec/output_stage.h"
#include "codec/codec_memory.h"
#include "codec/huffman.h"

namespace sfx {

constexpr uint32_t kWindowSize = 32768;
// The window block the caller allocates (zero-filled) and keeps for the process.
constexpr uint32_t kWindowBlockSize = 32776;

// Result codes.
constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;  // bad lengths, codes or distances, or input that ran out
constexpr int INFLATE_BAD_CODE = 2;  // block type 3, or over-subscribed code lengths

// A stream needs at most a couple of bytes beyond its last one (look-ahead of the
// final table lookup); one that asks for more than this was cut short.
constexpr uint32_t kMaxMissedBytes = 4;

struct InflateState {
  uint32_t bitBuffer;    // unconsumed input bits, next bit in bit 0
  uint16_t bitCount;     // valid bits in bitBuffer
  uint16_t windowPos;    // next write position in the window
  uint16_t fetchedByte;  // the cell NextByte fills; kept when there is no byte
};

struct Inflater {
  InflateState state{};
  uint8_t* window = nullptr;  // kWindowBlockSize bytes, contents kept between streams
  ByteSource* source = nullptr;
  OutputStage* out = nullptr;
  CodecMemory* memory = nullptr;
  uint32_t missedBytes = 0;  // NextByte calls of this stream that found no byte
  // Memory mode: Inflate may decode straight into the destination, the window
  // being brought up to date when the stream ends or the destination runs short.
  uint8_t* directStart = nullptr;  // the stream's first output byte; null: through the window
  uint8_t* directOut = nullptr;    // next output byte
  uint8_t* directEnd = nullptr;    // the destination's end
  // Whether a distance may reach before this stream's first output byte, into
  // what earlier streams left in the window. An archive entry is a stream of
  // its own: false (the default) makes such a distance bad data. Inflate
  // resets the count of output it checks against at the start of each stream.
  bool earlierOutput = false;
  // Set while decoding: every distance up to 32 KiB stays inside what may be
  // read (a whole window of this stream's output, or earlierOutput).
  bool windowFull = false;
  // The fast loop's packed tables, allocated by the first dynamic block of a
  // stream and released by Inflate when the stream ends, however it ends;
  // with keepFastTables they stay here instead, for the next stream (which
  // overwrites whatever it reads of them) and for the caller to release.
  uint32_t* fastTables = nullptr;
  bool keepFastTables = false;
  // The stream is Deflate64 (ZIP method 9): a 64 KiB window, allocated through
  // memory for the stream alone, length symbol 285 with 16 extra bits, and
  // distance codes 30 and 31. Such a stream stands on its own: window,
  // earlierOutput and fastTables are not used, and nothing is decoded
  // straight into a memory destination.
  bool deflate64 = false;
};

// Decodes one complete stream; the source and the stage are set up by the caller.
int Inflate(Inflater& inf);

// For the tests: whether the decoder takes a faster loop built for this
// processor's extensions (BMI2 on x86) where they are there, as it does by
// default. Returns whether the processor has them.
bool InflateUsesProcessorExtensions(bool allowed);

}  // namespace sfx
