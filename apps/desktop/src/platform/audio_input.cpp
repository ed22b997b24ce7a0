#include "platform/audio_input.hpp"

#include <atomic>
#include <exception>

namespace platform {

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::Other:
      break;
  }
  return "other";
}

vq::Result<std::unique_ptr<InputStream>> AudioInput::build_stream(const InputDevice& device,
                                                                  const InputConfig& config,
                                                                  InputCallbacks callbacks) {
  if (!callbacks.data || !callbacks.error) {
    return vq::fail(vq::ErrorKind::invalid_argument, "input stream needs a data and an error callback");
  }
  if (config.sample_rate == 0 || config.channels == 0) {
    return vq::fail(vq::ErrorKind::invalid_argument, "input stream needs a sample rate and a channel count");
  }
  // The error callback runs once; a throwing callback is turned into that one error report.
  struct Once {
    std::atomic<bool> fired{false};
    std::function<void(std::string_view)> error;
    void report(std::string_view text) noexcept {
      if (fired.exchange(true)) return;
      try {
        error(text);
      } catch (...) {
      }
    }
  };
  auto once = std::make_shared<Once>();
  once->error = std::move(callbacks.error);
  InputCallbacks wrapped;
  wrapped.data = [once, data = std::move(callbacks.data)](const InputData& buffer) noexcept {
    try {
      data(buffer);
    } catch (const std::exception& e) {
      once->report(std::string("data callback failed: ") + e.what());
    } catch (...) {
      once->report("data callback failed");
    }
  };
  wrapped.error = [once](std::string_view text) noexcept { once->report(text); };
  return do_build_stream(device, config, std::move(wrapped));
}

MicAuthorization AudioInput::authorization() {
  return default_device() ? MicAuthorization::Authorized : MicAuthorization::NotDetermined;
}

vq::Result<void> AudioInput::request_authorization(std::function<void()> done) {
  if (done) done();
  return {};
}

}  // namespace platform
