#include "codec/zip_aes.h"

#include <cstring>

namespace sfx {

namespace {

// Overwrites key material before the stack frame is left.
void Wipe(uint8_t* p, size_t n) {
  volatile uint8_t* v = p;
  while (n--) *v++ = 0;
}

}  // namespace

bool ParseAesField(const uint8_t* data, uint16_t length, AesField* out) {
  if (length != kAesExtraLength) return false;
  const uint16_t version = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint8_t strength = data[4];
  if ((version != 1 && version != 2) || data[2] != 'A' || data[3] != 'E' || strength < 1 || strength > 3)
    return false;
  out->version = version;
  out->strength = strength;
  out->realMethod = static_cast<uint16_t>(data[5] | data[6] << 8);
  return true;
}

AesDecryptor::Start AesDecryptor::Begin(const uint8_t* password, size_t passwordLength, uint8_t strength,
                                        const uint8_t* saltAndVerifier) {
  End();
  const unsigned saltSize = AesSaltSize(strength), keySize = AesKeySize(strength);
  // The encryption key, the authentication key and the verifier, in that order.
  uint8_t derived[2 * 32 + kAesVerifierSize];
  const size_t derivedSize = 2 * keySize + kAesVerifierSize;
  if (!platform_.Pbkdf2Sha1(password, passwordLength, saltAndVerifier, saltSize, kAesIterations, derived,
                            derivedSize)) {
    Wipe(derived, sizeof derived);
    return Start::kFailed;
  }
  const uint8_t* verifier = saltAndVerifier + saltSize;
  if (derived[2 * keySize] != verifier[0] || derived[2 * keySize + 1] != verifier[1]) {
    Wipe(derived, sizeof derived);
    return Start::kWrongPassword;
  }
  aes_ = platform_.AesKey(derived, keySize);
  mac_ = platform_.HmacSha1Key(derived + keySize, keySize);
  Wipe(derived, sizeof derived);
  counter_ = 0;
  streamUsed_ = streamLength_ = 0;
  if (aes_ == Platform::kBadCrypto || mac_ == Platform::kBadCrypto) {
    End();
    return Start::kFailed;
  }
  return Start::kReady;
}

bool AesDecryptor::Decrypt(uint8_t* bytes, size_t n) {
  if (!Active() || !platform_.HmacSha1Update(mac_, bytes, n)) return false;
  while (n > 0) {
    if (streamUsed_ == streamLength_) {
      // The next blocks' counters, encrypted in place, are the key stream.
      const size_t blocks = (n + 15) / 16 < kStreamBytes / 16 ? (n + 15) / 16 : kStreamBytes / 16;
      for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = stream_ + 16 * b;
        const uint64_t value = ++counter_;
        for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(value >> (8 * i));
        for (int i = 8; i < 16; ++i) block[i] = 0;
      }
      if (!platform_.AesEncryptBlocks(aes_, stream_, stream_, 16 * blocks)) return false;
      streamUsed_ = 0;
      streamLength_ = 16 * blocks;
    }
    size_t take = streamLength_ - streamUsed_;
    if (take > n) take = n;
    const uint8_t* key = stream_ + streamUsed_;
    size_t i = 0;
    // Eight bytes at a time: the key stream is one pass more over the data.
    for (; i + 8 <= take; i += 8) {
      uint64_t word, mask;
      std::memcpy(&word, bytes + i, 8);
      std::memcpy(&mask, key + i, 8);
      word ^= mask;
      std::memcpy(bytes + i, &word, 8);
    }
    for (; i < take; ++i) bytes[i] ^= key[i];
    streamUsed_ += take;
    bytes += take;
    n -= take;
  }
  return true;
}

bool AesDecryptor::CodeMatches(const uint8_t* code, bool* failed) {
  uint8_t digest[20];
  *failed = !Active() || !platform_.HmacSha1Final(mac_, digest);
  if (*failed) return false;
  // Every byte is compared, whatever the first difference.
  uint8_t difference = 0;
  for (unsigned i = 0; i < kAesCodeSize; ++i) difference |= static_cast<uint8_t>(digest[i] ^ code[i]);
  return difference == 0;
}

void AesDecryptor::End() {
  // Key stream is made only while a key is held, and wiped when it goes:
  // nothing to wipe for the entries without one.
  if (aes_ == Platform::kBadCrypto && mac_ == Platform::kBadCrypto) return;
  if (aes_ != Platform::kBadCrypto) platform_.CryptoRelease(aes_);
  if (mac_ != Platform::kBadCrypto) platform_.CryptoRelease(mac_);
  aes_ = mac_ = Platform::kBadCrypto;
  Wipe(stream_, sizeof stream_);
  streamUsed_ = streamLength_ = 0;
}

}  // namespace sfx
