#pragma once

namespace agent::ctl {

/// Runs `agentctl`: parses the command line and runs the command it names. Returns the exit
/// status: 0 on success, 1 for a problem found, 2 for a wrong command line.
int Execute(int argc, char** argv);

}  // namespace agent::ctl
