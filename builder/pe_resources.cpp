/*
 * Reads a PE resource tree into a flat list of resources, edits that list with a new icon group
 * and version information, and lays it out again as bytes. ParseResourceTree walks the three
 * directory levels (type, name, language) through an RvaReader and yields one Resource per
 * language entry. SetIcon, SetVersion and ApplyBranding change that list, and ParseIcoFile and
 * MakeVersionResource check and build what goes into it. SerializeResourceTree sorts a copy with
 * ResourceLess, groups equal types and names, and writes directories, name strings, data entries
 * and data, with data addresses counted from the RVA it is given.
 */
#include "builder/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/byte_order.h"

namespace sfx {
namespace builder {

// This table and kVersionOptions are indexed alike by field number: the key written into the
// string table, and the option named in error messages about that field.
const char* const kVersionKeys[kVersionFields] = {
    "ProductName", "CompanyName", "FileDescription", "FileVersion",
    "ProductVersion", "LegalCopyright", "OriginalFilename"};
const char* const kVersionOptions[kVersionFields] = {
    "--product-name", "--company", "--description", "--file-version",
    "--product-version", "--copyright", "--original-filename"};

namespace {

// More entries than any sound stub carries; a tree whose directories point
// at one another cannot multiply past it.
constexpr size_t kMaxResources = 65536;

// Rounds v up to a multiple of a, e.g. Align(13, 4) = 16 and Align(16, 4) = 16; used for the
// 32-bit padding of version nodes and the 8-byte alignment of data entries and data.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Named entries come first, by name; then numbered ones, by number.
bool IdLess(const ResourceId& a, const ResourceId& b) {
  // Named ids sort before numbered ones, matching the order a PE directory keeps its entries in.
  if (a.named != b.named) return a.named;
  return a.named ? a.name < b.name : a.id < b.id;
}

// Sorting by type, then name, then language is what lets SerializeResourceTree and SetIcon treat
// runs of equal type and name as one directory.
bool ResourceLess(const Resource& a, const Resource& b) {
  if (!(a.type == b.type)) return IdLess(a.type, b.type);
  if (!(a.name == b.name)) return IdLess(a.name, b.name);
  return a.language < b.language;
}

// Offsets inside the tree are relative to root (an RVA) and are checked against size before each
// read; read returns null when the range is not in the file, and Fail puts the message in *error.
struct TreeReader {
  const RvaReader& read;
  uint32_t root, size;
  ResourceTree* tree;
  std::string* error;

  bool Fail(const std::string& what) {
    *error = "the stub's resources are damaged: " + what;
    return false;
  }

  // A name string is a 16-bit length followed by that many UTF-16 units, with no terminator; named
  // is set first, so id is marked named even when reading fails.
  bool ReadName(uint32_t offset, ResourceId* id) {
    id->named = true;
    if (offset > size || size - offset < 2) return Fail("a name lies outside the tree");
    const uint8_t* p = read(root + offset, 2);
    if (!p) return Fail("a name lies outside the file");
    uint32_t length = GetU16(p);
    if (size - offset - 2 < 2 * length) return Fail("a name lies outside the tree");
    p = read(root + offset + 2, 2 * length);
    if (!p) return Fail("a name lies outside the file");
    id->name.clear();
    for (uint32_t i = 0; i < length; ++i) id->name.push_back(static_cast<char16_t>(GetU16(p + 2 * i)));
    return true;
  }

  // level 0: types, 1: names, 2: languages (whose entries lead to data).
  bool ReadDirectory(uint32_t offset, int level, Resource* path) {
    // Testing offset > size first keeps size - offset from wrapping around below zero.
    if (offset > size || size - offset < 16) return Fail("a directory lies outside the tree");
    const uint8_t* d = read(root + offset, 16);
    if (!d) return Fail("a directory lies outside the file");
    // Header fields are kept only from the root directory; SerializeResourceTree writes these same
    // values into every directory.
    if (level == 0) {
      tree->characteristics = GetU32(d);
      tree->timeDateStamp = GetU32(d + 4);
      tree->majorVersion = GetU16(d + 8);
      tree->minorVersion = GetU16(d + 10);
    }
    uint32_t count = static_cast<uint32_t>(GetU16(d + 12)) + GetU16(d + 14);
    // The 8-byte entries must fit in what is left of the tree after the 16-byte header; dividing
    // the remaining room keeps the test free of overflow.
    if ((size - offset - 16) / 8 < count) return Fail("a directory lies outside the tree");
    const uint8_t* entries = read(root + offset + 16, 8 * count);
    // With no entries a null pointer is accepted, since nothing is read through it.
    if (count && !entries) return Fail("a directory lies outside the file");
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t nameField = GetU32(entries + 8 * i), target = GetU32(entries + 8 * i + 4);
      const bool isDirectory = (target & 0x80000000u) != 0;
      target &= 0x7FFFFFFFu;
      ResourceId id;
      // A set high bit means a name string at that offset within the tree; otherwise the field is
      // a 16-bit number and anything above 0xFFFF is refused.
      if (nameField & 0x80000000u) {
        if (!ReadName(nameField & 0x7FFFFFFFu, &id)) return false;
      } else if (nameField > 0xFFFF) {
        return Fail("an entry's number is out of range");
      } else {
        id.id = static_cast<uint16_t>(nameField);
      }
      // Levels 0 and 1 must lead to subdirectories; the id is stored in path so every language
      // entry below copies the type and name. Recursion goes at most three levels deep.
      if (level < 2) {
        if (!isDirectory) return Fail("data where a directory belongs");
        if (level == 0) path->type = id; else path->name = id;
        if (!ReadDirectory(target, level + 1, path)) return false;
        continue;
      }
      if (isDirectory) return Fail("a directory where data belongs");
      if (id.named) return Fail("a language given by name");
      // Directories pointing at one another are bounded by this cap, checked before each data
      // entry is added.
      if (tree->items.size() >= kMaxResources) return Fail("too many entries");
      // A data entry is 16 bytes: data RVA, size, code page and a reserved word; the data RVA is
      // an address in the image, not an offset within the tree.
      if (target > size || size - target < 16) return Fail("a data entry lies outside the tree");
      const uint8_t* e = read(root + target, 16);
      if (!e) return Fail("a data entry lies outside the file");
      Resource r = *path;
      r.language = id.id;
      r.codePage = GetU32(e + 8);
      uint32_t dataSize = GetU32(e + 4);
      const uint8_t* data = read(GetU32(e), dataSize);
      if (!data && dataSize) return Fail("data lies outside the file");
      r.data.assign(data, data + dataSize);
      tree->items.push_back(std::move(r));
    }
    return true;
  }
};

// Grouping built by SerializeResourceTree; the language pointers point into its sorted local copy
// and are valid only while that vector is not resized.
struct NameNode {
  ResourceId id;
  std::vector<const Resource*> languages;
};
struct TypeNode {
  ResourceId id;
  std::vector<NameNode> names;
};

// Every directory gets the root's characteristics, time stamp and versions, with its counts of
// named and numbered entries at offsets 12 and 14.
void PutDirectoryHeader(uint8_t* p, const ResourceTree& tree, uint16_t named, uint16_t numbered) {
  PutU32(p, tree.characteristics);
  PutU32(p + 4, tree.timeDateStamp);
  PutU16(p + 8, tree.majorVersion);
  PutU16(p + 10, tree.minorVersion);
  PutU16(p + 12, named);
  PutU16(p + 14, numbered);
}

template <class Node>
void CountNamed(const std::vector<Node>& nodes, uint16_t* named, uint16_t* numbered) {
  *named = *numbered = 0;
  for (const Node& n : nodes) ++*(n.id.named ? named : numbered);
}

// UTF-8 to UTF-16; false for malformed text or a NUL.
bool ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return false;
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // kMin refuses overlong forms: C0 80 decodes to 0 with n = 2, below 0x80. Surrogate values and
    // zero are refused as well.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
    // Code points past 0xFFFF become a surrogate pair: U+1F600 gives 0xF600 after the subtraction,
    // so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

// Appends each unit, then a zero unit as terminator.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, static_cast<uint16_t>(c));
  Put16(out, 0);
}

// One node of VS_VERSIONINFO: header, key, value, children, each part
// starting on a 32-bit boundary of the node (nodes start on one themselves).
std::vector<uint8_t> VersionNode(const std::u16string& key, uint16_t type,
                                 const std::vector<uint8_t>& value, uint16_t valueLength,
                                 const std::vector<std::vector<uint8_t>>& children) {
  // The six header bytes (length, value length, type) are filled in last, once the size of the
  // node with all its children is known.
  std::vector<uint8_t> out(6, 0);
  PutText(out, key);
  out.resize(Align(out.size(), 4), 0);
  out.insert(out.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    out.resize(Align(out.size(), 4), 0);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length is capped at 0xFFFF here; MakeVersionResource refuses a result whose nodes grew
  // past that.
  PutU16(&out[0], static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF)));
  PutU16(&out[2], valueLength);
  PutU16(&out[4], type);
  return out;
}

// Widens each char; it is only given the ASCII key names.
std::u16string Ascii16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

}  // namespace

// A size of zero means the stub has no resources, which yields an empty tree and success.
bool ParseResourceTree(const RvaReader& read, uint32_t rootRva, uint32_t size, ResourceTree* tree,
                       std::string* error) {
  *tree = ResourceTree();
  if (size == 0) return true;
  Resource path;
  TreeReader reader{read, rootRva, size, tree, error};
  return reader.ReadDirectory(0, 0, &path);
}

// Layout example, one type with one name and two languages: root directory 0 to 24, type directory
// 24 to 48, name directory 48 to 80, no strings, data entries 80 to 112, then each block of data
// on an 8-byte boundary.
std::vector<uint8_t> SerializeResourceTree(const ResourceTree& input, uint32_t rva) {
  std::vector<Resource> items = input.items;
  std::stable_sort(items.begin(), items.end(), ResourceLess);
  std::vector<TypeNode> types;
  for (const Resource& r : items) {
    // A new node starts whenever the type or name changes, which groups correctly only because
    // items was sorted just before.
    if (types.empty() || !(types.back().id == r.type)) types.push_back({r.type, {}});
    std::vector<NameNode>& names = types.back().names;
    if (names.empty() || !(names.back().id == r.name)) names.push_back({r.name, {}});
    names.back().languages.push_back(&r);
  }
  // Sizes: the directories, then the names, then the data entries, then the data.
  size_t offset = 16 + 8 * types.size();
  std::vector<size_t> typeAt, nameAt;
  for (const TypeNode& t : types) {
    typeAt.push_back(offset);
    offset += 16 + 8 * t.names.size();
  }
  for (const TypeNode& t : types)
    for (const NameNode& n : t.names) {
      nameAt.push_back(offset);
      offset += 16 + 8 * n.languages.size();
    }
  std::vector<std::pair<std::u16string, size_t>> strings;
  // Gives each distinct name string one place, appended at the current offset the first time it is
  // seen. Every name is registered in the loop below before offset moves on, so the later calls
  // from idField only find existing places.
  auto stringAt = [&](const std::u16string& s) -> size_t {
    for (const auto& e : strings)
      if (e.first == s) return e.second;
    strings.push_back({s, offset});
    // Two bytes of length plus two per unit, with no terminator, as ReadName expects.
    offset += 2 + 2 * s.size();
    return strings.back().second;
  };
  for (const TypeNode& t : types) {
    if (t.id.named) stringAt(t.id.name);
    for (const NameNode& n : t.names)
      if (n.id.named) stringAt(n.id.name);
  }
  offset = Align(offset, 8);
  const size_t entriesAt = offset;
  offset += 16 * items.size();
  std::vector<size_t> dataAt;
  for (const Resource& r : items) {
    offset = Align(offset, 8);
    dataAt.push_back(offset);
    offset += r.data.size();
  }
  // The buffer starts zeroed, so all alignment padding stays zero.
  std::vector<uint8_t> out(Align(offset, 8), 0);
  auto idField = [&](const ResourceId& id) -> uint32_t {
    return id.named ? 0x80000000u | static_cast<uint32_t>(stringAt(id.name)) : id.id;
  };
  for (const auto& s : strings) {
    PutU16(&out[s.second], static_cast<uint16_t>(s.first.size()));
    for (size_t i = 0; i < s.first.size(); ++i)
      PutU16(&out[s.second + 2 + 2 * i], static_cast<uint16_t>(s.first[i]));
  }
  uint16_t named, numbered;
  CountNamed(types, &named, &numbered);
  PutDirectoryHeader(&out[0], input, named, numbered);
  // nameIndex and item advance in the same order in which nameAt and dataAt were filled, so each
  // index picks the matching offset.
  size_t nameIndex = 0, item = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    PutU32(&out[16 + 8 * t], idField(types[t].id));
    // A set high bit marks a subdirectory offset; data entry offsets below are written without it.
    PutU32(&out[16 + 8 * t + 4], 0x80000000u | static_cast<uint32_t>(typeAt[t]));
    CountNamed(types[t].names, &named, &numbered);
    PutDirectoryHeader(&out[typeAt[t]], input, named, numbered);
    for (size_t n = 0; n < types[t].names.size(); ++n, ++nameIndex) {
      const NameNode& name = types[t].names[n];
      uint8_t* e = &out[typeAt[t] + 16 + 8 * n];
      PutU32(e, idField(name.id));
      PutU32(e + 4, 0x80000000u | static_cast<uint32_t>(nameAt[nameIndex]));
      uint8_t* dir = &out[nameAt[nameIndex]];
      // Language directories hold numbered entries only, as ReadDirectory requires.
      PutDirectoryHeader(dir, input, 0, static_cast<uint16_t>(name.languages.size()));
      for (size_t l = 0; l < name.languages.size(); ++l, ++item) {
        const Resource& r = *name.languages[l];
        size_t entry = entriesAt + 16 * item;
        PutU32(dir + 16 + 8 * l, r.language);
        PutU32(dir + 16 + 8 * l + 4, static_cast<uint32_t>(entry));
        // The data entry holds rva plus the data's offset, so rva must be where the tree will sit
        // in the image.
        PutU32(&out[entry], rva + static_cast<uint32_t>(dataAt[item]));
        PutU32(&out[entry + 4], static_cast<uint32_t>(r.data.size()));
        PutU32(&out[entry + 8], r.codePage);
        std::copy(r.data.begin(), r.data.end(), out.begin() + dataAt[item]);
      }
    }
  }
  return out;
}

bool ParseIcoFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images,
                  std::string* error) {
  images->clear();
  const size_t size = file.size();
  const uint8_t* p = file.data();
  // Header: reserved word 0, then type 1 for an icon or 2 for a cursor, then the image count.
  if (size < 6 || GetU16(p) != 0 || (GetU16(p + 2) != 1 && GetU16(p + 2) != 2)) {
    *error = "not an icon file (.ico)";
    return false;
  }
  if (GetU16(p + 2) == 2) {
    *error = "a cursor file (.cur), not an icon file (.ico)";
    return false;
  }
  const size_t count = GetU16(p + 4);
  if (count == 0) {
    *error = "the icon file holds no image";
    return false;
  }
  if (count > kMaxIconImages) {
    *error = "the icon file claims " + std::to_string(count) + " images; at most " +
             std::to_string(kMaxIconImages) + " are taken";
    return false;
  }
  // Each directory entry takes 16 bytes after the 6-byte header; three images need 54 bytes.
  const size_t directoryEnd = 6 + 16 * count;
  if (directoryEnd > size) {
    *error = "the icon file is cut short: its directory of " + std::to_string(count) +
             " images needs " + std::to_string(directoryEnd) + " bytes, the file has " +
             std::to_string(size);
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 6 + 16 * i;
    const uint32_t bytes = GetU32(e + 8), offset = GetU32(e + 12);
    const std::string which = "icon image " + std::to_string(i + 1) + " of " + std::to_string(count);
    if (bytes == 0) {
      *error = which + " is empty";
      return false;
    }
    // Image data must start after the directory and end within the file; the subtraction follows
    // the bounds test so it cannot wrap.
    if (offset < directoryEnd || offset > size || size - offset < bytes) {
      *error = which + " (" + std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
               ") lies outside the image data of the " + std::to_string(size) + "-byte file";
      return false;
    }
    const uint8_t* data = p + offset;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png = bytes >= 8 && std::memcmp(data, kPng, 8) == 0;
    // A bitmap is recognized by a header size of a BITMAPINFOHEADER, V4 or V5 header that fits in
    // the image, and by one plane at offset 12.
    const uint32_t headerSize = bytes >= 40 ? GetU32(data) : 0;
    const bool dib = (headerSize == 40 || headerSize == 108 || headerSize == 124) &&
                     headerSize <= bytes && GetU16(data + 12) == 1;
    if (!png && !dib) {
      *error = which + " is neither a PNG image nor a bitmap";
      return false;
    }
    // The directory fields are kept for the group resource built by SetIcon; the file offset is
    // not, since the group names each image by its resource id instead.
    IconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colorCount = e[2];
    image.reserved = e[3];
    image.planes = GetU16(e + 4);
    image.bitCount = GetU16(e + 6);
    image.data.assign(data, data + bytes);
    images->push_back(std::move(image));
  }
  return true;
}

// Takes the name and language of the first group icon after sorting (named groups first, then the
// lowest number), or id 1 and kLangEnUs when there is none. Every language of that group goes,
// with each icon any of them lists; other groups and their icons stay.
void SetIcon(ResourceTree* tree, const std::vector<IconImage>& images) {
  std::vector<Resource>& items = tree->items;
  std::stable_sort(items.begin(), items.end(), ResourceLess);
  ResourceId groupName;
  groupName.id = 1;
  uint16_t language = kLangEnUs;
  auto isGroup = [](const Resource& r) { return !r.type.named && r.type.id == kRtGroupIcon; };
  auto first = std::find_if(items.begin(), items.end(), isGroup);
  std::set<uint16_t> oldIcons;
  if (first != items.end()) {
    groupName = first->name;
    language = first->language;
    // The group and the icons it lists go (every language of it).
    for (const Resource& r : items) {
      if (!isGroup(r) || !(r.name == groupName) || r.data.size() < 6) continue;
      // Group data is a 6-byte header and 14-byte entries whose id sits at byte 12; n is clamped
      // to the entries the data really holds.
      size_t n = std::min<size_t>(GetU16(&r.data[4]), (r.data.size() - 6) / 14);
      for (size_t i = 0; i < n; ++i) oldIcons.insert(GetU16(&r.data[6 + 14 * i + 12]));
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Resource& r) {
                                 return (isGroup(r) && r.name == groupName) ||
                                        (!r.type.named && r.type.id == kRtIcon && !r.name.named &&
                                         oldIcons.count(r.name.id));
                               }),
                items.end());
  }
  // New icons take the lowest ids still in use by no icon. Example: with icons 1 and 3 left, two
  // images get ids 2 and 4.
  std::set<uint16_t> used;
  for (const Resource& r : items)
    if (!r.type.named && r.type.id == kRtIcon && !r.name.named) used.insert(r.name.id);
  Resource group;
  group.type.id = kRtGroupIcon;
  group.name = groupName;
  group.language = language;
  // Group header: reserved 0, type 1, then the image count.
  Put16(group.data, 0);
  Put16(group.data, 1);
  Put16(group.data, static_cast<uint16_t>(images.size()));
  uint16_t next = 1;
  for (const IconImage& image : images) {
    while (used.count(next)) ++next;
    Resource icon;
    icon.type.id = kRtIcon;
    icon.name.id = next;
    icon.language = language;
    icon.data = image.data;
    items.push_back(std::move(icon));
    for (uint8_t b : {image.width, image.height, image.colorCount, image.reserved})
      group.data.push_back(b);
    Put16(group.data, image.planes);
    Put16(group.data, image.bitCount);
    Put32(group.data, static_cast<uint32_t>(image.data.size()));
    Put16(group.data, next);
    ++next;
  }
  items.push_back(std::move(group));
  std::stable_sort(items.begin(), items.end(), ResourceLess);
}

bool VersionInfo::Any() const {
  return std::any_of(given, given + kVersionFields, [](bool g) { return g; });
}

// Takes one to four numbers of up to five digits, each at most 65535, and fills missing parts with
// zero: "1.2.3" gives ms 0x00010002 and ls 0x00030000. An empty part, a trailing dot or a fifth
// part is refused.
bool ParseDottedVersion(const std::string& text, uint32_t* ms, uint32_t* ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, i = 0;
  while (true) {
    if (count == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      if (v > 0xFFFF || digits >= 5) return false;
    }
    parts[count++] = v;
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16 | parts[3];
  return true;
}

bool MakeVersionResource(const VersionInfo& info, std::vector<uint8_t>* out, std::string* error) {
  // Versions not given stay zero in the fixed information.
  uint32_t version[4] = {0, 0, 0, 0};  // file MS, LS, product MS, LS
  for (int f : {kFileVersion, kProductVersion}) {
    if (!info.given[f]) continue;
    uint32_t* half = version + (f == kFileVersion ? 0 : 2);
    if (!ParseDottedVersion(info.value[f], half, half + 1)) {
      *error = std::string(kVersionOptions[f]) + " needs a version a.b.c.d of numbers up to 65535, not \"" +
               info.value[f] + "\"";
      return false;
    }
  }
  std::vector<std::vector<uint8_t>> strings;
  for (int f = 0; f < kVersionFields; ++f) {
    if (!info.given[f]) continue;
    std::u16string value;
    if (!ToUtf16(info.value[f], &value)) {
      *error = std::string(kVersionOptions[f]) + ": the value is not UTF-8 text (or holds a NUL)";
      return false;
    }
    if (value.size() > kMaxVersionValue) {
      *error = std::string(kVersionOptions[f]) + ": the value is " + std::to_string(value.size()) +
               " UTF-16 units long; at most " + std::to_string(kMaxVersionValue) + " fit";
      return false;
    }
    std::vector<uint8_t> bytes;
    PutText(bytes, value);
    // Type 1 marks a text value, whose length counts UTF-16 units with the terminator.
    strings.push_back(VersionNode(Ascii16(kVersionKeys[f]), 1, bytes,
                                  static_cast<uint16_t>(value.size() + 1), {}));
  }
  std::vector<uint8_t> table = VersionNode(u"040904B0", 1, {}, 0, strings);
  std::vector<uint8_t> stringInfo = VersionNode(u"StringFileInfo", 1, {}, 0, {table});
  std::vector<uint8_t> translation;
  Put16(translation, kLangEnUs);
  Put16(translation, 1200);  // UTF-16
  std::vector<uint8_t> var = VersionNode(u"Translation", 0, translation, 4, {});
  std::vector<uint8_t> varInfo = VersionNode(u"VarFileInfo", 1, {}, 0, {var});
  std::vector<uint8_t> fixed;
  // Thirteen 32-bit words: signature, structure version, file and product versions, flags mask and
  // flags, OS, file type, then subtype and two date words left at zero.
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, version[0], version[1], version[2], version[3],
                     0x3Fu /* flags mask */, 0u /* flags */, 0x00040004u /* NT, Win32 */,
                     1u /* application */, 0u, 0u, 0u})
    Put32(fixed, v);
  std::vector<uint8_t> root = VersionNode(u"VS_VERSION_INFO", 0, fixed,
                                          static_cast<uint16_t>(fixed.size()),
                                          {stringInfo, varInfo});
  // Each string value is bounded by kMaxVersionValue, so only these three containing nodes can
  // pass 16 bits; the message reports the size of the root.
  for (const std::vector<uint8_t>* node : {&root, &stringInfo, &table}) {
    if (node->size() > 0xFFFF) {
      *error = "the version information takes " + std::to_string(root.size()) +
               " bytes; at most 65535 fit (shorten the texts)";
      return false;
    }
  }
  *out = std::move(root);
  return true;
}

void SetVersion(ResourceTree* tree, const std::vector<uint8_t>& versionInfo) {
  std::vector<Resource>& items = tree->items;
  // Every numbered version resource goes, whatever its name or language, before one with id 1 is
  // added.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const Resource& r) { return !r.type.named && r.type.id == kRtVersion; }),
              items.end());
  Resource r;
  r.type.id = kRtVersion;
  r.name.id = 1;
  r.language = kLangEnUs;
  r.data = versionInfo;
  items.push_back(std::move(r));
  std::stable_sort(items.begin(), items.end(), ResourceLess);
}

bool ApplyBranding(const Branding& branding, ResourceTree* tree, std::string* error) {
  // The version is set before the icon is checked, so a refused icon leaves the tree with the new
  // version in place; a failed version leaves the tree untouched.
  if (branding.version.Any()) {
    std::vector<uint8_t> version;
    if (!MakeVersionResource(branding.version, &version, error)) return false;
    SetVersion(tree, version);
  }
  if (branding.haveIcon) {
    if (branding.icon.empty() || branding.icon.size() > kMaxIconImages) {
      *error = "the icon holds no usable images";
      return false;
    }
    SetIcon(tree, branding.icon);
  }
  return true;
}

}  // namespace builder
}  // namespace sfx
