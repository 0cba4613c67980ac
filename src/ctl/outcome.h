#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace agent::ctl {

/// Exit statuses of every command.
inline constexpr int kExitOk = 0;
/// The command ran and found a problem, or could not do what was asked.
inline constexpr int kExitProblem = 1;
/// The command line was wrong.
inline constexpr int kExitUsage = 2;

/// A command line that asks for something impossible, such as a time that is not RFC 3339: the
/// command ends with kExitUsage.
struct UsageError {
  std::string message;
  std::string Error() const { return message; }
};

/// A usage error with `message`.
Error Usage(std::string message);

/// Writes "agentctl: <error>" on standard error and returns the exit status it calls for.
int Report(const Error& error);

}  // namespace agent::ctl
