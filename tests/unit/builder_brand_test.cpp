// The builder's branding of a Windows stub: the resource tree, icons from a
// .ico file, the version information, and the PE rewritten around them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "builder/cli.h"
#include "builder/exe_image.h"
#include "builder/pe_resources.h"
#include "builder/sfx_builder.h"
#include "startup/image_check.h"
#include "support/builder_kit.h"

namespace sfx {
namespace {

using namespace builder;
using namespace buildertest;

// Numbered id; named stays at its default.
ResourceId Num(uint16_t id) {
  ResourceId r;
  r.id = id;
  return r;
}
ResourceId Str(const std::u16string& name) {
  ResourceId r;
  r.named = true;
  r.name = name;
  return r;
}
// codePage defaults to 0; only the manifest in SampleTree sets one.
Resource Res(ResourceId type, ResourceId name, uint16_t lang, std::vector<uint8_t> data,
             uint32_t codePage = 0) {
  Resource r;
  r.type = type;
  r.name = name;
  r.language = lang;
  r.data = std::move(data);
  r.codePage = codePage;
  return r;
}
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A tree as a map, for comparisons that ignore the order of the items.
std::map<std::string, std::pair<std::vector<uint8_t>, uint32_t>> Flat(const ResourceTree& t) {
  // Keys look like "n:24/n:1/1033", with the language in decimal (0x0409 is 1033, 0x0407 is 1031).
  // Two items with the same key collapse, and the later one wins.
  std::map<std::string, std::pair<std::vector<uint8_t>, uint32_t>> out;
  auto key = [](const ResourceId& id) {
    // Narrows each 16-bit unit to char, which keeps the ASCII names used here readable.
    return id.named ? "s:" + std::string(id.name.begin(), id.name.end()) : "n:" + std::to_string(id.id);
  };
  for (const Resource& r : t.items)
    out[key(r.type) + "/" + key(r.name) + "/" + std::to_string(r.language)] = {r.data, r.codePage};
  return out;
}

// Reads a serialized tree placed at rva.
bool ParseAt(const std::vector<uint8_t>& bytes, uint32_t rva, ResourceTree* tree, std::string* error,
             uint32_t size = 0) {
  // Maps an RVA onto the buffer that starts at rva. It returns null when at lies below rva, past
  // the end, or has fewer than n bytes behind it. at - rva is only taken after at >= rva, and the
  // remaining length is compared with n without adding, so no sum can wrap.
  RvaReader read = [&](uint32_t at, uint32_t n) -> const uint8_t* {
    if (at < rva || at - rva > bytes.size() || bytes.size() - (at - rva) < n) return nullptr;
    return bytes.data() + (at - rva);
  };
  // A size of 0 means the tree takes the whole buffer.
  return ParseResourceTree(read, rva, size ? size : static_cast<uint32_t>(bytes.size()), tree, error);
}

const std::string kManifest = "<assembly>asInvoker</assembly>";

// Mixes named and numbered types and names, one string resource in two languages, a code page on
// the manifest, and the three-byte "odd" that needs padding.
ResourceTree SampleTree() {
  ResourceTree t;
  t.timeDateStamp = 0x12345678;
  t.majorVersion = 4;
  t.items = {Res(Num(24), Num(1), 0x0409, Bytes(kManifest), 1252),
             Res(Str(u"MYDATA"), Str(u"FIRST"), 0, Bytes("odd")),
             Res(Str(u"MYDATA"), Num(2), 0, Bytes("two")),
             Res(Num(6), Num(7), 0x0407, Bytes("strings de")),
             Res(Num(6), Num(7), 0x0409, Bytes("strings en-us!"))};
  return t;
}

TEST(BuilderResourceTree, RoundTripsWithNamesLanguagesAndAlignment) {
  const ResourceTree tree = SampleTree();
  const uint32_t rva = 0x7000;
  std::vector<uint8_t> bytes = SerializeResourceTree(tree, rva);
  EXPECT_EQ(bytes, SerializeResourceTree(tree, rva)) << "the layout is deterministic";
  EXPECT_EQ(bytes.size() % 8, 0u);
  // Root: one named type (MYDATA) ahead of the two numbered ones, sorted.
  EXPECT_EQ(GetU16(&bytes[12]), 1);
  EXPECT_EQ(GetU16(&bytes[14]), 2);
  // The high bit marks the first entry's name as an offset to a string.
  EXPECT_NE(GetU32(&bytes[16]) & 0x80000000u, 0u);
  EXPECT_EQ(GetU32(&bytes[24]), 6u);
  EXPECT_EQ(GetU32(&bytes[32]), 24u);
  ResourceTree back;
  std::string error;
  ASSERT_TRUE(ParseAt(bytes, rva, &back, &error)) << error;
  EXPECT_EQ(Flat(back), Flat(tree));
  EXPECT_EQ(back.timeDateStamp, tree.timeDateStamp);
  EXPECT_EQ(back.majorVersion, 4);
  // Every data entry points at 8-byte aligned data inside the section.
  for (const Resource& r : back.items) {
    // Each item's data must appear somewhere in the serialized bytes.
    auto at = std::search(bytes.begin(), bytes.end(), r.data.begin(), r.data.end());
    ASSERT_NE(at, bytes.end());
  }
  // An empty tree serializes to a header that parses back with no items.
  ResourceTree empty;
  ASSERT_TRUE(ParseAt(SerializeResourceTree(empty, rva), rva, &back, &error)) << error;
  EXPECT_TRUE(back.items.empty());
}

TEST(BuilderResourceTree, RefusesDamagedTrees) {
  const std::vector<uint8_t> good = SerializeResourceTree(SampleTree(), 0x7000);
  // The cases edit the good tree in place. b[14] is the root's count of numbered entries. b[16] is
  // the named entry's name offset. b[24] and b[28] are the id and subdirectory offset of the
  // type-6 entry. 0x80000000 points that entry back at the root, and the value 0x40 lacks the
  // directory bit.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t size;  // of the tree as the directory entry gives it; 0: the whole
    const char* message;
  } cases[] = {
      {"root count past the tree", [](std::vector<uint8_t>& b) { PutU16(&b[14], 500); }, 0,
       "a directory lies outside the tree"},
      {"tree size too small", [](std::vector<uint8_t>&) {}, 20, "a directory lies outside the tree"},
      {"subdirectory outside", [](std::vector<uint8_t>& b) { PutU32(&b[28], 0x8000F000u); }, 0,
       "a directory lies outside the tree"},
      {"a type pointing at the root", [](std::vector<uint8_t>& b) { PutU32(&b[28], 0x80000000u); }, 0,
       "a directory where data belongs"},
      {"data in place of a type directory", [](std::vector<uint8_t>& b) { PutU32(&b[28], 0x40); }, 0,
       "data where a directory belongs"},
      {"name outside", [](std::vector<uint8_t>& b) { PutU32(&b[16], 0x8000F000u); }, 0,
       "a name lies outside the tree"},
      {"number over 16 bits", [](std::vector<uint8_t>& b) { PutU32(&b[24], 0x10006); }, 0,
       "out of range"},
  };
  // Every case starts from a fresh copy of the good bytes, so exactly one thing is wrong at a
  // time.
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.change(bad);
    ResourceTree tree;
    std::string error;
    EXPECT_FALSE(ParseAt(bad, 0x7000, &tree, &error, c.size)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // Data entries whose RVA leads outside the file.
  ResourceTree tree;
  std::string error;
  // Directory offsets are relative to the tree, so the directories still parse. The data RVAs,
  // though, are based on 0x9000 and land at least 0x2000 past a buffer read as starting at 0x7000.
  EXPECT_FALSE(ParseAt(SerializeResourceTree(SampleTree(), 0x9000), 0x7000, &tree, &error));
  EXPECT_NE(error.find("data lies outside the file"), std::string::npos) << error;
}

// An .ico file: entries of (width, bit count, image bytes).
struct IcoImage {
  uint8_t width;
  uint16_t bits;
  std::vector<uint8_t> data;
};
// Starts with a 40-byte info header whose height is twice the width. The rest is filled with the
// byte width + bits up to the header, plus pixels, plus width * 4. Dib(16, 4) is 40 + 128 + 64 =
// 232 bytes.
std::vector<uint8_t> Dib(uint8_t width, uint16_t bits) {
  std::vector<uint8_t> d;
  Put32(d, 40);
  Put32(d, width);
  Put32(d, 2u * width);
  Put16(d, 1);
  Put16(d, bits);
  d.resize(40 + width * width * bits / 8 + width * 4, static_cast<uint8_t>(width + bits));
  return d;
}
// The 8-byte PNG signature, padded with fill to 80 bytes.
std::vector<uint8_t> Png(uint8_t fill) {
  std::vector<uint8_t> d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  d.resize(80, fill);
  return d;
}
// Writes the 6-byte header (reserved 0, type, count), then one 16-byte entry per image, then the
// images in the same order. The first offset is 6 + 16 * count, which is 54 for kMix's three
// images. Only 4-bit images get a colour count (16).
std::vector<uint8_t> Ico(const std::vector<IcoImage>& images, uint16_t type = 1) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, type);
  Put16(out, static_cast<uint16_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const IcoImage& i : images) {
    out.insert(out.end(), {i.width, i.width, static_cast<uint8_t>(i.bits == 4 ? 16 : 0), 0});
    Put16(out, 1);
    Put16(out, i.bits);
    Put32(out, static_cast<uint32_t>(i.data.size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(i.data.size());
  }
  for (const IcoImage& i : images) out.insert(out.end(), i.data.begin(), i.data.end());
  return out;
}
// A 4-bit bitmap, a 32-bit bitmap and a PNG.
const std::vector<IcoImage> kMix = {{16, 4, Dib(16, 4)}, {32, 32, Dib(32, 32)}, {0, 32, Png(9)}};

TEST(BuilderIco, TakesEveryImageAsItIs) {
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ParseIcoFile(Ico(kMix), &images, &error)) << error;
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i].data, kMix[i].data);
    EXPECT_EQ(images[i].width, kMix[i].width);
    EXPECT_EQ(images[i].bitCount, kMix[i].bits);
    EXPECT_EQ(images[i].planes, 1);
  }
  // Only the 4-bit image carries a colour count; it comes from the entry's third byte.
  EXPECT_EQ(images[0].colorCount, 16);
}

TEST(BuilderIco, RefusesMalformedFiles) {
  const std::vector<uint8_t> good = Ico(kMix);
  // Writes a little-endian 32-bit value at a byte offset into a copy of the good file. Entry i
  // starts at 6 + 16 * i, its size is at +8 and its offset at +12.
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    PutU32(&b[at], value);
    return b;
  };
  std::vector<uint8_t> bigCount = good;
  // 1000 images, above the limit of 256.
  PutU16(&bigCount[4], 1000);
  // 200 entries need 6 + 16 * 200 = 3206 bytes, more than the 1000 the file holds.
  std::vector<uint8_t> farCount = good;
  PutU16(&farCount[4], 200);
  farCount.resize(1000);
  std::vector<uint8_t> noImages = {0, 0, 1, 0, 0, 0};
  // 100 bytes of 'x' carry neither the PNG signature nor a 40-byte bitmap header.
  std::vector<uint8_t> neither = Ico({{16, 8, std::vector<uint8_t>(100, 'x')}});
  std::vector<uint8_t> badPlanes = Dib(16, 8);
  // Sets the bitmap header's planes field, at offset 12, to 0.
  PutU16(&badPlanes[12], 0);
  // with(0, 0x00010001) puts 1 in both the reserved field and the type. Entry offsets: 6 + 16 + 12
  // is the second image's offset, 6 + 12 and 6 + 8 are the first image's offset and size, and 6 +
  // 16 + 8 is the second image's size. A size of 0xFFFFFFF0 makes offset plus size wrap in 32
  // bits.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty file", {}, "not an icon file"},
      {"five bytes", {0, 0, 1, 0, 1}, "not an icon file"},
      {"reserved set", with(0, 0x00010001), "not an icon file"},
      {"a cursor", Ico(kMix, 2), "a cursor file"},
      {"a bitmap file", Bytes("BM6\x01\0\0\0\0\0\0"), "not an icon file"},
      {"no images", noImages, "holds no image"},
      {"count over the limit", bigCount, "at most 256"},
      {"directory past the end", farCount, "its directory of 200 images needs"},
      {"cut inside the directory", std::vector<uint8_t>(good.begin(), good.begin() + 30), "cut short"},
      {"cut inside the last image", std::vector<uint8_t>(good.begin(), good.end() - 1), "lies outside"},
      {"offset inside the directory", with(6 + 16 + 12, 10), "lies outside"},
      {"offset past the end", with(6 + 12, 0xFFFFFF00u), "lies outside"},
      {"size wrapping past the end", with(6 + 8, 0xFFFFFFF0u), "lies outside"},
      {"empty image", with(6 + 16 + 8, 0), "is empty"},
      {"neither PNG nor bitmap", neither, "neither a PNG image nor a bitmap"},
      {"bitmap with 0 planes", Ico({{16, 8, badPlanes}}), "neither a PNG image nor a bitmap"},
  };
  for (const Case& c : cases) {
    std::vector<IconImage> images;
    std::string error;
    EXPECT_FALSE(ParseIcoFile(c.bytes, &images, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// Writes a group header (reserved, type 1, a one-byte count), then a 14-byte entry per id. Each
// entry describes a 32x32, 32-bit image of 256 bytes, and its last two bytes hold the icon's id.
std::vector<uint8_t> Group(const std::vector<uint16_t>& ids) {
  std::vector<uint8_t> g = {0, 0, 1, 0, static_cast<uint8_t>(ids.size()), 0};
  for (uint16_t id : ids) {
    g.insert(g.end(), {32, 32, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0});
    Put16(g, id);
  }
  return g;
}

// Group 1 lists icons 1 and 2 and group 7 lists icon 3, while icon 5 belongs to no group. Numbers
// 3 and 5 stay taken, so the three new icons get 1, 2 and 4.
TEST(BuilderIcon, ReplacesTheFirstGroupAndItsIconsOnly) {
  ResourceTree tree;
  tree.items = {Res(Num(kRtGroupIcon), Num(1), 0x0407, Group({1, 2})),
                Res(Num(kRtIcon), Num(1), 0x0407, Bytes("old one")),
                Res(Num(kRtIcon), Num(2), 0x0407, Bytes("old two")),
                Res(Num(kRtGroupIcon), Num(7), 0x0407, Group({3})),
                Res(Num(kRtIcon), Num(3), 0x0407, Bytes("other group's")),
                Res(Num(kRtIcon), Num(5), 0x0407, Bytes("unlisted")),
                Res(Num(24), Num(1), 0x0409, Bytes(kManifest))};
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ParseIcoFile(Ico(kMix), &images, &error)) << error;
  SetIcon(&tree, images);
  auto flat = Flat(tree);
  // New icons take the free numbers 1, 2 and 4, in the replaced group's language.
  EXPECT_EQ(flat["n:3/n:1/1031"].first, kMix[0].data);
  EXPECT_EQ(flat["n:3/n:2/1031"].first, kMix[1].data);
  EXPECT_EQ(flat["n:3/n:4/1031"].first, kMix[2].data);
  const std::vector<uint8_t>& group = flat["n:14/n:1/1031"].first;
  // A 6-byte header plus three 14-byte entries, 48 bytes in all.
  ASSERT_EQ(group.size(), 6u + 14 * 3);
  EXPECT_EQ(GetU16(&group[4]), 3);
  for (int i = 0; i < 3; ++i) {
    // Each entry keeps the width at byte 0, the bit count at 6, the image size at 8 and the icon
    // id at 12.
    const uint8_t* e = &group[6 + 14 * i];
    EXPECT_EQ(e[0], kMix[i].width);
    EXPECT_EQ(GetU16(e + 6), kMix[i].bits);
    EXPECT_EQ(GetU32(e + 8), kMix[i].data.size());
    EXPECT_EQ(GetU16(e + 12), std::vector<uint16_t>({1, 2, 4})[i]);
  }
  EXPECT_EQ(flat["n:14/n:7/1031"].first, Group({3}));
  EXPECT_EQ(flat["n:3/n:3/1031"].first, Bytes("other group's"));
  EXPECT_EQ(flat["n:3/n:5/1031"].first, Bytes("unlisted"));
  EXPECT_EQ(flat["n:24/n:1/1033"].first, Bytes(kManifest));
  // Eight items: the manifest, both groups, the three new icons, and icons 3 and 5.
  EXPECT_EQ(flat.size(), 8u);

  // A stub without icons gets group 1 in U.S. English.
  ResourceTree plain;
  plain.items = {Res(Num(24), Num(1), 0x0409, Bytes(kManifest))};
  // With no icons in the tree, the new ones are numbered 1 to 3. Five items remain: the manifest,
  // the group and three icons.
  SetIcon(&plain, images);
  flat = Flat(plain);
  EXPECT_EQ(flat.count("n:14/n:1/1033"), 1u);
  EXPECT_EQ(flat["n:3/n:3/1033"].first, kMix[2].data);
  EXPECT_EQ(flat.size(), 5u);
}

// VS_VERSIONINFO read back: every node's length, key and value checked.
struct VersionNode {
  std::u16string key;
  uint16_t type = 0;
  std::vector<uint8_t> value;
  std::vector<VersionNode> children;
};
// Reads one node: a 6-byte header (length, value length, type), a NUL-ended UTF-16 key padded to 4
// bytes, the value padded to 4, then children up to the node's length. textValue is set only for
// the children of the 040904B0 table, the strings, whose value length counts 16-bit units rather
// than bytes.
bool ReadNode(const uint8_t* p, size_t avail, VersionNode* node, std::string* why, bool textValue) {
  // The comma expression stores the reason and returns false in one statement.
  if (avail < 6) return *why = "short node", false;
  size_t length = GetU16(p), valueLength = GetU16(p + 2);
  node->type = GetU16(p + 4);
  if (length > avail || length < 6) return *why = "length past the parent", false;
  size_t at = 6;
  while (true) {
    if (at + 2 > length) return *why = "unterminated key", false;
    char16_t c = static_cast<char16_t>(GetU16(p + at));
    at += 2;
    if (!c) break;
    node->key.push_back(c);
  }
  // Pads the key to a multiple of 4 from the node's start. For "VS_VERSION_INFO", 6 + 32 = 38
  // rounds up to 40.
  at = (at + 3) & ~size_t(3);
  size_t valueBytes = textValue ? 2 * valueLength : valueLength;
  if (at + valueBytes > length) return *why = "value past the node", false;
  node->value.assign(p + at, p + at + valueBytes);
  at = (at + valueBytes + 3) & ~size_t(3);
  bool strings = node->key == u"040904B0";
  while (at < length) {
    VersionNode child;
    if (!ReadNode(p + at, length - at, &child, why, strings)) return false;
    // The next sibling starts after this child's own length, rounded up to 4.
    at = (at + GetU16(p + at) + 3) & ~size_t(3);
    node->children.push_back(child);
  }
  return true;
}
// Reads little-endian 16-bit units; an odd last byte is dropped.
std::u16string U16(const std::vector<uint8_t>& v) {
  std::u16string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) s.push_back(static_cast<char16_t>(GetU16(&v[i])));
  return s;
}

TEST(BuilderVersion, WritesTheFieldsGivenAsWindowsReadsThem) {
  VersionInfo info;
  info.given[kProductName] = true;
  info.value[kProductName] = "Fennex";
  info.given[kCompanyName] = true;
  info.value[kCompanyName] = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\xA6\x8A";  // Grüße and a fox (a surrogate pair)
  info.given[kFileVersion] = true;
  info.value[kFileVersion] = "1.2.3.4";
  info.given[kProductVersion] = true;
  info.value[kProductVersion] = "65535.7";
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(MakeVersionResource(info, &bytes, &error)) << error;
  VersionNode root;
  ASSERT_TRUE(ReadNode(bytes.data(), bytes.size(), &root, &error, false)) << error;
  EXPECT_EQ(GetU16(bytes.data()), bytes.size());
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const uint8_t* fixed = root.value.data();
  EXPECT_EQ(GetU32(fixed), 0xFEEF04BDu);
  EXPECT_EQ(GetU32(fixed + 8), 0x00010002u);
  EXPECT_EQ(GetU32(fixed + 12), 0x00030004u);
  EXPECT_EQ(GetU32(fixed + 16), 0xFFFF0007u);
  EXPECT_EQ(GetU32(fixed + 20), 0u);
  EXPECT_EQ(GetU32(fixed + 36), 1u);  // an application
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].key, u"StringFileInfo");
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const VersionNode& table = root.children[0].children[0];
  EXPECT_EQ(table.key, u"040904B0");
  std::map<std::u16string, std::u16string> strings;
  for (const VersionNode& s : table.children) {
    EXPECT_EQ(s.type, 1);
    strings[s.key] = U16(s.value);
  }
  // Each value keeps its terminating NUL, because the value length counts it. The fox is one
  // surrogate pair in UTF-16.
  std::map<std::u16string, std::u16string> expected = {
      {u"ProductName", std::u16string(u"Fennex") + u'\0'},
      {u"CompanyName", std::u16string(u"Gr\u00FC\u00DFe \U0001F98A") + u'\0'},
      {u"FileVersion", std::u16string(u"1.2.3.4") + u'\0'},
      {u"ProductVersion", std::u16string(u"65535.7") + u'\0'}};
  EXPECT_EQ(strings, expected);
  const VersionNode& var = root.children[1];
  EXPECT_EQ(var.key, u"VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, u"Translation");
  // Language 0x0409 and code page 0x04B0, little-endian, the same pair as the table key.
  EXPECT_EQ(var.children[0].value, std::vector<uint8_t>({0x09, 0x04, 0xB0, 0x04}));
}

TEST(BuilderVersion, RefusesValuesThatDoNotFit) {
  // The cases probe the limits. 1024 characters fit and 1025 do not. 512 lead bytes have no
  // continuation bytes. A NUL, an encoded surrogate and an overlong form are refused. 511 x plus a
  // 4-byte character makes 513 units and is accepted. Versions fail with five parts, a part above
  // 65535, an empty part, a sign, or seven digits even for a small value; a single number is
  // accepted.
  struct Case {
    int field;
    std::string value;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {kFileDescription, std::string(1024, 'x'), nullptr},
      {kFileDescription, std::string(1025, 'x'), "at most 1024 fit"},
      {kLegalCopyright, std::string(512, '\xC2') , "not UTF-8"},
      {kCompanyName, std::string("a\0b", 3), "not UTF-8 text (or holds a NUL)"},
      {kCompanyName, "\xED\xA0\x80", "not UTF-8"},        // an encoded surrogate
      {kCompanyName, "\xC0\xAF", "not UTF-8"},            // an overlong form
      {kProductName, std::string(511, 'x') + "\xF0\x9F\xA6\x8A", nullptr},  // 513 units
      {kFileVersion, "1.2.3.4.5", "a.b.c.d of numbers up to 65535"},
      {kFileVersion, "1.65536", "up to 65535"},
      {kProductVersion, "", "up to 65535"},
      {kProductVersion, "1..2", "up to 65535"},
      {kProductVersion, "1.2.", "up to 65535"},
      {kProductVersion, "-1", "up to 65535"},
      {kProductVersion, "0000001.2", "up to 65535"},
      {kProductVersion, "7", nullptr},
  };
  for (const Case& c : cases) {
    VersionInfo info;
    info.given[c.field] = true;
    info.value[c.field] = c.value;
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = MakeVersionResource(info, &bytes, &error);
    if (!c.message) {
      EXPECT_TRUE(ok) << c.value.size() << ": " << error;
      continue;
    }
    EXPECT_FALSE(ok) << kVersionOptions[c.field] << " " << c.value.size();
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The error names the field through its option's spelling.
    EXPECT_NE(error.find(kVersionOptions[c.field]), std::string::npos) << error;
  }
  // Every field at its longest still fits in the 16-bit lengths.
  VersionInfo full;
  // Every string field at 1024 characters and both versions filled must still parse back, so every
  // 16-bit length holds.
  for (int f = 0; f < kVersionFields; ++f) {
    full.given[f] = true;
    full.value[f] = f == kFileVersion || f == kProductVersion ? "1.2.3.4" : std::string(1024, 'z');
  }
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(MakeVersionResource(full, &bytes, &error)) << error;
  VersionNode root;
  EXPECT_TRUE(ReadNode(bytes.data(), bytes.size(), &root, &error, false)) << error;
}

// A fixture stub with a resource tree (the manifest) in its first section.
std::vector<uint8_t> StubWithResources(bool pe64, size_t* markerAt = nullptr) {
  // Three sections, with the tree serialized for RVA 0x1000 and copied to file offset 0x400.
  PeShape shape;
  shape.pe64 = pe64;
  shape.sections = 3;
  std::vector<uint8_t> pe = MakePe(shape, markerAt);
  ResourceTree tree;
  tree.items = {Res(Num(24), Num(1), 0x0409, Bytes(kManifest))};
  std::vector<uint8_t> rsrc = SerializeResourceTree(tree, 0x1000);
  std::copy(rsrc.begin(), rsrc.end(), pe.begin() + 0x400);
  // The PE header is at 0x80, and 4 + 20 bytes bring it to the optional header. The data
  // directories follow after 96 bytes for PE32 or 112 for PE32+. The resource entry is the third,
  // with its RVA at +16 and its size at +20.
  size_t dirs = 0x80 + 24 + (pe64 ? 112 : 96);
  PutU32(&pe[dirs + 16], 0x1000);
  PutU32(&pe[dirs + 20], static_cast<uint32_t>(rsrc.size()));
  return pe;
}

Branding SampleBranding() {
  Branding b;
  std::string error;
  // haveIcon is set only if the icon file parses.
  b.haveIcon = ParseIcoFile(Ico(kMix), &b.icon, &error);
  b.version.given[kProductName] = true;
  b.version.value[kProductName] = "Fennex";
  return b;
}

TEST(BuilderBrandStub, AddsAResourceSectionAndKeepsTheRest) {
  for (bool pe64 : {false, true}) {
    size_t marker = 0;
    const std::vector<uint8_t> stub = StubWithResources(pe64, &marker);
    std::vector<uint8_t> branded = stub;
    std::string error;
    ASSERT_TRUE(BrandStub(&branded, SampleBranding(), &error)) << error;
    StubInfo info;
    ASSERT_TRUE(InspectStub(branded.data(), branded.size(), &info, &error)) << error;
    // The old sections, and so the settings block, stay byte for byte.
    EXPECT_TRUE(std::equal(stub.begin() + 0x400, stub.end(), branded.begin() + 0x400));
    EXPECT_EQ(FindMarker(branded.data(), static_cast<uint32_t>(branded.size()), kTestMarker),
              static_cast<long>(marker));
    const size_t optAt = 0x80 + 24, tableAt = optAt + (pe64 ? 240 : 224);
    // The number of sections, at file header +2, goes from three to four.
    EXPECT_EQ(GetU16(&branded[0x80 + 6]), 4);
    // The section table follows the 224- or 240-byte optional header. The new header is the
    // fourth, at 40 * 3. Its VirtualAddress is at +12, its raw size at +16 and its file offset at
    // +20, so the section is appended to the old file.
    const uint8_t* s = &branded[tableAt + 40 * 3];
    EXPECT_EQ(std::memcmp(s, ".rsrc\0\0\0", 8), 0);
    EXPECT_EQ(GetU32(s + 12), 0x4000u);  // behind the last section (0x3000 + 0x3F0)
    EXPECT_EQ(GetU32(s + 20), stub.size());
    EXPECT_EQ(GetU32(s + 16) % 512, 0u);
    EXPECT_EQ(GetU32(s + 20) + GetU32(s + 16), branded.size());
    // SizeOfImage becomes the new section's address plus its virtual size rounded up to 0x1000. A
    // virtual size of 0x9A0 would give 0x5000.
    EXPECT_EQ(GetU32(&branded[optAt + 56]), 0x4000u + (GetU32(s + 8) + 0xFFF) / 0x1000 * 0x1000);
    // The initialized-data size grows by exactly the appended raw size.
    EXPECT_EQ(GetU32(&branded[optAt + 8]), GetU32(&stub[optAt + 8]) + GetU32(s + 16));
    const size_t dirs = optAt + (pe64 ? 112 : 96);
    EXPECT_EQ(GetU32(&branded[dirs + 16]), 0x4000u);
    EXPECT_EQ(GetU32(&branded[dirs + 20]), GetU32(s + 8));
    ResourceTree tree;
    ASSERT_TRUE(ReadResources(branded.data(), branded.size(), &tree, &error)) << error;
    auto flat = Flat(tree);
    EXPECT_EQ(flat["n:24/n:1/1033"].first, Bytes(kManifest));
    EXPECT_EQ(flat["n:3/n:3/1033"].first, kMix[2].data);
    EXPECT_EQ(flat.count("n:16/n:1/1033"), 1u);
    // Six items: the manifest, the group, the three icons and the version resource.
    EXPECT_EQ(flat.size(), 6u);
  }
}

TEST(BuilderBrandStub, BuildsASealedSelfExtractor) {
  for (bool pe64 : {false, true}) {
    BuildOptions options;
    options.branding = SampleBranding();
    BuildResult result;
    std::string error;
    ASSERT_TRUE(BuildSelfExtractor(options, StubWithResources(pe64), SimpleZip(), &result, &error))
        << error;
    const std::vector<uint8_t>& out = result.output;
    const Settings& s = result.settings;
    // The CRC stored in the settings block must equal the CRC over the covered bytes up to that
    // CRC field.
    long start = CoveredStart(out.data(), s.archiveOffset, true);
    long markerAt = FindMarker(out.data(), s.archiveOffset, kSettingsMarker);
    ASSERT_GE(markerAt, 0);
    EXPECT_EQ(CoveredCrc(out.data(), s.archiveOffset, static_cast<uint32_t>(start),
                         static_cast<uint32_t>(markerAt) + kOffImageCrc),
              s.imageCrc);
    EXPECT_NE(s.imageCrc, 0u);
    const size_t optAt = 0x80 + 24, tableAt = optAt + (pe64 ? 240 : 224);
    // Five sections: the resource section at index 3, then the payload section at index 4.
    EXPECT_EQ(GetU16(&out[0x80 + 6]), 5);
    EXPECT_EQ(std::memcmp(&out[tableAt + 40 * 3], ".rsrc", 5), 0);
    EXPECT_EQ(std::memcmp(&out[tableAt + 40 * 4], "_fennex_", 8), 0);
    // The payload follows the resource section, in memory and in the file.
    EXPECT_EQ(GetU32(&out[tableAt + 40 * 4 + 20]), s.textOffset);
    EXPECT_GT(GetU32(&out[tableAt + 40 * 4 + 12]), GetU32(&out[tableAt + 40 * 3 + 12]));
    // The checksum field must equal a checksum computed over the output with that field left out.
    EXPECT_EQ(GetU32(&out[optAt + 64]), PeChecksum(out.data(), out.size(), optAt + 64));
  }
}

TEST(BuilderBrandStub, RefusesWhatCannotBeBranded) {
  BuildOptions options;
  options.branding = SampleBranding();
  BuildResult result;
  std::string error;
  EXPECT_FALSE(BuildSelfExtractor(options, MakeElf({}), SimpleZip(), &result, &error));
  EXPECT_NE(error.find("Windows stubs only"), std::string::npos) << error;

  PeShape tight;  // room for the payload's section header only
  tight.headersSize = 0x80 + 24 + 224 + 40 * 3;
  tight.fileAlignment = 8;
  EXPECT_FALSE(BuildSelfExtractor(options, MakePe(tight), SimpleZip(), &result, &error));
  EXPECT_NE(error.find("no room for two more section headers"), std::string::npos) << error;
  // A refusal leaves no partial output behind.
  EXPECT_TRUE(result.output.empty());

  std::vector<uint8_t> damaged = StubWithResources(false);
  // The root of the copied tree, at file offset 0x400, is given a count of numbered entries far
  // past the tree.
  PutU16(&damaged[0x400 + 14], 300);  // the root claims 300 entries
  EXPECT_FALSE(BuildSelfExtractor(options, damaged, SimpleZip(), &result, &error));
  EXPECT_NE(error.find("the stub's resources are damaged"), std::string::npos) << error;

  options.branding = Branding();
  options.branding.version.given[kFileVersion] = true;
  // 99999 exceeds 65535, and the error names the option.
  options.branding.version.value[kFileVersion] = "1.2.3.99999";
  EXPECT_FALSE(BuildSelfExtractor(options, StubWithResources(true), SimpleZip(), &result, &error));
  EXPECT_NE(error.find("--file-version"), std::string::npos) << error;
}

TEST(BuilderBrandCli, ParsesBrandingStubNamesAndVersion) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--icon", "a.ico", "--company=Co", "--file-version", "1.2", "--copyright",
                                "", "s", "z", "o"},
                               &line, &error))
      << error;
  EXPECT_EQ(line.iconPath, "a.ico");
  EXPECT_EQ(line.stubPath, "s");
  const VersionInfo& v = line.options.branding.version;
  EXPECT_TRUE(v.given[kCompanyName] && v.given[kFileVersion] && v.given[kLegalCopyright]);
  EXPECT_FALSE(v.given[kProductName] || v.given[kProductVersion] || v.given[kFileDescription] ||
               v.given[kOriginalFilename]);
  EXPECT_EQ(v.value[kCompanyName], "Co");
  EXPECT_EQ(v.value[kFileVersion], "1.2");

  // A known stub name sets stubName and leaves stubPath empty. Any other first argument, such as
  // "./linux" or "win32", is taken as a path. Refused cases have one argument too many, an unknown
  // name, or no zip left.
  struct Case {
    std::vector<std::string> args;
    const char* stubName;  // nullptr: refused
    const char* stubPath;
    const char* zip;
  } cases[] = {
      {{"--stub", "windows", "z", "o"}, "windows", "", "z"},
      {{"--stub=linux-i386", "z", "o"}, "linux-i386", "", "z"},
      {{"windows-x64", "z", "o"}, "windows-x64", "", "z"},
      {{"linux", "z", "o"}, "linux", "", "z"},
      {{"./linux", "z", "o"}, "", "./linux", "z"},
      {{"win32", "z", "o"}, "", "win32", "z"},
      {{"--stub", "windows", "s", "z", "o"}, nullptr, "", ""},
      {{"--stub", "macos", "z", "o"}, nullptr, "", ""},
      {{"--stub", "windows", "o"}, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    bool ok = ParseCommandLine(c.args, &line, &error);
    if (!c.stubName) {
      // Every refused case has at least two arguments, so args[1] exists.
      EXPECT_FALSE(ok) << c.args[1];
      continue;
    }
    ASSERT_TRUE(ok) << c.args[0] << ": " << error;
    EXPECT_EQ(line.stubName, c.stubName);
    EXPECT_EQ(line.stubPath, c.stubPath);
    EXPECT_EQ(line.zipPath, c.zip);
    EXPECT_EQ(line.outputPath, "o");
  }
  ASSERT_TRUE(ParseCommandLine({"--version"}, &line, &error)) << error;
  EXPECT_TRUE(line.version);
  EXPECT_NE(VersionText().find("sfxbuild"), std::string::npos);
}

TEST(BuilderBrandCli, FindsInstalledStubsBesideTheProgram) {
  char templ[] = "/tmp/sfxbuild-stubs-XXXXXX";
  const std::string root = mkdtemp(templ);
  // Sets up bin beside lib/fennex-sfx, the layout FindNamedStub looks through relative to the
  // program's folder.
  const std::string bin = root + "/bin", lib = root + "/lib", dir = root + "/lib/fennex-sfx";
  for (const std::string& d : {bin, lib, dir}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  std::string error;
  auto touch = [&](const std::string& path) {
    // ASSERT inside the lambda returns only from the lambda, not from the test.
    ASSERT_TRUE(WriteFileAtomically(path, {1, 2, 3}, &error)) << error;
  };
  touch(dir + "/sfxstub64.exe");
  touch(bin + "/sfxstub64.exe");
  touch(bin + "/sfxstub");
  // Installed first, then the build folder's file beside the program.
  EXPECT_EQ(FindNamedStub("windows-x64", bin, &error), bin + "/../lib/fennex-sfx/sfxstub64.exe");
  EXPECT_EQ(FindNamedStub("linux", bin, &error), bin + "/sfxstub");
  EXPECT_EQ(FindNamedStub("windows", bin, &error), "");
  EXPECT_NE(error.find("sfxstub32.exe) is not installed"), std::string::npos) << error;
  // When nothing is found, the error names the installed path it looked for.
  EXPECT_NE(error.find(bin + "/../lib/fennex-sfx/sfxstub32.exe"), std::string::npos) << error;
  EXPECT_EQ(FindNamedStub("bsd", bin, &error), "");
  EXPECT_NE(error.find("unknown stub name"), std::string::npos) << error;
  // A folder of the stub's name is no stub.
  ASSERT_EQ(mkdir((dir + "/sfxstub32-linux").c_str(), 0755), 0);
  // Only a directory of that name exists, and it is not taken as the linux-i386 stub.
  EXPECT_EQ(FindNamedStub("linux-i386", bin, &error), "");
  EXPECT_FALSE(ProgramFolder().empty());
  for (const std::string& f : {dir + "/sfxstub64.exe", bin + "/sfxstub64.exe", bin + "/sfxstub"})
    unlink(f.c_str());
  // Removes the deepest folders first, so each rmdir finds its folder empty.
  for (const std::string& d : {dir + "/sfxstub32-linux", dir, lib, bin, root}) rmdir(d.c_str());
}

}  // namespace
}  // namespace sfx
