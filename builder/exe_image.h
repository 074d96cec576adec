// What the builder needs to know about, and change in, the stub executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/pe_resources.h"
#include "startup/image_check.h"

namespace sfx {
namespace builder {

struct StubInfo {
  ImageKind kind = ImageKind::kUnknown;
  uint32_t entryPoint = 0;
  // The appended bytes start and end on multiples of this (512, or the PE
  // file alignment when that is larger).
  uint32_t alignment = 512;
  // PE only: where the optional header's CheckSum lies.
  size_t checksumOffset = 0;
};

// Checks that the file is a PE or ELF executable without appended data and
// takes what the builder needs from its headers.
bool InspectStub(const uint8_t* image, size_t size, StubInfo* info, std::string* error);

// The name and characteristics of the section that carries the appended bytes.
extern const char kPayloadSectionName[8];
constexpr uint32_t kPayloadCharacteristics = 0xE2000040;
// The most of the payload section the image maps (its VirtualSize).
constexpr uint32_t kMappedPayload = 16u << 20;

// Adds the payload section over [rawStart, rawStart + rawSize) of a PE image
// that InspectStub accepted, and fixes NumberOfSections, SizeOfImage and
// SizeOfInitializedData. The headers are changed in place.
bool AddPayloadSection(std::vector<uint8_t>* image, uint32_t rawStart, uint32_t rawSize,
                       std::string* error);

// The resource tree of a PE image (empty when it has none).
bool ReadResources(const uint8_t* image, size_t size, ResourceTree* tree, std::string* error);

// Rewrites the resources of a PE stub as branding asks. The new tree goes into
// a section of its own behind the last one, which the resource directory
// then names; no other section moves, so code, data and the settings block
// stay where the stub expects them. NumberOfSections, SizeOfImage and
// SizeOfInitializedData follow; the CheckSum is left to the caller.
bool BrandStub(std::vector<uint8_t>* image, const Branding& branding, std::string* error);

// The PE image checksum: 16-bit word sum with folded carries, the CheckSum
// field counted as zero, plus the file length.
uint32_t PeChecksum(const uint8_t* file, size_t size, size_t checksumOffset);

}  // namespace builder
}  // namespace sfx
