// The bridge between the pages and the back end. A script that runs at document start gives each page
// `window.__voxquill`: `invoke(cmd, args)` posts {"voxquill-ipc": {id, cmd, args}} to its own window, where
// the desktop's relay (which hears the top frame's page only) takes it to the back end, and returns a
// promise that the back end settles by calling `__resolve(id, ok, value)`; `listen(event, handler)` keeps
// the handler in the page, which `__emit(event, payload)` calls with the payload, and resolves to the
// function that removes it; `platform` is {version, fnKey: {compact, long}, keyNames: {en, zh},
// supportAddress}.
//
// A message must be an object with a u32 `id`, a string `cmd` and an object `args`; anything else is dropped
// with one debug line, and answered with the refusal when it names a valid id. Only the page of a view's
// main frame reaches the back end; what another frame posts, and a message event a script made, arrives as
// {"voxquill-refused": why}, with the call's id when it named one ({"voxquill-refused": why, "id": id}), and
// is dropped, answered with "refused call: " and why when it names an id, so that every call settles. A
// command
// becomes a commands::CommandMessage whose window is the label of the view that sent it (never a value of the
// page); the frame's built-ins ("frame:…") are served here, only for the windows that app_context grants
// them. Answers and events go back by script on the loop queue, their JSON written with invalid UTF-8
// replaced; an answer for a view that closed since the call is dropped, also when a new view has taken its
// label.
//
// Thread rules: messages arrive on the desktop's loop thread; answers may come from any thread (the async
// runtime's pool) and events from any thread; both are delivered in order by tasks of the loop queue, except
// the events for shown windows (`emit_to_shown`, the level), which the desktop runs at once when the window
// is drawn. A call whose text was large (BIG_CALL and more: the arguments' values hold many times that)
// hands the memory it left free back to the system once it is answered, as start-up does after its loads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "application/commands/commands.hpp"
#include "base/app/events.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/desktop_shell.hpp"

namespace bridge {

// The document-start script; its read-only platform record names the key the tap reports as Fn after
// VOXQUILL_FN_KEY and the build's support address.
std::string bridge_script();

// The platform record: {version, fnKey, keyNames, supportAddress}; keyNames is {en, zh}, each the Linux name
// of every key token that is not shown as written (hotkey/key_names.hpp), Fn among them. The support address
// is the build's (the CMake cache variable VOXQUILL_SUPPORT_ADDRESS, empty by default); anything but one
// plain mail address (local part, "@", domain, no spaces, no query or other link syntax) gives the empty
// text, which hides "Report an issue".
vq::json::Value platform_record(const char* fn_key_setting, std::string_view support_address);

// The labels of the key that stands for Fn, {"compact", "long"}, from VOXQUILL_FN_KEY's value as the tap
// reads it (an XKB key name; unset or empty: Right Control; "none": no key, the plain Fn labels). A name
// without a label of its own is shown as written.
vq::json::Value fn_key_labels(const char* setting);
// The record's keyNames.
vq::json::Value key_names_record(const char* fn_key_setting);

// The message's JSON as the reader takes it: a lone UTF-16 surrogate escape (half of a cut emoji) becomes
// U+FFFD, as in outgoing text, and so does invalid UTF-8.
std::string repair_json_text(std::string_view json);

// A well-formed message, or why it was refused and its id when it names a valid one (such a call is
// answered with the refusal; one without an id cannot be). The id is read also from a text that does not
// parse (nested deeper than the JSON reader goes, cut short) when its top-level object gives it once, and
// from the desktop's stand-in {"voxquill-malformed": why, "id": id} for a message that has no JSON form.
struct Message {
  std::uint32_t id = 0;
  std::string cmd;
  vq::json::Value args;
};
struct Refusal {
  std::optional<std::uint32_t> id;
  std::string why;
  bool refused = false;  // the relay refused it (else it could not be read)
};

// The size of a call's text from which its answer is followed by a release of the memory it left free.
inline constexpr std::size_t BIG_CALL = 1 << 20;
vq::Expected<Message, Refusal> read_message(std::string_view json);

// The scripts that settle a call and deliver an event.
std::string resolve_script(std::uint32_t id, bool ok, const vq::json::Value& value);
std::string emit_script(std::string_view event, const vq::json::Value& payload);

// Further receivers of every window event, called after the bridge's own `window_event` (the translation
// window keeps its geometry through one). Any thread; listeners are never removed.
void add_window_listener(std::function<void(const platform::WindowEvent&)> listener);

class WebBridge final : public app::EventEmitter {
 public:
  struct Deps {
    platform::DesktopShell* desktop = nullptr;
    const commands::CommandTable* table = nullptr;
    commands::Spawner spawn;  // the async runtime (nothing: async commands run inline)
    // The framework's parameters of a call from `window` (the stored handle, the runtime state, ...).
    std::function<commands::Context(const std::string& window)> context;
    runtime::SerialQueue* loop = nullptr;  // where answers and events are delivered (the main queue)
    // Every window event, after the bridge's own use of it (the desktop has one receiver: the bridge).
    std::function<void(const platform::WindowEvent&)> window_event;
    // The address `frame:open_url` may write to (nothing: the build's support address).
    std::optional<std::string> support_address;
    // Hands the memory the process holds free back to the system (nothing: platform::release_free_memory).
    std::function<void()> give_back;
  };
  explicit WebBridge(Deps deps);

  // Receives the desktop's messages and window events from now on.
  void attach();
  // One message from the page of `label`.
  void handle_message(const std::string& label, std::string json);

  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override;
  vq::Result<void> emit_to_shown(std::string_view window, std::string_view event,
                                 const vq::json::Value& payload) override;
  vq::Result<void> emit_to(std::string_view window, std::string_view event,
                           const vq::json::Value& payload) override;

 private:
  void answer(const std::string& label, std::uint64_t view, std::uint32_t id, commands::Answer a,
              bool big = false);
  void dispatch(const std::string& label, std::string_view json,
                const std::shared_ptr<std::atomic<bool>>& returned);
  commands::Answer builtin(const std::string& label, const Message& m);
  std::uint64_t view_of(const std::string& label);
  void forget_view(const std::string& label);

  Deps deps_;
  std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> views_;  // label -> the view's generation
  std::uint64_t next_view_ = 1;
};

}  // namespace bridge
