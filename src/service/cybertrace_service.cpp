#include "service/cybertrace_service.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "domain/enums.h"
#include "service/cybertrace_context.h"
#include "service/cybertrace_failures.h"

namespace agent::service {
namespace {

/// The text under `key` of a record, or nullptr.
const std::string* TextOf(const json::Value& record, std::string_view key) {
  const json::Value* value = record.Find(key);
  return value != nullptr ? value->AsString() : nullptr;
}

/// One checked record: its indicator, and whether CyberTrace should drop it.
struct Checked {
  domain::CTIndicator indicator;
  bool remove = false;
};

Result<Checked> Check(const json::Value& record) {
  const std::string* id = TextOf(record, "id");
  if (id == nullptr) return Err("no cyber trace indicator id");
  const std::string* value = TextOf(record, "value");
  if (value == nullptr) return Err("no cyber trace indicator value");
  const std::string* action_text = TextOf(record, "action");
  if (action_text == nullptr) return Err("no cyber trace feed action");
  AGENT_TRY_ASSIGN(
      const domain::FeedItemAction action,
      domain::NewEnum<domain::FeedItemAction>(domain::NewFeedItemAction, *action_text));
  return Checked{{.ID = *id, .Indicator = *value}, action == "DELETE"};
}

}  // namespace

// Every record checked first, in batch order. CyberTrace holds one indicator per value, so a
// value that several records name is sent once, as the last of them says: the latest change of
// the batch, whichever request it goes in.
Result<CyberTraceRequests> SortCyberTraceRequests(const json::List& records,
                                                  const std::vector<std::string>& columns) {
  std::vector<Checked> checked;
  checked.reserve(records.size());
  // Views into the records, which outlive this call.
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    AGENT_TRY_ASSIGN(Checked one, Check(records[i]));
    last[*TextOf(records[i], "value")] = i;
    checked.push_back(std::move(one));
  }
  CyberTraceRequests requests;
  requests.puts.reserve(records.size());
  requests.deletes.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (last.at(*TextOf(records[i], "value")) != i) continue;
    domain::CTIndicator& indicator = checked[i].indicator;
    if (checked[i].remove) {
      requests.deletes.push_back(std::move(indicator));
    } else {
      indicator.Context = IndicatorContext(records[i], columns);
      requests.puts.push_back(std::move(indicator));
    }
  }
  return requests;
}

namespace {

class CyberTraceServiceImpl final : public CyberTraceService {
 public:
  explicit CyberTraceServiceImpl(std::shared_ptr<rest::CyberTraceAPI> api) : api_(std::move(api)) {}

  Status DeleteSupplier(const Context& ctx, const domain::CTSupplier& supplier) override {
    return api_->DeleteSupplier(ctx, supplier);
  }

  Status Send(const Context& ctx, const domain::CTSupplier& supplier, const json::List& records,
              const std::vector<std::string>& columns) override {
    AGENT_TRY(EnsureSupplier(ctx, supplier));
    AGENT_TRY_ASSIGN(const CyberTraceRequests requests, SortCyberTraceRequests(records, columns));

    std::vector<domain::IndicatorError> failures;
    // The first failure that cannot be told indicator by indicator fails the whole batch, but
    // only after both requests were made.
    std::optional<Error> unnamed;
    const auto collect = [&](const Status& sent, const std::vector<domain::CTIndicator>& list) {
      if (sent) return;
      auto named = FailuresOf(sent.error(), list);
      if (!named) {
        if (!unnamed) unnamed = named.error();
        return;
      }
      failures.insert(failures.end(), named->begin(), named->end());
    };
    collect(api_->CreateIndicators(ctx, supplier, requests.puts), requests.puts);
    collect(api_->DeleteIndicators(ctx, supplier, requests.deletes), requests.deletes);

    if (unnamed) return Err(*unnamed);
    if (failures.empty()) return {};
    std::string message = failures.front().Message;
    return Err(Error::From(RefusedIndicators{std::move(message), std::move(failures)}));
  }

 private:
  Status EnsureSupplier(const Context& ctx, const domain::CTSupplier& supplier) {
    // A sink's batches run concurrently: two that both found the supplier missing would both
    // create it, and CyberTrace refuses the second creation, failing that batch. One look-up at
    // a time, so the later one finds the supplier the earlier one made.
    const std::lock_guard lock(supplier_mu_);
    AGENT_TRY_ASSIGN(const auto listed, api_->GetSuppliers(ctx));
    const bool exists = std::any_of(listed.begin(), listed.end(),
                                    [&](const auto& other) { return other.Name == supplier.Name; });
    if (exists) return {};
    return api_->CreateSupplier(ctx, supplier);
  }

  std::shared_ptr<rest::CyberTraceAPI> api_;
  std::mutex supplier_mu_;
};

}  // namespace

Result<std::shared_ptr<CyberTraceService>> NewCyberTraceService(const rest::ClientOptions& client) {
  auto api = rest::NewCyberTraceAPI();
  AGENT_TRY(api->Init(client));
  return std::make_shared<CyberTraceServiceImpl>(std::move(api));
}

}  // namespace agent::service
