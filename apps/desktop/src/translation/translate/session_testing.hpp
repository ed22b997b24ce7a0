#pragma once

// Test seams of session.hpp: only tests and session.cpp include this header.

#include "translation/translate/session.hpp"

namespace translate {

// The current run (a stopped one with generation 0 before the first start).
SessionRun current_run_for_tests();

// Forgets the runs, the last id and the start error.
void reset_sessions_for_tests();

// Replaces the session's environment (`session_env()`), and puts the process's own back.
void install_session_env_for_tests(SessionEnv env);
void reset_session_env_for_tests();

}  // namespace translate
