// The one name rule, shared by the stub and the builder: each case with its
// verdict on Linux and on Windows.
#include <gtest/gtest.h>

#include <string>

#include "core/name_rule.h"

namespace sfx {
namespace {

using V = NameVerdict;

TEST(NameRule, OneTableForEverySystem) {
  const struct {
    std::string name;
    bool utf8;
    V linux;
    V windows;
  } cases[] = {
      {"", false, V::kEmpty, V::kEmpty},
      {"docs/a.txt", false, V::kFine, V::kFine},
      {"/docs/a.txt", false, V::kFine, V::kFine},  // one leading separator is dropped
      {"docs\\sub\\", false, V::kFine, V::kFine},
      {"./a.txt", false, V::kFine, V::kFine},
      {"a..b/c..", false, V::kFine, V::kFine},
      // Outside the folder everywhere.
      {"../evil", false, V::kOutside, V::kOutside},
      {"a/..", false, V::kOutside, V::kOutside},
      // "." as the last component is the folder itself, never a new file.
      {".", false, V::kOutside, V::kOutside},
      {"dir/.", false, V::kOutside, V::kOutside},
      {"/.", false, V::kOutside, V::kOutside},
      {"dir\\.", false, V::kOutside, V::kOutside},
      {"./", false, V::kFine, V::kFine},
      {"a/./b", false, V::kFine, V::kFine},
      {"dir/./", false, V::kFine, V::kFine},
      {"a\\..\\..\\evil", false, V::kOutside, V::kOutside},
      {"//server/share/x", false, V::kOutside, V::kOutside},
      {"\\\\server\\share\\x", false, V::kOutside, V::kOutside},
      {"/\\x", false, V::kOutside, V::kOutside},
      {"C:x", false, V::kOutside, V::kOutside},
      {"/c:\\windows\\x", false, V::kOutside, V::kOutside},
      // Only dots and blanks: the system strips trailing ones.
      {"a/.../x.txt", false, V::kFine, V::kOutside},
      {"a/.. /x.txt", false, V::kFine, V::kOutside},
      {". ./x", false, V::kFine, V::kOutside},
      {"a/ /x", false, V::kFine, V::kOutside},
      // Devices, with or without extension, trailing dots and blanks.
      {"CON", false, V::kFine, V::kDevice},
      {"a/con.txt", false, V::kFine, V::kDevice},
      {"dir/NUL.txt", false, V::kFine, V::kDevice},
      {"dir/NUL .txt", false, V::kFine, V::kDevice},
      {"PRN.", false, V::kFine, V::kDevice},
      {"aux/", false, V::kFine, V::kDevice},
      {"nul.tar.gz", false, V::kFine, V::kDevice},
      {"COM1.log", false, V::kFine, V::kDevice},
      {"x/lpt9", false, V::kFine, V::kDevice},
      {"COM\xC2\xB9.txt", true, V::kFine, V::kDevice},   // COM¹ in UTF-8
      {"LPT\xC2\xB2", true, V::kFine, V::kDevice},       // LPT²
      {"lpt\xC2\xB3 .x", true, V::kFine, V::kDevice},    // lpt³
      {"COM\xB9.txt", false, V::kFine, V::kDevice},      // COM¹ in Windows-1252
      {"LPT\xB3", false, V::kFine, V::kDevice},
      {"COM\xC2\xB9", false, V::kFine, V::kFine},        // "COMÂ¹" read as ANSI
      {"COM\xC2\xBC", true, V::kFine, V::kFine},         // COM¼
      {"COM0", false, V::kFine, V::kFine},
      {"COM10", false, V::kFine, V::kFine},
      {"CONSOLE", false, V::kFine, V::kFine},
      {"NULL.txt", false, V::kFine, V::kFine},
      {" NUL", false, V::kFine, V::kFine},
      // Streams and characters Windows forbids.
      {"a/b:stream", false, V::kFine, V::kDevice},
      {"a<b", false, V::kFine, V::kForbidden},
      {"a>b", false, V::kFine, V::kForbidden},
      {"say \"hi\"", false, V::kFine, V::kForbidden},
      {"a|b", false, V::kFine, V::kForbidden},
      {"what?", false, V::kFine, V::kForbidden},
      {"d/*.txt", false, V::kFine, V::kForbidden},
      {"tab\there", false, V::kFine, V::kForbidden},
      {"bell\x1F", false, V::kFine, V::kForbidden},
      {std::string("nul\0byte", 8), false, V::kForbidden, V::kForbidden},
      // Outside wins over anything else in the name.
      {"a:b/../x", false, V::kOutside, V::kOutside},
      // Non-ASCII names are fine as they are.
      {"Gr\xC3\xBC\xC3\x9F" "e/na\xC3\xAFve.txt", true, V::kFine, V::kFine},
      {"Caf\x82.txt", false, V::kFine, V::kFine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NameRules rules;
    rules.utf8 = c.utf8;
    EXPECT_EQ(ClassifyName(c.name.data(), c.name.size(), rules), c.linux);
    rules.windows = true;
    EXPECT_EQ(ClassifyName(c.name.data(), c.name.size(), rules), c.windows);
  }
}

}  // namespace
}  // namespace sfx
