// The resources of a Windows self-extractor: the resource tree of a PE image,
// icons taken from a .ico file, and the version information.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sfx {
namespace builder {

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kLangEnUs = 0x0409;

// A type or name: a number, or a string (UTF-16) when named is set.
struct ResourceId {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  bool operator==(const ResourceId& o) const {
    return named == o.named && (named ? name == o.name : id == o.id);
  }
};

struct Resource {
  ResourceId type, name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// The three levels (type, name, language) flattened; the fields of the root
// directory are kept as they were.
struct ResourceTree {
  uint32_t characteristics = 0, timeDateStamp = 0;
  uint16_t majorVersion = 0, minorVersion = 0;
  std::vector<Resource> items;
};

// Gives the bytes [rva, rva + size) of the image, or null when they do not lie
// in the file.
using RvaReader = std::function<const uint8_t*(uint32_t rva, uint32_t size)>;

// Reads the tree whose root lies at rootRva, within [rootRva, rootRva + size).
bool ParseResourceTree(const RvaReader& read, uint32_t rootRva, uint32_t size, ResourceTree* tree,
                       std::string* error);

// Lays the tree out for a section loaded at rva: directories, names, data
// entries, then the data, each piece 8-byte aligned.
std::vector<uint8_t> SerializeResourceTree(const ResourceTree& tree, uint32_t rva);

// One image of a .ico file, with its directory entry.
struct IconImage {
  uint8_t width = 0, height = 0, colorCount = 0, reserved = 0;
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;  // a PNG file or a DIB, as in the .ico
};

constexpr size_t kMaxIconImages = 256;

// Checks a .ico file and takes its images. False with a message for the user.
bool ParseIcoFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images,
                  std::string* error);

// Replaces the first icon group (or adds group 1) and its icons with these
// images; other resources are left as they are.
void SetIcon(ResourceTree* tree, const std::vector<IconImage>& images);

enum VersionField {
  kProductName, kCompanyName, kFileDescription, kFileVersion, kProductVersion,
  kLegalCopyright, kOriginalFilename, kVersionFields
};
// The keys Windows reads in the string table, and the sfxbuild options.
extern const char* const kVersionKeys[kVersionFields];
extern const char* const kVersionOptions[kVersionFields];

// Longest value, in UTF-16 units without the terminator.
constexpr size_t kMaxVersionValue = 1024;

struct VersionInfo {
  bool given[kVersionFields] = {};
  std::string value[kVersionFields];  // UTF-8
  bool Any() const;
};

// "a.b.c.d" (1 to 4 decimal numbers up to 65535) into the two halves of
// VS_FIXEDFILEINFO's version.
bool ParseDottedVersion(const std::string& text, uint32_t* ms, uint32_t* ls);

// A VS_VERSIONINFO for U.S. English, Unicode. False when a value does not fit.
bool MakeVersionResource(const VersionInfo& info, std::vector<uint8_t>* out, std::string* error);

// Replaces every RT_VERSION resource with this one (id 1, U.S. English).
void SetVersion(ResourceTree* tree, const std::vector<uint8_t>& versionInfo);

// What sfxbuild puts into a Windows stub's resources.
struct Branding {
  bool haveIcon = false;
  std::vector<IconImage> icon;
  VersionInfo version;
  bool Any() const { return haveIcon || version.Any(); }
};

// Checks every value and returns the stub's tree changed as asked.
bool ApplyBranding(const Branding& branding, ResourceTree* tree, std::string* error);

}  // namespace builder
}  // namespace sfx
