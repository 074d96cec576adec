// What the processor offers beyond what every build assumes, for the codecs'
// faster paths. Each answer is asked of the processor once; asking from two
// threads at once does no harm (both find the same).
#pragma once

// x86 with GCC or Clang: the faster paths are built with the instructions
// enabled for them alone, and taken only where the processor has them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SFX_X86_EXTENSIONS 1
#endif

namespace sfx {

bool ProcessorHasClmul();  // PCLMULQDQ and SSE2
bool ProcessorHasBmi2();

}  // namespace sfx
