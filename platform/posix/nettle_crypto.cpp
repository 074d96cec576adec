/*
 * Holds AES encryption keys and HMAC-SHA1 states in a fixed array of slots. A key call takes the
 * first free slot and returns its index as the handle; later calls look the slot up by that
 * handle, and Release wipes it and frees it again. PBKDF2 needs no slot.
 */
#include "platform/posix/nettle_crypto.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

#include <cstring>
#include <new>

namespace sfx {

namespace {

// kFree is zero, so a freshly allocated or released slot reads as free.
enum Kind { kFree = 0, kAes128, kAes192, kAes256, kMac };

// The volatile writes keep the compiler from dropping the zeroing of memory that is not read
// afterwards.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

struct NettleCrypto::Slot {
  int kind = kFree;
  // A slot holds one context at a time; kind says which member is live.
  union {
    aes128_ctx aes128;
    aes192_ctx aes192;
    aes256_ctx aes256;
    hmac_sha1_ctx mac;
  };
};

// With nothrow, a failed allocation leaves slots_ null, and every call but Pbkdf2Sha1 then fails.
NettleCrypto::NettleCrypto() : slots_(new (std::nothrow) Slot[kSlots]) {}

NettleCrypto::~NettleCrypto() {
  if (slots_ == nullptr) return;
  for (int i = 0; i < kSlots; ++i) Release(i);
  delete[] slots_;
}

NettleCrypto::Slot* NettleCrypto::Find(Handle h, int kind) {
  if (slots_ == nullptr || h < 0 || h >= kSlots) return nullptr;
  Slot& slot = slots_[h];
  // Only AES against MAC is checked. Any AES size passes when kAes128 is asked for, so a 32-byte
  // key's handle finds its slot and the caller's switch picks aes256.
  if (slot.kind == kFree || (kind == kMac) != (slot.kind == kMac)) return nullptr;
  return &slot;
}

bool NettleCrypto::Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                              size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  // Zero iterations are refused rather than passed on.
  if (iterations == 0) return false;
  pbkdf2_hmac_sha1(passwordLength, password, iterations, saltLength, salt, outLength, out);
  return true;
}

NettleCrypto::Handle NettleCrypto::AesKey(const uint8_t* key, size_t keyLength) {
  if (slots_ == nullptr || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return Platform::kBadCrypto;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    if (slot.kind != kFree) continue;
    if (keyLength == 16) {
      aes128_set_encrypt_key(&slot.aes128, key);
      slot.kind = kAes128;
    } else if (keyLength == 24) {
      aes192_set_encrypt_key(&slot.aes192, key);
      slot.kind = kAes192;
    } else {
      aes256_set_encrypt_key(&slot.aes256, key);
      slot.kind = kAes256;
    }
    return i;
  }
  return Platform::kBadCrypto;
}

bool NettleCrypto::AesEncryptBlocks(Handle key, const uint8_t* in, uint8_t* out, size_t count) {
  Slot* slot = Find(key, kAes128);
  // count is in bytes and must be whole 16-byte blocks, e.g. 48 is three blocks and 40 is refused.
  if (slot == nullptr || count % 16 != 0) return false;
  switch (slot->kind) {
    case kAes128: aes128_encrypt(&slot->aes128, count, out, in); break;
    case kAes192: aes192_encrypt(&slot->aes192, count, out, in); break;
    default: aes256_encrypt(&slot->aes256, count, out, in); break;
  }
  return true;
}

NettleCrypto::Handle NettleCrypto::HmacSha1Key(const uint8_t* key, size_t keyLength) {
  if (slots_ == nullptr) return Platform::kBadCrypto;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    if (slot.kind != kFree) continue;
    hmac_sha1_set_key(&slot.mac, keyLength, key);
    slot.kind = kMac;
    return i;
  }
  return Platform::kBadCrypto;
}

bool NettleCrypto::HmacSha1Update(Handle mac, const uint8_t* data, size_t count) {
  Slot* slot = Find(mac, kMac);
  if (slot == nullptr) return false;
  hmac_sha1_update(&slot->mac, count, data);
  return true;
}

bool NettleCrypto::HmacSha1Final(Handle mac, uint8_t* digest) {
  Slot* slot = Find(mac, kMac);
  if (slot == nullptr) return false;
  hmac_sha1_digest(&slot->mac, SHA1_DIGEST_SIZE, digest);
  return true;
}

void NettleCrypto::Release(Handle key) {
  if (slots_ == nullptr || key < 0 || key >= kSlots) return;
  // The whole slot is zeroed, key schedule included, before it is marked free; a handle out of
  // range does nothing.
  Wipe(&slots_[key], sizeof(Slot));
  slots_[key].kind = kFree;
}

}  // namespace sfx
