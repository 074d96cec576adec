/*
 * Tracks every codec block in a doubly linked list, through a Link header placed before the
 * payload. Free unlinks a block in constant time, and the destructor can release whatever an
 * aborted run left. Fatal reports through FatalError.
 */
#include "core/platform_memory.h"

#include "core/fatal.h"

namespace sfx {

PlatformMemory::~PlatformMemory() {
  while (live_ != nullptr) Free(live_ + 1);
}

void* PlatformMemory::Alloc(size_t size) {
  // Refuses sizes whose added header would overflow size_t.
  if (size > static_cast<size_t>(-1) - sizeof(Link)) return nullptr;
  Link* link = static_cast<Link*>(s_.platform.Alloc(sizeof(Link) + size));
  if (link == nullptr) return nullptr;
  link->prev = nullptr;
  link->next = live_;
  if (live_ != nullptr) live_->prev = link;
  live_ = link;
  return link + 1;
}

void PlatformMemory::Free(void* block) {
  if (block == nullptr) return;
  Link* link = static_cast<Link*>(block) - 1;
  if (link->prev != nullptr) link->prev->next = link->next;
  else live_ = link->next;
  if (link->next != nullptr) link->next->prev = link->prev;
  s_.platform.Free(link);
}

void PlatformMemory::Fatal(const char* text) { FatalError(s_, text); }

}  // namespace sfx
