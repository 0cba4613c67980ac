// The NAD service against the sandbox's NAD emulator: how a batch of records becomes one lookup,
// at most one creation, one addition and one removal, and which batches fail before any
// indicator is sent.

#include "service/nad_service.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "domain/errors.h"
#include "json/json.h"
#include "support/nad_emulator.h"

namespace agent::service {
namespace {

using agent::testing::NADEmulator;
using Values = std::vector<std::string>;

const domain::NADList kList{
    .ExternalKey = "dev-blocklist", .Name = "dev-blocklist", .Color = "1", .Type = "ip"};
constexpr const char* kSeed =
    R"({"name":"dev-blocklist","external_key":"dev-blocklist","color":"1","type":"ip","values":["10.9.9.9"]})";

json::List Records(std::string_view json_list) {
  auto parsed = json::Parse(json_list);
  EXPECT_TRUE(parsed && parsed->IsList()) << json_list;
  return parsed && parsed->IsList() ? *parsed->AsList() : json::List{};
}

/// A service whose client talks to `nad`.
std::shared_ptr<NADService> ServiceFor(NADEmulator& nad) {
  rest::ClientOptions client;
  client.address = nad.Address();
  client.retries = 0;
  auto service = NewNADService(client);
  EXPECT_TRUE(service) << service.error().message();
  return service ? *service : nullptr;
}

/// The operations since the last ClearExchanges, each with the body of its request where the
/// body is what a case is about.
Values Sent(NADEmulator& nad) {
  Values out;
  for (const auto& e : nad.Exchanges()) {
    out.push_back(e.operation == "bulk" || e.operation == "delete"
                      ? e.operation + " " + e.body
                      : e.operation + " " + std::to_string(e.status));
  }
  return out;
}

// Created and updated indicators are added, deleted ones removed, additions first; letter case
// of the action does not count; nothing is sent for a side that has no values.
TEST(NADService, SortsABatchIntoOneAdditionThenOneRemoval) {
  struct Case {
    std::string name;
    std::string records;
    Values sent;
    Values list;
  };
  const std::vector<Case> cases = {
      {"two creates, an update and a delete",
       R"([{"value":"10.0.0.1","action":"CREATE"},{"value":"10.0.0.2","action":"CREATE"},
           {"value":"10.0.0.3","action":"UPDATE"},{"value":"10.9.9.9","action":"DELETE"}])",
       {"search 200", R"(bulk [{"value":"10.0.0.1"},{"value":"10.0.0.2"},{"value":"10.0.0.3"}])",
        R"(delete ["10.9.9.9"])"},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"only deletes",
       R"([{"value":"10.9.9.9","action":"DELETE"},{"value":"10.0.0.7","action":"DELETE"}])",
       {"search 200", R"(delete ["10.9.9.9","10.0.0.7"])"},
       {}},
      {"actions in any letter case",
       R"([{"value":"10.0.0.1","action":"create"},{"value":"10.0.0.2","action":"Update"},
           {"value":"10.9.9.9","action":"delete"}])",
       {"search 200", R"(bulk [{"value":"10.0.0.1"},{"value":"10.0.0.2"}])",
        R"(delete ["10.9.9.9"])"},
       {"10.0.0.1", "10.0.0.2"}},
      {"only additions, with the platform's other keys",
       R"([{"value":"evil.example","action":"CREATE","type":"DOMAIN","zone":"MALICIOUS","feeds":[{"id":"f"}]}])",
       {"search 200", R"(bulk [{"value":"evil.example"}])"},
       {"10.9.9.9", "evil.example"}},
      // A value the batch deletes and then creates again (or the reverse) ends as its latest
      // record says, whatever the request order.
      {"a value changed twice in one batch",
       R"([{"value":"10.9.9.9","action":"DELETE"},{"value":"10.0.0.5","action":"CREATE"},
           {"value":"10.9.9.9","action":"CREATE"},{"value":"10.0.0.5","action":"DELETE"}])",
       {"search 200", R"(bulk [{"value":"10.9.9.9"}])", R"(delete ["10.0.0.5"])"},
       {"10.9.9.9"}},
      {"an empty batch", "[]", {"search 200"}, {"10.9.9.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NADEmulator nad;
    nad.Seed(kSeed);
    auto service = ServiceFor(nad);
    ASSERT_TRUE(service->Send(Context(), kList, Records(c.records)));
    EXPECT_EQ(Sent(nad), c.sent);
    EXPECT_EQ(nad.Values("dev-blocklist"), c.list);
  }
}

// The list is looked up for every batch and created when no entry of the first page has
// exactly its name; NAD's "exists" then counts as success.
TEST(NADService, CreatesTheListWhenTheFirstPageHasNoEntryOfExactlyItsName) {
  struct Case {
    std::string name;
    std::function<void(NADEmulator&)> arrange;
    std::string records;
    Values sent;
    std::string list;  // where the values land, by name
  };
  const std::string one = R"([{"value":"10.0.0.1","action":"CREATE"}])";
  const std::string bulk = R"(bulk [{"value":"10.0.0.1"}])";
  const std::vector<Case> cases = {
      {"missing", [](NADEmulator&) {}, one, {"search 200", "create 201", bulk}, "dev-blocklist"},
      {"there",
       [](NADEmulator& nad) { nad.Seed(kSeed); },
       one,
       {"search 200", bulk},
       "dev-blocklist"},
      {"there in another letter case",
       [](NADEmulator& nad) {
         nad.Seed(
             R"({"name":"Dev-Blocklist","external_key":"Dev-Blocklist","color":"0","type":"ip"})");
       },
       one,
       {"search 200", "create 409", bulk},
       "Dev-Blocklist"},
      {"there, on the second page of the search",
       [](NADEmulator& nad) {
         nad.Seed(kSeed);
         nad.Settings(R"({"second_page":true,"page_size":5})");
       },
       one,
       {"search 200", "create 409", bulk},
       "dev-blocklist"},
      {"created meanwhile by another batch",
       [](NADEmulator& nad) { nad.Fault(R"({"operation":"create","status":409,"count":1})"); },
       "[]",
       {"search 200", "create 409"},
       ""},
      {"missing, for an empty batch",
       [](NADEmulator&) {},
       "[]",
       {"search 200", "create 201"},
       "dev-blocklist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NADEmulator nad;
    c.arrange(nad);
    auto service = ServiceFor(nad);
    auto sent = service->Send(Context(), kList, Records(c.records));
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(Sent(nad), c.sent);
    if (!c.list.empty()) {
      const auto names = nad.ListNames();
      EXPECT_NE(std::find(names.begin(), names.end(), c.list), names.end());
      EXPECT_EQ(names.size(), 1u) << "no second list beside it";
    }
    if (c.records != "[]") {
      const Values values = nad.Values(c.list);
      EXPECT_NE(std::find(values.begin(), values.end(), "10.0.0.1"), values.end());
    }
  }
}

// Every record is checked before any indicator request: one bad record fails the batch and
// sends no value at all (the list may have been created by then).
TEST(NADService, ABadRecordFailsTheWholeBatchBeforeAnyIndicatorRequest) {
  struct Case {
    std::string records;
    const Error* sentinel;
    std::string text;
  };
  const std::string good = R"({"value":"10.0.0.1","action":"CREATE"},)";
  const std::vector<Case> cases = {
      {"[" + good + R"({"value":12,"action":"CREATE"}])", &ErrMissingValue(),
       "record 1: missing indicator value"},
      {"[" + good + R"({"action":"CREATE"}])", &ErrMissingValue(),
       "record 1: missing indicator value"},
      {"[" + good + R"({"value":"10.0.0.2"}])", &ErrMissingAction(),
       "record 1: missing indicator action"},
      {"[" + good + R"({"value":"10.0.0.2","action":["DELETE"]}])", &ErrMissingAction(),
       "record 1: missing indicator action"},
      {"[" + good + R"({"value":"10.0.0.2","action":"PURGE"}])", nullptr,
       "record 1: invalid domain.FeedItemAction value: 'PURGE'"},
      {R"(["10.0.0.3",)" + good.substr(0, good.size() - 1) + "]", &ErrMissingValue(),
       "record 0: missing indicator value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    NADEmulator nad;
    auto service = ServiceFor(nad);
    auto sent = service->Send(Context(), kList, Records(c.records));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), c.text);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(sent.error().Is(*c.sentinel));
    }
    EXPECT_EQ(Sent(nad), (Values{"search 200", "create 201"}));
    EXPECT_TRUE(nad.Values("dev-blocklist").empty());
  }
}

// A failed lookup, creation, addition or removal ends the batch with NAD's error; a removal
// that fails after the addition succeeded leaves the additions on the list.
TEST(NADService, AFailedRequestEndsTheBatchWithNADsError) {
  struct Case {
    std::string fault;
    Values sent;
    std::string text;
    Values list;
  };
  const std::vector<Case> cases = {
      {R"({"operation":"search","status":503,"body":"none"})",
       {"search 503"},
       "503 Service Unavailable",
       {"10.9.9.9"}},
      {R"({"operation":"create","status":500,"text":"disk full"})",
       {"search 200", "create 500"},
       "500 Internal Server Error: disk full",
       {"10.9.9.9"}},
      {R"({"operation":"bulk","status":503})",
       {"search 200", R"(bulk [{"value":"10.0.0.1"}])"},
       "503 Service Unavailable: injected fault",
       {"10.9.9.9"}},
      {R"({"operation":"delete","status":500,"count":1})",
       {"search 200", R"(bulk [{"value":"10.0.0.1"}])", R"(delete ["10.9.9.9"])"},
       "500 Internal Server Error: injected fault",
       {"10.0.0.1", "10.9.9.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    NADEmulator nad;
    // The list is missing from the search only where creation is what fails.
    if (c.fault.find("create") == std::string::npos) nad.Seed(kSeed);
    nad.Fault(c.fault);
    auto service = ServiceFor(nad);
    auto sent = service->Send(
        Context(), kList,
        Records(
            R"([{"value":"10.0.0.1","action":"CREATE"},{"value":"10.9.9.9","action":"DELETE"}])"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), c.text);
    EXPECT_NE(sent.error().As<domain::NADError>(), nullptr);
    EXPECT_EQ(Sent(nad), c.sent);
    if (c.fault.find("create") == std::string::npos) {
      EXPECT_EQ(nad.Values("dev-blocklist"), c.list);
    }
  }
}

// Batches of several sink threads at once, against a list none of them finds: each looks it
// up, several may try to create it, and every batch is delivered.
TEST(NADService, ConcurrentBatchesAgainstAMissingListAllSucceed) {
  NADEmulator nad;
  auto service = ServiceFor(nad);
  constexpr int kThreads = 6;
  std::vector<Status> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        results[t] = service->Send(
            Context(), kList,
            Records(fmt::format(R"([{{"value":"10.0.1.{}","action":"CREATE"}}])", t)));
      });
    }
  }
  Values expected;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(results[t]) << results[t].error().message();
    expected.push_back(fmt::format("10.0.1.{}", t));
  }
  EXPECT_EQ(nad.Values("dev-blocklist"), expected);
  EXPECT_EQ(nad.ListNames(), Values{"dev-blocklist"});
}

}  // namespace
}  // namespace agent::service
