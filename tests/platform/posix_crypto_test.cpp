// The POSIX platform's cryptography against published known answers: AES
// (FIPS-197, appendix C), HMAC-SHA1 (RFC 2202) and PBKDF2-HMAC-SHA1 (RFC 6070),
// and the key handles' rules (a key of the wrong kind or size is refused).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace sfx {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The seam alone: the front end that would answer boxes is not needed here.
class SeamOnly : public PosixPlatform {
 public:
  using PosixPlatform::PosixPlatform;
  int ShowBox(WindowRef, const char*, const char*, unsigned) override { return kAnswerOk; }
};

class PosixCrypto : public ::testing::Test {
 protected:
  char arg0[8] = "sfxstub";
  char* argv[2] = {arg0, nullptr};
  SeamOnly platform{1, argv};
};

TEST_F(PosixCrypto, AesMatchesFips197) {
  const struct {
    const char* key;
    const char* cipher;
  } kCases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const std::vector<uint8_t> key = Hex(c.key), expected = Hex(c.cipher);
    Platform::CryptoHandle h = platform.AesKey(key.data(), key.size());
    ASSERT_NE(h, Platform::kBadCrypto);
    // Three blocks, encrypted in place, each on its own: ECB, no chaining.
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> plain = Hex("00112233445566778899aabbccddeeff");
      blocks.insert(blocks.end(), plain.begin(), plain.end());
    }
    ASSERT_TRUE(platform.AesEncryptBlocks(h, blocks.data(), blocks.data(), blocks.size()));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 16 * i, blocks.begin() + 16 * (i + 1)), expected);
    // Not a whole block, or a key of the other kind: refused.
    EXPECT_FALSE(platform.AesEncryptBlocks(h, blocks.data(), blocks.data(), 15));
    EXPECT_FALSE(platform.HmacSha1Update(h, blocks.data(), 1));
    platform.CryptoRelease(h);
    EXPECT_FALSE(platform.AesEncryptBlocks(h, blocks.data(), blocks.data(), 16));
  }
  const std::vector<uint8_t> odd(20, 1);
  EXPECT_EQ(platform.AesKey(odd.data(), odd.size()), Platform::kBadCrypto);
}

TEST_F(PosixCrypto, HmacSha1MatchesRfc2202) {
  const struct {
    std::vector<uint8_t> key, data;
    const char* digest;
  } kCases[] = {
      {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::vector<uint8_t>(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.digest);
    Platform::CryptoHandle h = platform.HmacSha1Key(c.key.data(), c.key.size());
    ASSERT_NE(h, Platform::kBadCrypto);
    // Fed in two pieces: the code is of the whole.
    const size_t half = c.data.size() / 2;
    ASSERT_TRUE(platform.HmacSha1Update(h, c.data.data(), half));
    ASSERT_TRUE(platform.HmacSha1Update(h, c.data.data() + half, c.data.size() - half));
    uint8_t digest[20];
    ASSERT_TRUE(platform.HmacSha1Final(h, digest));
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 20), Hex(c.digest));
    platform.CryptoRelease(h);
  }
}

TEST_F(PosixCrypto, Pbkdf2Sha1MatchesRfc6070) {
  const struct {
    std::string password, salt;
    uint32_t iterations;
    const char* derived;
  } kCases[] = {
      {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.derived);
    const std::vector<uint8_t> expected = Hex(c.derived);
    std::vector<uint8_t> out(expected.size());
    ASSERT_TRUE(platform.Pbkdf2Sha1(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(),
                                    reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(), c.iterations,
                                    out.data(), out.size()));
    EXPECT_EQ(out, expected);
  }
}

// An entry holds two keys at a time; the handles run out rather than
// overwrite one another, and come back when released.
TEST_F(PosixCrypto, KeysAreHeldApartAndReleased) {
  const std::vector<uint8_t> key(16, 7);
  std::vector<Platform::CryptoHandle> held;
  for (;;) {
    Platform::CryptoHandle h = platform.AesKey(key.data(), key.size());
    if (h == Platform::kBadCrypto) break;
    held.push_back(h);
    ASSERT_LT(held.size(), 64u);
  }
  ASSERT_GE(held.size(), 2u);
  EXPECT_EQ(platform.HmacSha1Key(key.data(), key.size()), Platform::kBadCrypto);
  platform.CryptoRelease(held.back());
  EXPECT_NE(platform.HmacSha1Key(key.data(), key.size()), Platform::kBadCrypto);
}

}  // namespace
}  // namespace sfx
