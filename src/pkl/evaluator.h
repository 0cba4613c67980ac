#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent::pkl {

struct EvaluatorOptions {
  /// Folder of the schema modules, given to the evaluator as its module path so that
  /// "modulepath:/pipeline.pkl" resolves; empty: no module path.
  std::filesystem::path schemaDir;
  /// Limit on the whole evaluation, from starting the evaluator to its answer; when it passes,
  /// the evaluator's process group is killed.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  /// The evaluator command as PKL_EXEC would give it; unset: read PKL_EXEC from the environment.
  std::optional<std::string> pklExec;
};

/// The command line that starts the evaluator's server: "pkl server" by default; with PKL_EXEC
/// set and not empty, its words (after removing the first " --server") followed by "server".
std::vector<std::string> EvaluatorCommand(std::string_view pklExec);

/// Evaluates the Pkl module in `file` with a fresh `pkl server` child and returns the result in
/// Pkl's binary encoding. Pkl's own error text is kept in the error.
Result<std::string> EvaluateModule(const std::filesystem::path& file,
                                   const EvaluatorOptions& options);

/// "file://" followed by the absolute path, percent-encoded where a URI requires it.
std::string FileUri(const std::filesystem::path& absolutePath);

/// The schema folder of an installed or built agent: `<exe dir>/../../pkl` in a build tree,
/// `<exe dir>/../share/agent/pkl` after installation; the first that holds "pipeline.pkl".
std::optional<std::filesystem::path> FindSchemaDir(const std::filesystem::path& executable);

/// The running program's own path, from /proc/self/exe.
Result<std::filesystem::path> CurrentExecutable();

}  // namespace agent::pkl
