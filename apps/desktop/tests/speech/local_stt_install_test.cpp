// Speech-model installation against a local server on 127.0.0.1 playing the model hosts: archives made
// with `tar -cjf` (extras, a missing file, links, a setuid member of another owner), per-file repositories,
// tar failures, the events, the command around it, and one install per engine at a time.
#include "speech/local_stt/install.hpp"
#include "speech/local_stt/install_testing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "application/commands/speech_install_commands.hpp"
#include "application/commands/speech_install_commands_testing.hpp"
#include "base/http/server_addresses.hpp"
#include "command_harness.hpp"
#include "mpris_player.hpp"  // eventually
#include "speech/local_stt/recognizer.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

using namespace std::chrono_literals;
using download_util::ModelFailure;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using testing_support::TempDir;
using testing_support::TestHttpServer;
namespace fs = std::filesystem;

constexpr std::string_view PARAFORMER_ARCHIVE = "/asr-models/sherpa-onnx-paraformer-zh-2024-03-09.tar.bz2";
constexpr std::string_view PUNCT_PATH =
    "/punctuation-models/sherpa-onnx-punct-ct-transformer-zh-en-vocab272727-2024-04-12-int8.tar.bz2";

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A member of an archive: a file with content, or a symbolic link to `link`.
struct Member {
  std::string path;
  std::string content;
  std::string link;
  mode_t mode = 0644;
};

// The bytes of `tar -cjf` over a top folder "pkg" holding the members, each owned by uid 1234.
std::string make_archive(const std::vector<Member>& members) {
  TempDir staging;
  const fs::path top = staging / "pkg";
  fs::create_directories(top);
  for (const Member& m : members) {
    const fs::path p = top / m.path;
    fs::create_directories(p.parent_path());
    if (!m.link.empty()) {
      fs::create_symlink(m.link, p);
    } else {
      testing_support::write_file(p, m.content);
      ::chmod(p.c_str(), m.mode);
    }
  }
  const fs::path out = staging / "out.tar.bz2";
  auto r = run_child("/usr/bin/tar", {"-cjf", out.string(), "-C", staging.path().string(), "--owner=1234",
                                      "--group=1234", "--numeric-owner", "pkg"});
  EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().message());
  return testing_support::read_file(out);
}

TestHttpServer::Reply bytes(std::string body) {
  TestHttpServer::Reply r = TestHttpServer::Reply::text(200, std::move(body));
  r.content_type = "application/octet-stream";
  return r;
}

std::vector<vq::json::Value> progress(const RecordingEmitter& e) {
  return e.payloads(DOWNLOAD_PROGRESS_EVENT);
}

vq::json::Value event(std::string_view engine, uint64_t d, uint64_t t, std::string_view phase,
                      std::optional<bool> done = std::nullopt) {
  vq::json::Value p = vq::json::Value::object();
  p["downloaded"] = d;
  p["total"] = t;
  p["phase"] = std::string(phase);
  if (done) p["done"] = *done;
  p["engine"] = std::string(engine);
  return p;
}

// A model host that sends the head of a paraformer archive at once and its body only once `release` opens,
// so that a second install can be started while the first is surely running.
struct HeldArchive {
  std::string archive = make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}});
  std::shared_ptr<Gate> release = std::make_shared<Gate>();
  RawHttpServer server{
      {RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", std::to_string(archive.size())}})),
       RawHttpServer::wait(release), RawHttpServer::send(archive)}};
  http::ScopedServerAddresses here{http::ServerAddresses::all_at(server.url())};
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_proxy_env();
    addresses_.emplace(http::ServerAddresses::all_at(server_.url()));
  }
  fs::path folder(Engine e) const { return app_.data_dir() / "models" / std::string(e.id()); }

  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app_{emitter_};
  TestHttpServer server_;
  std::optional<http::ScopedServerAddresses> addresses_;
};

TEST_F(InstallTest, ArchiveWithExtrasPublishesOnlyTheExpectedFiles) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive({{"model.int8.onnx", "model", "", 04755},
                                 {"tokens.txt", "tokens", "", 0600},
                                 {"README.md", "readme", "", 0644},
                                 {"test_wavs/0.wav", "wav", "", 0644}})));
  auto r = download_model(app_.handle(), Engine::Paraformer);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->folder, folder(Engine::Paraformer));
  EXPECT_EQ(tree(folder(Engine::Paraformer)), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_EQ(r->published.size(), 2u);
  EXPECT_EQ(testing_support::read_file(folder(Engine::Paraformer) / "model.int8.onnx"), "model");
  // The archive's owner and setuid bit never reach the published files.
  for (const char* f : {"model.int8.onnx", "tokens.txt"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((folder(Engine::Paraformer) / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << f;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << f;
  }
  auto events = progress(*emitter_);
  ASSERT_GE(events.size(), 2u);
  for (size_t i = 0; i + 2 < events.size(); ++i) EXPECT_EQ(events[i]["phase"], "download");
  EXPECT_EQ(events[events.size() - 2], event("paraformer", 1, 1, "extract"));
  EXPECT_EQ(events.back(), event("paraformer", 1, 1, "extract", true));

  // Installed: one final event, no request.
  emitter_->clear();
  ASSERT_TRUE(download_model(app_.handle(), Engine::Paraformer));
  EXPECT_EQ(progress(*emitter_), std::vector<vq::json::Value>{event("paraformer", 1, 1, "download", true)});
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(InstallTest, HostileOrIncompleteArchivesPublishNothing) {
  TempDir outside;
  testing_support::write_file(outside / "secret", "secret");
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string missing;
  };
  const std::vector<Case> cases = {
      {"a file missing", {{"model.int8.onnx", "m", "", 0644}}, "tokens.txt"},
      {"an expected file is a link out",
       {{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "", (outside / "secret").string(), 0}},
       "tokens.txt"},
      {"an expected file is a link inside",
       {{"model.int8.onnx", "m", "", 0644}, {"real.txt", "t", "", 0644}, {"tokens.txt", "", "real.txt", 0}},
       "tokens.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.on("GET", std::string(PARAFORMER_ARCHIVE), bytes(make_archive(c.members)));
    http::ScopedServerAddresses here(http::ServerAddresses::all_at(server.url()));
    auto r = download_model(app_.handle(), Engine::Paraformer);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("model files missing after extraction: " + c.missing))
        << r.error().message();
    EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::other());
    EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());  // archive and extraction folder gone too
    EXPECT_EQ(testing_support::read_file(outside / "secret"), "secret");
  }
}

TEST(ExtractedFileTest, OnlyRegularFilesOfTheirOwnCount) {
  TempDir root;
  TempDir outside;
  testing_support::write_file(outside / "f", "x");
  fs::create_directories(root / "dir");
  testing_support::write_file(root / "dir" / "ok", "x");
  testing_support::write_file(root / "plain", "x");
  fs::create_symlink(outside / "f", root / "link");
  fs::create_directory_symlink(outside.path(), root / "dirlink");
  fs::create_hard_link(root / "plain", root / "hard");
  ::mkfifo((root / "fifo").c_str(), 0600);
  EXPECT_TRUE(check_extracted_file(root.path(), "dir/ok"));
  EXPECT_FALSE(check_extracted_file(root.path(), "plain"));  // it has a second hard link now
  for (const char* bad : {"link", "dirlink/f", "hard", "fifo", "dir", "missing", "../f", "/etc/passwd", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(check_extracted_file(root.path(), bad));
  }
}

TEST_F(InstallTest, FilesOfARepositoryAreFetchedOneByOneWithTheirOwnProgress) {
  const std::string base = "/sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20/resolve/main/";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"encoder-epoch-99-avg-1.int8.onnx", std::string(300, 'e')},
      {"decoder-epoch-99-avg-1.onnx", std::string(200, 'd')},
      {"joiner-epoch-99-avg-1.int8.onnx", std::string(100, 'j')}};
  for (const auto& [name, body] : files) server_.on("GET", base + name, bytes(body));
  fs::create_directories(folder(Engine::Zipformer));
  testing_support::write_file(folder(Engine::Zipformer) / "tokens.txt", "present");

  runtime::ManualClock clock;
  InstallOptions options;
  options.download.clock = &clock;
  // Every stored chunk moves time past the progress gate, so each file reports from its first chunk.
  options.download.write_chunk = [&](int fd, std::string_view chunk) -> vq::Result<void> {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      return vq::fail(vq::Error::from_errno(errno, "write"));
    clock.advance(150ms);
    return {};
  };
  auto r = download_model(app_.handle(), Engine::Zipformer, options);
  ASSERT_TRUE(r) << r.error().message();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].target, base + files[i].first);
  EXPECT_EQ(testing_support::read_file(folder(Engine::Zipformer) / "tokens.txt"), "present");
  EXPECT_EQ(r->published.size(), 3u);

  auto events = progress(*emitter_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), event("zipformer", 1, 1, "extract", true));
  events.pop_back();
  // Per file, counts start again and never pass that file's size; files come in catalogue order.
  std::vector<uint64_t> totals;
  uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["phase"], "download");
    const uint64_t t = e["total"].get<uint64_t>(), d = e["downloaded"].get<uint64_t>();
    if (totals.empty() || totals.back() != t) {
      totals.push_back(t);
      last = 0;
    }
    EXPECT_GT(d, last);
    EXPECT_LE(d, t);
    last = d;
  }
  EXPECT_EQ(totals, (std::vector<uint64_t>{300, 200, 100}));
}

TEST_F(InstallTest, TarFailures) {
  const std::string archive =
      make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}});
  server_.on("GET", std::string(PARAFORMER_ARCHIVE), bytes(archive));
  TempDir scripts;
  const fs::path full_disk = scripts / "tar";
  testing_support::write_file(
      full_disk,
      "#!/bin/sh\necho 'tar: model.int8.onnx: Cannot write: No space left on device' >&2\n"
      "exit 2\n");
  ::chmod(full_disk.c_str(), 0755);

  // tar's words alone, which a member name can carry, do not make a full disk: the free space decides.
  InstallOptions words;
  words.tar = full_disk;
  words.free_space = [](const fs::path&) { return std::optional<uint64_t>(uint64_t{10} << 30); };
  auto worded = download_model(app_.handle(), Engine::Paraformer, words);
  ASSERT_FALSE(worded);
  EXPECT_EQ(worded.error().message(), "tar extraction failed: exit status 2");
  EXPECT_EQ(ModelFailure::classify(worded.error()), ModelFailure::other());
  EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());

  // Out of space while unpacking (tar failed, and the disk has nothing left): disk, the archive stays for
  // the next attempt.
  InstallOptions full;
  full.tar = full_disk;
  full.free_space = [](const fs::path&) { return std::optional<uint64_t>(4096); };
  auto r = download_model(app_.handle(), Engine::Paraformer, full);
  ASSERT_FALSE(r);
  const ModelFailure f = ModelFailure::classify(r.error());
  EXPECT_EQ(f, ModelFailure::disk());
  EXPECT_EQ(vq::json::to_compact(f.to_json()), R"({"kind":"disk","missingBytes":null})");
  EXPECT_EQ(tree(folder(Engine::Paraformer)),
            std::vector<std::string>{"sherpa-onnx-paraformer-zh-2024-03-09.tar.bz2"});
  // The next attempt unpacks the kept archive without fetching it again.
  auto again = download_model(app_.handle(), Engine::Paraformer);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(tree(folder(Engine::Paraformer)), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));

  // tar that cannot start keeps the archive; one that refuses the archive deletes it.
  fs::remove_all(folder(Engine::Paraformer));
  InstallOptions missing_tar;
  missing_tar.tar = scripts / "no-such-tar";
  auto not_started = download_model(app_.handle(), Engine::Paraformer, missing_tar);
  ASSERT_FALSE(not_started);
  EXPECT_TRUE(not_started.error().message().starts_with("extract model archive: "))
      << not_started.error().message();
  EXPECT_EQ(tree(folder(Engine::Paraformer)).size(), 1u);

  fs::remove_all(folder(Engine::Paraformer));
  TestHttpServer garbage;
  garbage.on("GET", std::string(PARAFORMER_ARCHIVE), bytes("this is not bzip2"));
  http::ScopedServerAddresses here(http::ServerAddresses::all_at(garbage.url()));
  auto refused = download_model(app_.handle(), Engine::Paraformer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tar extraction failed: exit status 2");
  EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());
}

// tar gets what it needs and nothing else: no key, no HOME, nothing else this process has.
TEST_F(InstallTest, TarGetsOnlyItsPathAndLocale) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}})));
  TempDir scripts;
  const fs::path seen = scripts / "environ";
  const fs::path tar = scripts / "tar";
  testing_support::write_file(
      tar, "#!/bin/sh\ncat /proc/$$/environ > '" + seen.string() + "'\nexec /usr/bin/tar \"$@\"\n");

  ::chmod(tar.c_str(), 0755);
  ::setenv("OPENAI_API_KEY", "sk-not-for-tar", 1);
  InstallOptions options;
  options.tar = tar;
  auto installed = download_model(app_.handle(), Engine::Paraformer, options);
  ::unsetenv("OPENAI_API_KEY");
  ASSERT_TRUE(installed) << installed.error().message();

  std::set<std::string> got;
  std::istringstream entries(testing_support::read_file(seen));
  for (std::string e; std::getline(entries, e, '\0');) got.insert(e);
  std::set<std::string> expected{"LC_ALL=C"};
  for (const char* name : {"PATH", "TMPDIR"})
    if (const char* v = std::getenv(name)) expected.insert(std::string(name) + "=" + v);
  EXPECT_EQ(got, expected);
}

TEST(ChildEnvironmentTest, OnlyTheNamedVariablesAndTheSetOnes) {
  const std::map<std::string, std::string> vars{
      {"PATH", "/usr/bin"}, {"LC_ALL", "de_DE.UTF-8"}, {"GROQ_API_KEY", "gsk-x"}, {"HOME", "/root"}};
  const paths::EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  struct Case {
    const char* what;
    ChildEnv env;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"tar's", tar_environment(), {"PATH=/usr/bin", "LC_ALL=C"}},
      {"the default", ChildEnv{}, {"PATH=/usr/bin"}},
      {"a set one replaces a passed one",
       ChildEnv{{"PATH", "LC_ALL"}, {"PATH=/bin"}},
       {"LC_ALL=de_DE.UTF-8", "PATH=/bin"}},
      {"unset and malformed names pass nothing", ChildEnv{{"TMPDIR", "", "A=B"}, {}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(child_environment(c.env, lookup), c.expected);
  }
}

TEST_F(InstallTest, UnpackingPastTheBoundOrTheFreeSpaceStopsAndLeavesNothing) {
  // 48 MiB of zeros pack into a few hundred bytes.
  const std::string bomb = make_archive(
      {{"model.int8.onnx", std::string(48u << 20, '\0'), "", 0644}, {"tokens.txt", "t", "", 0644}});
  ASSERT_LT(bomb.size(), 4096u);
  const std::string archive_name = "sherpa-onnx-paraformer-zh-2024-03-09.tar.bz2";
  struct Case {
    std::string name;
    std::optional<uint64_t> limit;  // the catalogue's bound, as the test sets it
    uint64_t free;
    bool archive_stays;
  };
  const std::vector<Case> cases = {
      {"past the catalogue's bound: the archive is not the published one", 1u << 20, uint64_t{10} << 30,
       false},
      {"past the free space measured before: the archive stays for later", std::nullopt, 2u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder(Engine::Paraformer));
    TestHttpServer server;
    server.on("GET", std::string(PARAFORMER_ARCHIVE), bytes(bomb));
    http::ScopedServerAddresses here(http::ServerAddresses::all_at(server.url()));
    InstallOptions options;
    options.unpacked_limit = c.limit;
    options.free_space = [free = c.free](const fs::path&) { return std::optional<uint64_t>(free); };
    auto r = download_model(app_.handle(), Engine::Paraformer, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(ModelFailure::classify(r.error()), ModelFailure::disk()) << r.error().message();
    EXPECT_NE(r.error().message().find("the archive unpacks to more than"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(tree(folder(Engine::Paraformer)),
              c.archive_stays ? std::vector<std::string>{archive_name} : std::vector<std::string>());
  }
  // The catalogue bounds every archive engine.
  for (Engine e : {Engine::Qwen3asr, Engine::Whisper, Engine::Funasr, Engine::Paraformer, Engine::Nemotron,
                   Engine::Parakeet}) {
    SCOPED_TRACE(e.id());
    EXPECT_GE(unpacked_bound(e), uint64_t{1} << 30);
  }
}

// The data folder removed under the running program: an install makes neither it nor the models' folders
// again, and fails saying why.
TEST_F(InstallTest, AnInstallAfterTheDataFolderWentMakesNothingAgain) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}})));
  fs::remove_all(app_.data_dir());
  auto r = download_model(app_.handle(), Engine::Paraformer);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("the data folder " + app_.data_dir().string() + " is gone"),
            std::string::npos)
      << r.error().message();
  EXPECT_FALSE(fs::exists(app_.data_dir()));
}

TEST_F(InstallTest, TarPastItsTimeLimitIsEndedAndItsFoldersCanBeRemoved) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}})));
  TempDir scripts;
  // A tar that leaves a read-only folder behind and then hangs.
  const fs::path hanging = scripts / "tar";
  testing_support::write_file(hanging,
                              "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -C ] && dir=$2; shift; done\n"
                              "mkdir -p \"$dir/ro/deeper\" && touch \"$dir/ro/deeper/f\" && chmod 0555 "
                              "\"$dir/ro/deeper\" \"$dir/ro\"\nexec sleep 600\n");
  ::chmod(hanging.c_str(), 0755);
  runtime::ManualClock clock;
  InstallOptions options;
  options.tar = hanging;
  options.clock = &clock;
  options.tar_limit = std::chrono::minutes(30);
  std::optional<vq::Result<Installed>> result;
  std::thread install([&] { result = download_model(app_.handle(), Engine::Paraformer, options); });
  // The read-only folders appear once tar runs (looked for without throwing: the download's temporary file
  // comes and goes meanwhile); then time passes.
  const auto tar_running = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(folder(Engine::Paraformer), ec), end; !ec && it != end; it.increment(ec)) {
      if (fs::exists(it->path() / "ro" / "deeper" / "f", ec)) return true;
    }
    return false;
  };
  const bool ran = testing_support::eventually(tar_running, std::chrono::seconds(60));
  clock.advance(std::chrono::minutes(31));
  install.join();
  ASSERT_TRUE(ran) << "the tar never ran";
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "tar extraction failed: took longer than 30 min");
  EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());
}

TEST_F(InstallTest, TwoInstallsOfOneEngineShareOneRequest) {
  HeldArchive held;
  RawHttpServer& slow = held.server;
  vq::Result<Installed> first = vq::fail("not run"), second = vq::fail("not run");
  std::thread a([&] { first = download_model(app_.handle(), Engine::Paraformer); });
  ASSERT_TRUE(slow.wait_for_requests(1));
  std::thread b([&] { second = download_model(app_.handle(), Engine::Paraformer); });
  ASSERT_TRUE(wait_for_install_joiners_for_tests(Engine::Paraformer, 1));
  held.release->open();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(slow.requests().size(), 1u);
  EXPECT_EQ(first->published, second->published);
  EXPECT_EQ(progress(*emitter_).back(), event("paraformer", 1, 1, "extract", true));
  EXPECT_EQ(progress(*emitter_).size(), 2u);  // one install's events, not two
}

TEST_F(InstallTest, PunctuationModelIsFetchedIntoItsFolderAndChecked) {
  const fs::path punct = app_.data_dir() / "models" / "punct";
  // A hostile archive: the model file is a link out. It is not installed; the line says why.
  TempDir outside;
  testing_support::write_file(outside / "f", "x");
  {
    TestHttpServer hostile;
    hostile.on("GET", std::string(PUNCT_PATH),
               bytes(make_archive({{"model.int8.onnx", "", (outside / "f").string(), 0}})));
    http::ScopedServerAddresses here(http::ServerAddresses::all_at(hostile.url()));
    testing::internal::CaptureStderr();
    ensure_punct_model(app_.handle());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[local_stt] punctuator extract failed: "), std::string::npos) << err;
    EXPECT_TRUE(tree(punct).empty());
  }
  server_.on("GET", std::string(PUNCT_PATH),
             bytes(make_archive({{"model.int8.onnx", "punct", "", 0644}, {"tokens.json", "t", "", 0644}})));
  ensure_punct_model(app_.handle());
  EXPECT_EQ(tree(punct), std::vector<std::string>{"model.int8.onnx"});
  EXPECT_EQ(testing_support::read_file(punct / "model.int8.onnx"), "punct");
  // Present: nothing is fetched.
  ensure_punct_model(app_.handle());
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(progress(*emitter_).empty());

  // A failed download leaves nothing and says so.
  fs::remove_all(punct);
  TestHttpServer none;
  http::ScopedServerAddresses gone(http::ServerAddresses::all_at(none.url()));
  testing::internal::CaptureStderr();
  ensure_punct_model(app_.handle());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[local_stt] punctuator download failed: Server"), std::string::npos) << err;
  EXPECT_TRUE(tree(punct).empty());
}

// ---- the command ----------------------------------------------------------------------------------------

class DownloadCommandTest : public InstallTest {
 protected:
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& p : emitter_->payloads("voxquill://stt-engine-state"))
      out.push_back(p["model"]["state"].get<std::string>());
    return out;
  }
};

TEST_F(DownloadCommandTest, UnknownEngineAndFailedDownload) {
  testing_support::CommandHarness harness;
  auto unknown = harness.call("stt_engine_download", R"({"engine":"Whisper"})");
  ASSERT_TRUE(unknown.found);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, vq::json::parse(R"({"kind":"other"})").value());
  EXPECT_TRUE(emitter_->events().empty());

  // Nothing is served: the archive request gets 404.
  testing::internal::CaptureStderr();
  auto failed = harness.call("stt_engine_download", R"({"engine":"paraformer"})");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, vq::json::parse(R"({"kind":"server"})").value());
  EXPECT_NE(err.find("[STT] model download failed: Server: download refused: 404"), std::string::npos) << err;
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "error"}));
  EXPECT_EQ(status(Engine::Paraformer), ModelState::error("Server"));
}

// The network failing under a download: no host answers at all (network), or the host closes after a few
// bytes of a full archive's body (the transfer broke off: interrupted). Either way the engine's state is the
// failure's name and nothing is left in its folder.
TEST_F(DownloadCommandTest, ANetworkThatFailsBeforeOrDuringTheBody) {
  struct Case {
    const char* what;
    bool host_answers;
    const char* kind;
    ModelState state;
  } cases[] = {
      {"no host", false, R"({"kind":"network"})", ModelState::error("Network")},
      {"a body cut short", true, R"({"kind":"interrupted"})", ModelState::error("Interrupted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emitter_->clear();
    RawHttpServer cut({RawHttpServer::send(RawHttpServer::head(200, {{"Content-Length", "100000"}})),
                       RawHttpServer::send("BZh91AY&SY")});
    std::string address = cut.url();
    if (!c.host_answers) cut.stop();  // the port is closed: nobody answers the connection
    http::ScopedServerAddresses there(http::ServerAddresses::all_at(address));
    testing_support::CommandHarness harness;
    testing::internal::CaptureStderr();
    auto r = harness.call("stt_engine_download", R"({"engine":"paraformer"})");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, vq::json::parse(c.kind).value());
    EXPECT_NE(err.find("[STT] model download failed: "), std::string::npos) << err;
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "error"}));
    EXPECT_EQ(status(Engine::Paraformer), c.state);
    EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());
  }
}

TEST_F(DownloadCommandTest, AModelThatDoesNotLoadIsRemovedAgain) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive(
                 {{"model.int8.onnx", "not an onnx model", "", 0644}, {"tokens.txt", "a 0\n", "", 0644}})));
  testing_support::CommandHarness harness;
  auto r = harness.call("stt_engine_download", R"({"engine":"paraformer"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, vq::json::parse(R"({"kind":"load"})").value());
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "downloaded", "loading", "error"}));
  EXPECT_TRUE(tree(folder(Engine::Paraformer)).empty());
  // The next download fetches again.
  (void)harness.call("stt_engine_download", R"({"engine":"paraformer"})");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(DownloadCommandTest, ALoadThatFailsForAnotherReasonKeepsTheFiles) {
  server_.on("GET", std::string(PARAFORMER_ARCHIVE),
             bytes(make_archive({{"model.int8.onnx", "m", "", 0644}, {"tokens.txt", "t", "", 0644}})));
  struct Case {
    std::string name;
    vq::Error error;
    bool files_stay;
  };
  const std::vector<Case> cases = {
      {"not the files' fault", vq::Error("the model was removed while it loaded"), true},
      {"the files are damaged",
       vq::Error(creation_error(Engine::Paraformer)).attach(local_stt::DamagedFiles{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder(Engine::Paraformer));
    commands::EngineDownloadEnv env;
    env.load = [&](const app::AppHandle*, Engine) -> vq::Result<void> { return vq::fail(c.error); };
    auto r = commands::download_engine(app_.handle(), "paraformer", env);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ModelFailure::load());
    const std::vector<std::string> kept{"model.int8.onnx", "tokens.txt"};
    EXPECT_EQ(tree(folder(Engine::Paraformer)), c.files_stay ? kept : std::vector<std::string>());
  }
}

TEST_F(DownloadCommandTest, ASecondCallSharesTheFirstsAnswerAndChangesNoState) {
  HeldArchive held;
  RawHttpServer& slow = held.server;
  commands::EngineDownloadEnv env;
  int loads = 0;
  env.load = [&](const app::AppHandle*, Engine) -> vq::Result<void> {
    ++loads;
    set_state(Engine::Paraformer, ModelState::ready());
    return {};
  };
  std::optional<ModelFailure> first = ModelFailure::other(), second = ModelFailure::other();
  std::thread a([&] { first = commands::download_engine(app_.handle(), "paraformer", env); });
  ASSERT_TRUE(slow.wait_for_requests(1));
  std::thread b([&] { second = commands::download_engine(app_.handle(), "paraformer", env); });
  ASSERT_TRUE(commands::wait_for_download_joiners_for_tests(Engine::Paraformer, 1));
  held.release->open();
  a.join();
  b.join();
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(slow.requests().size(), 1u);
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "downloaded"}));
  EXPECT_EQ(status(Engine::Paraformer), ModelState::ready());
}

TEST_F(DownloadCommandTest, OnlineSttProvider) {
  testing_support::CommandHarness harness;
  auto groq = harness.call("online_stt_provider", R"({"model":"whisper-large-v3"})");
  EXPECT_TRUE(groq.ok);
  EXPECT_EQ(groq.value, "groq");
  auto unknown = harness.call("online_stt_provider", R"({"model":"nope"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value,
            "unsupported cloud STT model: nope; choose one of the supported OpenAI or Groq models");
}

}  // namespace
}  // namespace local_stt
