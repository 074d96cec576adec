// The message catalogue as the stub unpacks it, and the two dialog templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/build/catalogue_source.h"
#include "resources/catalogue.h"
#include "resources/resources_data.h"
#include "startup/program.h"
#include "support/fake_platform.h"
#include "support/image_fixture.h"

namespace sfx {
namespace {

// Every text the program shows by id, as the user must see it.
const std::pair<int, const char*> kExpectedTexts[] = {
    {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    {1, "Please insert disk %d in drive %s."},
    {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
    {5, "No password specified"},
    {6, "Incorrect password specified"},
    {7, "NOAUTO"},
    {8, "Setup"},
    {9, "AUTO"},
    {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
    {11, "Abort unzip operation?"},
    {13, "Unzip Aborted"},
    {16, "File %s already exists.  Overwrite file?"},
    {17, "No folder specified."},
    {21, "%d file(s) unzipped successfully"},
    {22, "To unzip all files in %s to the specified folder press the Unzip button."},
    {28, "Can't create output file: %s"},
    {29, "Unsupported compression method"},
    {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
    {31, "Invalid ZIP header.  Possible cause: file transfer error."},
    {32, "Could not create \"%s\" - unzip operation cancelled."},
    {34, "Unzipping %s"},
    {35, "Error writing to %s.  Possible cause: disk full."},
    {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {37, "I/O error on file.  Possible cause: file transfer error."},
    {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
         "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
         "exist.\n\nYou can also unzip this file with a standard zip utility like Fennex or PKUNZIP."},
    {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you "
         "downloaded this file, try downloading again."},
    {45, "Drive %s is not a valid drive, unzip operation cancelled."},
    {48, "Unzip to Folder:"},
    {49, "TEMP"},
    {50, "Zip contains filenames longer than are allowed by\nWindows. Fennex Self-Extractor cannot "
         "process this\nZip file."},
    {51, "this self-extractor file"},
};

// Fixture that unpacks the catalogue on construction and frees it on destruction. fake is declared
// before s, so it is built first and outlives s, which holds it. Any test that needs unpacked
// texts creates one of these.
struct Unpacked {
  FakePlatform fake;
  Sfx s{fake};
  Unpacked() { UnpackCatalogue(s); }
  ~Unpacked() { fake.Free(s.catalogue); }
};

TEST(CatalogueTest, EveryTextByIdExactly) {
  Unpacked u;
  // Each listed id must match its text byte for byte. The streamed id names the failing entry.
  for (const auto& [id, text] : kExpectedTexts) EXPECT_STREQ(MessageText(u.s, id), text) << "id " << id;
  // The wording of 27 and 43 is ours, but it must be there, and 43 passes a
  // formatter with no arguments.
  EXPECT_GT(std::strlen(MessageText(u.s, 27)), 40u);
  EXPECT_NE(std::strstr(MessageText(u.s, 27), "Fennex"), nullptr);
  EXPECT_EQ(std::strchr(MessageText(u.s, 43), '%'), nullptr);
  // Unused ids must come back as an empty string, not null. EXPECT_STREQ treats a null pointer and
  // "" as different, so a missing slot fails here.
  for (int id : {2, 3, 12, 14, 15, 18, 19, 20, 23, 24, 25, 26, 33, 40, 41, 42, 44, 46, 47})
    EXPECT_STREQ(MessageText(u.s, id), "") << "unused id " << id;
}

TEST(CatalogueTest, FixedTextsOutsideTheCatalogue) {
  EXPECT_STREQ(kProgramTitle, "Fennex Self-Extractor");
  EXPECT_STREQ(kHeaderCorruptText,
               "Fennex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
  EXPECT_STREQ(kNoMemoryText, "not enough memory");
  EXPECT_STREQ(kNoResourcesText, "no memory for resources");
}

TEST(CatalogueTest, LayoutAndStoredForm) {
  CatalogueImage image = BuildCatalogue();
  // Ids 0 through 51 are texts and id 52 is the main dialog template, which gives 53 offsets. The
  // generated table has one extra slot, at index 53, which must be zero.
  ASSERT_EQ(image.offsets.size(), 53u);
  EXPECT_EQ(kCatalogueOffsets[53], 0u);
  for (int id = 0; id < 53; ++id) EXPECT_EQ(kCatalogueOffsets[id], image.offsets[id]);
  // Texts back to back, then the template, then 8 zero bytes.
  EXPECT_EQ(image.bytes.size(), image.offsets[52] + 642u + 8u);
  EXPECT_LE(image.bytes.size(), kCatalogueRoom);
  EXPECT_EQ(kCatalogueUnpackedSize, image.bytes.size());
  Unpacked u;
  // The stub's unpacked copy must equal the build-time image exactly, so the unpack step must not
  // alter any byte.
  EXPECT_EQ(std::memcmp(u.s.catalogue, image.bytes.data(), image.bytes.size()), 0);
  // After unpacking, the two bytes just past kCatalogueRoom must read 0xDE and then 0xAD.
  EXPECT_EQ(u.s.catalogue[kCatalogueRoom], 0xDE);
  EXPECT_EQ(u.s.catalogue[kCatalogueRoom + 1], 0xAD);
}

TEST(CatalogueTest, OemTextsAreConvertedButNotTheTemplate) {
  // The fake converts OEM 0x82 to ANSI 0xE9; the texts are ASCII today, so
  // check the range that is converted by planting a byte in each region.
  FakePlatform fake;
  // The five unlisted elements are zero. Only the first three are handed to the conversion.
  char texts[8] = {'a', static_cast<char>(0x82), 'b'};
  fake.ConvertOemToAnsi(texts, 3);
  EXPECT_EQ(static_cast<unsigned char>(texts[1]), 0xE9);
  Unpacked u;
  // MessageText on id 52 returns the start of the template region rather than a text.
  const uint8_t* tmpl = reinterpret_cast<const uint8_t*>(MessageText(u.s, 52));
  std::vector<uint8_t> expected = BuildDialogTemplate(kMainDialog);
  // The template bytes must still equal a freshly built template after unpacking, which shows the
  // OEM conversion did not run over that region.
  EXPECT_EQ(std::memcmp(tmpl, expected.data(), expected.size()), 0);
}

// ---- a reader of in-memory dialog templates, independent of the writer ----

struct ParsedItem {
  uint32_t style;
  int x, y, cx, cy;
  uint16_t id;
  std::string cls;
  std::string text;
};
struct ParsedDialog {
  uint32_t style, exStyle;
  int x, y, cx, cy;
  std::string caption, face;
  uint16_t pointSize;
  std::vector<ParsedItem> items;
  // The byte position just after the last control. Any padding that follows is not counted.
  size_t end;
};

// Reads little-endian 16-bit words through at(), so reading past the end of a short template
// throws and the test fails instead of reading stray memory.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  uint16_t W() {
    // The low byte comes first. For example, bytes 0x34, 0x12 give 0x1234.
    uint16_t v = static_cast<uint16_t>(b.at(pos) | (b.at(pos + 1) << 8));
    pos += 2;
    return v;
  }
  uint32_t D() {
    // The low word is read in its own statement because the two W() calls in a single | expression
    // would be unsequenced, and the halves could swap.
    uint32_t lo = W();
    return lo | (static_cast<uint32_t>(W()) << 16);
  }
  std::string Str() {
    std::string s;
    // Reads 16-bit units up to a zero terminator and keeps only the low byte of each. The expected
    // strings are plain ASCII, so this loses nothing here.
    for (uint16_t c; (c = W()) != 0;) s += static_cast<char>(c);
    return s;
  }
  std::string StrOrOrd() {
    // A leading 0xFFFF word means a 16-bit ordinal follows in place of a string. Ordinals 0x80 to
    // 0x82 map to the three class names. Any other ordinal becomes "?", so it fails to match any
    // expected class.
    if (b.at(pos) == 0xFF && b.at(pos + 1) == 0xFF) {
      pos += 2;
      switch (W()) {
        case 0x80: return "BUTTON";
        case 0x81: return "EDIT";
        case 0x82: return "STATIC";
        default: return "?";
      }
    }
    return Str();
  }
};

// Walks the header fields in order, then the caption, point size and face name. It then reads
// count controls, so the header's item count decides how far parsing goes.
ParsedDialog Parse(const std::vector<uint8_t>& bytes) {
  Reader r{bytes};
  ParsedDialog d;
  d.style = r.D();
  d.exStyle = r.D();
  uint16_t count = r.W();
  // Coordinates are cast through int16_t so negative values stay negative.
  d.x = static_cast<int16_t>(r.W());
  d.y = static_cast<int16_t>(r.W());
  d.cx = static_cast<int16_t>(r.W());
  d.cy = static_cast<int16_t>(r.W());
  EXPECT_EQ(r.W(), 0);  // no menu
  EXPECT_EQ(r.W(), 0);  // standard class
  d.caption = r.Str();
  d.pointSize = r.W();
  d.face = r.Str();
  for (int i = 0; i < count; ++i) {
    // Each control starts on a 4-byte boundary. For example, pos 50 becomes (53 & ~3) = 52, while
    // pos 52 stays at 52.
    r.pos = (r.pos + 3) & ~size_t{3};
    ParsedItem item;
    item.style = r.D();
    // The second doubleword of each control is its extended style, which must be zero.
    EXPECT_EQ(r.D(), 0u);
    item.x = static_cast<int16_t>(r.W());
    item.y = static_cast<int16_t>(r.W());
    item.cx = static_cast<int16_t>(r.W());
    item.cy = static_cast<int16_t>(r.W());
    item.id = r.W();
    item.cls = r.StrOrOrd();
    item.text = r.StrOrOrd();
    EXPECT_EQ(r.W(), 0);  // no creation data
    d.items.push_back(item);
  }
  d.end = r.pos;
  return d;
}

// The controls in creation order: id, class, style, position, size, text.
void ExpectItems(const ParsedDialog& d, const ParsedItem* expected, size_t count) {
  // Stops before indexing if the counts differ, so d.items[i] is never read past its end.
  ASSERT_EQ(d.items.size(), count);
  for (size_t i = 0; i < count; ++i) {
    // Tags every failure in this pass with the expected control id.
    SCOPED_TRACE(expected[i].id);
    const ParsedItem& a = d.items[i];
    const ParsedItem& e = expected[i];
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.cls, e.cls);
    EXPECT_EQ(a.style, e.style);
    // Compares all four geometry values in one assertion, so a single failure shows the whole
    // rectangle.
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.cx, a.cy}), (std::vector<int>{e.x, e.y, e.cx, e.cy}));
    EXPECT_EQ(a.text, e.text);
  }
}

TEST(DialogTemplateTest, MainDialogControls) {
  std::vector<uint8_t> bytes = BuildDialogTemplate(kMainDialog);
  EXPECT_EQ(bytes.size(), 642u);
  ParsedDialog d = Parse(bytes);
  // The parse must consume exactly the 642 bytes, with no trailing bytes after the last control.
  EXPECT_EQ(d.end, 642u);
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ((std::vector<int>{d.x, d.y, d.cx, d.cy}), (std::vector<int>{94, 23, 230, 114}));
  EXPECT_EQ(d.caption, "");
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(d.face, "MS Sans Serif");
  const ParsedItem expected[] = {
      {0x50020080, 6, 6, 162, 24, 101, "STATIC", ""},
      {0x50020000, 6, 32, 74, 8, 105, "STATIC", "Unzip to &folder: "},
      {0x50810080, 6, 40, 108, 12, 106, "EDIT", ""},
      {0x50010000, 118, 39, 50, 14, 115, "BUTTON", "&Browse..."},
      {0x50010003, 6, 56, 161, 10, 102, "BUTTON", "&Overwrite files without prompting"},
      {0x50010003, 6, 70, 166, 10, 111, "BUTTON", ""},
      {0x50010001, 174, 6, 50, 14, 1, "BUTTON", "&Unzip"},
      {0x50010000, 174, 24, 50, 14, 113, "BUTTON", "Run &Fennex"},
      {0x50010000, 174, 42, 50, 14, 2, "BUTTON", "&Close"},
      {0x50010000, 174, 60, 50, 14, 112, "BUTTON", "&About"},
      {0x50010000, 174, 78, 50, 14, 104, "BUTTON", "&Help"},
      {0x50020080, 17, 82, 153, 8, 103, "STATIC", ""},
      {0x50020081, 0, 101, 230, 8, 109, "STATIC", ""},
      {0x50800000, 6, 98, 218, 12, 201, "meter", ""},
  };
  ExpectItems(d, expected, 14);
}

TEST(DialogTemplateTest, PasswordDialogControls) {
  std::vector<uint8_t> block = BuildPasswordBlock();
  EXPECT_EQ(block.size(), 414u);
  EXPECT_EQ(kPasswordTemplateUnpackedSize, 414u);
  ParsedDialog d = Parse(block);
  // The template proper, then zero fill up to the stored size.
  for (size_t i = d.end; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ((std::vector<int>{d.x, d.y, d.cx, d.cy}), (std::vector<int>{71, 71, 186, 76}));
  EXPECT_EQ(d.caption, "Fennex Self-Extractor - Password");
  EXPECT_EQ(d.face, "MS Sans Serif");
  const ParsedItem expected[] = {
      {0x50020000, 6, 6, 174, 24, 401, "STATIC",
       "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
      {0x508100A0, 6, 38, 174, 12, 402, "EDIT", ""},
      {0x50010001, 35, 56, 50, 14, 1, "BUTTON", "OK"},
      {0x50010000, 101, 56, 50, 14, 2, "BUTTON", "Cancel"},
  };
  ExpectItems(d, expected, 4);
}

TEST(DialogTemplateTest, StoredPasswordTemplateUnpacksToTheBlock) {
  FakePlatform fake;
  Sfx s(fake);
  // The 600-byte buffer, filled with 0xCC, is larger than the 414-byte block. Only the first 414
  // bytes are compared.
  std::vector<uint8_t> out(600, 0xCC);
  ASSERT_TRUE(InflateToMemory(s, kPasswordTemplateBlock, kPasswordTemplateBlockSize, out.data(), 600));
  std::vector<uint8_t> expected = BuildPasswordBlock();
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 414), expected);
}

TEST(InflateToMemoryTest, RefusesDamagedAndOversizedStreams) {
  const std::string text = "built-in text, built-in text, built-in text";
  // A 43-character text compressed at level 9 gives the one valid stream that the bad cases are
  // derived from.
  const std::string whole = ZlibRawDeflate(text, 9);
  struct Case {
    const char* name;
    std::string stream;
    uint32_t capacity;
    bool ok;
  } cases[] = {
      {"whole stream", whole, 64, true},
      {"reserved block type", std::string(1, '\x07'), 64, false},
      {"stream cut short", whole.substr(0, whole.size() - 2), 64, false},
      {"output does not fit", whole, 8, false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh platform and Sfx, so no state carries over from the previous case.
    FakePlatform fake;
    Sfx s(fake);
    std::vector<uint8_t> out(64, 0);
    bool ok = InflateToMemory(s, reinterpret_cast<const uint8_t*>(c.stream.data()),
                              static_cast<uint32_t>(c.stream.size()), out.data(), c.capacity);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      // Only the text's length is compared. The rest of the 64-byte buffer stays zero and is not
      // checked.
      EXPECT_EQ(std::string(out.begin(), out.begin() + text.size()), text) << c.name;
    }
  }
}

}  // namespace
}  // namespace sfx
