/*
 * Creates metric families, keeps them under unique names and renders them as one text. The
 * registration calls share one path: Make checks the names and builds the family around a factory
 * for single series, Add enters it in the map, and the caller receives a pointer to that same
 * object. Render goes through the map and lets each family write its own samples. The mutex guards
 * the map alone, so it is held for an insert or for copying pointers, not while names are checked
 * or samples are rendered.
 */
#include "tools/metrics/registry.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tools/metrics/text_format.h"

namespace agent::metrics {
namespace {

// Colons pass in metric names only; ValidateNames turns them off for labels. Digits are left out
// here because IsName accepts them from the second character on.
bool IsNameStart(char c, bool allow_colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (allow_colon && c == ':');
}

bool IsName(std::string_view name, bool allow_colon) {
  if (name.empty() || !IsNameStart(name.front(), allow_colon)) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return IsNameStart(c, allow_colon) || (c >= '0' && c <= '9'); });
}

Status ValidateNames(std::string_view name, const std::vector<std::string>& label_names) {
  if (!IsName(name, true)) return Err(Errorf("invalid metric name \"{}\"", name));
  // The views point into label_names, which outlives the set, so no label text is copied.
  std::set<std::string_view> seen;
  for (const auto& label : label_names) {
    if (!IsName(label, false) || label.starts_with("__")) {
      return Err(Errorf("metric {}: invalid label name \"{}\"", name, label));
    }
    if (!seen.insert(label).second) {
      return Err(Errorf("metric {}: duplicate label name \"{}\"", name, label));
    }
  }
  return {};
}

template <class S>
Result<std::shared_ptr<Vec<S>>> Make(std::string name, std::string help,
                                     std::vector<std::string> label_names, Type type,
                                     typename Vec<S>::Factory factory) {
  // The check has to come before the moves below, which give up the contents of name and
  // label_names.
  AGENT_TRY(ValidateNames(name, label_names));
  return std::make_shared<Vec<S>>(std::move(name), std::move(help), std::move(label_names), type,
                                  std::move(factory));
}

}  // namespace

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> buckets{.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10};
  return buckets;
}

Status Registry::Add(const std::shared_ptr<Family>& family) {
  std::lock_guard lock(mu_);
  // emplace leaves an existing entry untouched, so the first family under a name stays and the
  // later one is refused.
  if (!families_.emplace(family->Name(), family).second) {
    return Err(Errorf("metric {} is already registered", family->Name()));
  }
  return {};
}

Result<std::shared_ptr<CounterVec>> Registry::NewCounterVec(std::string name, std::string help,
                                                            std::vector<std::string> label_names) {
  AGENT_TRY_ASSIGN(auto vec,
                   Make<Counter>(std::move(name), std::move(help), std::move(label_names),
                                 Type::Counter, [] { return std::make_unique<Counter>(); }));
  AGENT_TRY(Add(vec));
  return vec;
}

Result<std::shared_ptr<GaugeVec>> Registry::NewGaugeVec(std::string name, std::string help,
                                                        std::vector<std::string> label_names) {
  AGENT_TRY_ASSIGN(auto vec, Make<Gauge>(std::move(name), std::move(help), std::move(label_names),
                                         Type::Gauge, [] { return std::make_unique<Gauge>(); }));
  AGENT_TRY(Add(vec));
  return vec;
}

Result<std::shared_ptr<AgeVec>> Registry::NewAgeVec(std::string name, std::string help,
                                                    std::vector<std::string> label_names) {
  AGENT_TRY_ASSIGN(auto vec, Make<Age>(std::move(name), std::move(help), std::move(label_names),
                                       Type::Gauge, [] { return std::make_unique<Age>(); }));
  AGENT_TRY(Add(vec));
  return vec;
}

Result<std::shared_ptr<HistogramVec>> Registry::NewHistogramVec(
    std::string name, std::string help, std::vector<std::string> label_names,
    std::vector<double> bounds) {
  if (bounds.empty()) bounds = DefaultBuckets();
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // NaN needs its own test because ordered comparisons with it are false: {1, NaN, 2} would pass
    // the order check alone.
    if (std::isnan(bounds[i]) || (i > 0 && bounds[i] <= bounds[i - 1])) {
      return Err(Errorf("metric {}: histogram bounds must be strictly increasing", name));
    }
  }
  // This runs after the defaults are filled in, so a lone +Inf leaves no finite bound instead of
  // selecting DefaultBuckets().
  if (std::isinf(bounds.back()) && bounds.back() > 0) bounds.pop_back();  // +Inf is implicit
  // Checked here rather than in ValidateNames because "le" is refused for histograms only, and
  // before label_names is moved away.
  if (std::find(label_names.begin(), label_names.end(), "le") != label_names.end()) {
    return Err(Errorf("metric {}: label \"le\" is reserved for histogram buckets", name));
  }
  // The factory captures this pointer, so the histograms it makes share one immutable vector
  // instead of holding a copy each.
  auto shared_bounds = std::make_shared<const std::vector<double>>(std::move(bounds));
  AGENT_TRY_ASSIGN(
      auto vec,
      Make<Histogram>(std::move(name), std::move(help), std::move(label_names), Type::Histogram,
                      [shared_bounds] { return std::make_unique<Histogram>(shared_bounds); }));
  AGENT_TRY(Add(vec));
  return vec;
}

std::string Registry::Render() const {
  std::vector<std::shared_ptr<Family>> families;
  {
    // Copying the shared pointers lets the lock go before the slower rendering, while the families
    // stay alive. The map's order carries over to the output.
    std::lock_guard lock(mu_);
    for (const auto& [name, family] : families_) families.push_back(family);
  }
  std::string out;
  for (const auto& family : families) {
    // Samples go to a separate text first, since the HELP and TYPE lines may be written only once
    // it is known that there are any.
    std::string samples;
    family->RenderSamples(samples);
    if (samples.empty()) continue;
    out += "# HELP ";
    out += family->Name();
    out += ' ';
    text::AppendHelp(out, family->Help());
    out += "\n# TYPE ";
    out += family->Name();
    out += ' ';
    out += TypeName(family->GetType());
    out += '\n';
    out += samples;
  }
  return out;
}

Registry& DefaultRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace agent::metrics
