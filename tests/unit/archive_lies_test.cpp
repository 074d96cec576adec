// Archives that lie: local headers that disagree with the central directory,
// entries no directory lists, data hidden inside an entry's compressed size,
// streams longer or shorter than declared. Each is crafted byte by byte and
// run whole against the fake platform.
#include <algorithm>
#include <cstdarg>

#include "archive/engine_messages.h"
#include "support/archive_kit.h"
#include "support/image_fixture.h"
#include "support/zip_craft.h"

namespace sfx {
namespace {

using craft::Entry;
using craft::Fields;
using craft::Zip;
using test::Harness;

std::string Format(const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Mismatch(const char* name) { return Format(kEntryMismatchText, name); }

const Entry kA{"a.txt", "the first entry's text"};
const Entry kB{"b.txt", "the second entry, after the first"};

Entry Deflated(const std::string& name, const std::string& data) {
  Entry e{name, data, ZlibRawDeflate(data)};
  e.method = 8;
  return e;
}

// a, then the entry under test with its local header as edited, then b.
std::vector<uint8_t> Middle(const Entry& e, void (*editLocal)(Fields&), void (*editCentral)(Fields&) = nullptr) {
  Zip zip;
  zip.Add(kA);
  Fields local = e.Honest();
  if (editLocal) editLocal(local);
  size_t i = zip.Add(e, local);
  if (editCentral) editCentral(zip.listed[i]);
  zip.Add(kB);
  zip.Directory();
  return zip.bytes;
}

struct LieCase {
  const char* name;
  std::vector<uint8_t> archive;
  int result;
  std::string message;                                          // empty: none
  std::vector<std::pair<std::string, std::string>> written;     // name under C:\out, content
  std::vector<std::string> absent;                              // names never created
  // Where the self-extractor does not record its end record's place, the
  // directory is found by searching and must begin where the entries end:
  // a case caught then before anything is written gives its message here.
  const char* unrecorded = nullptr;
};

TEST(ArchiveLiesTest, LyingArchivesAreCaughtBeforeTheyDoHarm) {
  const Entry hello{"hello.txt", "hello, world\n"};
  const std::string big(1 << 20, 'z');

  // A stream that ends early, with a complete local record inside the entry's
  // compressed size where the first chunk read ends: no directory lists it.
  Entry smuggler = Deflated("s.txt", "the stream ends before its compressed size");
  const Entry hidden{"hidden.txt", "smuggled"};
  {
    std::vector<uint8_t> record = craft::LocalHeader(hidden.Honest());
    smuggler.payload.resize(kChunkSize, '\0');
    smuggler.payload += std::string(record.begin(), record.end()) + hidden.data;
  }
  // The same, but the hidden record claims the bytes of the next listed entry.
  Entry swallower = Deflated("s.txt", "its hidden record swallows b.txt");
  {
    Fields f = hidden.Honest();
    f.compressedSize = static_cast<uint32_t>(hidden.data.size() + 30 + kB.name.size() + kB.data.size());
    std::vector<uint8_t> record = craft::LocalHeader(f);
    swallower.payload.resize(kChunkSize, '\0');
    swallower.payload += std::string(record.begin(), record.end()) + hidden.data;
  }
  Entry padded = Deflated("p.txt", "padding behind the end of the stream");
  padded.payload += std::string(3000, '\0');

  // Declared sizes that the stream does not keep to.
  Entry bomb = Deflated("bomb.bin", big);
  Entry shortStream = Deflated("short.bin", "abc");
  Entry bad{"bad.bin", "xxxx", std::string("\x07\x00\x00\x00", 4)};  // block type 3
  bad.method = 8;
  Entry storedLong{"long.bin", std::string(20, 's')};

  // A hidden local record between two listed ones, and one behind the last.
  std::vector<uint8_t> between, behind, moreListed, fewerListed, swapped, bigDirectory;
  {
    Zip zip;
    zip.Add(kA);
    zip.Append(craft::LocalHeader(hidden.Honest()));
    zip.Append(hidden.data);
    zip.Add(kB);
    zip.Directory();
    between = zip.bytes;
  }
  {
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    zip.Append(craft::LocalHeader(hidden.Honest()));
    zip.Append(hidden.data);
    zip.Directory();
    behind = zip.bytes;
  }
  {
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    zip.Directory(3);
    moreListed = zip.bytes;
  }
  {
    // Two central records, but the count leaves the second out.
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    zip.Directory(1);
    fewerListed = zip.bytes;
  }
  {
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    std::swap(zip.listed[0], zip.listed[1]);
    zip.Directory();
    swapped = zip.bytes;
  }
  {
    Zip zip;
    zip.Add(kA);
    zip.Directory();
    // The directory claims to start before the first byte of the archive.
    craft::EndFields end;
    end.entriesHere = end.entriesTotal = 1;
    end.directorySize = static_cast<uint32_t>(zip.bytes.size() + 100);
    zip.bytes.resize(zip.endRecord);
    std::vector<uint8_t> record = craft::EndRecord(end);
    zip.Append(record);
    bigDirectory = zip.bytes;
  }
  Entry described = Deflated("d.txt", "its descriptor is checked too");
  described.flags = 8;

  // Directories that list the entries in another order than the file holds
  // them (an archive updated in place): sound, and each entry is still held
  // against the record that names its place.
  const Entry folder{"dir/", ""};
  const Entry deflated = Deflated("dir/c.txt", "deflated, listed first");
  std::vector<uint8_t> reversed, reversedHidden, reversedGhost, reversedCount, twoForOne;
  {
    Zip zip;
    zip.Add(kA);
    zip.Add(folder);
    zip.Add(deflated);
    zip.Add(described);
    zip.Add(kB);
    std::reverse(zip.listed.begin(), zip.listed.end());
    zip.Directory();
    reversed = zip.bytes;
  }
  {
    // An entry no record names, in a directory listed backwards.
    Zip zip;
    zip.Add(kA);
    zip.Append(craft::LocalHeader(hidden.Honest()));
    zip.Append(hidden.data);
    zip.Add(kB);
    zip.Add(hello);
    std::reverse(zip.listed.begin(), zip.listed.end());
    zip.Directory();
    reversedHidden = zip.bytes;
  }
  {
    // A record naming a place inside a.txt's data, where no entry starts.
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    Fields ghost = kA.Honest();
    ghost.name = "ghost.txt";
    ghost.localOffset = zip.listed[0].localOffset + 40;
    zip.listed.insert(zip.listed.begin(), ghost);
    std::reverse(zip.listed.begin(), zip.listed.end());
    zip.Directory();
    reversedGhost = zip.bytes;
  }
  {
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    std::reverse(zip.listed.begin(), zip.listed.end());
    zip.Directory(3);
    reversedCount = zip.bytes;
  }
  {
    // Two records name a.txt's place; b.txt has none.
    Zip zip;
    zip.Add(kA);
    zip.Add(kB);
    zip.listed[1] = zip.listed[0];
    std::reverse(zip.listed.begin(), zip.listed.end());
    zip.Directory();
    twoForOne = zip.bytes;
  }
  const char* const damaged = "Zip file is damaged, truncated, or has been changed since it was created.";

  const std::pair<std::string, std::string> a{"a.txt", kA.data}, b{"b.txt", kB.data};
  const LieCase cases[] = {
      {"honest", Middle(hello, nullptr), 0, "", {a, {"hello.txt", hello.data}, b}, {}},
      // Point 2: the walk goes on behind the compressed size, whatever lies inside.
      {"local record hidden behind the end of a stream", Middle(smuggler, nullptr), 0, "",
       {a, {"s.txt", "the stream ends before its compressed size"}, b}, {"hidden.txt"}},
      {"hidden record swallowing the next entry", Middle(swallower, nullptr), 0, "",
       {a, {"s.txt", "its hidden record swallows b.txt"}, b}, {"hidden.txt"}},
      {"bytes behind the end of a stream", Middle(padded, nullptr), 0, "",
       {a, {"p.txt", "padding behind the end of the stream"}, b}, {}},
      // Point 3: the output must be what the headers declare.
      {"stream longer than declared", Middle(bomb, [](Fields& f) { f.uncompressedSize = 10; },
                                             [](Fields& f) { f.uncompressedSize = 10; }),
       ABORT_FAILED, Format(kEntryTooLongText, "C:\\out\\bomb.bin", 10ul), {a}, {"b.txt"}},
      {"stored data longer than declared",
       Middle(storedLong, [](Fields& f) { f.uncompressedSize = 10; }, [](Fields& f) { f.uncompressedSize = 10; }),
       ABORT_FAILED, Format(kEntryTooLongText, "C:\\out\\long.bin", 10ul), {a}, {"b.txt"}},
      {"stream shorter than declared",
       Middle(shortStream, [](Fields& f) { f.uncompressedSize = 1000; }, [](Fields& f) { f.uncompressedSize = 1000; }),
       ABORT_FAILED, Format(kEntryTooShortText, "C:\\out\\short.bin", 3ul, 1000ul), {a}, {"b.txt"}},
      {"stream the decoder refuses", Middle(bad, nullptr), ABORT_FAILED, Format(kEntryDataText, "C:\\out\\bad.bin"),
       {a}, {"b.txt"}},
      // Point 1: every local header is held against its central record.
      {"one bit flipped in a local name", Middle(hello, [](Fields& f) { f.name = "hello.t|t"; }), ABORT_FAILED,
       Mismatch("hello.txt"), {a}, {"hello.txt", "hello.t|t", "b.txt"}},
      {"local method", Middle(hello, [](Fields& f) { f.method = 8; }), ABORT_FAILED, Mismatch("hello.txt"), {a},
       {"hello.txt"}},
      {"local flags", Middle(hello, [](Fields& f) { f.flags = 2; }), ABORT_FAILED, Mismatch("hello.txt"), {a},
       {"hello.txt"}},
      {"local CRC", Middle(hello, [](Fields& f) { f.crc ^= 1; }), ABORT_FAILED, Mismatch("hello.txt"), {a},
       {"hello.txt"}},
      {"local compressed size", Middle(hello, [](Fields& f) { f.compressedSize += 1; }), ABORT_FAILED,
       Mismatch("hello.txt"), {a}, {"hello.txt"}},
      {"local uncompressed size", Middle(hello, [](Fields& f) { f.uncompressedSize -= 1; }), ABORT_FAILED,
       Mismatch("hello.txt"), {a}, {"hello.txt"}},
      {"central offset", Middle(hello, nullptr, [](Fields& f) { f.localOffset += 1; }), ABORT_FAILED,
       Mismatch("hello.txt"), {a}, {"hello.txt"}},
      {"central disk number", Middle(hello, nullptr, [](Fields& f) { f.diskStart = 1; }), ABORT_FAILED,
       Mismatch("hello.txt"), {a}, {"hello.txt"}},
      {"data running into the directory", Middle(hello, nullptr, [](Fields& f) { f.compressedSize += 200; }),
       ABORT_FAILED, Mismatch("hello.txt"), {a}, {"hello.txt"}},
      {"descriptor that disagrees",
       Middle(described, nullptr, [](Fields& f) { f.crc ^= 0x100; }), ABORT_FAILED, Mismatch("d.txt"), {a},
       {"d.txt"}},
      {"unlisted record between two entries", between, ABORT_FAILED, Mismatch("b.txt"), {a},
       {"hidden.txt", "b.txt"}},
      {"unlisted record behind the last entry", behind, ABORT_FAILED, Format(kEntryUnlistedText, "hidden.txt"),
       {a, b}, {"hidden.txt"}, damaged},
      // Matched by place, not by order.
      {"directory in another order", swapped, 0, "", {a, b}, {}},
      {"directory in reverse order", reversed, 0, "",
       {a, b, {"dir/c.txt", deflated.data}, {"d.txt", described.data}}, {}},
      {"reversed directory, an entry no record names", reversedHidden, ABORT_FAILED, Mismatch("b.txt"), {a},
       {"hidden.txt", "b.txt", "hello.txt"}},
      {"reversed directory, a record for a place where no entry starts", reversedGhost, ABORT_FAILED,
       Mismatch("ghost.txt"), {a}, {"ghost.txt", "b.txt"}},
      {"reversed directory counting more", reversedCount, ABORT_FAILED, Format(kEntryCountText, 3ul, 2ul), {a, b},
       {}},
      {"two records for one place", twoForOne, ABORT_FAILED, damaged, {}, {"a.txt", "b.txt"}},
      {"end record counting more", moreListed, ABORT_FAILED, Format(kEntryCountText, 3ul, 2ul), {a, b}, {}},
      {"end record counting fewer", fewerListed, ABORT_FAILED, Format(kEntryUnlistedText, "b.txt"), {a},
       {"b.txt"}},
      {"directory larger than the archive", bigDirectory, ABORT_FAILED, damaged, {}, {"a.txt"}},
  };
  // Each archive with its end record's place recorded, as the builder does,
  // and without (0), as other builders leave it.
  for (bool recorded : {true, false}) {
    for (const LieCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (recorded ? "" : ", place of the end record not recorded"));
      Harness h;
      h.Load(c.archive);
      if (!recorded) h.s.settings.endDirOffset = 0;
      const bool early = !recorded && c.unrecorded != nullptr;
      const std::string message = early ? c.unrecorded : c.message;
      EXPECT_EQ(h.Run(), early ? ABORT_FAILED : c.result);
      if (message.empty()) {
        EXPECT_TRUE(h.fake.boxes.empty()) << h.LastBox();
      } else {
        ASSERT_EQ(h.fake.boxes.size(), 1u);
        EXPECT_EQ(h.LastBox().substr(0, message.size()), message);
      }
      for (const auto& file : c.written) {
        if (early) EXPECT_FALSE(h.fake.HasFile("C:\\out\\" + file.first)) << file.first;
        else EXPECT_EQ(h.Text("C:\\out\\" + file.first), file.second) << file.first;
      }
      for (const std::string& name : c.absent) EXPECT_FALSE(h.fake.HasFile("C:\\out\\" + name)) << name;
    }
  }
}

// A stream that inflates far beyond its declared size is stopped within one
// stage of passing it: nothing beyond the declared size is written.
TEST(ArchiveLiesTest, OutputStopsAsSoonAsItPassesTheDeclaredSize) {
  Entry bomb = Deflated("bomb.bin", std::string(8 << 20, 'z'));
  Zip zip;
  Fields f = bomb.Honest();
  f.uncompressedSize = 10;
  size_t i = zip.Add(bomb, f);
  zip.listed[i].uncompressedSize = 10;
  zip.Directory();
  Harness h;
  h.Load(zip.bytes);
  EXPECT_EQ(h.Run(), ABORT_FAILED);
  EXPECT_LE(h.fake.File("C:\\out\\bomb.bin").size(), 10u);
  EXPECT_LE(h.fake.calls[static_cast<int>(Op::Write)], 1);
}

// Offsets may count from the start of the file (as the builder writes them)
// or from the archive's (a ZIP with something in front of it).
TEST(ArchiveLiesTest, OffsetsFromTheFileOrTheArchive) {
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "from the file" : "from the archive");
    Harness h;
    h.Load(std::vector<uint8_t>{});
    Zip zip(fromFile ? h.s.settings.archiveOffset : 0);
    zip.Add(kA);
    zip.Add(kB);
    zip.Directory();
    h.ReplaceArchive(zip.bytes);
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.Text("C:\\out\\b.txt"), kB.data);
  }
}

}  // namespace
}  // namespace sfx
