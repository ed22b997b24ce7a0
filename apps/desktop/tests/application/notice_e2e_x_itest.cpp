// The notice card of the real program: the program driven by WebDriver on a private X server with a window
// manager and a compositor, its own keyring and sound server, the GTK text fixture holding the focus. The
// undo-rewrite key with nothing pasted shows the "Nothing to undo yet" card with the key the settings name
// as its cap, the notice window takes the card's height plus its 4 px shadow and the compositor shows the
// card; axe-core finds nothing in the card in its real window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpris_player.hpp"  // eventually
#include "program_e2e.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::Rect;
using vq::json::Value;

// The card as the page lays it out: its box, title, key cap and the line that holds the cap.
constexpr const char* CARD =
    "const card = document.querySelector('.lt-card');"
    "const box = (e) => { const r = e.getBoundingClientRect();"
    "  return {x: r.left, y: r.top, w: r.width, h: r.height}; };"
    "const text = (s) => { const e = card && card.querySelector(s); return e ? e.textContent : null; };"
    "return {status: window.__e2e.status, card: card ? box(card) : null, title: text('.lt-title'),"
    " cap: text('.lt-k'), sub: text('.lt-sub')};";

class NoticeE2E : public testing_support::ProgramE2E {
 protected:
  // Starts the program with the undo-rewrite key Ctrl+Shift+Z (its cloud services on the local server) and
  // the notice page listening; then hands the focus to the fixture's entry.
  void start() {
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = "light";
      s.shortcuts.undo_rewrite.keys = settings::KeyList{"Control", "Shift", "Z"};
    });
    launch({{"VOXQUILL_SERVER_BASE", server_.url()}});
    if (HasFatalFailure()) return;
    listen_on("notice", testing_support::STATUS_LISTENER);
  }

  Value card() { return page_value(CARD); }

  // Holds the next card on the screen while the test looks at it, as the pointer over a card holds it: the
  // shell's report that the pointer is over the card, given before the card opens, so that its countdown on
  // the real clock never runs, however late a loaded machine paints it.
  bool hold_cards() {
    return page_value("window.__voxquill.__emit('voxquill://notice-pointer', {x: 1, y: 1}); return true;") ==
           Value(true);
  }
};

// Nothing was pasted yet: the key shows the card that says so, with the key the settings name as its cap,
// and the window shows at the card's height plus the shadow's 4 px.
TEST_F(NoticeE2E, TheUndoRewriteKeyWithNothingPastedShowsTheNothingCard) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(testing_support::notice_frame().has_value()) << frames_seen();
  ASSERT_TRUE(hold_cards());

  for (KeySym k : {XK_Control_L, XK_Shift_L, XK_z}) key(k, true);
  for (KeySym k : {XK_z, XK_Shift_L, XK_Control_L}) key(k, false);

  Value c;
  std::optional<Rect> frame;
  const bool shown = testing_support::eventually(
      [&] {
        c = card();
        frame = testing_support::notice_frame();
        return c.is_object() && c["card"].is_object() && frame &&
               std::abs(frame->height - (c["card"]["h"].get<double>() + 4)) <= 1;
      },
      10s);
  ASSERT_TRUE(shown) << c.dump() << "\n" << frames_seen();
  EXPECT_EQ(c["title"], "Nothing to undo yet");
  EXPECT_EQ(c["cap"], "Ctrl+Shift+Z");
  EXPECT_EQ(c["sub"], "Dictate and paste something first, then press Ctrl+Shift+Z.");
  const auto shot = testing_support::painted_over_the_ground(*frame);
  EXPECT_TRUE(shot) << "the card never covered its window";
  save("notice-nothing", shot ? shot : testing_support::capture_screen(*frame));
  EXPECT_EQ(testing_support::wcag_findings(*session_), "");
}

}  // namespace
