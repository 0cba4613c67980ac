// The NAD API client against the sandbox's NAD emulator over loopback: the exchanges it makes,
// the error texts of NAD's failed answers, which of them are logged, counted and dumped, and
// that no credential reaches a dump, a log line or an error.

#include "transport/rest/nad_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "domain/errors.h"
#include "support/capture_writer.h"
#include "support/nad_emulator.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/metrics/api_metrics.h"
#include "tools/metrics/registry.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

using agent::testing::CaptureWriter;
using agent::testing::NADEmulator;
using agent::testing::TempDir;

constexpr const char* kUser = "agent";
constexpr const char* kPassword = "s3cret-Pa55";
/// "agent:s3cret-Pa55" as basic authentication sends it.
constexpr const char* kPasswordBase64 = "YWdlbnQ6czNjcmV0LVBhNTU=";

const domain::NADList kDevList{
    .ExternalKey = "dev-blocklist", .Name = "dev-blocklist", .Color = "1", .Type = "ip"};

sandbox::Credentials EmulatorCredentials() {
  sandbox::Credentials credentials;
  credentials.basic = sandbox::Credentials::Basic{kUser, kPassword};
  return credentials;
}

/// The emulator's address and credentials; dumps of failed exchanges go to `dumps`.
ClientOptions Server(const std::string& address, const std::filesystem::path& dumps) {
  ClientOptions server;
  server.address = address;
  server.authentication = BasicAuthentication{kUser, kPassword};
  server.retries = 0;
  server.timeout = std::chrono::seconds(10);
  server.dump_dir = dumps;
  return server;
}

/// The files of a directory; none when it does not exist.
std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry);
  return files;
}

/// The value of the "api_errors_total" series of `initiator` with `method` and `code`; -1 when
/// there is none.
double ErrorCount(const std::string& initiator, const std::string& method, int code) {
  std::istringstream text(metrics::DefaultRegistry().Render());
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("api_errors_total{") ||
        line.find("api=\"nad_api\"") == std::string::npos ||
        line.find("initiator=\"" + initiator + "\"") == std::string::npos ||
        line.find("method=\"" + method + "\"") == std::string::npos ||
        line.find("code=\"" + std::to_string(code) + "\"") == std::string::npos) {
      continue;
    }
    return std::stod(line.substr(line.rfind(' ') + 1));
  }
  return -1;
}

/// Whether any failure was counted for `initiator`.
bool CountedErrors(const std::string& initiator) {
  std::istringstream text(metrics::DefaultRegistry().Render());
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("api_errors_total{") &&
        line.find("initiator=\"" + initiator + "\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

class NADAPITest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(api_->Init(Server(nad_.Address(), dumps_.path()))); }

  /// A context with its own initiator, so metric series do not mix between cases.
  Context Ctx(const std::string& initiator) const {
    return metrics::WithInitiator(log::WithLogger(Context(), log::Logger(log_, log::Level::Debug)),
                                  initiator);
  }

  /// Every text a person could see: log lines with their fields, and dump files.
  std::string Visible() const {
    std::string all;
    for (const auto& line : log_->Lines()) {
      all += line.message + "\n";
      for (const auto& [key, value] : line.fields) all += key + "=" + line.Text(key) + "\n";
    }
    for (const auto& file : Files(dumps_.path())) all += agent::testing::ReadFile(file);
    return all;
  }

  NADEmulator nad_{EmulatorCredentials()};
  TempDir dumps_;
  std::shared_ptr<NADAPI> api_ = NewNADAPI();
  std::shared_ptr<CaptureWriter> log_ = std::make_shared<CaptureWriter>();
};

// The four exchanges in the order a sink makes them on its first batch, each as NAD reads it.
TEST_F(NADAPITest, SendsTheFourExchangesNADReads) {
  const Context ctx = Ctx("exchanges");
  auto none = api_->GetLists(ctx, "dev blocklist&x");
  ASSERT_TRUE(none) << none.error().message();
  ASSERT_TRUE(none->has_value()) << "an empty search is still a page";
  EXPECT_EQ(**none, domain::NADLists{}) << "null next and previous decode as empty texts";

  ASSERT_TRUE(api_->CreateList(ctx, kDevList));
  ASSERT_TRUE(api_->CreateIndicators(ctx, "dev-blocklist",
                                     {{"10.0.0.1"}, {"10.0.0.2"}, {"evil.example/\"x\""}}));
  ASSERT_TRUE(api_->DeleteIndicators(ctx, "dev-blocklist", {"10.0.0.1", "10.0.0.2"}));
  auto found = api_->GetLists(ctx, "dev-blocklist");
  ASSERT_TRUE(found) << found.error().message();

  const std::vector<std::tuple<std::string, std::string, std::string, std::string, int>> expected =
      {
          {"GET", "/api/v2/replists", "search=dev%20blocklist%26x", "", 200},
          {"POST", "/api/v2/replists", "",
           R"({"color":"1","external_key":"dev-blocklist","name":"dev-blocklist","type":"ip"})",
           201},
          {"POST", "/api/v2/replists/dynamic/dev-blocklist/_bulk", "",
           R"([{"value":"10.0.0.1"},{"value":"10.0.0.2"},{"value":"evil.example/\"x\""}])", 204},
          {"POST", "/api/v2/replists/dynamic/dev-blocklist/_delete", "",
           R"(["10.0.0.1","10.0.0.2"])", 204},
          {"GET", "/api/v2/replists", "search=dev-blocklist", "", 200},
      };
  const auto exchanges = nad_.Exchanges();
  ASSERT_EQ(exchanges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [method, path, query, body, status] = expected[i];
    EXPECT_EQ(exchanges[i].method, method) << exchanges[i];
    EXPECT_EQ(exchanges[i].path, path) << exchanges[i];
    EXPECT_EQ(exchanges[i].query, query) << exchanges[i];
    EXPECT_EQ(exchanges[i].body, body) << exchanges[i];
    EXPECT_EQ(exchanges[i].status, status) << exchanges[i];
  }

  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Count, 1);
  EXPECT_EQ((*found)->Results, std::vector<domain::NADList>{kDevList})
      << "keys the record does not name (id, items_count, ...) are ignored";
  EXPECT_EQ(nad_.Values("dev-blocklist"), std::vector<std::string>{"evil.example/\"x\""});
  EXPECT_TRUE(log_->Lines().empty());
}

// Paging fields come as NAD writes them; only the first page is read.
TEST_F(NADAPITest, ReadsTheFirstPageOfASearchOnly) {
  for (int i = 0; i < 3; ++i) {
    nad_.Seed(fmt::format(
        R"({{"name":"team-{}","external_key":"team-{}","color":"0","type":"dn"}})", i, i));
  }
  nad_.Settings(R"({"page_size":2})");
  auto page = api_->GetLists(Ctx("paging"), "team");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_TRUE(page->has_value());
  EXPECT_EQ((*page)->Count, 3);
  EXPECT_EQ((*page)->Previous, "");
  EXPECT_NE((*page)->Next.find("offset=2"), std::string::npos) << (*page)->Next;
  ASSERT_EQ((*page)->Results.size(), 2u);
  EXPECT_EQ((*page)->Results[1].Name, "team-1");
  EXPECT_EQ(nad_.Operations(), std::vector<std::string>{"search"});
}

TEST_F(NADAPITest, EmptyAdditionsAndRemovalsSendNothingEvenBeforeInit) {
  for (const auto& api : {api_, NewNADAPI()}) {
    const tracer::Trace trace = tracer::Trace::New(Context());
    const Context ctx = trace.Set(Ctx("empty"));
    EXPECT_TRUE(api->CreateIndicators(ctx, "dev-blocklist", {}));
    EXPECT_TRUE(api->DeleteIndicators(ctx, "dev-blocklist", {}));
  }
  EXPECT_TRUE(nad_.Exchanges().empty());
  EXPECT_TRUE(log_->Lines().empty());
  EXPECT_FALSE(CountedErrors("empty"));
}

// 409 is an outcome the service acts on (the list is there), not a failure to report; it is the
// answer also for a name that differs only in letter case, which NAD takes for the same list.
TEST_F(NADAPITest, AListThatExistsIsADistinctOutcomeWithoutLogCountOrDump) {
  const Context ctx = Ctx("exists");
  ASSERT_TRUE(api_->CreateList(ctx, kDevList));
  for (const std::string name : {"dev-blocklist", "Dev-Blocklist"}) {
    domain::NADList list = kDevList;
    list.Name = list.ExternalKey = name;
    auto again = api_->CreateList(ctx, list);
    ASSERT_FALSE(again) << name;
    EXPECT_TRUE(again.error().Is(ErrNADListExists())) << again.error().message();
    EXPECT_EQ(again.error().message(), "nad list already exists");
  }
  // The same status as NAD's own refusal, scripted: classified by status, whatever the body.
  nad_.Fault(R"({"operation":"create","status":409,"body":"none"})");
  auto scripted = api_->CreateList(ctx, domain::NADList{"other", "other", "0", "ip"});
  ASSERT_FALSE(scripted);
  EXPECT_TRUE(scripted.error().Is(ErrNADListExists()));

  EXPECT_TRUE(log_->Lines().empty());
  EXPECT_FALSE(CountedErrors("exists"));
  // Dumps are written in order in the background: once a later failure's dump is there, any
  // dump of the 409s would be too.
  ASSERT_FALSE(api_->CreateIndicators(ctx, "no-such-list", {{"10.0.0.1"}}));
  ASSERT_TRUE(agent::testing::WaitFor([&] { return !Files(dumps_.path()).empty(); }));
  const auto dumps = Files(dumps_.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].filename().string().starts_with("nad_api.create_nad_indicators."));
}

// Every other failed answer: NAD's error record (from its body, or from the status), one error
// line with "api" and "method", one count under its code and text, one dump, no retry, and no
// credential anywhere.
TEST_F(NADAPITest, FailedAnswersBecomeNADErrorsThatAreLoggedCountedAndDumped) {
  struct Case {
    std::string name;
    std::string fault;  // scripted rule; empty: the emulator's own answer
    std::function<Status(NADAPI&, const Context&)> call;
    std::string method;
    int code;
    std::string text;
  };
  const auto bulk = [](std::string key) {
    return [key](NADAPI& api, const Context& ctx) {
      return api.CreateIndicators(ctx, key, {{"10.0.0.1"}});
    };
  };
  const auto remove = [](NADAPI& api, const Context& ctx) {
    return api.DeleteIndicators(ctx, "dev-blocklist", {"10.0.0.1"});
  };
  const auto create = [](NADAPI& api, const Context& ctx) {
    return api.CreateList(ctx, domain::NADList{"new-list", "new-list", "1", "ip"});
  };
  const auto search = [](NADAPI& api, const Context& ctx) -> Status {
    AGENT_TRY(api.GetLists(ctx, "dev-blocklist"));
    return {};
  };
  const std::vector<Case> cases = {
      {"body_with_details",
       R"({"operation":"create","status":400,"body":"raw","text":"{\"code\":400,\"message\":\"bad\",\"details\":\"x\"}"})",
       create, "create_nad_list", 400, "400 bad: x"},
      {"body_with_empty_details",
       R"({"operation":"create","status":400,"body":"raw","text":"{\"code\":400,\"message\":\"bad\",\"details\":\"\"}"})",
       create, "create_nad_list", 400, "400 bad"},
      {"body_without_details",
       R"({"operation":"create","status":400,"body":"raw","text":"{\"code\":400,\"message\":\"bad\"}"})",
       create, "create_nad_list", 400, "400 bad"},
      {"unknown_list", "", bulk("no-such-list"), "create_nad_indicators", 404,
       "404 Not Found: no dynamic reputation list with the external key \"no-such-list\""},
      {"unavailable_with_body", R"({"operation":"bulk","status":503,"text":"database is locked"})",
       bulk("dev-blocklist"), "create_nad_indicators", 503,
       "503 Service Unavailable: database is locked"},
      {"unavailable_without_body", R"({"operation":"bulk","status":503,"body":"none"})",
       bulk("dev-blocklist"), "create_nad_indicators", 503, "503 Service Unavailable"},
      {"proxy_page", R"({"operation":"delete","status":502,"body":"html"})", remove,
       "delete_nad_indicators", 502, "502 Bad Gateway"},
      {"not_nads_body",
       R"({"operation":"search","status":500,"body":"raw","text":"{\"status\":500,\"message\":\"oops\"}"})",
       search, "get_nad_lists", 500, "500 Internal Server Error"},
      // A redirect the client does not follow added nothing: a failure, not a delivery.
      {"redirect", R"({"operation":"bulk","status":302,"body":"none","location":"/elsewhere"})",
       bulk("dev-blocklist"), "create_nad_indicators", 302, "302 Found"},
      {"not_modified", R"({"operation":"delete","status":304,"body":"none"})", remove,
       "delete_nad_indicators", 304, "304 Not Modified"},
  };
  ASSERT_TRUE(api_->CreateList(Ctx("setup"), kDevList));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dumps;
    const auto api = NewNADAPI();
    ASSERT_TRUE(api->Init(Server(nad_.Address(), dumps.path())));
    const auto log = std::make_shared<CaptureWriter>();
    const Context ctx = metrics::WithInitiator(
        log::WithLogger(Context(), log::Logger(log, log::Level::Debug)), c.name);
    nad_.ClearFaults();
    if (!c.fault.empty()) nad_.Fault(c.fault);
    nad_.ClearExchanges();

    const Status result = c.call(*api, ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.text);
    const auto* record = result.error().As<domain::NADError>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Code, c.code);
    EXPECT_EQ(nad_.Exchanges().size(), 1u) << "an answer is never retried";

    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].message, "");
    EXPECT_EQ(lines[0].Text("api"), "nad_api");
    EXPECT_EQ(lines[0].Text("method"), c.method);
    EXPECT_EQ(lines[0].Text("error"), c.text);
    EXPECT_EQ(ErrorCount(c.name, c.method, c.code), 1);

    std::string dump;
    ASSERT_TRUE(agent::testing::WaitFor([&] {
      const auto files = Files(dumps.path());
      if (files.size() != 1) return false;
      dump = agent::testing::ReadFile(files[0]);
      return files[0].filename().string().starts_with("nad_api." + c.method + ".") &&
             dump.find("RESPONSE:") != std::string::npos && dump.ends_with("\n\n");
    })) << dump;
    EXPECT_TRUE(dump.starts_with("REQUEST:\n\n")) << dump;
    for (const std::string secret : {kPassword, kPasswordBase64}) {
      EXPECT_EQ(dump.find(secret), std::string::npos) << dump;
      EXPECT_EQ(result.error().message().find(secret), std::string::npos);
    }
  }
}

// A proxy or a login page that answers in NAD's place with a success status changed nothing: the
// write fails, logged, counted and dumped, rather than counting its indicators as delivered. A
// success answer with a body that is not a page still succeeds.
TEST_F(NADAPITest, AWebPageAnsweredInNADsPlaceFailsTheWrite) {
  const std::string kPage = "200 OK: the answer is a web page (text/html), not the service's";
  struct Case {
    std::string name;
    std::string fault;
    std::function<Status(NADAPI&, const Context&)> call;
    std::string method;
    std::string error;  // empty: success
  };
  const auto bulk = [](NADAPI& api, const Context& ctx) {
    return api.CreateIndicators(ctx, "dev-blocklist", {{"10.0.0.9"}});
  };
  const auto remove = [](NADAPI& api, const Context& ctx) {
    return api.DeleteIndicators(ctx, "dev-blocklist", {"10.0.0.1"});
  };
  const auto create = [](NADAPI& api, const Context& ctx) {
    return api.CreateList(ctx, domain::NADList{"new-list", "new-list", "1", "ip"});
  };
  const std::vector<Case> cases = {
      {"page_for_bulk", R"({"operation":"bulk","status":200,"body":"html"})", bulk,
       "create_nad_indicators", kPage},
      {"page_for_delete", R"({"operation":"delete","status":200,"body":"html"})", remove,
       "delete_nad_indicators", kPage},
      {"page_for_create", R"({"operation":"create","status":200,"body":"html"})", create,
       "create_nad_list", kPage},
      {"xhtml_page",
       R"({"operation":"bulk","status":200,"body":"raw","text":"<html/>","content_type":"application/xhtml+xml"})",
       bulk, "create_nad_indicators",
       "200 OK: the answer is a web page (application/xhtml+xml), not the service's"},
      {"plain_text_ok",
       R"({"operation":"bulk","status":200,"body":"raw","text":"OK","content_type":"text/plain"})",
       bulk, "create_nad_indicators", ""},
      {"json_body", R"({"operation":"bulk","status":200,"body":"raw","text":"{}"})", bulk,
       "create_nad_indicators", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nad_.ClearFaults();
    nad_.Fault(c.fault);
    const Status result = c.call(*api_, Ctx(c.name));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_FALSE(CountedErrors(c.name));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_NE(result.error().As<UnexpectedAnswer>(), nullptr);
    EXPECT_EQ(ErrorCount(c.name, c.method, 200), 1);
  }
  EXPECT_TRUE(agent::testing::WaitFor([&] {
    std::set<std::string> methods;
    for (const auto& file : Files(dumps_.path())) {
      const std::string name = file.filename().string();
      methods.insert(name.substr(0, name.find('.', name.find('.') + 1)));
    }
    return methods == std::set<std::string>{"nad_api.create_nad_indicators",
                                            "nad_api.create_nad_list",
                                            "nad_api.delete_nad_indicators"};
  })) << "each failed write dumped";
}

// A JSON null is no page: the caller takes it for no lists. A JSON page with a member of the
// wrong kind fails as a whole, as a transport failure does: logged with the method label, not
// counted, not dumped. An answer that is not JSON at all fails as an unexpected answer.
TEST_F(NADAPITest, SearchAnswersThatAreNoPageOrABrokenPage) {
  struct Case {
    std::string name;
    std::string fault;
    bool page;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"json_null", R"({"operation":"search","status":200,"body":"raw","text":"null"})", false, ""},
      {"wrong_member",
       R"({"operation":"search","status":200,"body":"raw","text":"{\"results\":[{\"name\":7}]}"})",
       false, "decode nad lists: \"results\": element 0: \"name\": expected a text"},
      {"fractional_count",
       R"({"operation":"search","status":200,"body":"raw","text":"{\"count\":1.5}"})", false,
       "decode nad lists: \"count\": expected an integer"},
      {"not_an_object", R"({"operation":"search","status":200,"body":"raw","text":"[]"})", false,
       "decode nad lists: expected a JSON object"},
      {"cut_short",
       R"({"operation":"search","status":200,"body":"raw","text":"{\"count\":1,\"results\":[{"})",
       false, "decode nad lists:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nad_.ClearFaults();
    nad_.Fault(c.fault);
    const auto log = std::make_shared<CaptureWriter>();
    const Context ctx = metrics::WithInitiator(
        log::WithLogger(Context(), log::Logger(log, log::Level::Debug)), c.name);
    auto lists = api_->GetLists(ctx, "dev-blocklist");
    if (c.error.empty()) {
      ASSERT_TRUE(lists) << lists.error().message();
      EXPECT_EQ(lists->has_value(), c.page);
      EXPECT_TRUE(log->Lines().empty());
      continue;
    }
    ASSERT_FALSE(lists);
    EXPECT_TRUE(lists.error().message().starts_with(c.error)) << lists.error().message();
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "get_nad_lists");
    EXPECT_FALSE(CountedErrors(c.name)) << "nothing counted";
  }
  EXPECT_TRUE(Files(dumps_.path()).empty());

  const std::pair<std::string, std::string> not_json[] = {
      {R"({"operation":"search","status":204,"body":"none"})",
       "204 No Content: the answer is not JSON (no media type)"},
      {R"({"operation":"search","status":200,"body":"raw","text":"<html></html>","content_type":"text/html"})",
       "200 OK: the answer is not JSON (text/html)"},
  };
  for (const auto& [fault, error] : not_json) {
    SCOPED_TRACE(fault);
    nad_.ClearFaults();
    nad_.Fault(fault);
    auto lists = api_->GetLists(Context(), "dev-blocklist");
    ASSERT_FALSE(lists);
    EXPECT_EQ(lists.error().message(), error);
  }
}

TEST_F(NADAPITest, AnAnswerPastTheTimeoutIsATransportFailureRetriedThenReturned) {
  ClientOptions server = Server(nad_.Address(), dumps_.path());
  server.timeout = std::chrono::milliseconds(200);
  server.retries = 1;
  server.retry_timeout = std::chrono::milliseconds(10);
  server.retry_max_timeout = std::chrono::milliseconds(10);
  ASSERT_TRUE(api_->Init(server));
  nad_.Fault(R"({"operation":"bulk","latency_ms":1500})");

  auto added = api_->CreateIndicators(Ctx("slow"), "dev-blocklist", {{"10.0.0.1"}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().As<domain::NADError>(), nullptr);
  const auto lines = log_->WithMessage("create_nad_indicators");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(Visible().find(kPassword), std::string::npos);
  EXPECT_FALSE(CountedErrors("slow"));
  EXPECT_TRUE(Files(dumps_.path()).empty());
  EXPECT_TRUE(agent::testing::WaitFor([&] { return nad_.Exchanges().size() == 2; }))
      << "one attempt and one retry";
}

TEST_F(NADAPITest, InitReplacesTheClientAndAFailedInitKeepsTheOneBefore) {
  const auto fresh = NewNADAPI();
  auto before = fresh->GetLists(Ctx("init"), "x");
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().Is(ErrNotInitialized()));
  EXPECT_EQ(log_->Lines().at(0).Text("error"), "api not initialized");

  auto empty = fresh->Init(Server("", dumps_.path()));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrInvalidAddress()));
  EXPECT_TRUE(fresh->GetLists(Ctx("init"), "x").error().Is(ErrNotInitialized()));

  ASSERT_TRUE(fresh->Init(Server(nad_.Address(), dumps_.path())));
  ClientOptions bad = Server("http://127.0.0.1:1", dumps_.path());
  bad.authentication = BasicAuthentication{kUser, ""};
  EXPECT_TRUE(fresh->Init(bad).error().Is(ErrInvalidBasicAuth()));
  EXPECT_TRUE(fresh->GetLists(Ctx("init"), "x")) << "the client of the successful Init stays";

  ClientOptions wrong_password = Server(nad_.Address(), dumps_.path());
  wrong_password.authentication = BasicAuthentication{kUser, "not-it"};
  ASSERT_TRUE(fresh->Init(wrong_password));
  auto refused = fresh->GetLists(Ctx("init"), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<domain::NADError>()->Code, 401) << "a new Init replaces";
}

// The external key goes into the path as it stands: a key NAD would refuse, among them any that
// is not one plain segment and would reach another endpoint, never reaches the wire.
TEST_F(NADAPITest, ExternalKeysNADRefusesAreRefusedBeforeAnyRequest) {
  for (const std::string key : {"", ".", "..", "a/b", "../replists", "a?b", "a#b", "a%2Fb",
                                "dev-blocklist/", "a b", "a\\b", "caf\xc3\xa9", "a\tb"}) {
    SCOPED_TRACE(key);
    const Status checked = CheckExternalKey(key);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("nad list external key"), std::string::npos);
    EXPECT_FALSE(api_->CreateIndicators(Ctx("keys"), key, {{"10.0.0.1"}}));
    EXPECT_FALSE(api_->DeleteIndicators(Ctx("keys"), key, {"10.0.0.1"}));
  }
  EXPECT_TRUE(nad_.Exchanges().empty());
  for (const std::string key : {"dev-blocklist", "a.b", "a..b", "Team_1-x"}) {
    EXPECT_TRUE(CheckExternalKey(key)) << key;
  }
}

}  // namespace
}  // namespace agent::rest
