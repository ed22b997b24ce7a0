#include "dictation/undo_rewrite/undo.hpp"

#include <utility>

#include "base/app/events.hpp"
#include "capture/sounds/sounds.hpp"
#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "voxquill/undo_rewrite.hpp"
#include "voxquill/unicode.hpp"

namespace undo_rewrite {

std::mutex SWAP_LOCK;

std::string_view miss_json(Miss m) {
  switch (m) {
    case Miss::Nothing:
      return "nothing";
    case Miss::NotRewritten:
      return "notRewritten";
    case Miss::Edited:
      return "edited";
    case Miss::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

std::string_view miss_log_name(Miss m) {
  switch (m) {
    case Miss::Nothing:
      return "Nothing";
    case Miss::NotRewritten:
      return "NotRewritten";
    case Miss::Edited:
      return "Edited";
    case Miss::Unreadable:
      return "Unreadable";
  }
  return "Unreadable";
}

vq::json::Value miss_payload_json(const MissPayload& p) {
  vq::json::Value out = vq::json::Value::object();
  out["reason"] = std::string(miss_json(p.reason));
  out["keys"] = p.keys ? vq::json::Value(*p.keys) : vq::json::Value(nullptr);
  return out;
}

void Selection::restore() const {
  const auto now = element.selection();
  if (!now || *now != selected) return;
  if (!element.readable() || !element.has_readable_role()) return;
  const auto value = element.string_attribute("AXValue");
  if (!value || *value != text) return;
  if (previous) (void)element.select(previous->location, previous->length);
}

namespace {

bool busy(state::ListeningStatus s) {
  return s == state::ListeningStatus::Listening || s == state::ListeningStatus::Processing ||
         s == state::ListeningStatus::Stopping;
}

// The focused field of `pid` with its text, waiting up to FIELD_WAIT for an application woken just now
// and reading once for one woken before.
std::optional<std::pair<ax_text::Element, std::string>> wait_for_field(const desktop::Desktop& d,
                                                                       std::int32_t pid) {
  const bool first_time = ax_text::wake(d, pid);
  using Found = std::pair<ax_text::Element, std::string>;
  return ax_text::poll<Found>(
      d.clock, first_time ? runtime::Duration(FIELD_WAIT) : runtime::Duration::zero(),
      [&]() -> std::optional<Found> {
        auto el = ax_text::focused_element_in(d, pid);
        if (!el || !el->readable()) return std::nullopt;
        auto text = el->value();
        if (!text) return std::nullopt;
        return Found{*el, std::move(*text)};
      },
      [] { return true; });
}

bool is_terminal(const ax_text::Element& el) {
  return el.string_attribute("AXSubrole") == std::optional<std::string>(TERMINAL_SUBROLE);
}

// Steps 3 to 13 of one attempt, under SWAP_LOCK: nothing after a confirmed swap, else the reason.
std::optional<Miss> try_swap(const UndoEnv& env) {
  const desktop::Desktop& d = env.desktop;
  std::optional<LastPasted> snapshot;
  {
    std::lock_guard lock(env.last_pasted->mutex);
    snapshot = env.last_pasted->value;
  }
  if (!snapshot) return Miss::Nothing;
  const auto plan = plan_swap(*snapshot);
  if (!plan) return Miss::NotRewritten;

  const auto front = app_input::frontmost_app_info(d);
  if (!front) return Miss::Unreadable;
  const std::int32_t pid = front->pid;

  auto found = wait_for_field(d, pid);
  if (!found) return Miss::Unreadable;
  auto& [element, text] = *found;
  // A terminal pastes at its cursor and never over a selection: nothing is selected there.
  if (is_terminal(element)) return Miss::Unreadable;

  const auto previous = element.selection();
  std::optional<size_t> anchor;
  if (previous) anchor = utf16_to_byte(text, static_cast<size_t>(previous->location + previous->length));
  const auto range = locate_shown(text, plan->find, anchor);
  if (!range) return Miss::Edited;

  const auto start = static_cast<std::int64_t>(byte_to_utf16(text, range->start));
  const auto end = static_cast<std::int64_t>(byte_to_utf16(text, range->end));
  const Selection selection{element, text, previous, platform::AxRange{start, end - start}};
  auto give_up = [&] {
    selection.restore();
    return Miss::Unreadable;
  };
  if (!element.select(start, end - start)) return give_up();

  std::optional<std::string> selected;
  if (element.has_readable_role()) selected = element.string_attribute("AXSelectedText");
  if (selected != text.substr(range->start, range->end - range->start)) return give_up();

  const auto still = app_input::frontmost_app_info(d);
  if (!still || still->pid != pid) return give_up();

  dictation_pipeline::LastPastedCell& cell = *env.last_pasted;
  const LastPasted planned = *snapshot;
  const auto pasted = app_input::paste_text(
      d, plan->put, app_input::ClipboardPolicy::Restore,
      app_input::FieldTarget{pid, element, text, selection.selected}, app_input::always_guard(),
      [&cell, &planned](const ax_text::Element&, const std::string&) { finish_swap(cell, planned, false); });
  if (pasted.outcome == app_input::PasteOutcome::Failed) return give_up();
  // The stroke went out but the field could not be read back: the swap most likely landed, as a dictation's
  // unconfirmed paste does. It counts as made, so that the next press takes it back and the card does not
  // offer the raw text the field may already show.
  if (pasted.outcome == app_input::PasteOutcome::Unconfirmed) finish_swap(cell, planned, false);
  return std::nullopt;
}

}  // namespace

Attempt undo_rewrite_with(const UndoEnv& env, const app::AppHandle* handle,
                          const state::SharedRuntimeState& state) {
  // During a dictation the key does nothing at all.
  if (busy(state->lock()->status)) return {};

  std::lock_guard swap(SWAP_LOCK);
  const std::optional<Miss> miss = try_swap(env);

  const std::string line = miss ? "Undo rewrite: not swapped (" + std::string(miss_log_name(*miss)) + ")"
                                : std::string("Undo rewrite: swapped");
  state::log_and_emit(*state, handle, state::LogLevel::Info, line);
  if (!miss) {
    if (env.play_cue) env.play_cue("done");
    return {true, std::nullopt};
  }
  if (env.play_cue) env.play_cue("failed");
  MissPayload payload{*miss, env.settings->read([](const settings::UserSettings& s) {
                        return s.shortcuts.undo_rewrite.keys;
                      })};
  (void)app::emit_to_window(handle, NOTICE_WINDOW, MISSED_EVENT, miss_payload_json(payload));
  return {true, miss};
}

void undo_rewrite(const app::AppHandle* handle, const state::SharedRuntimeState& state) {
  auto d = desktop::process_desktop();
  if (!d) return;
  UndoEnv env{*d, [](std::string_view cue) { sounds::play(cue); }};
  (void)undo_rewrite_with(env, handle, state);
}

vq::Result<void> undo_rewrite_copy_raw(const desktop::Desktop* d, std::string_view window,
                                       dictation_pipeline::LastPastedCell& cell) {
  if (window != NOTICE_WINDOW) return vq::fail("Only the notice window may drive itself");
  std::string raw;
  {
    std::lock_guard lock(cell.mutex);
    if (cell.value) raw = std::string(vq::unicode::trim(cell.value->raw));
  }
  if (raw.empty()) return vq::fail("Nothing to copy");
  if (!d) return vq::fail("The pasteboard is not available");
  return app_input::write_clipboard_text(*d, raw);
}

}  // namespace undo_rewrite
