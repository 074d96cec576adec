/*
 * Encrypts ZIP entry data in place, either with WinZip-style AES or with the traditional ZIP
 * cipher, and gets the password from a file or from the terminal. The AES path derives its keys
 * with PBKDF2-HMAC-SHA1, encrypts in a little-endian counter mode, and writes a truncated
 * HMAC-SHA1 of the ciphertext. EncryptEntry picks the scheme, and the caller sizes the header and
 * trailer buffers with EncryptionHeaderSize and EncryptionTrailerSize. Both password sources end
 * in PasswordRefusal. AskPassword and ReadTtyLine share gTty and gSaved, so a signal handler can
 * put the terminal back while echo is off.
 */
#include "builder/encrypt.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>
#include <signal.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "codec/cipher.h"
#include "core/zip_format.h"

namespace sfx {
namespace builder {

namespace {

// Null for kNone and kZipCrypto, so EncryptAes must be reached only for choices where IsAes holds.
const nettle_cipher* AesCipher(Encryption e) {
  switch (e) {
    case Encryption::kAes128: return &nettle_aes128;
    case Encryption::kAes192: return &nettle_aes192;
    case Encryption::kAes256: return &nettle_aes256;
    default: return nullptr;
  }
}

// Overwrites secrets before their memory is given back.
void Wipe(void* p, size_t n) {
  // The volatile writes keep the compiler from dropping stores to memory that is about to be
  // released.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// AES in the format's counter mode: the counter is a 16-byte little-endian
// number starting at 1, one per block; the key stream is its encryption.
void AesCtr(const nettle_cipher* cipher, const void* ctx, uint8_t* data, size_t size) {
  // The key stream is made 256 blocks (4096 bytes) per cipher call.
  constexpr size_t kBlocks = 256;
  uint8_t counters[kBlocks * 16], stream[kBlocks * 16];
  // The counter carries across batches. For 20 bytes, one batch of 2 blocks uses counters 1 and 2,
  // and the last 12 stream bytes go unused.
  uint64_t counter = 1;
  while (size > 0) {
    const size_t blocks = std::min(kBlocks, (size + 15) / 16);
    // Only the low 8 bytes carry the count; the upper 8 stay zero.
    std::memset(counters, 0, blocks * 16);
    for (size_t b = 0; b < blocks; ++b, ++counter)
      for (int i = 0; i < 8; ++i) counters[b * 16 + i] = static_cast<uint8_t>(counter >> (8 * i));
    cipher->encrypt(ctx, blocks * 16, stream, counters);
    const size_t n = std::min(size, blocks * 16);
    for (size_t i = 0; i < n; ++i) data[i] ^= stream[i];
    data += n;
    size -= n;
  }
  // Only the key stream is wiped, because the counters hold nothing secret.
  Wipe(stream, sizeof stream);
}

// For AES-256 the salt is 16 bytes and the key 32, so PBKDF2 yields 66 bytes. The AES key is
// [0,32), the HMAC key [32,64) and the verifier [64,66). The header gets 18 bytes and the trailer
// kAesMacSize bytes.
bool EncryptAes(Encryption e, const std::string& password, const RandomSource& random,
                uint8_t* data, size_t size, uint8_t* header, uint8_t* trailer,
                std::string* error) {
  const nettle_cipher* cipher = AesCipher(e);
  const size_t saltSize = AesSaltSize(e), keySize = AesKeySize(e);
  // The salt is written straight into header and then read back from there as the PBKDF2 salt.
  if (!random(header, saltSize, error)) return false;
  // PBKDF2 gives the AES key, the HMAC key and the verifier, in that order.
  uint8_t derived[2 * 32 + kAesVerifierSize];
  // The buffer fits AES-256, the largest strength; weaker strengths use a prefix of it.
  const size_t derivedSize = 2 * keySize + kAesVerifierSize;
  pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                   kAesIterations, saltSize, header, derivedSize, derived);
  std::memcpy(header + saltSize, derived + 2 * keySize, kAesVerifierSize);

  // Nettle's generic cipher interface leaves the context size to the cipher, so the context is
  // allocated on the heap.
  std::unique_ptr<uint8_t[]> ctx(new uint8_t[cipher->context_size]);
  cipher->set_encrypt_key(ctx.get(), derived);
  AesCtr(cipher, ctx.get(), data, size);
  Wipe(ctx.get(), cipher->context_size);

  // The authentication code covers the encrypted data.
  hmac_sha1_ctx mac;
  hmac_sha1_set_key(&mac, keySize, derived + keySize);
  hmac_sha1_update(&mac, size, data);
  // The digest is truncated to kAesMacSize bytes and written directly into trailer.
  hmac_sha1_digest(&mac, kAesMacSize, trailer);
  Wipe(&mac, sizeof mac);
  Wipe(derived, sizeof derived);
  return true;
}

// The 12-byte header has 11 random bytes and a check byte. The header and then the data are
// encrypted in one continuous key stream.
bool EncryptZipCrypto(const std::string& password, uint32_t crc, const RandomSource& random,
                      uint8_t* data, size_t size, uint8_t* header, std::string* error) {
  if (!random(header, kZipCryptoHeaderSize - 1, error)) return false;
  // No data descriptor follows: the check byte is the CRC's high byte.
  header[kZipCryptoHeaderSize - 1] = static_cast<uint8_t>(crc >> 24);
  CipherKeys keys;
  InitKeys(keys, password.c_str());
  // Each byte is XORed with the current stream byte, and the keys are then advanced with the plain
  // byte. Decryption must mirror that order.
  auto encrypt = [&keys](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t plain = p[i];
      p[i] = static_cast<uint8_t>(plain ^ DecryptByte(keys));
      UpdateKeys(keys, plain);
    }
  };
  // The header goes first because its 12 bytes advance the keys that then encrypt the data.
  encrypt(header, kZipCryptoHeaderSize);
  encrypt(data, size);
  Wipe(&keys, sizeof keys);
  return true;
}

// The terminal's settings while echo is off, put back on a signal too.
int gTty = -1;
termios gSaved;

// Puts the saved settings back, restores the default action and re-raises, so the process ends or
// stops as the signal would have made it.
void RestoreTerminal(int sig) {
  tcsetattr(gTty, TCSAFLUSH, &gSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool ReadTtyLine(int tty, const char* prompt, std::string* line, std::string* error) {
  // gSaved must already hold the terminal's settings; AskPassword reads them before calling.
  termios quiet = gSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline, so the next prompt starts on a fresh line.
  quiet.c_lflag |= ECHONL;
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  struct sigaction restore {}, old[5];
  restore.sa_handler = RestoreTerminal;
  // The handlers go in before echo goes off, and the old ones are kept to put back.
  for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &restore, &old[i]);
  // Echo goes off before the prompt shows, and what was typed after it is
  // kept: a flush here would drop a password typed at once.
  tcsetattr(tty, TCSANOW, &quiet);
  line->clear();
  bool ok = true;
  if (write(tty, prompt, std::strlen(prompt)) < 0) {
    *error = std::string("cannot write to the terminal: ") + std::strerror(errno);
    ok = false;
  }
  while (ok) {
    char c;
    ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read the terminal: ") + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) {
      *error = "no password typed (end of input)";
      ok = false;
      break;
    }
    if (c == '\n') break;
    // At most kMaxPasswordBytes + 1 bytes are kept, so PasswordRefusal can still report a password
    // as too long. The rest of the line is read and dropped.
    if (line->size() <= kMaxPasswordBytes) line->push_back(c);
  }
  // The settings are restored before the handlers, so a signal arriving in between finds the
  // terminal already right.
  tcsetattr(tty, TCSANOW, &gSaved);
  for (int i = 0; i < 5; ++i) sigaction(kSignals[i], &old[i], nullptr);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace

unsigned AesStrength(Encryption e) {
  switch (e) {
    case Encryption::kAes128: return 1;
    case Encryption::kAes192: return 2;
    case Encryption::kAes256: return 3;
    default: return 0;
  }
}

// For AES-128, 192 and 256, the salt is 8, 12 or 16 bytes and the key 16, 24 or 32 bytes.
size_t AesSaltSize(Encryption e) { return 4 + 4 * AesStrength(e); }
size_t AesKeySize(Encryption e) { return 8 + 8 * AesStrength(e); }

// getrandom may return fewer bytes than asked for, so the loop advances by what came. EINTR
// retries.
bool OsRandom(uint8_t* out, size_t n, std::string* error) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = std::string("the system's random generator failed: ") + std::strerror(errno);
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// 12 bytes for ZipCrypto; salt plus verifier for AES (10, 14 or 18); 0 otherwise.
size_t EncryptionHeaderSize(Encryption e) {
  if (e == Encryption::kZipCrypto) return kZipCryptoHeaderSize;
  return IsAes(e) ? AesSaltSize(e) + kAesVerifierSize : 0;
}

size_t EncryptionTrailerSize(Encryption e) { return IsAes(e) ? kAesMacSize : 0; }

// The field is 11 bytes: the little-endian id, a data size of 7, a vendor version of 1 or 2 with a
// zero high byte, two letters, the strength, and the real method in little-endian.
std::vector<uint8_t> AesExtraField(Encryption e, bool ae2, uint16_t realMethod) {
  return {static_cast<uint8_t>(zip::kExtraAes), static_cast<uint8_t>(zip::kExtraAes >> 8),
          7, 0,
          static_cast<uint8_t>(ae2 ? 2 : 1), 0,
          'A', 'E',
          static_cast<uint8_t>(AesStrength(e)),
          static_cast<uint8_t>(realMethod), static_cast<uint8_t>(realMethod >> 8)};
}

bool EncryptEntry(Encryption e, const std::string& password, uint32_t crc,
                  const RandomSource& random, uint8_t* data, size_t size, uint8_t* header,
                  uint8_t* trailer, std::string* error) {
  if (IsAes(e)) return EncryptAes(e, password, random, data, size, header, trailer, error);
  if (e == Encryption::kZipCrypto)
    return EncryptZipCrypto(password, crc, random, data, size, header, error);
  // kNone leaves the data as it is and succeeds.
  return true;
}

std::string PasswordRefusal(const std::string& password) {
  if (password.empty()) return "the password is empty";
  if (password.size() > kMaxPasswordBytes)
    return "the password is longer than the " + std::to_string(kMaxPasswordBytes) +
           " bytes a self-extractor accepts";
  for (char c : password)
    if (c == '\0' || c == '\n' || c == '\r') return "the password holds a NUL or line-end byte";
  return "";
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  password->clear();
  // O_NOCTTY keeps a terminal named as the file from becoming the controlling terminal.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Only the first line is read; one byte more than a password holds shows one too long.
  bool ok = true;
  // Bytes are read one at a time, so nothing past the first line is consumed. Reading stops after
  // kMaxPasswordBytes + 2 bytes. A maximal password ending in CRLF then passes once the CR is
  // dropped, while kMaxPasswordBytes + 1 real bytes are still refused.
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the password file " + path + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0 || c == '\n') break;
    password->push_back(c);
    if (password->size() > kMaxPasswordBytes + 1) break;
  }
  close(fd);
  if (!ok) return false;
  if (!password->empty() && password->back() == '\r') password->pop_back();
  std::string refusal = PasswordRefusal(*password);
  if (!refusal.empty()) {
    *error = path + ": " + refusal;
    return false;
  }
  return true;
}

bool AskPassword(std::string* password, std::string* error) {
  // /dev/tty reaches the controlling terminal even when standard input and output are redirected.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // tcgetattr fills gSaved, which ReadTtyLine copies for quiet mode and restores from.
  if (tty < 0 || tcgetattr(tty, &gSaved) != 0) {
    if (tty >= 0) close(tty);
    *error = "--encrypt needs a password: give --password-file FILE, or run sfxbuild on a "
             "terminal to type it (never on the command line)";
    return false;
  }
  // gTty is set only while the prompts run, so the signal handler writes to the right descriptor.
  gTty = tty;
  std::string again;
  bool ok = ReadTtyLine(tty, "Password: ", password, error) &&
            ReadTtyLine(tty, "Password again: ", &again, error);
  close(tty);
  gTty = -1;
  if (!ok) return false;
  if (*password != again) {
    // The second copy is wiped on both paths; the password itself is handed back to the caller.
    Wipe(&again[0], again.size());
    *error = "the two passwords differ; nothing was written";
    return false;
  }
  Wipe(&again[0], again.size());
  std::string refusal = PasswordRefusal(*password);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  return true;
}

}  // namespace builder
}  // namespace sfx
