/*
 * Translates the error of a failed request into failures listed by indicator id. FailuresOf
 * chooses the route: a partial error with data goes to Refused, which matches refusals to sent
 * indicators by value, and any other error marks every sent indicator. Both routes use IdOf, and
 * one unparsable id among the failed indicators turns the whole result into an error.
 */
#include "service/cybertrace_failures.h"

#include <string_view>
#include <unordered_map>

#include "transport/rest/cybertrace_api.h"

namespace agent::service {
namespace {

Result<domain::UUID> IdOf(const Error& error, const domain::CTIndicator& indicator) {
  auto id = domain::UUID::Parse(indicator.ID);
  if (!id) return Err(Wrapf(error, "indicator id \"{}\" is not a UUID", indicator.ID));
  return *id;
}

/// The sent indicators of each value, in order, and how many of them are matched already.
struct SentWithValue {
  std::vector<const domain::CTIndicator*> indicators;
  // Doubles as the index of the next indicator to match.
  std::size_t matched = 0;
};

Result<std::vector<domain::IndicatorError>> Refused(
    const Error& error, const std::vector<domain::CTErrorIndicator>& refusals,
    const std::vector<domain::CTIndicator>& sent) {
  // Keys and pointers refer into `sent`, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, SentWithValue> by_value;
  for (const domain::CTIndicator& indicator : sent) {
    by_value[indicator.Indicator].indicators.push_back(&indicator);
  }
  std::vector<domain::IndicatorError> failures;
  for (const domain::CTErrorIndicator& refusal : refusals) {
    const auto found = by_value.find(refusal.Indicator);
    if (found == by_value.end()) {
      return Err(Wrapf(error, "refused indicator \"{}\" was not sent", refusal.Indicator));
    }
    SentWithValue& same = found->second;
    if (same.matched == same.indicators.size()) continue;
    // Takes the next unmatched indicator and advances the count: if value A was sent with ids 1
    // and 2, the first refusal of A fails 1, the second fails 2, and a third is skipped above.
    AGENT_TRY_ASSIGN(const domain::UUID id, IdOf(error, *same.indicators[same.matched++]));
    failures.push_back({id, refusal.Reason});
  }
  return failures;
}

}  // namespace

Result<std::vector<domain::IndicatorError>> FailuresOf(
    const Error& error, const std::vector<domain::CTIndicator>& sent) {
  if (const auto* partial = error.As<rest::CTPartialError>();
      partial != nullptr && !partial->GetData().empty()) {
    return Refused(error, partial->GetData(), sent);
  }
  std::vector<domain::IndicatorError> failures;
  failures.reserve(sent.size());
  for (const domain::CTIndicator& indicator : sent) {
    AGENT_TRY_ASSIGN(const domain::UUID id, IdOf(error, indicator));
    failures.push_back({id, error.message()});
  }
  return failures;
}

}  // namespace agent::service
