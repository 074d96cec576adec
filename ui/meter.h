// The progress meter's logic: what it stores and what a view paints from it.
// A view keeps one MeterState per meter and draws the done part up to
// MeterSplit and the text of ComposeMeterText over the whole control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

namespace sfx {

class DialogEngine;

constexpr uint16_t kMeterInitialRange = 100;
constexpr uint16_t kMeterInitialPos = 50;  // a new meter shows half filled
constexpr size_t kMeterTextBuffer = 100;   // 99 characters and the terminator

// The two unsigned 16-bit words of a meter; only the low 16 bits of a value
// sent are stored.
struct MeterState {
  uint16_t range = kMeterInitialRange;
  uint16_t pos = kMeterInitialPos;

  void SetRange(uint32_t value) { range = static_cast<uint16_t>(value); }
  void SetPos(uint32_t value) { pos = static_cast<uint16_t>(value); }
};

// Where the done part ends in a control of the given width: width * pos /
// range in signed 32-bit arithmetic, a range of 0 painting as range 1 at
// position 0. Clipped to the control (a position past the range is all done).
int32_t MeterSplit(int32_t width, const MeterState& meter);

// The same split on a scale of 100, for views that show a percentage.
unsigned MeterPercent(const MeterState& meter);

// The meter's text ("Unzipping <name>") for the current entry, at most 99
// characters: a longer one keeps its start and ends in "...".
void ComposeMeterText(Sfx& s, DialogEngine& engine, char (&buffer)[kMeterTextBuffer]);

}  // namespace sfx
