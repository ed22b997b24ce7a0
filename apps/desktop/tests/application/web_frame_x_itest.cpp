// The desktop frame end to end: WebDriver drives the fixture build of the program (the test pages packed in
// place of the front end, a few test commands) on a private X server. What the pages get back through the
// bridge, which windows hear which events, what the scheme serves and refuses, and the policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "test_support.hpp"
#include "webdriver.hpp"

namespace {

using testing_support::WebDriverSession;
using vq::json::Value;

std::string fixture_binary() {
  const char* p = std::getenv("VOXQUILL_WEB_FIXTURE");
  return p ? p : "";
}

std::filesystem::path fixture_site() {
  const char* p = std::getenv("VOXQUILL_WEB_FIXTURE_SITE");
  return p ? p : "";
}

// Calls a command from the current window's page; the settled promise as {ok, value}.
constexpr const char* CALL =
    "const done = arguments[arguments.length - 1];"
    "window.fixture.call(arguments[0], arguments[1]).then(done, (e) => done({ok: false, value: String(e)}));";

class WebFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new WebDriverSession(fixture_binary(), {{"VOXQUILL_PLATFORM", "linux"}});
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->switch_to_view(""));
  }
  Value call(const std::string& cmd, const Value& args) {
    auto r = session_->client().execute_async(CALL, Value::array({cmd, args}));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : Value();
  }
  static WebDriverSession* session_;
};
WebDriverSession* WebFrameTest::session_ = nullptr;

TEST_F(WebFrameTest, CommandsAnswerThroughTheBridge) {
  struct Case {
    const char* what;
    std::string cmd;
    Value args;
    bool ok;
    Value value;  // null: only `contains` is checked
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"a synchronous answer", "fixture_echo", {{"value", "hi"}}, true, "hi", ""},
      {"an asynchronous answer", "fixture_later", {{"value", "x"}}, true, Value{{"later", "x"}}, ""},
      {"an unknown command", "no_such_command", Value::object(), false, "unknown command `no_such_command`",
       ""},
      {"an argument error", "fixture_echo", {{"value", 5}}, false, nullptr, "`value`"},
      {"a refused window", "undo_rewrite_copy_raw", Value::object(), false,
       "Only the notice window may drive itself", ""},
      {"the caller is the sending view, not the page's word",
       "fixture_caller",
       {{"window", "notice"}},
       true,
       "main",
       ""},
      {"invalid UTF-8 repaired", "fixture_bad_text", Value::object(), true,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       ""},
      {"the version built-in", "frame:version", Value::object(), true, "0.0.4", ""},
      {"the title built-in", "frame:set_title", {{"title", "Set up Voxquill"}}, true, nullptr, ""},
      {"a web link is not opened",
       "frame:open_url",
       {{"url", "https://example.com/"}},
       false,
       nullptr,
       "may not"},
      {"a file link is not opened",
       "frame:open_url",
       {{"url", "file:///etc/passwd"}},
       false,
       nullptr,
       "may not"},
      {"a settings pane has no Linux form",
       "frame:open_url",
       {{"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}},
       false,
       nullptr,
       "may not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Value r = call(c.cmd, c.args);
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["ok"], c.ok) << r.dump();
    if (!c.value.is_null()) {
      EXPECT_EQ(r["value"], c.value) << r.dump();
    }
    if (!c.contains.empty()) {
      EXPECT_NE(r["value"].dump().find(c.contains), std::string::npos) << r.dump();
    }
  }
}

TEST_F(WebFrameTest, PanelsOnlyListen) {
  ASSERT_TRUE(session_->switch_to_view("#notice"));
  for (const char* builtin : {"frame:version", "frame:start_dragging", "frame:set_title", "frame:minimize"}) {
    SCOPED_TRACE(builtin);
    const Value r = call(builtin, {{"title", "x"}});
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_NE(r["value"].dump().find("not allowed"), std::string::npos) << r.dump();
  }
  // Its own commands still reach the back end.
  EXPECT_EQ(call("fixture_caller", Value::object())["value"], "notice");
}

TEST_F(WebFrameTest, EventsReachEveryWindowOrTheNamedOne) {
  ASSERT_EQ(call("fixture_emit", {{"event", "fixture://ping"}, {"payload", "to all"}})["value"], true);
  ASSERT_EQ(call("fixture_emit",
                 {{"event", "fixture://ping"}, {"payload", "to the notice"}, {"window", "notice"}})["value"],
            true);
  EXPECT_EQ(
      call("fixture_emit", {{"event", "fixture://ping"}, {"payload", "x"}, {"window", "nowhere"}})["value"],
      false);
  auto events_in = [&](const std::string& view) {
    EXPECT_TRUE(session_->switch_to_view(view));
    Value seen;
    EXPECT_TRUE(testing_support::eventually([&] {
      auto r = session_->client().execute("return window.fixture.events().map(e => e.payload);");
      if (!r) return false;
      seen = *r;
      return !seen.empty() && seen.back() == (view == "#notice" ? "to the notice" : "to all");
    })) << seen.dump();
    return seen;
  };
  EXPECT_EQ(events_in("#notice"), Value::array({"to all", "to the notice"}));
  EXPECT_EQ(events_in(""), Value::array({"to all"}));
}

TEST_F(WebFrameTest, AButtonOnThePageCallsACommand) {
  auto& c = session_->client();
  auto button = c.find_css("#ping");
  ASSERT_TRUE(button) << button.error().message();
  ASSERT_TRUE(c.click(*button));
  auto log = c.find_css("#log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(testing_support::eventually([&] {
    auto t = c.text(*log);
    return t && t->find("answer \"pong\"") != std::string::npos;
  }));
}

TEST_F(WebFrameTest, TheSchemeServesThePackedFilesUnderThePolicy) {
  auto& c = session_->client();
  const std::string fetch =
      "const done = arguments[arguments.length - 1];"
      "fetch(arguments[0]).then(async (r) => done({status: r.status, body: await r.text(),"
      " policy: r.headers.get('content-security-policy')}), (e) => done({error: String(e)}));";
  for (const char* file : {"fixture.js", "fixture.css", "index.html"}) {
    SCOPED_TRACE(file);
    auto r = c.execute_async(fetch, Value::array({std::string("/") + file}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["body"], testing_support::read_file(fixture_site() / file)) << "byte for byte";
    EXPECT_NE((*r)["policy"].get<std::string>().find("default-src 'self'"), std::string::npos);
  }
  auto missing = c.execute_async(fetch, Value::array({"/no/such/file.js"}));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["status"], 404);

  // The listed inline script and style apply; the unlisted ones, as injected markup would be, do not.
  auto seen = c.execute(
      "return {inline: document.documentElement.dataset.inline || null,"
      " injected: document.documentElement.dataset.injected || null,"
      " listed: getComputedStyle(document.getElementById('listed')).width,"
      " unlisted: getComputedStyle(document.getElementById('unlisted')).width};");
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ((*seen)["inline"], "ran");
  EXPECT_EQ((*seen)["injected"], nullptr);
  EXPECT_EQ((*seen)["listed"], "42px");
  EXPECT_NE((*seen)["unlisted"], "7px");
}

TEST_F(WebFrameTest, NavigationStaysOnOurOrigin) {
  auto& c = session_->client();
  auto before = c.url();
  ASSERT_TRUE(before);
  for (const char* target : {"file:///etc/hostname", "http://127.0.0.1:9/", "https://example.com/"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(c.execute("location.href = arguments[0]; return true;", Value::array({target})));
    // A refused navigation leaves the page as it was: its own script still answers.
    EXPECT_EQ(call("fixture_echo", {{"value", "still here"}})["value"], "still here");
    auto after = c.url();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
  }
  // A page cannot open windows either.
  auto opened = c.execute("return window.open('voxquill-app://localhost/index.html') === null;");
  ASSERT_TRUE(opened);
  auto handles = c.window_handles();
  ASSERT_TRUE(handles);
  EXPECT_EQ(handles->size(), 3u) << "main, overlay and notice";
}

}  // namespace
