#include "translation/translate/session_seams.hpp"

#include "input/flow_hooks/flow_hooks.hpp"

namespace translate {

std::atomic<uint64_t> LATENCY_ROLLING_MS{0};

void stop() { dictation_pipeline::translate_stop(); }

}  // namespace translate
