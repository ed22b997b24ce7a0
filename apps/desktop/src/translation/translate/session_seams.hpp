// Live translation's entries that other subsystems call before the session loop is part of the program:
// `stop` ends the running session (through the flow hook `translate_stop`, which start-up fills with
// `stop_session` of translate/session.hpp), and `LATENCY_ROLLING_MS`, the rolling average translation
// latency in milliseconds, 0 until the first measurement.
//
// Thread rules: `stop` may be called from any thread, whether or not a session runs; the latency is an
// atomic read and written without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace translate {

extern std::atomic<uint64_t> LATENCY_ROLLING_MS;

// Ends the live-translation session, if one runs. Returns at once.
void stop();

}  // namespace translate
