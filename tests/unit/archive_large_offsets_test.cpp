// Archives that lie past 2 GiB in the program's file: every offset the walk
// and the directory meet needs all 32 bits. The bytes in front of the archive
// are a gap of zeros the fake stores nothing for.
#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Archive;
using test::Harness;
using test::Record;

// Moves the archive of h to start at `at` in the program's file.
void MoveArchive(Harness& h, uint32_t at) {
  const std::string path = FakePlatform::Norm(h.fake.modulePath);
  const uint32_t was = h.s.settings.archiveOffset;
  h.fake.gaps[path] = {was, at - was};
  h.s.settings.archiveOffset = at;
  h.s.settings.endDirOffset += at - was;
}

// Adds base to the local header offsets of the central records, and with
// directoryToo to the directory's offset in the end record.
void AddToOffsets(std::vector<uint8_t>& archive, uint32_t base, bool directoryToo) {
  for (size_t p = 0; p + 22 <= archive.size(); ++p) {
    if (GetU32(&archive[p]) == 0x02014b50) PutU32(&archive[p + 42], GetU32(&archive[p + 42]) + base);
    if (GetU32(&archive[p]) == 0x06054b50 && directoryToo) PutU32(&archive[p + 16], GetU32(&archive[p + 16]) + base);
  }
}

TEST(ArchiveLargeOffsetsTest, ArchivesPast2GiBExtractWhole) {
  Record deflated{"docs/b.txt", "beta beta beta beta"};
  deflated.method = 8;
  deflated.payload = std::string("\x4b\x4a\x2d\x49\x54\x48\x42\x21\x00", 9);
  Record described{"c.txt", "gamma"};
  described.flags = 8;  // its descriptor is read from the directory's handle
  const std::vector<Record> records = {{"docs/", ""}, {"a.txt", "alpha"}, deflated, described};
  const std::vector<uint8_t> archive = Archive(records);
  struct Case {
    const char* what;
    uint32_t at;
    bool fromFileStart;  // central offsets count from the file's start
  } cases[] = {
      {"just past 2 GiB, offsets from the archive", 0x80000000u, false},
      {"just past 2 GiB, offsets from the file", 0x80000000u, true},
      {"ending just below 4 GiB, offsets from the file", 0xFFFFFF00u - static_cast<uint32_t>(archive.size()), true},
  };
  for (const Case& c : cases) {
    Harness h;
    std::vector<uint8_t> bytes = archive;
    if (c.fromFileStart) AddToOffsets(bytes, c.at, true);
    h.Load(bytes);
    MoveArchive(h, c.at);
    EXPECT_EQ(h.Run(), 0) << c.what << ": " << h.LastBox();
    EXPECT_EQ(h.Text("C:\\out\\a.txt"), "alpha") << c.what;
    EXPECT_EQ(h.Text("C:\\out\\docs\\b.txt"), "beta beta beta beta") << c.what;
    EXPECT_EQ(h.Text("C:\\out\\c.txt"), "gamma") << c.what;
  }
}

// The local header's place is still held against the directory up there: an
// offset off by one, or by 2 GiB, is a lie.
TEST(ArchiveLargeOffsetsTest, OffsetsThatMissTheLocalHeaderAreCaught) {
  for (uint32_t wrong : {1u, 0x80000000u}) {
    Harness h;
    std::vector<uint8_t> bytes = Archive({{"a.txt", "alpha"}});
    AddToOffsets(bytes, wrong, false);
    h.Load(bytes);
    MoveArchive(h, 0x80000000u);
    EXPECT_EQ(h.Run(), 2) << wrong;
    EXPECT_NE(h.LastBox().find("a.txt"), std::string::npos) << h.LastBox();
    EXPECT_FALSE(h.fake.HasFile("C:\\out\\a.txt"));
  }
}

}  // namespace
}  // namespace sfx
