#include "ui/meter.h"

#include "ui/dialog_engine.h"
#include "ui/fit_text.h"

namespace sfx {

int32_t MeterSplit(int32_t width, const MeterState& meter) {
  int32_t range = meter.range;
  int32_t pos = meter.pos;
  if (range == 0) {
    range = 1;
    pos = 0;
  }
  // 64-bit product: width times a 16-bit position cannot overflow it.
  int64_t split = static_cast<int64_t>(width) * pos / range;
  if (split < 0) return 0;
  if (split > width) return width;
  return static_cast<int32_t>(split);
}

unsigned MeterPercent(const MeterState& meter) { return static_cast<unsigned>(MeterSplit(100, meter)); }

void ComposeMeterText(Sfx& s, DialogEngine& engine, char (&buffer)[kMeterTextBuffer]) {
  // Composed in the status line's larger buffer first, so that a long name
  // is shortened visibly rather than cut without a sign.
  char full[kNameBuffer + 32] = {};
  engine.ComposeProgressText(s, full, sizeof full);
  full[sizeof full - 1] = '\0';
  FitText(s, full, buffer, kMeterTextBuffer);
}

}  // namespace sfx
