// The non-local exit of the program: every condition that cannot be continued
// from is shown once and then leaves through AbortRun to the scope that is armed
// (an extraction run, or start-up, which ends the program).
#pragma once

namespace sfx {

constexpr int ABORT_CANCELLED = 1;
constexpr int ABORT_FAILED = 2;

struct AbortRun {
  int code;
  bool byUser;  // the user chose to stop (a button), as opposed to a failure
};

[[noreturn]] inline void RaiseAbort(int code, bool byUser = false) { throw AbortRun{code, byUser}; }

}  // namespace sfx
