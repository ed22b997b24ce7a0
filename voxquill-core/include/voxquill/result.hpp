// Errors as values. Every fallible operation returns Result<T>: a value, or an Error that carries a chain of
// context messages ("could not load settings: permission denied") and, where the front end must recognise it,
// one of the shared error codes. The message chain is built innermost-first and shown outermost-first.
// Beside the message an Error holds a kind (so a caller tells a time-out from a refusal without reading
// text), the operating system's error number when a system call failed, and typed payloads: a subsystem
// attaches its own failure record (a model failure, a recording error) and a caller several layers up finds
// it again with `find<T>()`, whatever context was added on the way. None of these change the message.
// Result is [[nodiscard]]: a caller handles it or discards it with `(void)` and a comment saying why.
//
// Thread rules: an Error is a value; copies share their payloads, which are immutable once attached, so
// copies may travel to other threads freely.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// What kind of failure an error is, for callers that act on it: retry, ask the user, give up.
enum class ErrorKind {
  internal,           // anything not said otherwise
  invalid_argument,   // the request itself is wrong
  not_found,          // what it names does not exist
  unavailable,        // the service or resource cannot be reached now; trying later may work
  deadline_exceeded,  // a time limit ran out
  cancelled,          // the caller or the user called it off
  permission_denied,  // refused for want of a right or permission
};

// The kind that an operating system error number stands for (ENOENT is not_found, EACCES
// permission_denied, ETIMEDOUT deadline_exceeded, and so on); internal for the rest.
ErrorKind error_kind_for_errno(int err);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  explicit Error(ErrorCode code) : code_(code) { chain_.emplace_back(error_code_name(code)); }
  Error(ErrorCode code, std::string message) : code_(code) { chain_.push_back(std::move(message)); }
  Error(ErrorKind kind, std::string message) : kind_(kind) { chain_.push_back(std::move(message)); }

  // A failed system call: "<what>: <the system's text for err>", with err kept and the kind it stands for.
  static Error from_errno(int err, std::string_view what);

  // Sets the kind.
  Error& with_kind(ErrorKind k) & {
    kind_ = k;
    return *this;
  }
  Error&& with_kind(ErrorKind k) && {
    kind_ = k;
    return std::move(*this);
  }

  // Attaches a typed payload. A later payload of the same type is found before an earlier one.
  template <class P>
  Error& attach(P payload) & {
    payloads_.push_back(
        {type_key<std::decay_t<P>>(), std::make_shared<const std::decay_t<P>>(std::move(payload))});
    return *this;
  }
  template <class P>
  Error&& attach(P payload) && {
    attach(std::move(payload));
    return std::move(*this);
  }
  // The payload of type P attached last, if any.
  template <class P>
  const P* find() const {
    for (auto it = payloads_.rbegin(); it != payloads_.rend(); ++it) {
      if (it->key == type_key<P>()) return static_cast<const P*>(it->value.get());
    }
    return nullptr;
  }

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
  ErrorKind kind() const { return kind_; }
  // The operating system's error number, when the error came from a system call.
  const std::optional<int>& os_error() const { return os_error_; }
  const std::vector<std::string>& chain() const { return chain_; }

  // Equal when code, kind, error number and messages are equal and the same payload types are attached in
  // the same order (payload values are not compared: they need not be comparable).
  friend bool operator==(const Error& a, const Error& b);

 private:
  struct Payload {
    const void* key;
    std::shared_ptr<const void> value;
  };
  template <class P>
  static const void* type_key() {
    static const char key = 0;
    return &key;
  }

  std::optional<ErrorCode> code_;
  ErrorKind kind_ = ErrorKind::internal;
  std::optional<int> os_error_;
  std::vector<std::string> chain_;  // innermost first
  std::vector<Payload> payloads_;
};

// A value or an Error; it must not be ignored.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

using Unexpected = tl::unexpected<Error>;

// A value or an error of another type, for the few operations whose failure is not an Error.
template <class T, class E>
using Expected = tl::expected<T, E>;
template <class E>
tl::unexpected<std::decay_t<E>> unexpected(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

inline Unexpected fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected fail(ErrorCode code) { return Unexpected(Error(code)); }
inline Unexpected fail(ErrorKind kind, std::string message) {
  return Unexpected(Error(kind, std::move(message)));
}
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
#define VQ_TRY_IMPL(var, expr, tmp)                          \
  auto tmp = (expr);                                         \
  if (!tmp) return ::vq::Unexpected(std::move(tmp).error()); \
  auto var = std::move(*tmp)
// VQ_TRY_VOID(expr): the same for a Result<void>.
#define VQ_TRY_VOID(expr) VQ_TRY_VOID_IMPL(expr, VQ_CONCAT(vq_try_tmp_, __LINE__))
#define VQ_TRY_VOID_IMPL(expr, tmp) \
  auto tmp = (expr);                \
  if (!tmp) return ::vq::Unexpected(std::move(tmp).error())
