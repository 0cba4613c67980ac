/*
 * Drives the profiling server over HTTP, in the same process that it profiles. The fixture serves
 * the usual path on a free port, and each test asks one or more endpoints and checks status and
 * body. Because the CPU profiler is one per process, a test can watch its state directly to know
 * when a request has taken effect. Other configured paths are tried on servers of their own,
 * outside the fixture.
 */
#include <dlfcn.h>
#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <future>
#include <thread>

#include "runtime/servers/servers.h"

namespace agent::runtime {
namespace {

using namespace std::chrono_literals;

class PprofServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which Client later reads from the running server.
  void Serve(const std::string& path) {
    auto server = NewPprofServer({.host = "127.0.0.1", .port = 0, .path = path});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->Start());
  }
  void SetUp() override { Serve("/debug/pprof"); }
  void TearDown() override {
    auto [ctx, cancel] = WithTimeout(Context(), 10s);
    EXPECT_TRUE(server_->Shutdown(ctx));
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_->Port());
    // Has to exceed the longest profile requested here, 30 seconds, since the response may arrive
    // only when profiling ends.
    client.set_read_timeout(60s);
    return client;
  }

  std::unique_ptr<Server> server_;
};

/// The first two 64-bit words of a gperftools CPU profile: header count 0, then header words 3.
bool HasProfileHeader(const std::string& body) {
  std::uint64_t words[2] = {};
  // Keeps the copy of 16 bytes inside the body; a shorter body, such as an error text, is simply
  // no profile.
  if (body.size() < sizeof words) return false;
  // Copying avoids reading 64-bit words through a char pointer that may not be aligned for them.
  std::memcpy(words, body.data(), sizeof words);
  return words[0] == 0 && words[1] == 3;
}

TEST_F(PprofServerTest, IndexListsEveryEndpointWithOrWithoutATrailingSlash) {
  for (const char* path : {"/debug/pprof", "/debug/pprof/"}) {
    auto res = Client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    for (const char* endpoint : {"cmdline", "profile", "symbol", "trace"}) {
      EXPECT_NE(res->body.find(fmt::format("href=\"/debug/pprof/{}\"", endpoint)),
                std::string::npos)
          << res->body;
    }
  }
  // An unknown name below the path is not answered with the index.
  EXPECT_EQ(Client().Get("/debug/pprof/heap")->status, 404);
}

TEST_F(PprofServerTest, CmdlineIsTheArgumentsSeparatedByNul) {
  auto res = Client().Get("/debug/pprof/cmdline");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The arguments as this program received them, joined with NUL and no NUL after the last.
  std::string expected;
  // GoogleTest keeps the full argument list, including the flags it strips from argv at start-up,
  // so this matches what the process was started with.
  for (const auto& arg : ::testing::internal::GetArgvs()) {
    if (!expected.empty()) expected += '\0';
    expected += arg;
  }
  EXPECT_EQ(res->body, expected);
}

TEST_F(PprofServerTest, OneSecondProfileReturnsAGperftoolsProfile) {
  auto res = Client().Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(HasProfileHeader(res->body)) << res->body.size() << " bytes";
  // The profile ends with the process's memory map, which profile tools symbolise against.
  EXPECT_NE(res->body.find("runtime_servers_test"), std::string::npos);
}

TEST_F(PprofServerTest, RejectsAnInvalidSecondsParameter) {
  // The empty "seconds=" is refused too, although leaving the parameter out is accepted, as the
  // plain trace request further down shows.
  for (const char* query : {"seconds=0", "seconds=-1", "seconds=abc", "seconds=1.5", "seconds="}) {
    for (const char* endpoint : {"profile", "trace"}) {
      auto res = Client().Get(fmt::format("/debug/pprof/{}?{}", endpoint, query));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400) << endpoint << "?" << query;
    }
  }
}

TEST_F(PprofServerTest, ASecondProfileIsRefusedAndShutdownEndsTheRunningOne) {
  // The request blocks for as long as the profile runs, so it needs its own thread while this one
  // sends the second request and the shutdown.
  auto running = std::async(std::launch::async,
                            [this] { return Client().Get("/debug/pprof/profile?seconds=30"); });
  ProfilerState state{};
  // Waits until the profiler is really on, polling every 5 ms for at most 10 seconds. Without this
  // the one-second request could get there first and be the one accepted.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !state.enabled && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    ProfilerGetCurrentState(&state);
  }
  ASSERT_TRUE(state.enabled) << "the 30-second profile did not start";
  auto refused = Client().Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(refused->body, "cpu profiling already in progress\n");

  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->Shutdown(ctx)) << "shutdown must not wait out the 30-second profile";
  // Well below the 30 seconds asked for, so passing proves that the shutdown cut the profile
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The interrupted request still gets a complete answer: status 200 and a profile with a valid
  // header.
  auto res = running.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(HasProfileHeader(res->body));
}

TEST_F(PprofServerTest, SymbolResolvesPostedAddresses) {
  auto probe = Client().Get("/debug/pprof/symbol");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->body, "num_symbols: 1\n");

  // A function of a shared library, found the way the dynamic linker finds it.
  void* known = dlsym(RTLD_DEFAULT, "zlibVersion");
  ASSERT_NE(known, nullptr);
  const auto address = reinterpret_cast<std::uintptr_t>(known);
  // Addresses are separated by plus signs. Of the three sent, only the first names a function, so
  // the answer has a single line.
  auto res = Client().Post("/debug/pprof/symbol", fmt::format("{:#x}+0x0+nonsense", address),
                           "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Unknown and malformed addresses are left out.
  EXPECT_EQ(res->body, fmt::format("{:#x}\tzlibVersion\n", address));
}

// The last check finds the process id at the start of a thread entry, which works because on Linux
// the first thread's id equals the process id.
TEST_F(PprofServerTest, TraceIsASnapshotOfThreadsMemoryAndDescriptors) {
  auto res = Client().Get("/debug/pprof/trace");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find(fmt::format("pid: {}\n", ::getpid())), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("resident memory: "), std::string::npos) << res->body;
  EXPECT_NE(res->body.find(" kB\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("open file descriptors: "), std::string::npos) << res->body;
  // The server's own threads are among those listed.
  EXPECT_NE(res->body.find(fmt::format("  {} ", ::getpid())), std::string::npos) << res->body;
}

TEST(PprofServerPath, EndpointsFollowTheConfiguredPath) {
  struct Case {
    std::string configured;
    std::string index;
    std::string cmdline;
  };
  // A trailing slash is dropped and a missing leading one added: "prof" is served at /prof. An
  // empty path puts the index at / and the endpoints directly below it.
  const Case cases[] = {
      {"/debug/pprof/", "/debug/pprof", "/debug/pprof/cmdline"},
      {"prof", "/prof", "/prof/cmdline"},
      {"", "/", "/cmdline"},
      {"/a.b", "/a.b", "/a.b/cmdline"},
  };
  for (const auto& c : cases) {
    auto server = NewPprofServer({.host = "127.0.0.1", .port = 0, .path = c.configured});
    ASSERT_TRUE(server);
    ASSERT_TRUE((*server)->Start());
    httplib::Client client("127.0.0.1", (*server)->Port());
    EXPECT_EQ(client.Get(c.index)->status, 200) << c.configured;
    EXPECT_EQ(client.Get(c.cmdline)->status, 200) << c.configured;
    // If the path went unescaped into a regular expression, "/a.b" would match "/axb" as well.
    if (c.configured == "/a.b") {
      EXPECT_EQ(client.Get("/axb/cmdline")->status, 404) << "the dot is not a wildcard";
    }
    EXPECT_TRUE((*server)->Shutdown(Context()));
  }
}

}  // namespace
}  // namespace agent::runtime
