/*
 * Replaces secrets in text with one fixed marker, found either by their known values or, while
 * those are unknown, by the keys they are assigned to.
 */
#include "ctl/redact.h"

#include <regex>

namespace agent::ctl {

namespace {
constexpr std::string_view kHidden = "<hidden>";
}  // namespace

std::string HideSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty string is found at every position, so the loop below would insert markers without
    // end.
    if (secret.empty()) continue;
    // The search resumes behind the marker; otherwise the secret "hidden" would be found inside it
    // again and again.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kHidden.size())) {
      text.replace(at, secret.size(), kHidden);
    }
  }
  return text;
}

std::string HideCredentialLines(std::string_view text) {
  static const std::regex assignment(R"(\b(password|token|saslPassword|value)\s*=)");
  std::vector<std::string> lines;
  bool quotes_credential = false;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    std::smatch match;
    if (std::regex_search(line, match, assignment)) {
      // The match ends at the equals sign, so `password = "x"` becomes `password = <hidden>`.
      line = line.substr(0, static_cast<std::size_t>(match.position(0) + match.length(0))) + " " +
             std::string(kHidden);
      quotes_credential = true;
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    // This needs a second pass, because a "Value: " line may come before the assignment that makes
    // it sensitive.
    out += quotes_credential && lines[i].starts_with("Value: ") ? "Value: " + std::string(kHidden)
                                                                : lines[i];
  }
  return out;
}

}  // namespace agent::ctl
