# agent_library(<name> [DEPS <targets>...]): a static library of every .cpp below the current folder.
function(agent_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC)
  agent_compile_in_batches(${name} ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  agent_use_precompiled_headers(${name} agent_pch_lib)
endfunction()

# agent_add_subdirectories(): adds every direct child folder that has a CMakeLists.txt, in name order.
function(agent_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# agent_test(<name> [DEPS <targets>...] [LABELS <labels>...]): one GoogleTest executable of every
# *_test.cpp in the current folder, registered with CTest as one test.
function(agent_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # Most test programs are one to three files, much of them GoogleTest that the precompiled header
  # already holds: compiling them in batches would gain little and make their helpers' names
  # collide.
  agent_use_precompiled_headers(${name} agent_pch_test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    AGENT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" AGENT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # One CTest entry per executable: starting a process per test case costs more than the cases
  # themselves, most of all under the sanitizers. GoogleTest still reports every case.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "PATH=${PROJECT_SOURCE_DIR}/.tools/bin:$ENV{PATH}" TIMEOUT 900)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# agent_fuzzer(<name> <source> [DEPS <targets>...]): with -DAGENT_FUZZ=ON and clang, a libFuzzer
# executable of <source>, which defines LLVMFuzzerTestOneInput; run it on its folder's corpus for
# coverage-guided fuzzing. Every build replays the same target through the corpus as a test.
option(AGENT_FUZZ "Build the libFuzzer targets (clang only)" OFF)
function(agent_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT AGENT_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
