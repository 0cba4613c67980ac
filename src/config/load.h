#pragma once

#include <filesystem>

#include "base/error.h"
#include "config/decode.h"
#include "config/root.h"
#include "pkl/evaluator.h"

namespace agent::config {

/// Evaluator settings for loading. With `schemaDir` empty, the schema modules are looked up
/// beside the running executable (pkl::FindSchemaDir).
using LoadOptions = pkl::EvaluatorOptions;

/// Evaluates the Pkl file at `path` with the Pkl evaluator and decodes it into the records, its
/// nodes of the given classes.
Result<Root> LoadConfig(const std::filesystem::path& path, const NodeClasses& classes,
                        LoadOptions options = {});

}  // namespace agent::config
