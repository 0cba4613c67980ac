/*
 * Turns errors into a line on standard error and an exit status, telling usage errors apart by
 * type.
 */
#include "ctl/outcome.h"

namespace agent::ctl {

Error Usage(std::string message) { return Error::From(UsageError{std::move(message)}); }

int Report(const Error& error) {
  std::fprintf(stderr, "agentctl: %s\n", error.what());
  return error.As<UsageError>() != nullptr ? kExitUsage : kExitProblem;
}

}  // namespace agent::ctl
