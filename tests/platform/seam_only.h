// The POSIX seam as the platform tests use it: message boxes belong to a
// front end, and these tests ask none.
#pragma once

#include "platform/posix/posix_platform.h"

namespace sfx {

class SeamOnly : public PosixPlatform {
 public:
  using PosixPlatform::PosixPlatform;
  int ShowBox(WindowRef, const char*, const char*, unsigned) override { return kAnswerOk; }
};

}  // namespace sfx
