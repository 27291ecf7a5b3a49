# The Windows cross build of the launcher (with cmake/mingw-w64.cmake as the toolchain file)
# against the prefix that scripts/windows-sdk makes: Qt, QtKeychain, libcurl, OpenSSL, nghttp2,
# zlib, bzip2 and liblzma built for mingw-w64 from Debian's sources.
#
#   cmake -S . -B build-winapp -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DFZW_WINDOWS_SDK="$(scripts/windows-sdk --find)" -DFZW_BUILD_TESTS=OFF \
#         -DFZW_WINDOWS_SDK_LAYERS="$(scripts/windows-sdk --layer tls)"
if(NOT EXISTS "${FZW_WINDOWS_SDK}/fzw-sdk-stamp")
  message(FATAL_ERROR "FZW_WINDOWS_SDK=${FZW_WINDOWS_SDK} is not a finished SDK "
    "(no fzw-sdk-stamp): make one with scripts/windows-sdk")
endif()
if(NOT WIN32)
  message(FATAL_ERROR "FZW_WINDOWS_SDK needs -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()

list(PREPEND CMAKE_FIND_ROOT_PATH "${FZW_WINDOWS_SDK}")
list(PREPEND CMAKE_PREFIX_PATH "${FZW_WINDOWS_SDK}")

# SDK layers (scripts/windows-sdk --layer <name>) are searched before the SDK, so that a layer's
# library replaces the SDK's (the tls layer's libcurl with the system's TLS); the first layer
# listed is searched first.
set(FZW_WINDOWS_SDK_LAYERS "" CACHE STRING
  "Windows cross build: prefixes of SDK layers (scripts/windows-sdk --layer <name>), searched first")
set(layers_first_last "${FZW_WINDOWS_SDK_LAYERS}")
list(REVERSE layers_first_last)
foreach(layer IN LISTS layers_first_last)
  if(NOT EXISTS "${layer}/fzw-layer-stamp")
    message(FATAL_ERROR "FZW_WINDOWS_SDK_LAYERS: ${layer} is not a finished SDK layer "
      "(no fzw-layer-stamp): make one with scripts/windows-sdk --layer <name>")
  endif()
  list(PREPEND CMAKE_FIND_ROOT_PATH "${layer}")
  list(PREPEND CMAKE_PREFIX_PATH "${layer}")
  # A package found before in the SDK (a build folder configured without the layer) is looked
  # for again.
  file(GLOB layer_packages RELATIVE "${layer}/lib/cmake" "${layer}/lib/cmake/*")
  foreach(package IN LISTS layer_packages)
    unset(${package}_DIR CACHE)
  endforeach()
endforeach()
set(OPENSSL_ROOT_DIR "${FZW_WINDOWS_SDK}")

# bzlib.h and others include windows.h, whose min and max macros would break std::min/std::max.
add_compile_definitions(NOMINMAX)

# nlohmann-json is a header-only Debian package for every target: its folder alone is put on the
# include path (all of /usr/include would bring in the build machine's C library headers).
find_file(FZW_NLOHMANN_JSON_HEADER nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT FZW_NLOHMANN_JSON_HEADER)
  message(FATAL_ERROR "nlohmann/json.hpp not found (install Debian's nlohmann-json3-dev)")
endif()
set(FZW_NLOHMANN_INCLUDE "${CMAKE_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${FZW_NLOHMANN_INCLUDE}")
file(CREATE_LINK /usr/include/nlohmann "${FZW_NLOHMANN_INCLUDE}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${FZW_NLOHMANN_INCLUDE}"
  INTERFACE_INCLUDE_DIRECTORIES "${FZW_NLOHMANN_INCLUDE}")

# The programs run under Wine only in scripts/test-windows-app, not from CMake.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
