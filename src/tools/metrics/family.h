#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/metrics/series.h"

namespace agent::metrics {

enum class Type { Counter, Gauge, Histogram };

/// "counter", "gauge" or "histogram", as written on the TYPE line.
std::string_view TypeName(Type type);

/// A named metric family with fixed label names; its series are rendered by the registry.
class Family {
 public:
  Family(std::string name, std::string help, std::vector<std::string> label_names, Type type)
      : name_(std::move(name)),
        help_(std::move(help)),
        label_names_(std::move(label_names)),
        type_(type) {}
  virtual ~Family() = default;
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& LabelNames() const { return label_names_; }
  Type GetType() const { return type_; }

  /// Appends the sample lines of every series, in label-value order; nothing when there is none.
  virtual void RenderSamples(std::string& out) const = 0;

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  Type type_ = Type::Counter;
};

/// Sample lines of one series of `family`.
void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Counter& series);
void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Gauge& series);
void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Histogram& series);
void RenderSeries(std::string& out, const Family& family, std::span<const std::string> values,
                  const Age& series);

/// Orders label-value tuples so that lookups by string_view need no allocation.
struct LabelValuesLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](std::string_view x, std::string_view y) { return x < y; });
  }
};

/// A family whose series of type S are selected by label values and created on first use.
/// Lookups of existing series take a shared lock only; callers on a hot path keep the
/// returned reference, which stays valid as long as the family.
template <class S>
class Vec final : public Family {
 public:
  using Factory = std::function<std::unique_ptr<S>()>;

  Vec(std::string name, std::string help, std::vector<std::string> label_names, Type type,
      Factory factory)
      : Family(std::move(name), std::move(help), std::move(label_names), type),
        factory_(std::move(factory)) {}

  /// The series of these label values (one per label name, in order).
  Result<S*> With(std::span<const std::string_view> values) {
    if (values.size() != LabelNames().size()) {
      return Err(Errorf("metric {}: expected {} label values, got {}", Name(), LabelNames().size(),
                        values.size()));
    }
    {
      std::shared_lock lock(mu_);
      if (auto it = series_.find(values); it != series_.end()) return it->second.get();
    }
    std::unique_lock lock(mu_);
    auto it = series_.find(values);
    if (it == series_.end()) {
      it =
          series_.emplace(std::vector<std::string>(values.begin(), values.end()), factory_()).first;
    }
    return it->second.get();
  }
  Result<S*> With(std::initializer_list<std::string_view> values) {
    return With(std::span<const std::string_view>(values.begin(), values.size()));
  }

  /// The series of these label values if it exists; never creates one.
  const S* Find(std::initializer_list<std::string_view> values) const {
    std::shared_lock lock(mu_);
    auto it = series_.find(std::span<const std::string_view>(values.begin(), values.size()));
    return it == series_.end() ? nullptr : it->second.get();
  }

  void RenderSamples(std::string& out) const override {
    std::shared_lock lock(mu_);
    for (const auto& [values, series] : series_) RenderSeries(out, *this, values, *series);
  }

 private:
  Factory factory_;
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<S>, LabelValuesLess> series_;
};

using CounterVec = Vec<Counter>;
using GaugeVec = Vec<Gauge>;
using HistogramVec = Vec<Histogram>;
using AgeVec = Vec<Age>;

}  // namespace agent::metrics
