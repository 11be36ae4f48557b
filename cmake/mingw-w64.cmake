# Cross-build for 64-bit Windows with Debian's MinGW-w64 toolchain. The -posix
# compilers carry the C++ thread support the standard library needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELNOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELNOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELNOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELNOR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELNOR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every run-time library linked in, so the programs need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
