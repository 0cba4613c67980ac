#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/metrics/family.h"

namespace agent::metrics {

/// Upper bounds used by a histogram registered without its own: 5 ms to 10 s.
const std::vector<double>& DefaultBuckets();

/// A set of uniquely named metric families, rendered together in the Prometheus text format.
/// Registration and rendering are safe from any thread; families stay alive while referenced.
class Registry {
 public:
  /// Errors: a name or label name outside the Prometheus grammar, a repeated label name, or a
  /// name already registered here.
  Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string name, std::string help,
                                                    std::vector<std::string> label_names);
  Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string name, std::string help,
                                                std::vector<std::string> label_names);
  /// A gauge family whose series report the age of a stored instant (see Age).
  Result<std::shared_ptr<AgeVec>> NewAgeVec(std::string name, std::string help,
                                            std::vector<std::string> label_names);
  /// `bounds` must be strictly increasing; empty means DefaultBuckets(). The label "le" is
  /// reserved for the buckets.
  Result<std::shared_ptr<HistogramVec>> NewHistogramVec(std::string name, std::string help,
                                                        std::vector<std::string> label_names,
                                                        std::vector<double> bounds = {});

  /// The whole registry in the text exposition format 0.0.4 (see text::kContentType): families
  /// in name order, series in label-value order; families without series are left out.
  std::string Render() const;

 private:
  Status Add(const std::shared_ptr<Family>& family);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Family>, std::less<>> families_;
};

/// The process-wide registry that the metrics endpoint serves.
Registry& DefaultRegistry();

}  // namespace agent::metrics
