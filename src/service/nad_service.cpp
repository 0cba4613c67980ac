#include "service/nad_service.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/enums.h"

namespace agent::service {
namespace {

/// One checked record: its value and whether the list should hold it.
struct Wanted {
  std::string_view value;
  bool add = false;
};

Result<Wanted> Check(const json::Value& record) {
  const json::Value* value = record.Find("value");
  if (value == nullptr || !value->IsString()) return Err(ErrMissingValue());
  const json::Value* action = record.Find("action");
  if (action == nullptr || !action->IsString()) return Err(ErrMissingAction());
  AGENT_TRY_ASSIGN(
      const domain::FeedItemAction kind,
      domain::NewEnum<domain::FeedItemAction>(domain::NewFeedItemAction, *action->AsString()));
  return Wanted{*value->AsString(), kind != "DELETE"};
}

}  // namespace

// A value named more than once is decided by its last record, which is the latest change of the
// batch.
Result<NADChanges> SortNADChanges(const json::List& records) {
  std::vector<Wanted> wanted;
  wanted.reserve(records.size());
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto checked = Check(records[i]);
    if (!checked) return Err(Wrapf(checked.error(), "record {}", i));
    last[checked->value] = i;
    wanted.push_back(*checked);
  }
  NADChanges changes;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (last.at(wanted[i].value) != i) continue;
    if (wanted[i].add) {
      changes.additions.push_back({std::string(wanted[i].value)});
    } else {
      changes.removals.emplace_back(wanted[i].value);
    }
  }
  return changes;
}

namespace {

class NADServiceImpl final : public NADService {
 public:
  explicit NADServiceImpl(std::shared_ptr<rest::NADAPI> api) : api_(std::move(api)) {}

  Status Send(const Context& ctx, const domain::NADList& list, const json::List& records) override {
    AGENT_TRY(EnsureList(ctx, list));
    AGENT_TRY_ASSIGN(const NADChanges changes, SortNADChanges(records));
    AGENT_TRY(api_->CreateIndicators(ctx, list.ExternalKey, changes.additions));
    AGENT_TRY(api_->DeleteIndicators(ctx, list.ExternalKey, changes.removals));
    return {};
  }

 private:
  /// Looked up for every batch: nothing about the server is cached.
  Status EnsureList(const Context& ctx, const domain::NADList& list) {
    AGENT_TRY_ASSIGN(const auto found, api_->GetLists(ctx, list.Name));
    if (found) {
      for (const auto& entry : found->Results) {
        if (entry.Name == list.Name) return {};
      }
    }
    // Also when the list exists under a name in another letter case, or beyond the first page
    // of the search: NAD then answers that it exists.
    if (auto created = api_->CreateList(ctx, list);
        !created && !created.error().Is(rest::ErrNADListExists())) {
      return created;
    }
    return {};
  }

  std::shared_ptr<rest::NADAPI> api_;
};

}  // namespace

Result<std::shared_ptr<NADService>> NewNADService(const rest::ClientOptions& client) {
  auto api = rest::NewNADAPI();
  AGENT_TRY(api->Init(client));
  return std::make_shared<NADServiceImpl>(std::move(api));
}

const Error& ErrMissingValue() {
  static const Error err("missing indicator value");
  return err;
}

const Error& ErrMissingAction() {
  static const Error err("missing indicator action");
  return err;
}

}  // namespace agent::service
