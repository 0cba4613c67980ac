#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace agent::ctl {

/// `text` with every occurrence of each of `secrets` replaced by "<hidden>".
std::string HideSecrets(std::string text, const std::vector<std::string>& secrets);

/// An evaluator's error text with the values of credential keys (`password`, `token`,
/// `saslPassword`, a header's `value`) left out of the source lines it quotes, and its "Value:"
/// lines too when it quotes such a key: what can be shown before the configuration, and so its
/// secrets, is known.
std::string HideCredentialLines(std::string_view text);

}  // namespace agent::ctl
