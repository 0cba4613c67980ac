# Precompiled headers: the heavy third-party and standard headers that most files include, parsed
# once per build instead of once per file. Each set is compiled by a target of its own and reused
# by every target of its kind (agent_use_precompiled_headers). Only headers found on the include
# path are listed, never a path in the tree, so a precompiled header does not depend on where the
# tree is checked out.
#
# A precompiled header is only used by a unit whose macros agree with the ones it was compiled
# with; CMake adds -Winvalid-pch, which -Werror turns into a build error. Each set's target
# therefore links what its users link, and every unit compiles with -pthread (which defines
# _REENTRANT, as some of the libraries' flags do), so their flags agree.
#
# GCC 12 forgets, for code that comes from a precompiled header, that it is a system header: a
# flow warning such as -Warray-bounds about standard-library code inlined into ours is then
# reported, though the same code compiled without the header is quiet. Three string
# concatenations in tests were written another way for it; do the same when one appears.
add_compile_options(-pthread)

set(AGENT_PCH_STD <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
    <thread> <unordered_map> <utility> <variant> <vector>)

# agent_pch_set(<name> HEADERS <headers>... DEPS <targets>... [OPTIONS <options>...]): the target
# <name> that compiles <headers> with the usage requirements of <targets> and with <options>,
# which every user of the set is compiled with too.
function(agent_pch_set name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS;OPTIONS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  set(${name}_DEPS ${ARG_DEPS} PARENT_SCOPE)
  set(${name}_OPTIONS ${ARG_OPTIONS} PARENT_SCOPE)
endfunction()

# The libraries of src/: the standard library, fmt and tl::expected.
agent_pch_set(agent_pch_lib
  HEADERS ${AGENT_PCH_STD} <fmt/format.h> <tl/expected.hpp>
  DEPS fmt::fmt tl::expected Threads::Threads)

# The sandbox's emulators: the above with the HTTP server library.
agent_pch_set(agent_pch_http
  HEADERS ${AGENT_PCH_STD} <fmt/format.h> <tl/expected.hpp> <httplib.h>
  DEPS fmt::fmt tl::expected Threads::Threads PkgConfig::HTTPLIB)

# The test programs: the above with GoogleTest and GoogleMock, at the tests' own optimisation.
agent_pch_set(agent_pch_test
  HEADERS ${AGENT_PCH_STD} <fmt/format.h> <tl/expected.hpp> <httplib.h> <gtest/gtest.h>
          <gmock/gmock.h>
  DEPS fmt::fmt tl::expected Threads::Threads PkgConfig::HTTPLIB GTest::gmock GTest::gtest
  OPTIONS ${AGENT_TEST_COMPILE_OPTIONS})

# agent_use_precompiled_headers(<target> <set>): compiles <target> with the headers of <set>,
# linking what the set links and with its options, so that the flags agree.
function(agent_use_precompiled_headers target set)
  target_link_libraries(${target} PRIVATE ${${set}_DEPS})
  target_compile_options(${target} PRIVATE ${${set}_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM ${set})
endfunction()
