// The archive made from a folder: read only from inside the folder, as it was
// listed; sizes the format cannot hold refused before reading; large files
// streamed.
// 32-bit builds: 64-bit inode numbers and sizes make stat fail with EOVERFLOW
// unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "builder/folder_archive.h"
#include "builder/zip_reader.h"
#include "support/builder_kit.h"

namespace sfx {
namespace {

using namespace builder;
using namespace buildertest;

// Lists the folder, runs the optional callback, then writes the archive from that listing into
// zip. A failed listing returns false before the callback runs. Because the callback sits between
// listing and writing, a test can change the folder after it was listed and before any file is
// read.
bool Pack(const std::string& root, const FolderZipOptions& options, std::vector<uint8_t>* zip,
          std::string* error, const std::function<void()>& between = {}) {
  FolderListing listing;
  if (!ListFolder(root, false, &listing, error)) return false;
  if (between) between();
  FolderZipStats stats;
  return WriteFolderZip(listing, options, zip, &stats, error);
}

std::string EntryData(const std::vector<uint8_t>& zip, const ZipEntry& e) {
  const uint8_t* p = zip.data() + e.dataOffset;
  // Method 8 is raw deflate and is inflated to uncompressedSize bytes. Any other method is copied
  // as compressedSize bytes, which gives the file's data only for stored entries, whose two sizes
  // are equal.
  if (e.method == 8) return ZlibRawInflate(p, e.compressedSize, e.uncompressedSize);
  return std::string(reinterpret_cast<const char*>(p), e.compressedSize);
}

TEST(BuilderFolder, RefusesSizesTheFormatCannotHoldBeforeReadingThem) {
  // Sparse files: refused from their sizes, so nothing of them is read.
  const struct {
    const char* what;
    std::vector<std::pair<const char*, uint64_t>> files;
    const char* message;
  } cases[] = {
      {"a file of 5 GiB", {{"big", 5ull << 30}}, "big is 5368709120 bytes; a self-extractor holds files of at most 4294967294"},
      {"a file of 4 GiB", {{"big", 4ull << 30}}, "big is 4294967296 bytes"},
      {"files adding up to 5 GiB", {{"a", 5ull << 29}, {"b", 5ull << 29}}, "the files add up to 5368709120 bytes"},
  };
  // Each case gets a fresh folder. 5 << 29 is 2684354560 bytes, under the 4294967294 limit for one
  // file, so the third case can be refused only through the sum of 5368709120.
  for (const auto& c : cases) {
    TempFolder dir;
    for (const auto& f : c.files) {
      int fd = open((dir / f.first).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      // ftruncate grows the empty file without writing anything, so no data backs these sizes.
      // Under _FILE_OFFSET_BITS 64 off_t is 64 bits wide, so 5 GiB fits even in a 32-bit build.
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(f.second)), 0);
      close(fd);
    }
    std::vector<uint8_t> zip;
    std::string error;
    EXPECT_FALSE(Pack(dir.path(), {}, &zip, &error)) << c.what;
    // The message is matched as a substring, so the first case checks the full wording and the
    // others only its opening words.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(BuilderFolder, StreamsFilesAboveTheLimitThroughOneDeflateStream) {
  TempFolder dir;
  std::string text;
  // Appends numbered lines until there are at least 7 << 19 = 3670016 bytes. The repetition lets
  // deflate shrink the file below a quarter of its size, which is checked after the loop.
  for (int i = 0; text.size() < (7u << 19); ++i) text += "line " + std::to_string(i) + " of a text that repeats\n";
  std::string noise(9u << 18, '\0');
  std::mt19937 random(7);
  // The fixed seed 7 makes the noise the same on every run. Random bytes do not shrink, so this
  // entry is expected to be stored (method 0).
  for (char& c : noise) c = static_cast<char>(random());
  const std::string limit(1u << 20, 'l');
  const std::string small = "small small small small small small\n";
  WriteFile(dir / "text.txt", text);    // 3.5 MiB: deflated across several pieces
  WriteFile(dir / "noise.bin", noise);  // 2.25 MiB that does not shrink: stored
  WriteFile(dir / "limit", limit);      // just at the limit: compressed whole
  WriteFile(dir / "small.txt", small);
  WriteFile(dir / "empty", "");
  FolderZipOptions options;
  options.haveEpoch = true;
  options.epoch = 1700000000;
  // With the limit set to the 1 << 20 = 1048576 bytes of the file "limit", that file sits exactly
  // at it, while text.txt and noise.bin lie above it.
  options.wholeFileLimit = limit.size();
  std::vector<uint8_t> zip;
  std::string error;
  ASSERT_TRUE(Pack(dir.path(), options, &zip, &error)) << error;
  ZipArchive archive;
  ASSERT_TRUE(ReadZip(zip.data(), zip.size(), &archive, &error)) << error;
  const struct {
    const char* name;
    const std::string& data;
    uint16_t method;
  } expected[] = {{"empty", std::string(), 0}, {"limit", limit, 8}, {"noise.bin", noise, 0},
                  {"small.txt", small, 8}, {"text.txt", text, 8}};
  // Entries come out in name order. The empty file is stored (method 0) and every compressible
  // file is deflated (method 8).
  ASSERT_EQ(archive.entries.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const ZipEntry& e = archive.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.method, expected[i].method);
    EXPECT_EQ(e.uncompressedSize, expected[i].data.size());
    EXPECT_EQ(e.crc, Crc32(reinterpret_cast<const uint8_t*>(expected[i].data.data()),
                           static_cast<uint32_t>(expected[i].data.size())));
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing strings of megabytes when
    // they differ.
    EXPECT_TRUE(EntryData(zip, e) == expected[i].data);
  }
  EXPECT_LT(archive.entries[4].compressedSize, text.size() / 4);
  // Files within the limit come out the same whatever the limit.
  options.wholeFileLimit = kWholeFileLimit;
  std::vector<uint8_t> whole;
  ASSERT_TRUE(Pack(dir.path(), options, &whole, &error)) << error;
  ZipArchive wholeArchive;
  ASSERT_TRUE(ReadZip(whole.data(), whole.size(), &wholeArchive, &error)) << error;
  // Indices 0, 1 and 3 are empty, limit and small.txt, the files not above the 1 MiB limit. Their
  // data and compressed sizes must equal those built with kWholeFileLimit.
  for (size_t i : {0, 1, 3})
    EXPECT_TRUE(EntryData(whole, wholeArchive.entries[i]) == EntryData(zip, archive.entries[i]) &&
                wholeArchive.entries[i].compressedSize == archive.entries[i].compressedSize);
}

TEST(BuilderFolder, RefusesWhatIsNoLongerTheListedObject) {
  TempFolder outside;
  // The secret file and dir/f.txt lie outside the packed folder. The cases point links and renames
  // at them, so any byte of "SECRET" in the archive would come from outside.
  WriteFile(outside / "secret", "SECRET");
  ASSERT_EQ(mkdir((outside / "dir").c_str(), 0755), 0);
  WriteFile(outside / "dir/f.txt", "SECRET");
  const std::string secret = outside / "secret";
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"a file replaced by a link to a file outside",
       [&](const std::string& in) { unlink((in + "/a.txt").c_str()), symlink(secret.c_str(), (in + "/a.txt").c_str()); }},
      {"a file replaced by a hard link of a file outside",
       [&](const std::string& in) { unlink((in + "/a.txt").c_str()), link(secret.c_str(), (in + "/a.txt").c_str()); }},
      {"a file replaced by another file",
       [&](const std::string& in) { WriteFile(in + "/new", "new"), rename((in + "/new").c_str(), (in + "/a.txt").c_str()); }},
      {"a file replaced by a FIFO",
       [&](const std::string& in) { unlink((in + "/a.txt").c_str()), mkfifo((in + "/a.txt").c_str(), 0644); }},
      {"a file removed", [&](const std::string& in) { unlink((in + "/a.txt").c_str()); }},
      {"a folder replaced by a link to a folder outside",
       [&](const std::string& in) {
         rename((in + "/sub").c_str(), (in + "/old").c_str());
         symlink((outside / "dir").c_str(), (in + "/sub").c_str());
       }},
      {"the folder itself replaced",
       [&](const std::string& in) {
         // The listed folder moves aside and a new one with the same path and its own a.txt takes
         // its place, so the names still match but the folder is another object.
         rename(in.c_str(), (in + ".old").c_str());
         mkdir(in.c_str(), 0755);
         WriteFile(in + "/a.txt", "a");
       }},
  };
  // Every case starts from the same tree, in/a.txt and in/sub/f.txt, inside a fresh temporary
  // folder.
  for (const auto& c : cases) {
    TempFolder dir;
    const std::string in = dir / "in";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
    WriteFile(in + "/a.txt", "a");
    WriteFile(in + "/sub/f.txt", "f");
    std::vector<uint8_t> zip;
    std::string error;
    // The change runs after the listing and before the archive is written. Every case, a plain
    // removal included, must end with the same message.
    EXPECT_FALSE(Pack(in, {}, &zip, &error, [&] { c.change(in); })) << c.what;
    EXPECT_NE(error.find("changed while sfxbuild was reading the folder"), std::string::npos)
        << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace sfx
