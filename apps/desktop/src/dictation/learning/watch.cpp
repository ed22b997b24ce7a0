#include "dictation/learning/watch.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/thread_name.hpp"
#include "dictation/learning/commit.hpp"
#include "dictation/learning/ledger.hpp"
#include "input/ax_text/ax_text.hpp"
#include "input/flow_hooks/flags.hpp"
#include "voxquill/undo_rewrite.hpp"
#include "voxquill/unicode.hpp"

namespace learning {

WatchState WatchState::start(learn::Baseline baseline, runtime::TimePoint now) {
  std::string text = baseline.text();
  return WatchState{std::move(baseline), std::move(text),   false,       now, now,
                    std::nullopt,        now + WATCH_LIMIT, std::nullopt};
}

namespace {

Step wait() { return Step{}; }
Step end() { return Step{Step::Kind::End, {}, false}; }
Step learn_from(std::string text, bool last) { return Step{Step::Kind::Learn, std::move(text), last}; }

bool blank(std::string_view text) { return vq::unicode::trim(text).empty(); }

learn_ledger::TimeMs epoch_ms(const runtime::Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<learn_ledger::TimeMs>(ms);
}

}  // namespace

Step run_watch(WatchState& s, const Reading& reading, runtime::TimePoint now) {
  if (const auto* last = std::get_if<FinalReading>(&reading)) {
    if (!last->value) return end();
    const bool present = s.focus_present.value_or(!s.away_since.has_value());
    // A user who left the field is done with it; one still in it at the deadline counts only a settled edit.
    const bool learn =
        present ? (s.changed && *last->value == s.last_text) : (s.changed || *last->value != s.last_text);
    return learn ? learn_from(*last->value, true) : end();
  }
  const auto& field = std::get<FieldReading>(reading);
  if (s.final_due(now)) {
    if (!s.focus_present) s.focus_present = !s.away_since.has_value();
    return Step{Step::Kind::ReadFinal, {}, false};
  }
  if (!field.focused) {
    if (!s.away_since) s.away_since = now;
    if (now - *s.away_since >= AWAY_LIMIT) {
      s.focus_present = false;
      return Step{Step::Kind::ReadFinal, {}, false};
    }
    return wait();
  }
  s.away_since.reset();
  if (!field.value) return wait();
  const runtime::Duration gap = now - s.last_read;
  s.last_read = now;
  const std::string& value = *field.value;
  if (value != s.last_text) {
    // Emptied right after a change: a sent message, learned from the text it held.
    std::optional<Step> sent;
    if (s.changed && blank(value) && !blank(s.last_text) && gap <= SENT_GAP)
      sent = learn_from(s.last_text, false);
    s.last_text = value;
    s.last_change = now;
    s.changed = true;
    return sent ? *sent : wait();
  }
  if (s.changed && now - s.last_change >= SETTLE) {
    s.changed = false;
    return learn_from(value, false);
  }
  return wait();
}

FieldReading read_field(const desktop::Desktop& d, std::int32_t pid, const ax_text::Element& watched) {
  const auto focused = ax_text::focused_element(d, pid);
  if (!focused || !focused->focus_stands_for(watched)) return FieldReading{false, std::nullopt};
  return FieldReading{true, watched.value()};
}

bool run_watch_thread(const WatchEnv& env, std::int32_t pid, platform::AxElement field,
                      const std::string& pasted, std::uint64_t generation) {
  const desktop::Desktop& d = env.desktop;
  runtime::Clock& clock = d.clock;
  const auto current = [&] { return env.learning_on() && NEWEST_PASTE.load() == generation; };
  const auto learning_stops = [&] { return !current(); };
  const platform::AxBound whole(clock, clock.now() + WATCH_BOUND);
  const auto look = [&] { return platform::AxBound(clock, clock.now() + LOOK_BOUND); };

  take_due_notice(env.app, epoch_ms(clock));
  {
    const auto bound = look();
    ax_text::wake(d, pid);
  }
  std::optional<ax_text::Element> made;
  {
    const auto bound = look();
    made.emplace(d.ax, std::move(field));
  }
  const ax_text::Element& watched = *made;

  const auto focused_here = ax_text::poll<bool>(
      clock, FIND_FIELD_LIMIT,
      [&]() -> std::optional<bool> {
        const auto bound = look();
        const auto front = d.workspace.frontmost();
        if (!front || front->pid != pid) return std::nullopt;
        const auto focused = ax_text::focused_element(d, pid);
        if (!focused || !focused->focus_stands_for(watched)) return std::nullopt;
        return true;
      },
      current);
  if (!focused_here || learning_stops()) return false;

  const auto baseline = ax_text::poll<learn::Baseline>(
      clock, FIND_TEXT_LIMIT,
      [&]() -> std::optional<learn::Baseline> {
        const auto bound = look();
        const auto text = watched.value();
        if (!text) return std::nullopt;
        const auto at = undo_rewrite::locate_shown(*text, pasted, std::nullopt);
        if (!at) return std::nullopt;
        return learn::Baseline::make(*text, at->start, at->end);
      },
      current);
  if (!baseline || learning_stops()) return false;
  logging::dbg_log("LEARN watching the pasted text");

  WatchState s = WatchState::start(*baseline, clock.now());
  // Sleeps in slices so that a newer paste or learning switched off ends the watch within 100 ms.
  const auto wait_checked = [&](runtime::Duration d_wait) {
    const runtime::TimePoint until = clock.now() + d_wait;
    for (;;) {
      if (learning_stops()) return false;
      const runtime::TimePoint now = clock.now();
      if (now >= until) return true;
      clock.sleep_for(std::min<runtime::Duration>(SLEEP_SLICE, until - now));
    }
  };
  const auto learn_text = [&](const std::string& text) {
    if (learning_stops()) return false;
    const lexicon::Lexicon* lex = lexicon::current();
    std::vector<learn::Replacement> replacements = judge(s.baseline.replacements(text), lex);
    if (replacements.empty()) return false;
    commit(env.app, env.state, std::move(replacements), epoch_ms(clock), lex);
    return true;
  };

  Step step = wait();
  for (;;) {
    switch (step.kind) {
      case Step::Kind::Wait:
        if (!wait_checked(s.interval())) return false;
        if (s.final_due(clock.now())) {
          step = Step{Step::Kind::ReadFinal, {}, false};
        } else {
          const auto bound = look();
          step = run_watch(s, read_field(d, pid, watched), clock.now());
        }
        break;
      case Step::Kind::ReadFinal: {
        const auto bound = look();
        step = run_watch(s, FinalReading{watched.read_text_again()}, clock.now());
        break;
      }
      case Step::Kind::Learn:
        if (learn_text(step.text)) return true;
        if (step.last) return false;
        step = wait();
        break;
      case Step::Kind::End:
        return false;
    }
  }
}

void start_watch(const app::AppHandle* app, const state::SharedRuntimeState& state, std::int32_t pid,
                 dictation_pipeline::FieldElement field, const std::string& pasted,
                 std::uint64_t generation) {
  const auto d = desktop::process_desktop();
  if (!d || !field) return;
  WatchEnv env{*d, app, state, learning_on};
  auto element = std::static_pointer_cast<const platform::AxNode>(std::move(field));
  try {
    runtime::named_thread("learn-watch", [env, pid, element = std::move(element), pasted, generation] {
      run_watch_thread(env, pid, element, pasted, generation);
    }).detach();
  } catch (const std::system_error& e) {
    logging::dbg_log(std::string("LEARN watch not started: ") + e.what());
  }
}

}  // namespace learning
