// Unix modes: read from the central record the walk checks each entry
// against, given to files made on Unix where the platform keeps modes.
#include <cstring>

#include "support/archive_kit.h"

namespace sfx {
namespace {

using test::Harness;
using test::Record;

struct Mode {
  uint16_t madeBy;
  uint32_t external;
};

// The archive with the central records' host and attributes set, in order.
std::vector<uint8_t> WithModes(const std::vector<Record>& records, const std::vector<Mode>& modes) {
  std::vector<uint8_t> a = test::Archive(records);
  static const uint8_t kSig[4] = {'P', 'K', 1, 2};
  size_t at = 0;
  for (const Mode& m : modes) {
    while (at + 46 <= a.size() && std::memcmp(&a[at], kSig, 4) != 0) ++at;
    PutU16(&a[at + 4], m.madeBy);
    PutU32(&a[at + 38], m.external);
    at += 4;
  }
  return a;
}

TEST(ArchiveModes, UnixEntriesGetTheirPermissionBits) {
  const std::vector<Record> records = {{"run.sh", "#!"}, {"d/", ""}, {"d/setuid", "x"}, {"dos.txt", "y"}, {"plain", "z"}};
  Harness h;
  h.fake.drives = false;
  h.Load(WithModes(records, {{0x031E, 0100755u << 16}, {0x031E, 040755u << 16}, {0x031E, 0106775u << 16},
                             {0x0014, 0x20}, {0x031E, 0}}));
  std::strcpy(h.s.targetFolder, "/out");
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  // Never set-user-ID, set-group-ID or sticky; other hosts and mode 0 get the default.
  const std::map<std::string, uint32_t> expected = {{FakePlatform::Norm("/out/run.sh"), 0755},
                                                    {FakePlatform::Norm("/out/d/setuid"), 0775}};
  EXPECT_EQ(h.fake.fileModes, expected);
}

TEST(ArchiveModes, NoneWhereThePlatformHasNoModes) {
  Harness h;
  h.Load(WithModes({{"run.sh", "#!"}}, {{0x031E, 0100755u << 16}}));
  EXPECT_EQ(h.Run(), 0) << h.LastBox();
  EXPECT_TRUE(h.fake.fileModes.empty());
}

}  // namespace
}  // namespace sfx
