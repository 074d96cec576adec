// CRC-32 of the ZIP format (reflected 0xEDB88320, start all ones, final complement).
#pragma once

#include <cstdint>

namespace sfx {

uint32_t CrcTableEntry(unsigned n);
// Fills crcTable; idempotent.
void BuildCrcTable();
extern uint32_t crcTable[256];

// Folds count bytes into crc (no inversion here: callers set all ones before
// and complement after) and returns the new value.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, uint32_t count);

// Convenience: the complete CRC-32 of a buffer.
uint32_t Crc32(const uint8_t* bytes, uint32_t count);

// The two paths behind UpdateCrc, callable on their own by the tests: the
// tables, and carry-less multiplication (x86 with PCLMULQDQ), which UpdateCrc
// takes for long buffers when CrcFoldingAvailable().
// UpdateCrcFolded must not be called when it is not available.
bool CrcFoldingAvailable();
uint32_t UpdateCrcTable(uint32_t crc, const uint8_t* bytes, uint32_t count);
uint32_t UpdateCrcFolded(uint32_t crc, const uint8_t* bytes, uint32_t count);

}  // namespace sfx
