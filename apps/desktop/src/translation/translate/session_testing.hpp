#pragma once

// Test seams of session.hpp: only tests include this header.

#include "translation/translate/session.hpp"

namespace translate {

// The current run (a stopped one with generation 0 before the first start).
SessionRun current_run_for_tests();

// Forgets the runs, the last id and the start error.
void reset_sessions_for_tests();

}  // namespace translate
