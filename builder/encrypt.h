// Encrypting the entries of an archive made from a folder: WinZip's AES
// (method 99 with its 0x9901 extra field) or the traditional ZIP cipher. The
// cryptography is Nettle's; salts and headers come from the OS's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/cipher.h"
#include "core/state.h"

namespace sfx {
namespace builder {

enum class Encryption { kNone, kZipCrypto, kAes128, kAes192, kAes256 };

// "aes256", "aes192", "aes128", "zipcrypto"; false for anything else.
inline bool ParseEncryption(const std::string& name, Encryption* out) {
  static const struct {
    const char* name;
    Encryption value;
  } kNames[] = {{"aes256", Encryption::kAes256},
                {"aes192", Encryption::kAes192},
                {"aes128", Encryption::kAes128},
                {"zipcrypto", Encryption::kZipCrypto}};
  for (const auto& n : kNames)
    if (name == n.name) {
      *out = n.value;
      return true;
    }
  return false;
}

inline bool IsAes(Encryption e) {
  return e == Encryption::kAes128 || e == Encryption::kAes192 || e == Encryption::kAes256;
}

constexpr size_t kAesExtraSize = 11;  // id, length, 7 bytes of data
constexpr size_t kAesVerifierSize = 2;
constexpr size_t kAesMacSize = 10;
constexpr unsigned kAesIterations = 1000;
constexpr size_t kZipCryptoHeaderSize = kEncryptionHeaderSize;
// Below this size a CRC tells too much about the contents: such entries are
// written AE-2, with CRC 0; larger ones AE-1, with their CRC.
constexpr uint64_t kAe2Below = 20;
// The stubs' password field holds at most this many bytes.
constexpr size_t kMaxPasswordBytes = kPasswordMaxChars;

// AES strength code of the extra field (1, 2, 3) and salt length (8, 12, 16).
unsigned AesStrength(Encryption e);
size_t AesSaltSize(Encryption e);
size_t AesKeySize(Encryption e);

// Fills out with n random bytes: getrandom(2). False with *error.
using RandomSource = std::function<bool(uint8_t* out, size_t n, std::string* error)>;
bool OsRandom(uint8_t* out, size_t n, std::string* error);

// Bytes before and after an entry's data.
size_t EncryptionHeaderSize(Encryption e);
size_t EncryptionTrailerSize(Encryption e);

// The 0x9901 extra field: vendor version (AE-1 or AE-2), "AE", strength, the
// real method.
std::vector<uint8_t> AesExtraField(Encryption e, bool ae2, uint16_t realMethod);

// Encrypts one entry's data in place. header gets EncryptionHeaderSize bytes
// (salt and verifier, or the 12 bytes of the traditional header, whose last
// byte is the CRC's high byte), trailer the authentication code.
bool EncryptEntry(Encryption e, const std::string& password, uint32_t crc,
                  const RandomSource& random, uint8_t* data, size_t size, uint8_t* header,
                  uint8_t* trailer, std::string* error);

// Why a password cannot be used (empty when it can): empty, too long for the
// stubs, or holding a NUL or a line end.
std::string PasswordRefusal(const std::string& password);

// The first line of path, without its line end.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Asks on the terminal (/dev/tty), without echo, twice. False with *error
// when there is no terminal or the two differ.
bool AskPassword(std::string* password, std::string* error);

}  // namespace builder
}  // namespace sfx
