// The builder's handling of stub executables and the finished self-extractor.
#include <gtest/gtest.h>

#include <algorithm>

#include "builder/exe_image.h"
#include "builder/sfx_builder.h"
#include "builder/zip_reader.h"
#include "startup/image_check.h"
#include "support/builder_kit.h"

namespace sfx {
namespace {

using namespace builder;
using namespace buildertest;

// The checksum computed a second way: 32-bit sums of little-endian words,
// folded once at the end, the field zeroed in a copy.
uint32_t ReferenceChecksum(std::vector<uint8_t> file, size_t field) {
  // The length is taken before the padding byte is pushed, because the sum adds the true file
  // size.
  const size_t length = file.size();
  // Only the copy's CheckSum field is zeroed, so a checksum already in the file does not enter its
  // own sum.
  std::memset(&file[field], 0, 4);
  file.push_back(0);  // an odd last byte counts as the low half of a word
  uint64_t sum = 0;
  // Sums 16-bit little-endian words. The pushed zero makes an odd last byte the low half of a
  // final word, and the i + 1 bound leaves the pad out when the size was even.
  for (size_t i = 0; i + 1 < file.size(); i += 2) sum += file[i] | (file[i + 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // After folding, the carries above 16 bits are back in the low half: a sum of 0x1FFFE folds to
  // 0xFFFE + 1 = 0xFFFF. The original length is then added.
  return static_cast<uint32_t>(sum + length);
}

TEST(BuilderPeChecksum, AgreesWithAnIndependentSum) {
  // 70001 is odd, which tests the last-byte rule, and is large enough for the sums to carry past
  // 16 bits. 0xD8 is the CheckSum offset of the test stubs, and 0x99 is an odd offset that splits
  // words.
  for (size_t size : {size_t(1000), size_t(4096), size_t(70001)}) {
    std::vector<uint8_t> file(size);
    // A fixed multiplicative pattern gives varied bytes that are the same on every run.
    for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    for (size_t field : {size_t(0xD8), size_t(0x99)}) {
      EXPECT_EQ(PeChecksum(file.data(), size, field), ReferenceChecksum(file, field))
          << size << " " << field;
    }
  }
}

TEST(BuilderStub, InspectsPeAndElf) {
  StubInfo info;
  std::string error;
  std::vector<uint8_t> pe = MakePe({});
  ASSERT_TRUE(InspectStub(pe.data(), pe.size(), &info, &error)) << error;
  EXPECT_EQ(info.kind, ImageKind::kPe);
  EXPECT_EQ(info.entryPoint, 0x1234u);
  // The PE header of the test stubs is at 0x80. CheckSum lies past the 24 bytes of signature and
  // file header, 64 into the optional header, which is 0xD8.
  EXPECT_EQ(info.checksumOffset, 0x80u + 24 + 64);
  PeShape wide;
  wide.fileAlignment = 0x1000;
  pe = MakePe(wide);
  ASSERT_TRUE(InspectStub(pe.data(), pe.size(), &info, &error)) << error;
  // With FileAlignment 0x1000 the reported alignment follows it. The ELF stubs below report 512
  // for both classes.
  EXPECT_EQ(info.alignment, 0x1000u);
  for (bool is64 : {true, false}) {
    // The entry 0x8049000 fits 32 bits for both classes. The big-endian and above-4-GiB variants
    // are refused in the next test.
    std::vector<uint8_t> elf = MakeElf({is64, false, 0x8049000});
    ASSERT_TRUE(InspectStub(elf.data(), elf.size(), &info, &error)) << error;
    EXPECT_EQ(info.kind, ImageKind::kElf);
    EXPECT_EQ(info.entryPoint, 0x8049000u);
    EXPECT_EQ(info.alignment, 512u);
  }
}

TEST(BuilderStub, RefusesWhatIsNoFreshStub) {
  std::vector<uint8_t> fennex = MakePe({});
  // Writes the self-extractor's section name into the first section header, 224 bytes past the
  // start of the PE32 optional header, so the stub looks like finished output.
  std::memcpy(&fennex[0x80 + 24 + 224], "_fennex_", 8);
  std::vector<uint8_t> appended = MakePe({});
  appended.insert(appended.end(), 600, 'x');
  std::vector<uint8_t> signedPe = MakePe({});
  // Data directories start 96 bytes into the PE32 optional header, 8 bytes each. Index 4 is the
  // certificate table, and a size of 0x100 there makes the stub look signed.
  PutU32(&signedPe[0x80 + 24 + 96 + 4 * 8 + 4], 0x100);
  std::vector<uint8_t> noPe = MakePe({});
  // Overwrites the 'P' of the PE signature at 0x80, leaving only an MZ header.
  noPe[0x80] = 'X';
  std::vector<uint8_t> cutPe = MakePe({});
  cutPe.resize(cutPe.size() - 100);
  std::vector<uint8_t> elfAppended = MakeElf({});
  elfAppended.push_back(1);
  std::vector<uint8_t> zeroPadded = MakeElf({});
  // Trailing zero bytes are accepted as padding, while a single non-zero byte behind the ELF
  // counts as appended data.
  zeroPadded.resize(zeroPadded.size() + 100, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"text", std::vector<uint8_t>(200, 'a'), "not a stub"},
      {"tiny", {'M', 'Z'}, "not a stub"},
      {"MZ without PE", noPe, "without a PE header"},
      {"PE cut short", cutPe, "cut short"},
      {"self-extractor as stub", fennex, "already has a \"_fennex_\" section"},
      {"PE with appended data", appended, "data appended"},
      {"signed PE", signedPe, "signature"},
      {"ELF with appended data", elfAppended, "data appended"},
      {"ELF with zero padding", zeroPadded, nullptr},
      {"big-endian ELF", MakeElf({true, true}), "little-endian"},
      {"ELF entry above 4 GiB", MakeElf({true, false, 0x100000000ull}), "32 bits"},
  };
  // Accepted cases only need success. Refusals need their message as a substring of the error.
  for (const Case& c : cases) {
    StubInfo info;
    std::string error;
    bool ok = InspectStub(c.bytes.data(), c.bytes.size(), &info, &error);
    if (!c.message) {
      EXPECT_TRUE(ok) << c.what << ": " << error;
      continue;
    }
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": got \"" << error << "\"";
  }
}

// Holds the outcome of one build attempt, so a test can check the error and that the output stays
// empty on refusal.
struct Built {
  bool ok = false;
  std::string error;
  BuildResult result;
};

// Defaults to empty options and SimpleZip, so a test passes only what it varies.
Built Build(const std::vector<uint8_t>& stub, const BuildOptions& options = {},
            const std::vector<uint8_t>& zip = SimpleZip()) {
  Built b;
  b.ok = BuildSelfExtractor(options, stub, zip, &b.result, &b.error);
  return b;
}

TEST(BuilderPe, AddsThePayloadSection) {
  for (bool pe64 : {false, true}) {
    PeShape shape;
    shape.pe64 = pe64;
    shape.sections = 3;
    std::vector<uint8_t> stub = MakePe(shape);
    Built b = Build(stub);
    ASSERT_TRUE(b.ok) << b.error;
    const std::vector<uint8_t>& out = b.result.output;
    const Settings& s = b.result.settings;
    const uint8_t* opt = &out[0x80 + 24];
    // Section headers follow the optional header (224 bytes for PE32, 240 for PE32+) at 40 bytes
    // each. With 3 sections, index 3 is the added header, and the section count at 0x80 + 6
    // becomes 4.
    const uint8_t* section = opt + (pe64 ? 240 : 224) + 40 * 3;
    EXPECT_EQ(GetU16(&out[0x80 + 6]), 4);
    EXPECT_EQ(std::memcmp(section, "_fennex_", 8), 0);
    EXPECT_EQ(GetU32(section + 36), 0xE2000040u);
    // The raw data pointer (+20), raw size (+16) and virtual size (+8) all span from textOffset to
    // the file end, so the texts and the archive lie inside the section.
    EXPECT_EQ(GetU32(section + 20), s.textOffset);
    EXPECT_EQ(GetU32(section + 16), out.size() - s.textOffset);
    EXPECT_EQ(GetU32(section + 8), out.size() - s.textOffset);
    // Behind the last section (VA 0x3000, 0x3F0 bytes), aligned.
    EXPECT_EQ(GetU32(section + 12), 0x4000u);
    // SizeOfImage at opt + 56 is the section's 0x4000 plus its size rounded up to 0x1000. For
    // example, 0x1800 bytes round up to 0x2000, which gives 0x6000.
    EXPECT_EQ(GetU32(opt + 56), 0x4000u + (out.size() - s.textOffset + 0xFFF) / 0x1000 * 0x1000);
    // The CheckSum covers the finished output, with its own field counted as zero.
    EXPECT_EQ(GetU32(opt + 64), ReferenceChecksum(out, 0x80 + 24 + 64));
    EXPECT_EQ(s.entryPoint, 0x1234u);
    // The default stub needs no padding: the payload starts right at its end.
    EXPECT_EQ(s.textOffset, stub.size());
  }
}

// A payload of gigabytes would not fit a 32-bit process as an image: the
// section's raw data covers it all, its mapping only the start.
TEST(BuilderPe, MapsOnlyTheStartOfALargePayload) {
  PeShape shape;
  std::vector<uint8_t> file = MakePe(shape);
  const uint32_t rawStart = static_cast<uint32_t>(file.size());
  // The payload is 0x200000 bytes more than kMappedPayload, so the raw size is larger than what
  // gets mapped.
  const uint32_t rawSize = builder::kMappedPayload + 0x200000;
  file.resize(rawStart + rawSize, 0x5A);
  std::string error;
  ASSERT_TRUE(builder::AddPayloadSection(&file, rawStart, rawSize, &error)) << error;
  const uint8_t* opt = &file[0x80 + 24];
  // The default shape has two sections, so the added header is the third, at index 2 of the PE32
  // table.
  const uint8_t* section = opt + 224 + 40 * 2;
  EXPECT_EQ(std::memcmp(section, "_fennex_", 8), 0);
  EXPECT_EQ(GetU32(section + 16), rawSize);
  EXPECT_EQ(GetU32(section + 20), rawStart);
  // The raw size covers the whole payload, while the virtual size stops at kMappedPayload.
  // SizeOfImage follows the mapped part only.
  EXPECT_EQ(GetU32(section + 8), builder::kMappedPayload);
  EXPECT_EQ(GetU32(opt + 56), GetU32(section + 12) + builder::kMappedPayload);
}

TEST(BuilderPe, RefusesAStubWithoutRoomForASection) {
  PeShape full;
  // 0x80 + 24 + 224 + 80 = 0x1B8 bytes, so the two section headers end exactly where the headers
  // end.
  full.headersSize = 0x80 + 24 + 224 + 40 * 2;  // the table fills the headers
  full.fileAlignment = 8;
  Built b = Build(MakePe(full));
  // A file alignment below 512 is legal, but the table still has no room.
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.error.find("no room for one more section header"), std::string::npos) << b.error;
  // A refused build leaves no partial output.
  EXPECT_TRUE(b.result.output.empty());
}

TEST(BuilderLayout, PlacesTextAndArchiveAndSealsTheImage) {
  PeShape wide;
  wide.fileAlignment = 0x1000;
  size_t marker = 0;
  // MakePe reports where its settings marker lies. For the wide shape the marker is given directly
  // as 0x1000 + 0x1000.
  std::vector<uint8_t> pe = MakePe({}, &marker);
  struct Case {
    const char* what;
    std::vector<uint8_t> stub;
    size_t marker;
    uint32_t alignment;
  } cases[] = {
      {"PE32", pe, marker, 512},
      {"PE with 4 KiB file alignment", MakePe(wide), 0x1000 + 0x1000, 0x1000},
      {"ELF64", MakeElf({}), kElfMarkerAt, 512},
      {"ELF64 odd size", [] { auto e = MakeElf({}); e.resize(0x401, 0); return e; }(),
       kElfMarkerAt, 512},
  };
  for (const Case& c : cases) {
    for (bool afterHeaders : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (afterHeaders ? " after headers" : " whole"));
      BuildOptions options;
      // Clearing SFXF_CRC_AFTER_HEADERS makes the checked region start at 0, so the whole image is
      // checked.
      if (!afterHeaders) options.clearFlags = SFXF_CRC_AFTER_HEADERS;
      options.text[kTextTitle] = "Title";
      options.text[kTextInfo] = "Some info";
      Built b = Build(c.stub, options);
      ASSERT_TRUE(b.ok) << b.error;
      const std::vector<uint8_t>& out = b.result.output;
      Settings s = DecodeSettings(&out[c.marker]);
      EXPECT_EQ(s.textOffset % c.alignment, 0u);
      EXPECT_GE(s.textOffset, c.stub.size());
      EXPECT_EQ(out.size() % c.alignment, 0u);
      // The gap between the stub and the texts must be zeros. For the 0x401-byte ELF this padding
      // runs up to the next multiple of 512.
      EXPECT_TRUE(std::all_of(out.begin() + c.stub.size(), out.begin() + s.textOffset,
                              [](uint8_t v) { return v == 0; }));
      // Texts are NUL-terminated in a fixed order. Three empty ones give three NULs, then come
      // "Title" and "Some info": 3 + 6 + 10 = 19 bytes, with the archive right behind them.
      EXPECT_EQ(std::string(out.begin() + s.textOffset, out.begin() + s.archiveOffset),
                std::string("\0\0\0Title\0Some info\0", 19));
      // 0x06054b50 is the ZIP end-of-central-directory signature.
      EXPECT_EQ(GetU32(&out[s.endDirOffset]), 0x06054b50u);
      EXPECT_EQ(s.totalSize, 24u + 10u);
      EXPECT_EQ(s.complete, 1);
      EXPECT_EQ(s.flags, afterHeaders ? SFXF_CRC_AFTER_HEADERS : 0u);
      // The stub's own entry point is kept. It is AddressOfEntryPoint at 0x80 + 24 + 16 in a PE,
      // and e_entry at 0x18 in an ELF.
      EXPECT_EQ(s.entryPoint, GetU32(c.stub[0] == 'M' ? &c.stub[0x80 + 40] : &c.stub[0x18]));
      // With the flag, the checked region starts after the headers (start > 0); without it, the
      // region starts at 0.
      long start = CoveredStart(out.data(), s.archiveOffset, afterHeaders);
      ASSERT_GE(start, 0);
      EXPECT_EQ(start > 0, afterHeaders);
      EXPECT_EQ(FindMarker(out.data(), s.archiveOffset, kTestMarker), static_cast<long>(c.marker));
      // The CRC over the checked region up to archiveOffset, given the position just past the
      // 8-byte marker, must reproduce the stored imageCrc.
      EXPECT_EQ(CoveredCrc(out.data(), s.archiveOffset, static_cast<uint32_t>(start),
                           static_cast<uint32_t>(c.marker) + 8),
                s.imageCrc);
      EXPECT_NE(s.imageCrc, 0u);
      if (c.stub[0] == 'M') {
        // Without the flag the CheckSum lies in the checked region: it stays 0.
        uint32_t checksum = GetU32(&out[0x80 + 24 + 64]);
        EXPECT_EQ(checksum, afterHeaders ? ReferenceChecksum(out, 0x80 + 24 + 64) : 0u);
      }
      ZipArchive archive;
      std::string error;
      // The length stops after the 22-byte end record and SimpleZip's 9-byte comment, "a comment".
      ASSERT_TRUE(ReadZip(out.data(), s.endDirOffset + 22 + 9, &archive, &error)) << error;
      EXPECT_EQ(archive.prefixBytes, 0u);
      // The archive's offsets count from the file start: there are no prefix bytes, and the first
      // local header sits at archiveOffset.
      EXPECT_EQ(archive.entries[0].localOffset, s.archiveOffset);
    }
  }
}

TEST(BuilderFlags, ComeFromOptionsTheArchiveAndOverrides) {
  TestZip encrypted;
  encrypted.entries = {{"plain", "x"}, {"secret", std::string(20, 's'), 0, 1}};
  // Stored encrypted data is 12 bytes longer than the plain text.
  encrypted.entries[1].data = std::string(20, 's');
  std::vector<uint8_t> encryptedZip = MakeTestZip(encrypted);
  {
    // The stored data stays 20 bytes. Setting the uncompressed size to 8 in the central (+24) and
    // local (+22) headers gives the 12 bytes of difference that encrypted data carries.
    size_t c = FindSig(encryptedZip, 0x02014b50, 1), l = FindSig(encryptedZip, 0x04034b50, 1);
    PutU32(&encryptedZip[c + 24], 8);
    PutU32(&encryptedZip[l + 22], 8);
  }
  // set and clear change the default flags, and encrypted picks the archive with the encrypted
  // entry. given replaces every flag with flags, as the override case shows by dropping
  // SFXF_PASSWORD.
  struct Case {
    const char* what;
    uint32_t set, clear;
    bool given;
    uint32_t flags;
    bool encrypted;
    uint32_t expected;
  } cases[] = {
      {"defaults", 0, 0, false, 0, false, SFXF_CRC_AFTER_HEADERS},
      {"options", SFXF_AUTO | SFXF_TITLE | SFXF_PROMPT_YESNO, SFXF_CRC_AFTER_HEADERS, false, 0,
       false, SFXF_AUTO | SFXF_TITLE | SFXF_PROMPT_YESNO},
      {"encrypted entry", SFXF_OVERWRITE, 0, false, 0, true,
       SFXF_OVERWRITE | SFXF_PASSWORD | SFXF_CRC_AFTER_HEADERS},
      {"override", SFXF_AUTO, 0, true, 0x80000001u, true, 0x80000001u},
  };
  for (const Case& c : cases) {
    BuildOptions options;
    options.setFlags = c.set;
    options.clearFlags = c.clear;
    options.flagsGiven = c.given;
    options.flags = c.flags;
    Built b = Build(MakeElf({}), options, c.encrypted ? encryptedZip : SimpleZip());
    ASSERT_TRUE(b.ok) << c.what << ": " << b.error;
    EXPECT_EQ(b.result.settings.flags, c.expected) << c.what;
  }
}

TEST(BuilderOptions, SelfCheckAndCompletenessCanBeLeftOut) {
  BuildOptions options;
  options.selfCheck = false;
  options.complete = false;
  std::vector<uint8_t> stub = MakePe({});
  Built b = Build(stub, options);
  ASSERT_TRUE(b.ok) << b.error;
  // 0x400 + 0x400 is where the default PE stub keeps its settings marker.
  Settings s = DecodeSettings(&b.result.output[0x400 + 0x400]);
  EXPECT_EQ(s.imageCrc, 0u);
  EXPECT_EQ(s.complete, 0);
  // The CheckSum is still written when the self check is left out.
  EXPECT_EQ(GetU32(&b.result.output[0x80 + 24 + 64]),
            ReferenceChecksum(b.result.output, 0x80 + 24 + 64));
}

TEST(BuilderRefusals, LeaveNoOutput) {
  std::vector<uint8_t> filled = MakeElf({});
  // Setting kOffComplete to 1 marks the settings block as already filled.
  PutU16(&filled[kElfMarkerAt + kOffComplete], 1);
  std::vector<uint8_t> noMarker = MakeElf({});
  // Changing one byte of the marker leaves no settings block to find.
  noMarker[kElfMarkerAt + 3] = 2;
  std::vector<uint8_t> markerAtEnd = MakeElf({});
  // The marker moves to 0x3F8, so its 8 bytes end at 0x400, and the original marker is erased.
  // Only a block cut off by the file end remains.
  std::memcpy(&markerAtEnd[0x3F8], kTestMarker, 8);
  std::memset(&markerAtEnd[kElfMarkerAt], 0, 8);
  TestZip device;
  device.entries = {{"docs/aux.txt", "x"}};
  // Builds a one-entry deflated archive with the given general purpose flags. 0x800 marks the name
  // as UTF-8.
  auto zipOf = [](const std::string& name, uint16_t flags) {
    TestZip zip;
    zip.entries = {{name, "x", 8, flags}};
    return MakeTestZip(zip);
  };
  auto text = [](int index, size_t length) {
    BuildOptions o;
    o.text[index] = std::string(length, 't');
    return o;
  };
  BuildOptions tooMuch;
  tooMuch.text[kTextFolder] = std::string(260, 'f');
  tooMuch.text[kTextBanner] = std::string(103, 'b');
  tooMuch.text[kTextPrompt] = std::string(513, 'p');
  tooMuch.text[kTextInfo] = std::string(376, 'i');  // 1257 bytes with the terminators
  BuildOptions justFits = tooMuch;
  // With 375 bytes of info, the block is 1251 text bytes plus five terminators, 1256 bytes, the
  // largest size accepted.
  justFits.text[kTextInfo].pop_back();
  BuildOptions withNul;
  withNul.text[kTextBanner] = std::string("a\0b", 3);

  struct Case {
    const char* what;
    std::vector<uint8_t> stub;
    BuildOptions options;
    std::vector<uint8_t> zip;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"not an executable", std::vector<uint8_t>(4096, 'x'), {}, SimpleZip(), "not a stub"},
      {"no settings block", noMarker, {}, SimpleZip(), "no settings block"},
      {"block cut by the file end", markerAtEnd, {}, SimpleZip(), "no settings block"},
      {"filled block", filled, {}, SimpleZip(), "already filled"},
      {"not a zip", MakeElf({}), {}, std::vector<uint8_t>(300, 'z'), "not a ZIP"},
      {"device name, Windows stub", MakePe({}), {}, MakeTestZip(device), "reserved device"},
      {"device name, Linux stub", MakeElf({}), {}, MakeTestZip(device), nullptr},
      // Whatever the Windows stub would refuse at run time is refused here.
      {"device with a blank", MakePe({}), {}, zipOf("dir/NUL .txt", 0), "reserved device"},
      {"COM superscript one", MakePe({}), {}, zipOf("COM\xC2\xB9.txt", 0x800), "reserved device"},
      {"dots only", MakePe({}), {}, zipOf("a/.../x.txt", 0), "dots and blanks"},
      {"dot and blank", MakePe({}), {}, zipOf("a/.. /x.txt", 0), "dots and blanks"},
      {"forbidden character", MakePe({}), {}, zipOf("what?.txt", 0), "does not allow"},
      {"dots only, Linux stub", MakeElf({}), {}, zipOf("a/.../x.txt", 0), nullptr},
      {"folder 260", MakeElf({}), text(kTextFolder, 260), SimpleZip(), nullptr},
      {"folder 261", MakeElf({}), text(kTextFolder, 261), SimpleZip(), "folder text is 261"},
      {"banner 104", MakeElf({}), text(kTextBanner, 104), SimpleZip(), "at most 103"},
      {"prompt 514", MakeElf({}), text(kTextPrompt, 514), SimpleZip(), "at most 513"},
      {"title 64", MakeElf({}), text(kTextTitle, 64), SimpleZip(), nullptr},
      {"title 65", MakeElf({}), text(kTextTitle, 65), SimpleZip(), "at most 64"},
      {"info 512", MakeElf({}), text(kTextInfo, 512), SimpleZip(), "at most 511"},
      {"block of 1256", MakeElf({}), justFits, SimpleZip(), nullptr},
      {"block of 1257", MakeElf({}), tooMuch, SimpleZip(), "1257 bytes"},
      {"NUL inside a text", MakeElf({}), withNul, SimpleZip(), "NUL"},
  };
  for (const Case& c : cases) {
    Built b = Build(c.stub, c.options, c.zip);
    if (!c.message) {
      EXPECT_TRUE(b.ok) << c.what << ": " << b.error;
      continue;
    }
    EXPECT_FALSE(b.ok) << c.what;
    EXPECT_NE(b.error.find(c.message), std::string::npos) << c.what << ": got \"" << b.error << "\"";
    // Every refusal must leave the output empty rather than part-built.
    EXPECT_TRUE(b.result.output.empty()) << c.what;
  }
}

TEST(BuilderLayout, NormalisesStreamedArchivesInTheOutput) {
  TestZip zip;
  // Both entries are streamed. Only b.txt's descriptor carries its signature, so a.txt is the one
  // whose descriptor gets one added.
  zip.entries = {{"a.txt", std::string(500, 'a'), 8, 0, true, false},
                 {"b.txt", "bbb", 0, 0, true, true}};
  Built b = Build(MakeElf({}), {}, MakeTestZip(zip));
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.result.streamedEntries, 2u);
  const Settings& s = b.result.settings;
  std::string error;
  EXPECT_TRUE(WalkLikeStub(b.result.output.data(), b.result.output.size(), s.archiveOffset,
                           s.endDirOffset, &error))
      << error;
  // 500 + 3 bytes, the uncompressed sizes of the two entries.
  EXPECT_EQ(s.totalSize, 503u);
  // The first descriptor now has its signature: 16 bytes behind the data.
  const uint8_t* local = &b.result.output[s.archiveOffset];
  // The compressed size is at +18 of the local header. The data starts after the 30-byte header
  // and the 5-byte name "a.txt", with no extra field.
  uint32_t compressed = GetU32(local + 18);
  EXPECT_EQ(GetU32(local + 30 + 5 + compressed), 0x08074b50u);
  // The next local header starts 16 bytes on, so the descriptor holds the signature, the CRC and
  // the two sizes.
  EXPECT_EQ(GetU32(local + 30 + 5 + compressed + 16), 0x04034b50u);
}

}  // namespace
}  // namespace sfx
