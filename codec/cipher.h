// The traditional PKWARE encryption of ZIP entries: three keys advanced by each
// plaintext byte, a 12-byte header whose last byte checks the password.
#pragma once

#include <cstdint>

namespace sfx {

struct CipherKeys {
  uint32_t key0;
  uint32_t key1;
  uint32_t key2;
};

constexpr unsigned kEncryptionHeaderSize = 12;

// Sets the initial keys and feeds them the bytes of the NUL-terminated password.
void InitKeys(CipherKeys& keys, const char* password);
void UpdateKeys(CipherKeys& keys, uint8_t plain);
// The next keystream byte; the keys do not change.
uint8_t DecryptByte(const CipherKeys& keys);
// Decrypts n bytes in place, in order.
void DecryptBuffer(CipherKeys& keys, uint8_t* bytes, uint32_t n);

// The byte the decrypted header must end with: the high byte of the entry's
// modification time when general-purpose flag bit 3 is set, else the CRC's.
uint8_t PasswordCheckByte(uint16_t flags, uint16_t modTime, uint32_t crc);

// Keys from the password, then the 12 header bytes decrypted (a copy; header is
// left as read). True when the last of them equals checkByte; the keys are then
// ready for the entry's data.
bool CheckPassword(CipherKeys& keys, const char* password, const uint8_t* header,
                   uint8_t checkByte);

}  // namespace sfx
