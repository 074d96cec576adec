// The platform's cryptography over Nettle, linked statically into the Linux
// stubs: a few keys held in fixed slots (an entry needs two at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace sfx {

class NettleCrypto {
 public:
  using Handle = Platform::CryptoHandle;
  NettleCrypto();
  ~NettleCrypto();
  NettleCrypto(const NettleCrypto&) = delete;
  NettleCrypto& operator=(const NettleCrypto&) = delete;

  bool Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t outLength);
  Handle AesKey(const uint8_t* key, size_t keyLength);
  bool AesEncryptBlocks(Handle key, const uint8_t* in, uint8_t* out, size_t count);
  Handle HmacSha1Key(const uint8_t* key, size_t keyLength);
  bool HmacSha1Update(Handle mac, const uint8_t* data, size_t count);
  bool HmacSha1Final(Handle mac, uint8_t* digest);
  void Release(Handle key);

 private:
  struct Slot;
  static constexpr int kSlots = 4;
  Slot* slots_;
  Slot* Find(Handle h, int kind);
};

}  // namespace sfx
