// The one terminate hook of both front ends. Each entry point (main.cpp)
// includes this once: the hook then sits in an object the stub links anyway,
// at no cost of its own.
#pragma once

#include <cstdlib>

// Every AbortRun is caught, so terminate() only runs after a bug. It ends the
// program at once instead of printing the exception's type, which would link
// in the C++ name demangler (about 50 KB of every self-extractor).
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
