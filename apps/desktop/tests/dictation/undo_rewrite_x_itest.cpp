// The undo of a rewrite in real GTK fields: the Linux workspace, pasteboard, keys and accessibility roles
// against the GTK text fixture on a private X server with its own accessibility bus
// (support/with_x_session.sh). The swap is read back over AT-SPI and from the fixture itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/runtime/serial_queue.hpp"
#include "dictation/undo_rewrite/undo.hpp"
#include "input/app_input/native.hpp"
#include "input/ax_text/ax_text_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"

namespace {

using undo_rewrite::Miss;
using Fixture = testing_support::TextFixtureProcess;

class UndoRewriteX : public ::testing::Test {
 protected:
  UndoRewriteX()
      : platform_(platform::make_linux_platform()),
        main_("main-x", runtime::real_clock()),
        desktop_{platform_->workspace(),     platform_->pasteboard(), platform_->keys(),
                 platform_->accessibility(), runtime::real_clock(),   main_} {
    ax_text::forget_woken_for_tests();
  }

  void SetUp() override { ASSERT_TRUE(fx_.ok()) << "the text fixture did not start"; }

  // Focuses a field and waits until the fixture is in front with that field focused.
  void focus(const std::string& field) {
    ASSERT_TRUE(testing_support::focus_fixture_field(fx_, desktop_, field))
        << "the fixture's " << field << " never got the focus";
  }

  std::optional<std::string> read_over_atspi() {
    auto el = ax_text::focused_element_in(desktop_, fx_.pid());
    if (!el) return std::nullopt;
    return el->value();
  }

  undo_rewrite::Attempt press() {
    undo_rewrite::UndoEnv env{desktop_, [this](std::string_view cue) { cues_.emplace_back(cue); }, &settings_,
                              &last_};
    return undo_rewrite::undo_rewrite_with(env, app_.handle(), runtime_);
  }

  std::unique_ptr<platform::Platform> platform_;
  runtime::SerialQueue main_;
  desktop::Desktop desktop_;
  Fixture fx_;
  std::shared_ptr<testing_support::RecordingEmitter> emitter_ =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app_{emitter_};
  state::SharedRuntimeState runtime_ = state::make_runtime_state();
  settings::SettingsHolder settings_{[](const settings::UserSettings&) { return vq::Result<void>{}; }};
  dictation_pipeline::LastPastedCell last_;
  std::vector<std::string> cues_;
};

TEST_F(UndoRewriteX, AnEntrySwapsToRawAndBackWithTheClipboardsTypesRestored) {
  ASSERT_EQ(fx_.ask("text entry 26 Notes: We meet at 12 😀 ok."), "ok");
  ASSERT_EQ(fx_.ask("own-clipboard"), "ok");
  const auto html_before = desktop_.pasteboard.read_type("text/html");
  const auto png_before = desktop_.pasteboard.read_type("image/png");
  ASSERT_TRUE(html_before);
  ASSERT_TRUE(png_before);
  focus("entry");
  last_.value = undo_rewrite::LastPasted{"we meet at noon smiley", "We meet at 12 😀", false};

  auto first = press();
  EXPECT_TRUE(first.swapped()) << (first.miss ? undo_rewrite::miss_json(*first.miss) : "");
  EXPECT_EQ(fx_.ask("get entry"), "Notes: we meet at noon smiley ok.");
  EXPECT_EQ(read_over_atspi(), "Notes: we meet at noon smiley ok.");
  EXPECT_TRUE(last_.value->showing_raw);
  EXPECT_EQ(desktop_.pasteboard.read_text(), std::nullopt);
  EXPECT_EQ(desktop_.pasteboard.read_type("text/html"), html_before);
  EXPECT_EQ(desktop_.pasteboard.read_type("image/png"), png_before);

  auto second = press();
  EXPECT_TRUE(second.swapped()) << (second.miss ? undo_rewrite::miss_json(*second.miss) : "");
  EXPECT_EQ(fx_.ask("get entry"), "Notes: We meet at 12 😀 ok.");
  EXPECT_EQ(read_over_atspi(), "Notes: We meet at 12 😀 ok.");
  EXPECT_FALSE(last_.value->showing_raw);
  EXPECT_EQ(desktop_.pasteboard.read_type("text/html"), html_before);
  EXPECT_EQ(desktop_.pasteboard.read_type("image/png"), png_before);
  EXPECT_EQ(cues_, (std::vector<std::string>{"done", "done"}));
}

TEST_F(UndoRewriteX, ATerminalIsUnreadableAndKeepsItsText) {
  ASSERT_EQ(fx_.ask("text terminal 18 $ We meet at noon."), "ok");
  focus("terminal");
  const auto selection_before = ax_text::focused_element_in(desktop_, fx_.pid())->selection();
  last_.value = undo_rewrite::LastPasted{"we meet at noon", "We meet at noon.", false};

  EXPECT_EQ(press().miss, Miss::Unreadable);
  EXPECT_EQ(fx_.ask("get terminal"), "$ We meet at noon.");
  EXPECT_EQ(ax_text::focused_element_in(desktop_, fx_.pid())->selection(), selection_before);
  EXPECT_FALSE(last_.value->showing_raw);
  EXPECT_EQ(cues_, std::vector<std::string>{"failed"});
  auto sent = emitter_->payloads(undo_rewrite::MISSED_EVENT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["reason"], "unreadable");
}

}  // namespace
