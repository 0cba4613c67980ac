/*
 * Runs the domains generator against an in-process sandbox platform and a real SQLite file, and
 * checks what reaches the consumer and which cursor and error are kept. A fixture test starts the
 * platform first, because Server() reads its address. RunUntil then builds a generator, pumps its
 * payloads into a callback and waits for a condition, in these tests one on the captured log. Once
 * both threads have stopped, the test compares the log, the payloads and the state table.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "components/generators/download/domains_api_generator.h"
#include "components/generators/download/feeds_api_generator_cfg.h"
#include "download_fixture.h"
#include "message/message.h"
#include "runtime/builtins/builtin_console_sink.h"

namespace agent::components {
namespace {

class DomainsDownload : public testing::DownloadFixture {
 protected:
  std::unique_ptr<DomainsAPIGenerator> Generator(config::ServerCfg server) {
    auto generator = NewDomainsAPIGenerator(deps_);
    generator->SetLogger(Logger());
    components::DomainsAPIGeneratorCfg cfg;
    cfg.name = "domains";
    // An hour between runs keeps a second scheduled run out of a test, so a count such as
    // Finished() == 1 stays exact.
    cfg.schedule.interval = {1, "h"};
    cfg.server = std::move(server);
    // This contact closes the logged support message, which the refused credentials test matches
    // in full.
    cfg.support = "+7 000";
    EXPECT_TRUE(generator->Init(cfg));
    return generator;
  }

  void RunUntil(const std::function<bool()>& done, std::function<void(runtime::Payload)> consume,
                config::ServerCfg server) {
    auto generator = Generator(std::move(server));
    // Declared after the generator and so destroyed before it: the destructor cancels and joins
    // both threads while the generator they use still exists.
    testing::Pipeline pipeline(
        [&](const Context& ctx, runtime::Queue& out) { generator->Generate(ctx, out); },
        std::move(consume));
    EXPECT_TRUE(Eventually(done));
  }

  // Reads over a separate connection, so only committed state is seen; -1 means no row or a failed
  // query.
  std::int64_t Cursor() const { return Query("SELECT \"from\" FROM domains_states WHERE id = 1"); }
  std::size_t Finished() const {
    return Logged(log::Level::Info, "no domains received from api").size();
  }
};

TEST_F(DomainsDownload, PagesGoToTheRuntimesConsoleSinkAndTheCursorFollows) {
  StartPlatform({.data = {.domains = 2010}});
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  runtime::BuiltinConsoleSink console(out);
  RunUntil([&] { return Finished() == 1; },
           [&](runtime::Payload value) { (void)console.Sink(std::move(value)); }, Server());

  // The platform decides where a page ends; the count grows by each page up to every domain.
  std::vector<std::int64_t> processed;
  for (const auto& line : logs_->Lines(log::Level::Info)) {
    if (line.fields.count("processed"))
      processed.push_back(std::stoll(line.fields.at("processed")));
  }
  ASSERT_EQ(processed.size(), 3U);
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_EQ(processed.back(), 2010);

  // Three lines, one per page, and the cursor is the last domain written.
  std::rewind(out);
  std::string written;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) written.append(buffer, n);
  std::fclose(out);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
  // The search starts before the final newline and goes back to the last opening bracket, where
  // the last page begins.
  const std::string last_page = written.substr(written.rfind('[', written.size() - 2));
  const auto marker = last_page.rfind("\"updated_at\":");
  ASSERT_NE(marker, std::string::npos);
  // 13 is the length of the marker text, so parsing starts at the number; stoll stops at the first
  // character after its digits.
  EXPECT_EQ(Cursor(), std::stoll(last_page.substr(marker + 13)));
  EXPECT_EQ(deps_.domains_state->Get(Context())->Error, "");
}

TEST_F(DomainsDownload, RefusedCredentialsAreRecordedWithTheCursorKept) {
  sandbox::SandboxOptions options{.data = {.domains = 10}};
  // Server() sets no token, so a platform that expects one refuses the request.
  options.credentials.token = "secret";
  StartPlatform(options);
  // A start other than zero lets the test tell a kept cursor from a reset one.
  ASSERT_TRUE(deps_.domains_state->Save(Context(), domain::DomainsState{.From = 5}));

  const std::string support = "пожалуйста обратитесь в службу поддержки +7 000";
  RunUntil([&] { return !Logged(log::Level::Error, support).empty(); },
           [](runtime::Payload) { ADD_FAILURE() << "nothing may be sent"; }, Server());
  EXPECT_EQ(Logged(log::Level::Error, support).front().fields.at("error"), "401 Unauthorized");
  const domain::DomainsState state = *deps_.domains_state->Get(Context());
  EXPECT_EQ(state.Error, "401 Unauthorized");
  EXPECT_EQ(state.From, 5);
}

TEST_F(DomainsDownload, FailedAcknowledgementKeepsTheCursorAndTheNextRunAsksAgain) {
  StartPlatform({.data = {.domains = 10}});
  const auto refuse = [&](runtime::Payload value) {
    const auto* envelope = value.Get<message::Message>();
    ASSERT_NE(envelope, nullptr);
    envelope->Fail(Error("target down"));
  };
  for (int run = 0; run < 2; ++run) {
    // A fresh log per run, or the second wait would be satisfied by the first run's error line.
    logs_ = std::make_shared<testing::CaptureWriter>();
    RunUntil([&] { return !Logged(log::Level::Error, "failed to send domains").empty(); }, refuse,
             Server());
    EXPECT_EQ(Logged(log::Level::Error, "failed to send domains").front().fields.at("error"),
              "target down");
    // Zero rather than -1 shows that the state row exists and has not moved, so the next run
    // starts from the same place.
    EXPECT_EQ(Cursor(), 0);
  }
}

TEST(DomainsAPIGeneratorInit, RefusesAnotherClassesConfigurationAndBadServers) {
  auto generator = NewDomainsAPIGenerator({});
  auto foreign = generator->Init(components::FeedsAPIGeneratorCfg{});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(
      foreign.error().message(),
      "type assertion failed: expected agent.DomainsAPIGenerator, got agent.FeedsAPIGenerator");
  // A default configuration of the right class gets past the type check and fails on its empty
  // address.
  auto empty = generator->Init(components::DomainsAPIGeneratorCfg{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid api address");
}

}  // namespace
}  // namespace agent::components
