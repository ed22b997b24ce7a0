// Owners for the handles of C libraries: a std::unique_ptr whose deleter calls the library's own release
// function, so a handle is owned on the line it arrives and freed on every path. Each C library's aliases
// live beside the one target that links it:
//   platform/linux/glib/glib_owners.hpp     GLib objects, strings, errors, main loops (libsecret, GTK,
//   AT-SPI) platform/linux/pulse/pulse_owners.hpp   PulseAudio main loop, context, streams
//   http/curl_owners.hpp                    libcurl easy and multi handles, header lists
//   local_stt/sherpa_owners.hpp             sherpa-onnx recognizers, streams, results
//   local_llm/llama_owners.hpp              llama.cpp models, contexts, samplers
// An alias is one line: `using GErrorPtr = vq::COwner<GError, g_error_free>;`.
// Thread rules: none of its own; a handle follows its library's rules.
#pragma once

#include <memory>

namespace vq {

// Calls `Release` on a handle that is not null.
template <auto Release>
struct CRelease {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle) Release(handle);
  }
};

template <class T, auto Release>
using COwner = std::unique_ptr<T, CRelease<Release>>;

}  // namespace vq
