// The model download protocol against local servers on 127.0.0.1: reply checks, time-outs, disk space,
// progress on the manual clock, temporary names, and the kinds that `classify` finds.
#include "speech/download_util/download.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "test_http_server.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using download_util::DownloadOptions;
using download_util::ModelFailure;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using H = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::clear_proxy_env(); }
  fs::path dest() const { return dir_ / "model.onnx"; }

  TempDir dir_;
};

TEST_F(DownloadTest, RepliesEndInTheirKindAndLeaveNoTemporaryFile) {
  struct Case {
    std::string name;
    std::vector<RawHttpServer::Step> script;
    std::optional<ModelFailure::Kind> failure;  // nothing: success with "hello"
  };
  std::vector<Case> cases;
  cases.push_back(
      {"length", {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "5"}}) + "hello")}, {}});
  cases.push_back({"chunked without length",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Transfer-Encoding", "chunked"}}) +
                                        "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")},
                   {}});
  cases.push_back({"close-delimited",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Connection", "close"}}) + "hello")},
                   ModelFailure::Kind::Server});
  cases.push_back({"length 0",
                   {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "0"}}))},
                   ModelFailure::Kind::Interrupted});
  cases.push_back({"206",
                   {RawHttpServer::send(RawHttpServer::head(206, H{{"Content-Range", "bytes 0-4/10"},
                                                                   {"Content-Length", "5"}}) +
                                        "hello")},
                   ModelFailure::Kind::Server});
  cases.push_back(
      {"200 with Content-Range",
       {RawHttpServer::send(
           RawHttpServer::head(200, H{{"Content-Range", "bytes 0-4/5"}, {"Content-Length", "5"}}) + "hello")},
       ModelFailure::Kind::Server});
  cases.push_back({"404",
                   {RawHttpServer::send(RawHttpServer::head(404, H{{"Content-Length", "2"}}) + "no")},
                   ModelFailure::Kind::Server});
  cases.push_back(
      {"90 of 100 bytes, closed",
       {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "100"}}) + std::string(90, 'x'))},
       ModelFailure::Kind::Interrupted});
  cases.push_back(
      {"90 of 100 bytes, reset",
       {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "100"}}) + std::string(90, 'x')),
        RawHttpServer::reset()},
       ModelFailure::Kind::Interrupted});
  cases.push_back(
      {"garbage instead of a head", {RawHttpServer::send("hello\r\n\r\n")}, ModelFailure::Kind::Server});
  cases.push_back({"reset before the head", {RawHttpServer::reset()}, ModelFailure::Kind::Server});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(dest(), "old");
    RawHttpServer server(std::move(c.script));
    auto r = download_util::download_to_file(server.url("/m.onnx"), dest(), {});
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(testing_support::read_file(dest()), "hello");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(ModelFailure::classify(r.error()).kind, *c.failure) << r.error().message();
      EXPECT_EQ(testing_support::read_file(dest()), "old");  // untouched
    }
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"model.onnx"});
  }
}

TEST_F(DownloadTest, NoConnectionIsNetworkWithTheTransportErrorBeneath) {
  int port = 0;
  {
    RawHttpServer gone({});
    port = gone.port();
  }
  auto r = download_util::download_to_file("http://127.0.0.1:" + std::to_string(port) + "/m", dest(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::network());
  EXPECT_TRUE(r.error().message().starts_with("Network: ")) << r.error().message();
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(DownloadTest, StallsBeforeAndAfterTheHeadHitTheReadLimit) {
  // The only real waits of these tests: the read limit is real time, set to 1 s.
  DownloadOptions options;
  options.read_limit = 1s;
  {
    auto never = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::wait(never)});
    auto r = download_util::download_to_file(server.url("/m"), dest(), {}, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::network()) << r.error().message();
    server.stop();
  }
  {
    auto never = std::make_shared<Gate>();
    RawHttpServer server(
        {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "10"}}) + "hello"),
         RawHttpServer::wait(never)});
    auto r = download_util::download_to_file(server.url("/m"), dest(), {}, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::interrupted()) << r.error().message();
    server.stop();
  }
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(DownloadTest, ACancelledDownloadIsInterruptedAndLeavesNothing) {
  std::stop_source stop;
  auto never = std::make_shared<Gate>();
  RawHttpServer server({RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "10"}}) + "hello"),
                        RawHttpServer::call([&] { stop.request_stop(); }), RawHttpServer::wait(never)});
  DownloadOptions options;
  options.stop = stop.get_token();
  auto r = download_util::download_to_file(server.url("/m"), dest(), {}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::interrupted());
  EXPECT_EQ(r.error().message(), "Interrupted: download cancelled");
  server.stop();
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(DownloadTest, RedirectsAreFollowedButNeverToPlainHttpElsewhere) {
  TestHttpServer server;
  TestHttpServer::Reply to_b = TestHttpServer::Reply::text(302, "");
  to_b.headers = {{"Location", "/files/b.onnx"}};
  server.on("GET", "/a.onnx", to_b);
  server.on("GET", "/files/b.onnx", TestHttpServer::Reply::text(200, "model bytes"));
  TestHttpServer::Reply away = TestHttpServer::Reply::text(301, "");
  away.headers = {{"Location", "http://models.example.invalid/x.onnx"}};
  server.on("GET", "/away.onnx", away);

  auto ok = download_util::download_to_file(server.url("/a.onnx"), dest(), {});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testing_support::read_file(dest()), "model bytes");

  auto refused = download_util::download_to_file(server.url("/away.onnx"), dir_ / "other.onnx", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(ModelFailure::classify(refused.error()), ModelFailure::server());

  // A plain-http address off this machine is never fetched at all.
  auto plain = download_util::download_to_file("http://models.example.invalid/x.onnx", dir_ / "x.onnx", {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(ModelFailure::classify(plain.error()), ModelFailure::other());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"model.onnx"});

  EXPECT_TRUE(download_util::allowed_download_url("https://huggingface.co/a"));
  EXPECT_TRUE(download_util::allowed_download_url("http://127.0.0.1:8080/a"));
  EXPECT_TRUE(download_util::allowed_download_url("http://[::1]:8080/a"));
  EXPECT_TRUE(download_util::allowed_download_url("http://localhost/a"));
  EXPECT_FALSE(download_util::allowed_download_url("http://127.0.0.1.example.com/a"));
  EXPECT_FALSE(download_util::allowed_download_url("http://huggingface.co/a"));
  EXPECT_FALSE(download_util::allowed_download_url("ftp://127.0.0.1/a"));
  EXPECT_FALSE(download_util::allowed_download_url("file:///etc/passwd"));
}

TEST(RedirectRuleTest, ARemoteHostMayNotRedirectToThisMachineOrAPrivateNetwork) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://models.example.com/a", "https://cdn.example.net/a", true},
      {"https://models.example.com/a", "http://127.0.0.1:8080/a", false},
      {"https://models.example.com/a", "https://127.9.9.9/a", false},
      {"https://models.example.com/a", "https://localhost/a", false},
      {"https://models.example.com/a", "https://api.localhost/a", false},
      {"https://models.example.com/a", "https://[::1]/a", false},
      {"https://models.example.com/a", "https://[::ffff:127.0.0.1]/a", false},
      {"https://models.example.com/a", "https://[fe80::1]/a", false},
      {"https://models.example.com/a", "https://[fd00::5]/a", false},
      {"https://models.example.com/a", "https://169.254.169.254/latest", false},
      {"https://models.example.com/a", "https://10.1.2.3/a", false},
      {"https://models.example.com/a", "https://172.20.0.1/a", false},
      {"https://models.example.com/a", "https://172.32.0.1/a", true},
      {"https://models.example.com/a", "https://192.168.1.1/a", false},
      {"https://models.example.com/a", "https://0.0.0.0/a", false},
      {"https://models.example.com/a", "https://8.8.8.8/a", true},
      {"https://models.example.com/a", "https://[2001:db8::1]/a", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},  // the test servers
      {"https://10.0.0.2/a", "https://192.168.0.3/a", true},         // a mirror on the user's own network
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(download_util::allowed_redirect(c.from, c.to), c.allowed);
  }
}

// An https model host on 127.0.0.1 whose certificate names models.example and mirror.example; downloads
// reach it under those names through libcurl's resolve entries, so to the download they are hosts
// elsewhere that happen to resolve to this machine.
class NamedTlsHost {
 public:
  NamedTlsHost() {
    const fs::path cert = keys_ / "host.crt", key = keys_ / "host.key";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=models.example "
        "-addext subjectAltName=DNS:models.example,DNS:mirror.example -keyout " +
        key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ca_file = cert.string();
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    server_->Get("/file.onnx", [this](const httplib::Request&, httplib::Response& res) {
      ++file_requests;
      res.set_content("model bytes", "application/octet-stream");
    });
    server_->Get(R"(/to/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location",
                     "https://" + std::string(req.matches[1]) + ":" + std::to_string(port) + "/file.onnx");
    });
    port = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~NamedTlsHost() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return server_ && server_->is_valid() && port > 0; }
  DownloadOptions options() const {
    DownloadOptions o;
    o.ca_file = ca_file;
    o.resolve = {"models.example:" + std::to_string(port) + ":127.0.0.1",
                 "mirror.example:" + std::to_string(port) + ":127.0.0.1"};
    return o;
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }

  int port = 0;
  std::string ca_file;
  std::atomic<int> file_requests{0};

 private:
  TempDir keys_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
};

TEST_F(DownloadTest, ARedirectFromAHostElsewhereToANameThatResolvesToThisMachineIsRefused) {
  NamedTlsHost host;
  ASSERT_TRUE(host.ready());
  TestHttpServer local;
  TestHttpServer::Reply to_mirror = TestHttpServer::Reply::text(302, "");
  to_mirror.headers = {{"Location", host.url("mirror.example", "/file.onnx")}};
  local.on("GET", "/hop.onnx", to_mirror);
  struct Case {
    const char* name;
    std::string url;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"the configured host itself resolves here", host.url("models.example", "/file.onnx"), true},
      {"elsewhere to a name resolving here", host.url("models.example", "/to/mirror.example"), false},
      {"elsewhere to its own name resolving here", host.url("models.example", "/to/models.example"), false},
      {"a local host may send the download anywhere", local.url("/hop.onnx"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = host.file_requests.load();
    const fs::path out = dir_ / "got.onnx";
    auto r = download_util::download_to_file(c.url, out, {}, host.options());
    if (c.fetched) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(testing_support::read_file(out), "model bytes");
      EXPECT_EQ(host.file_requests.load(), before + 1);
      fs::remove(out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "Server: redirect to a local address refused");
      EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::server());
      EXPECT_EQ(host.file_requests.load(), before);
      EXPECT_TRUE(entries(dir_.path()).empty());
    }
  }
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &loopback.sin_addr);
  EXPECT_TRUE(download_util::local_or_private_address(reinterpret_cast<const sockaddr*>(&loopback)));
  ::inet_pton(AF_INET, "93.184.216.34", &loopback.sin_addr);
  EXPECT_FALSE(download_util::local_or_private_address(reinterpret_cast<const sockaddr*>(&loopback)));
}

TEST_F(DownloadTest, FreeSpaceAndFullDisk) {
  const std::string body(150, 'm');
  RawHttpServer server({RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "150"}}) + body)});

  DownloadOptions hundred_free;
  hundred_free.free_space = [](const fs::path&) { return std::optional<uint64_t>(100); };
  auto short_of_space = download_util::download_to_file(server.url("/m"), dest(), {}, hundred_free);
  ASSERT_FALSE(short_of_space);
  const ModelFailure f = ModelFailure::classify(short_of_space.error());
  EXPECT_EQ(f, ModelFailure::disk(50));
  EXPECT_EQ(vq::json::to_compact(f.to_json()), R"({"kind":"disk","missingBytes":50})");
  EXPECT_EQ(f.text(), "Disk { missing_bytes: 50 }");

  DownloadOptions unknown;
  unknown.free_space = [](const fs::path&) { return std::optional<uint64_t>(); };
  auto proceeds = download_util::download_to_file(server.url("/m"), dest(), {}, unknown);
  ASSERT_TRUE(proceeds) << proceeds.error().message();
  EXPECT_EQ(testing_support::read_file(dest()), body);
  fs::remove(dest());

  DownloadOptions full;
  full.write_chunk = [](int, std::string_view) -> vq::Result<void> {
    return vq::fail(vq::Error::from_errno(ENOSPC, "write"));
  };
  auto disk_full = download_util::download_to_file(server.url("/m"), dest(), {}, full);
  ASSERT_FALSE(disk_full);
  EXPECT_EQ(ModelFailure::classify(disk_full.error()), ModelFailure::disk());
  EXPECT_EQ(vq::json::to_compact(ModelFailure::classify(disk_full.error()).to_json()),
            R"({"kind":"disk","missingBytes":null})");
  EXPECT_TRUE(disk_full.error().message().starts_with("write chunk: ")) << disk_full.error().message();
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(DownloadTest, ProgressAtMostOncePer100MsOnTheManualClock) {
  runtime::ManualClock clock;
  // The server sends the body in three parts and sends each next part only once the writer has stored the
  // one before, so what each write sees is fixed; the writer steps the clock after each part.
  auto after_first = std::make_shared<Gate>();
  auto after_second = std::make_shared<Gate>();
  RawHttpServer server(
      {RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "30"}}) + std::string(10, 'a')),
       RawHttpServer::wait(after_first), RawHttpServer::send(std::string(10, 'b')),
       RawHttpServer::wait(after_second), RawHttpServer::send(std::string(10, 'c'))});
  uint64_t written = 0;
  DownloadOptions options;
  options.clock = &clock;
  options.write_chunk = [&](int fd, std::string_view chunk) -> vq::Result<void> {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      return vq::fail(vq::Error::from_errno(errno, "write"));
    written += chunk.size();
    if (written == 10) {
      clock.advance(150ms);  // past the gate: a call
      after_first->open();
    } else if (written == 20) {
      clock.advance(50ms);  // 50 ms since the last call: none
      after_second->open();
    } else if (written == 30) {
      clock.advance(60ms);  // 110 ms since the last call: a call
    }
    return {};
  };
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto r = download_util::download_to_file(
      server.url("/m"), dest(), [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); }, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 30}, {30, 30}}));

  // A transfer on a clock that does not move reports nothing; a body of unknown length reports total 0.
  RawHttpServer chunked(
      {RawHttpServer::send(RawHttpServer::head(200, H{{"Transfer-Encoding", "chunked"}}) + "3\r\nabc\r\n"),
       RawHttpServer::call([&] { clock.advance(200ms); }), RawHttpServer::send("0\r\n\r\n")});
  calls.clear();
  DownloadOptions plain;
  plain.clock = &clock;
  auto c = download_util::download_to_file(
      chunked.url("/m"), dest(), [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); }, plain);
  ASSERT_TRUE(c) << c.error().message();
  for (const auto& [d, t] : calls) EXPECT_EQ(t, 0u);
  runtime::ManualClock still;
  RawHttpServer quick({RawHttpServer::send(RawHttpServer::head(200, H{{"Content-Length", "5"}}) + "hello")});
  calls.clear();
  DownloadOptions quiet;
  quiet.clock = &still;
  ASSERT_TRUE(download_util::download_to_file(
      quick.url("/m"), dest(), [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); }, quiet));
  EXPECT_TRUE(calls.empty());
}

TEST_F(DownloadTest, AttemptPrefixClearsOnlyWhatDeadProcessesLeft) {
  // A child that has exited and been reaped: its pid names no process.
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // A child that lives until the test lets it go.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t alive = ::fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    ::close(pipe_fds[1]);
    char b;
    (void)!::read(pipe_fds[0], &b, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[0]);

  const fs::path d = dir_.path();
  const std::string dead_file = ".voxquill-model-" + std::to_string(dead) + "-abcdef.downloading";
  const std::string dead_dir = ".voxquill-model-" + std::to_string(dead) + "-ghijkl";
  const std::string live_file = ".voxquill-model-" + std::to_string(alive) + "-abcdef.downloading";
  const std::string own_file = ".voxquill-model-" + std::to_string(::getpid()) + "-abcdef.downloading";
  const std::vector<std::string> stay = {".voxquill-model-0-abcdef",
                                         ".voxquill-model-1-abcdef",
                                         ".voxquill-model-x12-abcdef",
                                         ".voxquill-model-123",
                                         ".voxquill-model--5-ab",
                                         "model.onnx",
                                         live_file,
                                         own_file};
  for (const auto& n : stay) testing_support::write_file(d / n, "x");
  testing_support::write_file(d / dead_file, "x");
  fs::create_directory(d / dead_dir);
  testing_support::write_file(d / dead_dir / "inner", "x");
  // A link in a dead folder goes with it; what it points to stays.
  TempDir outside;
  testing_support::write_file(outside / "keep", "keep");
  fs::create_directory_symlink(outside.path(), d / dead_dir / "link");

  EXPECT_EQ(download_util::attempt_prefix(d), ".voxquill-model-" + std::to_string(::getpid()) + "-");
  std::vector<std::string> expected = stay;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(d), expected);
  EXPECT_EQ(testing_support::read_file(outside / "keep"), "keep");

  ::close(pipe_fds[1]);
  ::waitpid(alive, nullptr, 0);

  // An unlistable folder still gives the prefix.
  EXPECT_EQ(download_util::attempt_prefix(d / "missing"),
            ".voxquill-model-" + std::to_string(::getpid()) + "-");
}

TEST_F(DownloadTest, ExtractionDirGoesWithItsContentsButNotWhatLinksPointTo) {
  TempDir outside;
  testing_support::write_file(outside / "keep", "keep");
  fs::path made;
  {
    auto x = download_util::extraction_dir(dir_.path());
    ASSERT_TRUE(x) << x.error().message();
    made = x->path();
    EXPECT_EQ(made.parent_path(), dir_.path());
    const std::string name = made.filename().string();
    const std::string prefix = ".voxquill-model-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(name.starts_with(prefix));
    EXPECT_EQ(name.size(), prefix.size() + 6);
    fs::create_directories(made / "a" / "b");
    testing_support::write_file(made / "a" / "b" / "f", "x");
    fs::create_directory_symlink(outside.path(), made / "out");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(testing_support::read_file(outside / "keep"), "keep");
  EXPECT_FALSE(download_util::extraction_dir(dir_ / "missing"));
}

// Read-only folders of an archive (0555, 0500, 0000) must not outlive their extraction folder for a user
// without root's override. As root the removal runs in a child process that has become user 65534.
TEST_F(DownloadTest, ReadOnlyFoldersAreMadeWritableBeforeTheyGo) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
  }
  const auto scenario = [&]() -> int {
    auto x = download_util::extraction_dir(dir_.path());
    if (!x) return 10;
    const fs::path path = x->path();
    for (const char* sub : {"a/b", "c"}) fs::create_directories(path / sub);
    std::ofstream(path / "a" / "b" / "f") << "x";
    std::ofstream(path / "c" / "g") << "y";
    if (::chmod((path / "a" / "b").c_str(), 0555) != 0 || ::chmod((path / "a").c_str(), 0500) != 0 ||
        ::chmod((path / "c").c_str(), 0000) != 0)
      return 11;
    x->remove();
    return fs::exists(path) ? 12 : 0;
  };
  if (!root) {
    EXPECT_EQ(scenario(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
    ::_exit(scenario());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ModelFailureTest, ClassifyFindsTheKindBeneathContexts) {
  vq::Error network = ModelFailure::network().over(vq::Error("Connection refused"));
  EXPECT_EQ(network.message(), "Network: Connection refused");
  vq::Error wrapped = network;
  wrapped.context("download tokens.txt");
  EXPECT_EQ(ModelFailure::classify(wrapped), ModelFailure::network());
  // The outermost failure wins.
  vq::Error relabelled = wrapped;
  relabelled = ModelFailure::load().over(relabelled);
  EXPECT_EQ(ModelFailure::classify(relabelled), ModelFailure::load());

  vq::Error nospace = vq::Error::from_errno(ENOSPC, "rename");
  nospace.context("publish model file");
  EXPECT_EQ(ModelFailure::classify(nospace), ModelFailure::disk());
  EXPECT_EQ(ModelFailure::classify(vq::Error::from_errno(EACCES, "open")), ModelFailure::other());
  EXPECT_EQ(ModelFailure::classify(vq::Error("anything")), ModelFailure::other());

  struct Row {
    ModelFailure f;
    std::string json;
    std::string text;
  };
  for (const Row& r : {Row{ModelFailure::network(), R"({"kind":"network"})", "Network"},
                       Row{ModelFailure::server(), R"({"kind":"server"})", "Server"},
                       Row{ModelFailure::interrupted(), R"({"kind":"interrupted"})", "Interrupted"},
                       Row{ModelFailure::load(), R"({"kind":"load"})", "Load"},
                       Row{ModelFailure::other(), R"({"kind":"other"})", "Other"},
                       Row{ModelFailure::disk(), R"({"kind":"disk","missingBytes":null})",
                           "Disk { missing_bytes: unknown }"}}) {
    EXPECT_EQ(vq::json::to_compact(r.f.to_json()), r.json);
    EXPECT_EQ(r.f.text(), r.text);
  }
}

TEST_F(DownloadTest, DestinationWithoutAFolder) {
  auto r = download_util::download_to_file("http://127.0.0.1:1/m", "model.onnx", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download destination directory");
  EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::other());
}

}  // namespace
