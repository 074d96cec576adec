// The POSIX platform's folder calls against a real folder: a held folder
// keeps receiving what is created in it when its name is renamed away or
// swapped for a link, nothing is opened through a link, and renames and
// removals act only on the file they were given; reads of every size return
// the file's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/seam_only.h"

namespace sfx {
namespace {

class PosixFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sfx-folders.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_EQ(mkdir((root + "/out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/outside").c_str(), 0777), 0);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0); }
  bool Exists(const std::string& p) {
    struct stat st;
    return lstat((root + "/" + p).c_str(), &st) == 0;
  }
  std::string Read(const std::string& p) {
    std::ifstream in(root + "/" + p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Put(const std::string& p, const std::string& text) { std::ofstream(root + "/" + p) << text; }
  // A folder `name` made in folder by the platform's own call, which says so.
  FolderHandle Make(FolderHandle folder, const char* name) {
    Platform::Kind kind = Platform::Kind::kUnknown;
    FolderHandle made = platform.OpenFolderAt(folder, name, true, &kind);
    EXPECT_NE(made, kBadFolder);
    EXPECT_EQ(kind, Platform::Kind::kNone);
    return made;
  }
  FileHandle Write(FolderHandle folder, const char* name, FileId* id, const char* text) {
    FileHandle f = platform.CreateAt(folder, name, id);
    if (f == kBadFile) return f;
    EXPECT_EQ(platform.Write(f, text, static_cast<uint32_t>(strlen(text))), static_cast<int32_t>(strlen(text)));
    EXPECT_TRUE(platform.Close(f));
    return f;
  }

  char* argv[1] = {const_cast<char*>("test")};
  SeamOnly platform{1, argv};
  std::string root;
};

TEST_F(PosixFolders, AHeldFolderKeepsItsWritesWhenItsNameIsSwappedForALink) {
  FolderHandle out = platform.OpenFolder((root + "/out").c_str());
  ASSERT_NE(out, kBadFolder);
  FolderHandle sub = Make(out, "sub");
  ASSERT_NE(sub, kBadFolder);
  // out/sub becomes a link to the outside folder; the real one is out/moved.
  ASSERT_EQ(rename((root + "/out/sub").c_str(), (root + "/out/moved").c_str()), 0);
  ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/out/sub").c_str()), 0);
  FileId id;
  ASSERT_NE(Write(sub, "~sfx0000.tmp", &id, "bytes"), kBadFile);
  EXPECT_TRUE(platform.RenameAt(sub, "~sfx0000.tmp", "x", id, false));
  EXPECT_EQ(Read("out/moved/x"), "bytes");
  EXPECT_FALSE(Exists("outside/x"));
  EXPECT_FALSE(Exists("outside/~sfx0000.tmp"));
  // Opened anew from out, the level is a link now: refused, not followed.
  Platform::Kind kind = Platform::Kind::kUnknown;
  EXPECT_EQ(platform.OpenFolderAt(out, "sub", true, &kind), kBadFolder);
  EXPECT_EQ(kind, Platform::Kind::kOther);
  platform.CloseFolder(sub);
  platform.CloseFolder(out);
}

// A folder the run made is removed again only while it is an empty folder:
// never one with something in it, never a link's target, never a file.
TEST_F(PosixFolders, AFolderIsRemovedOnlyWhileEmptyAndNeverThroughALink) {
  FolderHandle out = platform.OpenFolder((root + "/out").c_str());
  ASSERT_NE(out, kBadFolder);
  FolderHandle made = Make(out, "made");
  ASSERT_NE(made, kBadFolder);
  platform.CloseFolder(made);
  Platform::Kind kind = Platform::Kind::kUnknown;
  made = platform.OpenFolderAt(out, "made", true, &kind);
  EXPECT_EQ(kind, Platform::Kind::kFolder);  // there already
  platform.CloseFolder(made);
  ASSERT_EQ(mkdir((root + "/out/full").c_str(), 0777), 0);
  Put("out/full/kept", "kept");
  Put("out/file", "a file");
  ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/out/link").c_str()), 0);
  EXPECT_FALSE(platform.RemoveFolderAt(out, "full"));
  EXPECT_FALSE(platform.RemoveFolderAt(out, "file"));
  EXPECT_FALSE(platform.RemoveFolderAt(out, "link"));
  EXPECT_FALSE(platform.RemoveFolderAt(out, "missing"));
  EXPECT_EQ(Read("out/full/kept"), "kept");
  EXPECT_EQ(Read("out/file"), "a file");
  EXPECT_TRUE(Exists("out/link"));
  EXPECT_TRUE(Exists("outside"));
  EXPECT_TRUE(platform.RemoveFolderAt(out, "made"));
  EXPECT_FALSE(Exists("out/made"));
  platform.CloseFolder(out);
}

TEST_F(PosixFolders, NothingIsOpenedThroughALinkOrPutOverAName) {
  FolderHandle out = platform.OpenFolder((root + "/out").c_str());
  ASSERT_NE(out, kBadFolder);
  Put("out/file", "a file");
  Put("outside/victim", "victim");
  ASSERT_EQ(symlink((root + "/outside/victim").c_str(), (root + "/out/link").c_str()), 0);
  ASSERT_EQ(symlink((root + "/outside/missing").c_str(), (root + "/out/dangling").c_str()), 0);
  const struct {
    const char* name;
    Platform::Kind kind;
  } cases[] = {{"file", Platform::Kind::kFile}, {"link", Platform::Kind::kOther}, {"dangling", Platform::Kind::kOther}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform::Kind kind = Platform::Kind::kUnknown;
    EXPECT_EQ(platform.OpenFolderAt(out, c.name, true, &kind), kBadFolder);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(platform.InspectAt(out, c.name), c.kind);
    EXPECT_EQ(platform.CreateAt(out, c.name, nullptr), kBadFile);
  }
  EXPECT_EQ(Read("outside/victim"), "victim");
  EXPECT_FALSE(Exists("outside/missing"));
  // A new name is never put over one that exists, a dangling link included;
  // with replace the link itself is replaced, never its target.
  FileId id;
  ASSERT_NE(Write(out, "~sfx0001.tmp", &id, "new"), kBadFile);
  for (const char* name : {"file", "link", "dangling"}) EXPECT_FALSE(platform.RenameAt(out, "~sfx0001.tmp", name, id, false));
  EXPECT_TRUE(platform.RenameAt(out, "~sfx0001.tmp", "link", id, true));
  EXPECT_EQ(Read("out/link"), "new");
  EXPECT_EQ(Read("outside/victim"), "victim");
  platform.CloseFolder(out);
}

TEST_F(PosixFolders, RenameAndRemoveActOnlyOnTheirOwnFile) {
  FolderHandle out = platform.OpenFolder((root + "/out").c_str());
  ASSERT_NE(out, kBadFolder);
  FileId id;
  ASSERT_NE(Write(out, "~sfx0002.tmp", &id, "mine"), kBadFile);
  // Someone else puts a file of their own at the name.
  ASSERT_EQ(unlink((root + "/out/~sfx0002.tmp").c_str()), 0);
  Put("out/~sfx0002.tmp", "theirs");
  EXPECT_FALSE(platform.RenameAt(out, "~sfx0002.tmp", "x", id, false));
  EXPECT_FALSE(platform.RemoveAt(out, "~sfx0002.tmp", id));
  EXPECT_EQ(Read("out/~sfx0002.tmp"), "theirs");
  EXPECT_FALSE(Exists("out/x"));
  // Their file gone and a link in its place: still not ours.
  ASSERT_EQ(unlink((root + "/out/~sfx0002.tmp").c_str()), 0);
  Put("outside/target", "target");
  ASSERT_EQ(symlink((root + "/outside/target").c_str(), (root + "/out/~sfx0002.tmp").c_str()), 0);
  EXPECT_FALSE(platform.RemoveAt(out, "~sfx0002.tmp", id));
  EXPECT_TRUE(Exists("out/~sfx0002.tmp"));
  EXPECT_EQ(Read("outside/target"), "target");
  // Our own file goes.
  FileId other;
  ASSERT_NE(Write(out, "~sfx0003.tmp", &other, "mine"), kBadFile);
  EXPECT_TRUE(platform.RemoveAt(out, "~sfx0003.tmp", other));
  EXPECT_FALSE(Exists("out/~sfx0003.tmp"));
  platform.CloseFolder(out);
}

// Reads of every size, small ones served from the read-ahead block and large
// ones straight into the caller's buffer, mixed with seeks: each returns the
// file's own bytes at the position the previous calls left.
TEST_F(PosixFolders, ReadsOfEverySizeFollowTheFile) {
  std::string bytes(700000, '\0');
  uint32_t seed = 1;
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  Put("image", bytes);
  FileHandle f = platform.Open((root + "/image").c_str(), OpenMode::kArchive);
  ASSERT_NE(f, kBadFile);
  // Where each read starts: read on, a seek from the start, or one back or
  // forth from the current position.
  enum How { kOn, kFromStart, kFromHere };
  struct Step {
    How how;
    long long offset;
    uint32_t count;
  };
  const Step steps[] = {{kFromStart, 0, 32768}, {kOn, 0, 10},          {kOn, 0, 32768},        {kOn, 0, 5},
                        {kOn, 0, 40000},        {kFromStart, 72783, 8}, {kOn, 0, 300000},       {kFromHere, -300000, 4},
                        {kOn, 0, 1},            {kOn, 0, 32767},        {kOn, 0, 70000},        {kFromStart, 100, 32768},
                        {kFromStart, 100, 3},   {kFromHere, 40000, 9},  {kFromStart, 650000, 60000},
                        {kFromStart, 699990, 5}, {kOn, 0, 40000},       {kFromStart, 0, 262144}, {kOn, 0, 262145},
                        {kFromHere, -16, 16},   {kOn, 0, 16}};
  long long at = 0;
  std::vector<char> buffer(300000);
  for (const Step& step : steps) {
    if (step.how != kOn) {
      const long long target = (step.how == kFromStart ? 0 : at) + step.offset;
      ASSERT_EQ(platform.Seek(f, step.offset, step.how == kFromStart ? kSeekBegin : kSeekCurrent), target);
      at = target;
    }
    const long long want = std::min<long long>(step.count, static_cast<long long>(bytes.size()) - at);
    SCOPED_TRACE("read of " + std::to_string(step.count) + " at " + std::to_string(at));
    ASSERT_EQ(platform.Read(f, buffer.data(), step.count), want);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(want)), bytes.substr(static_cast<size_t>(at), want));
    at += want;
  }
  EXPECT_TRUE(platform.Close(f));
}

}  // namespace
}  // namespace sfx
