// The precompiled header sets of cmake/PrecompiledHeaders.cmake compile with this empty file.
