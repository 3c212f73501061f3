# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread model:
# GCC's std::mutex and std::thread, which GoogleTest needs), running under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wineprefix)

# A Windows Qt (scripts/qt-windows) is looked for inside its prefix as in the sysroot.
set(ENVOI_QT_PREFIX "" CACHE PATH "Prefix of a Qt 6 built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ENVOI_QT_PREFIX)
if(ENVOI_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ENVOI_QT_PREFIX})
endif()
