// Unix modes: read from the central records in step with the walk, given to
// files made on Unix where the platform keeps modes.
#include <cstring>

#include "archive_test_support.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;

struct Central {
  std::string name;
  uint16_t madeBy;
  uint32_t external;
};

// Local records, the given central records, the end record; endDirOffset
// set to where the end record lands.
void LoadWithCentral(Harness& h, const std::vector<Record>& records, const std::vector<Central>& central) {
  std::vector<uint8_t> out;
  for (const Record& r : records) {
    std::vector<uint8_t> local = test::LocalRecord(r);
    out.insert(out.end(), local.begin(), local.end());
  }
  h.fake.drives = false;
  h.Load(std::vector<uint8_t>{});
  const uint32_t directory = h.s.settings.archiveOffset + static_cast<uint32_t>(out.size());
  for (const Central& c : central) {
    std::vector<uint8_t> header = test::CentralHeader(c.name, 3, 2);
    PutU16(&header[4], c.madeBy);
    PutU32(&header[38], c.external);
    out.insert(out.end(), header.begin(), header.end());
  }
  const uint32_t end = h.s.settings.archiveOffset + static_cast<uint32_t>(out.size());
  std::vector<uint8_t> record = test::EndRecord();
  PutU32(&record[16], directory);
  out.insert(out.end(), record.begin(), record.end());
  h.ReplaceArchive(out);
  h.s.settings.endDirOffset = end;
  std::strcpy(h.s.targetFolder, "/out");
}

TEST(ArchiveModes, UnixEntriesGetTheirPermissionBits) {
  const std::vector<Record> records = {{"run.sh", "#!"}, {"d/", ""}, {"d/setuid", "x"}, {"dos.txt", "y"}, {"plain", "z"}};
  const struct {
    const char* what;
    std::vector<Central> central;
    std::map<std::string, uint32_t> modes;  // SetFileMode calls by path
  } cases[] = {
      {"modes from Unix",
       {{"run.sh", 0x031E, 0100755u << 16}, {"d/", 0x031E, 040755u << 16}, {"d/setuid", 0x031E, 0106775u << 16},
        {"dos.txt", 0x0014, 0x20}, {"plain", 0x031E, 0}},
       {{"/out/run.sh", 0755}, {"/out/d/setuid", 0775}}},
      {"a central name that differs ends the reading",
       {{"run.sh", 0x031E, 0100755u << 16}, {"d/", 0x031E, 0}, {"d/other", 0x031E, 0100700u << 16},
        {"dos.txt", 0x031E, 0100700u << 16}, {"plain", 0x031E, 0100700u << 16}},
       {{"/out/run.sh", 0755}}},
      {"a directory cut short", {{"run.sh", 0x031E, 0100750u << 16}}, {{"/out/run.sh", 0750}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    LoadWithCentral(h, records, c.central);
    EXPECT_EQ(h.Run(), 0) << h.LastBox();
    std::map<std::string, uint32_t> expected;
    for (const auto& m : c.modes) expected[FakePlatform::Norm(m.first)] = m.second;
    EXPECT_EQ(h.fake.fileModes, expected);
    EXPECT_EQ(h.fake.OpenHandles(), 1);  // the archive alone
  }
}

TEST(ArchiveModes, NoneWhereThePlatformHasNoModes) {
  Harness h;
  LoadWithCentral(h, {{"run.sh", "#!"}}, {{"run.sh", 0x031E, 0100755u << 16}});
  h.fake.drives = true;
  std::strcpy(h.s.targetFolder, "C:\\out");
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  EXPECT_TRUE(h.fake.fileModes.empty());
}

}  // namespace
}  // namespace sfx
