#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ctl/route.h"
#include "ctl/sink_preview.h"
#include "ctl/stored_records.h"
#include "ctl/transform_chain.h"

namespace agent::ctl {

/// One indicator's way from the store to the sink.
struct IndicatorPreview {
  const StoredRecord* stored = nullptr;
  /// The transforms' steps and the record that reaches the sink, if any.
  TransformChain::Outcome outcome;
  /// What the sink would send for that record.
  std::optional<Delivery> delivery;
};

/// A key that a mapper could not produce for a record, and why.
struct MapFailure {
  std::string node;
  std::string key;
  /// The JSONPath or the rule that failed.
  std::string rule;
  std::string error;

  friend auto operator<=>(const MapFailure&, const MapFailure&) = default;
};

/// Writes a preview as it goes, each indicator as soon as it is known, for people (text) or
/// for scripts (one JSON object per line), and ends with the counts.
class PreviewReport {
 public:
  struct Options {
    bool json = false;
    /// Show what the sink sends, not only the record it receives.
    bool requests = false;
  };

  PreviewReport(const Route& route, Options options) : route_(route), options_(options) {}

  /// The route, the sink's settings that shape its output, where the reading starts and what
  /// the transforms said when they were made; text only, written with the first indicator or the
  /// end, so that nothing is written when the reading fails first.
  void Head(const std::vector<std::string>& sink, const std::string& reading,
            const std::vector<TransformStep>& initialised);
  void Indicator(const IndicatorPreview& preview);
  /// The counts per action, the mapping failures and the refusals.
  void End(const std::vector<TransformStep>& initialised);

 private:
  struct Counts {
    std::int64_t read = 0;
    std::int64_t passed = 0;
    std::int64_t dropped = 0;
    std::int64_t failed_to_map = 0;
    std::int64_t refused = 0;
  };

  void WriteHead();
  std::vector<MapFailure> MapFailures(const TransformChain::Outcome& outcome) const;
  /// The rule text a mapper of the route has for `key`.
  std::string RuleText(const std::string& node, const std::string& key) const;
  std::string Text(const IndicatorPreview& preview, const std::vector<MapFailure>& failures) const;
  std::string Json(const IndicatorPreview& preview, const std::vector<MapFailure>& failures) const;

  const Route& route_;
  Options options_;
  /// The head, until it is written.
  std::string head_;
  /// By the action of the stored indicator, upper case; "-" when it has none.
  std::map<std::string, Counts> counts_;
  std::int64_t skipped_ = 0;
  std::map<MapFailure, std::int64_t> map_failures_;
  std::map<std::string, std::int64_t> refusals_;
};

}  // namespace agent::ctl
