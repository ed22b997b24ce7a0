// Pasting a text into the focused field of another application and finding out whether it arrived: the text
// goes to the pasteboard, the target is brought to the front and its field checked, the paste stroke is
// posted to that one process, and the field's value is watched until it shows the expected result or 300 ms
// have passed; a field that still shows its old value then, or answers no read, is watched on for up to 2 s
// after the stroke (a target that handles the paste late), each read cut to the time left, and the
// pasteboard is never restored before that verdict. A web page that names its document focused with no caret
// (its field's focus unknown to the tree) is watched in all its fields, the paste confirmed in the one that
// takes it; one where no field shows it is Unconfirmed, never Failed.
// Afterwards the user's pasteboard is restored (every type it held, never over somebody else's newer write)
// or the text is left there, as the caller's policy says. A terminal that pastes the primary selection
// (Shift+Insert) gets the text there instead, and the primary selection is put back afterwards; the
// pasteboard then stays the user's unless the policy keeps a copy (Keep, or a failed paste); when the
// selection's owner does not answer its read, the selection stays with it and nothing is posted. Thread
// rules: any thread but the one running the desktop's main queue; every insertion holds the paste lock
// (app_input::paste_lock) from start to end, the confirmation callback included, and no longer than its
// bound (LOOK_LIMIT and below) on any application's account.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/desktop/desktop.hpp"
#include "input/ax_text/ax_text.hpp"

namespace app_input {

using desktop::Desktop;

// One run of an application: a reused process id has another launch time.
struct ProcessTarget {
  platform::LaunchTime launch_time = 0;
  std::int32_t pid = 0;
  bool is_current(const Desktop& d) const;
};

struct FrontmostTarget {};
struct ProcessPasteTarget {
  std::optional<ProcessTarget> target;  // absent: the insertion fails without a key stroke
};
struct FieldTarget {
  std::int32_t pid = 0;
  ax_text::Element element;
  std::string value;
  platform::AxRange selection;
};
using PasteTarget = std::variant<FrontmostTarget, ProcessPasteTarget, FieldTarget>;

enum class ClipboardPolicy : std::uint8_t { Keep = 0, KeepUnlessPasted = 1, Restore = 2 };

enum class PasteOutcome : std::uint8_t { Pasted = 0, Failed = 1, Unconfirmed = 2 };
std::string_view outcome_name(PasteOutcome o);

// Runs the action only while the caller's work is current; false without running it otherwise.
using Guard = std::function<bool(const std::function<bool()>&)>;
Guard always_guard();

using ConfirmCallback = std::function<void(const ax_text::Element& field, const std::string& value)>;

inline constexpr std::chrono::milliseconds ACTIVATION_SETTLE{200};
inline constexpr std::chrono::milliseconds WRITE_SETTLE{20};
inline constexpr std::chrono::milliseconds CONFIRM_POLL{30};
inline constexpr std::chrono::milliseconds CONFIRM_WINDOW{300};
// After a wake that switched the application's tree on, the tree comes up over a while: a focus not named
// yet is looked for once more WAKE_RETRY later (when the first look was quicker than that; up to WAKE_SETTLE
// when the wake switched the desktop's accessibility on, while the application is on the bus, as every
// application that can joins then), and a focus with
// no caret (a container Chromium names focused until its field is in the tree, a web page that names its
// document but lists no field yet) is looked at again every WAKE_RETRY up to WAKE_SETTLE after the wake.
// Firefox lists a page's fields some 50 ms after naming its document, 200 to 400 ms after the wake; the bound
// leaves a loaded machine a few times that, and is what the first paste into a focus without a caret (a
// button, a page without any field) costs, once per application.
inline constexpr std::chrono::milliseconds WAKE_RETRY{150};
inline constexpr std::chrono::milliseconds WAKE_SETTLE{1000};
// A field that still shows its old value at the fast verdict (CONFIRM_WINDOW), or whose read failed or
// timed out, is read again every LATE_PASTE_POLL until LATE_PASTE_LIMIT after the stroke: a target that
// handles the paste late still confirms it. Old to the end fails; no answer to the end is Unconfirmed.
inline constexpr std::chrono::milliseconds LATE_PASTE_POLL{50};
inline constexpr std::chrono::milliseconds LATE_PASTE_LIMIT{2000};
// Every read of the field while it is watched is cut to the time left until LATE_PASTE_LIMIT, but given at
// least this long: the verdict comes by LATE_PASTE_LIMIT + LATE_READ_MIN after the stroke, one deadline that
// all the reads of a look share, however many fields a page has.
inline constexpr std::chrono::milliseconds LATE_READ_MIN{100};
// The paste lock is never held waiting for an application past the paste's own bound, whatever it answers
// or withholds: every accessibility call from the first look at the field to the stroke ends by LOOK_LIMIT
// after that look (the looks after a wake, WAKE_SETTLE, a last read's own bound of 2 s and the check before
// the stroke); every call of the watch after the stroke by LATE_PASTE_LIMIT + WATCH_SLACK (a look begun at
// the limit reads its three attributes); every call of the confirmation callback (a quick send) by
// CALLBACK_LIMIT after it began. A call past its bound answers "not available" at once.
inline constexpr std::chrono::milliseconds LOOK_LIMIT{3500};
inline constexpr std::chrono::milliseconds WATCH_SLACK{3 * LATE_READ_MIN};
inline constexpr std::chrono::milliseconds CALLBACK_LIMIT{5000};

// The most fields of a web page that a paste into the page is looked for in.
inline constexpr size_t PAGE_FIELDS_MAX = 32;

// A field of a web page and the value it held before the paste.
struct PageField {
  ax_text::Element element;
  std::string value;
};

struct FieldSnapshot {
  std::optional<platform::AxRange> selection;
  std::optional<std::string> value;  // the baseline
  ax_text::Element element;
  bool terminal = false;  // a terminal's screen: its text is compared without the breaks of its rows
  // A web page that names its document focused, with no caret: the field that has the page's focus is not
  // named (Firefox, when its accessibility came on after the field took the focus, until the focus moves).
  // The paste lands in one of its fields, listed with their values.
  bool page = false;
  std::vector<PageField> page_fields;
  // The application element the focus was looked up in (null: none was found). A snapshot lives for one
  // paste, and its re-check asks that same application again rather than looking it up anew.
  platform::AxElement app;

  static std::optional<FieldSnapshot> capture(const Desktop& d, std::int32_t pid);
  bool still_focused(const Desktop& d, std::int32_t pid) const;
  // What the field should hold once `text` is pasted.
  std::optional<std::string> expected(std::string_view text) const;
  PasteOutcome confirm(const Desktop& d, std::int32_t pid, const std::string& expected,
                       runtime::TimePoint t0) const;
  // The same watch over the page's fields: Pasted once exactly one of them reads its old value with `text`
  // put in at one place, that field and its value then in `landed`. Fields that all keep their values to
  // the end are no failure (the paste may have gone where no listed field is): Unconfirmed.
  PasteOutcome confirm_in_page(const Desktop& d, std::int32_t pid, std::string_view text,
                               runtime::TimePoint t0, std::optional<PageField>& landed) const;
};

// Whether `after` is `before` with `text` put in at one place: at a caret, or over a selected range.
bool inserted_once(std::string_view before, std::string_view after, std::string_view text);

// The value `text` leaves in a field holding `value` with `selection` (UTF-16); nothing when the selection
// cannot be placed in the value.
std::optional<std::string> splice(std::string_view value, platform::AxRange selection, std::string_view text);

// Why a paste whose stroke went out could not be confirmed.
inline constexpr std::string_view NO_FIELD_FOUND = "no focused field was found";
inline constexpr std::string_view FIELD_NOT_READ = "the field's text or caret could not be read";
inline constexpr std::string_view FIELD_SHOWS_OTHER = "the field did not show the expected text";

// Whether a field's value reads as `text`: the same bytes, or for a terminal the same once the line breaks
// between its rows are left out (a line wrapped at the right margin has none).
bool reads_as(std::string_view field, std::string_view text, bool terminal);

struct PasteResult {
  bool left_on_pasteboard = false;
  PasteOutcome outcome = PasteOutcome::Failed;
  std::string_view unconfirmed_why = {};  // set with Unconfirmed
};

// The log line of an Unconfirmed paste. The stroke was delivered: it is no failure, and the text is where the
// user can paste it again should it not have landed.
std::string not_confirmed_line(const PasteResult& r);

PasteResult paste_text(const Desktop& d, std::string_view text, ClipboardPolicy policy,
                       const PasteTarget& target, const Guard& guard, const ConfirmCallback& on_confirmed);

}  // namespace app_input
