// The module-level state of live translation set up for one test's session, and taken down again: no open
// segment or held final left from an earlier case, the emission's environment with the test's queue for
// held finals and no debug lines, a zh-en session record started at `started_ms` as the current session,
// and no translation counted as finishing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/runtime/serial_queue.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/store.hpp"

namespace testing_support {

inline void start_translate_session(runtime::SerialQueue& holds, uint64_t started_ms = 1767225600000) {
  {
    std::lock_guard open_lock(translate::OPEN_SEGS.mutex);
    std::lock_guard held_lock(translate::HELD_FINALS.mutex);
    translate::OPEN_SEGS.ids.clear();
    translate::HELD_FINALS.updates.clear();
  }
  translate::EmitEnv emit;
  emit.holds = &holds;
  emit.dbg = [](std::string_view) {};
  translate::install_emit_env(std::move(emit));
  translate::TranslateSession session;
  session.id = std::to_string(started_ms);
  session.started_at = started_ms;
  session.language_pair = "zh-en";
  translate::CURRENT_SESSION.start(session);
  translate::FINALIZING_TRANSLATIONS = 0;
}

// The session record taken and the emission's environment back to the process's.
inline void end_translate_session() {
  (void)translate::CURRENT_SESSION.take();
  translate::reset_emit_env();
}

}  // namespace testing_support
