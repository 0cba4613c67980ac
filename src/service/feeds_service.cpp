/*
 * Puts the feeds API, the feeds repository and the download state behind one service. CheckState
 * ties all three together: it hashes the current catalogue, compares it with the saved hash and,
 * on a difference, empties the feeds repository and restarts the download from 0.
 * UpsertFailedFeeds builds rows from errors and a template, while the other methods forward to one
 * collaborator. The class holds nothing but the three shared pointers, and store generations pass
 * through it unchanged.
 */
#include "service/feeds_service.h"

#include <chrono>

#include "json/value.h"
#include "tools/hasher/hasher.h"

namespace agent::service {
namespace {

/// The catalogue item with every member present, absent ones as empty.
json::Value CanonicalItem(const FeedsTreeItem& item) {
  // Recurses through the whole subtree. An absent parent or description becomes the same empty
  // text as a present but empty one, so that difference alone does not change the hash.
  json::List children;
  children.reserve(item.Feeds.size());
  for (const auto& child : item.Feeds) children.push_back(CanonicalItem(child));
  return json::Map{{"id", item.ID},
                   {"parent_id", item.ParentID.value_or("")},
                   {"name", item.Name},
                   {"description", item.Description.value_or("")},
                   {"feeds", std::move(children)}};
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FeedsServiceImpl final : public FeedsService {
 public:
  FeedsServiceImpl(std::shared_ptr<rest::FeedsAPI> api, std::shared_ptr<domain::FeedsRepo> feeds,
                   std::shared_ptr<domain::FeedsStateRepo> state)
      : api_(std::move(api)), feeds_(std::move(feeds)), state_(std::move(state)) {}

  StateCheck CheckState(const Context& ctx) override {
    auto read = state_->Get(ctx);
    // Only a failed read returns no state; every later failure returns the state as read, together
    // with the error.
    if (!read) return {std::nullopt, read.error()};
    StateCheck check{*std::move(read), std::nullopt};
    domain::FeedsState& state = *check.state;

    auto tree = api_->GetFeedsTree(ctx);
    if (!tree) {
      check.error = tree.error();
      return check;
    }
    const std::uint64_t hash = CatalogueHash(*tree);
    // An unchanged catalogue ends the check here, with the stored feeds and the cursor untouched.
    if (hash == state.UserSettingsHash) return check;

    // The drop must come before the save. If the save then fails, the old hash is still stored and
    // the next check repeats the reset; with the new hash saved first, a failed drop would leave
    // the old feeds in place and later checks would see no change.
    if (auto dropped = feeds_->Drop(ctx); !dropped) {
      check.error = dropped.error();
      return check;
    }
    // Works on a copy so that a failed save still returns the state as it was read. The cursor
    // goes back to 0 and the old error text is cleared along with the hash change.
    domain::FeedsState reset = state;
    reset.UserSettingsHash = hash;
    reset.From = 0;
    reset.Error.clear();
    if (auto saved = state_->Save(ctx, reset); !saved) {
      check.error = saved.error();
      return check;
    }
    state = std::move(reset);
    return check;
  }

  Result<domain::FeedsState> GetState(const Context& ctx) override { return state_->Get(ctx); }

  Status UpdateState(const Context& ctx, const domain::FeedsState& state) override {
    return state_->Save(ctx, state);
  }

  Result<std::vector<domain::FeedIndicator>> RequestFeeds(const Context& ctx, std::int64_t from,
                                                          std::int64_t limit) override {
    return api_->GetFeeds(ctx, from, limit);
  }

  Status SaveFeeds(const Context& ctx, const std::vector<domain::FeedIndicator>& feeds) override {
    return feeds_->Save(ctx, feeds);
  }

  Result<domain::SinkState> GetSinkState(const Context& ctx, std::string_view name) override {
    return feeds_->GetState(ctx, name);
  }

  Result<std::vector<domain::FeedIndicator>> GetFeedsAfter(
      const Context& ctx, const domain::FeedPosition& after) override {
    return feeds_->Get(ctx, after);
  }

  Status UpdateSinkState(const Context& ctx, std::string_view name, std::int64_t from,
                         domain::StoreGeneration read_in) override {
    return feeds_->UpdateState(ctx, name, from, read_in);
  }

  Result<bool> AdvanceSinkState(const Context& ctx, std::string_view name, std::int64_t expected,
                                std::int64_t from, domain::StoreGeneration read_in) override {
    return feeds_->AdvanceState(ctx, name, expected, from, read_in);
  }

  Result<std::vector<domain::FeedIndicator>> GetFailedFeeds(const Context& ctx,
                                                            std::string_view name) override {
    return feeds_->GetFailed(ctx, name);
  }

  Status UpsertFailedFeeds(const Context& ctx, const std::vector<domain::IndicatorError>& errors,
                           const std::optional<domain::SinkError>& tmpl,
                           domain::StoreGeneration read_in) override {
    // The template supplies the name and the sent value for every row, so nothing can be written
    // without it.
    if (!tmpl) return Err(ErrNilState());
    // Taken once, so all rows of a call carry the same error time, in microseconds since the
    // system clock's epoch.
    const std::int64_t now = NowMicros();
    std::vector<domain::SinkError> rows;
    rows.reserve(errors.size());
    for (const auto& error : errors) {
      rows.push_back(domain::SinkError{.FeedID = error.ID,
                                       .Name = tmpl->Name,
                                       .Sent = tmpl->Sent,
                                       .ErrorDate = now,
                                       .ErrorMsg = error.Message});
    }
    return feeds_->UpsertFailed(ctx, rows, read_in);
  }

  domain::StoreGeneration Generation() const override { return feeds_->Generation(); }

 private:
  std::shared_ptr<rest::FeedsAPI> api_;
  std::shared_ptr<domain::FeedsRepo> feeds_;
  std::shared_ptr<domain::FeedsStateRepo> state_;
};

}  // namespace

std::uint64_t CatalogueHash(const FeedsTree& tree) {
  json::List feeds;
  feeds.reserve(tree.Feeds.size());
  for (const auto& item : tree.Feeds) feeds.push_back(CanonicalItem(item));
  // The shift drops the lowest bit and leaves at most 63 bits, so the hash also fits a signed
  // 64-bit integer without turning negative. Changing the canonical form or the shift changes the
  // hashes, and saved ones would then no longer match, causing a reset in CheckState.
  return hasher::Hash(json::Map{{"feeds", std::move(feeds)}}) >> 1;
}

domain::FeedPosition PositionOf(std::int64_t cursor) {
  // A cursor of 0 becomes -1, while others stay as they are: 0 gives -1 and 25 gives 25. The
  // second member is left unset.
  return {cursor == 0 ? -1 : cursor, std::nullopt};
}

const Error& ErrNilState() {
  // A function-local static is built once, on first use, and lives until the program ends, so the
  // returned reference stays valid for callers.
  static const Error error("state is nil");
  return error;
}

Result<std::shared_ptr<FeedsService>> NewFeedsService(
    const FeedsAPIOptions& api, std::shared_ptr<domain::FeedsRepo> feeds,
    std::shared_ptr<domain::FeedsStateRepo> state) {
  auto client = rest::NewFeedsAPI();
  // An Init error is returned before the service exists, so a service from this overload has an
  // initialised client.
  AGENT_TRY(client->Init(api.client, api.query));
  return std::make_shared<FeedsServiceImpl>(std::move(client), std::move(feeds), std::move(state));
}

std::shared_ptr<FeedsService> NewFeedsService(std::shared_ptr<domain::FeedsRepo> feeds,
                                              std::shared_ptr<domain::FeedsStateRepo> state) {
  // This overload does not call Init on the client, so it has no step that reports an error and
  // returns a plain pointer instead of a Result.
  return std::make_shared<FeedsServiceImpl>(rest::NewFeedsAPI(), std::move(feeds),
                                            std::move(state));
}

}  // namespace agent::service
