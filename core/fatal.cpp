#include "core/fatal.h"

#include <cstdarg>

#include "core/format_text.h"

namespace sfx {

const char kProgramTitle[] = "Fennex Self-Extractor";
const char kHeaderCorruptText[] =
    "Fennex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char kNoMemoryText[] = "not enough memory";
const char kNoResourcesText[] = "no memory for resources";

const char* FormatMessage(Sfx& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTextV(s.messageBuffer, sizeof s.messageBuffer, format, args);
  va_end(args);
  return s.messageBuffer;
}

void FatalError(Sfx& s, const char* text) {
  // An earlier failure on the second thread is reported in place of this one,
  // as one thread would have met it first.
  if (BehindWork* behind = s.behind) {
    s.behind = nullptr;
    behind->Settle();
    s.behind = behind;
  }
  s.platform.ShowBox(s.mainWindow, text, kProgramTitle, kBoxError);
  RaiseAbort(ABORT_FAILED);
}

void HeaderCorrupt(Sfx& s) { FatalError(s, kHeaderCorruptText); }

void StopByUser(int code) { RaiseAbort(code, true); }

int ExitCodeFor(const AbortRun& abort) {
  if (abort.byUser || abort.code == ABORT_CANCELLED) return kExitStopped;
  return kExitFailed;
}

}  // namespace sfx
