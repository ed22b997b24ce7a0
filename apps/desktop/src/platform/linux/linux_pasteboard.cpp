#include "platform/linux/linux_pasteboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/glib/main_context_thread.hpp"

namespace platform {

namespace {

constexpr auto WAIT = std::chrono::seconds(1);

// One bounded read: the owner's bytes, once GTK has them (or has given up). Shared by the reader, who may
// stop waiting, and GTK's callback, which comes in any case (GTK ends an unanswered request itself).
struct PendingRead {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> bytes;
  std::optional<std::vector<std::string>> types;  // a request for the list of types
  GMainLoop* nested = nullptr;  // the reader's own loop, when it reads on the GTK thread itself

  void finish(std::optional<std::string> got) {
    std::lock_guard lock(mu);
    bytes = std::move(got);
    end();
  }
  void finish_types(std::optional<std::vector<std::string>> got) {
    std::lock_guard lock(mu);
    types = std::move(got);
    end();
  }

 private:
  void end() {
    done = true;
    if (nested) g_main_loop_quit(nested);
    cv.notify_all();
  }
};

using PendingHold = std::shared_ptr<PendingRead>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingHold> hold(static_cast<PendingHold*>(data));
  (*hold)->finish(text ? std::optional<std::string>(text) : std::nullopt);
}

void on_contents(GtkClipboard*, GtkSelectionData* sd, gpointer data) {
  std::unique_ptr<PendingHold> hold(static_cast<PendingHold*>(data));
  std::optional<std::string> out;
  gint len = -1;
  const guchar* bytes = sd ? gtk_selection_data_get_data_with_length(sd, &len) : nullptr;
  if (sd && len >= 0)
    out = bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
  (*hold)->finish(std::move(out));
}

// The offered types, text aliases and the selection protocol's own targets left out (plain text once).
std::vector<std::string> offered_types(const GdkAtom* atoms, gint n) {
  std::vector<std::string> out;
  bool text = false;
  for (gint i = 0; i < n; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    std::string s = name ? name : "";
    g_free(name);
    if (s.empty() || Pasteboard::is_meta_target(s)) continue;
    if (Pasteboard::is_text_alias(s)) {
      if (!text) out.emplace_back(TEXT_TYPE);
      text = true;
      continue;
    }
    out.push_back(s);
  }
  return out;
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer data) {
  std::unique_ptr<PendingHold> hold(static_cast<PendingHold*>(data));
  // No list at all (no owner, or one that refused TARGETS) reads as no types, as GTK's own wait has it.
  (*hold)->finish_types(n > 0 && atoms ? offered_types(atoms, n) : std::vector<std::string>());
}

gboolean on_read_timeout(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

class LinuxPasteboard final : public Pasteboard {
 public:
  ~LinuxPasteboard() override {
    if (!ready_) return;
    // The GTK thread serves the whole process and outlives this role: leave it as we found it.
    (void)on_gtk<bool>([this] {
      g_signal_handler_disconnect(clip_, handler_);
      if (gtk_clipboard_get_owner(clip_) == owner_) gtk_clipboard_clear(clip_);
      g_object_set_data(owner_, "pasteboard", nullptr);
      g_object_unref(owner_);
      return true;
    });
  }

  std::optional<std::int64_t> change_count() override {
    if (!start()) return std::nullopt;
    return count_.load();
  }

  std::optional<std::string> read_text() override {
    auto r = on_gtk<std::optional<std::string>>([this] {
      gchar* t = gtk_clipboard_wait_for_text(clip_);
      if (!t) return std::optional<std::string>();
      std::string out = t;
      g_free(t);
      return std::optional<std::string>(out);
    });
    return r ? *r : std::nullopt;
  }

  vq::Result<std::int64_t> write_text(std::string_view text) override {
    PasteboardItem item{std::string(TEXT_TYPE), std::string(text)};
    return write_items(std::span<const PasteboardItem>(&item, 1));
  }

  std::optional<std::vector<std::string>> types() override { return types_within(WAIT); }

  // The owner's list, asked without GTK's own blocking wait (which holds the GTK thread for as long as an
  // owner that never answers TARGETS makes it): nothing once `within` passed.
  std::optional<std::vector<std::string>> types_within(std::chrono::milliseconds within) override {
    auto pending = bounded_request(
        [](GtkClipboard* clip, PendingHold* hold) { gtk_clipboard_request_targets(clip, &on_targets, hold); },
        within);
    if (!pending) return std::nullopt;
    return pending->types;
  }

  std::optional<std::string> read_type(std::string_view type) override {
    if (is_text_alias(type)) return read_text();
    const std::string name(type);
    auto r = on_gtk<std::optional<std::string>>([this, name] {
      GtkSelectionData* sd = gtk_clipboard_wait_for_contents(clip_, gdk_atom_intern(name.c_str(), FALSE));
      if (!sd) return std::optional<std::string>();
      gint len = 0;
      const guchar* data = gtk_selection_data_get_data_with_length(sd, &len);
      std::optional<std::string> out;
      if (data && len >= 0) out = std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
      gtk_selection_data_free(sd);
      return out;
    });
    return r ? *r : std::nullopt;
  }

  std::optional<std::string> read_text_within(std::chrono::milliseconds within) override {
    return bounded_read(std::nullopt, within);
  }

  std::optional<std::string> read_type_within(std::string_view type,
                                              std::chrono::milliseconds within) override {
    if (is_text_alias(type)) return bounded_read(std::nullopt, within);
    return bounded_read(std::string(type), within);
  }

  vq::Result<std::int64_t> write_items(std::span<const PasteboardItem> items) override {
    auto copy = std::make_shared<std::vector<PasteboardItem>>(items.begin(), items.end());
    auto r = on_gtk<bool>([this, copy] {
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      for (guint i = 0; i < copy->size(); ++i) {
        const auto& item = (*copy)[i];
        if (is_text_alias(item.type))
          gtk_target_list_add_text_targets(list, i);
        else
          gtk_target_list_add(list, gdk_atom_intern(item.type.c_str(), FALSE), 0, i);
      }
      gint n = 0;
      GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
      gtk_target_list_unref(list);
      served_ = copy;
      count_.fetch_add(1);
      bool ok = true;
      if (n == 0) {
        gtk_clipboard_clear(clip_);
      } else {
        ok = gtk_clipboard_set_with_owner(clip_, table, static_cast<guint>(n), &LinuxPasteboard::serve,
                                          &LinuxPasteboard::cleared, owner_);
        if (ok) gtk_clipboard_set_can_store(clip_, nullptr, 0);
      }
      gtk_target_table_free(table, n);
      return ok;
    });
    if (!r) return vq::fail("no general pasteboard");
    if (!*r) return vq::fail("pasteboard write failed");
    return count_.load();
  }

  void hand_over_at_exit() override {
    if (!started_) return;
    (void)on_gtk<bool>([this] {
      gtk_clipboard_store(clip_);
      return true;
    });
  }

 private:
  static void serve(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer owner) {
    auto* self = static_cast<LinuxPasteboard*>(g_object_get_data(G_OBJECT(owner), "pasteboard"));
    if (!self || !self->served_ || info >= self->served_->size()) return;
    const auto& item = (*self->served_)[info];
    if (is_text_alias(item.type))
      gtk_selection_data_set_text(sd, item.bytes.data(), static_cast<gint>(item.bytes.size()));
    else
      gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                             reinterpret_cast<const guchar*>(item.bytes.data()),
                             static_cast<gint>(item.bytes.size()));
  }
  static void cleared(GtkClipboard*, gpointer) {}

  static void owner_changed(GtkClipboard* clip, GdkEvent*, gpointer data) {
    auto* self = static_cast<LinuxPasteboard*>(data);
    if (gtk_clipboard_get_owner(clip) != G_OBJECT(self->owner_)) self->count_.fetch_add(1);
  }

  bool start() {
    std::lock_guard lock(start_mu_);
    if (started_) return ready_;
    started_ = true;
    if (!glib::gtk_ready()) return false;
    ready_ = true;  // on_gtk may run now
    auto set_up = on_gtk<bool>([this] {
      clip_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      owner_ = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
      g_object_set_data(owner_, "pasteboard", this);
      handler_ = g_signal_connect(clip_, "owner-change", G_CALLBACK(&LinuxPasteboard::owner_changed), this);
      return true;
    });
    ready_ = set_up.value_or(false);
    return ready_;
  }

  // Asks the owner for a type (plain text when none) without GTK's own blocking wait, and waits for the
  // bytes at most `within`.
  std::optional<std::string> bounded_read(std::optional<std::string> type, std::chrono::milliseconds within) {
    auto pending = bounded_request(
        [type](GtkClipboard* clip, PendingHold* hold) {
          if (type)
            gtk_clipboard_request_contents(clip, gdk_atom_intern(type->c_str(), FALSE), &on_contents, hold);
          else
            gtk_clipboard_request_text(clip, &on_text, hold);
        },
        within);
    if (!pending) return std::nullopt;
    return pending->bytes;
  }

  // Makes a request of the owner on the GTK thread and waits for its answer at most `within`: on the GTK
  // thread itself in a loop of its own, elsewhere on the answer. Nothing when none came in time.
  PendingHold bounded_request(std::function<void(GtkClipboard*, PendingHold*)> request,
                              std::chrono::milliseconds within) {
    if (!ready_ && !start()) return nullptr;
    auto pending = std::make_shared<PendingRead>();
    GtkClipboard* clip = clip_;
    auto ask = [clip, pending, request] { request(clip, new PendingHold(pending)); };
    if (glib::on_main_context_thread()) {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      {
        std::lock_guard lock(pending->mu);
        pending->nested = loop;
      }
      ask();
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(within.count(), 0)));
      g_source_set_callback(timer, &on_read_timeout, loop, nullptr);
      g_source_attach(timer, nullptr);
      bool waiting = false;
      {
        std::lock_guard lock(pending->mu);
        waiting = !pending->done;
      }
      if (waiting) g_main_loop_run(loop);
      std::lock_guard lock(pending->mu);
      pending->nested = nullptr;
      g_source_destroy(timer);
      g_source_unref(timer);
      g_main_loop_unref(loop);
      return pending->done ? pending : nullptr;
    }
    glib::post_to_main_context(ask);
    std::unique_lock lock(pending->mu);
    if (!pending->cv.wait_for(lock, within, [&] { return pending->done; })) return nullptr;
    return pending;
  }

  // Runs `f` on the GTK thread (the main-context thread); nothing when it did not answer within 1 s.
  template <class R>
  std::optional<R> on_gtk(std::function<R()> f) {
    if (!ready_ && !start()) return std::nullopt;
    return glib::call_on_main_context<R>(std::move(f), WAIT);
  }

  std::mutex start_mu_;
  bool started_ = false;
  std::atomic<bool> ready_{false};
  gulong handler_ = 0;
  GtkClipboard* clip_ = nullptr;
  GObject* owner_ = nullptr;
  std::shared_ptr<std::vector<PasteboardItem>> served_;  // touched on the GTK thread only
  std::atomic<std::int64_t> count_{1};
};

}  // namespace

std::unique_ptr<Pasteboard> make_linux_pasteboard() { return std::make_unique<LinuxPasteboard>(); }

}  // namespace platform
