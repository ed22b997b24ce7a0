#include "platform/linux/x11/primary_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/x11/x_display.hpp"

namespace platform::x11 {

struct PrimarySelection::State {
  std::mutex mu;
  std::condition_variable cv;
  DisplayPtr display;
  Window window = 0;
  Atom primary = XA_PRIMARY, targets = 0, utf8 = 0, text = 0, plain = 0, incr = 0, prop = 0;
  std::optional<std::string> offered;  // our text, while we own the selection
  bool own = false;
  // The reading in progress.
  bool reading = false;
  bool answered = false;
  bool in_pieces = false;  // the answer was a text sent in pieces (INCR)
  std::optional<std::string> answer;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;
  bool failed = false;

  ~State() {
    if (thread.joinable()) {
      stop.store(true);
      char b = 1;
      (void)!::write(wake[1], &b, 1);
      thread.join();
    }
    if (display && window) XDestroyWindow(display.get(), window);
    display.reset();
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Under mu: the connection, window and thread, made on first use.
  bool ready() {
    if (display && !connection_broken(display.get())) return true;
    if (failed || display) return false;  // a broken connection is not reopened under a running thread
    display = open_display();
    if (!display) {
      failed = true;
      return false;
    }
    Display* d = display.get();
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    targets = XInternAtom(d, "TARGETS", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    text = XInternAtom(d, "TEXT", False);
    plain = XInternAtom(d, "text/plain;charset=utf-8", False);
    incr = XInternAtom(d, "INCR", False);
    prop = XInternAtom(d, "VOXQUILL_PRIMARY", False);
    XSync(d, False);
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      failed = true;
      return false;
    }
    thread = runtime::named_thread("x-selection", [this] { loop(); });
    return true;
  }

  void loop() {
    Display* d = display.get();
    const int xfd = ConnectionNumber(d);
    while (!stop.load() && !connection_broken(d)) {
      while (!stop.load() && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buf[16];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
      if (fds[0].revents & POLLIN) XEventsQueued(d, QueuedAfterReading);
    }
    std::lock_guard lock(mu);
    own = false;
    answered = true;
    cv.notify_all();
  }

  void handle(const XEvent& ev) {
    Display* d = display.get();
    if (ev.type == SelectionClear && ev.xselectionclear.selection == primary) {
      std::lock_guard lock(mu);
      own = false;
      offered.reset();
      return;
    }
    if (ev.type == SelectionRequest) {
      serve(ev.xselectionrequest);
      return;
    }
    if (ev.type == SelectionNotify && ev.xselection.requestor == window) {
      std::optional<std::string> got;
      bool pieces = false;
      if (ev.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after,
                               &data) == Success &&
            data) {
          // A text sent in pieces (INCR) is more than a paste needs to keep.
          pieces = type == incr;
          if (!pieces && format == 8) got.emplace(reinterpret_cast<const char*>(data), n);
          XFree(data);
        }
      }
      std::lock_guard lock(mu);
      if (reading) {
        answer = std::move(got);
        in_pieces = pieces;
        answered = true;
        cv.notify_all();
      }
    }
  }

  void serve(const XSelectionRequestEvent& req) {
    Display* d = display.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Obsolete clients name no property: the target stands for it.
    const Atom property = req.property != None ? req.property : req.target;
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(mu);
      if (own && req.selection == primary) bytes = offered;
    }
    if (bytes) {
      if (req.target == targets) {
        const Atom list[] = {targets, utf8, XA_STRING, text, plain};
        XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 5);
        reply.property = property;
      } else if (req.target == utf8 || req.target == XA_STRING || req.target == text || req.target == plain) {
        const long max_bytes = std::max(XExtendedMaxRequestSize(d), XMaxRequestSize(d)) * 4 - 256;
        if (static_cast<long>(bytes->size()) <= max_bytes) {
          XChangeProperty(d, req.requestor, property,
                          req.target == utf8 || req.target == plain ? req.target : utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes->data()),
                          static_cast<int>(bytes->size()));
          reply.property = property;
        }
      }
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(d, req.requestor, False, NoEventMask, &out);
    XFlush(d);
  }
};

PrimarySelection::PrimarySelection() : s_(std::make_unique<State>()) {}
PrimarySelection::~PrimarySelection() = default;

std::optional<std::string> PrimarySelection::read() { return read_answered().text; }

Pasteboard::PrimaryRead PrimarySelection::read_answered() {
  std::unique_lock lock(s_->mu);
  if (!s_->ready()) return {true, std::nullopt};
  Display* d = s_->display.get();
  if (s_->own && XGetSelectionOwner(d, s_->primary) == s_->window) return {true, s_->offered};
  if (XGetSelectionOwner(d, s_->primary) == None) return {true, std::nullopt};
  s_->reading = true;
  s_->answered = false;
  s_->in_pieces = false;
  s_->answer.reset();
  XDeleteProperty(d, s_->window, s_->prop);
  XConvertSelection(d, s_->primary, s_->utf8, s_->prop, s_->window, CurrentTime);
  XFlush(d);
  const bool answered = s_->cv.wait_for(lock, PRIMARY_READ_LIMIT, [&] { return s_->answered; });
  s_->reading = false;
  return {answered && !s_->in_pieces, std::exchange(s_->answer, std::nullopt)};
}

vq::Result<void> PrimarySelection::write(std::optional<std::string_view> text) {
  std::lock_guard lock(s_->mu);
  if (!s_->ready()) return vq::fail("no X display for the primary selection");
  Display* d = s_->display.get();
  if (!text) {
    if (s_->own && XGetSelectionOwner(d, s_->primary) == s_->window)
      XSetSelectionOwner(d, s_->primary, None, CurrentTime);
    s_->own = false;
    s_->offered.reset();
    XFlush(d);
    return {};
  }
  s_->offered = std::string(*text);
  XSetSelectionOwner(d, s_->primary, s_->window, CurrentTime);
  s_->own = XGetSelectionOwner(d, s_->primary) == s_->window;
  if (!s_->own) {
    s_->offered.reset();
    return vq::fail("the X server did not give us the primary selection");
  }
  return {};
}

bool PrimarySelection::ours() {
  std::lock_guard lock(s_->mu);
  if (!s_->own || !s_->display || connection_broken(s_->display.get())) return false;
  return XGetSelectionOwner(s_->display.get(), s_->primary) == s_->window;
}

namespace {

class WithPrimary final : public Pasteboard {
 public:
  explicit WithPrimary(std::unique_ptr<Pasteboard> inner) : inner_(std::move(inner)) {}
  std::optional<std::int64_t> change_count() override { return inner_->change_count(); }
  std::optional<std::string> read_text() override { return inner_->read_text(); }
  vq::Result<std::int64_t> write_text(std::string_view text) override { return inner_->write_text(text); }
  std::optional<std::vector<std::string>> types() override { return inner_->types(); }
  std::optional<std::vector<std::string>> types_within(std::chrono::milliseconds within) override {
    return inner_->types_within(within);
  }
  std::optional<std::string> read_type(std::string_view type) override { return inner_->read_type(type); }
  std::optional<std::string> read_text_within(std::chrono::milliseconds within) override {
    return inner_->read_text_within(within);
  }
  std::optional<std::string> read_type_within(std::string_view type,
                                              std::chrono::milliseconds within) override {
    return inner_->read_type_within(type, within);
  }
  vq::Result<std::int64_t> write_items(std::span<const PasteboardItem> items) override {
    return inner_->write_items(items);
  }
  void hand_over_at_exit() override { inner_->hand_over_at_exit(); }
  std::optional<std::string> read_primary_text() override { return primary_.read(); }
  PrimaryRead read_primary() override { return primary_.read_answered(); }
  vq::Result<void> write_primary_text(std::optional<std::string_view> text) override {
    return primary_.write(text);
  }
  bool primary_is_ours() override { return primary_.ours(); }

 private:
  std::unique_ptr<Pasteboard> inner_;
  PrimarySelection primary_;
};

}  // namespace

std::unique_ptr<Pasteboard> with_x11_primary(std::unique_ptr<Pasteboard> inner) {
  return std::make_unique<WithPrimary>(std::move(inner));
}

}  // namespace platform::x11
