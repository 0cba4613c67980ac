#pragma once

#include <sys/types.h>

#include <filesystem>

// The output files this process has open, so that cleaning never deletes a file a sink is still
// writing: rows written into a deleted file are acknowledged and then gone with its last
// descriptor.
namespace agent::files {

/// Notes that a descriptor of the file `fd` refers to is open; each call is undone by one
/// ForgetOpen with the same file.
void NoteOpen(int fd);
/// Undoes one NoteOpen of the file `fd` refers to; call it before closing `fd`.
void ForgetOpen(int fd);
/// Whether `path` names a file that is noted as open, however the path is spelt: files are
/// told apart by device and inode.
bool IsOpen(const std::filesystem::path& path);

}  // namespace agent::files
