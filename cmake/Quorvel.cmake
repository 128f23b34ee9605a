# Shared helpers for every folder's CMakeLists.txt.

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(quorvel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quorvel_add_gtest(name SOURCES a.cpp b.cpp LIBS x y [LABELS module [threaded]])
# One GoogleTest binary per module, registered with CTest. The label
# "threaded" marks a binary whose tests start threads: the ThreadSanitizer
# pass of scripts/test builds the target quorvel_threaded_tests (every such
# binary, with the programs it depends on) and runs the tests labelled so.
# A binary that runs other programs of the tree depends on them
# (add_dependencies), so that building it builds them.
function(quorvel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(QUORVEL_SANITIZE)
    # Test bodies are long runs of assertion macros that -O2 under the
    # sanitizers spends most of the build on; the code under test keeps its
    # optimisation, only the tests' own sources are built for debugging.
    target_compile_options(${name} PRIVATE -Og)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  if(ARG_LABELS)
    # The labels go on the discovered tests from a file of our own: passed
    # through gtest_discover_tests, a list of labels arrives as its first item.
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file}
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
  if("threaded" IN_LIST ARG_LABELS)
    if(NOT TARGET quorvel_threaded_tests)
      add_custom_target(quorvel_threaded_tests)
    endif()
    add_dependencies(quorvel_threaded_tests ${name})
  endif()
endfunction()

# quorvel_add_bench(name SOURCES a.cpp LIBS x y)
function(quorvel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# quorvel_add_fuzz(name SOURCES a.cpp LIBS x y)
# With QUORVEL_FUZZ=ON (clang): a libFuzzer binary. Otherwise the same target
# linked with a replay main, and a CTest case that replays fuzz/corpus/<name>/.
function(quorvel_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(QUORVEL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
