# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64). The posix
# thread model is the one whose runtime has std::thread, std::mutex and std::condition_variable.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DFZW_CROSS_WINDOWS_LIBS_ONLY=ON
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FZW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FZW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FZW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FZW_MINGW_TRIPLET}-windres)

# Headers and libraries come from the Windows sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${FZW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The mingw runtime (libstdc++, libgcc, winpthread) goes into every program and library, so that
# each runs on Windows, or under Wine, with nothing beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# The tests run under Debian's Wine (package wine64), whose loader is not on PATH.
find_program(FZW_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(FZW_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FZW_WINE64})
endif()
