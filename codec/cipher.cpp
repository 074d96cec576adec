/*
 * Implements the traditional PKWARE cipher on top of the shared CRC table. InitKeys resets the
 * three keys and feeds them the password. DecryptBuffer XORs each byte with DecryptByte's
 * keystream and feeds the plaintext back through UpdateKeys, so bytes must be decrypted once each,
 * in stream order. CheckPassword runs this over a copy of the 12-byte header and compares its last
 * byte with the one PasswordCheckByte picks.
 */
#include "codec/cipher.h"

#include "codec/crc32.h"

namespace sfx {

namespace {

// One step of the reflected table CRC with no inversion: key0 and key2 are used as running CRC
// registers.
inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ crcTable[(crc ^ byte) & 0xFF];
}

}  // namespace

void InitKeys(CipherKeys& keys, const char* password) {
  // An unbuilt table is all zeros, while entry 1 of a built one is not, so this builds it on first
  // use.
  if (crcTable[1] == 0) BuildCrcTable();
  keys.key0 = 0x12345678u;
  keys.key1 = 0x23456789u;
  keys.key2 = 0x34567890u;
  // Bytes from 0x80 up count as unsigned values.
  for (const auto* p = reinterpret_cast<const uint8_t*>(password); *p != 0; ++p) UpdateKeys(keys, *p);
}

void UpdateKeys(CipherKeys& keys, uint8_t plain) {
  keys.key0 = CrcStep(keys.key0, plain);
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
  keys.key2 = CrcStep(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t DecryptByte(const CipherKeys& keys) {
  // Only the low 16 bits of key2 matter, since the product is masked to 16 bits before its high
  // byte is taken.
  const uint32_t t = keys.key2 | 2;
  return static_cast<uint8_t>(((t * (t ^ 1)) & 0xFFFF) >> 8);
}

void DecryptBuffer(CipherKeys& keys, uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const auto plain = static_cast<uint8_t>(bytes[i] ^ DecryptByte(keys));
    bytes[i] = plain;
    UpdateKeys(keys, plain);
  }
}

uint8_t PasswordCheckByte(uint16_t flags, uint16_t modTime, uint32_t crc) {
  return (flags & 0x0008) != 0 ? static_cast<uint8_t>(modTime >> 8) : static_cast<uint8_t>(crc >> 24);
}

bool CheckPassword(CipherKeys& keys, const char* password, const uint8_t* header,
                   uint8_t checkByte) {
  InitKeys(keys, password);
  uint8_t copy[kEncryptionHeaderSize];
  // The keys still advance over all 12 bytes, so after a match they continue straight into the
  // entry's data.
  for (unsigned i = 0; i < kEncryptionHeaderSize; ++i) copy[i] = header[i];
  DecryptBuffer(keys, copy, kEncryptionHeaderSize);
  return copy[kEncryptionHeaderSize - 1] == checkByte;
}

}  // namespace sfx
