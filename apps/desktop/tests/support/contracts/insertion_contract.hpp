// The contracts of the four insertion roles: workspace, pasteboard, keys and accessibility. Each backend's
// subject is a desktop with two running applications, `app` and `other`, each with a focused one-line text
// field, and probes that act as the user or another program would (not through the roles): bring an
// application to the front, set or read its field, write the clipboard from elsewhere, end `app`.
// A real desktop answers some of these a moment later (an X server, a GTK main loop, the accessibility bus);
// `eventually` waits for that at most 3 s and returns at once when the answer is already there.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "contracts/contract.hpp"
#include "platform/accessibility.hpp"
#include "platform/keys.hpp"
#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace contracts {

struct InsertionSubject {
  platform::Workspace* workspace = nullptr;
  platform::Pasteboard* pasteboard = nullptr;
  platform::Keys* keys = nullptr;
  platform::Accessibility* accessibility = nullptr;
  std::int32_t app = 0;
  std::int32_t other = 0;
  std::function<void(std::int32_t pid)> bring_front;                        // and focus its field
  std::function<void(const std::string& text, int caret_chars)> set_field;  // app's field
  std::function<std::string()> field;                                       // app's field as the app shows it
  std::function<std::vector<platform::PasteboardItem>()> foreign_write;     // what another program put there
  std::function<void()> quit;                                               // app ends (and is reaped)
  std::shared_ptr<void> keep;                                               // what the roles need alive
};

class InsertionContract : public Contract<InsertionSubject> {
 protected:
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real desktop answers
    }
    return done();
  }
  // The application's focused field once it reads `value`; null when it never does.
  platform::AxElement focused_reading(const platform::AxElement& app, const std::string& value) {
    platform::AxElement el;
    auto& ax = *subject().accessibility;
    if (!eventually([&] {
          el = ax.focused_of(app);
          return el && ax.string_attribute(el, "AXValue").value == value;
        }))
      return nullptr;
    return el;
  }
};

TEST_P(InsertionContract, WorkspaceFollowsTheFrontAndActivates) {
  auto& s = subject();
  auto front_is = [&](std::int32_t pid) {
    auto f = s.workspace->frontmost();
    return f && f->pid == pid;
  };
  s.bring_front(s.app);
  ASSERT_TRUE(eventually([&] { return front_is(s.app); }));
  EXPECT_FALSE(s.workspace->frontmost()->bundle_id.empty());
  s.bring_front(s.other);
  ASSERT_TRUE(eventually([&] { return front_is(s.other); }));

  EXPECT_TRUE(s.workspace->activate(s.app));
  EXPECT_TRUE(eventually([&] { return front_is(s.app); }));
  EXPECT_FALSE(s.workspace->activate(0x7ffffff0));  // no such process
}

TEST_P(InsertionContract, LaunchTimeIsStableWhileRunningAndGoneAfter) {
  auto& s = subject();
  auto t1 = s.workspace->launch_time(s.app);
  ASSERT_TRUE(t1);
  EXPECT_EQ(s.workspace->launch_time(s.app), t1);
  EXPECT_NE(s.workspace->launch_time(s.other), std::nullopt);
  EXPECT_TRUE(s.workspace->is_running(s.app));
  s.quit();
  EXPECT_FALSE(s.workspace->is_running(s.app));
  EXPECT_EQ(s.workspace->launch_time(s.app), std::nullopt);
  EXPECT_TRUE(s.workspace->is_running(s.other));
}

TEST_P(InsertionContract, PasteboardCountsWritesOursAndForeign) {
  auto& s = subject();
  auto c0 = s.pasteboard->change_count();
  ASSERT_TRUE(c0);
  auto w = s.pasteboard->write_text("dictated ✓");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(*w, *c0 + 1);
  EXPECT_EQ(s.pasteboard->change_count(), *c0 + 1);
  EXPECT_EQ(s.pasteboard->read_text(), "dictated ✓");

  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::vector<platform::PasteboardItem> items{{"text/html", "<b>x</b>"}, {"image/png", png}};
  w = s.pasteboard->write_items(items);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(*w, *c0 + 2);
  auto types = s.pasteboard->types();
  ASSERT_TRUE(types);
  EXPECT_NE(std::find(types->begin(), types->end(), "image/png"), types->end());
  EXPECT_EQ(s.pasteboard->read_type("image/png"), png);
  EXPECT_EQ(s.pasteboard->read_type("text/html"), "<b>x</b>");
  EXPECT_EQ(s.pasteboard->read_text(), std::nullopt);

  // Another program's write counts once, and its contents are what reads give.
  const auto theirs = s.foreign_write();
  ASSERT_TRUE(eventually([&] { return s.pasteboard->change_count() == *c0 + 3; }));
  for (const auto& item : theirs) EXPECT_EQ(s.pasteboard->read_type(item.type), item.bytes) << item.type;
  EXPECT_EQ(s.pasteboard->change_count(), *c0 + 3);
}

TEST_P(InsertionContract, APastePostedForAProcessLandsInItsFieldOnly) {
  auto& s = subject();
  const auto send = s.keys->send_combinations();
  ASSERT_FALSE(send.empty());
  EXPECT_EQ(send.front(), 0u);  // plain Return first

  s.set_field("ab", 1);
  s.bring_front(s.app);
  ASSERT_TRUE(eventually([&] {
    auto f = s.workspace->frontmost();
    return f && f->pid == s.app;
  }));
  ASSERT_TRUE(s.pasteboard->write_text("XY"));
  // A stroke for the process that is not in front does not reach the front one.
  (void)s.keys->post_to_pid(s.other, s.keys->paste_stroke(s.other));
  auto r = s.keys->post_to_pid(s.app, s.keys->paste_stroke(s.app));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(eventually([&] { return s.field() == "aXYb"; })) << s.field();
}

TEST_P(InsertionContract, TheFocusedFieldReadsInUtf16) {
  auto& s = subject();
  s.set_field("ab😀cd", 3);  // the caret after the emoji
  s.bring_front(s.app);
  auto app = s.accessibility->application(s.app);
  ASSERT_TRUE(app);
  const auto el = focused_reading(app, "ab😀cd");
  ASSERT_TRUE(el);
  EXPECT_EQ(s.accessibility->pid_of(el), s.app);
  EXPECT_EQ(s.accessibility->string_attribute(el, "AXRole").value, "AXTextField");
  EXPECT_TRUE(s.accessibility->same(el, s.accessibility->focused_of(app)));
  EXPECT_EQ(s.accessibility->enabled(el).value, true);
  EXPECT_EQ(s.accessibility->value_settable(el).value, true);
  EXPECT_EQ(s.accessibility->selected_range(el), (platform::AxRange{4, 0}));

  ASSERT_TRUE(s.accessibility->set_selected_range(el, {5, 0}));
  EXPECT_TRUE(eventually([&] { return s.accessibility->selected_range(el) == platform::AxRange{5, 0}; }));
  EXPECT_FALSE(s.accessibility->set_selected_range(el, {7, 0}));  // past the end
}

// The text fields below an element (a web page's document, here an application) are listed in the tree's
// order up to a limit: the application's focused field is one of them.
TEST_P(InsertionContract, TheTextFieldsBelowAnApplicationHoldItsFocusedField) {
  auto& s = subject();
  s.set_field("listed", 6);
  s.bring_front(s.app);
  auto app = s.accessibility->application(s.app);
  ASSERT_TRUE(app);
  const auto el = focused_reading(app, "listed");
  ASSERT_TRUE(el);
  const auto fields = s.accessibility->text_fields_in(app, 32);
  EXPECT_TRUE(std::any_of(fields.begin(), fields.end(),
                          [&](const platform::AxElement& f) { return s.accessibility->same(f, el); }));
  EXPECT_EQ(s.accessibility->text_fields_in(app, 1).size(), 1u);
}

}  // namespace contracts
