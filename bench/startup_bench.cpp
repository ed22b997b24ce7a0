// Start-up under Xvfb (run-bench's X step): from exec until the main window's page has finished loading, for
// the real program (fresh HOME, onboarded, the tiny on-device speech model loading on its thread) against a
// bare program that starts GTK and loads the same packed page through the same scheme; and the largest gap of
// a 10 ms heartbeat on the program's loop from the loop's start until 3 s after the page loaded. Each start
// is a fresh process, alternating; medians compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Start {
  double loaded_ms = -1;  // exec → page loaded
  double gap_ms = -1;     // the heartbeat's largest gap (the program only)
};

// A fresh folder, removed with the object.
class Home {
 public:
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "voxquill-startup-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~Home() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// One start of `program` with `home` as HOME; its figures, or negative ones on failure.
Start start(const std::string& program, const fs::path& home) {
  std::string cmd = "env -i HOME=" + quoted(home.string()) + " PATH=/usr/bin:/bin VOXQUILL_PLATFORM=linux";
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* v = std::getenv(name)) cmd += std::string(" ") + name + "=" + quoted(v);
  cmd += " " + program + " 2>/dev/null";
  const double t0 =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return {};
  Start s;
  char line[256];
  while (std::fgets(line, sizeof line, out)) {
    long long at = 0;
    double gap = 0;
    if (std::sscanf(line, "loaded %lld", &at) == 1) s.loaded_ms = static_cast<double>(at) - t0;
    if (std::sscanf(line, "gap %lf", &gap) == 1) s.gap_ms = gap;
  }
  pclose(out);
  return s;
}

// A fresh home whose settings are onboarded and dictate offline with the tiny streaming model, installed.
void prepare_home(const fs::path& home) {
  const fs::path data = home / ".local/share/net.moorfen.voxquill";
  fs::create_directories(data / "models");
  fs::permissions(data, fs::perms::owner_all);
  std::ofstream(data / "settings.json") << R"({"general":{"onboarded":true,"soundFeedback":false},)"
                                        << R"("provider":{"mode":"offline","offlineSttEngine":"zipformer"}})";
  fs::copy(fs::path(VOXQUILL_BENCH_STT_MODELS) / "zipformer", data / "models" / "zipformer",
           fs::copy_options::recursive);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WebStartupToMainPage(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  std::vector<double> program, bare, gaps;
  for (auto _ : state) {
    for (int i = 0; i < 7; ++i) {
      Home bare_home;
      Home home;
      prepare_home(home.path());
      const Start b = start(VOXQUILL_BARE_PAGE_PROBE, bare_home.path());
      const Start p = start(VOXQUILL_STARTUP_PROBE, home.path());
      if (b.loaded_ms < 0 || p.loaded_ms < 0 || p.gap_ms < 0) {
        state.SkipWithError("a start failed (the program, the bare page or its page)");
        return;
      }
      bare.push_back(b.loaded_ms);
      program.push_back(p.loaded_ms);
      gaps.push_back(p.gap_ms);
    }
  }
  state.counters["program_p50_ms"] = median(program);
  state.counters["bare_p50_ms"] = median(bare);
  state.counters["ratio"] = median(program) / median(bare);
  state.counters["gap_max_ms"] = *std::max_element(gaps.begin(), gaps.end());
  state.counters["gap_p50_ms"] = median(gaps);
}
BENCHMARK(BM_WebStartupToMainPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
