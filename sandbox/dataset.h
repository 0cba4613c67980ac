#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "sandbox/catalogue.h"
#include "sandbox/domains.h"
#include "sandbox/indicators.h"
#include "sandbox/quirks.h"

namespace agent::sandbox {

struct DatasetOptions {
  std::uint64_t seed = 1;
  std::uint32_t indicators = 10'000;
  std::uint32_t domains = 1'000;
  Quirks quirks;
};

/// Everything the emulated platform serves, behind one reader-writer lock: pages are written
/// under a shared lock, changes through the control endpoint take it exclusively.
class Dataset {
 public:
  explicit Dataset(const DatasetOptions& options);

  struct View {
    const Catalogue& catalogue;
    const IndicatorStore& indicators;
    const DomainStore& domains;
    const Quirks& quirks;
  };
  struct Mutable {
    Catalogue& catalogue;
    IndicatorStore& indicators;
    DomainStore& domains;
    Quirks& quirks;
  };

  template <class F>
  auto Read(const F& read) const {
    std::shared_lock lock(mutex_);
    return read(View{catalogue_, indicators_, domains_, quirks_});
  }
  template <class F>
  auto Write(const F& write) {
    std::unique_lock lock(mutex_);
    return write(Mutable{catalogue_, indicators_, domains_, quirks_});
  }

  std::uint64_t seed() const { return seed_; }

 private:
  std::uint64_t seed_ = 0;
  mutable std::shared_mutex mutex_;
  Catalogue catalogue_;
  IndicatorStore indicators_;
  DomainStore domains_;
  Quirks quirks_;
};

/// The update time to give a change: `requested` when set, otherwise the current time, but
/// always after `latest` so that a client whose cursor reached the newest item still sees it.
std::int64_t ChangeTime(std::optional<std::int64_t> requested, std::int64_t latest);

}  // namespace agent::sandbox
