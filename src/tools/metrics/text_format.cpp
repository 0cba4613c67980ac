/*
 * Appends the parts of the text format to a string owned by the caller. AppendSample puts a whole
 * line together, sending label values through AppendLabelValue and the number through AppendValue;
 * names and suffixes go out unescaped, so they must be valid already.
 */
#include "tools/metrics/text_format.h"

#include <fmt/format.h>

#include <cmath>

namespace agent::metrics::text {

void AppendHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      // An escaped line feed keeps the help on one line. Double quotes stay as they are, unlike in
      // label values, because help text is not quoted.
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

void AppendSample(std::string& out, std::string_view name, std::string_view suffix,
                  std::span<const std::string> label_names,
                  std::span<const std::string> label_values,
                  std::optional<std::pair<std::string_view, std::string_view>> extra,
                  double value) {
  out += name;
  out += suffix;
  // Without labels the braces are left out altogether.
  if (!label_names.empty() || extra) {
    out += '{';
    bool first = true;
    auto label = [&](std::string_view key, std::string_view val) {
      if (!first) out += ',';
      first = false;
      out += key;
      out += "=\"";
      AppendLabelValue(out, val);
      out += '"';
    };
    // label_values is indexed by the position of the name, so it must hold at least as many
    // entries as label_names.
    for (std::size_t i = 0; i < label_names.size(); ++i) label(label_names[i], label_values[i]);
    if (extra) label(extra->first, extra->second);
    out += '}';
  }
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

}  // namespace agent::metrics::text
