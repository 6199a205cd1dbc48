# Build helpers shared by every component.

# zorvix_library(<name> [DIR <folder>] [LIBS ...])
# A static library of every .cpp below <folder> (default: the calling folder),
# leaving out its tests/, fuzz/, testing/ and main.cpp files.
function(zorvix_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|testing)/")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    # A component whose sources have not come in yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# zorvix_tests(<name> [LIBS ...])
# One GoogleTest executable of every *_test.cpp in the calling folder's tests/, each test
# registered with CTest. Tests find fixtures through ZORVIX_SOURCE_DIR and the
# built programs through ZORVIX_BINARY_DIR.
function(zorvix_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zorvix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZORVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZORVIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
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
    if(ZORVIX_FUZZ)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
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
