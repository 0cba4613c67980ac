/*
 * Turns metric series into sample lines of the text exposition format. Vec::RenderSamples calls
 * the RenderSeries overload for its series type once per label-value tuple, holding the family's
 * shared lock. Counters, gauges and ages give one sample each, histograms one per bucket plus a
 * sum and a count.
 */
#include "tools/metrics/family.h"

#include "tools/metrics/text_format.h"

namespace agent::metrics {

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::Counter:
      return "counter";
    case Type::Gauge:
      return "gauge";
    case Type::Histogram:
      return "histogram";
  }
  return "untyped";
}

void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Counter& series) {
  text::AppendSample(out, family.Name(), "", family.LabelNames(), values, std::nullopt,
                     series.Value());
}

void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Gauge& series) {
  text::AppendSample(out, family.Name(), "", family.LabelNames(), values, std::nullopt,
                     series.Value());
}

void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Age& series) {
  // The age is worked out against the clock at rendering, so it can change between renderings
  // without a new Set.
  text::AppendSample(out, family.Name(), "", family.LabelNames(), values, std::nullopt,
                     series.Value(std::chrono::system_clock::now()));
}

void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Histogram& series) {
  const Histogram::Snapshot snapshot = series.Collect();
  const auto& bounds = series.Bounds();
  std::string bound;
  for (std::size_t i = 0; i < snapshot.cumulative.size(); ++i) {
    bound.clear();
    // Entries past the last bound belong to the open bucket: with bounds 1 and 5 and three
    // cumulative entries, the le labels are 1, 5 and +Inf.
    if (i < bounds.size()) {
      text::AppendValue(bound, bounds[i]);
    } else {
      bound = "+Inf";
    }
    text::AppendSample(out, family.Name(), "_bucket", family.LabelNames(), values,
                       std::pair<std::string_view, std::string_view>("le", bound),
                       static_cast<double>(snapshot.cumulative[i]));
  }
  text::AppendSample(out, family.Name(), "_sum", family.LabelNames(), values, std::nullopt,
                     snapshot.sum);
  // Bucket counts are cumulative, so the last one is the total; back() needs at least one entry.
  text::AppendSample(out, family.Name(), "_count", family.LabelNames(), values, std::nullopt,
                     static_cast<double>(snapshot.cumulative.back()));
}

}  // namespace agent::metrics
