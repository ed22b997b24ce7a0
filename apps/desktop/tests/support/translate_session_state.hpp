// The module-level state of live translation set up for one test's session, and taken down again: no open
// segment or held final left from an earlier case, the emission's environment with the test's queue for
// held finals and no debug lines, a zh-en session record started at `started_ms` as the current session,
// and no translation counted as finishing. TranslateWorld: what every live-translation test world holds
// around that session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "note_log.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/store.hpp"

namespace testing_support {

// 2026-01-01 00:00 UTC.
inline constexpr uint64_t SESSION_STARTED_MS = 1767225600000;

inline void start_translate_session(runtime::SerialQueue& holds, uint64_t started_ms = SESSION_STARTED_MS) {
  {
    std::lock_guard open_lock(translate::OPEN_SEGS.mutex);
    std::lock_guard held_lock(translate::HELD_FINALS.mutex);
    translate::OPEN_SEGS.ids.clear();
    translate::HELD_FINALS.updates.clear();
  }
  translate::EmitEnv emit;
  emit.holds = &holds;
  emit.dbg = [](std::string_view) {};
  translate::install_emit_env_for_tests(std::move(emit));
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
  translate::reset_emit_env_for_tests();
}

// The manual clock, the queue for held finals, a recording emitter as the app's, the session (started with
// the world at `started_ms`, ended with it) and the debug lines the world's environments note. A test's
// world derives from it and adds its fakes; they are gone before the session ends.
class TranslateWorld {
 public:
  explicit TranslateWorld(uint64_t started_ms = SESSION_STARTED_MS) : app(emitter) {
    start_translate_session(holds, started_ms);
  }
  ~TranslateWorld() { end_translate_session(); }
  TranslateWorld(const TranslateWorld&) = delete;
  TranslateWorld& operator=(const TranslateWorld&) = delete;

  void note(std::string_view line) { dbg.note(std::string(line)); }
  // The debug lines noted so far that start with `tag`.
  std::vector<std::string> dbg_with(std::string_view tag) const { return dbg.with_prefix(tag); }
  // The manual clock's wall time in milliseconds.
  uint64_t epoch_ms() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count());
  }

  runtime::ManualClock clock;
  runtime::SerialQueue holds{"holds", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app;
  NoteLog dbg;
};

}  // namespace testing_support
