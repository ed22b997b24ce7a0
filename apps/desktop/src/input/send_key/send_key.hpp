// Pressing "send" in the focused field of another application and checking that it worked: Return
// combinations are tried in turn, each judged by what happened to the field's text (the message left, a line
// break appeared, or nothing useful happened); a line break is taken back with the backspace key before the
// next combination; the combination that worked is remembered per application (per application and web host
// in a browser) in send-keys.json.
// Thread rules: any thread; one lock serialises sends (taken inside the paste lock when a dictation sends);
// the memory's lock is held only for a lookup or an update, never while a key is posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/desktop/desktop.hpp"
#include "input/app_input/paste.hpp"
#include "input/ax_text/ax_text.hpp"

namespace send_key {

enum class Verdict { Sent, Newline, Stop };
std::string_view verdict_name(Verdict v);

inline constexpr std::chrono::milliseconds JUDGE_POLL{30};
inline constexpr std::chrono::milliseconds JUDGE_WINDOW{300};

// The remembered combinations, mirrored in a file (read on first use, rewritten whole on every change).
class Memory {
 public:
  explicit Memory(std::optional<std::filesystem::path> file);
  std::optional<std::uint64_t> cached(const std::optional<std::string>& key);
  // Stores 0, Control or Command (other values change nothing); nothing forgets the key.
  void remember(const std::string& key, std::optional<std::uint64_t> combo);

 private:
  void load(std::unique_lock<std::mutex>& lock);
  std::mutex mu_;
  std::optional<std::filesystem::path> file_;
  std::optional<std::map<std::string, std::uint64_t>> map_;
};

// The process-wide memory in send-keys.json of the application data folder.
Memory& memory();

struct Snap {
  std::optional<std::size_t> pasted_len;  // UTF-16 length of the trimmed pasted text
  std::string value;                      // empty while the field shows its placeholder
  std::optional<std::string> app_key;
  ax_text::Element element;
  platform::AxRange selection;
};

struct SendTarget {
  std::optional<ax_text::Element> field;  // the field a paste was just confirmed in
  std::string confirmed_value;
  std::int32_t pid = 0;
  std::optional<std::string> pasted;
  // Runs first, under the send lock: the dictation flow moves its paste generation on here, so that a running
  // learning watch stops.
  std::function<void()> before_send;
};

// Whether a bundle id is one of the eight browsers (their macOS and Linux desktop ids, prefix match).
bool is_browser(std::string_view bundle_id);

std::optional<Snap> snapshot(const desktop::Desktop& d, std::int32_t pid, const std::string& bundle_id,
                             const std::optional<std::string>& pasted);

// `caret_after` is the largest value when the field reports no selection.
Verdict judge(std::string_view before, std::size_t caret_before, std::string_view after,
              std::size_t caret_after, std::optional<std::size_t> pasted_len);

void send(const desktop::Desktop& d, Memory& memory, std::uint64_t combo, const SendTarget& target,
          const app_input::Guard& guard);

}  // namespace send_key
