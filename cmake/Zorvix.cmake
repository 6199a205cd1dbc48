# Build helpers shared by every component.
#
# Every target made by these helpers compiles the heavy headers (the standard
# library, Asio, cJSON, fmt and, for tests, GoogleTest) from a precompiled
# header instead of parsing them again in each file. A precompiled header is
# only usable with the compiler flags it was made with, and libraries (-fPIC),
# programs (-fPIE) and test programs (GoogleTest's definitions) differ, so there
# is one small host target per kind; every target of that kind reuses the
# host's header (REUSE_FROM). Each kind gets its host's usage requirements
# (zorvix_base, zorvix_test_base) so that its flags match the host's exactly;
# where they do not, the compiler warns (-Winvalid-pch) and parses the headers.

set(ZORVIX_PCH_HEADERS
  <algorithm> <array> <atomic> <cerrno> <chrono> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional> <map> <memory>
  <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view>
  <thread> <unordered_map> <utility> <vector>
  <asio.hpp> <cjson/cJSON.h> <fmt/format.h>)
set(ZORVIX_TEST_PCH_HEADERS ${ZORVIX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# What every translation unit is compiled with. The precompiled header puts
# Asio's declarations into every file, and they refer to its error categories,
# so every target links Asio's implementation: one file compiled once
# (zorvix_asio, common/CMakeLists.txt), built with ASIO_SEPARATE_COMPILATION
# like everything else. Every translation unit must also agree on how Asio
# allocates aligned memory: its detection depends on which standard headers
# came first, so it is fixed here.
add_library(zorvix_asio_config INTERFACE)
target_compile_definitions(zorvix_asio_config INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC ASIO_SEPARATE_COMPILATION)
target_include_directories(zorvix_asio_config INTERFACE ${ASIO_INCLUDE_DIR})
add_library(zorvix_base INTERFACE)
target_link_libraries(zorvix_base INTERFACE
  zorvix_asio_config zorvix_asio PkgConfig::CJSON fmt::fmt Threads::Threads)

# What every test program is compiled with: tests find fixtures through
# ZORVIX_SOURCE_DIR and the built programs through ZORVIX_BINARY_DIR.
add_library(zorvix_test_base INTERFACE)
target_compile_definitions(zorvix_test_base INTERFACE
  ZORVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZORVIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(zorvix_test_base INTERFACE zorvix_base GTest::gtest GTest::gmock)
# Test code itself is compiled without optimisation: the code under test comes
# from the libraries (optimised as the build type says), while optimising the
# expanded GoogleTest macros costs a third of a test file's compile time and
# buys nothing. The test precompiled header is made with the same flag.
target_compile_options(zorvix_test_base INTERFACE -O0)

# The hosts: one empty file each, compiled only for its precompiled header.
if(ZORVIX_PCH)
  set(pch_dir ${CMAKE_BINARY_DIR}/zorvix_pch)
  file(CONFIGURE OUTPUT ${pch_dir}/host_lib.cpp CONTENT "// The precompiled header's host.\n")
  file(CONFIGURE OUTPUT ${pch_dir}/host_main.cpp CONTENT "int main() { return 0; }\n")
  add_library(zorvix_pch_library STATIC EXCLUDE_FROM_ALL ${pch_dir}/host_lib.cpp)
  target_link_libraries(zorvix_pch_library PUBLIC zorvix_base)
  add_executable(zorvix_pch_program EXCLUDE_FROM_ALL ${pch_dir}/host_main.cpp)
  target_link_libraries(zorvix_pch_program PRIVATE zorvix_base)
  add_executable(zorvix_pch_tests EXCLUDE_FROM_ALL ${pch_dir}/host_main.cpp)
  target_link_libraries(zorvix_pch_tests PRIVATE zorvix_test_base)
  target_precompile_headers(zorvix_pch_library PRIVATE ${ZORVIX_PCH_HEADERS})
  target_precompile_headers(zorvix_pch_program PRIVATE ${ZORVIX_PCH_HEADERS})
  target_precompile_headers(zorvix_pch_tests PRIVATE ${ZORVIX_TEST_PCH_HEADERS})
endif()

# Unity builds: the sources of a target are compiled a few at a time as one
# translation unit, which parses and instantiates what they share once. That
# more than halves the build, the bulk of CI's time on a small machine. Files
# whose file-local names clash with a neighbour's (or that a neighbour's
# using-declarations would make ambiguous) are compiled on their own; they are
# listed here, relative to the source tree.
set(ZORVIX_UNITY_EXCLUDE
  Switchboard/lists/LogicalIO.cpp
  Switchboard/lists/tests/logical_lists_test.cpp
  Switchboard/status/tests/route_status_test.cpp
  bushub/tests/peers_test.cpp
  bushub/tests/scheduled_test.cpp
  common/tests/connection_manager_test.cpp
  common/tests/connection_point_test.cpp
  protobridge/daemon/tests/protobridge_process_test.cpp
  protoframework/Timer.cpp
  protobridge/probel/ProbelNameQueries.cpp
  protobridge/probel/tests/probel_names_test.cpp
  statewarden/tests/platform_actions_test.cpp
  statewarden/tests/statewarden_process_test.cpp
  tablesqueeze/MatricesDecoder.cpp
  tablesqueeze/PortTree.cpp
  tablesqueeze/tests/matrices_roundtrip_test.cpp
  tablesqueeze/tests/utilities_test.cpp
  zorvixrouter/boards/ZorvixIOBWriters.cpp
  zorvixrouter/deviceinfo/DeviceViews.cpp
  zorvixrouter/deviceinfo/FrameStatus.cpp
  zorvixrouter/deviceinfo/tests/device_settings_test.cpp
  zorvixrouter/frame/SdiCrosspoints.cpp
  zorvixrouter/logical/RouteTables.cpp)

function(zorvix_unity target)
  if(NOT ZORVIX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${srcs})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    if(rel IN_LIST ZORVIX_UNITY_EXCLUDE)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# zorvix_precompiled(<target> library|program|tests)
# Gives a target made without the helpers the precompiled header of its kind
# (and the usage requirements that make its flags match). C files keep
# ordinary compilation.
function(zorvix_precompiled target kind)
  zorvix_unity(${target})
  if(kind STREQUAL "tests")
    target_link_libraries(${target} PRIVATE zorvix_test_base)
  elseif(kind STREQUAL "library")
    target_link_libraries(${target} PUBLIC zorvix_base)
  else()
    target_link_libraries(${target} PRIVATE zorvix_base)
  endif()
  if(NOT ZORVIX_PCH)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.c$")
  if(srcs)
    set_source_files_properties(${srcs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM zorvix_pch_${kind})
endfunction()

# zorvix_library(<name> [DIR <folder>] [EXCLUDE paths...] [LIBS ...])
# A static library of every .cpp below <folder> (default: the calling folder),
# leaving out its tests/, fuzz/, testing/ and main.cpp files and the EXCLUDE
# files and folders (relative to <folder>; a folder is a library of its own).
function(zorvix_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;EXCLUDE" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|testing)/")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(path ${ARG_EXCLUDE})
    foreach(src ${srcs})
      string(FIND "${src}" "${folder}/${path}/" below)
      if(src STREQUAL "${folder}/${path}" OR below EQUAL 0)
        list(REMOVE_ITEM srcs ${src})
      endif()
    endforeach()
  endforeach()
  if(NOT srcs)
    # A component whose sources have not come in yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  zorvix_precompiled(${name} library)
endfunction()

# zorvix_tests(<name> [LIBS ...])
# One GoogleTest executable of every *_test.cpp in the calling folder's tests/, each test
# registered with CTest (listed when CTest runs, not at every build). Tests find
# fixtures through ZORVIX_SOURCE_DIR and the built programs through ZORVIX_BINARY_DIR.
function(zorvix_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zorvix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  zorvix_precompiled(${name} tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TZ=UTC;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# zorvix_fuzz_targets([LIBS ...])
# Every fuzz/*_fuzz.cpp of the calling folder defines LLVMFuzzerTestOneInput. With
# ZORVIX_FUZZ (clang) it becomes a libFuzzer binary; otherwise it is linked
# with a replay driver and run by CTest over its seed corpus
# <folder>/fuzz/corpus/<target>/, so every build exercises it.
function(zorvix_fuzz_targets)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/fuzz/*_fuzz.cpp)
  foreach(src ${srcs})
    get_filename_component(target ${src} NAME_WE)
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    zorvix_precompiled(${target} program)
    if(ZORVIX_FUZZ)
      # Compiled like everything else (the fuzz build instruments every file
      # with -fsanitize=fuzzer-no-link); linking adds libFuzzer's main.
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
      target_link_libraries(${target} PRIVATE zorvix_fuzz_replay)
      add_test(NAME ${target}_replay
        COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY ZORVIX_FUZZ_TARGETS ${target})
  endforeach()
endfunction()

# zorvix_program(<name> <main.cpp> [LIBS ...])
function(zorvix_program name main)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  zorvix_precompiled(${name} program)
endfunction()

# zorvix_test_programs(<test target> <program>...)
# The tests of <test target> start these programs as processes (through the
# process kit in common/testing): building the tests builds the programs.
# The programs may be defined in folders added later.
function(zorvix_test_programs tests)
  if(TARGET ${tests})
    add_dependencies(${tests} ${ARGN})
  endif()
endfunction()
