// The archive engine as the dialog logic calls it. A seam, so that tests can
// script a run (its result, what it shows, when the timer fires) without an
// archive; the program passes ArchiveEngine().
#pragma once

#include <cstddef>

#include "core/state.h"

namespace sfx {

class DialogEngine {
 public:
  virtual ~DialogEngine() = default;
  virtual int ExtractRun(Sfx& s) = 0;
  virtual void InitialUnzipFolder(Sfx& s) = 0;
  virtual bool HasUnsupportedChars(Sfx& s, const char* path) = 0;
  virtual const char* LastComponent(const char* path) = 0;
  virtual void ComposeProgressText(Sfx& s, char* buffer, size_t capacity) = 0;
};

// The real engine (archive/).
DialogEngine& ArchiveEngine();

}  // namespace sfx
