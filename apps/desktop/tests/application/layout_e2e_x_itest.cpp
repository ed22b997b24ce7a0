// The layout check (support/layout_check.hpp) over the real program's views under WebDriver on a private X
// server, in both themes and both interface languages: every page of the main window with each dialog,
// menu, expanded card and recorder state its pages open, at 780×680 and 1366×768; the onboarding's steps at
// both sizes; the notice card's kinds and the translation window's layouts, menu and summary card at their
// own sizes. One program per look walks all of its views (the onboarding has a program of its own, as it
// shows only in a home that is not onboarded). The home holds long and Chinese texts where the views show
// stored data: dictations, stored translation sessions, a glossary with rules and a learned word, blocked
// words and an installed speech model. Where a view shows what only a running session or a learned word
// brings (the notice card's words, the summary card), the test hands the page the back end's own event.
// With VOXQUILL_LAYOUT_SHOTS naming a folder, every checked view's screenshot is written there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "layout_check.hpp"
#include "looks.hpp"
#include "mpris_player.hpp"  // eventually
#include "onboarding_steps.hpp"
#include "page_session.hpp"
#include "persist/state/history.hpp"
#include "png_file.hpp"
#include "session_records.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
#include "translation/translate/records.hpp"
#include "voxquill/learn_ledger.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

using testing_support::Look;
using testing_support::look_name;

struct Size {
  int width, height;
};
const std::vector<Size> SIZES = {{780, 680}, {1366, 768}};
std::string size_name(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

constexpr uint64_t MINUTE_MS = 60'000;
constexpr uint64_t DAY_MS = 86'400'000;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// ---- The walk's steps ----------------------------------------------------------------------------------

// Helpers every step's script sees: elements by selector, and the first whose text begins with one of the
// given texts (a view's English text and its Chinese one).
constexpr const char* PRELUDE = R"JS(
const all = (sel) => Array.from(document.querySelectorAll(sel));
const one = (sel) => document.querySelector(sel);
const named = (sel, ...texts) => all(sel).find((e) => texts.some((t) => e.textContent.trim().startsWith(t))) || null;
const dialog = () => one('.voxquill-dialog [role=dialog]');
const expanders = (open) => all('.vq-main button[aria-expanded=' + open + ']').filter((e) => /^(Pick another|换一个) ·/.test(e.textContent.trim()));
)JS";

// One step of bringing a view up or taking it away: a click on the element `click` names (a script
// expression; null while it is not there) or, with `type`, that text typed into it; or the keys pressed in
// order and let go in reverse; then `until` (an expression) must come true. A step whose `until` already
// holds does nothing.
struct Step {
  std::string click;
  std::string until;
  std::vector<KeySym> keys = {};
  std::string type = {};
};

// A view of the main window: its page's sidebar entry (1 = Overview … 7 = General) and what shows when the
// page is up, the steps that open the view from there and those that take it away again. A view may start
// from where the one before it left the page (the recorder's conflict starts recording).
struct MainView {
  std::string name;
  int page;
  std::string shown;
  std::vector<Step> open = {};
  std::vector<Step> close = {};
  // Selectors of what shows all its content, not even cut by an ellipsis (a prompt).
  std::vector<std::string> whole = {};
};

const Step NO_DIALOG{"dialog() && one('.voxquill-dialog')", "!one('.voxquill-dialog')"};
Step row_dialog(const std::string& en, const std::string& zh, const std::string& until = "dialog()") {
  return {"named('.vq-main [role=button]', '" + en + "', '" + zh + "')", until};
}
Step collapsible(const std::string& en, const std::string& zh, bool open) {
  const std::string from = open ? "false" : "true";
  const std::string to = open ? "true" : "false";
  return {"named('.vq-main button[aria-expanded=" + from + "]', '" + en + "', '" + zh + "')",
          "named('.vq-main button[aria-expanded=" + to + "]', '" + en + "', '" + zh + "')"};
}
const Step LIVE_TAB{"all('.vq-history [role=tab]')[1]", "one('.vq-session-open')"};
Step open_session(int index) {
  return {"all('.vq-session-open')[" + std::to_string(index) + "]",
          "all('.vq-detail .vq-seg').length > 0 && !!one('.vq-detail .vq-summary-block')"};
}
const Step BACK{"one('.vq-back')", "!one('.vq-detail')"};

const std::vector<MainView>& main_views() {
  static const std::vector<MainView> views = {
      {"overview", 1, "one('.vq-recent')"},
      // Without a sound server the microphone is missing: its fix-it button says it cannot help from here.
      {"overview-fix-it",
       1,
       "one('.vq-readiness .vq-action')",
       {{"one('.vq-readiness .vq-action')", "(one('.vq-fix-failure')?.textContent || '') !== ''"}}},
      {"history", 2, "one('.vq-history .vq-hrow')"},
      {"history-sessions", 2, "one('.vq-history')", {LIVE_TAB}},
      {"session-detail", 2, "one('.vq-history')", {LIVE_TAB, open_session(0)}, {BACK}},
      {"session-export-menu",
       2,
       "one('.vq-history')",
       {LIVE_TAB, open_session(1), {"one('.vq-export-button')", "one('.vq-menu')"}},
       {{"one('.vq-export-button')", "!one('.vq-menu')"}, BACK}},
      // A page with a card or text that it opens counts as the page itself (it shows all that one without
      // them shows).
      {"dictation",
       3,
       "one('.vq-main .vq-card')",
       {collapsible("Audio capture", "录音", true)},
       {collapsible("Audio capture", "录音", false)}},
      // The glossary dialog with its chips, its field's example words and an auto-learned word.
      {"glossary",
       3,
       "one('.vq-main .vq-card')",
       {row_dialog("Glossary", "术语表", "one('.voxquill-dialog li')")},
       {NO_DIALOG}},
      {"rules",
       3,
       "one('.vq-main .vq-card')",
       {row_dialog("Replacement rules", "替换规则", "one('.voxquill-dialog input')")},
       {NO_DIALOG}},
      // The lexicon with its engine bias terms shown; a pack's browser with a word that it lacks.
      {"lexicon",
       3,
       "one('.vq-main .vq-card')",
       {row_dialog("Built-in lexicon", "内置词库"),
        {"one('.voxquill-dialog button[aria-expanded=false]')",
         "one('.voxquill-dialog button[aria-expanded=true]')"}},
       {NO_DIALOG}},
      {"lexicon-pack",
       3,
       "one('.vq-main .vq-card')",
       {row_dialog("Built-in lexicon", "内置词库"),
        {"named('.voxquill-dialog button', 'View examples', '查看示例')", "one('.voxquill-dialog input')"},
        {"one('.voxquill-dialog input')", "one('.voxquill-dialog [role=status]')", {}, "Zorvexify"}},
       {{"one('.voxquill-dialog')", "dialog() && !one('.voxquill-dialog input')"}, NO_DIALOG}},
      {"blocked",
       3,
       "named('.vq-main [role=button]', 'Blocked words', '屏蔽的词')",
       {row_dialog("Blocked words", "屏蔽的词", "one('.voxquill-dialog .vq-row')")},
       {NO_DIALOG}},
      {"translate", 4, "one('.vq-main .vq-card')"},
      // The candidate lists of the two cards (one open at a time).
      {"engine-speech-list",
       5,
       "expanders(false).length === 2",
       {{"expanders(false)[0]", "expanders(true).length === 1"}},
       {{"expanders(true)[0]", "expanders(true).length === 0"}}},
      {"engine-text-list",
       5,
       "expanders(false).length === 2",
       {{"expanders(false)[1]", "expanders(true).length === 1"}},
       {{"expanders(true)[0]", "expanders(true).length === 0"}}},
      // Groq's key comes from the environment (connected); OpenAI has none.
      {"key-connected",
       5,
       "one('.vq-model-row')",
       {{"one('button[aria-label$=\"· Groq\"]')", "dialog()"}},
       {NO_DIALOG}},
      // Its "Delete saved key" leaves the environment's key: the dialog says so.
      {"key-from-environment",
       5,
       "one('.vq-model-row')",
       {{"one('button[aria-label$=\"· Groq\"]')", "dialog()"},
        {"named('.voxquill-dialog button', 'Delete saved key', '删除已保存的密钥')",
         "one('.voxquill-dialog [role=status]')"}},
       {NO_DIALOG}},
      {"key-missing",
       5,
       "one('.vq-model-row')",
       {{"one('button[aria-label$=\"· OpenAI\"]')", "dialog()"}},
       {NO_DIALOG}},
      {"remove-model",
       5,
       "named('.vq-main button', 'Remove', '移除')",
       {{"named('.vq-main button', 'Remove', '移除')", "dialog()"}},
       {NO_DIALOG}},
      {"shortcuts",
       6,
       "one('.shortcut-sheet')",
       {{"one('.shortcut-disclosure')", "one('.shortcut-keys-text')"}},
       {{"one('.shortcut-disclosure')", "!one('.shortcut-keys-text')"}}},
      // Recording the toggle key: the note under its row; then a chord that the undo key holds already,
      // the alert in its place, and Cancel.
      {"shortcuts-recording",
       6,
       "one('.shortcut-sheet')",
       {{"all('.shortcut-cell[data-device=keyboard] .shortcut-value')[1]",
         "one('.shortcut-value[data-recording=armed]') && one('.shortcut-note')"}},
       {},
       {".shortcut-value[data-recording]"}},
      {"shortcuts-conflict",
       6,
       "one('.shortcut-value[data-recording=armed]')",
       {{"", "one('.shortcut-note[data-kind=alert]')", {XK_Control_L, XK_Shift_L, XK_z}}},
       {{"named('.shortcut-slot button', 'Cancel', '取消')", "!one('[data-recording]')"}}},
      // A mouse cell recording, and the undo offer of a binding just cleared.
      {"shortcuts-recording-mouse",
       6,
       "one('.shortcut-sheet')",
       {{"all('.shortcut-cell[data-device=mouse] .shortcut-value')[0]",
         "one('.shortcut-value[data-recording=armed]')"}},
       {{"named('.shortcut-slot button', 'Cancel', '取消')", "!one('[data-recording]')"}},
       {".shortcut-value[data-recording]"}},
      {"shortcuts-undo-offer",
       6,
       "one('.shortcut-clear')",
       {{"one('.shortcut-clear')", "named('.shortcut-slot button', 'Undo', '撤销')"}},
       {{"named('.shortcut-slot button', 'Undo', '撤销')",
         "!named('.shortcut-slot button', 'Undo', '撤销')"}}},
      {"general",
       7,
       "one('.vq-main .vq-card')",
       {collapsible("Advanced", "高级", true)},
       {collapsible("Advanced", "高级", false)}},
      {"custom-combo",
       7,
       "one('.vq-main .vq-card')",
       {collapsible("Advanced", "高级", true), row_dialog("Custom engine combo", "自定义引擎组合")},
       {NO_DIALOG, collapsible("Advanced", "高级", false)}},
  };
  return views;
}

void shoot(PageSession& s, const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_LAYOUT_SHOTS");
  if (!dir || !*dir) return;
  auto shot = s.screenshot();
  ASSERT_TRUE(shot) << name;
  fs::create_directories(dir);
  ASSERT_TRUE(testing_support::write_png_rgba(fs::path(dir) / (name + ".png"), *shot)) << name;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

bool holds(PageSession& s, const std::string& expression) {
  auto v = s.client().execute(std::string(PRELUDE) + "return !!(" + expression + ");");
  return v && *v == true;
}
bool comes_true(PageSession& s, const std::string& expression, std::chrono::milliseconds within = 10s) {
  return testing_support::eventually([&] { return holds(s, expression); }, within);
}

// Checks the view on screen now, once its entrance and other finite animations have ended, and writes its
// screenshot.
void check(PageSession& s, const std::string& name, const std::vector<std::string>& must_fit = {}) {
  (void)comes_true(s,
                   "document.getAnimations().every((a) => a.playState !== 'running' || "
                   "!isFinite(a.effect.getComputedTiming().endTime))",
                   3s);
  ASSERT_TRUE(testing_support::settle_frames(s));
  const auto faults = testing_support::layout_faults(s, must_fit);
  EXPECT_TRUE(faults.empty()) << name << ":" << joined(faults);
  shoot(s, name);
}

// Presses the keys in order and lets them go in reverse, through XTest.
void press_chord(const std::vector<KeySym>& keys) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return;
  for (KeySym k : keys) XTestFakeKeyEvent(d.get(), XKeysymToKeycode(d.get(), k), True, CurrentTime);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(d.get(), XKeysymToKeycode(d.get(), *k), False, CurrentTime);
  XSync(d.get(), False);
}

// Runs one step; false (with a failure) when its element never showed or its condition never came.
bool run_step(PageSession& s, const Step& step, const std::string& what) {
  if (holds(s, step.until)) return true;
  if (!step.keys.empty()) {
    press_chord(step.keys);
  } else if (!step.type.empty()) {
    auto el = s.client().execute(std::string(PRELUDE) + "return " + step.click + ";");
    const bool found = el && el->is_object() && !el->empty();
    EXPECT_TRUE(found) << what << ": nothing to type into: " << step.click;
    if (!found) return false;
    const std::string id = el->begin()->get<std::string>();
    auto typed = s.client().request("POST", "/session/" + s.client().session() + "/element/" + id + "/value",
                                    Value{{"text", step.type}});
    EXPECT_TRUE(typed.has_value()) << what << ": " << typed.error().message();
    if (!typed) return false;
  } else {
    const std::string script = std::string(PRELUDE) + "const e = (" + step.click +
                               "); if (!e) return false; e.click(); return true;";
    const bool clicked = testing_support::eventually(
        [&] {
          auto v = s.client().execute(script);
          return v && *v == true;
        },
        10s);
    EXPECT_TRUE(clicked) << what << ": nothing to click: " << step.click;
    if (!clicked) return false;
  }
  const bool came = comes_true(s, step.until);
  EXPECT_TRUE(came) << what << ": never came: " << step.until;
  return came;
}

bool show_page(PageSession& s, int page, const std::string& shown) {
  const std::string nav = "one('.vq-nav-list > button:nth-of-type(" + std::to_string(page) + ")')";
  if (!holds(s, nav + ".getAttribute('aria-current') === 'page'")) {
    auto r =
        s.client().execute(std::string(PRELUDE) + "const b = " + nav + "; if (b) b.click(); return !!b;");
    if (!r || *r != true) return false;
  }
  return comes_true(
      s, nav + ".getAttribute('aria-current') === 'page' && !!one('.vq-main > *') && !!(" + shown + ")");
}

// Hands the current page an event of the back end, as the back end's bridge does.
bool emit(PageSession& s, const std::string& event, const Value& payload) {
  auto r = s.client().execute("window.__voxquill.__emit(arguments[0], arguments[1]); return true;",
                              Value::array({event, payload}));
  return r && *r == true;
}

// Moves WebDriver's pointer onto the element `css` names (the summary card's countdown stops under it).
bool hover(PageSession& s, const std::string& css) {
  auto el = s.client().find_css(css);
  if (!el) return false;
  const Value origin{{"element-6066-11e4-a52e-4f735466cecf", *el}};
  const Value move{{"type", "pointerMove"}, {"origin", origin}, {"x", 0}, {"y", 0}, {"duration", 0}};
  const Value source{{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", Value::array({move})}};
  auto r = s.client().request("POST", "/session/" + s.client().session() + "/actions",
                              Value{{"actions", Value::array({source})}});
  return r.has_value();
}

// ---- The home -------------------------------------------------------------------------------------------

constexpr const char* LONG_TITLE =
    "Quarterly planning with the design, platform and support teams about the release train, the new "
    "onboarding and the migration of the billing service";
constexpr const char* LONG_SUMMARY =
    "The teams agreed to ship the release on Friday, to move the billing migration to the second week of "
    "next month and to write down who answers the support queue while the platform team is away; the "
    "design review of the onboarding moves to Thursday afternoon.";

translate::TranslateSession session_record(uint64_t started, const std::string& pair,
                                           std::optional<std::string> title,
                                           std::optional<std::string> summary, std::vector<std::string> tags,
                                           const testing_support::SessionRows& lines) {
  translate::TranslateSession t = testing_support::session_record(started, lines, pair, 37'000);
  t.ended_at = started + 754'000;
  t.model = "gpt-4o-mini";
  t.title = std::move(title);
  t.summary = std::move(summary);
  t.tags = std::move(tags);
  for (auto& g : t.segments) g.side = g.id % 3 == 0 ? "b" : "a";
  return t;
}

// Three dictations of today (the overview's recent card and timeline); four stored translation sessions:
// today's with a long English title, summary, tags and long rows, today's Chinese one, yesterday's without
// a title (its preview shows) and an empty one of last year; a glossary with long and Chinese words, rules
// and a learned word; blocked words; the Nemotron engine installed from the tiny models.
void seed_home(TempHome& home, const Look& look) {
  const uint64_t now = now_ms();
  std::vector<state::ActivityEntry> activities;
  const std::vector<std::string> texts = {
      "Send the draft to Mia before lunch, and ask her whether the figures of the second quarter still hold "
      "after the review; if they do not, we move the meeting to Thursday and tell the whole team today so "
      "nobody travels for nothing.",
      "明天上午十点开会，记得把第二季度的数字再核对一遍，然后发给所有人。", "Remember the umbrella"};
  uint64_t at = now - MINUTE_MS;
  for (const auto& text : texts) {
    state::ActivityEntry e;
    e.at = at;
    e.text = text;
    e.app = "Editor";
    e.bundle_id = "org.example.editor";
    activities.push_back(e);
    at -= 10 * MINUTE_MS;
  }
  home.write_data(std::string(state::ACTIVITIES_FILE), vq::json::to_pretty(vq::json::write(activities)));

  testing_support::write_sessions(
      home.data(),
      {session_record(
           now - 40 * MINUTE_MS, "zh-en", LONG_TITLE, LONG_SUMMARY,
           {"release", "billing-migration", "onboarding", "support rota"},
           {{"Good morning everyone, thanks for joining on such short notice; we have a lot to cover "
             "today, so let us start with the release train and then move on to the billing "
             "service.",
             "大家早上好，感谢大家临时赶来参加；今天要讨论的内容很多，我们先从发布计划开始，然后再谈计费服务"
             "。"},
            {"The release candidate passed every check at https://ci.example.org/pipelines/release-"
             "candidate-2025-03-14-build-4711/summary?view=full&tab=tests overnight.",
             "候选版本昨晚通过了所有检查。"},
            {"好的，那我们周五发布。", "OK, then we ship on Friday."},
            {"Who answers the support queue while the platform team is at the offsite?",
             "平台团队外出期间谁来处理支持队列？"},
            {"Thanks, that is all for today.", ""}}),
       session_record(
           now - 95 * MINUTE_MS, "en-zh",
           std::string("关于第二季度预算、发布时间表以及客服值班安排的长时间讨论"),
           std::string("大家同意周五发布新版本，把计费系统的迁移推迟到下个月第二周，并在平台团队外出期间"
                       "安排专人处理客服队列；新用户引导的设计评审改到周四下午。"),
           {"预算", "发布"},
           {{"我们先看一下第二季度的预算，市场部希望增加百分之十五的投放费用，用于新用户引导活动的推广。",
             "Let us look at the second-quarter budget first; marketing wants fifteen percent more "
             "for promoting the onboarding campaign."},
            {"发布时间定在周五下午三点，如果测试没有问题的话。",
             "The release is set for Friday at three in the afternoon, if the tests pass."}}),
       session_record(
           now - DAY_MS - 3 * 60 * MINUTE_MS, "zh-en", std::nullopt, std::nullopt, {},
           {{"This session has no title yet, so the list shows the beginning of its first line instead "
             "of one, cut where the row ends.",
             "这次会话还没有标题。"}}),
       session_record(now - 400 * DAY_MS, "ja-en", std::nullopt, std::nullopt, {}, {})});

  std::vector<learn_ledger::LearnedTerm> learned = {{"Zorvex", "Zorveex", now - DAY_MS}};
  home.write_data(std::string(learn_ledger::LEARNED_TERMS_FILE),
                  vq::json::to_pretty(vq::json::write(learned)));
  std::vector<learn_ledger::BlockedTerm> blocked = {
      {"Kubernetes", "Cooper Netties", now - 2 * DAY_MS},
      {"Donaudampfschifffahrtsgesellschaft", "Donau dampf schiff fahrt gesellschaft", now - 3 * DAY_MS},
      {"翻译", "番译", now - 4 * DAY_MS}};
  home.write_data(std::string(learn_ledger::BLOCKLIST_FILE), vq::json::to_pretty(vq::json::write(blocked)));

  const char* tiny = std::getenv("VOXQUILL_TINY_STT_MODELS");
  if (tiny && *tiny) {
    fs::create_directories(home.data() / "models");
    fs::copy(fs::path(tiny) / "nemotron", home.data() / "models" / "nemotron", fs::copy_options::recursive);
  }

  home.write_settings([&](settings::UserSettings& s) {
    s.general.appearance = look.appearance;
    s.general.ui_language = look.language;
    s.shortcuts.undo_rewrite.keys = settings::KeyList{"Control", "Shift", "Z"};
    s.provider.offline_stt_engine = "nemotron";
    s.output.custom_vocabulary =
        "Kubernetes, PostgreSQL, Figma, Zorvex, Donaudampfschifffahrtsgesellschaft, 张三丰, 深度求索, "
        "Voxquill\nk8s=Kubernetes\nGPT=ChatGPT\n番译=翻译";
  });
}

// Taps the translate key (Left Control) through XTest.
void tap_translate_key() { press_chord({XK_Control_L}); }

// ---- The walks ------------------------------------------------------------------------------------------

class LayoutE2E : public ::testing::TestWithParam<Look> {};

// The translation window in both layouts with its error (the home has no key for the cloud speech model)
// and with its menu open, then its summary card at the card's size; the notice card's kinds; then every
// view of the main window at both sizes.
TEST_P(LayoutE2E, EveryWindowPageDialogAndCardFitsItsBoxes) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  ASSERT_TRUE(std::getenv("VOXQUILL_TINY_STT_MODELS")) << "VOXQUILL_TINY_STT_MODELS is not set";
  const Look look = GetParam();
  const std::string ln = look_name(look);
  TempHome home;
  seed_home(home, look);
  // Groq's key from the environment: its key dialog shows the connected state.
  PageSession session(home, {{"GROQ_API_KEY", "gsk-layout-check"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));

  // The translation window.
  for (int tap = 0; tap < 2; ++tap) {
    tap_translate_key();
    if (session.open("translate")) break;
  }
  ASSERT_TRUE(session.open("translate")) << "no translation window";
  for (const std::string mode : {"chat", "caption"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(session.invoke("set_translate_view_mode", {{"mode", mode}}).ok);
    ASSERT_TRUE(comes_true(session, mode == "chat" ? "one('.tx-chat')" : "one('.tx-caption')"));
    check(session, "translate-" + mode + "-" + ln);
    ASSERT_TRUE(run_step(session, {"one('.tx-icon[aria-haspopup]')", "one('.tx-menu')"}, mode + " menu"));
    check(session, "translate-" + mode + "-menu-" + ln);
    ASSERT_TRUE(run_step(session, {"one('.tx-icon[aria-haspopup]')", "!one('.tx-menu')"}, mode + " menu"));
  }
  // A session's rows as the back end sends them (long ones in both languages, the newest still coming) in
  // the caption layout and then the chat layout.
  ASSERT_TRUE(emit(session, "voxquill://translate-status", "active"));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Good morning everyone, thanks for joining on such short notice; we have a lot to cover today, so let "
       "us start with the release train and then move on to the billing service.",
       "大家早上好，感谢大家临时赶来参加；今天要讨论的内容很多，我们先从发布计划开始，然后再谈计费服务。"},
      {"好的，那我们周五下午三点发布，如果测试没有问题的话，市场部那边也已经准备好了。",
       "OK, then we ship on Friday at three in the afternoon if the tests pass; marketing is ready too."},
      {"Thanks, that is all for today.", "谢谢，今天就到这里。"}};
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_TRUE(emit(session, "voxquill://translate-update",
                     Value{{"id", 9001 + i},
                           {"source", rows[i].first},
                           {"translated", rows[i].second},
                           {"status", "final"},
                           {"side", i == 1 ? "b" : "a"},
                           {"engine", "gpt-4o-mini"}}));
  ASSERT_TRUE(emit(session, "voxquill://translate-update",
                   Value{{"id", 9004},
                         {"source", "And one more thing before we go"},
                         {"translated", ""},
                         {"status", "partial-source"}}));
  for (const std::string mode : {"caption", "chat"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(session.invoke("set_translate_view_mode", {{"mode", mode}}).ok);
    ASSERT_TRUE(comes_true(session, mode == "chat" ? "all('.tx-chat .seg-row').length === 4"
                                                   : "one('.tx-caption') && one('.tx-cap-new')"));
    check(session, "translate-" + mode + "-rows-" + ln);
  }
  // A finished row under the pointer shows its actions (unseen until then).
  ASSERT_TRUE(hover(session, ".seg-row[data-seg='9003']"));
  ASSERT_TRUE(comes_true(
      session, "getComputedStyle(one(\".seg-row[data-seg='9003'] .seg-act\")).color !== 'rgba(0, 0, 0, 0)'"));
  check(session, "translate-chat-hover-" + ln);
  // The summary card of that session, at the 440×200 the window shrinks to: while its title and summary are
  // on their way, with a long title and summary, and after Copy all.
  ASSERT_TRUE(emit(session, "voxquill://translate-ended", "1741944600000"));
  ASSERT_TRUE(emit(session, "voxquill://translate-status", "idle"));
  ASSERT_TRUE(testing_support::set_window_size(session, 440, 200));
  ASSERT_TRUE(comes_true(session, "one('.wrapup-card')"));
  ASSERT_TRUE(hover(session, ".wrapup-card"));
  check(session, "translate-card-waiting-" + ln);
  const bool zh = look.language == "zh";
  ASSERT_TRUE(emit(
      session, "voxquill://translate-summary",
      Value{
          {"title",
           zh ? "关于第二季度预算、发布时间表以及客服值班安排的长时间讨论和后续的具体分工" : LONG_TITLE},
          {"summary", zh ? "大家同意周五发布新版本，把计费系统的迁移推迟到下个月第二周，并在平台团队外出期间"
                           "安排专人处理客服队列；新用户引导的设计评审改到周四下午。"
                         : LONG_SUMMARY}}));
  ASSERT_TRUE(comes_true(session, "one('.wrapup-title:not(.wrapup-wait)')"));
  check(session, "translate-card-summary-" + ln);
  {
    auto copy = session.client().find_css(".wrapup-copy");
    ASSERT_TRUE(copy);
    ASSERT_TRUE(session.client().click(*copy));
    ASSERT_TRUE(comes_true(session, "named('.wrapup-copy', 'Copied', '已复制')")) << "copy all";
  }
  check(session, "translate-card-copied-" + ln);

  // The notice card: the undo key with nothing pasted yet (its key in a cap) from the real key, then the
  // back end's other notices: the other reasons, learned words (long ones, undone ones, more than three)
  // and the quiet strip. The pointer report that stops a card's countdown comes before each card opens, so
  // that the card, which goes by itself on the real clock, stays however late a loaded machine paints it.
  ASSERT_TRUE(session.open("notice"));
  const Value keys = Value::array({"Control", "Shift", "Z"});
  const Value pointer{{"x", 1}, {"y", 1}};
  ASSERT_TRUE(emit(session, "voxquill://notice-pointer", pointer));
  press_chord({XK_Control_L, XK_Shift_L, XK_z});
  ASSERT_TRUE(comes_true(session, "one('.lt-card .lt-k')")) << "no notice card";
  check(session, "notice-nothing-" + ln);
  auto word = [](const std::string& observed, const std::string& canonical) {
    return Value{{"observed", observed}, {"canonical", canonical}};
  };
  struct NoticeCase {
    std::string name, event;
    Value payload;
    std::string shown;
    std::vector<Step> then = {};
  };
  const std::vector<NoticeCase> notices = {
      {"notice-not-rewritten", "voxquill://undo-rewrite-missed",
       Value{{"reason", "notRewritten"}, {"keys", keys}}, "one('.lt-msg:not(.hasact)') && !one('.lt-k')"},
      {"notice-unreadable", "voxquill://undo-rewrite-missed", Value{{"reason", "unreadable"}, {"keys", keys}},
       "one('.lt-msg.hasact')"},
      // Two long words, both undone: the card says they were not added, with the link to the blocked words.
      {"notice-learned-undone",
       "voxquill://learned-words",
       Value{{"words", Value::array({word("Donau dampf schiff fahrt", "Donaudampfschifffahrtsgesellschaft"),
                                     word("番译", "翻译腔调整与润色")})}},
       "all('.lt-row').length === 2",
       {{"all('.lt-row:not(.undone) button')[0]", "all('.lt-row.undone').length === 1"},
        {"all('.lt-row:not(.undone) button')[0]", "all('.lt-row.undone').length === 2"}}},
      // Four more merged into the card: three rows and the rest counted.
      {"notice-learned-more", "voxquill://learned-words",
       Value{{"words", Value::array({word("Zorveex", "Zorvex"), word("post gress", "PostgreSQL"),
                                     word("cooper netties", "Kubernetes"), word("飞格马", "Figma")})}},
       "one('.lt-more')"},
      {"notice-strip", "voxquill://word-learned",
       Value{{"words", Value::array({word("deep seek", "深度求索"), word("Voxquil", "Voxquill")})}},
       "one('.lt-strip')"},
  };
  for (const auto& n : notices) {
    SCOPED_TRACE(n.name);
    // The quiet strip shows only while no other card does.
    if (n.event == "voxquill://word-learned") {
      ASSERT_TRUE(run_step(session, {"one('.lt-x')", "!one('.lt-card')"}, n.name));
    }
    ASSERT_TRUE(emit(session, "voxquill://notice-pointer", pointer));
    ASSERT_TRUE(emit(session, n.event, n.payload));
    ASSERT_TRUE(comes_true(session, n.shown)) << n.name;
    check(session, n.name + "-" + ln);
    if (n.then.empty()) continue;
    for (const Step& step : n.then) ASSERT_TRUE(run_step(session, step, n.name));
    check(session, n.name + "-after-" + ln);
  }

  // The main window.
  ASSERT_TRUE(session.open("main"));
  for (const Size& size : SIZES) {
    const std::string at = size_name(size);
    ASSERT_TRUE(testing_support::set_window_size(session, size.width, size.height)) << at;
    for (const MainView& v : main_views()) {
      SCOPED_TRACE(v.name + " " + at);
      ASSERT_TRUE(show_page(session, v.page, v.shown)) << v.name;
      bool up = true;
      for (const Step& step : v.open) up = up && run_step(session, step, v.name);
      if (up) check(session, "main-" + v.name + "-" + ln + "-" + at, v.whole);
      for (const Step& step : v.close) ASSERT_TRUE(run_step(session, step, v.name + " close"));
    }
  }
}

// Each step of the onboarding at both sizes, all of it between the header and the footer.
TEST_P(LayoutE2E, OnboardingStepsFitTheirBoxes) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  const Look look = GetParam();
  TempHome home;
  home.write_settings([&](settings::UserSettings& s) {
    s.general.onboarded = false;  // the onboarding shows
    s.general.appearance = look.appearance;
    s.general.ui_language = look.language;
  });
  // The model host is closed: the downloads fail at once, as the footer then says.
  // The onboarding speaks the session's language.
  std::map<std::string, std::string> env{{"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"}};
  env["LANG"] = look.language == "zh" ? "zh_CN.UTF-8" : "en_US.UTF-8";
  env["LANGUAGE"] = look.language == "zh" ? "zh_CN:en" : "en";
  PageSession session(home, env);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(testing_support::eventually(
      [&] { return !testing_support::onboarding_step_line(session).empty(); }, 15s));
  for (int step = 0; step < 9; ++step) {
    const std::string line = testing_support::onboarding_step_line(session);
    for (const Size& size : SIZES) {
      const std::string at = size_name(size);
      SCOPED_TRACE(line + " " + at);
      ASSERT_TRUE(testing_support::set_window_size(session, size.width, size.height)) << at;
      check(session, "onboarding-" + std::to_string(step + 1) + "-" + look_name(look) + "-" + at,
            {".vq-ob-body"});
    }
    if (!testing_support::press_onboarding_footer(session)) break;
    if (!testing_support::eventually(
            [&] {
              const std::string now = testing_support::onboarding_step_line(session);
              return now != line;
            },
            5s))
      break;
    if (testing_support::onboarding_step_line(session).empty()) break;
  }
}

// The check itself, on a dialog laid into the main window's page with one fault of each kind, and a menu
// over a button, which is no fault.
TEST(LayoutCheckE2E, FindsEachKindOfFaultAndNothingUnderALayer) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  TempHome home;
  home.write_settings();
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(session.client().execute(R"JS(
    const d = document.createElement('div');
    d.setAttribute('role', 'dialog');
    d.setAttribute('aria-modal', 'true');
    d.style.cssText = 'position: fixed; left: 10px; top: 10px; width: 400px; background: #fff; z-index: 9999; font: 14px sans-serif;';
    // Styles through the style objects: the page's policy refuses style attributes in markup.
    d.innerHTML = `
      <div id="f-over">far too long for its box</div>
      <div id="f-clip">cut by its own clip</div>
      <div id="f-cut"><div id="f-bar"></div></div>
      <div id="f-pair"><button id="f-a">One</button><button id="f-b">Two</button></div>
      <input id="f-ph" placeholder="a placeholder far wider than its field">
      <div id="f-stack"><button id="f-under">Under the menu</button>
        <div role="menu" id="f-menu"><button role="menuitem">Menu item</button></div></div>
      <div role="menu" id="f-off"><button role="menuitem">Off</button></div>`;
    const styles = {
      'f-over': 'width: 60px; white-space: nowrap',
      'f-clip': 'width: 60px; overflow: hidden; white-space: nowrap',
      'f-cut': 'height: 10px; overflow: hidden',
      'f-bar': 'height: 30px; background: #c00',
      'f-pair': 'position: relative; height: 40px',
      'f-a': 'position: absolute; left: 0; width: 80px',
      'f-b': 'position: absolute; left: 40px; width: 80px',
      'f-ph': 'width: 50px',
      'f-stack': 'position: relative; height: 40px',
      'f-menu': 'position: absolute; left: 0; top: 0; background: #eee',
      'f-off': 'position: fixed; left: -50px; top: 300px; width: 100px; background: #eee',
    };
    for (const [id, css] of Object.entries(styles)) d.querySelector('#' + id).style.cssText = css;
    document.body.appendChild(d);
    return true;)JS"));
  const auto faults = testing_support::layout_faults(session);
  const std::string all = joined(faults);
  auto found = [&](const std::string& start) {
    for (const auto& f : faults)
      if (f.starts_with(start)) return true;
    return false;
  };
  for (const char* start : {"overflow: div#f-over", "clipped: div#f-clip", "cut: div#f-cut",
                            "overlap: button#f-a", "placeholder: input#f-ph", "off the window: div#f-off"})
    EXPECT_TRUE(found(start)) << start << all;
  EXPECT_EQ(all.find("Under the menu"), std::string::npos) << all;
  EXPECT_EQ(all.find("Menu item"), std::string::npos) << all;
}

// The overview's fix-it button on this desktop: with no sound server there is no microphone, so the overview
// shows the microphone row; its button asks the back end as the onboarding does (the request completes at
// once here) and, the microphone still missing afterwards, says that it cannot help from here.
TEST(OverviewFixItE2E, TheMicrophoneButtonAsksAndSaysWhenItCannotHelp) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  TempHome home;
  home.write_settings();
  PageSession session(home, {{"PULSE_SERVER", "unix:/nonexistent"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  auto text_of = [&](const std::string& css) {
    auto v = session.client().execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
        Value::array({css}));
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  ASSERT_TRUE(testing_support::eventually([&] { return text_of(".vq-readiness .vq-action") != ""; }, 10s))
      << "the overview shows no missing permission";
  EXPECT_EQ(text_of(".vq-readiness .vq-row > div > div"), "Microphone");
  EXPECT_EQ(text_of(".vq-readiness .vq-action"), "Settings › Microphone →");
  EXPECT_EQ(text_of(".vq-fix-failure"), "");
  ASSERT_TRUE(run_step(
      session, {"one('.vq-readiness .vq-action')", "(one('.vq-fix-failure')?.textContent || '') !== ''"},
      "fix-it"));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return text_of(".vq-fix-failure").starts_with("Voxquill cannot turn the microphone on from here.");
      },
      10s))
      << text_of(".vq-readiness");
  // Still on the overview, the row and its button in place for another try.
  EXPECT_EQ(text_of(".vq-readiness .vq-action"), "Settings › Microphone →");
  check(session, "overview-fixit-light-en-780x680");
}

INSTANTIATE_TEST_SUITE_P(Looks, LayoutE2E, testing_support::every_look(), testing_support::look_param_name);

}  // namespace
