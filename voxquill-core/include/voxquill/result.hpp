// Errors as values. Every fallible operation returns Result<T>: a value, or an Error that carries a chain of
// context messages ("could not load settings: permission denied") and, where the front end must recognise it,
// one of the shared error codes. The message chain is built innermost-first and shown outermost-first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vq {

// Error codes that the back end and the front end share; the front end receives them as these strings and
// shows its own English or Chinese text for each.
enum class ErrorCode {
  speechModelNotInstalled,
  speechModelNotLoaded,
  speechModelNotReady,
  invalidCloudSpeechModel,
  missingCloudSpeechKey,
  translationModelDisabled,
  invalidCloudTranslationModel,
  missingCloudTranslationKey,
  systemAudioFallback,
  noMicrophone,
  microphonePermissionOff,
  recordingFailed,
  pasteCopied,
  pasteInHistory,
  translationSpeechFailed,
  translationFailed,
  unsupportedCloudProvider,
  emptyCloudKey,
  saveCloudKeyFailed,
  deleteCloudKeyFailed,
};

// The wire name of a shared error code, for example "saveCloudKeyFailed".
std::string_view error_code_name(ErrorCode code);
// The code with that wire name, if any.
std::optional<ErrorCode> error_code_from_name(std::string_view name);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  explicit Error(ErrorCode code) : code_(code) { chain_.emplace_back(error_code_name(code)); }
  Error(ErrorCode code, std::string message) : code_(code) { chain_.push_back(std::move(message)); }

  // Adds an outer context: Error("permission denied").context("could not load settings") reads
  // "could not load settings: permission denied".
  Error& context(std::string outer) & {
    chain_.push_back(std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }

  // The whole chain, outermost first, joined by ": ".
  std::string message() const;
  // The innermost message alone (the cause).
  const std::string& root() const;
  // What the front end receives: the code's wire name when there is one, else the message chain.
  std::string display() const;

  const std::optional<ErrorCode>& code() const { return code_; }
  const std::vector<std::string>& chain() const { return chain_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::optional<ErrorCode> code_;
  std::vector<std::string> chain_;  // innermost first
};

template <class T>
using Result = tl::expected<T, Error>;

using Unexpected = tl::unexpected<Error>;

inline Unexpected fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected fail(ErrorCode code) { return Unexpected(Error(code)); }
inline Unexpected fail(Error error) { return Unexpected(std::move(error)); }

// Adds context to the error of a result and passes a value through unchanged.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

}  // namespace vq

// VQ_TRY(var, expr): evaluates a Result; on error returns it from the enclosing function, else moves the
// value into a new variable `var`.
#define VQ_CONCAT_INNER(a, b) a##b
#define VQ_CONCAT(a, b) VQ_CONCAT_INNER(a, b)
#define VQ_TRY(var, expr) VQ_TRY_IMPL(var, expr, VQ_CONCAT(vq_try_tmp_, __LINE__))
#define VQ_TRY_IMPL(var, expr, tmp)             \
  auto tmp = (expr);                            \
  if (!tmp) return ::vq::Unexpected(std::move(tmp).error()); \
  auto var = std::move(*tmp)
// VQ_TRY_VOID(expr): the same for a Result<void>.
#define VQ_TRY_VOID(expr) VQ_TRY_VOID_IMPL(expr, VQ_CONCAT(vq_try_tmp_, __LINE__))
#define VQ_TRY_VOID_IMPL(expr, tmp) \
  auto tmp = (expr);                \
  if (!tmp) return ::vq::Unexpected(std::move(tmp).error())
