// The paste's own bound on the simulated desktop, on the manual clock: an application that answers no
// accessibility call holds the paste lock no longer than the paste's bound, however many calls the paste
// would make of it, and the next paste is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "insertion_fixture.hpp"

namespace {

using app_input::ClipboardPolicy;
using app_input::PasteOutcome;
using platform::AxRange;
using platform::SimDesktop;
using std::chrono::milliseconds;
using testing_support::InsertionFixture;

struct PasteBound : ::testing::Test, InsertionFixture {
  app_input::PasteResult paste(const std::string& text, const app_input::ConfirmCallback& on_confirmed = {}) {
    return drive([&] {
      return app_input::paste_text(desktop, text, ClipboardPolicy::KeepUnlessPasted,
                                   app_input::FrontmostTarget{}, app_input::always_guard(), on_confirmed);
    });
  }
  // Whether a paste could take the lock now.
  static bool lock_free() {
    std::unique_lock lock(app_input::paste_lock(), std::try_to_lock);
    return lock.owns_lock();
  }
};

// A web page named focused without a caret, whose 32 fields answer nothing: each of its fields' reads would
// wait out its 1 s time-out, more than half a minute before the stroke. The looks end at LOOK_LIMIT instead,
// the paste is answered by then and a little more, and the next paste into a field that answers is taken.
TEST_F(PasteBound, APageWhoseFieldsAnswerNothingHoldsThePasteOnlyUntilItsBound) {
  const int page = sim.add_node(
      {.pid = EDITOR, .role = "AXWebArea", .value = "", .selection = std::nullopt, .parent = window});
  std::vector<int> fields;
  for (size_t i = 0; i < app_input::PAGE_FIELDS_MAX; ++i) {
    fields.push_back(sim.add_node({.pid = EDITOR, .value = "", .selection = std::nullopt, .parent = page}));
    sim.hang(fields.back(), true);
  }
  sim.focus(EDITOR, page);
  const auto start = clock.now();
  const auto r = paste("words");
  const auto took = clock.now() - start;
  EXPECT_NE(r.outcome, PasteOutcome::Pasted);
  EXPECT_LE(took, app_input::LOOK_LIMIT + app_input::WRITE_SETTLE + app_input::CONFIRM_WINDOW);
  EXPECT_TRUE(lock_free());

  // The next paste, into a field that answers.
  for (int f : fields) sim.hang(f, false);
  set_field("ab", AxRange{2, 0});
  sim.focus(EDITOR, field);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(paste("cd").outcome, PasteOutcome::Pasted);
  EXPECT_EQ(field_value(), "abcd");
}

// The confirmation callback (a quick send: it reads the field over and over) runs under the paste lock: a
// field that stops answering once the paste is confirmed holds it no longer than CALLBACK_LIMIT.
TEST_F(PasteBound, ACallbackThatReadsAFieldThatAnswersNothingEndsAtItsBound) {
  set_field("ab", AxRange{2, 0});
  int reads = 0;
  milliseconds in_callback{};
  const auto r = paste("cd", [&](const ax_text::Element& f, const std::string&) {
    sim.hang(field, true);
    const auto began = clock.now();
    for (int i = 0; i < 30; ++i) {
      (void)f.string_attribute("AXValue");
      ++reads;
    }
    in_callback = std::chrono::duration_cast<milliseconds>(clock.now() - began);
    sim.hang(field, false);
  });
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_EQ(reads, 30);
  EXPECT_LE(in_callback, app_input::CALLBACK_LIMIT);
  EXPECT_GE(in_callback, app_input::CALLBACK_LIMIT - milliseconds(1000));
  EXPECT_TRUE(lock_free());
}

// A call made outside a paste is not bound by it: a hung field's read still waits its own time-out of 1 s.
TEST_F(PasteBound, ABoundEndsWithItsScope) {
  const auto el = element(field);
  sim.hang(field, true);
  const auto start = clock.now();
  drive_void([&] {
    const platform::AxBound bound(clock, clock.now() + milliseconds(200));
    (void)sim.string_attribute(el.ref(), "AXValue");
  });
  EXPECT_EQ(clock.now() - start, milliseconds(200));
  const auto after = clock.now();
  drive_void([&] { (void)sim.string_attribute(el.ref(), "AXValue"); });
  EXPECT_EQ(clock.now() - after, milliseconds(1000));
  sim.hang(field, false);
}

}  // namespace
