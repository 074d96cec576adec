// ZIP reading, refusals and the canonical rewrite of the builder.
#include <gtest/gtest.h>

#include "builder/sfx_builder.h"
#include "builder/zip_reader.h"
#include "support/builder_kit.h"

namespace sfx {
namespace {

using builder::ReadZip;
using builder::WalkLikeStub;
using builder::WriteCanonicalZip;
using builder::ZipArchive;
using namespace buildertest;

// A ZIP64 extended information field of 64-bit values (a disk number, when
// given, as the last 4 bytes).
std::string Zip64Field(std::vector<uint64_t> values, long long disk = -1) {
  // The field has header id 1, then its data size: 8 bytes per value plus 4 for a disk.
  // Zip64Field({4}) is 4 + 8 = 12 bytes, so substr(0, 8) below keeps only half of the value.
  std::string f;
  Put16(f, 1);
  Put16(f, static_cast<uint16_t>(values.size() * 8 + (disk >= 0 ? 4 : 0)));
  for (uint64_t v : values) craft::Put64(f, v);
  if (disk >= 0) Put32(f, static_cast<uint32_t>(disk));
  return f;
}

std::string ReadError(const std::vector<uint8_t>& bytes) {
  ZipArchive archive;
  std::string error;
  // Returns an empty string on success, so an accepted case compares with "" and a refused one
  // searches the message.
  return ReadZip(bytes.data(), bytes.size(), &archive, &error) ? "" : error;
}

TEST(BuilderZipRead, ReadsEntriesAndLocatesTheirData) {
  std::vector<uint8_t> bytes = SimpleZip();
  ZipArchive archive;
  std::string error;
  ASSERT_TRUE(ReadZip(bytes.data(), bytes.size(), &archive, &error)) << error;
  // SimpleZip holds a directory entry first and dir/a.txt second (24 bytes, deflated), and its
  // archive comment is "a comment".
  ASSERT_EQ(archive.entries.size(), 3u);
  EXPECT_EQ(archive.entries[1].name, "dir/a.txt");
  EXPECT_TRUE(archive.entries[0].IsDirectory());
  EXPECT_EQ(archive.entries[1].uncompressedSize, 24u);
  EXPECT_EQ(ZlibRawInflate(&bytes[archive.entries[1].dataOffset], archive.entries[1].compressedSize, 24),
            "alpha alpha alpha alpha\n");
  EXPECT_EQ(std::string(archive.comment.begin(), archive.comment.end()), "a comment");
  EXPECT_EQ(archive.streamedEntries, 0u);
  EXPECT_EQ(archive.prefixBytes, 0u);
}

TEST(BuilderZipRead, AcceptsBytesInFrontOfTheArchive) {
  TestZip zip;
  zip.entries = {{"x", "data"}};
  zip.prefix = std::string(100, 'j');
  std::vector<uint8_t> bytes = MakeTestZip(zip);
  ZipArchive archive;
  std::string error;
  ASSERT_TRUE(ReadZip(bytes.data(), bytes.size(), &archive, &error)) << error;
  // The 100 junk bytes are counted in prefixBytes, and localOffset counts from the buffer start,
  // not from the archive start.
  EXPECT_EQ(archive.prefixBytes, 100u);
  EXPECT_EQ(archive.entries[0].localOffset, 100u);
}

TEST(BuilderZipRead, RefusesWhatTheStubCannotWalk) {
  // A good entry comes first, so any refusal is caused by the second one.
  auto zipWith = [](TestEntry e) {
    TestZip zip;
    zip.entries = {{"ok.txt", "fine"}, e};
    return MakeTestZip(zip);
  };
  // Patches a field of the simple archive at a signature's offset.
  auto patched = [](uint32_t sig, int nth, size_t at, uint32_t value, int width) {
    std::vector<uint8_t> b = SimpleZip();
    // nth counts from 0, so patched(..., 1, ...) changes the second record with that signature.
    size_t p = FindSig(b, sig, nth) + at;
    if (width == 2) PutU16(&b[p], static_cast<uint16_t>(value));
    else PutU32(&b[p], value);
    return b;
  };
  // The same 32-bit field in the nth local header and its central entry.
  auto patchedBoth = [](int nth, size_t localAt, uint32_t value) {
    std::vector<uint8_t> b = SimpleZip();
    PutU32(&b[FindSig(b, 0x04034b50, nth) + localAt], value);
    // Central headers carry a 2-byte version-made-by before the fields they share with local
    // headers. localAt + 2 is therefore the same field, for example the uncompressed size at 22
    // and at 24.
    PutU32(&b[FindSig(b, 0x02014b50, nth) + localAt + 2], value);
    return b;
  };
  std::vector<uint8_t> zip64Locator = SimpleZip();
  {
    size_t end = FindSig(zip64Locator, 0x06054b50);
    // Only the signature of the 20-byte locator is set; all its other bytes stay zero.
    std::vector<uint8_t> locator(20, 0);
    PutU32(&locator[0], 0x07064b50);
    zip64Locator.insert(zip64Locator.begin() + end, locator.begin(), locator.end());
  }
  // A local header (nth) and its central record marked ZIP64 where a field
  // is 0xFFFFFFFF, the values in their ZIP64 fields.
  auto zip64Entry = [](const std::string& localExtra, bool localMarked, const std::string& centralExtra,
                       uint32_t centralMarks) {
    TestZip zip;
    zip.entries = {{"ok.txt", "fine"}, {"z", "data", 0, 0, false, true, localExtra, centralExtra}};
    std::vector<uint8_t> b = MakeTestZip(zip);
    size_t l = FindSig(b, 0x04034b50, 1), c = FindSig(b, 0x02014b50, 1);
    // Local +18 and +22 are the compressed and uncompressed sizes. In the central record, mark 1
    // is the uncompressed size (+24), mark 2 the compressed size (+20) and mark 4 the local header
    // offset (+42).
    if (localMarked) PutU32(&b[l + 18], 0xFFFFFFFF), PutU32(&b[l + 22], 0xFFFFFFFF);
    if (centralMarks & 1) PutU32(&b[c + 24], 0xFFFFFFFF);
    if (centralMarks & 2) PutU32(&b[c + 20], 0xFFFFFFFF);
    if (centralMarks & 4) PutU32(&b[c + 42], 0xFFFFFFFF);
    return b;
  };
  std::vector<uint8_t> cut = SimpleZip();
  // Cutting 30 bytes out of the first local header shifts everything behind it. The end record's
  // directory offset then points 30 bytes past where the directory now starts.
  cut.erase(cut.begin() + 10, cut.begin() + 40);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty file", {}, "not a ZIP archive"},
      {"text", std::vector<uint8_t>(100, 'a'), "not a ZIP archive"},
      {"ZIP64 locator", zip64Locator, "ZIP64"},
      {"ZIP64 entry count", patched(0x06054b50, 0, 10, 0xFFFF, 2), "ZIP64"},
      {"ZIP64 directory offset", patched(0x06054b50, 0, 16, 0xFFFFFFFF, 4), "ZIP64"},
      {"ZIP64 size in the directory", patched(0x02014b50, 1, 24, 0xFFFFFFFF, 4), "ZIP64"},
      {"ZIP64 size without its field", zip64Entry("", false, "", 1), "lacks the ZIP64 values"},
      {"ZIP64 field too short", zip64Entry("", false, Zip64Field({4}).substr(0, 8), 1),
       "lacks the ZIP64 values"},
      {"ZIP64 size of 4 GiB", zip64Entry("", false, Zip64Field({0x100000000ull}), 1),
       "is 4 GiB or larger"},
      {"ZIP64 size of 0xFFFFFFFF", zip64Entry("", false, Zip64Field({0xFFFFFFFFull}), 1),
       "is 4 GiB or larger"},
      {"ZIP64 compressed size of 4 GiB", zip64Entry("", false, Zip64Field({4, 0x100000000ull}), 3),
       "is 4 GiB or larger"},
      {"ZIP64 offset past 4 GiB", zip64Entry("", false, Zip64Field({0x100000020ull}), 4),
       "4 GiB or more into the archive"},
      {"ZIP64 local size of 4 GiB", zip64Entry(Zip64Field({0x100000004ull, 4}), true, "", 0),
       "is 4 GiB or larger"},
      {"ZIP64 local sizes that lie", zip64Entry(Zip64Field({5, 5}), true, "", 0), "disagrees"},
      {"ZIP64 local field missing", zip64Entry("", true, "", 0), "lacks the ZIP64 values"},
      {"second disk", patched(0x06054b50, 0, 4, 1, 2), "multi-disk"},
      {"entry on another disk", patched(0x02014b50, 2, 34, 1, 2), "multi-disk"},
      {"bzip2", patched(0x02014b50, 1, 10, 12, 2), "method 12 (bzip2)"},
      {"LZMA", patched(0x02014b50, 1, 10, 14, 2), "method 14 (LZMA)"},
      {"strong encryption", patched(0x02014b50, 1, 8, 0x41, 2), "strong encryption"},
      {"name of 201 bytes", zipWith({std::string(201, 'n'), "x"}), "201 bytes; at most 200"},
      {"empty name", zipWith({"", "x"}), "empty name"},
      {"parent component", zipWith({"a/../../b", "x"}), "\"..\" component"},
      {"parent with backslash", zipWith({"a\\..\\b", "x"}), "\"..\" component"},
      // The stub cannot create a file named after the folder it is in.
      {"name \".\"", zipWith({".", "x"}), "last component \".\""},
      {"last component \".\"", zipWith({"dir/.", "x"}), "last component \".\""},
      {"absolute name", zipWith({"/etc/x", "x"}), "absolute name"},
      {"drive letter", zipWith({"C:x", "x"}), "drive letter"},
      {"directory with data", zipWith({"d/", "data", 0}), "carries data"},
      {"local header missing", patched(0x02014b50, 1, 42, 7, 4), "no local header"},
      {"local name differs", patched(0x04034b50, 1, 30, 'X', 2), "another name"},
      {"local sizes differ", patched(0x04034b50, 1, 22, 5, 4), "disagrees"},
      {"local method differs", patched(0x04034b50, 1, 8, 0, 2), "disagrees"},
      {"stored sizes differ", patchedBoth(2, 22, 9), "different sizes"},
      {"data past the directory", patchedBoth(2, 18, 5000), "runs past"},
      {"directory cut", cut, "damaged"},
  };
  // 0xFFFFFFFF is refused like 4 GiB, because in a plain field it is the ZIP64 mark. The disk
  // cases patch the end record (+4) or the third central entry (+34), and the method cases patch
  // +10. An accepted case returns "", so find fails and the case fails too.
  for (const Case& c : cases) {
    std::string error = ReadError(c.bytes);
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.what << ": got \"" << error << "\"";
  }
}

// An end record of 22 bytes: no entries, the comment length as given.
std::string EmptyEndRecord(uint16_t commentLength) {
  // The record is a 4-byte signature, eight zero 16-bit fields (disk numbers, counts, directory
  // size and offset) and the comment length: 4 + 16 + 2 = 22 bytes.
  std::vector<uint8_t> r;
  Put32(r, 0x06054b50);
  for (int i = 0; i < 8; ++i) Put16(r, 0);
  Put16(r, commentLength);
  return std::string(r.begin(), r.end());
}

TEST(BuilderZipRead, FindsTheEndRecordAmongLookAlikes) {
  TestZip outer;
  outer.entries = {{"a.txt", "alpha"}, {"dir/b.txt", "beta beta"}};
  // A forged record at the end of the comment, reaching the end of the file.
  TestZip forged = outer;
  // With comment length 0, this record ends exactly at the file end, as a real one would.
  forged.comment = "note: " + EmptyEndRecord(0);
  // A whole archive kept in the comment.
  TestZip inner;
  inner.entries = {{"inner.txt", "inside"}};
  std::vector<uint8_t> innerBytes = MakeTestZip(inner);
  TestZip nested = outer;
  nested.comment.assign(innerBytes.begin(), innerBytes.end());
  // Bytes behind the archive, which a forged record in the comment covers.
  TestZip trailing = outer;
  // The forged record's comment length of 7 covers the 7 'j' bytes appended below. The real
  // record, whose comment is 23 bytes, does not cover them.
  trailing.comment = "x" + EmptyEndRecord(7);
  std::vector<uint8_t> trailingBytes = MakeTestZip(trailing);
  trailingBytes.insert(trailingBytes.end(), 7, 'j');
  // Two archives one behind the other: the one behind counts.
  std::vector<uint8_t> twice = MakeTestZip(inner);
  std::vector<uint8_t> second = MakeTestZip(outer);
  // inner comes first and outer second, and the expected names are outer's.
  twice.insert(twice.end(), second.begin(), second.end());

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"a forged record in the comment", MakeTestZip(forged), {"a.txt", "dir/b.txt"}},
      {"an archive in the comment", MakeTestZip(nested), {"a.txt", "dir/b.txt"}},
      {"a forged record covering bytes behind", trailingBytes, {"a.txt", "dir/b.txt"}},
      {"two archives in a row", twice, {"a.txt", "dir/b.txt"}},
      {"an archive in the comment alone", innerBytes, {"inner.txt"}},
  };
  for (const auto& c : cases) {
    ZipArchive archive;
    std::string error;
    // In every case the record chosen is the one whose directory holds the listed names.
    ASSERT_TRUE(ReadZip(c.bytes.data(), c.bytes.size(), &archive, &error)) << c.what << ": " << error;
    std::vector<std::string> names;
    for (const auto& e : archive.entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(BuilderZipRead, RefusesEndRecordsThatHideEachOther) {
  // A record in the last central entry's extra field whose comment runs to
  // the end of the file: it lies in the real record's directory, the real one
  // in its comment. Neither is certainly the archive's.
  TestZip zip;
  zip.entries = {{"a.txt", "alpha"},
                 {"b.txt", "beta", 8, 0, false, true, "", std::string("\x55\x55\x16\x00", 4) + EmptyEndRecord(0)}};
  std::vector<uint8_t> bytes = MakeTestZip(zip);
  const size_t fake = FindSig(bytes, 0x06054b50, 0);
  ASSERT_LT(fake, FindSig(bytes, 0x06054b50, 1));
  // The fake record's comment length becomes the number of bytes after its own 22, so it reaches
  // the file end and the real record lies inside its comment.
  PutU16(&bytes[fake + 20], static_cast<uint16_t>(bytes.size() - fake - 22));
  EXPECT_NE(ReadError(bytes).find("several end records"), std::string::npos) << ReadError(bytes);
}

TEST(BuilderZipRead, LeavesOutACommentHoldingAnEndRecord) {
  // ZIP tools searching from the end would take the record in the comment:
  // the self-extractor is written without it, and says so.
  TestZip zip;
  zip.entries = {{"a.txt", "alpha"}};
  zip.comment = "note: " + EmptyEndRecord(0);
  builder::BuildResult result;
  std::string error;
  ASSERT_TRUE(builder::BuildSelfExtractor({}, MakeElf({}), MakeTestZip(zip), &result, &error)) << error;
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("without the comment"), std::string::npos) << result.warnings[0];
  const std::vector<uint8_t>& out = result.output;
  // Only one end record remains in the output, and its comment length at +20 is 0.
  const size_t end = FindSig(out, 0x06054b50);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(FindSig(out, 0x06054b50, 1), std::string::npos);
  EXPECT_EQ(GetU16(&out[end + 20]), 0u);
  // A plain comment stays.
  zip.comment = "plain words";
  ASSERT_TRUE(builder::BuildSelfExtractor({}, MakeElf({}), MakeTestZip(zip), &result, &error)) << error;
  // The same result is reused, and the second build must report no warnings.
  EXPECT_TRUE(result.warnings.empty());
}

TEST(BuilderZipRead, ToleratesNamesUpTo200Bytes) {
  TestZip zip;
  zip.entries = {{std::string(200, 'n'), "x"}};
  EXPECT_EQ(ReadError(MakeTestZip(zip)), "");
}

TEST(BuilderZipRead, WarnsAboutNamesWindowsRefuses) {
  struct Case {
    const char* name;
    bool warns;
  } cases[] = {{"a/CON", true},      {"con.txt", true},  {"x/Lpt9.log", true},
               {"COM0", false},      {"CONSOLE", false}, {"a:b", true},
               {"dir/file.txt", false}, {"nul/x", true}};
  // CON, NUL and LPT9 warn in any case, with an extension or as a folder. COM0 and CONSOLE do not,
  // and a colon does.
  for (const Case& c : cases)
    EXPECT_EQ(!builder::NameWarning(c.name).empty(), c.warns) << c.name;
}

// Rewrites at base and checks the result the way the stub and unzip read it.
std::vector<uint8_t> Canonical(const std::vector<uint8_t>& input, uint32_t base,
                               ZipArchive* reread) {
  ZipArchive archive;
  std::string error;
  EXPECT_TRUE(ReadZip(input.data(), input.size(), &archive, &error)) << error;
  // The bytes in front of base are filled with 0xAA, so nothing there looks like a ZIP record.
  std::vector<uint8_t> out(base, 0xAA), zip;
  uint32_t endRecord = 0;
  EXPECT_TRUE(WriteCanonicalZip(archive, input.data(), base, &zip, &endRecord, &error)) << error;
  out.insert(out.end(), zip.begin(), zip.end());
  // The end record sits at base + endRecord, since WriteCanonicalZip reports its position within
  // zip.
  EXPECT_TRUE(WalkLikeStub(out.data(), out.size(), base, base + endRecord, &error)) << error;
  EXPECT_TRUE(ReadZip(out.data(), out.size(), reread, &error)) << error;
  EXPECT_EQ(reread->prefixBytes, 0u) << "offsets must count from the file start";
  return out;
}

TEST(BuilderZipCanonical, ShiftsOffsetsToTheFileStart) {
  std::vector<uint8_t> input = SimpleZip();
  ZipArchive again;
  std::vector<uint8_t> out = Canonical(input, 4096, &again);
  ASSERT_EQ(again.entries.size(), 3u);
  // The first local header moves from 0 to 4096.
  EXPECT_EQ(again.entries[0].localOffset, 4096u);
  // Records are copied unchanged apart from the offsets.
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + FindSig(input, 0x02014b50),
                         out.begin() + 4096));
  EXPECT_EQ(std::string(again.comment.begin(), again.comment.end()), "a comment");
}

TEST(BuilderZipCanonical, CompletesStreamedEntries) {
  for (bool signedDescriptor : {true, false}) {
    TestZip zip;
    // s1.txt (deflated) and s2.txt (stored) are streamed, and plain between them is not. s2.txt
    // carries a 5-byte local extra field.
    zip.entries = {{"s1.txt", std::string(3000, 'q'), 8, 0, true, signedDescriptor},
                   {"plain", "plain data", 0},
                   {"s2.txt", "second", 0, 0, true, signedDescriptor, std::string("UT\x01\x00\x07", 5), ""}};
    std::vector<uint8_t> input = MakeTestZip(zip);
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(ReadZip(input.data(), input.size(), &archive, &error)) << error;
    EXPECT_EQ(archive.streamedEntries, 2u);

    ZipArchive again;
    std::vector<uint8_t> out = Canonical(input, 512, &again);
    EXPECT_EQ(again.streamedEntries, 0u);
    for (const builder::ZipEntry& e : again.entries) {
      const uint8_t* l = &out[e.localOffset];
      // The local CRC (+14), compressed size (+18) and uncompressed size (+22) are filled in with
      // the entry's values.
      EXPECT_EQ(GetU32(l + 14), e.crc) << e.name;
      EXPECT_EQ(GetU32(l + 18), e.compressedSize) << e.name;
      EXPECT_EQ(GetU32(l + 22), e.uncompressedSize) << e.name;
      if (!e.HasDescriptor()) continue;
      // Entries with a descriptor keep it right behind the data, now with the 0x08074b50 signature
      // whether or not the input had it.
      const uint8_t* d = &out[e.dataOffset + e.compressedSize];
      EXPECT_EQ(GetU32(d), 0x08074b50u) << e.name;
      EXPECT_EQ(GetU32(d + 4), e.crc);
      EXPECT_EQ(GetU32(d + 8), e.compressedSize);
      EXPECT_EQ(GetU32(d + 12), e.uncompressedSize);
    }
    const builder::ZipEntry& first = again.entries[0];
    EXPECT_EQ(ZlibRawInflate(&out[first.dataOffset], first.compressedSize, 3000), std::string(3000, 'q'));
    // The "UT" field (2-byte id, length 1, one data byte) survives the rewrite.
    EXPECT_EQ(again.entries[2].localExtra.size(), 5u);
  }
}

TEST(BuilderZipCanonical, DropsZip64MarksOfStreamedLocalHeaders) {
  // Info-ZIP reading a pipe: ZIP64 local header, plain central directory.
  TestZip zip;
  // The local extra is a ZIP64 field of id 1 with 16 zero bytes, and both local size fields are
  // set to 0xFFFFFFFF below.
  zip.entries = {{"-", "piped\n", 8, 0, true, true,
                  std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0'), ""}};
  std::vector<uint8_t> input = MakeTestZip(zip);
  size_t local = FindSig(input, 0x04034b50);
  PutU32(&input[local + 18], 0xFFFFFFFF);
  PutU32(&input[local + 22], 0xFFFFFFFF);
  ZipArchive again;
  std::vector<uint8_t> out = Canonical(input, 0, &again);
  EXPECT_TRUE(again.entries[0].localExtra.empty());
  // The local header at 0 now holds the real compressed size at +18.
  EXPECT_EQ(GetU32(&out[18]), again.entries[0].compressedSize);
}

// The archive is appended behind the stub and texts already in the output,
// and must end below 4 GiB there: its offsets are 32-bit fields.
TEST(BuilderZipCanonical, AppendsAndStaysBelow4GiB) {
  const std::vector<uint8_t> input = SimpleZip();
  ZipArchive archive;
  std::string error;
  ASSERT_TRUE(ReadZip(input.data(), input.size(), &archive, &error)) << error;
  std::vector<uint8_t> alone, behind(1000, 0xAA);
  uint32_t endAlone = 0, endBehind = 0;
  // endRecord is relative to base both times. The second call appends behind the 1000 bytes
  // already in behind instead of replacing them.
  ASSERT_TRUE(WriteCanonicalZip(archive, input.data(), 1000, &alone, &endAlone, &error)) << error;
  ASSERT_TRUE(WriteCanonicalZip(archive, input.data(), 1000, &behind, &endBehind, &error)) << error;
  EXPECT_EQ(endBehind, endAlone);
  ASSERT_EQ(behind.size(), 1000 + alone.size());
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), behind.begin() + 1000));
  EXPECT_TRUE(WalkLikeStub(behind.data(), behind.size(), 1000, 1000 + endBehind, &error)) << error;

  // This is the base at which the archive ends exactly at 0xFFFFFFFF.
  const uint32_t highest = 0xFFFFFFFFu - static_cast<uint32_t>(alone.size());
  std::vector<uint8_t> high;
  ASSERT_TRUE(WriteCanonicalZip(archive, input.data(), highest, &high, &endAlone, &error)) << error;
  // The first central entry's local offset equals the base, and the end record's directory offset
  // lies within the last 256 bytes below 4 GiB.
  EXPECT_EQ(GetU32(&high[FindSig(high, 0x02014b50) + 42]), highest);
  EXPECT_GT(GetU32(&high[FindSig(high, 0x06054b50) + 16]), 0xFFFFFF00u);
  // Bases above highest are refused: one 200 bytes too high, and one so high that base plus size
  // would wrap 32 bits.
  for (uint32_t base : {highest + 200, 0xFFFFFFF0u}) {
    std::vector<uint8_t> over;
    EXPECT_FALSE(WriteCanonicalZip(archive, input.data(), base, &over, &endAlone, &error)) << base;
    EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
  }
}

// The stub reads the directory alongside the local records: it follows them.
TEST(BuilderZipCanonical, DirectoryFollowsTheLocalOrderWhenShuffled) {
  TestZip zip;
  zip.entries = {{"one", "1"}, {"two", "22"}};
  std::vector<uint8_t> input = MakeTestZip(zip);
  // Swap the two central directory entries (equal lengths).
  size_t c0 = FindSig(input, 0x02014b50, 0), c1 = FindSig(input, 0x02014b50, 1);
  std::vector<uint8_t> first(input.begin() + c0, input.begin() + c1);
  // Both names are three bytes, so the two central entries swap in place without moving anything
  // else.
  std::vector<uint8_t> second(input.begin() + c1, input.begin() + c1 + first.size());
  std::copy(second.begin(), second.end(), input.begin() + c0);
  std::copy(first.begin(), first.end(), input.begin() + c1);
  ZipArchive again;
  std::vector<uint8_t> out = Canonical(input, 0, &again);
  EXPECT_EQ(again.entries[0].name, "one");
  // The first local header is at 0, and its name starts after the 30-byte fixed part.
  EXPECT_EQ(std::string(out.begin() + 30, out.begin() + 33), "one");
  EXPECT_LT(again.entries[0].localOffset, again.entries[1].localOffset);
}

TEST(BuilderZipWalk, RejectsWhatTheStubWouldStumbleOn) {
  std::vector<uint8_t> good = SimpleZip();
  uint64_t end = FindSig(good, 0x06054b50);
  std::string error;
  EXPECT_TRUE(WalkLikeStub(good.data(), good.size(), 0, end, &error)) << error;
  // An end offset that is one byte off is refused.
  EXPECT_FALSE(WalkLikeStub(good.data(), good.size(), 0, end + 1, &error));
  std::vector<uint8_t> gap = good;
  // The four inserted bytes are walked as a record with an unknown signature.
  gap.insert(gap.begin() + FindSig(good, 0x04034b50, 1), 4, 'x');
  EXPECT_FALSE(WalkLikeStub(gap.data(), gap.size(), 0, end + 4, &error));
  EXPECT_NE(error.find("unknown signature"), std::string::npos);
  // With the buffer cut where the end record starts, the end record is not inside it.
  EXPECT_FALSE(WalkLikeStub(good.data(), end, 0, end, &error));
}

// Names become unambiguous: code page 437 from DOS, OS/2 and Windows hosts,
// the Unicode path field, UTF-8 from Unix hosts; in both headers, flagged.
TEST(BuilderZipRead, ConvertsNamesOfKnownEncodingToUtf8) {
  const std::string cafe437 = "Caf\x82.txt", cafeUtf8 = "Caf\xC3\xA9.txt";
  auto unicodePath = [](const std::string& stored, const std::string& utf8) {
    // The Unicode path extra has id 0x7075 and data length 5 + name: a version byte, a 4-byte CRC
    // of the stored name, then the UTF-8 name.
    std::string field("\x75\x70", 2);
    Put16(field, static_cast<uint16_t>(5 + utf8.size()));
    field += '\x01';
    Put32(field, Crc32(reinterpret_cast<const uint8_t*>(stored.data()), static_cast<uint32_t>(stored.size())));
    return field + utf8;
  };
  struct Case {
    const char* what;
    std::string name;
    uint16_t madeBy;
    uint16_t flags;
    std::string centralExtra;
    std::string expected;
    bool flagged;
    size_t notes;
  } cases[] = {
      {"DOS host", cafe437, 0x0014, 0, "", cafeUtf8, true, 1},
      {"NTFS host", "\x8E\x99\x9A/\xE1", 0x0B14, 0, "", "\xC3\x84\xC3\x96\xC3\x9C/\xC3\x9F", true, 1},
      {"OS/2 host", "\xB0\xDB", 0x0614, 0, "", "\xE2\x96\x91\xE2\x96\x88", true, 1},
      {"VFAT host", cafe437, 0x0E14, 0, "", cafeUtf8, true, 1},
      {"DOS host, ASCII name", "plain.txt", 0x0014, 0, "", "plain.txt", false, 0},
      {"already flagged", cafeUtf8, 0x0014, 0x800, "", cafeUtf8, true, 0},
      {"Unicode path field", "Cafe.txt", 0x0314, 0, unicodePath("Cafe.txt", cafeUtf8), cafeUtf8, true, 1},
      {"Unicode path field of another name", cafe437, 0x0014, 0, unicodePath("other", "x"), cafeUtf8, true, 1},
      {"Unix host, UTF-8 bytes", cafeUtf8, 0x031E, 0, "", cafeUtf8, true, 1},
      {"Unix host, other bytes", cafe437, 0x031E, 0, "", cafe437, false, 0},
      {"Macintosh host", cafe437, 0x0714, 0, "", cafe437, false, 0},
  };
  // The high byte of madeBy is the host: 0 DOS, 6 OS/2, 0x0B NTFS, 0x0E VFAT, 3 Unix, 7 Macintosh.
  // A Unicode path field whose CRC does not match the stored name is passed over, and the code
  // page 437 name is converted instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestZip zip;
    zip.entries = {{c.name, "data", 8, c.flags, false, true, "", c.centralExtra}};
    zip.entries[0].madeBy = c.madeBy;
    std::vector<uint8_t> bytes = MakeTestZip(zip);
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(ReadZip(bytes.data(), bytes.size(), &archive, &error)) << error;
    const builder::ZipEntry& e = archive.entries[0];
    EXPECT_EQ(e.name, c.expected);
    EXPECT_EQ((e.centralFlags & 0x800) != 0, c.flagged);
    EXPECT_EQ((e.localFlags & 0x800) != 0, c.flagged);
    // Each changed name adds one note. Names left as they are, or already flagged, add none.
    EXPECT_EQ(archive.nameRewrites.size(), c.notes);
    // Written back, both headers carry the new name and the flag.
    std::vector<uint8_t> out;
    uint32_t endRecord = 0;
    ASSERT_TRUE(WriteCanonicalZip(archive, bytes.data(), 0, &out, &endRecord, &error)) << error;
    ZipArchive again;
    ASSERT_TRUE(ReadZip(out.data(), out.size(), &again, &error)) << error;
    EXPECT_EQ(again.entries[0].name, c.expected);
    // The reread archive has both flags set, so it has no names left to convert.
    EXPECT_TRUE(again.nameRewrites.empty());
  }
}

// Entries whose ZIP64 fields hold values that fit (Python's force_zip64,
// zip -fz, writers that mark everything) are rewritten with the values in the
// plain fields and without the ZIP64 fields, which the stub does not read.
TEST(BuilderZipCanonical, RewritesZip64FieldsThatFitWithoutThem) {
  // A "UT" extra field: id, length 5 and five data bytes, 9 bytes in all. It is kept when the
  // ZIP64 fields are dropped.
  const std::string ut("\x55\x54\x05\x00\x03\x01\x02\x03\x04", 9);
  struct Case {
    const char* what;
    std::string localExtra;
    bool localMarked;
    std::string centralExtra;
    uint32_t marks;  // 1 size, 2 compressed size, 4 offset, 8 disk
    size_t fieldAt;  // where the ZIP64 field starts in the central extra
    std::string keptLocal, keptCentral;
  } cases[] = {
      {"force_zip64: the local header only", Zip64Field({4, 4}), true, "", 0, 0, "", ""},
      {"zip -fz: the size in the directory", ut + Zip64Field({4, 4}), true, ut + Zip64Field({4}), 1,
       ut.size(), ut, ut},
      {"every field marked", Zip64Field({4, 4}), true, Zip64Field({4, 4, 0}, 0) + ut, 15, 0, "", ut},
      {"fields with nothing marked", Zip64Field({0, 0}), false, Zip64Field({4, 4}), 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    TestZip zip;
    zip.entries = {{"ok.txt", "fine"}, {"z", "data", 0, 0, false, true, c.localExtra, c.centralExtra}};
    std::vector<uint8_t> b = MakeTestZip(zip);
    const size_t l = FindSig(b, 0x04034b50, 1), d = FindSig(b, 0x02014b50, 1);
    // Version needed is set to 45 in the local (+4) and central (+6) headers, and the rewrite must
    // lower it to 20.
    PutU16(&b[l + 4], 45);
    PutU16(&b[d + 6], 45);
    if (c.localMarked) PutU32(&b[l + 18], 0xFFFFFFFF), PutU32(&b[l + 22], 0xFFFFFFFF);
    // The marked values leave the plain fields; the field holds them in order.
    size_t at = d + 46 + 1 + c.fieldAt + 4;
    if (c.marks & 1) PutU32(&b[d + 24], 0xFFFFFFFF), at += 8;
    if (c.marks & 2) PutU32(&b[d + 20], 0xFFFFFFFF), at += 8;
    // The local header offset goes into the low half of its 8-byte slot, and the plain field gets
    // the mark.
    if (c.marks & 4) PutU32(&b[at], static_cast<uint32_t>(l)), PutU32(&b[d + 42], 0xFFFFFFFF);
    // A disk number of 0xFFFF sends the reader to the 4-byte disk at the end of the ZIP64 field.
    if (c.marks & 8) PutU16(&b[d + 34], 0xFFFF);
    ZipArchive again;
    std::vector<uint8_t> out = Canonical(b, 512, &again);
    ASSERT_EQ(again.entries.size(), 2u) << c.what;
    const builder::ZipEntry& e = again.entries[1];
    EXPECT_EQ(e.uncompressedSize, 4u) << c.what;
    EXPECT_EQ(e.compressedSize, 4u) << c.what;
    EXPECT_EQ(std::string(out.begin() + e.dataOffset, out.begin() + e.dataOffset + 4), "data") << c.what;
    EXPECT_EQ(std::string(e.centralExtra.begin(), e.centralExtra.end()), c.keptCentral) << c.what;
    EXPECT_EQ(std::string(e.localExtra.begin(), e.localExtra.end()), c.keptLocal) << c.what;
    EXPECT_EQ(e.versionNeeded, 20) << c.what;
    EXPECT_EQ(GetU16(&out[e.localOffset + 4]), 20) << c.what;
    EXPECT_EQ(GetU32(&out[e.localOffset + 18]), 4u) << c.what;
  }
}

// A ZIP64 end record and locator whose values all fit the plain fields (as
// writers add them once the count passes 65,535) are taken; others are not.
TEST(BuilderZipRead, TakesZip64EndRecordsThatFit32Bits) {
  auto withZip64 = [](uint64_t count, uint64_t offsetAdd, uint16_t plainCount) {
    std::vector<uint8_t> b = SimpleZip();
    size_t end = FindSig(b, 0x06054b50);
    uint32_t cdSize = GetU32(&b[end + 12]), cdOffset = GetU32(&b[end + 16]);
    std::vector<uint8_t> rec;
    // ZIP64 end record: signature, size 44 of the rest, version made by and version needed, two
    // disk numbers, both entry counts, then directory size and offset, 56 bytes in all.
    Put32(rec, 0x06064b50); craft::Put64(rec, 44); Put16(rec, 0x031E); Put16(rec, 45); Put32(rec, 0); Put32(rec, 0);
    craft::Put64(rec, count); craft::Put64(rec, count); craft::Put64(rec, cdSize); craft::Put64(rec, cdOffset + offsetAdd);
    // Locator: signature, disk 0, the offset of the ZIP64 record (inserted where the plain end
    // record stood) and a total of one disk.
    Put32(rec, 0x07064b50); Put32(rec, 0); craft::Put64(rec, end); Put32(rec, 1);
    b.insert(b.begin() + static_cast<long>(end), rec.begin(), rec.end());
    end += rec.size();
    PutU16(&b[end + 8], plainCount);
    PutU16(&b[end + 10], plainCount);
    // The plain record moves behind the insertion. Its counts take plainCount and its directory
    // offset the 0xFFFFFFFF mark.
    PutU32(&b[end + 16], 0xFFFFFFFF);
    return b;
  };
  // SimpleZip has 3 entries, so a ZIP64 count of 3 is taken whether the plain count is the mark
  // 0xFFFF or the same 3.
  EXPECT_EQ(ReadError(withZip64(3, 0, 0xFFFF)), "");
  EXPECT_EQ(ReadError(withZip64(3, 0, 3)), "");
  EXPECT_NE(ReadError(withZip64(4, 0, 0xFFFF)).find("counts 4 entries"), std::string::npos);
  EXPECT_NE(ReadError(withZip64(3, 0x100000000ull, 0xFFFF)).find("beyond 4 GiB"), std::string::npos);
  // A plain count of 7, neither the mark nor the ZIP64 count, is refused.
  EXPECT_NE(ReadError(withZip64(3, 0, 7)).find("disagree"), std::string::npos);
  // A plain end record whose count wrapped at 65,536 walks by the directory's size.
  std::vector<uint8_t> wrapped = SimpleZip();
  size_t end = FindSig(wrapped, 0x06054b50);
  PutU16(&wrapped[end + 8], 0xFFFF);
  PutU16(&wrapped[end + 10], 0xFFFF);
  // Without a ZIP64 record, 0xFFFF is read as a count, and the 3 entries found do not match it.
  EXPECT_NE(ReadError(wrapped).find("counts 65535 entries"), std::string::npos);
}

}  // namespace
}  // namespace sfx
