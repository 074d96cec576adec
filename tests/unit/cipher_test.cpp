// The traditional ZIP cipher against archives that real tools encrypted:
// the password check, the decrypted data and, for deflated entries, the
// inflated result compared with the original file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/cipher.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "support/codec_kit.h"

namespace {

using codec_kit::Bytes;

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

struct Entry {
  std::string name;
  uint16_t flags, method, modTime;
  uint32_t crc, compressedSize, size;
  size_t dataOffset;  // the encryption header, then the data
};

// Entries as the central directory describes them (a streamed entry has no
// sizes in its local header), with the data found through the local header.
std::vector<Entry> ReadZip(const Bytes& zip) {
  size_t end = zip.size() - 22;
  while (U32(zip, end) != 0x06054b50) --end;
  const uint16_t count = U16(zip, end + 10);
  size_t at = U32(zip, end + 16);
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(U32(zip, at), 0x02014b50u);
    Entry e;
    e.flags = U16(zip, at + 8);
    e.method = U16(zip, at + 10);
    e.modTime = U16(zip, at + 12);
    e.crc = U32(zip, at + 16);
    e.compressedSize = U32(zip, at + 20);
    e.size = U32(zip, at + 24);
    const uint16_t nameLength = U16(zip, at + 28);
    e.name.assign(zip.begin() + static_cast<long>(at + 46), zip.begin() + static_cast<long>(at + 46 + nameLength));
    const size_t local = U32(zip, at + 42);
    EXPECT_EQ(U32(zip, local), 0x04034b50u);
    e.dataOffset = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    at += 46u + nameLength + U16(zip, at + 30) + U16(zip, at + 32);
    entries.push_back(e);
  }
  return entries;
}

Bytes Inflated(const Bytes& raw, size_t expected) {
  Bytes window(sfx::kWindowBlockSize), out(expected + 1);
  codec_kit::CountingMemory memory;
  sfx::ByteSource source;
  source.SetMemory(raw.data(), static_cast<uint32_t>(raw.size()));
  sfx::OutputStage stage;
  stage.SetMemory(out.data(), static_cast<uint32_t>(out.size()));
  sfx::Inflater inf;
  inf.window = window.data();
  inf.source = &source;
  inf.out = &stage;
  inf.memory = &memory;
  EXPECT_EQ(sfx::Inflate(inf), sfx::INFLATE_OK);
  out.resize(static_cast<size_t>(stage.writePtr - out.data()));
  return out;
}

class CipherArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cipher_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::mt19937 rng(31);
    std::string text;
    while (text.size() < 30000) text += "Encrypted entries decrypt before they inflate. " + std::to_string(rng() % 1000) + "\n";
    text_ = Bytes(text.begin(), text.end());
    binary_.resize(5000);
    for (auto& b : binary_) b = static_cast<uint8_t>(rng());
    WriteFile(dir_ + "/text.txt", text_);
    WriteFile(dir_ + "/random.bin", binary_);
    sfx::BuildCrcTable();
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs a shell command in the folder and returns the archive it made.
  Bytes Make(const std::string& command, const std::string& archive) {
    EXPECT_EQ(std::system(("cd '" + dir_ + "' && (" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
    return ReadFile(dir_ + "/" + archive);
  }

  const Bytes& Original(const std::string& name) { return name == "random.bin" ? binary_ : name == "text.txt" ? text_ : piped_; }

  // Every entry: the check passes with the password, the data decrypts (in
  // chunks, as the refill does) and inflates to the original.
  // streamed: 1 when flag bit 3 must be set, 0 when it must be clear, -1 either.
  void ExpectEntriesDecrypt(const Bytes& zip, const std::string& password, int streamed) {
    const auto entries = ReadZip(zip);
    ASSERT_FALSE(entries.empty());
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.name);
      ASSERT_TRUE(e.flags & 1) << "not encrypted";
      if (streamed >= 0) {
        EXPECT_EQ((e.flags & 8) != 0, streamed == 1);
      }
      const uint8_t check = sfx::PasswordCheckByte(e.flags, e.modTime, e.crc);
      sfx::CipherKeys keys;
      ASSERT_TRUE(sfx::CheckPassword(keys, password.c_str(), &zip[e.dataOffset], check));
      Bytes data(zip.begin() + static_cast<long>(e.dataOffset + sfx::kEncryptionHeaderSize),
                 zip.begin() + static_cast<long>(e.dataOffset + e.compressedSize));
      for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 2048 + 1) {
        if (n > data.size() - at) n = data.size() - at;
        sfx::DecryptBuffer(keys, &data[at], static_cast<uint32_t>(n));
      }
      const Bytes plain = e.method == 8 ? Inflated(data, e.size) : data;
      ASSERT_TRUE(e.method == 0 || e.method == 8) << e.method;
      EXPECT_EQ(plain.size(), e.size);
      EXPECT_EQ(sfx::Crc32(plain.data(), static_cast<uint32_t>(plain.size())), e.crc);
      EXPECT_TRUE(plain == Original(e.name));

      // A wrong password fails the check, or (one time in 256) decrypts to
      // data whose CRC does not match.
      Bytes again(zip.begin() + static_cast<long>(e.dataOffset + sfx::kEncryptionHeaderSize),
                  zip.begin() + static_cast<long>(e.dataOffset + e.compressedSize));
      if (sfx::CheckPassword(keys, (password + "x").c_str(), &zip[e.dataOffset], check) && !again.empty()) {
        sfx::DecryptBuffer(keys, again.data(), static_cast<uint32_t>(again.size()));
        EXPECT_FALSE(again == data);
      }
    }
  }

  std::string dir_;
  Bytes text_, binary_, piped_;
};

TEST_F(CipherArchive, InfoZip) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  struct Case {
    const char* name;
    const char* command;
    const char* password;
  };
  const Case cases[] = {
      {"stored", "zip -q -0 -P s3cret stored.zip text.txt random.bin", "s3cret"},
      {"deflated", "zip -q -9 -P s3cret deflated.zip text.txt random.bin", "s3cret"},
      {"case and bytes from 0x80 up", "zip -q -P \"$(printf 'P\\351ss\\374')\" high.zip text.txt", "P\351ss\374"},
  };
  const char* archives[] = {"stored.zip", "deflated.zip", "high.zip"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    // Info-ZIP writes a data descriptor behind every encrypted entry.
    ExpectEntriesDecrypt(Make(cases[i].command, archives[i]), cases[i].password, -1);
  }
}

TEST_F(CipherArchive, InfoZipStreamedEntryChecksTheTime) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  piped_ = text_;
  // Read from a pipe and written to one: the CRC is not known before the data.
  const Bytes zip = Make("cat text.txt | zip -q -P pipe - - > piped.zip", "piped.zip");
  ExpectEntriesDecrypt(zip, "pipe", 1);
}

TEST_F(CipherArchive, SevenZip) {
  if (!Have("7z")) GTEST_SKIP() << "7z is not installed";
  const char* methods[] = {"Copy", "Deflate"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    const std::string name = std::string("seven-") + method + ".zip";
    const Bytes zip = Make(std::string("7z a -tzip -mem=ZipCrypto -pSeven7 -mm=") + method + " " + name +
                               " text.txt random.bin",
                           name);
    // 7-Zip knows the CRC first: the check byte comes from it.
    ExpectEntriesDecrypt(zip, "Seven7", 0);
  }
}

TEST(Cipher, KeysStartFromTheirInitialValues) {
  sfx::CipherKeys keys{1, 2, 3};
  sfx::InitKeys(keys, "");
  EXPECT_EQ(keys.key0, 0x12345678u);
  EXPECT_EQ(keys.key1, 0x23456789u);
  EXPECT_EQ(keys.key2, 0x34567890u);
}

TEST(Cipher, CheckByteFromTimeOrCrc) {
  EXPECT_EQ(sfx::PasswordCheckByte(0x0001, 0xAB12, 0xCD345678u), 0xCD);
  EXPECT_EQ(sfx::PasswordCheckByte(0x0009, 0xAB12, 0xCD345678u), 0xAB);
}

TEST(Cipher, CheckLeavesTheHeaderAndKeysForTheData) {
  // Encrypting is decrypting's mirror: the keys advance by the plaintext.
  const char* password = "pw";
  Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x5A, 'd', 'a', 't', 'a'};
  sfx::CipherKeys enc;
  sfx::InitKeys(enc, password);
  Bytes cipher;
  for (uint8_t p : plain) {
    cipher.push_back(static_cast<uint8_t>(p ^ sfx::DecryptByte(enc)));
    sfx::UpdateKeys(enc, p);
  }
  const Bytes header(cipher.begin(), cipher.begin() + 12);
  sfx::CipherKeys keys;
  EXPECT_FALSE(sfx::CheckPassword(keys, password, header.data(), 0x5B));
  ASSERT_TRUE(sfx::CheckPassword(keys, password, header.data(), 0x5A));
  EXPECT_TRUE(header == Bytes(cipher.begin(), cipher.begin() + 12));
  Bytes data(cipher.begin() + 12, cipher.end());
  sfx::DecryptBuffer(keys, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(std::string(data.begin(), data.end()), "data");
}

}  // namespace
