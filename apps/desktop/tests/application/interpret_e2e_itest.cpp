// Interpretation through the real voxquill program on a real desktop: a private X server and a private
// PulseAudio server (the test's wrapper starts both), this test's own XTest connection tapping Left Control
// (the translate key), another process (paplay) playing the tiny tone model's "hi" into `speakers`, the local
// HTTP server playing the chat API (each translation a numbered Chinese sentence, each polish its own input
// back), and a recorder on `speakers.monitor`. The program runs under WebDriver: its main page records every
// row update and amplitude it is sent; the rest is read from the debug log, the X server and the session
// file. Every wait is real and bounded: real processes must answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "base/runtime/clock.hpp"
#include "chat_api.hpp"
#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "persist/settings/user_settings.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"
#include "x_capture.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_key_tapper.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using vq::json::Value;
using Strings = std::vector<std::string>;

// The lines of `text` that start with `tag`.
Strings lines_with(const std::string& text, const std::string& tag) {
  Strings out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // "[<ms>] <message>"
    const size_t msg = line.find("] ");
    if (msg != std::string::npos && line.compare(msg + 2, tag.size(), tag) == 0)
      out.push_back(line.substr(msg + 2));
    at = end + 1;
  }
  return out;
}

uint64_t epoch_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   runtime::real_clock().system_now().time_since_epoch())
                                   .count());
}

// The log's lines as (milliseconds, message).
std::vector<std::pair<uint64_t, std::string>> timed_lines(const std::string& text) {
  std::vector<std::pair<uint64_t, std::string>> out;
  static const std::regex re("^\\[([0-9]+)\\] (.*)$");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(line, m, re)) out.emplace_back(std::stoull(m[1].str()), m[2].str());
    at = end + 1;
  }
  return out;
}

// The segment number of an "<TAG> id=<n> ..." line.
uint64_t id_of(const std::string& line) {
  std::smatch m;
  static const std::regex re("id=([0-9]+)");
  return std::regex_search(line, m, re) ? std::stoull(m[1].str()) : 0;
}

// Loud 20 ms windows of 16 kHz mono s16 audio that are not one of the test's steady tones: a steady sine
// crosses zero a fixed number of times per window (12 at 300 Hz, 120 at 3000 Hz); speech does not. "Loud"
// is low enough for speech while the program has lowered the output volume.
size_t loud_windows_other_than_tones(const std::string& raw) {
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  constexpr size_t W = 320;
  size_t count = 0;
  for (size_t at = 0; at + W <= s.size(); at += W) {
    double energy = 0;
    int crossings = 0;
    for (size_t i = at; i < at + W; ++i) {
      energy += double(s[i]) * s[i];
      if (i > at && ((s[i - 1] < 0) != (s[i] < 0))) ++crossings;
    }
    const double rms = std::sqrt(energy / W);
    const bool tone = std::abs(crossings - 12) <= 3 || std::abs(crossings - 120) <= 6;
    if (rms > 300 && !tone) ++count;
  }
  return count;
}

std::string requests(const TestHttpServer& server) {
  std::string out;
  for (const auto& r : server.requests())
    out += r.method + " " + r.target + " " + r.body.substr(0, 300) + "\n";
  return out;
}

class InterpretE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside the X session wrapper";
    keys_.emplace(XK_Control_L);
    ASSERT_TRUE(keys_->ok());
  }
  void tap() { keys_->tap(); }
  std::string debug_log() const { return testing_support::read_file(home_.data() / "translate-debug.log"); }
  Strings dbg(const std::string& tag) const { return lines_with(debug_log(), tag); }
  // Whether the untitled translation window is mapped with this frame within 10 s (the X server's view).
  static bool shows(platform::Rect frame) {
    return testing_support::eventually(
        [&] {
          const auto all = testing_support::viewable_frames("");
          return std::find(all.begin(), all.end(), frame) != all.end();
        },
        10s);
  }
  static std::string frames() {
    std::string out;
    for (const auto& r : testing_support::viewable_frames(""))
      out += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
             std::to_string(r.height) + "; ";
    return out;
  }

  testing_support::TempHome home_;
  TempDir work_;
  std::optional<testing_support::XKeyTapper> keys_;  // Left Control, the translate key
};

// Another application's "hi", three times, becomes three ordered rows, each translated by the server and
// spoken once; what the program says itself is never heard back as a new segment; a second tap ends the
// session and stores it.
TEST_F(InterpretE2E, AnotherPlayersSoundIsTranslatedInOrderSpokenOnceAndNeverHeardBack) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  ASSERT_TRUE(home_.set_up_live_session(testing_support::tiny_stt_models()));

  TestHttpServer server;
  std::atomic<int> translations{0};
  const auto chat = [&](const testing_support::RecordedRequest& r) {
    const auto request = testing_support::read_chat_request(r);
    std::string text;
    if (request.system_has("ranslat"))
      text = "这是第" + std::to_string(++translations) + "句翻译。";
    else if (request.last)
      text = *request.last;
    return testing_support::chat_reply(text, request.stream);
  };
  server.on_each("POST", "/v1/chat/completions", chat);
  // "hi" three times: 0.5 s at 300 Hz, 0.5 s at 3000 Hz, then 3 s of silence.
  const fs::path bursts = work_.path() / "bursts.wav";
  std::string synth;
  for (int i = 0; i < 3; ++i)
    synth += std::string(i ? " :" : "") +
             " synth 0.5 sine 300 vol 0.27 : synth 0.5 sine 3000 vol 0.27 : synth 3 sine 300 vol 0";
  ASSERT_TRUE(testing_support::shell_ok("sox -D -n -r 48000 -c 1 -b 16 '" + bursts.string() + "'" + synth,
                                        std::chrono::seconds(60)));

  // The cloud APIs and every model host are the local server: nothing leaves the machine.
  home_.set_cloud_base(server.url());
  home_.set_model_host(server.url());
  PageSession page(home_, {{"OPENAI_API_KEY", "sk-test-openai"}});
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_TRUE(page.open("main"));
  // The engine is ready and the event tap listens.
  ASSERT_TRUE(page.engine_ready("zipformer", 30s));
  ASSERT_TRUE(testing_support::eventually([&] { return !dbg("TAP created").empty(); }, 15s)) << debug_log();
  // A page records the events of one name it is sent, with the time each came (the debug log's clock): the
  // main page the level, the translation window's the rows.
  const auto record = [&](const std::string& event) {
    auto listening = page.client().execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__rec = [];"
        "window.__voxquill.listen(arguments[0], (p) => window.__rec.push({t: Date.now(), p}))"
        "  .then(() => done(true), (e) => done(String(e)));",
        Value::array({event}));
    return listening && *listening == true;
  };
  ASSERT_TRUE(record("voxquill://amplitude"));

  // The translate key: the session starts on system audio and its window shows.
  tap();
  ASSERT_TRUE(testing_support::eventually([&] { return !dbg("CAPTURE").empty(); }, 15s)) << debug_log();
  EXPECT_EQ(dbg("CAPTURE"), (Strings{"CAPTURE sys-audio"})) << debug_log();
  EXPECT_FALSE(dbg("TRANSLATE-START").empty());
  ASSERT_TRUE(testing_support::eventually([&] { return !dbg("CLAMP: pos=").empty(); }, 15s)) << debug_log();
  EXPECT_EQ(dbg("CLAMP: pos="), (Strings{"CLAMP: pos=680,360 size=560x400"}));
  EXPECT_TRUE(shows(platform::Rect{680, 360, 560, 400})) << frames();
  ASSERT_TRUE(page.open("translate"));
  ASSERT_TRUE(record("voxquill://translate-update"));

  // What speakers.monitor carries from here on, 16 kHz mono.
  const fs::path heard = work_.path() / "heard.raw";
  ASSERT_TRUE(
      std::system(("timeout 90 parec --device=speakers.monitor --format=s16le --rate=16000 --channels=1 "
                   "--raw > '" +
                   heard.string() + "' 2>/dev/null &")
                      .c_str()) == 0);
  const uint64_t played_at = epoch_ms();
  ASSERT_TRUE(testing_support::shell_ok("paplay --device=speakers '" + bursts.string() + "'",
                                        std::chrono::seconds(60)));
  // paplay returns once the 12 s have played: the bursts began between played_at and this (a busy machine
  // can be slow to start the player).
  const uint64_t started_by = std::max(played_at, epoch_ms() - 12000);
  // Settled: nothing new in the log for 6 s (a segment closes, is translated and spoken within that).
  size_t last = debug_log().size();
  auto changed = runtime::real_clock().now();
  testing_support::eventually(
      [&] {
        const size_t now = debug_log().size();
        if (now != last) {
          last = now;
          changed = runtime::real_clock().now();
        }
        return runtime::real_clock().now() - changed >= 6s;
      },
      60s);
  const auto recorded = [&](const std::string& label) {
    auto r = page.open(label) ? page.client().execute("return window.__rec;")
                              : vq::Result<Value>(vq::fail("no " + label + " window"));
    EXPECT_TRUE(r && r->is_array()) << (r ? r->dump() : r.error().message());
    return r && r->is_array() ? *r : Value::array();
  };
  const Value updates = recorded("translate");
  const Value amplitudes = recorded("main");

  // Finals in ascending segment order, each after its live rows and carrying the server's reply; each
  // spoken once, and nothing spoken that is not a final's.
  std::vector<uint64_t> final_ids;
  std::set<uint64_t> live;
  for (const auto& u : updates) {
    const Value& p = u["p"];
    const uint64_t id = p["id"].get<uint64_t>();
    const std::string status = p["status"].get<std::string>();
    if (status == "partial-source") live.insert(id);
    if (status != "final" || p["translated"].get<std::string>().empty()) continue;
    final_ids.push_back(id);
    EXPECT_TRUE(live.contains(id)) << "a final before its live rows: " << p.dump();
    EXPECT_TRUE(std::regex_match(p["translated"].get<std::string>(), std::regex("这是第[0-9]+句翻译。")))
        << p.dump();
    EXPECT_EQ(p["source"].get<std::string>().find_first_not_of("hi"), std::string::npos) << p.dump();
  }
  ASSERT_FALSE(final_ids.empty()) << updates.dump() << debug_log() << requests(server);
  EXPECT_TRUE(std::is_sorted(final_ids.begin(), final_ids.end())) << updates.dump();
  std::vector<uint64_t> spoken_ids;
  for (const auto& l : dbg("SPEAK id=")) spoken_ids.push_back(id_of(l));
  EXPECT_EQ(spoken_ids, final_ids) << debug_log();
  EXPECT_TRUE(dbg("SPEAK-DUP").empty()) << debug_log();

  // No feedback: while only our own voice plays, and 3 s after, the amplitude stays under the voice
  // threshold and no segment shows a row; no more segments show rows than there were bursts.
  std::vector<std::pair<uint64_t, uint64_t>> speaking;  // [start, end + 3 s] in milliseconds since the epoch
  for (const auto& [ms, msg] : timed_lines(debug_log())) {
    if (msg.starts_with("tts speak ")) speaking.push_back({ms, UINT64_MAX});
    if (msg.starts_with("tts played pending=0") && !speaking.empty()) speaking.back().second = ms + 3000;
  }
  ASSERT_FALSE(speaking.empty()) << debug_log();
  // Only our own voice: a time while we speak (or 3 s after) that no burst is near (each burst lasts 1 s,
  // one every 4 s from the player's start, which lies between played_at and started_by; a margin for the
  // server's latency on either side).
  const auto only_our_voice = [&](uint64_t t) {
    for (int i = 0; i < 3; ++i) {
      if (t + 300 > played_at + 4000 * i && t < started_by + 4000 * i + 1700) return false;
    }
    return std::any_of(speaking.begin(), speaking.end(),
                       [t](const auto& s) { return t > s.first && t < s.second; });
  };
  std::set<uint64_t> rows;
  for (const auto& u : updates) {
    const Value& p = u["p"];
    if (p["status"] != "partial-source") continue;
    rows.insert(p["id"].get<uint64_t>());
    EXPECT_FALSE(only_our_voice(u["t"].get<uint64_t>())) << "a row while speaking: " << p.dump();
  }
  EXPECT_LE(rows.size(), 3u) << updates.dump();
  // The voice threshold (0.002) as the amplitude the page is sent: √(10 × level).
  const double threshold = std::sqrt(10 * 0.002);
  size_t measured = 0;
  for (const auto& a : amplitudes) {
    if (!only_our_voice(a["t"].get<uint64_t>())) continue;
    ++measured;
    EXPECT_LT(a["p"].get<double>(), threshold) << "heard while speaking at " << a["t"].get<uint64_t>();
  }
  EXPECT_GT(measured, 25u);  // a second of measurements at least

  // Our voice did reach the speakers: more than the tones' edges of loud sound that is not a tone (half a
  // second; a spoken row lasts over a second).
  // (The recorder writes its buffers as they come: the last ones may still be on their way.)
  EXPECT_TRUE(testing_support::eventually(
      [&] { return loud_windows_other_than_tones(testing_support::read_file(heard)) > 25u; }, 5s))
      << loud_windows_other_than_tones(testing_support::read_file(heard));

  // The second tap ends the session: stored with its rows, each the server's translation of "hi".
  tap();
  ASSERT_TRUE(testing_support::eventually([&] { return dbg("TOGGLE active=true").size() == 1; }, 15s))
      << debug_log();
  // The window becomes the summary card: the same top edge and centre.
  EXPECT_TRUE(testing_support::eventually([&] { return !dbg("CARD shrink from").empty(); }, 15s))
      << debug_log();
  EXPECT_TRUE(shows(platform::Rect{740, 360, 440, 200})) << frames();
  const fs::path sessions = home_.data() / "translate_sessions";
  ASSERT_TRUE(
      testing_support::eventually([&] { return fs::exists(sessions) && !fs::is_empty(sessions); }, 15s));
  fs::path file = fs::directory_iterator(sessions)->path();
  auto stored = vq::json::parse(testing_support::read_file(file));
  ASSERT_TRUE(stored) << file;
  const auto& segments = (*stored)["segments"];
  ASSERT_TRUE(segments.is_array());
  Strings translated;
  for (const auto& seg : segments) {
    EXPECT_EQ(seg["source"].get<std::string>().find_first_not_of("hi"), std::string::npos) << seg.dump();
    translated.push_back(seg["translated"].get<std::string>());
  }
  EXPECT_EQ(translated.size(), final_ids.size()) << stored->dump();
  for (const auto& t : translated) EXPECT_TRUE(std::regex_match(t, std::regex("这是第[0-9]+句翻译。"))) << t;
  // The main window lists it.
  const auto listed = page.invoke("list_translate_sessions");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_NE(listed.value.dump().find(file.stem().string()), std::string::npos) << listed.value.dump();
}

}  // namespace
