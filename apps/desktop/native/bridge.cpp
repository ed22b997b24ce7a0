// The C entry points of the bridge that this build provides: system audio and the capture permission.
#include "native_diag.hpp"
#include "systap.hpp"
#include "voxquill_native.h"

extern "C" int32_t pl_sysaudio_start(void) { return native::SysTap::shared().start() ? 0 : 1; }

extern "C" void pl_sysaudio_stop(void) { native::SysTap::shared().stop(); }
extern "C" int32_t pl_sysaudio_running(void) { return native::SysTap::shared().running() ? 1 : 0; }
