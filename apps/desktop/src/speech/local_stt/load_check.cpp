#include "speech/local_stt/load_check.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <variant>

#include "base/file_io/file_io.hpp"
#include "base/file_io/unique_fd.hpp"
#include "speech/local_stt/install.hpp"
#include "speech/local_stt/recognizer.hpp"
#include "speech/local_stt/toolkit_streams.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/unicode.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view STAMP_FORMAT = "voxquill load stamp 1\n";
constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr size_t STAMP_READ_LIMIT = 64 * 1024;
// The child's standard error quoted in the log: its last lines, the toolkit's diagnostics.
constexpr size_t LOGGED_TAIL = 600;

std::string tail_of(const std::string& text) {
  std::string_view t = vq::unicode::trim(text);
  if (t.size() > LOGGED_TAIL) t = t.substr(t.size() - LOGGED_TAIL);
  std::string out = vq::unicode::to_valid_utf8(std::string(t));
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

vq::Error damaged(std::string why) {
  return std::move(vq::Error("Model files are damaged: " + std::move(why)).attach(DamagedFiles{}));
}

// The child's report of an ordinary failed build.
vq::Error refused(std::string_view out) {
  std::string_view rest = out.substr(LOAD_CHECK_REFUSED.size());
  const bool files = rest.rfind(" files\n", 0) == 0;
  const size_t eol = rest.find('\n');
  std::string message = eol == std::string_view::npos
                            ? std::string()
                            : vq::unicode::to_valid_utf8(std::string(rest.substr(eol + 1)));
  while (!message.empty() && message.back() == '\n') message.pop_back();
  vq::Error error(message.empty() ? "the model check refused the files" : message);
  if (files) error.attach(DamagedFiles{});
  return error;
}

std::string describe_end(const ChildOutcome& outcome) {
  if (outcome.stopped) return "loading them " + *outcome.stopped;
  if (WIFSIGNALED(outcome.wait_status))
    return "loading them crashed the check (signal " + std::to_string(WTERMSIG(outcome.wait_status)) + ")";
  return "loading them ended the check with " + outcome.describe();
}

std::optional<int32_t> parse_int(std::string_view text) {
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

runtime::Duration load_check_limit(uint64_t model_bytes) {
  const auto per_gib = std::chrono::duration<double>(std::chrono::minutes(2)) *
                       (static_cast<double>(model_bytes) / static_cast<double>(GIB));
  return std::chrono::minutes(1) + std::chrono::duration_cast<runtime::Duration>(per_gib);
}

std::optional<std::string> file_set_stamp(const fs::path& folder, Engine engine) {
  std::string stamp(STAMP_FORMAT);
  for (std::string_view file : engine.model_files()) {
    struct stat st {};
    if (::stat((folder / file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp += std::string(file) + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(mtime_ns) + "\n";
  }
  return stamp;
}

uint64_t file_set_bytes(const fs::path& folder, Engine engine) {
  uint64_t total = 0;
  for (std::string_view file : engine.model_files()) {
    std::error_code ec;
    const auto size = fs::file_size(folder / file, ec);
    if (!ec) total += size;
  }
  return total;
}

bool stamp_matches(const fs::path& folder, Engine engine) {
  const file_io::FileRead kept = file_io::read_regular_file(folder / LOAD_STAMP_FILE, STAMP_READ_LIMIT);
  if (kept.status != file_io::ReadStatus::Ok) return false;
  const auto now = file_set_stamp(folder, engine);
  return now && *now == kept.bytes;
}

void forget_stamp(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / LOAD_STAMP_FILE, ec);
}

LoadCheck default_load_check() {
  LoadCheck check;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  check.program = ec ? fs::path(LOAD_CHECK_PROGRAM) : self.parent_path() / LOAD_CHECK_PROGRAM;
  return check;
}

vq::Result<void> check_in_child(const LoadCheck& check, Engine engine, const fs::path& folder,
                                std::string_view language, std::string_view hotwords, int32_t threads) {
  if (!check.program.is_absolute() || !fs::exists(check.program))
    return vq::fail("the model check program is missing: " + check.program.string());
  ChildWatch watch;
  watch.clock = check.clock ? check.clock : &runtime::real_clock();
  watch.limit = check.limit ? *check.limit : load_check_limit(file_set_bytes(folder, engine));
  const std::vector<std::string> args{std::string(engine.id()), folder.string(), std::string(language),
                                      std::string(hotwords), std::to_string(threads)};
  // The checker reads nothing of the environment; the loader's and the temporary folder's variables only.
  const ChildEnv env{{"PATH", "LD_LIBRARY_PATH", "TMPDIR"}, {}};
  auto ran = run_child(check.program, args, env, watch);
  if (!ran) return vq::fail(std::move(ran).error().context("run the model check"));
  const ChildOutcome& outcome = *ran;
  if (outcome.success() && !outcome.stopped) return {};
  const std::string tag(engine.label());
  if (!outcome.err.empty()) vq::diag::line(tag, "model check said: " + tail_of(outcome.err));
  // Killed from outside (the kernel out of memory, the user): nothing says the files are to blame.
  if (!outcome.stopped && WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGKILL)
    return vq::fail("the model check was killed before it finished (signal 9); the model was not loaded");
  if (!outcome.stopped && WIFEXITED(outcome.wait_status) &&
      WEXITSTATUS(outcome.wait_status) == LOAD_CHECK_REFUSED_STATUS &&
      std::string_view(outcome.out).rfind(LOAD_CHECK_REFUSED, 0) == 0)
    return vq::fail(refused(outcome.out));
  return vq::fail(damaged(describe_end(outcome)));
}

vq::Result<void> check_first_load(const LoadCheck& check, Engine engine, const fs::path& folder,
                                  std::string_view language, std::string_view hotwords, int32_t threads) {
  if (stamp_matches(folder, engine)) return {};
  const auto stamp = file_set_stamp(folder, engine);
  VQ_TRY_VOID(check_in_child(check, engine, folder, language, hotwords, threads));
  // The stamp as it was before the child started: files changed meanwhile do not match it.
  if (stamp) {
    if (auto written = file_io::write_file_atomic(folder / LOAD_STAMP_FILE, *stamp, 0600); !written)
      vq::diag::line(std::string(engine.label()),
                     "could not keep the load stamp: " + written.error().message());
  }
  return {};
}

void LoadMarkers::enter(Engine engine, const fs::path& folder) {
  std::lock_guard lock(mu_);
  if (running_[engine.index()]++ > 0) return;
  // It only has to outlive this process, not the machine: no flush to the disk on the way to every load.
  const fs::path marker = folder / LOAD_MARKER_FILE;
  file_io::unique_fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    vq::diag::line(std::string(engine.label()),
                   "could not mark the load: " + std::string(std::strerror(errno)));
}

void LoadMarkers::leave(Engine engine, const fs::path& folder) {
  std::lock_guard lock(mu_);
  if (--running_[engine.index()] > 0) return;
  std::error_code ec;
  fs::remove(folder / LOAD_MARKER_FILE, ec);
}

bool marker_left(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / LOAD_MARKER_FILE, ec));
}

std::string unfinished_load_message(Engine engine) {
  return "The last load of " + std::string(engine.label()) +
         " did not finish, so it was not loaded at start-up; load it again to check its files, or remove it";
}

int run_load_check_child(const std::vector<std::string>& args) {
  if (args.size() != 5) return 2;
  const auto engine = Engine::from_id(args[0]);
  const auto threads = parse_int(args[4]);
  if (!engine || !threads) return 2;
  const fs::path folder = args[1];
  const int32_t count = *threads;
  BuildContext ctx;
  ctx.env = [](std::string_view) { return std::optional<std::string>(); };
  ctx.performance_cores = [count] { return count; };
  auto built = build_recognizer(*engine, folder, args[2], args[3], false, ctx);
  if (!built) {
    const vq::Error& e = built.error();
    std::printf("%s %s\n%s\n", std::string(LOAD_CHECK_REFUSED).c_str(), blames_files(e) ? "files" : "other",
                e.message().c_str());
    std::fflush(stdout);
    return LOAD_CHECK_REFUSED_STATUS;
  }
  // One second of silence through the recognizer: a file set that builds but cannot decode fails here.
  const std::vector<float> silence(16000, 0.0f);
  const SherpaFunctions& f = *ctx.functions;
  const int32_t n = static_cast<int32_t>(silence.size());
  vq::Result<void> decoded;
  if (const auto* online = std::get_if<OnlineModel>(&*built)) {
    const sherpa_c::OnlineRecognizer* r = online->recognizer.get();
    decoded = [&]() -> vq::Result<void> {
      VQ_TRY(stream, open_online_stream(f, r, args[2]));
      if (!stream) return vq::fail("no stream");
      VQ_TRY_VOID(guarded([&] { f.online_accept_waveform(stream->get(), 16000, silence.data(), n); }));
      VQ_TRY_VOID(guarded([&] { f.online_input_finished(stream->get()); }));
      VQ_TRY_VOID(decode_ready(f, r, stream->get()));
      VQ_TRY_VOID(online_text(f, r, stream->get()));
      return {};
    }();
  } else {
    const sherpa_c::OfflineRecognizer* r = std::get<OfflineModel>(*built).recognizer.get();
    decoded = [&]() -> vq::Result<void> {
      VQ_TRY(raw, guarded([&] { return f.create_offline_stream(r); }));
      if (!raw) return vq::fail("no stream");
      OfflineStreamOwner stream(raw, OfflineStreamDeleter{&f});
      VQ_TRY_VOID(guarded([&] { f.offline_accept_waveform(stream.get(), 16000, silence.data(), n); }));
      VQ_TRY_VOID(guarded([&] { f.offline_decode(r, stream.get()); }));
      VQ_TRY_VOID(offline_text(f, stream.get()));
      return {};
    }();
  }
  if (!decoded) {
    // The files built but the toolkit could not run them.
    std::printf("%s files\n%s: %s\n", std::string(LOAD_CHECK_REFUSED).c_str(),
                creation_error(*engine).c_str(), decoded.error().message().c_str());
    std::fflush(stdout);
    return LOAD_CHECK_REFUSED_STATUS;
  }
  return 0;
}

}  // namespace local_stt
