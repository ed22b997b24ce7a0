// The history's list of stored translation sessions (`list_sessions_summaries`, behind
// `list_translate_sessions`) over 300 session files of 100 segments each, against its floor: reading the
// same files and parsing them with the bare JSON layer, nothing else.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/file_io/file_io.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/json.hpp"

namespace {

namespace fs = std::filesystem;

struct Sessions {
  fs::path root;
  app::AppHandle handle;
  std::vector<fs::path> files;

  Sessions() {
    char tmpl[] = "/tmp/voxquill-bench-sessions-XXXXXX";
    root = mkdtemp(tmpl);
    handle.data_dir = root / "data";
    for (uint64_t i = 0; i < 300; ++i) {
      translate::TranslateSession s;
      s.id = std::to_string(1734000000000 + i * 60000);
      s.started_at = 1734000000000 + i * 60000;
      s.ended_at = s.started_at + 55000;
      s.language_pair = "zh-en";
      s.model = "gpt-4o-mini";
      s.stt_engine = "Qwen3-ASR";
      s.title = "周会：发布计划";
      s.summary = "We went over the release plan and who tests what before Friday.";
      s.tags = {"release", "testing"};
      for (uint64_t k = 0; k < 100; ++k) {
        s.segments.push_back(
            {i * 100 + k, "那我们下周把发布的时间再确认一下，然后 QA 那边先跑一遍回归。",
             "Then let's confirm the release date next week, and QA runs a regression first.",
             s.started_at + k * 500, ""});
      }
      if (!translate::save_session_to_disk(&handle, s)) std::abort();
      files.push_back(*translate::session_path(&handle, s.id));
    }
  }
  ~Sessions() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

void BM_ListTranslateSessions(benchmark::State& state) {
  Sessions& s = sessions();
  for (auto _ : state) {
    auto list = translate::list_sessions_summaries(&s.handle, 1734100000000);
    if (list.size() != 300) state.SkipWithError("not every session listed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListTranslateSessions)->Unit(benchmark::kMillisecond);

void BM_ListTranslateSessions_BareJsonFloor(benchmark::State& state) {
  Sessions& s = sessions();
  for (auto _ : state) {
    size_t parsed = 0;
    for (const auto& entry : fs::directory_iterator(s.handle.data_dir.value() / "translate_sessions")) {
      auto read = file_io::read_regular_file(entry.path());
      auto v = vq::json::parse(read.bytes);
      parsed += v.has_value();
      benchmark::DoNotOptimize(v);
    }
    if (parsed != 300) state.SkipWithError("not every file parsed");
  }
}
BENCHMARK(BM_ListTranslateSessions_BareJsonFloor)->Unit(benchmark::kMillisecond);

}  // namespace
