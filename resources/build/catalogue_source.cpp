/*
 * Turns the message table and the two dialog layouts into the byte blocks the stub stores, at
 * build time. BuildDialogTemplate writes a DialogLayout and its items as a Win32 in-memory dialog
 * template. BuildCatalogue lays the texts end to end, each zero-terminated, records where each one
 * starts and appends the main template; BuildPasswordBlock yields the password template alone.
 * RawDeflate compresses such a block with zlib, and any failure throws std::runtime_error.
 */
#include "resources/build/catalogue_source.h"

#include <zlib.h>

#include <stdexcept>

#include "core/byte_order.h"

namespace sfx {

// Expands each table row to its text alone, in row order; messages.h asserts that ids run 0, 1, 2,
// ..., so each index here is that text's id.
const char* const kMessageTexts[kMessageCount] = {
#define SFX_MESSAGE_TEXT(id, name, text) text,
    SFX_MESSAGES(SFX_MESSAGE_TEXT)
#undef SFX_MESSAGE_TEXT
};

namespace {

constexpr uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82;

// Rows are id, class atom, class name, style, position and size in dialog units, and text. Ids 1
// and 2 are the standard OK and Cancel ids. The last row has atom 0, so it names its class as a
// string.
const DialogItem kMainItems[] = {
    {101, kStatic, nullptr, 0x50020080, 6, 6, 162, 24, ""},
    {105, kStatic, nullptr, 0x50020000, 6, 32, 74, 8, "Unzip to &folder: "},
    {106, kEdit, nullptr, 0x50810080, 6, 40, 108, 12, ""},
    {115, kButton, nullptr, 0x50010000, 118, 39, 50, 14, "&Browse..."},
    {102, kButton, nullptr, 0x50010003, 6, 56, 161, 10, "&Overwrite files without prompting"},
    {111, kButton, nullptr, 0x50010003, 6, 70, 166, 10, ""},
    {1, kButton, nullptr, 0x50010001, 174, 6, 50, 14, "&Unzip"},
    {113, kButton, nullptr, 0x50010000, 174, 24, 50, 14, "Run &Fennex"},
    {2, kButton, nullptr, 0x50010000, 174, 42, 50, 14, "&Close"},
    {112, kButton, nullptr, 0x50010000, 174, 60, 50, 14, "&About"},
    {104, kButton, nullptr, 0x50010000, 174, 78, 50, 14, "&Help"},
    {103, kStatic, nullptr, 0x50020080, 17, 82, 153, 8, ""},
    {109, kStatic, nullptr, 0x50020081, 0, 101, 230, 8, ""},
    {201, 0, "meter", 0x50800000, 6, 98, 218, 12, ""},
};

const DialogItem kPasswordItems[] = {
    {401, kStatic, nullptr, 0x50020000, 6, 6, 174, 24,
     "This self-extracting Zip file is password protected.\n\nPlease type the &password:"},
    {402, kEdit, nullptr, 0x508100A0, 6, 38, 174, 12, ""},
    {1, kButton, nullptr, 0x50010001, 35, 56, 50, 14, "OK"},
    {2, kButton, nullptr, 0x50010000, 101, 56, 50, 14, "Cancel"},
};

// Shared by both dialogs; it must ask for a font, because BuildDialogTemplate always writes a
// point size and a face.
constexpr uint32_t kDialogStyle = 0x90C800C4;

// The texts are ASCII, so widening byte by byte is their UTF-16 form.
void PutWide(std::vector<uint8_t>& out, const char* text) {
  // A byte of 0x80 or more would need a code-page conversion, so it throws rather than store a
  // wrong character; "OK" becomes the units 'O', 'K', 0.
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) throw std::runtime_error("template text must be ASCII");
    Put16(out, static_cast<uint8_t>(*p));
  }
  Put16(out, 0);
}
// Every item template must start on a four-byte boundary, counted from the start of out.
void Align4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

}  // namespace

const DialogLayout kMainDialog = {kDialogStyle, 94, 23, 230, 114, "", 8, "MS Sans Serif",
                                kMainItems, static_cast<int>(sizeof kMainItems / sizeof kMainItems[0])};
const DialogLayout kPasswordDialog = {
    kDialogStyle, 71, 71, 186, 76, "Fennex Self-Extractor - Password", 8, "MS Sans Serif",
    kPasswordItems, static_cast<int>(sizeof kPasswordItems / sizeof kPasswordItems[0])};

std::vector<uint8_t> BuildDialogTemplate(const DialogLayout& layout) {
  std::vector<uint8_t> out;
  Put32(out, layout.style);
  Put32(out, 0);  // extended style
  Put16(out, static_cast<uint16_t>(layout.itemCount));
  Put16(out, static_cast<uint16_t>(layout.x));
  Put16(out, static_cast<uint16_t>(layout.y));
  Put16(out, static_cast<uint16_t>(layout.cx));
  Put16(out, static_cast<uint16_t>(layout.cy));
  Put16(out, 0);  // no menu
  Put16(out, 0);  // standard dialog class
  PutWide(out, layout.caption);
  Put16(out, layout.pointSize);
  PutWide(out, layout.face);
  for (int i = 0; i < layout.itemCount; ++i) {
    const DialogItem& item = layout.items[i];
    Align4(out);
    Put32(out, item.style);
    Put32(out, 0);
    Put16(out, static_cast<uint16_t>(item.x));
    Put16(out, static_cast<uint16_t>(item.y));
    Put16(out, static_cast<uint16_t>(item.cx));
    Put16(out, static_cast<uint16_t>(item.cy));
    Put16(out, item.id);
    // 0xFFFF marks an ordinal, so Windows reads the next unit as the atom instead of the first
    // character of a name.
    if (item.classAtom != 0) {
      Put16(out, 0xFFFF);
      Put16(out, item.classAtom);
    } else {
      PutWide(out, item.className);
    }
    PutWide(out, item.text);
    Put16(out, 0);  // no creation data
  }
  return out;
}

// Each offset is taken before its text is added, so it points at that text's first byte; an empty
// unused text still takes one byte, its terminator. After the 52 texts, a 53rd offset marks where
// the template begins, which is the slot of kMainTemplate, id 52.
CatalogueImage BuildCatalogue() {
  CatalogueImage image;
  for (int id = 0; id < kMessageCount; ++id) {
    image.offsets.push_back(static_cast<uint32_t>(image.bytes.size()));
    for (const char* p = kMessageTexts[id]; *p; ++p) image.bytes.push_back(static_cast<uint8_t>(*p));
    image.bytes.push_back(0);
  }
  image.offsets.push_back(static_cast<uint32_t>(image.bytes.size()));
  std::vector<uint8_t> main = BuildDialogTemplate(kMainDialog);
  image.bytes.insert(image.bytes.end(), main.begin(), main.end());
  image.bytes.insert(image.bytes.end(), 8, 0);
  return image;
}

std::vector<uint8_t> BuildPasswordBlock() {
  std::vector<uint8_t> block = BuildDialogTemplate(kPasswordDialog);
  block.insert(block.end(), 8, 0);
  return block;
}

// Window bits of -15 select raw deflate, with no zlib header or trailer. The 64 bytes beyond
// deflateBound let a single Z_FINISH call complete the stream; anything short of Z_STREAM_END
// counts as a failure.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // The stream is released before the check, so the throw below does not leak it.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace sfx
