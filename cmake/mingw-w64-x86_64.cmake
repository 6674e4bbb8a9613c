# Cross build for 64-bit Windows with the MinGW-w64 toolchain (posix thread
# model). Binaries link libgcc, libstdc++ and winpthread statically, so they
# need nothing but Windows system DLLs; tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QORTECH64_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QORTECH64_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORTECH64_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QORTECH64_MINGW_TRIPLET}-windres)

# Headers and libraries come from the target sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QORTECH64_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# M_PI and friends are behind _USE_MATH_DEFINES in strict ISO mode on Windows.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Every test program runs under Wine, in a prefix of its own inside the
# build folder that the wrapper creates on first use (no display needed).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE STRING "Runs a target program on the build host")
