#include "input/app_input/paste.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/logging/dbg_log.hpp"
#include "input/app_input/native.hpp"
#include "voxquill/unicode.hpp"

namespace app_input {

std::string_view outcome_name(PasteOutcome o) {
  switch (o) {
    case PasteOutcome::Pasted:
      return "Pasted";
    case PasteOutcome::Failed:
      return "Failed";
    case PasteOutcome::Unconfirmed:
      return "Unconfirmed";
  }
  return "Failed";
}

Guard always_guard() {
  return [](const std::function<bool()>& action) { return action(); };
}

bool ProcessTarget::is_current(const Desktop& d) const {
  auto now = process_start(d, pid);
  return now && *now == launch_time;
}

std::optional<std::string> splice(std::string_view value, platform::AxRange selection,
                                  std::string_view text) {
  if (selection.location < 0 || selection.length < 0 ||
      selection.location > std::numeric_limits<std::int64_t>::max() - selection.length)
    return std::nullopt;
  auto start = vq::unicode::utf16_to_byte(value, static_cast<size_t>(selection.location));
  auto end = vq::unicode::utf16_to_byte(value, static_cast<size_t>(selection.location + selection.length));
  if (!start || !end || *end < *start) return std::nullopt;
  std::string out(value.substr(0, *start));
  out += text;
  out += value.substr(*end);
  return out;
}

namespace {

// The focused field of the process as it is now; `on_bus` tells whether the process has an application on
// the accessibility bus.
std::optional<FieldSnapshot> look_at_focus(const Desktop& d, std::int32_t pid, bool& on_bus) {
  auto app = d.ax.application(pid);
  on_bus = app != nullptr;
  auto el = ax_text::focused_element_in(d, pid, app);
  if (!el) return std::nullopt;
  auto state = el->text_state();
  FieldSnapshot s{state.selection, std::move(state.value), *el, false, false, {}, std::move(app)};
  s.terminal = el->string_attribute("AXSubrole") == "AXTerminal";
  // A web page's document named focused with no caret: the page's focus lies in one of its fields, which
  // the tree does not name (and will not until the focus moves), so the paste is looked for in all of them.
  s.page = !s.selection && el->string_attribute("AXRole") == "AXWebArea";
  if (s.page) {
    for (auto& f : el->fields_inside(PAGE_FIELDS_MAX))
      if (auto v = f.value()) s.page_fields.push_back({std::move(f), std::move(*v)});
  }
  return s;
}

}  // namespace

std::optional<FieldSnapshot> FieldSnapshot::capture(const Desktop& d, std::int32_t pid) {
  const auto woke_at = d.clock.now();
  bool switched_on = false;
  const bool woke = ax_text::wake(d, pid, &switched_on);
  for (int look = 0;; ++look) {
    bool on_bus = false;
    auto s = look_at_focus(d, pid, on_bus);
    // A tree switched on just now comes up over a while. No focus at all: one more look when this one was
    // quick (an application without a tree is not waited for), and when the wake switched the desktop's
    // accessibility on, looks until WAKE_SETTLE while the application is on the bus (it joined with it, and
    // its tree is coming); one that is not on the bus by then (xterm, a Chromium or Qt started while
    // accessibility was off, which never join) is not waited for. A focus with no caret (a page that lists
    // no field yet among them) is looked at again until WAKE_SETTLE after the wake: while the tree fills in,
    // the focus is named on a container of the field (Chromium), or on a page whose fields come after its
    // document (Firefox), and moves on once the field is there.
    const auto since = d.clock.now() - woke_at;
    const bool settled = s && (s->selection || (s->page && !s->page_fields.empty()));
    const bool in_time = since + WAKE_RETRY <= WAKE_SETTLE;
    const bool again = woke && (s ? !settled && in_time
                                  : (look == 0 && since < WAKE_RETRY) || (switched_on && on_bus && in_time));
    if (!again) return s;
    d.clock.sleep_for(WAKE_RETRY);
    auto front = d.workspace.frontmost();
    if (!front || front->pid != pid) return s;
  }
}

bool FieldSnapshot::still_focused(const Desktop& d, std::int32_t pid) const {
  // The focus is looked up again; only the application it is looked up in is the snapshot's.
  auto el = ax_text::focused_element_in(d, pid, app);
  if (!el || !el->same(element)) return false;
  const auto now = el->text_state();
  if (el->readable() ? now.value != value : value.has_value()) return false;
  return now.selection == selection;
}

bool reads_as(std::string_view field, std::string_view text, bool terminal) {
  if (!terminal) return field == text;
  // A terminal's text is its screen, rows joined by line breaks except where a line wraps onto the next row:
  // a paste that crosses the right margin takes one break away. The breaks are left out of the comparison;
  // every other character is still compared.
  auto next = [](std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == '\n' || s[i] == '\r')) ++i;
    return i < s.size();
  };
  size_t i = 0, j = 0;
  for (;;) {
    const bool a = next(field, i), b = next(text, j);
    if (!a || !b) return a == b;
    if (field[i++] != text[j++]) return false;
  }
}

std::optional<std::string> FieldSnapshot::expected(std::string_view text) const {
  if (!value) return std::nullopt;
  if (element.shows_placeholder(*value)) return std::string(text);
  if (!selection) return std::nullopt;
  return splice(*value, *selection, text);
}

namespace {

// One look at the watched field (or fields): the expected text, the old value, anything else (a third value,
// a role that cannot be read, nothing to tell apart), or no answer (a call that failed or timed out).
enum class Seen { Expected, Old, Other, Unreadable };

// A watched field's value, each call cut to the time left of the watch (at least LATE_READ_MIN, within the
// watch's one deadline of `limit` plus LATE_READ_MIN, which every read of every field shares: once it has
// passed nothing more is read); nothing when a read failed, timed out or was not made; `secure` once the
// field is a password field, whose value is not read.
struct FieldReading {
  std::optional<std::string> value;
  bool secure = false;
};
FieldReading read_field(const Desktop& d, const ax_text::Element& field, runtime::TimePoint limit) {
  auto read = [&](std::string_view name) -> std::optional<std::string> {
    using std::chrono::milliseconds;
    const auto now = d.clock.now();
    const auto left = std::chrono::duration_cast<milliseconds>(limit - now);
    const auto to_deadline = std::chrono::duration_cast<milliseconds>(limit + LATE_READ_MIN - now);
    if (to_deadline <= milliseconds(0)) return std::nullopt;
    return d.ax
        .string_attribute_within(field.ref(), name, std::min(std::max(left, LATE_READ_MIN), to_deadline))
        .value;
  };
  FieldReading out;
  auto role = read("AXRole");
  if (!role) return out;
  out.secure = role->find("Secure") != std::string::npos;
  if (!out.secure) {
    auto sub = read("AXSubrole");
    out.secure = sub && sub->find("Secure") != std::string::npos;
  }
  if (!out.secure) out.value = read("AXValue");
  return out;
}

// The watch after the stroke at t0: a look every CONFIRM_POLL until CONFIRM_WINDOW, the expected text
// confirming at once. Still the old value at the fast verdict, or no answer: a target that handles the
// stroke late (a large editor, a remote session, a loaded machine) is watched on until LATE_PASTE_LIMIT after
// the stroke, and a read that fails or times out on the way keeps the watch going. The last look is made at
// the limit or later; a field that still shows its old value then fails when `old_fails`, one that answers
// no read stays Unconfirmed.
PasteOutcome watch(const Desktop& d, std::int32_t pid, runtime::TimePoint t0,
                   const std::function<Seen()>& look, bool old_fails) {
  const auto limit = t0 + LATE_PASTE_LIMIT;
  d.clock.sleep_for(CONFIRM_POLL);
  if (!pid_is_running(d, pid)) return PasteOutcome::Failed;
  Seen seen = Seen::Unreadable;
  for (;;) {
    seen = look();
    if (seen == Seen::Expected) return PasteOutcome::Pasted;
    if (d.clock.now() - t0 >= CONFIRM_WINDOW) break;
    d.clock.sleep_for(CONFIRM_POLL);
    if (!pid_is_running(d, pid)) return PasteOutcome::Failed;
  }
  if (seen == Seen::Other) return PasteOutcome::Unconfirmed;
  for (;;) {
    const bool last = d.clock.now() >= limit;
    if (!last) d.clock.sleep_until(std::min(d.clock.now() + LATE_PASTE_POLL, limit));
    if (!pid_is_running(d, pid)) return PasteOutcome::Failed;
    seen = look();
    if (seen == Seen::Expected || seen == Seen::Other) {
      const PasteOutcome outcome = seen == Seen::Expected ? PasteOutcome::Pasted : PasteOutcome::Unconfirmed;
      logging::dbg_log(
          std::string("PASTE late: the field changed ") +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d.clock.now() - t0).count()) +
          " ms after the stroke -> " + std::string(outcome_name(outcome)));
      return outcome;
    }
    if (last) break;
  }
  return seen == Seen::Old && old_fails ? PasteOutcome::Failed : PasteOutcome::Unconfirmed;
}

}  // namespace

PasteOutcome FieldSnapshot::confirm(const Desktop& d, std::int32_t pid, const std::string& expected,
                                    runtime::TimePoint t0) const {
  const bool changes = !value || !reads_as(*value, expected, terminal);
  const auto limit = t0 + LATE_PASTE_LIMIT;
  return watch(
      d, pid, t0,
      [&] {
        const auto now = read_field(d, element, limit);
        if (now.secure) return Seen::Other;
        if (!now.value) return Seen::Unreadable;
        if (!changes) return Seen::Other;
        if (reads_as(*now.value, expected, terminal)) return Seen::Expected;
        return value && reads_as(*now.value, *value, terminal) ? Seen::Old : Seen::Other;
      },
      true);
}

PasteOutcome FieldSnapshot::confirm_in_page(const Desktop& d, std::int32_t pid, std::string_view text,
                                            runtime::TimePoint t0, std::optional<PageField>& landed) const {
  const auto limit = t0 + LATE_PASTE_LIMIT;
  return watch(
      d, pid, t0,
      [&] {
        // Every field is read in each look: the text must show in exactly one of them (a page that copies a
        // field into another cannot tell where the paste went). Another field changed otherwise, with no
        // field showing the text, is another value.
        std::optional<PageField> hit;
        int hits = 0;
        bool unreadable = false, changed = false;
        for (const auto& f : page_fields) {
          const auto now = read_field(d, f.element, limit);
          if (now.secure || !now.value) {
            unreadable = true;
          } else if (*now.value == f.value) {
            continue;
          } else if (inserted_once(f.value, *now.value, text)) {
            ++hits;
            hit = PageField{f.element, *now.value};
          } else {
            changed = true;
          }
        }
        if (hits == 1) {
          landed = std::move(hit);
          return Seen::Expected;
        }
        if (hits > 1 || changed) return Seen::Other;
        return unreadable ? Seen::Unreadable : Seen::Old;
      },
      false);
}

bool inserted_once(std::string_view before, std::string_view after, std::string_view text) {
  if (text.empty() || after.size() < text.size()) return false;
  // after = before[..a] + text + before[b..] with a <= b: `kept` bytes of before stay, a of them in front.
  const size_t kept = after.size() - text.size();
  if (kept > before.size()) return false;
  size_t prefix = 0, suffix = 0;
  while (prefix < kept && before[prefix] == after[prefix]) ++prefix;
  while (suffix < kept && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  for (size_t a = kept - std::min(kept, suffix); a <= prefix; ++a)
    if (after.compare(a, text.size(), text) == 0) return true;
  return false;
}

namespace {
const auto YES = [] { return true; };
}

PasteResult paste_text(const Desktop& d, std::string_view text, ClipboardPolicy policy,
                       const PasteTarget& target, const Guard& guard, const ConfirmCallback& on_confirmed) {
  std::lock_guard lock(paste_lock());
  const FieldTarget* field = std::get_if<FieldTarget>(&target);
  const ProcessPasteTarget* process = std::get_if<ProcessPasteTarget>(&target);
  const PasteResult failed{false, PasteOutcome::Failed};

  // 1. The process, and whether the target can be used at all.
  std::optional<std::int32_t> pid;
  const bool frontmost_target = std::holds_alternative<FrontmostTarget>(target);
  if (frontmost_target) {
    if (auto front = frontmost_app_info(d); front && pid_is_running(d, front->pid)) pid = front->pid;
  } else if (process) {
    if (process->target && process->target->is_current(d)) pid = process->target->pid;
  } else {
    if (!pid_is_running(d, field->pid)) return failed;
    pid = field->pid;
  }
  auto current = [&] {
    if (process) return process->target->is_current(d);
    return pid_is_running(d, *pid);
  };
  auto frontmost_is_target = [&] { return frontmost_is(d, *pid); };

  std::optional<FieldSnapshot> snap;
  std::optional<std::string> expected;
  // Every accessibility call from the first look at the field to the stroke ends by LOOK_LIMIT after it.
  std::optional<platform::AxBound> looks;
  if (pid) {
    // 2. Bring it to the front. The application that was frontmost a moment ago is in front already.
    if (!field && !frontmost_target && !frontmost_is_target()) {
      if (activate_pid(d, *pid)) d.clock.sleep_for(ACTIVATION_SETTLE);
    }
    // 3. Check again.
    if (!frontmost_is_target() || !current()) {
      if (field) return failed;
      pid.reset();
    }
  }
  if (pid) {
    // 4. The field as it is now.
    looks.emplace(d.clock, d.clock.now() + LOOK_LIMIT);
    snap = FieldSnapshot::capture(d, *pid);
    if (field) {
      if (!snap || !snap->element.same(field->element) || snap->value != field->value ||
          snap->selection != field->selection)
        return failed;
    }
    if (snap) expected = snap->expected(text);
  }

  // 5. The caller may have moved on: then the pasteboard stays untouched.
  if (!guard(YES)) return failed;

  // The paste stroke; a terminal that pastes the primary selection gets the text there instead. The snapshot
  // has just read the focused field: its role tells a terminal field without looking the focus up again.
  platform::KeyStroke stroke;
  if (pid && snap) {
    stroke = d.keys.paste_stroke_for(*pid, snap->terminal);
  } else if (pid) {
    stroke = d.keys.paste_stroke(*pid);
  }
  const bool primary = pid && stroke == platform::PRIMARY_PASTE_STROKE;

  // 6. Save the whole pasteboard (or, for a paste through the primary selection, that selection), then write
  // the text. A terminal that pastes the primary selection never reads the pasteboard: it stays the user's,
  // neither written nor restored (unless the policy keeps a copy there, step 12).
  SavedClipboard saved;
  if (!primary) saved = save_clipboard(d);
  std::optional<std::string> saved_primary;
  bool primary_written = false;
  if (primary) {
    // A selection that could not be read stays with its owner: once taken it could not be put back, and
    // without our text there the terminal would paste the user's selection, so no stroke is posted then.
    auto before = d.pasteboard.read_primary();
    if (before.readable) {
      saved_primary = std::move(before.text);
      primary_written = d.pasteboard.write_primary_text(text).has_value();
    } else {
      logging::dbg_log("PASTE primary selection: not read from its owner; left with it, nothing pasted");
    }
  }
  std::optional<std::int64_t> ours;
  bool write_failed = false;
  if (!primary) {
    auto written = pasteboard_write(d, text);
    if (written) ours = *written;
    write_failed = !written;
  }
  PasteOutcome outcome = PasteOutcome::Failed;
  std::string_view unconfirmed_why;

  if (!write_failed && pid) {
    // 7., 8. A short settle, then every check again.
    d.clock.sleep_for(WRITE_SETTLE);
    const bool ready = (!snap || snap->still_focused(d, *pid)) && frontmost_is_target() && current() &&
                       (!ours || pasteboard_change_count(d) == *ours) &&
                       (!primary || (primary_written && d.pasteboard.primary_is_ours()));
    looks.reset();
    // 9. The paste stroke, only while the caller's work is current.
    bool posted = false;
    if (ready) {
      posted = guard([&] { return post_to_pid(d, *pid, stroke.key_code, stroke.flags).has_value(); });
    }
    if (posted) {
      // 10. Confirmation, then at least 300 ms before any restore.
      const auto t0 = d.clock.now();
      // A page that names no field of its own is watched in all its fields.
      const bool in_page = snap && !expected && snap->page && !snap->page_fields.empty() && !text.empty();
      std::optional<PageField> landed;
      {
        const platform::AxBound watching(d.clock, t0 + LATE_PASTE_LIMIT + WATCH_SLACK);
        if (snap && expected)
          outcome = snap->confirm(d, *pid, *expected, t0);
        else if (in_page)
          outcome = snap->confirm_in_page(d, *pid, text, t0, landed);
        else
          outcome = PasteOutcome::Unconfirmed;
      }
      unconfirmed_why = !snap ? NO_FIELD_FOUND : !expected && !in_page ? FIELD_NOT_READ : FIELD_SHOWS_OTHER;
      const auto until = t0 + CONFIRM_WINDOW;
      if (d.clock.now() < until) d.clock.sleep_until(until);
      // 11. The process once more, then the caller's callback.
      if (!current()) outcome = PasteOutcome::Failed;
      if (outcome == PasteOutcome::Pasted && on_confirmed) {
        const platform::AxBound calling(d.clock, d.clock.now() + CALLBACK_LIMIT);
        if (landed)
          on_confirmed(landed->element, landed->value);
        else
          on_confirmed(snap->element, *expected);
      }
    }
  }

  // 12. The pasteboard: kept by policy, or restored while it still holds our write.
  bool keep = false;
  if (guard(YES)) {
    switch (policy) {
      case ClipboardPolicy::Keep:
        keep = true;
        break;
      case ClipboardPolicy::KeepUnlessPasted:
        keep = outcome != PasteOutcome::Pasted;
        break;
      case ClipboardPolicy::Restore:
        keep = false;
        break;
    }
  }
  // A paste through the primary selection puts the text on the pasteboard only where the policy keeps a copy
  // there: always under Keep, and as the user's fallback after a failure.
  if (primary && keep && (policy == ClipboardPolicy::Keep || outcome == PasteOutcome::Failed)) {
    if (auto written = pasteboard_write(d, text)) ours = *written;
  }
  const bool still_ours = ours.has_value() && pasteboard_change_count(d) == *ours;
  // Restored as it was, an empty pasteboard included: writing no items gives up the ownership, so our
  // text stays neither on the clipboard nor in a clipboard manager's history.
  if (!keep && still_ours) (void)restore_clipboard(d, saved);
  // The primary selection is the user's selection, not a pasteboard: always put back (or given up when
  // nothing was selected before), unless somebody selected something since.
  if (primary_written && d.pasteboard.primary_is_ours()) (void)d.pasteboard.write_primary_text(saved_primary);
  return {keep && still_ours, outcome,
          outcome == PasteOutcome::Unconfirmed ? unconfirmed_why : std::string_view()};
}

std::string not_confirmed_line(const PasteResult& r) {
  return "Paste not confirmed: " +
         std::string(r.unconfirmed_why.empty() ? FIELD_SHOWS_OTHER : r.unconfirmed_why) +
         (r.left_on_pasteboard ? "; the text is on the clipboard" : "; the text is in History");
}

}  // namespace app_input
