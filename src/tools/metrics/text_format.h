#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Pieces of the Prometheus text exposition format, version 0.0.4.
namespace agent::metrics::text {

/// The Content-Type of a rendered registry.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

/// A HELP text with backslashes and line feeds escaped.
void AppendHelp(std::string& out, std::string_view help);
/// A label value with backslashes, double quotes and line feeds escaped.
void AppendLabelValue(std::string& out, std::string_view value);
/// A sample value in its shortest exact form; +Inf, -Inf and NaN as the format spells them.
void AppendValue(std::string& out, double value);

/// One sample line: `<name><suffix>{<labels>[,<extra>]} <value>`.
void AppendSample(std::string& out, std::string_view name, std::string_view suffix,
                  std::span<const std::string> label_names,
                  std::span<const std::string> label_values,
                  std::optional<std::pair<std::string_view, std::string_view>> extra, double value);

}  // namespace agent::metrics::text
