#include "voxquill/result.hpp"

#include <array>
#include <cerrno>
#include <system_error>

namespace vq {
namespace {

constexpr std::array<std::string_view, 20> CODE_NAMES = {
    "speechModelNotInstalled",
    "speechModelNotLoaded",
    "speechModelNotReady",
    "invalidCloudSpeechModel",
    "missingCloudSpeechKey",
    "translationModelDisabled",
    "invalidCloudTranslationModel",
    "missingCloudTranslationKey",
    "systemAudioFallback",
    "noMicrophone",
    "microphonePermissionOff",
    "recordingFailed",
    "pasteCopied",
    "pasteInHistory",
    "translationSpeechFailed",
    "translationFailed",
    "unsupportedCloudProvider",
    "emptyCloudKey",
    "saveCloudKeyFailed",
    "deleteCloudKeyFailed",
};
static_assert(static_cast<size_t>(ErrorCode::deleteCloudKeyFailed) + 1 == CODE_NAMES.size());

}  // namespace

std::string_view error_code_name(ErrorCode code) { return CODE_NAMES[static_cast<size_t>(code)]; }

ErrorKind error_kind_for_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
    case ENXIO:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::permission_denied;
    case ETIMEDOUT:
      return ErrorKind::deadline_exceeded;
    case ECANCELED:
    case EINTR:
      return ErrorKind::cancelled;
    case EINVAL:
    case ENAMETOOLONG:
    case EISDIR:
    case EEXIST:
      return ErrorKind::invalid_argument;
    case EAGAIN:
    case EBUSY:
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
      return ErrorKind::unavailable;
    default:
      return ErrorKind::internal;
  }
}

Error Error::from_errno(int err, std::string_view what) {
  Error e(std::string(what) + ": " + std::system_category().message(err));
  e.os_error_ = err;
  e.kind_ = error_kind_for_errno(err);
  return e;
}

bool operator==(const Error& a, const Error& b) {
  if (a.code_ != b.code_ || a.kind_ != b.kind_ || a.os_error_ != b.os_error_ || a.chain_ != b.chain_)
    return false;
  if (a.payloads_.size() != b.payloads_.size()) return false;
  for (size_t i = 0; i < a.payloads_.size(); ++i) {
    if (a.payloads_[i].key != b.payloads_[i].key) return false;
  }
  return true;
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
  static const std::string EMPTY;
  return chain_.empty() ? EMPTY : chain_.front();
}

std::string Error::display() const {
  if (code_) return std::string(error_code_name(*code_));
  return message();
}

}  // namespace vq
