# Cross-compilation to 64-bit Windows with Debian's mingw-w64 toolchain.
#
# The -posix compilers use the winpthreads thread model, which std::thread
# and GoogleTest need. Everything the runtime brings (libgcc, libstdc++,
# winpthread) is linked statically, so the executables load only system
# DLLs.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unicode window APIs by default; keep <windows.h> lean and free of the
# min/max macros that collide with the standard library.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0601)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the Windows binaries under Wine.
find_program(CR_WINE wine)
if(CR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CR_WINE})
endif()
