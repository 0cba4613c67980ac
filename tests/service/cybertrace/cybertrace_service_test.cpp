// The CyberTrace service: which records become which requests, the context each indicator
// carries, and how CyberTrace's refusals become the per-indicator failures that decide what is
// resent.

#include "service/cybertrace_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "json/json.h"
#include "service/cybertrace_context.h"
#include "service/cybertrace_failures.h"
#include "support/cybertrace_emulator.h"

namespace agent::service {
namespace {

using agent::testing::CTExchange;

// Well-formed UUIDs, because a failure can be pinned on a single indicator only when its id is
// one; any other id turns the failure into one of the whole batch.
constexpr const char* kA = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";
constexpr const char* kB = "1c4b9d4f-6a7e-4d2b-8f3c-8e9a0b1c2d3e";
constexpr const char* kC = "2d5cae50-7b8f-4e3c-9a4d-9f0b1c2d3e4f";
// The supplier's name is part of the path, so this must agree with the name in supplier_. The
// supplier look-up and creation use a path without the word "indicators", which lets tests tell
// the two kinds of request apart.
constexpr const char* kIndicators = "/api/1.1/suppliers/my-feed/indicators";

// A text that does not parse is reported as a failure but yields an empty value, since a function
// that returns a value cannot use the ASSERT macros.
json::Value Json(std::string_view text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Value();
}

/// A record as the stored-feeds generator makes it, with `extra` members.
json::Value Record(const std::string& id, const std::string& value, const std::string& action,
                   const std::string& extra = "") {
  // The arguments are pasted in unescaped, so they must not hold quotes or backslashes. `extra` is
  // raw member text without a leading comma, such as "zone":"MALICIOUS", and the comma is added
  // only when it is not empty.
  return Json(R"({"id":")" + id + R"(","value":")" + value + R"(","action":")" + action + "\"" +
              (extra.empty() ? "" : "," + extra) + "}");
}

// Renders each failure as its id, a colon and the reason, keeping the order, so that the
// expectations below also pin the order in which failures are reported.
std::vector<std::string> Texts(const std::vector<domain::IndicatorError>& failures) {
  std::vector<std::string> texts;
  for (const auto& failure : failures) texts.push_back(failure.Error());
  return texts;
}

// A column is either an exact key or a prefix ending in an asterisk. Keys that are absent, null or
// hold an empty text are left out of the context instead of being sent as blanks.
TEST(IndicatorContext, TakesColumnsAndPrefixesAsPlainTextsLeavingOutNothingness) {
  const json::Value record = Json(
      R"({"zone":"MALICIOUS","feeds.0":"a","feeds.1":"","feeds_count":2,"score":5,"gone":null,)"
      R"("tags":["b","a"],"geo":{"cc":"DE"},"ratio":0.5,"ok":true})");
  struct Case {
    std::vector<std::string> columns;
    std::map<std::string, std::string> context;
  };
  // The prefix is everything before the asterisk, point included: "feeds.*" takes feeds.0 but not
  // feeds_count, while "feeds*" takes both. feeds.1 matches each of them and is dropped for being
  // empty. Lists and objects are flattened to unquoted text, and naming a column twice changes
  // nothing.
  const Case cases[] = {
      {{}, {}},
      {{"zone", "feeds.*"}, {{"zone", "MALICIOUS"}, {"feeds.0", "a"}}},
      {{"score", "gone", "missing"}, {{"score", "5"}}},
      {{"tags", "geo", "ratio", "ok"},
       {{"tags", "[a, b]"}, {"geo", "{cc: DE}"}, {"ratio", "0.5"}, {"ok", "true"}}},
      {{"feeds*"}, {{"feeds.0", "a"}, {"feeds_count", "2"}}},
      {{"zone", "zone"}, {{"zone", "MALICIOUS"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndicatorContext(record, c.columns), c.context)
        << ::testing::PrintToString(c.columns);
  }
  // The record has ten keys; without the null "gone" and the empty "feeds.1" eight remain.
  EXPECT_EQ(IndicatorContext(record, {"*"}).size(), 8u) << "every key but the null and the empty";
}

// FailuresOf has two outcomes: a list of failures, one per indicator concerned, or an error of its
// own when a refusal or an id cannot be tied to a stored indicator. The second makes the caller
// treat the whole batch as failed.
TEST(FailuresOf, NameEachRefusedIndicatorOrFailEveryOneSent) {
  // The status text given here shows up only in whole-batch errors, or when no entry is named; a
  // named indicator carries the reason from its own entry.
  const auto partial = [](std::vector<domain::CTErrorIndicator> refused) {
    return Error::From(rest::CTPartialError{"Some indicators were not added", std::move(refused)});
  };
  // Refusals name values, not ids, so two ids sharing "dup" show how repeated values are paired:
  // in the order sent, each refusal using up one indicator. With r1 and r2, kB gets r1 and kC gets
  // r2.
  const std::vector<domain::CTIndicator> sent = {{.ID = kA, .Indicator = "1.1.1.1"},
                                                 {.ID = kB, .Indicator = "dup"},
                                                 {.ID = kC, .Indicator = "dup"}};
  // A case expects either `failures` or `whole`; a non-empty `whole` selects the error branch in
  // the loop below.
  struct Case {
    const char* what;
    Error error;
    std::vector<domain::CTIndicator> sent;
    std::vector<std::string> failures;  // empty with `whole`
    std::string whole;                  // the text that fails the whole batch
  };
  // In the last two cases the indicator with a valid id is not reported on its own either: one
  // failed indicator with an unusable id is enough to give up the list. Values are compared
  // exactly, so a difference in letter case already counts as not sent.
  const Case cases[] = {
      {"one refused of three",
       partial({{"1.1.1.1", "Indicator is not valid"}}),
       sent,
       {std::string(kA) + ": Indicator is not valid"}},
      {"a value sent twice and refused twice fails both",
       partial({{"dup", "r1"}, {"dup", "r2"}}),
       sent,
       {std::string(kB) + ": r1", std::string(kC) + ": r2"}},
      {"a value sent twice and refused once fails the first",
       partial({{"dup", "r"}}),
       sent,
       {std::string(kB) + ": r"}},
      {"a refusal repeated beyond what was sent adds nothing",
       partial({{"1.1.1.1", "r"}, {"1.1.1.1", "r"}}),
       sent,
       {std::string(kA) + ": r"}},
      {"any other error fails all",
       Error("Internal Server Error: boom"),
       sent,
       {std::string(kA) + ": Internal Server Error: boom",
        std::string(kB) + ": Internal Server Error: boom",
        std::string(kC) + ": Internal Server Error: boom"}},
      {"a partial answer naming nothing fails all",
       Error::From(rest::CTPartialError{"partial answer without entries", {}}),
       {sent[0]},
       {std::string(kA) + ": partial answer without entries"}},
      {"a refused value that was not sent (normalised by CyberTrace)",
       partial({{"http://X.example/", "r"}}),
       {{.ID = kA, .Indicator = "http://x.example/"}},
       {},
       R"(refused indicator "http://X.example/" was not sent: Some indicators were not added)"},
      {"a refused indicator whose id is not a UUID",
       partial({{"v", "r"}}),
       {{.ID = kA, .Indicator = "w"}, {.ID = "42", .Indicator = "v"}},
       {},
       R"(indicator id "42" is not a UUID: Some indicators were not added)"},
      {"a failed request with an id that is not a UUID",
       Error("boom"),
       {{.ID = kA, .Indicator = "w"}, {.ID = "x-1", .Indicator = "v"}},
       {},
       R"(indicator id "x-1" is not a UUID: boom)"},
  };
  for (const Case& c : cases) {
    const auto failures = FailuresOf(c.error, c.sent);
    // The ASSERTs guard what follows them: the list may be read only on success and the error only
    // on failure.
    if (c.whole.empty()) {
      ASSERT_TRUE(failures) << c.what << ": " << failures.error().message();
      EXPECT_EQ(Texts(*failures), c.failures) << c.what;
    } else {
      ASSERT_FALSE(failures) << c.what;
      EXPECT_EQ(failures.error().message(), c.whole) << c.what;
    }
  }
}

// Runs the real service against an emulated CyberTrace, so the tests can check both the answer
// given to the caller and the requests that were made. Each test gets a fresh emulator, in which
// the supplier does not exist until it is seeded or created by a send.
class CyberTraceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rest::ClientOptions client;
    client.address = emulator_.Address();
    // Without retries a fault limited to one request reaches the service as a failure; a retry
    // would get past it and also add exchanges to the exact lists checked below.
    client.retries = 0;
    auto service = NewCyberTraceService(client);
    ASSERT_TRUE(service) << service.error().message();
    service_ = *service;
  }

  // Passes "zone" as the only context column unless a test names others, so records without a zone
  // are sent without context.
  Status Send(const json::List& records, const std::vector<std::string>& columns = {"zone"}) {
    return service_->Send(Context(), supplier_, records, columns);
  }

  /// The failures of a RefusedIndicators error, as texts.
  static std::vector<std::string> Refused(const Status& sent) {
    // The markers in angle brackets keep the three outcomes apart: delivered, failed as a whole,
    // and failed for named indicators. A test that expects one of them thus fails with a readable
    // text when it gets another.
    if (sent) return {"<delivered>"};
    const auto* refused = sent.error().As<RefusedIndicators>();
    if (refused == nullptr) return {"<whole batch> " + sent.error().message()};
    // The error as a whole carries the message of its first failure, which also requires that the
    // list is never empty.
    EXPECT_EQ(sent.error().message(), refused->GetData().front().Message);
    return Texts(refused->GetData());
  }

  /// The method and path of each exchange since the last look.
  std::vector<std::string> Requests() {
    // Reading the exchanges also clears them, so this shares one log with the direct calls to
    // Exchanges(): whichever looks first takes the entries. Tests discard the result when they
    // only want to start from an empty log.
    std::vector<std::string> out;
    for (const CTExchange& e : emulator_.Exchanges()) {
      out.push_back(e.method + " " + e.path + " " + std::to_string(e.status));
    }
    return out;
  }

  // Declared before the service so that it is destroyed after it, and the server outlives its
  // client.
  agent::testing::CyberTraceEmulator emulator_;
  std::shared_ptr<CyberTraceService> service_;
  // All three values appear in the body of the request that creates the supplier, and seeded
  // suppliers in the tests below repeat them.
  domain::CTSupplier supplier_{.Name = "my-feed", .Confidence = 80, .Retention = 60};
};

TEST_F(CyberTraceServiceTest, PutsThenDeletesEachWithItsOwnIndicatorsAndCreatesTheSupplierOnce) {
  // The actions are spelled in different letter cases here and below on purpose: they are matched
  // without regard to case.
  const json::List batch = {Record(kA, "203.0.113.7", "create", R"("zone":"MALICIOUS")"),
                            Record(kB, "evil.example", "Delete", R"("zone":"SUSPICIOUS")")};
  ASSERT_TRUE(Send(batch));
  const auto first = emulator_.Exchanges();
  // Look-up, creation, put and delete, in that order; the size is asserted first because the
  // entries are then read by index.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], (CTExchange{"GET", "/api/1.1/suppliers", 200, ""}));
  EXPECT_EQ(first[1], (CTExchange{"POST", "/api/1.1/suppliers", 201,
                                  R"([{"name":"my-feed","confidence":80,"retention":60}])"}));
  EXPECT_EQ(first[2],
            (CTExchange{"PUT", kIndicators, 201,
                        R"([{"indicator":"203.0.113.7","context":{"zone":"MALICIOUS"}}])"}));
  EXPECT_EQ(first[3], (CTExchange{"DELETE", kIndicators, 200, R"([{"indicator":"evil.example"}])"}))
      << "a deletion carries no context";

  // The supplier exists now: looked up, not created; only deletions: no put at all.
  ASSERT_TRUE(Send({Record(kA, "203.0.113.7", "DELETE")}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/1.1/suppliers 200",
                                                  std::string("DELETE ") + kIndicators + " 200"}));

  // No columns: no context.
  ASSERT_TRUE(Send({Record(kA, "203.0.113.7", "update", R"("zone":"MALICIOUS")")}, {}));
  // An update travels as a put just like a creation, and without context the member is absent
  // instead of being an empty object.
  EXPECT_EQ(emulator_.Exchanges().back().body, R"([{"indicator":"203.0.113.7"}])");
  // The emulator maps each held value to the text of its context, empty when it has none. The
  // value was deleted by the second send, so its presence comes from this put.
  EXPECT_EQ(emulator_.Held("my-feed"), (std::map<std::string, std::string>{{"203.0.113.7", ""}}));
}

TEST_F(CyberTraceServiceTest, ConcurrentBatchesCreateAMissingSupplierOnce) {
  // Slow look-ups make the batches overlap: each would find the supplier missing.
  emulator_.Fault(R"({"operation":"suppliers","latency_ms":200})");
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // the vector never reallocates under them.
  std::vector<Status> sent(3);
  {
    // The inner scope ends by joining the threads, which must happen before the statuses are read.
    std::vector<std::jthread> batches;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      batches.emplace_back(
          [&, i] { sent[i] = Send({Record(kA, "203.0.113." + std::to_string(i), "CREATE")}); });
    }
  }
  for (const Status& status : sent) EXPECT_TRUE(status) << status.error().message();
  const auto requests = Requests();
  // Creating the supplier is the only request made with POST, so counting those is enough; the
  // number of look-ups is left open.
  const auto created = std::count_if(requests.begin(), requests.end(),
                                     [](const std::string& r) { return r.starts_with("POST"); });
  EXPECT_EQ(created, 1);
  // Each batch sent a different address, ending in 0, 1 and 2, so three held values show that no
  // batch was lost while waiting for the supplier.
  EXPECT_EQ(emulator_.Held("my-feed").size(), 3u);
}

// The good record comes first in each batch, which shows that all records are checked before a
// request is built from any of them.
TEST_F(CyberTraceServiceTest, AMalformedRecordFailsTheBatchBeforeAnyIndicatorIsSent) {
  struct Case {
    json::Value record;
    std::string error;
  };
  // A member of the wrong type counts as missing: the number 7 is no id and null is no action. The
  // id "x" passes at this stage, because whether an id is a UUID matters only once a failure has
  // to be named.
  const Case cases[] = {
      {Json(R"({"id":7,"value":"v","action":"CREATE"})"), "no cyber trace indicator id"},
      {Json(R"({"id":"x","action":"CREATE"})"), "no cyber trace indicator value"},
      {Json(R"({"id":"x","value":"v","action":null})"), "no cyber trace feed action"},
      {Json(R"({"id":"x","value":"v","action":"upsert"})"),
       "invalid domain.FeedItemAction value: 'upsert'"},
  };
  for (const Case& c : cases) {
    const Status sent = Send({Record(kA, "good.example", "CREATE"), c.record});
    ASSERT_FALSE(sent) << c.error;
    EXPECT_EQ(sent.error().message(), c.error);
    EXPECT_EQ(sent.error().As<RefusedIndicators>(), nullptr) << "the whole batch failed";
    // Only requests for indicators are ruled out; the supplier may have been looked up or created
    // by then.
    for (const std::string& request : Requests()) {
      EXPECT_EQ(request.find("indicators"), std::string::npos) << request;
    }
  }
}

// The supplier is seeded so that the exchanges hold no creation. One batch of two puts and a
// delete then meets different refusals, each lifted or used up before the next step.
TEST_F(CyberTraceServiceTest, RefusalsAndFailuresNameOnlyTheIndicatorsTheyConcern) {
  emulator_.Seed(R"({"name":"my-feed","confidence":80,"retention":60})");
  const json::List three = {Record(kA, "a.example", "CREATE"), Record(kB, "b.example", "CREATE"),
                            Record(kC, "c.example", "DELETE")};

  // Refused in part: only b.
  emulator_.Refuse({"b.example"}, "put", 1, "Indicator is not valid");
  EXPECT_EQ(Refused(Send(three)),
            (std::vector<std::string>{std::string(kB) + ": Indicator is not valid"}));
  emulator_.LiftRefusals();

  // The put fails whole, the delete still goes and succeeds: both put indicators fail.
  emulator_.Fault(R"({"operation":"put_indicators","status":500,"text":"boom","count":1})");
  (void)emulator_.Exchanges();
  // kC is absent because its delete went through, so only the two indicators of the failed put
  // would be sent again.
  EXPECT_EQ(Refused(Send(three)),
            (std::vector<std::string>{std::string(kA) + ": Internal Server Error: boom",
                                      std::string(kB) + ": Internal Server Error: boom"}));
  EXPECT_EQ(emulator_.Exchanges().back(),
            (CTExchange{"DELETE", kIndicators, 200, R"([{"indicator":"c.example"}])"}));

  // The same value twice in a batch is sent once, as its last record says: a refusal names that
  // record alone.
  emulator_.Refuse({"dup.example"}, "put", 1, "Indicator is not valid");
  // Had both records been sent, the single refusal would have been pinned on the first, kA, whose
  // state is already out of date.
  EXPECT_EQ(Refused(Send({Record(kA, "dup.example", "CREATE"), Record(kB, "ok.example", "CREATE"),
                          Record(kC, "dup.example", "UPDATE")})),
            (std::vector<std::string>{std::string(kC) + ": Indicator is not valid"}));
  emulator_.LiftRefusals();

  // Puts and deletes refused alike are reported together, the puts first.
  emulator_.Refuse({"b.example", "c.example"}, "any", 1, "no");
  EXPECT_EQ(Refused(Send(three)),
            (std::vector<std::string>{std::string(kB) + ": no", std::string(kC) + ": no"}));
  emulator_.LiftRefusals();
}

// CyberTrace holds one indicator per value, so a value that two stored indicators of one batch
// share ends as the later of them says: it is sent once, in the request of that record's action,
// and only that record answers for a refusal of it.
TEST_F(CyberTraceServiceTest, AValueTwiceInABatchIsSentOnceAsItsLastRecordSays) {
  emulator_.Seed(R"({"name":"my-feed","confidence":80,"retention":60})");
  (void)emulator_.Exchanges();
  // Deleted, then created again: the value stays, with the context of its creation.
  ASSERT_TRUE(Send({Record(kA, "back.example", "DELETE"),
                    Record(kB, "back.example", "CREATE", R"("zone":"MALICIOUS")")}));
  // Puts go before deletes, so sending both records would have removed the value again; it
  // survives only because the earlier delete was dropped.
  EXPECT_EQ(emulator_.Held("my-feed"),
            (std::map<std::string, std::string>{{"back.example", R"({"zone":"MALICIOUS"})"}}));
  // Created, then deleted: gone.
  ASSERT_TRUE(Send({Record(kA, "back.example", "UPDATE"), Record(kC, "back.example", "DELETE")}));
  EXPECT_TRUE(emulator_.Held("my-feed").empty());
  (void)emulator_.Exchanges();

  // CyberTrace took the value once and refused it once: the record whose state was sent failed.
  emulator_.Fault(
      R"({"operation":"put_indicators","status":202,"body":"raw","count":1,)"
      R"("text":"[{\"status\":\"Some indicators were not added\",\"error_indicators\":[{\"indicator\":\"twice.example\",\"reason\":\"stale\"}]}]"})");
  EXPECT_EQ(Refused(Send({Record(kA, "twice.example", "CREATE", R"("zone":"SUSPICIOUS")"),
                          Record(kB, "twice.example", "UPDATE", R"("zone":"MALICIOUS")")})),
            (std::vector<std::string>{std::string(kB) + ": stale"}));
  const auto exchanges = emulator_.Exchanges();
  ASSERT_FALSE(exchanges.empty());
  // One element, with the context of the second record: the superseded one leaves no trace in the
  // request.
  EXPECT_EQ(exchanges.back(),
            (CTExchange{"PUT", kIndicators, 202,
                        R"([{"indicator":"twice.example","context":{"zone":"MALICIOUS"}}])"}));
}

// When a failure cannot be tied to a record, the error covers the batch, including indicators that
// did go through. The delete is attempted all the same, so a problem with the put does not hold it
// back.
TEST_F(CyberTraceServiceTest, WhatCannotBeNamedFailsTheWholeBatchAfterBothRequests) {
  emulator_.Seed(R"({"name":"my-feed","confidence":80,"retention":60})");
  // CyberTrace names a value it normalised: it matches nothing that was sent.
  emulator_.Fault(
      R"({"operation":"put_indicators","status":202,"body":"raw","count":1,)"
      R"("text":"[{\"status\":\"Some indicators were not added\",\"error_indicators\":[{\"indicator\":\"http://x.example/\",\"reason\":\"bad\"}]}]"})");
  (void)emulator_.Exchanges();
  const Status sent =
      Send({Record(kA, "HTTP://X.example/", "CREATE"), Record(kB, "gone.example", "DELETE")});
  EXPECT_EQ(Refused(sent),
            (std::vector<std::string>{R"(<whole batch> refused indicator "http://x.example/" was )"
                                      R"(not sent: Some indicators were not added)"}));
  EXPECT_EQ(emulator_.Exchanges().back().method, "DELETE") << "the delete was still made";

  // A 202 without a body: nothing says what went in, so every indicator of the put failed.
  emulator_.Fault(R"({"operation":"put_indicators","status":202,"body":"none","count":1})");
  // An empty 202 is read as a partial answer with no entries, the case that fails every indicator
  // of that request, each with the same text.
  EXPECT_EQ(Refused(Send({Record(kA, "a.example", "CREATE"), Record(kB, "b.example", "CREATE")})),
            (std::vector<std::string>{std::string(kA) + ": partial answer without entries",
                                      std::string(kB) + ": partial answer without entries"}));

  // A failed put whose record id is not a UUID (a mapper rewrote it): the whole batch.
  emulator_.Fault(R"({"operation":"put_indicators","status":502,"body":"html","count":1})");
  // The HTML body is not quoted in the message, which falls back to the status line. kA has a
  // valid id but is not named, since "row-7" failed with it.
  EXPECT_EQ(
      Refused(Send({Record(kA, "a.example", "CREATE"), Record("row-7", "b.example", "CREATE")})),
      (std::vector<std::string>{
          R"(<whole batch> indicator id "row-7" is not a UUID: 502 Bad Gateway)"}));
}

// Without a supplier there is nowhere to send to, so the error is one of the whole batch and names
// no indicator.
TEST_F(CyberTraceServiceTest, ASupplierThatCannotBeFoundOrMadeFailsTheBatchUnsent) {
  emulator_.Fault(R"({"operation":"suppliers","status":503,"text":"starting","count":1})");
  EXPECT_EQ(Refused(Send({Record(kA, "a.example", "CREATE")})),
            (std::vector<std::string>{"<whole batch> Service Unavailable: starting"}));
  // Another client made it between the lookup and the creation.
  emulator_.Fault(
      R"({"operation":"create_supplier","status":400,"text":"Supplier my-feed already exists","count":1})");
  // The look-up succeeds this time and finds nothing; it is the creation that is refused, and the
  // service passes that on without looking again.
  EXPECT_EQ(
      Refused(Send({Record(kA, "a.example", "CREATE")})),
      (std::vector<std::string>{"<whole batch> Bad Request: Supplier my-feed already exists"}));
  // Covers both sends above, as the log has not been read since the start of the test.
  for (const std::string& request : Requests()) {
    EXPECT_EQ(request.find("indicators"), std::string::npos) << request;
  }
  // Both faults were limited to one request, and a failed attempt is not remembered: the service
  // looks the supplier up afresh and creates it.
  EXPECT_TRUE(Send({Record(kA, "a.example", "CREATE")})) << "the next batch creates it";
}

}  // namespace
}  // namespace agent::service
