// WinZip AES entries (method 99, field 0x9901): every key size, AE-1 and AE-2,
// stored and deflated; the password verifier checked before anything is
// made; the authentication code checked before a file takes its name (a
// lucky verifier, altered data or code: damaged, the old file kept, nothing
// left behind); AES beside traditional and plain entries under one
// password; the platform's cryptography failing at any call. The entries are
// encrypted here with Nettle, apart from the stub's own code.
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

#include "archive/engine_messages.h"
#include "codec/zip_aes.h"
#include "core/zip_format.h"
#include "support/archive_kit.h"
#include "support/zlib_raw.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;

struct AesSpec {
  uint8_t strength = 3;
  uint16_t version = 1;     // AE-1 keeps the CRC, AE-2 writes 0
  uint16_t realMethod = 0;  // 0 stored, 8 deflated
  std::string password = "Secret";
  // Stands instead of the verifier: the one another password gives.
  std::string verifierOf;
};

std::string Field(const AesSpec& a, uint8_t strength) {
  std::string f = {'\x01', '\x99', 7, 0, static_cast<char>(a.version), 0, 'A', 'E', static_cast<char>(strength),
                   static_cast<char>(a.realMethod), static_cast<char>(a.realMethod >> 8)};
  return f;
}

// Salt, verifier, the data encrypted in counter mode (little-endian, from 1),
// and the first 10 bytes of HMAC-SHA1 over the encrypted data.
std::string AesPayload(const AesSpec& a, const std::string& body) {
  const unsigned saltSize = 4 + 4 * a.strength, keySize = 8 + 8 * a.strength;
  std::string salt;
  for (unsigned i = 0; i < saltSize; ++i) salt += static_cast<char>(0x30 + i * 7);
  auto derive = [&](const std::string& password, uint8_t* out) {
    pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t*>(password.data()), 1000, saltSize,
                     reinterpret_cast<const uint8_t*>(salt.data()), 2 * keySize + 2, out);
  };
  uint8_t keys[66];
  derive(a.password, keys);
  std::string verifier(reinterpret_cast<char*>(keys + 2 * keySize), 2);
  if (!a.verifierOf.empty()) {
    uint8_t other[66];
    derive(a.verifierOf, other);
    verifier.assign(reinterpret_cast<char*>(other + 2 * keySize), 2);
  }
  aes256_ctx ctx256;
  aes192_ctx ctx192;
  aes128_ctx ctx128;
  aes128_set_encrypt_key(&ctx128, keys);
  aes192_set_encrypt_key(&ctx192, keys);
  aes256_set_encrypt_key(&ctx256, keys);
  std::string data = body;
  for (size_t at = 0; at < data.size(); at += 16) {
    uint8_t block[16] = {}, stream[16];
    const uint64_t counter = at / 16 + 1;
    for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(counter >> (8 * i));
    if (a.strength == 1) aes128_encrypt(&ctx128, 16, stream, block);
    if (a.strength == 2) aes192_encrypt(&ctx192, 16, stream, block);
    if (a.strength == 3) aes256_encrypt(&ctx256, 16, stream, block);
    for (size_t i = at; i < data.size() && i < at + 16; ++i) data[i] = static_cast<char>(data[i] ^ stream[i - at]);
  }
  hmac_sha1_ctx mac;
  hmac_sha1_set_key(&mac, keySize, keys + keySize);
  hmac_sha1_update(&mac, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t code[10];
  hmac_sha1_digest(&mac, sizeof code, code);
  return salt + verifier + data + std::string(reinterpret_cast<char*>(code), sizeof code);
}

Record AesRecord(const std::string& name, const std::string& data, const AesSpec& a) {
  Record r{name, data};
  r.flags = 1;
  r.method = zip::kMethodAes;
  r.extra = Field(a, a.strength);
  r.payload = AesPayload(a, a.realMethod == 8 ? ZlibRawDeflate(data, 6) : data);
  if (a.version == 2) r.crc = 0;
  return r;
}

void SetPassword(Harness& h, const char* password) {
  h.s.password = static_cast<char*>(h.fake.Alloc(256));
  std::strcpy(h.s.password, password);
}

// Only what the test put there, and what the run finished: no temporary file.
void ExpectNoTemporaryFile(Harness& h) {
  for (const auto& f : h.fake.files) EXPECT_EQ(f.first.find("~sfx"), std::string::npos) << f.first;
}

std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>("the quick brown fox "[i % 20] ^ (i / 97 & 3));
  return s;
}

TEST(ArchiveAesTest, EveryStrengthVersionAndMethodExtracts) {
  // 0, 1, a block and a byte, and over several 2 KiB reads with blocks
  // running across their ends.
  const size_t kSizes[] = {0, 1, 17, 70001};
  for (uint8_t strength = 1; strength <= 3; ++strength)
    for (uint16_t version : {1, 2})
      for (uint16_t method : {0, 8}) {
        SCOPED_TRACE(testing::Message() << "strength " << int(strength) << " AE-" << version << " method " << method);
        AesSpec a;
        a.strength = strength;
        a.version = version;
        a.realMethod = method;
        std::vector<Record> records;
        for (size_t n : kSizes) records.push_back(AesRecord("f" + std::to_string(n), Sample(n), a));
        Harness h;
        h.Load(records);
        SetPassword(h, "Secret");
        EXPECT_EQ(h.Run(), 0) << h.LastBox();
        for (size_t n : kSizes) EXPECT_EQ(h.Text("C:\\out\\f" + std::to_string(n)), Sample(n));
        EXPECT_EQ(h.s.report.filesDone, 4u);
        EXPECT_EQ(h.fake.cryptoKeys, 0);  // every key released
      }
}

// The password is checked by the verifier before the file is made: a wrong
// one or none leaves the old file untouched, with the traditional messages.
TEST(ArchiveAesTest, WrongOrMissingPasswordWritesNothing) {
  const struct {
    const char* password;
    const char* message;
  } kCases[] = {{"secret", "Incorrect password specified"}, {nullptr, "No password specified"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Harness h;
    h.Load({AesRecord("a.txt", Sample(5000), AesSpec())});
    h.fake.folders.insert("C:\\out");
    h.fake.AddFile("C:\\out\\a.txt", {'o', 'l', 'd'});
    h.s.overwriteAll = true;
    if (c.password) SetPassword(h, c.password);
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.LastBox(), c.message);
    EXPECT_EQ(h.Text("C:\\out\\a.txt"), "old");
    EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Create)], 0);
    EXPECT_EQ(h.fake.cryptoKeys, 0);
  }
}

// Whatever is wrong with an AES entry's data, it does not take its name:
// the run ends as damaged, the old file stays and no temporary file is left.
TEST(ArchiveAesTest, DataThatFailsItsCodeEndsTheRunAsDamaged) {
  const std::string data = Sample(9000);
  struct Case {
    const char* what;
    uint16_t method;
    std::function<void(Record&)> change;
    const char* expect;  // the message text: kEntryAuthText unless given
  };
  const size_t header = 16 + 2;
  const Case kCases[] = {
      // The verifier the typed password gives, over data of another one.
      {"lucky verifier", 0, [](Record& r) {
         AesSpec a;
         a.password = "Other";
         a.verifierOf = "Secret";
         r.payload = AesPayload(a, r.data);
       }, nullptr},
      {"stored data altered", 0, [&](Record& r) { r.payload[header + 4000] ^= 0x10; }, nullptr},
      {"deflated data altered", 8, [&](Record& r) { r.payload[header + 100] ^= 0x01; }, nullptr},
      {"last data byte altered", 8, [](Record& r) { r.payload[r.payload.size() - 11] ^= 0x80; }, nullptr},
      {"code altered", 0, [](Record& r) { r.payload[r.payload.size() - 1] ^= 1; }, nullptr},
      // The code holds; the CRC of AE-1 still counts.
      {"AE-1 with a wrong CRC", 0, [](Record& r) { r.crc = 0x12345678; }, "crc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AesSpec a;
    a.realMethod = c.method;
    Record r = AesRecord("dir/a.bin", data, a);
    c.change(r);
    Harness h;
    h.Load({r, {"after.txt", "after"}});
    h.fake.folders.insert("C:\\out");
    h.fake.folders.insert("C:\\out\\dir");
    h.fake.AddFile("C:\\out\\dir\\a.bin", {'o', 'l', 'd'});
    h.s.overwriteAll = true;
    SetPassword(h, "Secret");
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    if (c.expect == nullptr)
      EXPECT_EQ(h.LastBox(), FormatMessage(h.s, kEntryAuthText, "C:\\out\\dir\\a.bin"));
    else
      EXPECT_NE(h.LastBox().find("CRC"), std::string::npos) << h.LastBox();
    EXPECT_EQ(h.Text("C:\\out\\dir\\a.bin"), "old");
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\after.txt"));
    ExpectNoTemporaryFile(h);
    EXPECT_EQ(h.fake.cryptoKeys, 0);
  }
}

// AE-2 leaves the CRC 0; the code stands for it. An unusable 0x9901 field
// or an entry shorter than what AES adds is refused before anything is made.
TEST(ArchiveAesTest, FieldsAndSizes) {
  const std::string data = Sample(300);
  struct Case {
    const char* what;
    std::function<void(Record&)> change;
    int result;
  };
  const Case kCases[] = {
      {"AE-2, CRC 0", [](Record&) {}, 0},
      {"strength 4", [](Record& r) { r.extra[8] = 4; }, ABORT_FAILED},
      {"vendor XY", [](Record& r) { r.extra[6] = 'X'; }, ABORT_FAILED},
      {"real method 12", [](Record& r) { r.extra[9] = 12; }, ABORT_FAILED},
      {"no encryption flag", [](Record& r) { r.flags = 0; }, ABORT_FAILED},
      {"field behind another", [](Record& r) { r.extra = std::string("\x0a\x00\x02\x00zz", 6) + r.extra; }, 0},
      {"field cut short", [](Record& r) { r.extra[2] = 6; r.extra.pop_back(); }, ABORT_FAILED},
      {"shorter than salt, verifier and code", [](Record& r) { r.payload.resize(27); r.uncompressedSize = 0; },
       ABORT_FAILED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AesSpec a;
    a.version = 2;
    Record r = AesRecord("a.txt", data, a);
    c.change(r);
    Harness h;
    h.Load({r});
    SetPassword(h, "Secret");
    EXPECT_EQ(h.Run(), c.result) << h.LastBox();
    if (c.result == 0) {
      EXPECT_EQ(h.Text("C:\\out\\a.txt"), data);
    } else {
      EXPECT_FALSE(h.fake.HasFile("C:\\out\\a.txt"));
      EXPECT_EQ(h.fake.calls[static_cast<int>(Op::Create)], 0) << h.LastBox();
    }
  }
}

// One password (here with a byte beyond ASCII) opens AES entries of each
// strength, traditional and plain ones, in any order.
TEST(ArchiveAesTest, MixedArchiveUnderOnePassword) {
  const char* kPassword = "S\xE9" "cret";
  Record zipCrypto{"trad.txt", Sample(3000)};
  zipCrypto.flags = 1;
  zipCrypto.payload = test::Encrypt(kPassword, zipCrypto.data, static_cast<uint8_t>(test::CrcOf(zipCrypto.data) >> 24));
  AesSpec a128, a256;
  a128.password = a256.password = kPassword;
  a128.strength = 1;
  a128.realMethod = 8;
  Harness h;
  h.Load({{"plain.txt", "plain"}, AesRecord("aes128.txt", Sample(4000), a128), zipCrypto,
          AesRecord("aes256.txt", Sample(10), a256), {"last.txt", "last"}});
  SetPassword(h, kPassword);
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  EXPECT_EQ(h.Text("C:\\out\\plain.txt"), "plain");
  EXPECT_EQ(h.Text("C:\\out\\aes128.txt"), Sample(4000));
  EXPECT_EQ(h.Text("C:\\out\\trad.txt"), Sample(3000));
  EXPECT_EQ(h.Text("C:\\out\\aes256.txt"), Sample(10));
  EXPECT_EQ(h.Text("C:\\out\\last.txt"), "last");
}

// Each call of the platform's cryptography, failing, ends the run with a
// message; no file is left, no key is kept.
TEST(ArchiveAesTest, FailingCryptographyEndsTheRunCleanly) {
  AesSpec a;
  a.realMethod = 8;
  const std::vector<Record> records = {AesRecord("a.txt", Sample(20000), a)};
  int crypto = 0;
  {
    Harness h;
    h.Load(records);
    SetPassword(h, "Secret");
    ASSERT_EQ(h.Run(), 0);
    crypto = h.fake.calls[static_cast<int>(Op::Crypto)];
  }
  ASSERT_GT(crypto, 5);
  for (int nth = 1; nth <= crypto; ++nth) {
    SCOPED_TRACE(nth);
    Harness h;
    h.Load(records);
    SetPassword(h, "Secret");
    h.fake.FailAt(Op::Crypto, nth);
    EXPECT_EQ(h.Run(), ABORT_FAILED);
    EXPECT_EQ(h.LastBox(), FormatMessage(h.s, kCryptoFailedText, "C:\\out\\a.txt"));
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\a.txt"));
    ExpectNoTemporaryFile(h);
    EXPECT_EQ(h.fake.cryptoKeys, 0);
  }
}

}  // namespace
}  // namespace sfx
