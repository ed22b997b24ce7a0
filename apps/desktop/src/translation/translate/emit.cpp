#include "translation/translate/emit.hpp"

#include <optional>
#include <utility>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/lang_names.hpp"
#include "translation/translate/speak.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

std::atomic<uint64_t> SEG_COUNTER{1};
std::atomic<bool> INTERPRET{false};
OpenSegs OPEN_SEGS;
HeldFinals HELD_FINALS;

namespace {

// Never destroyed: a hold may still be due when the process exits.
runtime::SerialQueue& process_holds() {
  static auto* queue = new runtime::SerialQueue("translate-holds", runtime::real_clock());
  return *queue;
}

EmitEnv process_env() {
  EmitEnv env;
  env.holds = &process_holds();
  env.dbg = [](std::string_view line) { logging::dbg_log(line); };
  env.speak = [](const app::AppHandle*, const TranslateUpdate& update) { speak_update(update); };
  env.clock = &env.holds->clock();
  return env;
}

std::mutex g_env_mutex;
std::optional<EmitEnv> g_installed;

void dbg(const EmitEnv& env, const std::string& line) {
  if (env.dbg) env.dbg(line);
}

// Takes out the smallest held final when no older segment is open, closing its number; nothing otherwise.
std::optional<TranslateUpdate> take_releasable() {
  std::lock_guard open_lock(OPEN_SEGS.mutex);
  std::lock_guard held_lock(HELD_FINALS.mutex);
  auto first = HELD_FINALS.updates.begin();
  if (first == HELD_FINALS.updates.end()) return std::nullopt;
  const uint64_t k = first->first;
  if (!OPEN_SEGS.ids.empty() && *OPEN_SEGS.ids.begin() < k) return std::nullopt;
  TranslateUpdate update = std::move(first->second);
  HELD_FINALS.updates.erase(first);
  OPEN_SEGS.ids.erase(k);
  OPEN_SEGS.rows.erase(k);
  return update;
}

// What an update going out does to its open segment's row: any update shows it live, a final or a
// discarded ends it for good (a late partial after the final does not bring it back).
void note_row(const TranslateUpdate& update) {
  const bool ends = update.status == UpdateStatus::Final || update.status == UpdateStatus::Discarded;
  std::lock_guard lock(OPEN_SEGS.mutex);
  if (!OPEN_SEGS.ids.contains(update.id)) return;
  auto [row, added] = OPEN_SEGS.rows.try_emplace(update.id, !ends);
  if (ends) row->second = false;
}

void hold_timeout(const app::AppHandle* app, uint64_t id) {
  std::optional<TranslateUpdate> update;
  {
    std::lock_guard lock(HELD_FINALS.mutex);
    auto it = HELD_FINALS.updates.find(id);
    if (it == HELD_FINALS.updates.end()) return;  // released meanwhile
    update = std::move(it->second);
    HELD_FINALS.updates.erase(it);
  }
  dbg(emit_env(), "HOLD-TIMEOUT id=" + std::to_string(id) + " \u2014 releasing out of order");
  emit_now(app, std::move(*update));
  seg_close(app, id);
}

}  // namespace

EmitEnv emit_env() {
  {
    std::lock_guard lock(g_env_mutex);
    if (g_installed) return *g_installed;
  }
  return process_env();
}

void install_emit_env_for_tests(EmitEnv env) {
  EmitEnv base = process_env();
  if (!env.holds) env.holds = base.holds;
  if (!env.dbg) env.dbg = std::move(base.dbg);
  if (!env.speak) env.speak = std::move(base.speak);
  if (!env.clock) env.clock = &env.holds->clock();
  std::lock_guard lock(g_env_mutex);
  g_installed = std::move(env);
}

void reset_emit_env_for_tests() {
  std::lock_guard lock(g_env_mutex);
  g_installed.reset();
}

uint64_t next_seg() {
  const uint64_t id = SEG_COUNTER.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(OPEN_SEGS.mutex);
  OPEN_SEGS.ids.insert(id);
  return id;
}

void seg_close(const app::AppHandle* app, uint64_t id) {
  bool live = false;
  {
    std::lock_guard lock(OPEN_SEGS.mutex);
    OPEN_SEGS.ids.erase(id);
    if (auto row = OPEN_SEGS.rows.find(id); row != OPEN_SEGS.rows.end()) {
      live = row->second;
      OPEN_SEGS.rows.erase(row);
    }
  }
  if (live) {
    dbg(emit_env(), "ROW-END id=" + std::to_string(id) + " closed without a final: discarded");
    TranslateUpdate discarded;
    discarded.id = id;
    discarded.status = UpdateStatus::Discarded;
    emit_now(app, std::move(discarded));
  }
  while (auto update = take_releasable()) emit_now(app, std::move(*update));
}

void end_open_segments(const app::AppHandle* app) {
  std::map<uint64_t, TranslateUpdate> out;
  {
    std::lock_guard open_lock(OPEN_SEGS.mutex);
    std::lock_guard held_lock(HELD_FINALS.mutex);
    out = std::move(HELD_FINALS.updates);
    HELD_FINALS.updates.clear();
    for (const auto& [id, live] : OPEN_SEGS.rows) {
      if (!live || out.contains(id)) continue;
      TranslateUpdate final;
      final.id = id;
      final.status = UpdateStatus::Final;
      out.emplace(id, std::move(final));
    }
    OPEN_SEGS.ids.clear();
    OPEN_SEGS.rows.clear();
  }
  for (auto& [id, update] : out) emit_now(app, std::move(update));
}

void clear_open_segments() {
  std::lock_guard open_lock(OPEN_SEGS.mutex);
  std::lock_guard held_lock(HELD_FINALS.mutex);
  OPEN_SEGS.ids.clear();
  OPEN_SEGS.rows.clear();
  HELD_FINALS.updates.clear();
}

void emit_now(const app::AppHandle* app, TranslateUpdate update) {
  clean_texts(update);
  note_row(update);
  const EmitEnv env = emit_env();
  dbg(env, "EMIT id=" + std::to_string(update.id) + " st=" + std::string(update_status_name(update.status)) +
               " src=" + std::to_string(vq::unicode::char_count(update.source)) +
               "ch com=" + std::to_string(vq::unicode::char_count(update.committed_source)) +
               "ch tr=" + std::to_string(vq::unicode::char_count(update.translated)) + "ch");
  if (INTERPRET.load() && !update.no_translation && env.speak) env.speak(app, update);
  (void)app::emit_to_window(app, UPDATE_WINDOW, TRANSLATE_UPDATE_EVENT, vq::json::write(update));
}

void emit_update(const app::AppHandle* app, TranslateUpdate update) {
  const uint64_t id = update.id;
  switch (update.status) {
    case UpdateStatus::Discarded:
      emit_now(app, std::move(update));
      seg_close(app, id);
      return;
    case UpdateStatus::Final:
      break;
    default:
      emit_now(app, std::move(update));
      return;
  }
  const EmitEnv env = emit_env();
  bool held = false;
  {
    // The look and the hold under both locks: an older segment closing now either runs its release after
    // the final is held, or has left `OPEN_SEGS` before the look.
    std::lock_guard open_lock(OPEN_SEGS.mutex);
    if (!OPEN_SEGS.ids.empty() && *OPEN_SEGS.ids.begin() < id) {
      if (env.after_hold_look) env.after_hold_look();
      std::lock_guard held_lock(HELD_FINALS.mutex);
      HELD_FINALS.updates.insert_or_assign(id, std::move(update));
      held = true;
    }
  }
  if (!held) {
    emit_now(app, std::move(update));
    seg_close(app, id);
    return;
  }
  dbg(env, "HOLD-FINAL id=" + std::to_string(id) + " (older segment open)");
  env.holds->post_after(HOLD_TIMEOUT, [app, id] { hold_timeout(app, id); });
}

void emit_partial_translation(const app::AppHandle* app, uint64_t id, std::string_view translated,
                              std::string_view committed_source, std::string_view committed_translated,
                              std::string_view side, std::string_view engine) {
  TranslateUpdate u;
  u.id = id;
  u.translated = std::string(translated);
  u.status = UpdateStatus::Partial;
  u.committed_source = std::string(committed_source);
  u.committed_translated = std::string(committed_translated);
  u.side = std::string(side);
  u.engine = std::string(engine);
  u.no_translation = false;
  emit_update(app, std::move(u));
}

std::string source_side(std::string_view text, std::string_view pair) {
  bool any = false;
  size_t pos = 0;
  while (pos < text.size() && !any) {
    const char32_t c = vq::unicode::decode_at(text, pos);
    any = vq::unicode::is_ascii_alnum(c) || vq::unicode::is_alphanumeric(c) || c >= 0x2E80;
  }
  if (!any) return "";
  auto names = pair_lang_names(pair);
  if (!names) return "a";
  const script::Script first = language_script(names->first);
  const script::Script second = language_script(names->second);
  if (first == second) return "a";
  return script::dominant_script(text) == second ? "b" : "a";
}

}  // namespace translate
