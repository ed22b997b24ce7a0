#include "session_records.hpp"

#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace testing_support {

namespace fs = std::filesystem;

translate::TranslateSession session_record(uint64_t started, const SessionRows& rows, std::string pair,
                                           uint64_t row_ms) {
  translate::TranslateSession s;
  s.id = std::to_string(started);
  s.started_at = started;
  s.ended_at = started + row_ms * rows.size();
  s.language_pair = std::move(pair);
  s.model = "test model";
  s.stt_engine = "zipformer";
  uint64_t n = 0;
  for (const auto& [source, translated] : rows) {
    translate::SessionSegment g;
    g.id = ++n;
    g.source = source;
    g.translated = translated;
    g.started_at = started + row_ms * (n - 1);
    g.side = "a";
    s.segments.push_back(g);
  }
  return s;
}

fs::path write_sessions(const fs::path& data_dir, const std::vector<translate::TranslateSession>& sessions) {
  const fs::path dir = data_dir / "translate_sessions";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& s : sessions) {
    const fs::path f = dir / (s.id + ".json");
    write_file(f, vq::json::to_pretty(vq::json::write(s)));
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  return dir;
}

}  // namespace testing_support
