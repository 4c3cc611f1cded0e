# Cross build of the Windows program with Debian's MinGW-w64 (the POSIX-thread flavour, which
# std::thread needs). TAVISK_WINDOWS_PREFIX names the folder scripts/build-windows-deps filled.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVISK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVISK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVISK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVISK_MINGW}-windres)
set(CMAKE_AR ${TAVISK_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVISK_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVISK_WINDOWS_PREFIX)
if(NOT TAVISK_WINDOWS_PREFIX AND DEFINED ENV{TAVISK_WINDOWS_PREFIX})
    set(TAVISK_WINDOWS_PREFIX $ENV{TAVISK_WINDOWS_PREFIX})
endif()

# Libraries and headers come from the MinGW-w64 sysroot and our prefix only, never from the
# build machine; programs (pkg-config, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVISK_MINGW} ${TAVISK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TAVISK_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} ${TAVISK_WINDOWS_PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endif()

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
