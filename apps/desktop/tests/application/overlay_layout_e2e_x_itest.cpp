// The overlay pill under the layout check (support/layout_check.hpp), in the real program's overlay window at
// its own 640 × 200 on a private X server with a window manager and a compositor, in both themes and both
// interface languages. This test's XTest connection holds Right Control, which shows the window; while the
// hold lasts the pill's states are played into its page through the page's own event entry (listening with a
// long live text and a warning above it, the processing pill with a rewrite message, a failure with the
// longest dictation failure text, the same failure as a new appearance shows it, the key hint, a review of a
// long sentence under the final pass's progress line). Then a tone plays into the microphone and the key is
// let go: the local HTTP server plays the transcription and chat APIs with a long sentence that holds a
// near-miss of a long glossary word, the page claims the program's review and its board opens on the screen
// (checked, and checked again with a message in the strip above it); its "Not an error" is clicked where the
// page has it and the sentence lands unchanged in the GTK text fixture. Beyond the check's own rules the pill
// keeps to its window: the pill and its strip lie inside the window, the pill holds its whole content, and
// nothing it holds paints over its edge ring (a progress line, a key cap). With VOXQUILL_LAYOUT_SHOTS naming
// a folder, every checked state's page is written there to be looked at; the board on the screen is written
// to the capture folder in every look. In every state the screen shows, under the overlay window, a window of
// a known colour everywhere beside the pill (and its strip), and the pill: with the compositor, and once more
// without one (the same test in a session without xcompmgr), where the window may draw nothing but its pill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "layout_check.hpp"
#include "looks.hpp"
#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using testing_support::PageSession;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::TestHttpServer;
using testing_support::TextFixtureProcess;
using vq::json::Value;

constexpr int OVERLAY_WIDTH = 640, OVERLAY_HEIGHT = 200;

using testing_support::Look;
using testing_support::look_name;

// The glossary's long word, and the sentence the transcription API hears (and the polish gives back) with a
// near-miss of it late in a sentence of several lines, in the look's language.
constexpr const char* GLOSSARY = "Supercalifragilisticexpialidocious";
std::string heard(const Look& l) {
  return l.language == "zh"
             ? "请在明天上午的评审之前把第二季度的数字再核对一遍，然后发给整个团队，并在总结里写上 "
               "Supercalifragilisticexpialidociouss 这个名字。"
             : "Please check the figures of the second quarter once more before the review tomorrow morning, "
               "send them to the whole team and name Supercalifragilisticexpialidociouss in the summary.";
}
// A long live text, as it grows.
std::vector<std::string> partials(const Look& l) {
  const std::string full =
      l.language == "zh"
          ? "明天上午十点开会，记得把第二季度的数字再核对一遍，然后发给所有人，顺便把会议室也订好，别忘了通知"
            "财务部"
          : "tomorrow at ten we meet again, so please check the figures of the second quarter once more and "
            "send them to everybody before lunch, and book the large room on the third floor";
  std::vector<std::string> out;
  const size_t steps = 4;
  for (size_t i = 1; i <= steps; ++i) {
    size_t n = full.size() * i / steps;
    while (n < full.size() && (static_cast<unsigned char>(full[n]) & 0xC0) == 0x80) ++n;  // whole characters
    out.push_back(full.substr(0, n));
  }
  return out;
}

bool run(const std::string& cmd) { return std::system(("timeout 30 " + cmd).c_str()) == 0; }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// The pill's own rule about its window: the pill and its strip (while it shows) lie inside the window, the
// strip clear of the pill, and the pill holds its whole content row (the pill clips what it does not hold).
constexpr const char* INSIDE_THE_WINDOW = R"JS(
const W = window.innerWidth, H = window.innerHeight, out = [];
const px = (r) => Math.round(r.left) + ',' + Math.round(r.top) + ' ' + Math.round(r.width) + '×' + Math.round(r.height);
const inside = (what, r) => {
  if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5)
    out.push('window: ' + what + ' at ' + px(r) + ' is not inside the ' + W + '×' + H + ' window');
};
const pill = document.querySelector('.mi-dk');
if (!pill) return ['window: no pill'];
const p = pill.getBoundingClientRect();
inside('the pill', p);
const strip = document.querySelector('.mi-strip.on');
if (strip) {
  const s = strip.getBoundingClientRect();
  inside('the strip', s);
  if (s.bottom > p.top + 0.5) out.push('window: the strip at ' + px(s) + ' reaches into the pill at ' + px(p));
}
// Nothing the pill holds paints over its 1.5 px edge ring: every part with a fill, a border or a shadow
// keeps inside the ring.
const ring = 1.5;
for (const e of pill.querySelectorAll('*')) {
  const cs = getComputedStyle(e);
  const paints = (cs.backgroundColor !== 'rgba(0, 0, 0, 0)' && cs.backgroundColor !== 'transparent') ||
    parseFloat(cs.borderTopWidth) > 0 || parseFloat(cs.borderBottomWidth) > 0 || cs.boxShadow !== 'none';
  if (!paints || cs.visibility === 'hidden' || cs.display === 'none') continue;
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  if (r.left < p.left + ring - 0.01 || r.top < p.top + ring - 0.01 || r.right > p.right - ring + 0.01 ||
      r.bottom > p.bottom - ring + 0.01)
    out.push('ring: ' + e.className + ' at ' + px(r) + ' paints over the edge ring of the pill at ' + px(p));
}
const content = pill.querySelector('.mi-content');
if (content) {
  const c = content.getBoundingClientRect();
  if (c.bottom > p.bottom + 0.5 || c.right > p.right + 0.5 || c.top < p.top - 0.5 || c.left < p.left - 0.5)
    out.push('window: the pill at ' + px(p) + ' cuts its content at ' + px(c));
}
return out;
)JS";

// What the pill shows now, for the waits below: its classes, whether it still moves or resizes (its own
// animations and transitions), its texts and the places of the board's parts.
constexpr const char* PILL = R"JS(
const pill = document.querySelector('.mi-dk');
const strip = document.querySelector('.mi-strip.on');
const field = document.querySelector('.mi-in');
const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect();
  return {x: r.left, y: r.top, w: r.width, h: r.height}; };
return {
  cls: pill ? pill.className : null,
  pill: box(pill),
  radius: pill ? parseFloat(getComputedStyle(pill).borderTopLeftRadius) || 0 : 0,
  stripBox: box(strip),
  animating: !!pill && pill.getAnimations().some((a) => a.playState === 'running' || a.pending),
  text: (document.querySelector('.mi-tx') || {}).textContent || '',
  hint: (document.querySelector('.mi-hint') || {}).textContent || '',
  strip: strip ? strip.textContent : null,
  fix: !!document.querySelector('button.mi-fix'),
  board: !!document.querySelector('.mi-board'),
  focused: !!field && document.activeElement === field,
  notError: box(Array.from(document.querySelectorAll('button.mi-act'))
    .find((b) => ['Not an error', '不是错误'].includes(b.textContent))),
  field: box(field),
  window: [window.innerWidth, window.innerHeight],
  // The first line of the claimed suspect inside the text box's view.
  fixInView: (() => { const f = document.querySelector('.mi-fix'), b = document.querySelector('.mi-box');
    if (!f || !b) return false; const range = document.createRange(); range.selectNodeContents(f);
    const r = range.getClientRects()[0]; if (!r) return false; const q = b.getBoundingClientRect();
    const y = (r.top + r.bottom) / 2; return y > q.top && y < q.bottom; })(),
  fits: (() => { const c = pill && pill.querySelector('.mi-content'); if (!c) return false;
    const a = pill.getBoundingClientRect(), b = c.getBoundingClientRect();
    return Math.abs(b.width - a.width) <= 1 && Math.abs(b.height - a.height) <= 1; })(),
};
)JS";

// The page listens for the program's correction review and claims the first real one as soon as its suspect
// shows (the review must be claimed within its window, which a test polling from outside could miss on a busy
// machine). Reviews played in by the test carry nonce 0 and are left alone.
constexpr const char* CLAIM_THE_REVIEW =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: [], reviews: []};"
    "const b = window.__voxquill;"
    "const look = (n) => {"
    "  const f = document.querySelector('button.mi-fix');"
    "  if (f) f.click(); else if (n > 0) requestAnimationFrame(() => look(n - 1));"
    "};"
    "Promise.all(["
    "  b.listen('voxquill://status', (p) => window.__e2e.status.push(p)),"
    "  b.listen('voxquill://correction-review', (p) => {"
    "    if (p && p.nonce !== 0) { window.__e2e.reviews.push(p); requestAnimationFrame(() => look(600)); } "
    "}),"
    "]).then(() => done(true), (e) => done(String(e)));";

// The overlay's frame among the viewable windows of the product's title (the main window shares it).
std::optional<Rect> overlay_frame() {
  for (const Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == OVERLAY_WIDTH && f.height == OVERLAY_HEIGHT) return f;
  return std::nullopt;
}

class OverlayLayoutE2E : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
    if (composited())
      ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running))
          << "xcompmgr did not start";
    else
      ASSERT_FALSE(testing_support::compositor_running());
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
    const std::string sentence = heard(GetParam());
    const std::string delta =
        "data: " + Value{{"choices", Value::array({Value{{"delta", Value{{"content", sentence}}}}})}}.dump() +
        "\n\n";
    for (const char* path : {"/v1/chat/completions", "/openai/v1/chat/completions"})
      server_.on("POST", path,
                 TestHttpServer::Reply::events({{delta, nullptr}, {"data: [DONE]\n\n", nullptr}}));
    for (const char* path : {"/v1/audio/transcriptions", "/openai/v1/audio/transcriptions"})
      server_.on("POST", path, TestHttpServer::Reply::json(200, Value{{"text", sentence}}.dump()));
  }
  void TearDown() override {
    backdrop_.reset();
    server_.stop();
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }

  // Starts the program online with polish and the glossary word in the look, the overlay page current.
  void start() {
    const Look look = GetParam();
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = look.appearance;
      s.general.ui_language = look.language;
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Polish;
      s.output.custom_vocabulary = GLOSSARY;
    });
    std::map<std::string, std::string> env = {{"VOXQUILL_SERVER_BASE", server_.url()},
                                              {"OPENAI_API_KEY", "sk-test-overlay-layout"},
                                              {"GROQ_API_KEY", "gsk-test-overlay-layout"}};
    session_ = std::make_unique<PageSession>(home_, env);
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
    ASSERT_TRUE(session_->open("overlay"));
    // The page speaks the look's language before anything is played into it.
    ASSERT_TRUE(testing_support::eventually([&] {
      auto v = session_->client().execute("return document.querySelector('.mi-root').lang;");
      return v && *v == (look.language == "zh" ? "zh-CN" : "en");
    }));
  }

  // Plays events into the page as the back end sends them, all in one turn of the page.
  void emit(const std::vector<std::pair<std::string, Value>>& events) {
    Value list = Value::array();
    for (const auto& [event, payload] : events) list.push_back(Value::array({event, payload}));
    auto r = session_->client().execute(
        "for (const [e, p] of arguments[0]) window.__voxquill.__emit(e, p); return true;",
        Value::array({list}));
    ASSERT_TRUE(r && *r == true) << list.dump() << (r ? r->dump() : r.error().message());
  }
  void emit(const std::string& event, const Value& payload) { emit({{event, payload}}); }
  Value pill() {
    auto r = session_->client().execute(PILL);
    return r ? *r : Value();
  }
  // Waits until the pill, sized and shown (not the drop that stands in for it until it is measured), shows
  // what `shows` looks for.
  bool shows_state(const std::function<bool(const Value&)>& shows, std::chrono::seconds limit = 10s) {
    return testing_support::eventually(
        [&] {
          const Value now = pill();
          return now["cls"].is_string() &&
                 now["cls"].get<std::string>().find("mi-drop") == std::string::npos && shows(now);
        },
        limit);
  }
  // Waits until the pill holds still: no animation, the same box twice, and the pill has taken its content's
  // size (a pill shrinks a moment after its content does). Past the limit the pill is taken as it is: a pill
  // that never holds its content is what the window rule reports.
  void settle() {
    Value last;
    (void)testing_support::eventually(
        [&] {
          const Value now = pill();
          const bool same = now.is_object() && last.is_object() && now["pill"] == last["pill"];
          last = now;
          return same && now["fits"] == true && now["animating"] == false;
        },
        5s);
  }

  // The layout check and the window rule on the pill as it is now.
  std::vector<std::string> faults_now(const std::string& name) {
    if (const char* dir = std::getenv("VOXQUILL_LAYOUT_SHOTS"); dir && *dir) {
      if (auto shot = session_->screenshot()) {
        fs::create_directories(dir);
        testing_support::write_png_rgba(fs::path(dir) / ("overlay-" + name + ".png"), *shot);
      }
    }
    std::vector<std::string> out;
    auto window = session_->client().execute(INSIDE_THE_WINDOW);
    if (!window)
      out.push_back("window: check failed: " + window.error().message());
    else
      for (const auto& f : *window) out.push_back(f.get<std::string>());
    // The layout check scrolls the pill's text box to its top and its end, and leaves it at the top.
    for (auto& f : testing_support::layout_faults(*session_)) out.push_back(std::move(f));
    return out;
  }
  // Whether the X session runs a compositor (its wrapper starts xcompmgr when VOXQUILL_X_COMPOSITOR is set).
  static bool composited() {
    const char* c = std::getenv("VOXQUILL_X_COMPOSITOR");
    return c && *c;
  }
  // The backdrop's colour: in no palette of the pill.
  static constexpr std::uint32_t GROUND = 0x3A7BD5;
  // Whether the screen shows the pill where the page has it. Without a compositor, the view under WebDriver
  // (which keeps the view's accelerated path, unlike the program on its own) leaves its pill black there:
  // what counts then is that the window covers the pill's box, and its drawing is the panel test's
  // (overlay_panel_nocompositor_x_itest, the program's own unaccelerated path).
  static bool pill_shows(const testing_support::Coverage& c) {
    return composited() ? c.drawn > 0.9 : c.covered > 0.9;
  }
  // The screen under the overlay window, once two captures running agree: around the pill (and its strip,
  // which a compositor draws) nothing of the window covers the backdrop, and the pill shows. The last
  // capture is written to the capture folder.
  testing_support::Coverage on_screen(const std::string& name) {
    testing_support::Coverage seen;
    if (!backdrop_) return seen;
    (void)backdrop_->restack();
    std::optional<platform::RgbaImage> shot, before;
    (void)testing_support::eventually(
        [&] {
          before = std::move(shot);
          const auto frame = overlay_frame();
          shot = frame ? testing_support::capture_screen(*frame) : std::nullopt;
          const Value now = pill();
          if (!shot || !now["pill"].is_object()) return false;
          std::vector<Value> beside;
          if (now["stripBox"].is_object()) beside.push_back(now["stripBox"]);
          seen = testing_support::cover(*shot, now["pill"], now["radius"].get<double>(), beside, GROUND);
          return before && shot->pixels == before->pixels && seen.stray == 0 && pill_shows(seen);
        },
        10s);
    if (shot)
      testing_support::write_png_rgba(
          testing_support::capture_dir() /
              ("voxquill-e2e-overlay-ground-" + name + (composited() ? "-composited" : "-bare") + ".png"),
          *shot);
    return seen;
  }

  // Checks the pill once it shows its state and holds still. A state with a timer of its own may have moved
  // on during the check: then, unless `last_try`, its faults are not counted and false is returned.
  bool check(const std::string& state, const std::function<bool(const Value&)>& shows, bool last_try = true) {
    const std::string name = state + "-" + look_name(GetParam());
    SCOPED_TRACE(name);
    if (!shows_state(shows)) {
      ADD_FAILURE() << "the pill never showed its state: " << pill().dump();
      return false;
    }
    settle();
    const Value seen = pill();
    const testing_support::Coverage screen = on_screen(name);
    const auto faults = faults_now(name);
    const bool still = shows(pill());
    if (!still && !last_try) return false;
    if (backdrop_) {
      EXPECT_EQ(screen.stray, 0) << name << ": the overlay window covers the desktop beside the pill, first "
                                 << screen.first << " (the page's pill " << seen["pill"].dump() << ", strip "
                                 << seen["stripBox"].dump() << ")";
      EXPECT_TRUE(pill_shows(screen)) << name << ": the pill does not show on the screen (" << screen.covered
                                      << " covered, " << screen.drawn << " drawn)";
    }
    EXPECT_EQ(seen["window"], Value::array({OVERLAY_WIDTH, OVERLAY_HEIGHT}))
        << "the page is not laid out in the overlay window's size";
    EXPECT_TRUE(faults.empty()) << name << ":" << joined(faults) << "\n" << seen.dump();
    return true;
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xt_, XKeysymToKeycode(xt_, sym), down, CurrentTime);
    XSync(xt_, False);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(xt_, -1, x, y, CurrentTime);
    XSync(xt_, False);
    EXPECT_TRUE(testing_support::eventually([&] {
      auto r = session_->client().execute("return document.querySelector(':hover') !== null;");
      return r && *r == true;
    }));
    XTestFakeButtonEvent(xt_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, False, CurrentTime);
    XSync(xt_, False);
  }
  // A second of tones, with silence around it.
  fs::path tone() {
    const fs::path low = work_.path() / "low.wav", high = work_.path() / "high.wav",
                   out = work_.path() / "tone.wav";
    EXPECT_TRUE(run("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() + " synth 0.5 sine 300 vol 0.27"));
    EXPECT_TRUE(run("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() + " synth 0.5 sine 3000 vol 0.27"));
    EXPECT_TRUE(run("sox -q -D " + low.string() + " " + high.string() + " " + out.string() + " pad 0.2 0.8"));
    return out;
  }
  bool status_seen(const std::string& status) {
    auto r = session_->client().execute("return window.__e2e.status.includes(arguments[0]);",
                                        Value::array({status}));
    return r && *r == true;
  }
  std::string frames_seen() {
    std::string out = "windows:";
    for (const Rect& f : testing_support::viewable_frames("Voxquill"))
      out += " " + std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.x) +
             "," + std::to_string(f.y);
    const std::string log = testing_support::read_file(home_.data() / "translate-debug.log");
    return out + "\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
  std::string entry_text() { return testing_support::fixture_text(fixture_.ask("get entry")); }

  TempHome home_;
  TempDir work_;
  TestHttpServer server_;
  std::unique_ptr<PageSession> session_;
  std::unique_ptr<testing_support::Backdrop> backdrop_;
  TextFixtureProcess fixture_;
  Display* xt_ = nullptr;
};

TEST_P(OverlayLayoutE2E, EveryStateOfThePillFitsTheOverlayWindow) {
  const Look look = GetParam();
  start();
  ASSERT_FALSE(HasFatalFailure());
  auto has = [](const Value& p, const char* cls) {
    return p["cls"].is_string() && p["cls"].get<std::string>().find(cls) != std::string::npos;
  };
  auto listening = session_->client().execute_async(CLAIM_THE_REVIEW);
  ASSERT_TRUE(listening && *listening == true)
      << (listening ? listening->dump() : listening.error().message());
  ASSERT_EQ(fixture_.ask("focus entry"), "ok");
  // The pointer rests away from where the pill comes (a hover would show a button's tooltip).
  XTestFakeMotionEvent(xt_, -1, 10, 790, CurrentTime);
  XSync(xt_, False);

  // The hold shows the overlay window on the screen; while it lasts the pill's states are played into the
  // page (the dictation itself only sends the meter's levels meanwhile: an online engine has no live text).
  key(XK_Control_R, true);
  const bool held = testing_support::eventually(
      [&] {
        return status_seen("listening") && overlay_frame() && has(pill(), "mi-dk") && !has(pill(), "mi-drop");
      },
      15s);
  if (!held) key(XK_Control_R, false);
  ASSERT_TRUE(held) << pill().dump() << frames_seen();
  // A window of a known colour under the overlay's: the screen shows it wherever the overlay does not draw.
  backdrop_ = std::make_unique<testing_support::Backdrop>("Voxquill", OVERLAY_WIDTH, OVERLAY_HEIGHT, GROUND);
  ASSERT_TRUE(backdrop_->ok());

  // Listening, a long live text sliding in its line, the focus warning above the pill.
  emit("voxquill://preview-role", "same");
  const auto texts = partials(look);
  for (const auto& t : texts) emit("voxquill://transcript-partial", t);
  emit("voxquill://input-focus-warning", true);
  check("listening", [&](const Value& p) {
    return has(p, "mi-slide") && p["text"] == texts.back() && p["strip"].is_string();
  });

  // Processing: the small pill with its ring, a rewrite message above it.
  emit("voxquill://status", "processing");
  emit("voxquill://rewrite-outcome",
       Value{{"level", "polish"}, {"model", "gpt"}, {"outcome", "gate-rejected"}});
  check("processing", [&](const Value& p) { return has(p, "mi-proc") && p["strip"].is_string(); });

  // Failed, with the longest failure text a dictation shows.
  emit("voxquill://overlay-error", "missingCloudSpeechKey");
  emit("voxquill://status", "failed");
  check("failed", [&](const Value& p) { return has(p, "mi-multi") && p["text"] != ""; });

  // The same failure as a new appearance shows it (a microphone that failed, a missing key found at the
  // start): the pill leaves, then comes up straight in its failed look.
  emit("voxquill://status", "idle");
  ASSERT_TRUE(testing_support::eventually([&] { return pill()["cls"].is_null(); })) << pill().dump();
  emit({{"voxquill://overlay-error", "missingCloudSpeechKey"},
        {"voxquill://status", "failed"},
        {"voxquill://mic-ready", true}});
  check("failed-new", [&](const Value& p) { return has(p, "mi-multi") && p["text"] != ""; });

  // The key hint after a hold too short (warmed up, let go), alone in its pill. It clears itself after 2 s:
  // the check is made again on a fresh hint when the hint went away during it.
  bool hint_checked = false;
  for (int i = 0; i < 3 && !hint_checked; ++i) {
    emit({{"voxquill://overlay-warmup", true},
          {"voxquill://mic-ready", true},
          {"voxquill://status", "idle"},
          {"voxquill://overlay-hint", "too-short"}});
    hint_checked = check(
        "hint", [&](const Value& p) { return has(p, "mi-compact") && p["hint"] != ""; }, i == 2);
  }
  EXPECT_TRUE(hint_checked) << "the hint never held still for the check";

  // A review of the long sentence, its board not open.
  emit("voxquill://overlay-warmup", true);
  emit("voxquill://mic-ready", true);
  emit("voxquill://status", "processing");
  emit("voxquill://progress", 0.4);  // the final pass's progress line, under the review
  {
    const std::string text = heard(look);
    const std::string observed = "Supercalifragilisticexpialidociouss";
    const size_t at = text.find(observed);
    emit("voxquill://correction-review", Value{{"nonce", 0},
                                               {"text", text},
                                               {"suspects", Value::array({Value{{"start", at},
                                                                                {"end", at + observed.size()},
                                                                                {"observed", observed},
                                                                                {"candidate", GLOSSARY}}})}});
  }
  check("review", [&](const Value& p) { return p["fix"] == true && p["board"] == false; });

  // Back to the dictation as it is; the tone, and the key let go: the program's own review comes, the page
  // claims it and its board opens.
  emit("voxquill://status", "listening");
  emit("voxquill://preview-role", "none");
  ASSERT_TRUE(run("paplay --device=mic_feed " + tone().string()));
  key(XK_Control_R, false);
  std::optional<Rect> frame;
  ASSERT_TRUE(shows_state(
      [&](const Value& p) {
        frame = overlay_frame();
        return frame && p["board"] == true && p["focused"] == true && p["notError"].is_object();
      },
      30s))
      << pill().dump() << frames_seen();
  // The board as the view lays it out: its text line the suspect's, its picture on the screen (what the
  // compositor shows trails the page by a few frames: the picture is taken once the screen shows the pill
  // where the page has it and holds still); then the check.
  settle();
  EXPECT_EQ(pill()["fixInView"], true) << "the board's text line is not the suspect's: " << pill().dump();
  // On the screen (through the compositor: see pill_shows): the pill's ring in the edge colour where the
  // page has its top, its lower left side and all along its bottom (the progress line runs inside it), and
  // the text of "Not an error" inside its button.
  const Value laid = pill();
  ASSERT_TRUE(laid["pill"].is_object() && laid["notError"].is_object()) << laid.dump();
  if (composited()) {
    const std::uint32_t edge = look.appearance == "dark" ? 0xF4F4F2 : 0x121212;
    const auto [shown, shot] = testing_support::board_on_screen(*frame, laid["pill"], laid["notError"], edge);
    EXPECT_TRUE(shown) << "the board never showed on the screen";
    if (shot)
      testing_support::write_png_rgba(
          testing_support::capture_dir() / ("voxquill-e2e-overlay-board-" + look_name(look) + ".png"), *shot);
  }
  check("board", [&](const Value& p) { return p["board"] == true; });
  // The board with a message in the strip above it, the tallest the pill gets.
  emit("voxquill://rewrite-outcome",
       Value{{"level", "polish"}, {"model", "gpt"}, {"outcome", "gate-rejected"}});
  check("board-strip", [&](const Value& p) { return p["board"] == true && p["strip"].is_string(); });

  // "Not an error", the board's last action, clicked where the page has it: the sentence lands as it was.
  bool landed = false;
  for (int i = 0; i < 3 && !landed; ++i) {
    const Value now = pill();
    if (!now["notError"].is_object()) break;
    const Value b = now["notError"];
    click(frame->x + static_cast<int>(b["x"].get<double>() + b["w"].get<double>() / 2),
          frame->y + static_cast<int>(b["y"].get<double>() + b["h"].get<double>() / 2));
    landed = testing_support::eventually([&] { return !entry_text().empty(); }, 5s);
  }
  auto reviewed = session_->client().execute("return window.__e2e.reviews.map((r) => r.text);");
  ASSERT_TRUE(reviewed && reviewed->size() == 1)
      << (reviewed ? reviewed->dump() : reviewed.error().message());
  const std::string sentence = (*reviewed)[0].get<std::string>();
  EXPECT_NE(sentence.find("Supercalifragilisticexpialidociouss"), std::string::npos) << sentence;
  EXPECT_TRUE(testing_support::eventually([&] { return entry_text() == sentence; }, 15s))
      << entry_text() << "\n"
      << frames_seen();
}

INSTANTIATE_TEST_SUITE_P(Looks, OverlayLayoutE2E, testing_support::every_look(),
                         testing_support::look_param_name);

}  // namespace
