// The source of the message catalogue and the two dialog templates: tables in
// code, turned into the stub's stored bytes at build time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/messages.h"

namespace sfx {


// Texts by id, exactly as stored ("" for the unused slots).
extern const char* const kMessageTexts[kMessageCount];

struct DialogItem {
  uint16_t id;
  uint16_t classAtom;      // 0x80 BUTTON, 0x81 EDIT, 0x82 STATIC; 0 = use className
  const char* className;   // for a class given by name
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* text;
};

struct DialogLayout {
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* caption;
  uint16_t pointSize;
  const char* face;
  const DialogItem* items;
  int itemCount;
};

extern const DialogLayout kMainDialog;
extern const DialogLayout kPasswordDialog;

// A standard in-memory dialog template (DLGTEMPLATE with DLGITEMTEMPLATEs).
std::vector<uint8_t> BuildDialogTemplate(const DialogLayout& layout);

struct CatalogueImage {
  std::vector<uint8_t> bytes;      // texts, main template, 8 zero bytes
  std::vector<uint32_t> offsets;   // 53 offsets (ids 0..52)
};
CatalogueImage BuildCatalogue();

// The password template as stored: the template followed by 8 zero bytes.
std::vector<uint8_t> BuildPasswordBlock();

// Raw deflate (no wrapper).
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level = 9);

}  // namespace sfx
