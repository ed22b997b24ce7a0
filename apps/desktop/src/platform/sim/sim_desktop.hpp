// The simulated desktop: one object that plays the workspace, pasteboard, keys and accessibility roles over
// one shared state, so that a paste written to its pasteboard and a Command-V posted to an application land
// in that application's focused field. Tests script it through the control surface below:
//   applications {pid, name, id, launch time, running} with key behaviour: a paste applied at once, late
//   (the pasteboard read when it falls due), never, or as a third value; Return that sends, breaks the line,
//   or sends only with Command (or Control); relaunch keeps the pid and gives a new launch time; a typed-item
//   pasteboard with a change count, foreign writers, failures and types that never answer; an accessibility
//   tree per application (UTF-16 ranges; failing attributes and hangs per element; elements that show only
//   a while after the tree is switched on; keys that reach another element than the one the tree names
//   focused); every posted stroke, per process or session.
// Late effects fall due on the desktop's clock and show at the next read. A hung element makes a timed call
// wait 1 s on that clock (or the shorter bound its caller gave) and answer "not available" (the desktop-wide
// focus too, when it lies in a hung element); an untimed call waits until the hang is lifted. An outage is
// such a spell for a stretch of the clock only: a call made within it hangs or fails at once. The caller's
// own bound (platform::AxBound, its time left counted on this clock) holds for every call: none waits past
// it, and one made after it fails at once.
// Thread rules: every member may be called from any thread; one lock guards the state and is released while
// a hung call waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "platform/accessibility.hpp"
#include "platform/keys.hpp"
#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace platform {

class SimDesktop final : public Workspace, public Pasteboard, public Keys, public Accessibility {
 public:
  enum class PasteBehaviour { Applied, Late, Never, ThirdValue };
  // Which Return combination sends. Plain and Shift-Return break the line unless they send; with ControlSends
  // Command-Return breaks it too; with BreaksLine every combination does.
  enum class ReturnBehaviour { Sends, BreaksLine, CommandSends, ControlSends };

  struct App {
    std::int32_t pid = 0;
    std::string name;
    std::string bundle_id;
    LaunchTime launch_time = 0;
    bool running = true;
    PasteBehaviour paste = PasteBehaviour::Applied;
    runtime::Duration paste_delay{};  // for Late
    std::string third_value;          // for ThirdValue
    ReturnBehaviour ret = ReturnBehaviour::Sends;
    bool refuses_activation = false;
    // A terminal that pastes the primary selection with Shift+Insert (and ignores the paste stroke).
    bool pastes_primary = false;
    // On the accessibility bus (its application element named) only this long after it was last woken;
    // none: always. An application that never joins (xterm): a long time.
    std::optional<runtime::Duration> on_bus_after_wake;
  };

  // One element of an application's tree. `value` absent: "AXValue" not available.
  struct Node {
    std::int32_t pid = 0;
    std::string role = "AXTextField";
    std::string subrole;
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::string> url;
    std::vector<std::string> classes;
    std::optional<AxRange> selection;
    bool enabled = true;
    bool settable = true;
    int parent = -1;
    // In its application's tree only this long after the tree was last switched on (a tree built on
    // request comes up over a while); none: always. Focused before then, the focus is named on its nearest
    // ancestor in the tree.
    std::optional<runtime::Duration> shown_after_wake;
  };

  struct Posted {
    std::optional<std::int32_t> pid;  // nothing: posted to the session
    KeyStroke stroke;
    bool operator==(const Posted&) const = default;
  };

  explicit SimDesktop(runtime::Clock& clock);

  runtime::Clock& clock() const { return clock_; }

  // ---- applications ----
  void add_app(App app);
  void set_frontmost(std::optional<std::int32_t> pid);
  void quit(std::int32_t pid);
  // The same pid runs again with a later launch time; its tree is kept, its focus cleared.
  void relaunch(std::int32_t pid);
  void set_app(std::int32_t pid, const std::function<void(App&)>& change);
  std::optional<App> app(std::int32_t pid) const;
  std::vector<std::int32_t> activations() const;

  // ---- accessibility tree ----
  // Adds an element; answers its id. A node's window is its top-most ancestor.
  int add_node(Node node);
  void change_node(int id, const std::function<void(Node&)>& change);
  Node node(int id) const;
  void focus(std::int32_t pid, std::optional<int> node);
  // Keys reach this element of the application while its tree names `focus`'s element focused (a web page
  // whose field took the focus before its accessibility came on names its document); nothing: keys follow
  // `focus` again.
  void keys_to(std::int32_t pid, std::optional<int> node);
  // The desktop-wide focus belongs to another process's element (a floating panel), or follows the
  // frontmost application again (nothing).
  void set_system_focus(std::optional<int> node);
  // Reads of this attribute of this element fail with `error`.
  void fail_attribute(int id, const std::string& name, int error = AX_ERROR_CANNOT_COMPLETE);
  void hang(int id, bool hung);
  // Calls on the element made in [from, until) on the clock hang (as above) or, with `hangs` false, fail at
  // once with AX_ERROR_CANNOT_COMPLETE.
  void outage(int id, runtime::TimePoint from, runtime::TimePoint until, bool hangs);
  // Applications that had their tree switched on.
  std::vector<std::int32_t> manual_accessibility() const;
  // Element id behind a handle (for assertions), -1 for none.
  int id_of(const AxElement& e) const;

  // ---- pasteboard ----
  std::vector<PasteboardItem> items() const;
  // Another application replaces the contents.
  void foreign_write(std::vector<PasteboardItem> items);
  // Right after our next own write, another application replaces the contents.
  void foreign_write_after_next_write(std::vector<PasteboardItem> items);
  void set_pasteboard_available(bool available);
  void fail_pasteboard_writes(bool fail);
  // The owner lists these types but never sends them: a read waits 1 s on the clock (the backends' limit)
  // and answers nothing.
  void silence_pasteboard_types(std::set<std::string> types);
  // The primary selection: what it offers now (nothing: no owner), and another application selecting text.
  std::optional<std::string> primary() const;
  void foreign_select(std::optional<std::string> text);
  // The other application that holds the primary selection answers no read of it: a read waits 300 ms on
  // the clock (the X11 backend's limit) and gets nothing; its selection stays until somebody takes it.
  void mute_primary_owner(bool mute);
  bool handed_over() const;

  // ---- keys ----
  std::vector<Posted> posted() const;
  void refuse_posts(bool refuse);

  // Workspace
  std::optional<AppInfo> frontmost() override;
  std::optional<LaunchTime> launch_time(std::int32_t pid) override;
  bool is_running(std::int32_t pid) override;
  bool activate(std::int32_t pid) override;
  // Pasteboard
  std::optional<std::int64_t> change_count() override;
  std::optional<std::string> read_text() override;
  vq::Result<std::int64_t> write_text(std::string_view text) override;
  std::optional<std::vector<std::string>> types() override;
  std::optional<std::string> read_type(std::string_view type) override;
  std::optional<std::string> read_text_within(std::chrono::milliseconds within) override;
  std::optional<std::string> read_type_within(std::string_view type,
                                              std::chrono::milliseconds within) override;
  vq::Result<std::int64_t> write_items(std::span<const PasteboardItem> items) override;
  void hand_over_at_exit() override;
  std::optional<std::string> read_primary_text() override;
  PrimaryRead read_primary() override;
  vq::Result<void> write_primary_text(std::optional<std::string_view> text) override;
  bool primary_is_ours() override;
  // Keys
  vq::Result<void> post_to_pid(std::int32_t pid, KeyStroke stroke) override;
  vq::Result<void> post_session(KeyStroke stroke) override;
  KeyStroke paste_stroke(std::int32_t pid) override;
  std::vector<std::uint64_t> send_combinations() const override;
  // Accessibility
  AxElement application(std::int32_t pid) override;
  AxElement application_untimed(std::int32_t pid) override;
  AxElement system_focus() override;
  AxElement focused_of(const AxElement& app) override;
  AxRead<AxElement> focused_window(const AxElement& app) override;
  AxRead<AxElement> focused_in_window(const AxElement& window) override;
  std::optional<std::int32_t> pid_of(const AxElement& e) override;
  bool same(const AxElement& a, const AxElement& b) override;
  AxRead<std::string> string_attribute(const AxElement& e, std::string_view name) override;
  AxRead<std::string> string_attribute_within(const AxElement& e, std::string_view name,
                                              std::chrono::milliseconds within) override;
  std::vector<std::string> class_list(const AxElement& e) override;
  std::vector<AxElement> children(const AxElement& e) override;
  std::vector<AxElement> text_fields_in(const AxElement& e, size_t limit) override;
  AxElement parent(const AxElement& e) override;
  std::optional<AxRange> selected_range(const AxElement& e) override;
  bool set_selected_range(const AxElement& e, AxRange r) override;
  AxRead<bool> enabled(const AxElement& e) override;
  AxRead<bool> value_settable(const AxElement& e) override;
  bool enable_manual_accessibility(std::int32_t pid) override;
  // The desktop's accessibility switch (on unless a test turns it off); a wake turns it on.
  void set_desktop_accessibility(bool on);

  // The desktop's element handles (an element of one application, or the application itself).
  struct Handle;

 private:
  // A late paste: handled when it falls due, with what the pasteboard (or the primary selection) holds then,
  // as a slow application reads it only once it gets to the stroke.
  struct Pending {
    runtime::TimePoint due;
    int node;
    bool primary = false;
  };
  using Lock = std::unique_lock<std::mutex>;

  AxElement make(int node, std::int32_t app_pid, bool timed) const;
  struct Outage {
    runtime::TimePoint from, until;
    bool hangs = true;
  };
  // Waits out a hang of the element's node (lock released meanwhile; a timed call at most `bound`); false:
  // the call is not available.
  bool pass(Lock& lock, const AxElement& e, std::string_view attribute, int* error = nullptr,
            std::chrono::milliseconds bound = std::chrono::seconds(1));
  AxRead<std::string> read_attribute(Lock& lock, const AxElement& e, std::string_view name,
                                     std::chrono::milliseconds bound);
  AxRead<bool> flag(const AxElement& e, std::string_view attribute, bool Node::*field);
  void apply_due(const Lock& lock);
  void deliver(const Lock& lock, std::int32_t pid, KeyStroke stroke);
  // What a paste takes: the pasteboard's plain text, or the primary selection.
  std::string paste_source(bool primary) const;
  // The paste of `text` into the node: its value and caret afterwards.
  void paste_into(Node& n, std::string_view text);
  std::optional<int> focused_node(const Lock& lock, std::int32_t pid) const;
  // Whether the element is in its application's tree by now (see Node::shown_after_wake).
  bool shown(const Lock& lock, const Node& n) const;
  bool on_bus(const Lock& lock, const App& a) const;
  std::int64_t bump_write(Lock& lock, std::vector<PasteboardItem> items);

  runtime::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::int32_t, App> apps_;
  std::optional<std::int32_t> frontmost_;
  std::vector<std::int32_t> activations_;
  std::vector<Node> nodes_;
  std::map<std::int32_t, int> focus_;
  std::map<std::int32_t, int> keys_to_;
  std::optional<int> system_focus_;
  std::map<std::pair<int, std::string>, int> failing_;
  std::set<int> hung_;
  std::multimap<int, Outage> outages_;
  std::vector<std::int32_t> manual_;
  std::map<std::int32_t, runtime::TimePoint> woken_at_;
  bool desktop_accessibility_ = true;
  std::vector<Pending> pending_;
  std::vector<PasteboardItem> items_;
  std::int64_t change_count_ = 1;
  std::optional<std::vector<PasteboardItem>> foreign_after_write_;
  bool pasteboard_available_ = true;
  bool fail_writes_ = false;
  std::set<std::string> silent_types_;
  std::optional<std::string> primary_;
  bool primary_ours_ = false;
  bool primary_owner_mute_ = false;
  bool handed_over_ = false;
  std::vector<Posted> posted_;
  bool refuse_posts_ = false;
};

}  // namespace platform
