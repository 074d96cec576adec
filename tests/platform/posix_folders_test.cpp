// The POSIX platform's folder calls against a real folder: a held folder
// keeps receiving what is created in it when its name is renamed away or
// swapped for a link, nothing is opened through a link, and renames and
// removals act only on the file they were given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/posix/posix_platform.h"

namespace sfx {
namespace {

// The seam leaves message boxes to a front end; these tests ask none.
class SeamOnly : public PosixPlatform {
 public:
  using PosixPlatform::PosixPlatform;
  int ShowBox(WindowRef, const char*, const char*, unsigned) override { return kAnswerOk; }
};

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
  Platform::Kind kind = Platform::Kind::kUnknown;
  FolderHandle sub = platform.OpenFolderAt(out, "sub", true, &kind);
  ASSERT_NE(sub, kBadFolder);
  EXPECT_EQ(kind, Platform::Kind::kFolder);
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
  EXPECT_EQ(platform.OpenFolderAt(out, "sub", true, &kind), kBadFolder);
  EXPECT_EQ(kind, Platform::Kind::kOther);
  platform.CloseFolder(sub);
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

}  // namespace
}  // namespace sfx
