# 32-bit Linux (i386) with the host compiler's -m32; the programs run under
# qemu-user, since the build machines have no 32-bit mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
find_program(QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386})
# Static zlib, so that the unit tests can link statically.
set(ZLIB_USE_STATIC_LIBS ON)
