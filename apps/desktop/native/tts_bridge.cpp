// The speech-output entry points of the bridge.
#include <string_view>

#include "native_diag.hpp"
#include "pl_interpret.hpp"
#include "voxquill_native.h"

extern "C" void pl_tts_speak(const uint8_t* text, int32_t len) {
  if (!text || len < 1) return;
  native::PlInterpret* p = native::PlInterpret::shared();
  if (!p) return;
  p->speak(
      native::repaired_utf8(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(len))));
}

extern "C" void pl_tts_stop(void) {
  if (native::PlInterpret* p = native::PlInterpret::shared()) p->stop();
}
