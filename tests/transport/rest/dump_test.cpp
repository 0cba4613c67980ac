#include "transport/rest/dump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "test_server.h"

namespace agent::rest {
namespace {

using namespace std::chrono_literals;

TEST(DumpFileName, JoinsLabelsAndTheZeroPaddedUTCTime) {
  // 2024-03-05T14:07:09.123Z
  const auto t = std::chrono::system_clock::time_point(1709647629123ms);
  EXPECT_EQ(DumpFileName("feeds_api", "get_feeds", t),
            "feeds_api.get_feeds.2024.03.05.14.07.09.123.log");
  EXPECT_EQ(DumpFileName("nad_api", "get_lists", std::chrono::system_clock::time_point(5ms)),
            "nad_api.get_lists.1970.01.01.00.00.00.005.log");
}

Response SampleResponse() {
  Response response;
  response.status = 404;
  response.reason = "Not Found";
  response.headers = {{"Content-Type", "text/html"}};
  response.body = "<html>missing</html>";
  response.request = {"POST",
                      "/api/v2/feeds?limit=5",
                      "example.test:8080",
                      {{"User-Agent", "lumo-agent"}, {"Authorization", ""}},
                      "{\"a\":1}"};
  return response;
}

TEST(Dump, WritesRequestAndResponseInWireForm) {
  testing::TempDir dir;
  Dump(log::Logger(), dir.Path(), "feeds_api", "get_feeds", SampleResponse());
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "REQUEST:\n\n"
            "POST /api/v2/feeds?limit=5 HTTP/1.1\r\n"
            "Host: example.test:8080\r\n"
            "User-Agent: lumo-agent\r\n"
            "Authorization: \r\n"
            "\r\n"
            "{\"a\":1}\n\n"
            "RESPONSE:\n\n"
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/html\r\n"
            "\r\n"
            "<html>missing</html>\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0600u) << "owner reads and writes";
  EXPECT_EQ(st.st_mode & 0133, 0u) << "nobody executes, only the owner writes";
}

TEST(Dump, AnUnwritableDirectoryIsLoggedNotFatal) {
  auto sink = std::make_shared<testing::CaptureWriter>();
  Dump(log::Logger(sink, log::Level::Debug), "/nonexistent/dir", "a", "m", SampleResponse());
  const auto errors = sink->Lines(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].message.starts_with("write request dump to /nonexistent/dir/a.m."))
      << errors[0].message;
}

TEST(DumpWriter, WritesQueuedDumpsBeforeItIsDestroyed) {
  testing::TempDir dir;
  {
    auto writer = std::make_shared<DumpWriter>();
    for (int i = 0; i < 5; ++i) {
      writer->Submit({log::Logger(), dir.Path(), "api" + std::to_string(i), "m", SampleResponse()});
    }
  }
  EXPECT_EQ(dir.Files().size(), 5u);
}

}  // namespace
}  // namespace agent::rest
