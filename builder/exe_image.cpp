/*
 * Checks a stub executable, PE or little-endian ELF, and edits PE headers in place so the stub can
 * carry an appended archive and rewritten resources. InspectStub refuses stubs that already hold
 * the payload section, stubs with bytes appended behind their contents, and signed PE stubs. It
 * records the entry point, the alignment for appended data and where the PE CheckSum lies.
 * ReadPeLayout is the shared parser that locates the PE signature, optional header and section
 * table for the PE routines. BrandStub adds a resource section and leaves one zeroed
 * section-header slot, which AddPayloadSection requires and fills. PeChecksum skips the CheckSum
 * field whose offset InspectStub records.
 */
#include "builder/exe_image.h"

#include <algorithm>
#include <cstring>

#include "core/settings.h"

namespace sfx {
namespace builder {

// The name is compared as all eight bytes with no terminating NUL, as section header names are
// stored.
const char kPayloadSectionName[8] = {'_', 'f', 'e', 'n', 'n', 'e', 'x', '_'};

namespace {

// Each PE section header is 40 bytes.
constexpr size_t kSectionHeaderSize = 40;

// All three offsets are byte positions in the file.
struct PeLayout {
  size_t pe = 0;            // PE signature
  size_t optional = 0;      // optional header
  size_t sections = 0;      // section table
  unsigned sectionCount = 0;
};

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Rounds v up to a multiple of a, which must be non-zero: AlignUp(0x5123, 0x1000) = 0x6000.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The 24 bytes at the PE offset are the 4-byte signature plus the 20-byte COFF header.
// NumberOfSections sits at +6 and SizeOfOptionalHeader at +20. The section table follows the
// optional header and must fit inside the file.
bool ReadPeLayout(const uint8_t* image, size_t size, PeLayout* layout, std::string* error) {
  const std::string bad = "not a stub: damaged PE headers";
  if (size < 64) {
    *error = bad;
    return false;
  }
  // This is e_lfanew, the MZ header's pointer to the PE signature.
  layout->pe = GetU32(image + 60);
  if (layout->pe > size || size - layout->pe < 24 ||
      std::memcmp(image + layout->pe, "PE\0\0", 4) != 0) {
    *error = "not a stub: an MZ file without a PE header";
    return false;
  }
  layout->optional = layout->pe + 24;
  size_t optionalSize = GetU16(image + layout->pe + 20);
  layout->sectionCount = GetU16(image + layout->pe + 6);
  layout->sections = layout->optional + optionalSize;
  // CheckSum ends at 68; both PE32 and PE32+ keep these fields in place.
  if (optionalSize < 68 || layout->sections + kSectionHeaderSize * layout->sectionCount > size) {
    *error = bad;
    return false;
  }
  uint16_t magic = GetU16(image + layout->optional);
  // 0x10B marks PE32 and 0x20B marks PE32+.
  if (magic != 0x10B && magic != 0x20B) {
    *error = "not a stub: unknown PE optional header";
    return false;
  }
  return true;
}

bool InspectPe(const uint8_t* image, size_t size, StubInfo* info, std::string* error) {
  PeLayout pe;
  if (!ReadPeLayout(image, size, &pe, error)) return false;
  const uint8_t* opt = image + pe.optional;
  // SectionAlignment and FileAlignment sit at the same offsets in PE32 and PE32+.
  uint32_t sectionAlignment = GetU32(opt + 32), fileAlignment = GetU32(opt + 36);
  if (!IsPowerOfTwo(sectionAlignment) || !IsPowerOfTwo(fileAlignment) ||
      fileAlignment > 0x10000) {
    *error = "not a stub: bad PE alignments";
    return false;
  }
  // rawEnd is the furthest end of any section's raw data. Sections without raw data are skipped,
  // since their pointer means nothing.
  uint64_t rawEnd = 0;
  for (unsigned i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = image + pe.sections + kSectionHeaderSize * i;
    if (std::memcmp(s, kPayloadSectionName, 8) == 0) {
      *error = "the stub already has a \"_fennex_\" section: it is a self-extractor, not a stub";
      return false;
    }
    uint32_t rawSize = GetU32(s + 16), rawPtr = GetU32(s + 20);
    // The 64-bit sum keeps rawPtr + rawSize from wrapping.
    if (rawSize != 0) rawEnd = std::max<uint64_t>(rawEnd, static_cast<uint64_t>(rawPtr) + rawSize);
  }
  if (rawEnd > size) {
    *error = "not a stub: the PE file is cut short";
    return false;
  }
  // A COFF symbol table may follow the sections; anything else there is data
  // appended to the program.
  uint32_t symbols = GetU32(image + pe.pe + 12);
  // When PointerToSymbolTable lies between rawEnd and the file's end, everything after rawEnd
  // counts as symbols and goes unchecked. Otherwise the bytes behind the sections must all be zero
  // padding.
  size_t trailingFrom = rawEnd;
  if (symbols != 0 && symbols >= rawEnd && symbols <= size) trailingFrom = size;
  if (!AllZero(image + trailingFrom, size - trailingFrom)) {
    *error = "the stub has data appended behind its sections: it may already be a "
             "self-extractor";
    return false;
  }
  // The data directories start 96 (PE32) or 112 (PE32+) bytes into the optional header; the word
  // before them is NumberOfRvaAndSizes.
  size_t dirs = pe.optional + (GetU16(opt) == 0x10B ? 96 : 112);
  // Directory entry 4 is the certificate table, and a non-zero size there means the stub is
  // signed. It is checked only when more than four entries exist and entry 4 lies inside the
  // optional header.
  if (dirs <= pe.sections && GetU32(image + dirs - 4) > 4 && dirs + 5 * 8 <= pe.sections &&
      GetU32(image + dirs + 4 * 8 + 4) != 0) {
    *error = "the stub carries a signature; sign the self-extractor after building it instead";
    return false;
  }
  info->kind = ImageKind::kPe;
  EntryPointField field;
  // The entry-point field must also lie, with its 4 bytes, inside the file.
  if (!FindEntryPoint(image, static_cast<uint32_t>(size), &field) || field.offset + 4 > size ||
      !ReadEntryPoint(image + field.offset, field.width, &info->entryPoint)) {
    *error = "not a stub: the PE file is cut short";
    return false;
  }
  // Appended data is aligned to at least 512 bytes, or to the file alignment when that is larger.
  info->alignment = std::max<uint32_t>(512, fileAlignment);
  // CheckSum is at offset 64 of the optional header in both formats.
  info->checksumOffset = pe.optional + 64;
  return true;
}

bool InspectElf(const uint8_t* image, size_t size, StubInfo* info, std::string* error) {
  // The class byte is 1 for 32-bit and 2 for 64-bit, whose headers are 52 and 64 bytes long.
  const bool is64 = image[4] == 2;
  if ((image[4] != 1 && image[4] != 2) || size < (is64 ? 64u : 52u)) {
    *error = "not a stub: unknown ELF class";
    return false;
  }
  if (image[5] != 1) {
    *error = "not a stub: only little-endian ELF files are supported";
    return false;
  }
  // Address-sized fields are 8 bytes, read as two 32-bit halves, in 64-bit files and 4 bytes in
  // 32-bit ones.
  auto word = [&](size_t off) -> uint64_t {
    return is64 ? (static_cast<uint64_t>(GetU32(image + off)) |
                   (static_cast<uint64_t>(GetU32(image + off + 4)) << 32))
                : GetU32(image + off);
  };
  const size_t w = is64 ? 8 : 4;
  // e_entry is the w-byte field at 0x18, followed by e_phoff and e_shoff.
  uint64_t phoff = word(0x18 + w), shoff = word(0x18 + 2 * w);
  size_t tail = 0x18 + 3 * w + 4;  // e_flags, then e_ehsize
  // e_phentsize, e_phnum, e_shentsize and e_shnum follow e_ehsize in that order.
  uint64_t phentsize = GetU16(image + tail + 2), phnum = GetU16(image + tail + 4);
  uint64_t shentsize = GetU16(image + tail + 6), shnum = GetU16(image + tail + 8);
  if ((phnum && phoff >= size) || (shnum && shoff >= size)) {
    *error = "not a stub: the ELF file is cut short";
    return false;
  }
  // end starts at the ELF header and widens to the tables, then to every segment's and section's
  // file bytes.
  uint64_t end = is64 ? 64 : 52;
  if (phnum) end = std::max(end, phoff + phentsize * phnum);
  if (shnum) end = std::max(end, shoff + shentsize * shnum);
  if (end > size) {
    *error = "not a stub: the ELF file is cut short";
    return false;
  }
  // These loops run only after the table bounds check, so each entry read lies inside the image.
  for (uint64_t i = 0; i < phnum; ++i) {
    size_t p = phoff + phentsize * i;
    uint64_t offset = word(p + (is64 ? 8 : 4)), filesz = word(p + (is64 ? 32 : 16));
    end = std::max(end, offset + filesz);
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    size_t s = shoff + shentsize * i;
    const uint32_t kNoBits = 8;
    // SHT_NOBITS sections take no bytes in the file, so their offset and size are ignored.
    if (GetU32(image + s + 4) == kNoBits) continue;
    uint64_t offset = word(s + (is64 ? 24 : 16)), sz = word(s + (is64 ? 32 : 20));
    end = std::max(end, offset + sz);
  }
  if (end > size) {
    *error = "not a stub: the ELF file is cut short";
    return false;
  }
  // Any byte beyond the furthest content counts as appended data unless it is zero.
  if (!AllZero(image + end, size - end)) {
    *error = "the stub has data appended behind its contents: it may already be a "
             "self-extractor";
    return false;
  }
  EntryPointField field;
  if (!FindEntryPoint(image, static_cast<uint32_t>(size), &field) ||
      !ReadEntryPoint(image + field.offset, field.width, &info->entryPoint)) {
    *error = "not a usable stub: its ELF entry point does not fit in 32 bits";
    return false;
  }
  info->kind = ImageKind::kElf;
  info->alignment = 512;
  return true;
}

}  // namespace

// *info is reset first, so a refusal leaves defaults. The 0x7FFFFFFF limit keeps the uint32_t
// casts below exact.
bool InspectStub(const uint8_t* image, size_t size, StubInfo* info, std::string* error) {
  *info = StubInfo();
  if (size > 0x7FFFFFFF) {
    *error = "not a stub: the file is too large";
    return false;
  }
  switch (KindOf(image, static_cast<uint32_t>(size))) {
    case ImageKind::kPe: return InspectPe(image, size, info, error);
    case ImageKind::kElf: return InspectElf(image, size, info, error);
    default:
      *error = "not a stub: neither a PE nor an ELF executable";
      return false;
  }
}

// rawStart and rawSize must be multiples of the file alignment, and a zeroed section-header slot
// must follow the table.
bool AddPayloadSection(std::vector<uint8_t>* file, uint32_t rawStart, uint32_t rawSize,
                       std::string* error) {
  uint8_t* image = file->data();
  PeLayout pe;
  if (!ReadPeLayout(image, file->size(), &pe, error)) return false;
  uint8_t* opt = image + pe.optional;
  uint32_t sectionAlignment = GetU32(opt + 32), fileAlignment = GetU32(opt + 36);
  if (rawStart % fileAlignment != 0 || rawSize % fileAlignment != 0) {
    *error = "internal error: payload not aligned to the PE file alignment";
    return false;
  }
  // firstRaw is the lowest file offset of section data, seeded with SizeOfHeaders. The new header
  // must end before it.
  size_t firstRaw = GetU32(opt + 60);  // SizeOfHeaders
  // virtualEnd is the highest end of any section in memory, seeded with SizeOfImage. A zero
  // VirtualSize falls back to the raw size.
  uint64_t virtualEnd = GetU32(opt + 56);  // SizeOfImage
  for (unsigned i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = image + pe.sections + kSectionHeaderSize * i;
    uint32_t virtualSize = GetU32(s + 8), va = GetU32(s + 12);
    uint32_t rawSize2 = GetU32(s + 16), rawPtr = GetU32(s + 20);
    if (rawSize2 != 0) firstRaw = std::min<size_t>(firstRaw, rawPtr);
    virtualEnd = std::max<uint64_t>(virtualEnd, static_cast<uint64_t>(va) +
                                                    (virtualSize ? virtualSize : rawSize2));
  }
  size_t header = pe.sections + kSectionHeaderSize * pe.sectionCount;
  // The slot must end before the first section's data, lie inside the file and be all zeros.
  if (header + kSectionHeaderSize > firstRaw || header + kSectionHeaderSize > file->size() ||
      !AllZero(image + header, kSectionHeaderSize)) {
    *error = "the stub has no room for one more section header";
    return false;
  }
  uint64_t va = AlignUp(virtualEnd, sectionAlignment);
  // The stub reads the archive from its file, never from the mapped image:
  // a large payload maps only its start, so that the image of a self-
  // extractor of gigabytes still fits the address space of a 32-bit process.
  const uint32_t mapped = std::min(rawSize, kMappedPayload);
  // For example, va 0x6000 with 0x1000000 mapped and an alignment of 0x1000 gives a SizeOfImage of
  // 0x1006000.
  uint64_t imageSize = AlignUp(va + mapped, sectionAlignment);
  if (imageSize > 0xFFFFFFFFu) {
    *error = "the self-extractor would be too large for a PE image";
    return false;
  }
  uint8_t* s = image + header;
  std::memcpy(s, kPayloadSectionName, 8);
  PutU32(s + 8, mapped);
  PutU32(s + 12, static_cast<uint32_t>(va));
  PutU32(s + 16, rawSize);
  PutU32(s + 20, rawStart);
  PutU32(s + 36, kPayloadCharacteristics);
  PutU16(image + pe.pe + 6, static_cast<uint16_t>(pe.sectionCount + 1));
  PutU32(opt + 56, static_cast<uint32_t>(imageSize));
  // The whole raw size is added to SizeOfInitializedData as a 32-bit sum.
  PutU32(opt + 8, GetU32(opt + 8) + rawSize);  // SizeOfInitializedData
  return true;
}

namespace {

struct SectionSpan {
  uint32_t va, virtualSize, rawPtr, rawSize;
};

std::vector<SectionSpan> Sections(const uint8_t* image, const PeLayout& pe) {
  std::vector<SectionSpan> out;
  for (unsigned i = 0; i < pe.sectionCount; ++i) {
    const uint8_t* s = image + pe.sections + kSectionHeaderSize * i;
    // The fields come from header offsets 12, 8, 20 and 16: VirtualAddress, VirtualSize,
    // PointerToRawData and SizeOfRawData.
    out.push_back({GetU32(s + 12), GetU32(s + 8), GetU32(s + 20), GetU32(s + 16)});
  }
  return out;
}

// The resource directory entry of the optional header, or 0 when it has none.
size_t ResourceDirectoryField(const uint8_t* image, const PeLayout& pe) {
  size_t dirs = pe.optional + (GetU16(image + pe.optional) == 0x10B ? 96 : 112);
  // The resource directory is entry 2, so at least three entries must exist and the entry must lie
  // inside the optional header.
  if (dirs > pe.sections || GetU32(image + dirs - 4) < 3 || dirs + 3 * 8 > pe.sections) return 0;
  return dirs + 2 * 8;
}

}  // namespace

bool ReadResources(const uint8_t* image, size_t size, ResourceTree* tree, std::string* error) {
  *tree = ResourceTree();
  PeLayout pe;
  if (!ReadPeLayout(image, size, &pe, error)) return false;
  size_t field = ResourceDirectoryField(image, pe);
  // No resource directory, or a zero RVA, gives an empty tree and success.
  if (field == 0 || GetU32(image + field) == 0) return true;
  std::vector<SectionSpan> sections = Sections(image, pe);
  // Finds the section whose raw data holds all n bytes from rva. With va 0x3000 and rawPtr 0x400,
  // rva 0x3010 is read at file offset 0x410. Bytes only in a section's virtual tail, or past the
  // file's end, give null.
  RvaReader read = [&](uint32_t rva, uint32_t n) -> const uint8_t* {
    for (const SectionSpan& s : sections) {
      if (rva < s.va || rva - s.va >= s.rawSize || s.rawSize - (rva - s.va) < n) continue;
      uint64_t at = static_cast<uint64_t>(s.rawPtr) + (rva - s.va);
      if (at + n > size) return nullptr;
      return image + at;
    }
    return nullptr;
  };
  return ParseResourceTree(read, GetU32(image + field), GetU32(image + field + 4), tree, error);
}

bool BrandStub(std::vector<uint8_t>* file, const Branding& branding, std::string* error) {
  ResourceTree tree;
  // The tree is read and branded before any byte changes, so a failure up to the resize below
  // leaves the file as it was.
  if (!ReadResources(file->data(), file->size(), &tree, error)) return false;
  if (!ApplyBranding(branding, &tree, error)) return false;
  PeLayout pe;
  if (!ReadPeLayout(file->data(), file->size(), &pe, error)) return false;
  size_t field = ResourceDirectoryField(file->data(), pe);
  if (field == 0) {
    *error = "the stub's headers have no place for a resource directory";
    return false;
  }
  const uint8_t* opt = file->data() + pe.optional;
  const uint32_t sectionAlignment = GetU32(opt + 32), fileAlignment = GetU32(opt + 36);
  size_t firstRaw = GetU32(opt + 60);
  uint64_t virtualEnd = GetU32(opt + 56);
  for (const SectionSpan& s : Sections(file->data(), pe)) {
    if (s.rawSize != 0) firstRaw = std::min<size_t>(firstRaw, s.rawPtr);
    virtualEnd = std::max<uint64_t>(virtualEnd, static_cast<uint64_t>(s.va) +
                                                    (s.virtualSize ? s.virtualSize : s.rawSize));
  }
  // This section and the payload's both need a header.
  size_t header = pe.sections + kSectionHeaderSize * pe.sectionCount;
  // Two slots are reserved: one is filled here, and the other stays zero for AddPayloadSection,
  // which requires an all-zero slot.
  if (header + 2 * kSectionHeaderSize > firstRaw ||
      !AllZero(file->data() + header, 2 * kSectionHeaderSize)) {
    *error = "the stub has no room for two more section headers";
    return false;
  }
  // The new section goes after the highest virtual end. The tree is serialized for this RVA
  // because it is given va as its base.
  const uint64_t va = AlignUp(virtualEnd, sectionAlignment);
  if (va > 0x7FFFFFFF) {
    *error = "the stub's image is too large";
    return false;
  }
  std::vector<uint8_t> section = SerializeResourceTree(tree, static_cast<uint32_t>(va));
  // The section's bytes start at the file's end rounded up to the file alignment. The resizes
  // zero-fill the gap before them and pad them to rawSize.
  const uint64_t rawStart = AlignUp(file->size(), fileAlignment);
  const uint64_t rawSize = AlignUp(section.size(), fileAlignment);
  const uint64_t imageSize = AlignUp(va + section.size(), sectionAlignment);
  if (imageSize > 0x7FFFFFFF || rawStart + rawSize > 0x7FFFFFFF) {
    *error = "the icon and version information make the stub too large";
    return false;
  }
  file->resize(rawStart, 0);
  file->insert(file->end(), section.begin(), section.end());
  file->resize(rawStart + rawSize, 0);
  uint8_t* image = file->data();
  uint8_t* s = image + header;
  static const char kName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  std::memcpy(s, kName, 8);
  // VirtualSize is the tree's exact size, while SizeOfRawData is the padded one.
  PutU32(s + 8, static_cast<uint32_t>(section.size()));
  PutU32(s + 12, static_cast<uint32_t>(va));
  PutU32(s + 16, static_cast<uint32_t>(rawSize));
  PutU32(s + 20, static_cast<uint32_t>(rawStart));
  PutU32(s + 36, 0x40000040);  // initialised data, readable
  PutU16(image + pe.pe + 6, static_cast<uint16_t>(pe.sectionCount + 1));
  uint8_t* o = image + pe.optional;
  PutU32(o + 56, static_cast<uint32_t>(imageSize));
  PutU32(o + 8, GetU32(o + 8) + static_cast<uint32_t>(rawSize));
  // The resource directory now names the new section; the old resource bytes stay where they were.
  PutU32(image + field, static_cast<uint32_t>(va));
  PutU32(image + field + 4, static_cast<uint32_t>(section.size()));
  return true;
}

// Adds the file as 16-bit little-endian words, folding the carry at each step: 0xFFFF + 0x0002 =
// 0x10001 folds to 0x0002. An odd last byte pairs with zero, and the CheckSum's own 4 bytes count
// as zero. The file size is added at the end, truncated to 32 bits.
uint32_t PeChecksum(const uint8_t* file, size_t size, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    auto byte = [&](size_t k) -> uint32_t {
      bool inField = k >= checksumOffset && k < checksumOffset + 4;
      return k < size && !inField ? file[k] : 0;
    };
    sum += byte(i) | (byte(i + 1) << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + size);
}

}  // namespace builder
}  // namespace sfx
