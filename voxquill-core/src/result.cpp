#include "voxquill/result.hpp"

#include <array>

namespace vq {
namespace {

constexpr std::array<std::string_view, 20> kCodeNames = {
    "speechModelNotInstalled", "speechModelNotLoaded",        "speechModelNotReady",
    "invalidCloudSpeechModel", "missingCloudSpeechKey",       "translationModelDisabled",
    "invalidCloudTranslationModel", "missingCloudTranslationKey", "systemAudioFallback",
    "noMicrophone",            "microphonePermissionOff",     "recordingFailed",
    "pasteCopied",             "pasteInHistory",              "translationSpeechFailed",
    "translationFailed",       "unsupportedCloudProvider",    "emptyCloudKey",
    "saveCloudKeyFailed",      "deleteCloudKeyFailed",
};
static_assert(static_cast<size_t>(ErrorCode::deleteCloudKeyFailed) + 1 == kCodeNames.size());

}  // namespace

std::string_view error_code_name(ErrorCode code) { return kCodeNames[static_cast<size_t>(code)]; }

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  for (size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i] == name) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

std::string Error::message() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

const std::string& Error::root() const {
  static const std::string kEmpty;
  return chain_.empty() ? kEmpty : chain_.front();
}

std::string Error::display() const {
  if (code_) return std::string(error_code_name(*code_));
  return message();
}

}  // namespace vq
