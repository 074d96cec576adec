// A plain deflate decoder for the tests, to hold the decoder's fast paths
// against: the byte-at-a-time rule written out (one NextByte per byte, taken
// only when a step needs more bits than it holds), BuildHuffmanTable's
// tables looked up one level at a time, every byte through the window, every
// copy one byte at a time. For any input and any chunking it must agree with
// sfx::Inflate on the result, the output, the stage flushes and the bytes
// taken.
#pragma once

#include "codec/inflate.h"

namespace codec_kit {

// Decodes one deflate stream (not Deflate64) with the Inflater's source,
// stage, window, memory and earlierOutput, as sfx::Inflate would; leaves
// missedBytes and the state's fetchedByte as it does.
int ReferenceInflate(sfx::Inflater& inf);

}  // namespace codec_kit
