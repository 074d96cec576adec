// The platform's cryptography on Windows: the system's CNG. bcrypt.dll is
// loaded from the system folder only, and only when an encrypted entry
// needs it; its calls are looked up, so that nothing new is linked.
#include <windows.h>
#include <bcrypt.h>

#include "platform/win32/win32_platform.h"

namespace sfx {

namespace {

using OpenProviderCall = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using SetPropertyCall = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG);
using GenerateKeyCall = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using EncryptCall = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*,
                                      ULONG);
using DestroyKeyCall = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);
using CreateHashCall = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataCall = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashCall = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashCall = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using Pbkdf2Call = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG, ULONG);

// Filled once by Ready. tried keeps a failed load from being tried again, and ready says whether
// every call was found and both providers opened. The call pointers are used only behind Ready or
// behind a slot, and only a call that passed Ready can fill a slot.
struct Cng {
  bool tried = false, ready = false;
  OpenProviderCall openProvider;
  SetPropertyCall setProperty;
  GenerateKeyCall generateKey;
  EncryptCall encrypt;
  DestroyKeyCall destroyKey;
  CreateHashCall createHash;
  HashDataCall hashData;
  FinishHashCall finishHash;
  DestroyHashCall destroyHash;
  Pbkdf2Call pbkdf2;
  BCRYPT_ALG_HANDLE aes = nullptr;   // AES, ECB: the counter blocks are the format's
  BCRYPT_ALG_HANDLE hmac = nullptr;  // SHA-1 as HMAC, also PBKDF2's
} cng;

// An entry holds two keys at a time.
constexpr int kSlots = 4;
// A handle given out is an index into slots. kind records which destroy call CryptoRelease owes
// the handle, and lets Held refuse an AES handle passed as a MAC, or the reverse.
struct Slot {
  enum { kFree, kAes, kMac } kind = kFree;
  void* handle = nullptr;
} slots[kSlots];

// The cast goes through a plain function pointer so that FARPROC may become the typed call; the
// result is false when the export is absent.
template <typename Fn>
bool Find(HMODULE library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
  return *out != nullptr;
}

// Where LOAD_LIBRARY_SEARCH_SYSTEM32 is not understood the load fails, and the full path is tried
// instead.
HMODULE LoadBcrypt() {
  HMODULE library = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library != nullptr) return library;
  // Systems without that flag: the full path into the system folder.
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  // n excludes the terminator, and n at or over MAX_PATH means the folder did not fit. The 16
  // spare chars hold the 11 of "\bcrypt.dll" plus its terminator.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  lstrcpyA(path + n, "\\bcrypt.dll");
  return LoadLibraryA(path);
}

// A failure at any step leaves tried set and ready false, so every later crypto call fails at once
// without loading again.
bool Ready() {
  if (cng.tried) return cng.ready;
  cng.tried = true;
  HMODULE library = LoadBcrypt();
  if (library == nullptr) return false;
  if (!Find(library, "BCryptOpenAlgorithmProvider", &cng.openProvider) ||
      !Find(library, "BCryptSetProperty", &cng.setProperty) ||
      !Find(library, "BCryptGenerateSymmetricKey", &cng.generateKey) || !Find(library, "BCryptEncrypt", &cng.encrypt) ||
      !Find(library, "BCryptDestroyKey", &cng.destroyKey) || !Find(library, "BCryptCreateHash", &cng.createHash) ||
      !Find(library, "BCryptHashData", &cng.hashData) || !Find(library, "BCryptFinishHash", &cng.finishHash) ||
      !Find(library, "BCryptDestroyHash", &cng.destroyHash) || !Find(library, "BCryptDeriveKeyPBKDF2", &cng.pbkdf2))
    return false;
  // ECB encrypts each 16-byte block on its own, and the caller supplies the counter blocks. The
  // HMAC flag lets BCryptCreateHash take a key, and PBKDF2 uses the same handle.
  if (!BCRYPT_SUCCESS(cng.openProvider(&cng.aes, BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(cng.setProperty(cng.aes, BCRYPT_CHAINING_MODE,
                                      reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                      sizeof(BCRYPT_CHAIN_MODE_ECB), 0)) ||
      !BCRYPT_SUCCESS(cng.openProvider(&cng.hmac, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  cng.ready = true;
  return true;
}

// Lowest free index, or -1 when all four are taken.
int FreeSlot() {
  for (int i = 0; i < kSlots; ++i)
    if (slots[i].kind == Slot::kFree) return i;
  return -1;
}

// A released, out-of-range or wrong-kind handle yields null, which every caller turns into false.
Slot* Held(Platform::CryptoHandle h, int kind) {
  if (h < 0 || h >= kSlots || slots[h].kind != kind) return nullptr;
  return &slots[h];
}

// Strips const only to fit the PUCHAR parameters of the CNG calls.
PUCHAR Bytes(const uint8_t* p) { return const_cast<PUCHAR>(p); }

}  // namespace

bool Win32Platform::Pbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                               size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength) {
  // Zero iterations is refused here rather than passed on. Each length is narrowed to ULONG, so it
  // must fit in 32 bits.
  if (!Ready() || iterations == 0) return false;
  return BCRYPT_SUCCESS(cng.pbkdf2(cng.hmac, Bytes(password), static_cast<ULONG>(passwordLength), Bytes(salt),
                                   static_cast<ULONG>(saltLength), iterations, out, static_cast<ULONG>(outLength), 0));
}

Platform::CryptoHandle Win32Platform::AesKey(const uint8_t* key, size_t keyLength) {
  const int i = FreeSlot();
  // The slot is looked for before Ready, so a full table fails without loading bcrypt. Only 128-,
  // 192- and 256-bit keys pass.
  if (i < 0 || !Ready() || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return kBadCrypto;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(cng.generateKey(cng.aes, &handle, nullptr, 0, Bytes(key), static_cast<ULONG>(keyLength), 0)))
    return kBadCrypto;
  // kind is set only after the key exists, so a failed generateKey leaves the slot free.
  slots[i].kind = Slot::kAes;
  slots[i].handle = handle;
  return i;
}

bool Win32Platform::AesEncryptBlocks(CryptoHandle key, const uint8_t* in, uint8_t* out, size_t count) {
  Slot* slot = Held(key, Slot::kAes);
  // There is no padding: 48 bytes are three blocks, 40 are refused. The call must also report all
  // count bytes done.
  if (slot == nullptr || count % 16 != 0) return false;
  ULONG done = 0;
  return BCRYPT_SUCCESS(cng.encrypt(slot->handle, Bytes(in), static_cast<ULONG>(count), nullptr, nullptr, 0, out,
                                    static_cast<ULONG>(count), &done, 0)) &&
         done == count;
}

Platform::CryptoHandle Win32Platform::HmacSha1Key(const uint8_t* key, size_t keyLength) {
  const int i = FreeSlot();
  // Any key length is accepted for HMAC.
  if (i < 0 || !Ready()) return kBadCrypto;
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(cng.createHash(cng.hmac, &handle, nullptr, 0, Bytes(key), static_cast<ULONG>(keyLength), 0)))
    return kBadCrypto;
  slots[i].kind = Slot::kMac;
  slots[i].handle = handle;
  return i;
}

bool Win32Platform::HmacSha1Update(CryptoHandle mac, const uint8_t* data, size_t count) {
  Slot* slot = Held(mac, Slot::kMac);
  return slot != nullptr && BCRYPT_SUCCESS(cng.hashData(slot->handle, Bytes(data), static_cast<ULONG>(count), 0));
}

bool Win32Platform::HmacSha1Final(CryptoHandle mac, uint8_t* digest) {
  Slot* slot = Held(mac, Slot::kMac);
  // 20 bytes is the SHA-1 digest; the slot stays held until CryptoRelease.
  return slot != nullptr && BCRYPT_SUCCESS(cng.finishHash(slot->handle, digest, 20, 0));
}

void Win32Platform::CryptoRelease(CryptoHandle key) {
  // A free or out-of-range handle has no effect, so releasing twice changes nothing.
  if (key < 0 || key >= kSlots || slots[key].kind == Slot::kFree) return;
  if (slots[key].kind == Slot::kAes)
    cng.destroyKey(slots[key].handle);
  else
    cng.destroyHash(slots[key].handle);
  // Cleared last, so the index can be handed out again by FreeSlot.
  slots[key].kind = Slot::kFree;
  slots[key].handle = nullptr;
}

}  // namespace sfx
