// WinZip's AES encryption of ZIP entries (method 99, described by a 0x9901
// extra field): keys and a 2-byte password verifier from PBKDF2-HMAC-SHA1,
// AES in counter mode with a little-endian block counter that starts at 1,
// and a 10-byte HMAC-SHA1 code over the encrypted data behind it. The
// cryptography itself is the platform's; this is only the format around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace sfx {

// Of the 0x9901 extra field (core/zip_format.h holds the method and the id).
constexpr uint16_t kAesExtraLength = 7;
constexpr unsigned kAesVerifierSize = 2;
constexpr unsigned kAesCodeSize = 10;
constexpr uint32_t kAesIterations = 1000;
constexpr unsigned kAesMaxSalt = 16;

// The data of a 0x9901 field.
struct AesField {
  uint16_t version = 0;     // 1 (AE-1: CRC kept) or 2 (AE-2: CRC 0, not checked)
  uint8_t strength = 0;     // 1, 2, 3: 128, 192, 256-bit keys
  uint16_t realMethod = 0;  // the compression behind the encryption
};

// The field's 7 data bytes; false when they do not describe AES of a known strength.
bool ParseAesField(const uint8_t* data, uint16_t length, AesField* out);
inline unsigned AesSaltSize(uint8_t strength) { return 4u + 4u * strength; }
inline unsigned AesKeySize(uint8_t strength) { return 8u + 8u * strength; }
// Salt, verifier and code: what encryption adds to an entry's data.
inline uint32_t AesOverhead(uint8_t strength) { return AesSaltSize(strength) + kAesVerifierSize + kAesCodeSize; }

// Decryption of one entry: Begin with the salt and verifier read, Decrypt
// the data as it arrives, then CodeMatches with the code behind it.
class AesDecryptor {
 public:
  explicit AesDecryptor(Platform& platform) : platform_(platform) {}
  ~AesDecryptor() { End(); }
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  enum class Start { kReady, kWrongPassword, kFailed };
  // saltAndVerifier: AesSaltSize(strength) bytes of salt, then the verifier.
  // kWrongPassword leaves nothing held; kFailed: the platform's calls failed.
  Start Begin(const uint8_t* password, size_t passwordLength, uint8_t strength, const uint8_t* saltAndVerifier);
  // Counts n bytes into the code, then decrypts them in place; false when
  // the platform fails.
  bool Decrypt(uint8_t* bytes, size_t n);
  // Compares the code of everything decrypted with the one read (10 bytes);
  // *failed when the platform could not give it.
  bool CodeMatches(const uint8_t* code, bool* failed);
  // Releases the keys (also by the destructor).
  void End();
  bool Active() const { return aes_ != Platform::kBadCrypto; }

 private:
  static constexpr size_t kStreamBytes = 2048;
  Platform& platform_;
  Platform::CryptoHandle aes_ = Platform::kBadCrypto;
  Platform::CryptoHandle mac_ = Platform::kBadCrypto;
  uint64_t counter_ = 0;  // the last block counter used
  uint8_t stream_[kStreamBytes] = {};
  size_t streamUsed_ = 0, streamLength_ = 0;  // key stream bytes left: [used, length)
};

}  // namespace sfx
