# Cross-compiling for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QTT_MINGW_TRIPLE x86_64-w64-mingw32)

# Debian ships the compiler in a win32 and a posix threading flavour; only the
# posix one has std::thread in GCC 12, so it is preferred where both exist.
find_program(CMAKE_CXX_COMPILER NAMES ${QTT_MINGW_TRIPLE}-g++-posix ${QTT_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${QTT_MINGW_TRIPLE}-gcc-posix ${QTT_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${QTT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QTT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

