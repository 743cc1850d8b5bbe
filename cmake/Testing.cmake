# Test registration.
#
#   veilmark_add_test(<name> SOURCES <files...>
#                     [LIBRARIES <targets...>]
#                     [DESKTOP] [WINDOWS_ONLY]
#                     [TIMEOUT <seconds>]            (default 60)
#                     [ENVIRONMENT <VAR=value...>]
#                     [DEPENDS_ON_TARGETS <targets...>])
#
# Builds the GoogleTest executable <name> (linked with veilmark_test_main,
# which brings GoogleTest, GoogleMock and the helpers of
# <veilmark/testing/support.hpp>) and registers it as one ctest test.
# Under the windows preset the test runs under Wine and needs the wine_env
# fixture. DESKTOP: the test uses the shared Wine desktop (windows that must
# be shown or focused, input, hotkeys, hooks, foreground, tray, menus, fixed
# pipe/mutex names) and never runs at the same time as another DESKTOP test.
# WINDOWS_ONLY: not built in the host preset. DEPENDS_ON_TARGETS: programs
# the test starts (helpers, Veilmark, veilmark-config), built before it.
#
#   veilmark_add_test_helper(<name> SOURCES <files...> [LIBRARIES <targets...>]
#                            [WINDOWS_ONLY])
#
# A small program that tests start as a second process. Every executable of
# the build lands in ${CMAKE_BINARY_DIR}/bin, so a test finds it beside
# itself: veilmark::testing::executable_dir() / "<name>.exe".
#
# Every test gets the environment variables VEILMARK_TEST_NAME (the ctest
# name) and VEILMARK_SOURCE_DIR (the source tree, a Linux path; under Wine
# it resolves on drive Z:, the current drive of every test).

set(VEILMARK_TEST_DEFAULT_TIMEOUT 60)

# Test programs carry no debug information: the libraries are built with it
# for the shipped programs, but copied into some fifty test programs it
# would fill gigabytes, slow every link, and Wine reads it all into memory
# at each start. Symbols stay, so a crash still names its functions.
function(veilmark_lean_test_binary target)
  if(VEILMARK_WINDOWS)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()
# Their sources are compiled without it too under the windows preset (-g0):
# it would be thrown away at the link. The host preset keeps its -g1 for
# the sanitizers' reports. The windows preset also compiles the test
# sources (not the code they test, which keeps the product's -O2) with -O1:
# about a fifth less compile time for each, and their speed does not matter.
function(veilmark_lean_test_sources target)
  if(VEILMARK_WINDOWS)
    target_compile_options(${target} PRIVATE -g0 -O1)
  endif()
endfunction()
set(VEILMARK_WINE_DIR "${CMAKE_BINARY_DIR}/wine")
set(VEILMARK_SCRIPTS_DIR "${PROJECT_SOURCE_DIR}/scripts")

# Properties every test gets; under Wine also the wine_env fixture.
function(veilmark_set_test_properties name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DESKTOP" "TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${VEILMARK_TEST_DEFAULT_TIMEOUT})
  endif()
  set(env
    "VEILMARK_TEST_NAME=${name}"
    "VEILMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ${arg_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(VEILMARK_WINDOWS)
    list(APPEND env "VEILMARK_WINE_DIR=${VEILMARK_WINE_DIR}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_env LABELS wine)
    if(arg_DESKTOP)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
    endif()
  endif()
  set_property(TEST ${name} PROPERTY ENVIRONMENT "${env}")
endfunction()

function(veilmark_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DESKTOP;WINDOWS_ONLY" "TIMEOUT"
    "SOURCES;LIBRARIES;ENVIRONMENT;DEPENDS_ON_TARGETS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veilmark_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "veilmark_add_test(${name}): SOURCES is required")
  endif()
  if(arg_WINDOWS_ONLY AND NOT VEILMARK_WINDOWS)
    return()
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE veilmark_test_main ${arg_LIBRARIES})
  veilmark_lean_test_binary(${name})
  veilmark_lean_test_sources(${name})
  if(arg_DEPENDS_ON_TARGETS)
    add_dependencies(${name} ${arg_DEPENDS_ON_TARGETS})
  endif()

  # One ctest test per executable; the emulator (Wine) comes from the
  # target's CROSSCOMPILING_EMULATOR under the windows preset.
  add_test(NAME ${name} COMMAND ${name})
  set(pass)
  if(arg_DESKTOP)
    list(APPEND pass DESKTOP)
  endif()
  if(arg_TIMEOUT)
    list(APPEND pass TIMEOUT ${arg_TIMEOUT})
  endif()
  veilmark_set_test_properties(${name} ${pass} ENVIRONMENT ${arg_ENVIRONMENT})
endfunction()

function(veilmark_add_test_helper name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS_ONLY" "" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veilmark_add_test_helper(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_WINDOWS_ONLY AND NOT VEILMARK_WINDOWS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  veilmark_lean_test_binary(${name})
  veilmark_lean_test_sources(${name})
endfunction()

# The Wine environment: set up once before the Windows tests, torn down after.
if(VEILMARK_WINDOWS)
  add_test(NAME wine_env_setup
    COMMAND bash "${VEILMARK_SCRIPTS_DIR}/wine-env.sh" setup "${VEILMARK_WINE_DIR}")
  set_tests_properties(wine_env_setup PROPERTIES
    FIXTURES_SETUP wine_env TIMEOUT 1800 LABELS wine)
  add_test(NAME wine_env_cleanup
    COMMAND bash "${VEILMARK_SCRIPTS_DIR}/wine-env.sh" cleanup "${VEILMARK_WINE_DIR}")
  set_tests_properties(wine_env_cleanup PROPERTIES
    FIXTURES_CLEANUP wine_env TIMEOUT 120 LABELS wine)
endif()
