#pragma once

// Test seams of window_calls.hpp: only tests and window_calls.cpp include this header.

#include "translation/translate/window_calls.hpp"

namespace translate {

// Back to the debug-line stand-ins, as before start-up installs the calls.
void reset_window_calls_for_tests();

}  // namespace translate
