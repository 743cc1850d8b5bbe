# Cross-compiling for Windows x64 with Debian's mingw-w64 (posix threads model).
# Test executables run under Wine through scripts/wine-exec.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEILMARK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEILMARK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEILMARK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEILMARK_MINGW_TRIPLE}-windres)

# Third-party libraries built for mingw by scripts/build-third-party.sh.
get_filename_component(VEILMARK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(VEILMARK_THIRD_PARTY_MINGW "${VEILMARK_SOURCE_ROOT}/build/third-party/mingw")

set(CMAKE_FIND_ROOT_PATH /usr/${VEILMARK_MINGW_TRIPLE} "${VEILMARK_THIRD_PARTY_MINGW}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and add_custom_command run target executables through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${VEILMARK_SOURCE_ROOT}/scripts/wine-exec.sh")
