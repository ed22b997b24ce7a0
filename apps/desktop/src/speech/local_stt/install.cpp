#include "speech/local_stt/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/data_files/data_files.hpp"
#include "base/file_io/unique_fd.hpp"
#include "speech/download_util/single_flight.hpp"
#include "speech/local_stt/install_testing.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/unicode.hpp"

namespace local_stt {

namespace {

using download_util::ModelFailure;

constexpr size_t MAX_CHILD_OUTPUT = size_t{1} << 20;
constexpr mode_t PUBLISHED_MODE = 0644;
constexpr uint64_t MiB = uint64_t{1} << 20;
// What each published archive unpacks to, rounded up; 0 for the engines fetched file by file.
constexpr std::array<uint64_t, Engine::COUNT> UNPACKED_SIZES{{
    0,           // sensevoice
    2048 * MiB,  // qwen3asr
    4096 * MiB,  // whisper: the full-precision models come with the int8 ones
    2048 * MiB,  // funasr
    1536 * MiB,  // paraformer
    1024 * MiB,  // nemotron
    0,           // zipformer
    1024 * MiB,  // parakeet
}};
constexpr uint64_t PUNCT_UNPACKED_SIZE = 512 * MiB;
constexpr uint64_t margin(uint64_t bytes) { return bytes + bytes / 2; }
// An archive of more entries is no model archive; counting them stays cheap.
constexpr uint64_t MAX_UNPACKED_ENTRIES = 100000;
// Free space below this after tar failed: it failed because the disk is full.
constexpr uint64_t DISK_FULL_SLACK = 4 * MiB;
constexpr int WATCH_INTERVAL_MS = 100;

constexpr std::array<ModelSource, Engine::COUNT> SOURCES{{
    {ModelSource::Kind::Files, "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"},
    {ModelSource::Kind::Archive, "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2"},
    {ModelSource::Kind::Archive, "sherpa-onnx-whisper-turbo.tar.bz2"},
    {ModelSource::Kind::Archive, "sherpa-onnx-funasr-nano-int8-2025-12-30.tar.bz2"},
    {ModelSource::Kind::Archive, "sherpa-onnx-paraformer-zh-2024-03-09.tar.bz2"},
    {ModelSource::Kind::Archive, "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11.tar.bz2"},
    {ModelSource::Kind::Files, "sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20"},
    {ModelSource::Kind::Archive, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2"},
}};

vq::json::Value progress_payload(uint64_t downloaded, uint64_t total, std::string_view phase) {
  vq::json::Value p = vq::json::Value::object();
  p["downloaded"] = downloaded;
  p["total"] = total;
  p["phase"] = std::string(phase);
  return p;
}

vq::json::Value final_payload(std::string_view phase) {
  vq::json::Value p = progress_payload(1, 1, phase);
  p["done"] = true;
  return p;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Creates the folder and its missing parents below the data folder, never the data folder itself; the error
// under `context` when it cannot.
vq::Result<void> create_folder(const fs::path& folder, std::string_view context) {
  auto made = data_files::make_data_folder(folder);
  if (!made) return vq::fail(std::move(made).error().context(std::string(context)));
  return {};
}

// "30 min", "2 s", "250 ms".
std::string describe_limit(runtime::Duration d) {
  using namespace std::chrono;
  if (d >= minutes(1) && d % minutes(1) == runtime::Duration::zero())
    return std::to_string(duration_cast<minutes>(d).count()) + " min";
  if (d >= seconds(1) && d % seconds(1) == runtime::Duration::zero())
    return std::to_string(duration_cast<seconds>(d).count()) + " s";
  return std::to_string(duration_cast<milliseconds>(d).count()) + " ms";
}

struct Usage {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

// What a folder holds on disk (apparent sizes, or the blocks when a sparse file takes more); links are
// counted, not followed.
Usage disk_usage(const fs::path& root) {
  Usage u;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st {};
    ++u.entries;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    u.bytes +=
        std::max<uint64_t>(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512);
  }
  return u;
}

std::optional<uint64_t> free_bytes(const InstallOptions& options, const fs::path& folder) {
  return options.free_space ? options.free_space(folder) : download_util::free_disk_bytes(folder);
}

// How one unpacking ended when it did not end well.
struct Unpacked {
  ChildOutcome tar;
  bool over_bound = false;    // past the bound (or too many entries)
  bool out_of_space = false;  // tar failed and the disk is full
};

// The whole `tar -xjf` of an archive into a folder, bounded to `limit` bytes and the time limit, with
// what tar said. Every folder it made is owner-writable afterwards.
vq::Result<Unpacked> untar(const InstallOptions& options, const fs::path& archive, const fs::path& into,
                           const fs::path& space_of, uint64_t limit) {
  Unpacked out;
  const auto over = [&]() -> std::optional<std::string> {
    const Usage u = disk_usage(into);
    if (u.bytes > limit) return "the archive unpacks to more than " + std::to_string(limit) + " bytes";
    if (u.entries > MAX_UNPACKED_ENTRIES) return "the archive holds more than 100000 entries";
    return std::nullopt;
  };
  ChildWatch watch{options.clock ? options.clock : &runtime::real_clock(), options.tar_limit, over};
  auto tar = run_child(options.tar,
                       {"-xjf", archive.string(), "-C", into.string(), "--strip-components=1",
                        "--no-same-owner", "--no-same-permissions"},
                       tar_environment(), watch);
  download_util::make_owner_writable(into);
  if (!tar) return vq::Unexpected(std::move(tar).error());
  out.tar = std::move(*tar);
  if (out.tar.stopped) {
    out.over_bound = !out.tar.stopped->starts_with("took longer");
    return out;
  }
  // The last stretch after the watch's final look.
  if (auto past = over()) {
    out.tar.stopped = std::move(past);
    out.over_bound = true;
    return out;
  }
  if (!out.tar.success()) {
    const auto free = free_bytes(options, space_of);
    out.out_of_space = free && *free < DISK_FULL_SLACK;
  }
  return out;
}

// Moves an extracted file into the model folder and gives it plain permissions.
vq::Result<void> publish_extracted(const fs::path& from, const fs::path& to) {
  if (!to.has_parent_path()) return vq::fail("model file parent");
  VQ_TRY_VOID(create_folder(to.parent_path(), "publish extracted model file"));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return vq::fail(vq::Error::from_errno(errno, "rename").context("publish extracted model file"));
  if (::chmod(to.c_str(), PUBLISHED_MODE) != 0)
    return vq::fail(vq::Error::from_errno(errno, "chmod").context("publish extracted model file"));
  return {};
}

download_util::Progress progress_to(const app::AppHandle* handle, Engine engine) {
  return [handle, engine](uint64_t downloaded, uint64_t total) {
    emit_progress(handle, engine, progress_payload(downloaded, total, "download"));
  };
}

vq::Result<void> install_files(const app::AppHandle* handle, Engine engine, const fs::path& folder,
                               const InstallOptions& options, std::vector<fs::path>& published) {
  VQ_TRY_VOID(create_folder(folder, "create model dir"));
  const std::string base = source_url(http::server_addresses(), engine);
  for (std::string_view file : engine.model_files()) {
    const fs::path target = folder / file;
    if (present(target)) continue;
    auto made = create_folder(target.parent_path(), "create model dir");
    if (!made) return made;
    auto got = download_util::download_to_file(base + "/" + std::string(file), target,
                                               progress_to(handle, engine), options.download);
    if (!got) return vq::fail(std::move(got).error().context("download " + std::string(file)));
    published.push_back(target);
  }
  return {};
}

vq::Result<void> install_archive(const app::AppHandle* handle, Engine engine, const fs::path& folder,
                                 const InstallOptions& options, std::vector<fs::path>& published) {
  VQ_TRY_VOID(create_folder(folder, "create models directory"));
  VQ_TRY(extract, download_util::extraction_dir(folder));
  const std::string url = source_url(http::server_addresses(), engine);
  const size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash + 1 == url.size()) return vq::fail("model archive filename");
  const fs::path archive = folder / url.substr(slash + 1);

  if (!present(archive)) {
    VQ_TRY_VOID(download_util::download_to_file(url, archive, progress_to(handle, engine), options.download));
  }
  emit_progress(handle, engine, progress_payload(1, 1, "extract"));

  // The bound: what the catalogue's archive can need, and no more than the disk has free now.
  const uint64_t bound = options.unpacked_limit.value_or(unpacked_bound(engine));
  const auto free_before = free_bytes(options, folder);
  const bool bound_by_space = free_before && *free_before < bound;
  const uint64_t limit = bound_by_space ? *free_before : bound;
  auto unpacked = untar(options, archive, extract.path(), folder, limit);
  if (!unpacked) return vq::fail(std::move(unpacked).error().context("extract model archive"));
  const ChildOutcome& tar = unpacked->tar;
  if (unpacked->over_bound || unpacked->out_of_space) {
    extract.remove();
    // An archive larger than the catalogue's is not the published one: fetching it again is the only cure.
    // One that met a full disk stays for the next attempt, once space has been freed.
    if (unpacked->over_bound && !bound_by_space) remove_quietly(archive);
    const std::string why = tar.stopped ? *tar.stopped : "tar: " + tar.describe();
    return vq::fail(ModelFailure::disk().over(vq::Error(why)));
  }
  if (tar.stopped) {
    remove_quietly(archive);
    return vq::fail("tar extraction failed: " + *tar.stopped);
  }
  if (!tar.success()) {
    remove_quietly(archive);
    return vq::fail("tar extraction failed: " + tar.describe());
  }
  for (std::string_view file : engine.model_files()) {
    auto safe = check_extracted_file(extract.path(), file);
    if (!safe) {
      remove_quietly(archive);
      return vq::fail(
          std::move(safe).error().context("model files missing after extraction: " + std::string(file)));
    }
  }
  if (!engine.model_files().empty() && !is_model_installed(folder, engine)) {
    for (std::string_view file : engine.model_files()) {
      VQ_TRY_VOID(publish_extracted(extract.path() / file, folder / file));
      published.push_back(folder / file);
    }
  }
  remove_quietly(archive);
  return {};
}

vq::Result<Installed> download_model_once(const app::AppHandle* handle, Engine engine,
                                          const InstallOptions& options) {
  VQ_TRY(folder, model_dir(handle, engine));
  if (is_model_installed(folder, engine)) {
    emit_progress(handle, engine, final_payload("download"));
    return Installed{folder, {}};
  }
  Installed out{folder, {}};
  auto done = model_source(engine).kind == ModelSource::Kind::Files
                  ? install_files(handle, engine, folder, options, out.published)
                  : install_archive(handle, engine, folder, options, out.published);
  if (!done) return vq::Unexpected(std::move(done).error());
  if (!is_model_installed(folder, engine)) return vq::fail("model files missing after download");
  emit_progress(handle, engine, final_payload("extract"));
  return out;
}

download_util::SingleFlight<Engine::Value, vq::Result<Installed>>& install_flights() {
  static download_util::SingleFlight<Engine::Value, vq::Result<Installed>> flights;
  return flights;
}

void punct_once(const app::AppHandle* handle, const InstallOptions& options) {
  auto path = punct_file(handle);
  if (!path || present(*path)) return;
  const fs::path folder = path->parent_path();
  if (auto made = create_folder(folder, "create the punctuation model's folder"); !made) {
    vq::diag::line("local_stt", "punctuator download failed: " + made.error().message());
    return;
  }
  const fs::path archive = folder / "punct.tar.bz2";
  auto got = download_util::download_to_file(punct_archive_url(http::server_addresses()), archive, {},
                                             options.download);
  if (!got) {
    vq::diag::line("local_stt", "punctuator download failed: " + got.error().message());
    remove_quietly(archive);
    return;
  }
  std::string failure;
  {
    auto extract = download_util::extraction_dir(folder);
    if (!extract) {
      failure = extract.error().message();
    } else {
      const auto free = free_bytes(options, folder);
      const uint64_t bound = options.unpacked_limit.value_or(punct_unpacked_bound());
      auto tar = untar(options, archive, extract->path(), folder, free ? std::min(*free, bound) : bound);
      if (!tar) {
        failure = tar.error().message();
      } else if (tar->tar.stopped) {
        failure = *tar->tar.stopped;
      } else if (!tar->tar.success()) {
        failure = tar->tar.describe();
      } else if (auto safe = check_extracted_file(extract->path(), PUNCT_MODEL_FILE); !safe) {
        failure = "model file missing after extraction: " + safe.error().message();
      } else if (auto moved = publish_extracted(extract->path() / PUNCT_MODEL_FILE, *path); !moved) {
        failure = moved.error().message();
      }
    }
  }
  remove_quietly(archive);
  if (!failure.empty()) vq::diag::line("local_stt", "punctuator extract failed: " + failure);
}

}  // namespace

ModelSource model_source(Engine engine) { return SOURCES[engine.index()]; }

uint64_t unpacked_bound(Engine engine) { return margin(UNPACKED_SIZES[engine.index()]); }
uint64_t punct_unpacked_bound() { return margin(PUNCT_UNPACKED_SIZE); }

std::string source_url(const http::ServerAddresses& a, Engine engine) {
  const ModelSource s = model_source(engine);
  if (s.kind == ModelSource::Kind::Files) return http::speech_files_base(a, s.name);
  return http::speech_archive_url(a, "asr-models", s.name);
}

std::string punct_archive_url(const http::ServerAddresses& a) {
  return http::speech_archive_url(a, "punctuation-models", PUNCT_ARCHIVE);
}

std::optional<fs::path> punct_file(const app::AppHandle* handle) {
  if (!handle || !handle->data_dir) return std::nullopt;
  return *handle->data_dir / "models" / "punct" / std::string(PUNCT_MODEL_FILE);
}

vq::Result<Installed> download_model(const app::AppHandle* handle, Engine engine,
                                     const InstallOptions& options) {
  return install_flights().run(engine, [&] { return download_model_once(handle, engine, options); });
}

bool wait_for_install_joiners_for_tests(Engine engine, size_t n) {
  return install_flights().wait_for_joiners(engine, n);
}

void ensure_punct_model(const app::AppHandle* handle, const InstallOptions& options) {
  static download_util::SingleFlight<int, bool> flight;
  (void)flight.run(0, [&] {
    punct_once(handle, options);
    return true;
  });
}

// ---- files of an extraction -----------------------------------------------------------------------------

vq::Result<void> check_extracted_file(const fs::path& root, std::string_view relative) {
  fs::path at = root;
  const fs::path rel(relative);
  if (rel.empty() || rel.is_absolute()) return vq::fail("not a relative path");
  auto part = rel.begin();
  while (part != rel.end()) {
    if (*part == ".." || *part == ".") return vq::fail("a path step leaves the folder");
    at /= *part;
    const bool last = std::next(part) == rel.end();
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return vq::fail(vq::Error::from_errno(errno, at.string()));
    if (S_ISLNK(st.st_mode)) return vq::fail(at.string() + " is a link");
    if (!last && !S_ISDIR(st.st_mode)) return vq::fail(at.string() + " is not a folder");
    if (last) {
      if (!S_ISREG(st.st_mode)) return vq::fail(at.string() + " is not a regular file");
      if (st.st_nlink != 1) return vq::fail(at.string() + " has other hard links");
    }
    ++part;
  }
  return {};
}

// ---- child processes ------------------------------------------------------------------------------------

bool ChildOutcome::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string ChildOutcome::describe() const {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

std::vector<std::string> child_environment(const ChildEnv& env, const paths::EnvLookup& lookup) {
  std::vector<std::string> out;
  auto set_here = [&](std::string_view name) {
    for (const std::string& e : env.set)
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
        return true;
    return false;
  };
  for (const std::string& name : env.pass) {
    if (name.empty() || name.find('=') != std::string::npos || set_here(name)) continue;
    if (auto value = lookup(name)) out.push_back(name + "=" + *value);
  }
  for (const std::string& e : env.set) out.push_back(e);
  return out;
}

ChildEnv tar_environment() { return ChildEnv{{"PATH", "TMPDIR"}, {"LC_ALL=C"}}; }

vq::Result<ChildOutcome> run_child(const fs::path& program, const std::vector<std::string>& args,
                                   const ChildEnv& env, const ChildWatch& watch) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return vq::fail(vq::Error::from_errno(errno, "pipe"));
  file_io::unique_fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return vq::fail(vq::Error::from_errno(errno, "pipe"));
  file_io::unique_fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program.string();
  std::vector<std::string> argv_text;
  argv_text.push_back(prog);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  // A group of its own, so that ending it ends what it started too (tar's decompressor).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The time limit counts from before the child starts: read after it, a clock that moved on while this
  // thread waited to run again would give the child its whole limit a second time.
  const bool watched = watch.clock || watch.check;
  const runtime::TimePoint started = watch.clock ? watch.clock->now() : runtime::TimePoint{};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return vq::fail(vq::Error::from_errno(spawned, "start " + prog));
  out_w.reset();
  err_w.reset();

  ChildOutcome outcome;
  std::array<pollfd, 2> fds{{{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  int open_fds = 2;
  char buf[8192];
  const auto end_child = [&](std::string why) {
    if (outcome.stopped) return;
    outcome.stopped = std::move(why);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  unsigned wakes = 0;
  while (open_fds > 0) {
    const int ready = ::poll(fds.data(), fds.size(), watched ? WATCH_INTERVAL_MS : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched && !outcome.stopped && (ready == 0 || ++wakes % 64 == 0)) {
      if (watch.clock && watch.clock->now() - started > watch.limit) {
        end_child("took longer than " + describe_limit(watch.limit));
      } else if (watch.check) {
        if (auto why = watch.check()) end_child(std::move(*why));
      }
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& sink = *sinks[i];
      if (sink.size() < MAX_CHILD_OUTPUT)
        sink.append(buf, std::min(static_cast<size_t>(n), MAX_CHILD_OUTPUT - sink.size()));
    }
  }
  while (::waitpid(pid, &outcome.wait_status, 0) < 0) {
    if (errno != EINTR) return vq::fail(vq::Error::from_errno(errno, "wait for " + prog));
  }
  return outcome;
}

}  // namespace local_stt
