// The traditional ZIP cipher as the engine uses it. Until codec/cipher.h is in
// the tree, a minimal stand-in with the same calls keeps the engine building.
#pragma once

#if __has_include("codec/cipher.h")
#include "codec/cipher.h"
#else
#include <cstdint>

#include "codec/crc32.h"

namespace sfx {

struct CipherKeys {
  uint32_t key0, key1, key2;
};

inline void UpdateKeys(CipherKeys& k, uint8_t plain) {
  k.key0 = (k.key0 >> 8) ^ crcTable[(k.key0 ^ plain) & 0xFF];
  k.key1 = (k.key1 + (k.key0 & 0xFF)) * 134775813u + 1;
  k.key2 = (k.key2 >> 8) ^ crcTable[(k.key2 ^ (k.key1 >> 24)) & 0xFF];
}

inline uint8_t DecryptByte(const CipherKeys& k) {
  uint32_t t = k.key2 | 2;
  return static_cast<uint8_t>(((t * (t ^ 1)) & 0xFFFF) >> 8);
}

inline void InitKeys(CipherKeys& k, const char* password) {
  k = {0x12345678u, 0x23456789u, 0x34567890u};
  for (const char* p = password; *p != '\0'; ++p) UpdateKeys(k, static_cast<uint8_t>(*p));
}

inline void DecryptBuffer(CipherKeys& k, uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    data[i] = static_cast<uint8_t>(data[i] ^ DecryptByte(k));
    UpdateKeys(k, data[i]);
  }
}

inline bool CheckPassword(CipherKeys& k, const char* password, const uint8_t header[12], uint8_t check) {
  uint8_t copy[12];
  for (int i = 0; i < 12; ++i) copy[i] = header[i];
  InitKeys(k, password);
  DecryptBuffer(k, copy, 12);
  return copy[11] == check;
}

}  // namespace sfx
#endif
