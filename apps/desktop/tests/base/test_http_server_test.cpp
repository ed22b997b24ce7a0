// The local test HTTP server's throttled bodies, as the model downloads read them: the body arrives whole,
// framed by its length, in many small pieces over time; stopping the server cuts it short.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "mpris_player.hpp"  // eventually
#include "speech/download_util/download.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::TestHttpServer;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

TEST(TestHttpServerTest, AThrottledBodyArrivesWholeInPieces) {
  TestHttpServer server;
  const std::string body = pattern(32 * 1024);
  server.on("GET", "/model.bin", TestHttpServer::Reply::throttled(body, 1024, 10ms));
  testing_support::TempDir dir;
  size_t pieces = 0;
  download_util::DownloadOptions options;
  options.write_chunk = [&](int fd, std::string_view chunk) -> vq::Result<void> {
    ++pieces;
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      return vq::fail("write");
    return {};
  };
  uint64_t total_seen = 0;
  auto r = download_util::download_to_file(
      server.url("/model.bin"), dir.path() / "model.bin",
      [&](uint64_t, uint64_t total) { total_seen = total; }, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testing_support::read_file(dir.path() / "model.bin"), body);
  EXPECT_EQ(total_seen, body.size()) << "the length is announced";
  // 32 pieces 10 ms apart: the client reads them one at a time, not as one block.
  EXPECT_GE(pieces, 16u);
}

TEST(TestHttpServerTest, StoppingTheServerCutsAThrottledBodyShort) {
  auto server = std::make_unique<TestHttpServer>();
  server->on("GET", "/model.bin", TestHttpServer::Reply::throttled(pattern(64 * 1024), 1024, 20ms));
  testing_support::TempDir dir;
  std::atomic<bool> started{false};
  download_util::DownloadOptions options;
  options.write_chunk = [&](int fd, std::string_view chunk) -> vq::Result<void> {
    started = true;
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      return vq::fail("write");
    return {};
  };
  vq::Result<void> r;
  std::thread client(
      [&] { r = download_util::download_to_file(server->url("/model.bin"), dir.path() / "m", {}, options); });
  ASSERT_TRUE(testing_support::eventually([&] { return started.load(); }));
  server->stop();
  client.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(download_util::ModelFailure::classify(r.error()).kind,
            download_util::ModelFailure::Kind::Interrupted)
      << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "m"));
}

}  // namespace
