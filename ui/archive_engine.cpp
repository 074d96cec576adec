/*
 * Adapts the archive engine's free functions to the DialogEngine interface, each override
 * forwarding its arguments unchanged, and hands out one shared instance.
 */
#include "archive/engine.h"
#include "ui/dialog_engine.h"

namespace sfx {

namespace {

class RealEngine final : public DialogEngine {
 public:
  int ExtractRun(Sfx& s) override { return sfx::ExtractRun(s); }
  void InitialUnzipFolder(Sfx& s) override { sfx::InitialUnzipFolder(s); }
  bool HasUnsupportedChars(Sfx& s, const char* path) override { return sfx::HasUnsupportedChars(s, path); }
  const char* LastComponent(const char* path) override { return sfx::LastComponent(path); }
  void ComposeProgressText(Sfx& s, char* buffer, size_t capacity) override {
    sfx::ComposeProgressText(s, buffer, capacity);
  }
};

}  // namespace

DialogEngine& ArchiveEngine() {
  // A function-local static is built on the first call, and every later call returns that same
  // object.
  static RealEngine engine;
  return engine;
}

}  // namespace sfx
