/*
 * Evaluates a Pkl file and decodes the result into a Root, first looking up the schema directory
 * from the running executable's path when the caller gave none.
 */
#include "config/load.h"

namespace agent::config {

Result<Root> LoadConfig(const std::filesystem::path& path, const NodeClasses& classes,
                        LoadOptions options) {
  if (options.schemaDir.empty()) {
    AGENT_TRY_ASSIGN(auto exe, pkl::CurrentExecutable());
    auto found = pkl::FindSchemaDir(exe);
    if (!found) {
      return Err(Errorf("find the pkl schema modules beside {}: neither {} nor {} exists",
                        exe.string(), (exe.parent_path() / "../../pkl").string(),
                        (exe.parent_path() / "../share/agent/pkl").string()));
    }
    // `options` is this function's own copy, so the caller's settings stay unchanged.
    options.schemaDir = *found;
  }
  AGENT_TRY_ASSIGN(auto encoded, pkl::EvaluateModule(path, options));
  return DecodeConfig(encoded, classes);
}

}  // namespace agent::config
