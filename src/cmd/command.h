#pragma once

namespace agent::cmd {

/// Runs the `agent` command: parses the flags, prepares the working directories, assembles the
/// application and runs it until SIGINT or SIGTERM. Returns the process exit status.
int Execute(int argc, char** argv);

}  // namespace agent::cmd
