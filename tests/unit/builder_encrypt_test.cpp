// Encrypting a folder's files: the options and password sources, the AES entry
// checked against values computed independently (the openssl command-line
// tool: PBKDF2, AES-ECB of the counter blocks, HMAC-SHA1), the AE-1/AE-2 rule,
// the traditional cipher read back by the stub's own decryption, and the AES
// entries the archive reader takes or refuses.
#define _FILE_OFFSET_BITS 64
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/cli.h"
#include "builder/encrypt.h"
#include "builder/folder_archive.h"
#include "builder/zip_reader.h"
#include "codec/cipher.h"
#include "codec/crc32.h"
#include "support/builder_kit.h"

namespace sfx {
namespace {

using namespace builder;
using namespace buildertest;

// The test's "random" bytes: 0xA0, 0xA1, ... from the start of each request.
bool CountingRandom(uint8_t* out, size_t n, std::string*) {
  // Each call restarts at 0xA0, so every build draws the same salts and headers, and the AES-128
  // salt in the known-answer test is a0 through a7.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
  return true;
}

// Reads the text two hex digits at a time; a trailing odd digit is dropped, and a pair that is not
// hex makes std::stoul throw.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lists root, zips it with the given encryption and password using CountingRandom, and returns the
// archive bytes. A smaller wholeFileLimit makes the streaming test's 100000-byte file take the
// streamed path instead of being read whole.
std::vector<uint8_t> PackFolder(const std::string& root, Encryption e, const std::string& password,
                                uint64_t wholeFileLimit = kWholeFileLimit) {
  FolderListing listing;
  std::string error;
  EXPECT_TRUE(ListFolder(root, false, &listing, &error)) << error;
  FolderZipOptions options;
  options.encryption = e;
  options.password = password;
  options.random = CountingRandom;
  options.wholeFileLimit = wholeFileLimit;
  std::vector<uint8_t> zip;
  FolderZipStats stats;
  EXPECT_TRUE(WriteFolderZip(listing, options, &zip, &stats, &error)) << error;
  return zip;
}

// A linear search by stored name; it returns null when no entry has the name, and callers assert
// against that.
const ZipEntry* Find(const ZipArchive& archive, const std::string& name) {
  for (const ZipEntry& e : archive.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// zipPath takes the second positional, "dir", in every case; the password file name stays empty
// unless given, in either "--opt value" or "--opt=value" form.
TEST(BuilderEncrypt, ParsesTheEncryptionOptions) {
  const struct {
    std::vector<std::string> args;
    Encryption encryption;
    const char* passwordFile;
  } cases[] = {
      {{"--encrypt", "aes256", "s", "dir", "o"}, Encryption::kAes256, ""},
      {{"--encrypt=aes192", "--password-file", "pw", "s", "dir", "o"}, Encryption::kAes192, "pw"},
      {{"--password-file=pw", "--encrypt", "aes128", "s", "dir", "o"}, Encryption::kAes128, "pw"},
      {{"--encrypt", "zipcrypto", "s", "dir", "o"}, Encryption::kZipCrypto, ""},
      {{"s", "dir", "o"}, Encryption::kNone, ""},
  };
  for (const auto& c : cases) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, &line, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(line.encryption, c.encryption) << c.args[0];
    EXPECT_EQ(line.passwordFile, c.passwordFile) << c.args[0];
    EXPECT_EQ(line.zipPath, "dir");
  }
}

// Encryption names are matched case-sensitively, a value option at the very end lacks its value,
// --password-file without --encrypt is refused, and an inline password is refused with a pointer
// to the file option.
TEST(BuilderEncrypt, RefusesBadEncryptionOptions) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--encrypt", "aes512", "s", "dir", "o"}, "aes256, aes192, aes128 or zipcrypto, not \"aes512\""},
      {{"--encrypt", "AES256", "s", "dir", "o"}, "not \"AES256\""},
      {{"s", "dir", "o", "--encrypt"}, "--encrypt needs a value"},
      {{"--password-file", "pw", "s", "dir", "o"}, "--password-file is for --encrypt"},
      {{"s", "dir", "o", "--password-file"}, "--password-file needs a value"},
      // A password never goes on the command line, where other users see it.
      {{"--encrypt", "aes256", "--password=secret", "s", "dir", "o"}, "use --encrypt with --password-file"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, &line, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got \"" << error << "\"";
  }
}

// Only the first line counts: "\n" or "\r\n" ends it, and spaces inside or at the end stay.
// Exactly kMaxPasswordBytes bytes is allowed and one more is refused, and an empty first line is
// refused even when text follows it.
TEST(BuilderEncrypt, ReadsThePasswordFilesFirstLine) {
  const std::string longest(kMaxPasswordBytes, 'p');
  const struct {
    std::string file;
    const char* password;  // null: refused
    const char* message;
  } cases[] = {
      {"secret\n", "secret", ""},
      {"secret", "secret", ""},
      {"secret\r\nsecond line\n", "secret", ""},
      {"with spaces  \nx", "with spaces  ", ""},
      {longest + "\n", longest.c_str(), ""},
      {longest + "p\n", nullptr, "longer than the 1024 bytes"},
      {"", nullptr, "the password is empty"},
      {"\nsecond line\n", nullptr, "the password is empty"},
      {std::string("a\0b\n", 4), nullptr, "NUL"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    // WriteFile receives the std::string with its length, so the embedded NUL case reaches the
    // file intact.
    WriteFile(dir / "pw", c.file);
    std::string password, error;
    const bool ok = ReadPasswordFile(dir / "pw", &password, &error);
    if (c.password) {
      EXPECT_TRUE(ok) << c.file << ": " << error;
      EXPECT_EQ(password, c.password);
    } else {
      EXPECT_FALSE(ok) << c.file;
      EXPECT_NE(error.find(c.message), std::string::npos) << "got \"" << error << "\"";
    }
  }
  std::string password, error;
  // A path that cannot be opened is reported as such, not as an empty password.
  EXPECT_FALSE(ReadPasswordFile("/nonexistent/pw", &password, &error));
  EXPECT_NE(error.find("cannot open the password file"), std::string::npos) << error;
}

// With the password "Fennex" and CountingRandom's salts, the entry's salt, verifier, encrypted
// bytes and authentication code must equal the listed hex byte for byte. The strength is 1 for
// AES-128 and 3 for AES-256.
TEST(BuilderEncrypt, AesEntryMatchesIndependentlyComputedValues) {
  // 40 distinct bytes do not shrink: stored, so the encrypted bytes are the file's.
  std::string content;
  for (int i = 0; i < 40; ++i) content.push_back(static_cast<char>(i));
  const struct {
    Encryption encryption;
    unsigned strength;
    const char* salt;
    const char* verifier;
    const char* cipherText;
    const char* mac;
  } cases[] = {
      {Encryption::kAes128, 1, "a0a1a2a3a4a5a6a7", "7fb5",
       "e574623873ba1c7330e907c7d49ba2bd9436dae2540ecea2480e4d6dd5583e2bdb984cb194314fd2",
       "2e7b0d64eb4d88379916"},
      {Encryption::kAes256, 3, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "f4ae",
       "43a04879ec4f60357b26394c2c06a7e5b9b9d5ab74b7f291d9992df73e95cf2b1549f2129c724e9c",
       "7b535cb9aaba9b1ff53f"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    WriteFile(dir / "kat.bin", content);
    const std::vector<uint8_t> zip = PackFolder(dir.path(), c.encryption, "Fennex");
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(ReadZip(zip.data(), zip.size(), &archive, &error)) << error;
    ASSERT_EQ(archive.entries.size(), 1u);
    const ZipEntry& e = archive.entries[0];
    // Method 99 marks an AES entry, whose real method is carried in the extra field instead;
    // version needed is 51 in both headers.
    EXPECT_EQ(e.method, 99);
    EXPECT_TRUE(e.Encrypted());
    EXPECT_EQ(e.versionNeeded, 51);
    EXPECT_EQ(e.localVersionNeeded, 51);
    // 40 bytes: AE-1, the CRC kept.
    EXPECT_EQ(e.crc, Crc32(reinterpret_cast<const uint8_t*>(content.data()), 40));
    // The AES extra field: header id 0x9901 little-endian, data size 7, vendor version 1, vendor
    // id "AE", strength, then the real method as two bytes, here 0 for stored.
    const std::vector<uint8_t> field = {0x01, 0x99, 7, 0, 1, 0, 'A', 'E',
                                        static_cast<uint8_t>(c.strength), 0, 0};
    EXPECT_EQ(e.centralExtra, field);
    EXPECT_EQ(e.localExtra, field);
    const std::vector<uint8_t> salt = Hex(c.salt), verifier = Hex(c.verifier),
                               cipherText = Hex(c.cipherText), mac = Hex(c.mac);
    // AES-128 has an 8-byte salt, so 8 + 2 + 40 + 10 = 60 bytes; AES-256 has a 16-byte salt,
    // giving 68.
    ASSERT_EQ(e.compressedSize, salt.size() + 2 + 40 + 10);
    EXPECT_EQ(e.uncompressedSize, 40u);
    // From dataOffset the layout is: salt, 2-byte verifier, 40 encrypted bytes, 10-byte
    // authentication code.
    const uint8_t* p = zip.data() + e.dataOffset;
    EXPECT_EQ(std::vector<uint8_t>(p, p + salt.size()), salt);
    p += salt.size();
    EXPECT_EQ(std::vector<uint8_t>(p, p + 2), verifier);
    EXPECT_EQ(std::vector<uint8_t>(p + 2, p + 42), cipherText);
    EXPECT_EQ(std::vector<uint8_t>(p + 42, p + 52), mac);
  }
}

// The cases put the boundary between 19 and 20 bytes: the empty and 19-byte files get vendor
// version 2 and a zero CRC, and the 20-byte file gets vendor version 1 with its CRC kept.
TEST(BuilderEncrypt, SmallEntriesAreAe2WithoutTheirCrc) {
  // Distinct bytes do not shrink: stored.
  auto distinct = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
  };
  TempFolder dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "nineteen", distinct(19));
  WriteFile(dir / "twenty", distinct(20));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  const std::vector<uint8_t> zip = PackFolder(dir.path(), Encryption::kAes192, "pw");
  ZipArchive archive;
  std::string error;
  ASSERT_TRUE(ReadZip(zip.data(), zip.size(), &archive, &error)) << error;
  const struct {
    const char* name;
    uint8_t vendor;
    bool crcKept;
  } cases[] = {{"empty", 2, false}, {"nineteen", 2, false}, {"twenty", 1, true}};
  for (const auto& c : cases) {
    const ZipEntry* e = Find(archive, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->centralExtra.at(4), c.vendor) << c.name;
    EXPECT_EQ(e->centralExtra.at(8), 2) << c.name;  // AES-192
    // Each file holds distinct(n) for its own size n, so rebuilding it from uncompressedSize gives
    // the expected CRC; for "empty" that is the CRC of zero bytes.
    const std::string data = distinct(e->uncompressedSize);
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(data.data()),
                               static_cast<uint32_t>(data.size()));
    EXPECT_EQ(e->crc, c.crcKept ? crc : 0u) << c.name;
    // Salt 12, verifier 2, authentication code 10 around the (stored) data.
    EXPECT_EQ(e->compressedSize, e->uncompressedSize + 24) << c.name;
  }
  // Folders carry no data and stay unencrypted.
  const ZipEntry* sub = Find(archive, "sub/");
  // The folder entry keeps its trailing slash in the name.
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(sub->Encrypted());
  EXPECT_EQ(sub->method, 0);
  EXPECT_TRUE(sub->centralExtra.empty());
}

TEST(BuilderEncrypt, StreamedFilesEncryptAsWholeOnes) {
  // Random bytes do not shrink: both paths store them, and with the same salt
  // the archives must be byte for byte the same.
  TempFolder dir;
  // Fills 100000 bytes from a 32-bit linear congruential generator, keeping the top byte of each
  // step; unsigned wraparound makes the sequence the same on every platform.
  std::string random(100000, '\0');
  uint32_t x = 12345;
  for (char& ch : random) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  WriteFile(dir / "random.bin", random);
  for (Encryption e : {Encryption::kAes256, Encryption::kZipCrypto}) {
    const std::vector<uint8_t> whole = PackFolder(dir.path(), e, "pw");
    // A limit of 1000 sends the file through the streamed path. CountingRandom gives both runs the
    // same bytes, for the AES salt as for the ZipCrypto header, so any difference comes from the
    // path itself.
    const std::vector<uint8_t> streamed = PackFolder(dir.path(), e, "pw", 1000);
    EXPECT_EQ(whole, streamed);
    ZipArchive archive;
    std::string error;
    // Being equal is not enough: the streamed archive must also parse as a ZIP.
    ASSERT_TRUE(ReadZip(streamed.data(), streamed.size(), &archive, &error)) << error;
  }
}

// Each entry is checked with the stub's own cipher functions: a wrong-case password must fail the
// check byte, the right one must pass, and the rest then decrypts to the original bytes.
TEST(BuilderEncrypt, ZipCryptoEntriesDecryptWithTheStubsCipher) {
  TempFolder dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a text that deflates\n";
  WriteFile(dir / "text.txt", text);
  WriteFile(dir / "tiny", "abc");
  const std::vector<uint8_t> zip = PackFolder(dir.path(), Encryption::kZipCrypto, "Fennex");
  ZipArchive archive;
  std::string error;
  ASSERT_TRUE(ReadZip(zip.data(), zip.size(), &archive, &error)) << error;
  for (const ZipEntry& e : archive.entries) {
    ASSERT_TRUE(e.Encrypted()) << e.name;
    ASSERT_FALSE(e.HasDescriptor()) << e.name;
    ASSERT_GE(e.compressedSize, kEncryptionHeaderSize);
    std::vector<uint8_t> data(zip.begin() + e.dataOffset,
                              zip.begin() + e.dataOffset + e.compressedSize);
    // With no data descriptor, the check byte is the top byte of the CRC, as the next line
    // asserts.
    const uint8_t check = PasswordCheckByte(e.localFlags, e.localModTime, e.crc);
    EXPECT_EQ(check, static_cast<uint8_t>(e.crc >> 24));
    CipherKeys wrong;
    // Each attempt starts from fresh CipherKeys, and the keys left by the right password are the
    // ones used to decrypt the body.
    EXPECT_FALSE(CheckPassword(wrong, "fennex", data.data(), check)) << e.name;
    CipherKeys keys;
    ASSERT_TRUE(CheckPassword(keys, "Fennex", data.data(), check)) << e.name;
    // Decryption starts just past the encryption header that CheckPassword consumed, and continues
    // from the key state it left.
    DecryptBuffer(keys, data.data() + kEncryptionHeaderSize,
                  static_cast<uint32_t>(data.size() - kEncryptionHeaderSize));
    const uint8_t* body = data.data() + kEncryptionHeaderSize;
    const size_t size = data.size() - kEncryptionHeaderSize;
    // Method 8 is Deflate and is inflated to uncompressedSize; any other method is taken as stored
    // bytes.
    const std::string plain = e.method == 8 ? ZlibRawInflate(body, size, e.uncompressedSize)
                                            : std::string(body, body + size);
    EXPECT_EQ(plain, e.name == "tiny" ? "abc" : text) << e.name;
  }
}

// Each case wraps the same 40 bytes in a one-entry method-99 archive with the given flags and
// extra fields. ReadZip must accept or refuse it, and any refusal must mention AES.
TEST(BuilderEncrypt, ArchiveReaderTakesOnlySoundAesEntries) {
  // 40 bytes of "deflated" data: enough for the 28 bytes AES-256 adds.
  const std::string data(40, 'd');
  // Builds the 11-byte field: header id 0x9901, size 7, the vendor version as two little-endian
  // bytes, the two-letter id, the strength, and the real method as two bytes.
  auto field = [](uint8_t vendor, const char* id, uint8_t strength, uint8_t method) {
    return std::string("\x01\x99\x07\x00", 4) + std::string(1, static_cast<char>(vendor)) +
           std::string(1, '\0') + id + std::string(1, static_cast<char>(strength)) +
           std::string(1, static_cast<char>(method)) + std::string(1, '\0');
  };
  // Vendor version 2, id "AE", strength 3 (AES-256) and real method 8 (Deflate).
  const std::string good = field(2, "AE", 3, 8);
  const struct {
    const char* what;
    std::string local, central;
    uint16_t flags;
    bool taken;
  } cases[] = {
      {"a sound entry", good, good, 1, true},
      {"AE-1", field(1, "AE", 3, 8), field(1, "AE", 3, 8), 1, true},
      {"no encryption flag", good, good, 0, false},
      {"no field", "", "", 1, false},
      {"only a central field", "", good, 1, false},
      {"vendor version 3", field(3, "AE", 3, 8), field(3, "AE", 3, 8), 1, false},
      {"vendor id XY", field(2, "XY", 3, 8), field(2, "XY", 3, 8), 1, false},
      {"strength 4", field(2, "AE", 4, 8), field(2, "AE", 4, 8), 1, false},
      {"real method 12", field(2, "AE", 3, 12), field(2, "AE", 3, 12), 1, false},
      {"Deflate64 behind AES", field(2, "AE", 3, 9), field(2, "AE", 3, 9), 1, true},
      {"local and central disagree", field(2, "AE", 1, 8), good, 1, false},
      // Stored: the sizes must differ by what AES adds, which they do not here.
      {"stored with equal sizes", field(2, "AE", 3, 0), field(2, "AE", 3, 0), 1, false},
  };
  // The cases require bit 0 of the flags and a local field that exists and matches the central
  // one. Vendor version 3, id "XY", strength 4 and real method 12 are refused, while method 9
  // passes. Stored data with equal compressed and uncompressed sizes lacks the 16 + 2 + 10 = 28
  // bytes that AES-256 adds.
  for (const auto& c : cases) {
    TestZip zip;
    zip.entries = {TestEntry("f", data, 99, c.flags, false, true, c.local, c.central)};
    const std::vector<uint8_t> bytes = MakeTestZip(zip);
    ZipArchive archive;
    std::string error;
    EXPECT_EQ(ReadZip(bytes.data(), bytes.size(), &archive, &error), c.taken) << c.what << ": " << error;
    if (!c.taken) {
      EXPECT_NE(error.find("AES"), std::string::npos) << c.what << ": " << error;
    }
  }
}

}  // namespace
}  // namespace sfx
