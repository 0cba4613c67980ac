# How the compiler and linker are run: the compiler cache, the linker, and how much debug
# information each flavour carries. None of it changes what the programs do.

# ccache: precompiled headers are cacheable once ccache ignores the macros and time stamps a
# header precompiles (its "sloppiness"); set here so that no one's own ccache settings matter.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

# mold links the programs, each carrying most of the libraries with their debug information,
# several times faster than the default linker (the agent: 3.9 s against 22.5 s). scripts/setup installs it; without it the
# default linker is used.
find_program(AGENT_MOLD mold)
if(AGENT_MOLD)
  add_link_options(-fuse-ld=mold)
else()
  message(STATUS "mold not found: linking with the default linker")
endif()

# Unity builds: each library compiles its sources in batches, so the headers they share are
# parsed and their templates instantiated once per batch rather than once per file (the test
# programs opt out in agent_test). -DAGENT_UNITY_BUILD=OFF compiles every file on its own, which
# shows a missing include of the project's own headers.
option(AGENT_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(CMAKE_UNITY_BUILD ${AGENT_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# The sanitizer builds keep line tables only (-g1, after the build type's -g): their reports
# still name every frame's file and line, and no one steps through them in a debugger. A test
# unit compiles about a fifth faster under AddressSanitizer, and its object is smaller to link.
if(AGENT_SANITIZE)
  add_compile_options(-g1)
endif()
