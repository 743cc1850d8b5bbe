# Third-party libraries, as targets:
#   veilmark::re2        RE2 (regular expressions)
#   veilmark::brotlidec  Brotli decoder (with brotlicommon)
#   veilmark::httplib    cpp-httplib, the full header-only library (both builds)
#   GTest::gtest, GTest::gmock   GoogleTest, built from Debian's sources
# Windows build: RE2 and Brotli come from build/third-party/mingw (made by
# scripts/build-third-party.sh). Host build: Debian's libre2-dev and
# libbrotli-dev.

set(VEILMARK_SETUP_HINT
  "Run as root: bash scripts/setup-debian.sh && bash scripts/build-third-party.sh")

function(veilmark_missing what)
  message(FATAL_ERROR "${what} is missing. ${VEILMARK_SETUP_HINT}")
endfunction()

if(VEILMARK_WINDOWS)
  if(NOT VEILMARK_THIRD_PARTY_MINGW)
    set(VEILMARK_THIRD_PARTY_MINGW "${PROJECT_SOURCE_DIR}/build/third-party/mingw")
  endif()
  set(_tp "${VEILMARK_THIRD_PARTY_MINGW}")
  foreach(_lib re2 brotlidec brotlicommon)
    if(NOT EXISTS "${_tp}/lib/lib${_lib}.a")
      veilmark_missing("${_tp}/lib/lib${_lib}.a (mingw build of ${_lib})")
    endif()
  endforeach()

  add_library(veilmark::re2 STATIC IMPORTED GLOBAL)
  set_target_properties(veilmark::re2 PROPERTIES
    IMPORTED_LOCATION "${_tp}/lib/libre2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_tp}/include")

  add_library(veilmark_brotlicommon STATIC IMPORTED GLOBAL)
  set_target_properties(veilmark_brotlicommon PROPERTIES
    IMPORTED_LOCATION "${_tp}/lib/libbrotlicommon.a")
  add_library(veilmark::brotlidec STATIC IMPORTED GLOBAL)
  set_target_properties(veilmark::brotlidec PROPERTIES
    IMPORTED_LOCATION "${_tp}/lib/libbrotlidec.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_tp}/include"
    INTERFACE_LINK_LIBRARIES veilmark_brotlicommon)
else()
  find_package(PkgConfig)
  if(NOT PKG_CONFIG_FOUND)
    veilmark_missing("pkg-config")
  endif()
  pkg_check_modules(VEILMARK_RE2 QUIET IMPORTED_TARGET GLOBAL re2)
  if(NOT VEILMARK_RE2_FOUND)
    veilmark_missing("RE2 for the host (Debian package libre2-dev)")
  endif()
  pkg_check_modules(VEILMARK_BROTLIDEC QUIET IMPORTED_TARGET GLOBAL libbrotlidec)
  if(NOT VEILMARK_BROTLIDEC_FOUND)
    veilmark_missing("Brotli for the host (Debian package libbrotli-dev)")
  endif()
  add_library(veilmark::re2 ALIAS PkgConfig::VEILMARK_RE2)
  add_library(veilmark::brotlidec ALIAS PkgConfig::VEILMARK_BROTLIDEC)
endif()

# cpp-httplib: Debian's -dev package holds declarations only, so both builds
# use the whole header taken from the source package by
# scripts/build-third-party.sh.
if(NOT VEILMARK_THIRD_PARTY_HTTPLIB)
  set(VEILMARK_THIRD_PARTY_HTTPLIB "${PROJECT_SOURCE_DIR}/build/third-party/cpp-httplib")
endif()
if(NOT EXISTS "${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h")
  veilmark_missing("${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h (cpp-httplib)")
endif()
# The settings program's server needs the request-head limits and the
# bounded queue of scripts/patches/cpp-httplib, and its listening thread must
# block in accept() on Windows when given no idle interval; a header made before them is
# refused.
file(STRINGS "${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h" _httplib_patched
  LIMIT_COUNT 1 REGEX "set_request_head_timeout")
file(STRINGS "${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h" _httplib_queue_patched
  LIMIT_COUNT 1 REGEX "max_queued_")
file(STRINGS "${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h" _httplib_accept_patched
  LIMIT_COUNT 1 REGEX "blocks in accept\\(\\) on")
if(NOT _httplib_patched OR NOT _httplib_queue_patched OR NOT _httplib_accept_patched)
  message(FATAL_ERROR "${VEILMARK_THIRD_PARTY_HTTPLIB}/include/httplib.h lacks this project's patches "
    "(scripts/patches/cpp-httplib). Run: bash scripts/build-third-party.sh")
endif()
add_library(veilmark::httplib INTERFACE IMPORTED GLOBAL)
# The library's listen backlog of 5 refuses (or, on Linux, delays by a second)
# a connection that arrives with a few others before the accept loop takes
# them: the server's own queue, stamped at acceptance and bounded, is where
# connections wait.
set_target_properties(veilmark::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VEILMARK_THIRD_PARTY_HTTPLIB}/include"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VEILMARK_THIRD_PARTY_HTTPLIB}/include"
  INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_LISTEN_BACKLOG=512")
if(VEILMARK_WINDOWS)
  set_property(TARGET veilmark::httplib PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)
else()
  find_package(Threads REQUIRED)
  set_property(TARGET veilmark::httplib PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()

# GoogleTest from Debian's sources (package googletest), built with this
# project's compiler and flags.
if(VEILMARK_BUILD_TESTS)
  set(VEILMARK_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${VEILMARK_GOOGLETEST_SOURCE}/CMakeLists.txt")
    veilmark_missing("GoogleTest sources in ${VEILMARK_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # mingw-w64 with the posix threads model: GoogleTest is thread-safe there.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory("${VEILMARK_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/googletest"
    EXCLUDE_FROM_ALL SYSTEM)
  foreach(_gt gtest gmock gtest_main gmock_main)
    if(TARGET ${_gt})
      # Their own sources do not meet this project's warning flags.
      target_compile_options(${_gt} PRIVATE -w)
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
  if(NOT TARGET GTest::gmock)
    add_library(GTest::gmock ALIAS gmock)
  endif()
endif()
