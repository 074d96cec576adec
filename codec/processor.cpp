/*
 * Asks CPUID whether carry-less multiply with SSE2, and BMI2, are present, and caches each answer
 * in a flag after the first ask; builds without the x86 extensions answer false to both.
 */
#include "codec/processor.h"

#ifdef SFX_X86_EXTENSIONS
#include <cpuid.h>
#endif

namespace sfx {

namespace {

// 0: not asked yet, 1: no, 2: yes.
int clmul = 0;
int bmi2 = 0;

}  // namespace

bool ProcessorHasClmul() {
#ifdef SFX_X86_EXTENSIONS
  if (clmul == 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    clmul = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2) ? 2 : 1;
  }
  return clmul == 2;
#else
  return false;
#endif
}

bool ProcessorHasBmi2() {
#ifdef SFX_X86_EXTENSIONS
  if (bmi2 == 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // BMI2 is reported in leaf 7, subleaf 0, register EBX; an unsupported leaf counts as no.
    bmi2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI2) ? 2 : 1;
  }
  return bmi2 == 2;
#else
  return false;
#endif
}

}  // namespace sfx
