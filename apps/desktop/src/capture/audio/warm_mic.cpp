#include "capture/audio/warm_mic.hpp"

#include <limits>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/thread_name.hpp"
#include "capture/mic_permission/mic_permission.hpp"

namespace audio {
namespace {
std::string name_or_none(const std::optional<std::string>& name) { return name ? *name : "none"; }
}  // namespace

WarmMic::WarmMic(AudioEnv env, DebugLog dbg) : env_(std::move(env)), dbg_(std::move(dbg)) {}

WarmMic::~WarmMic() {
  {
    std::lock_guard lock(tx_mu_);
    if (tx_) tx_->close();
  }
  if (owner_.joinable()) owner_.join();
}

void WarmMic::ensure_engine(const StopFlag& stop) {
  std::lock_guard engine(engine_mu_);
  if (!engine_stop_) engine_stop_ = stop;
  if (engine_stop_.get() != stop.get()) return;
  std::lock_guard lock(tx_mu_);
  if (tx_) return;
  auto commands = std::make_shared<runtime::Channel<MicCmd>>(std::numeric_limits<size_t>::max(), *env_.clock);
  auto acks = std::make_shared<runtime::Channel<Ack>>(std::numeric_limits<size_t>::max(), *env_.clock);
  {
    std::lock_guard ack(ack_mu_);
    if (!ack_) ack_ = acks;
  }
  tx_ = commands;
  owner_ = runtime::named_thread(
      "warm-mic", [this, flag = engine_stop_, commands, acks] { owner_loop(flag, commands, acks); });
}

vq::Result<ContinuousRecorder> WarmMic::acquire(const StopFlag& stop) {
  if (permissions::mic_permission_blocks(permissions::mic_permission_status(*env_.input))) {
    return vq::Unexpected(recording_error(RecordingError::MicrophonePermissionOff));
  }
  ensure_engine(stop);
  const bool ours = [&] {
    std::lock_guard engine(engine_mu_);
    return engine_stop_.get() == stop.get();
  }();
  std::shared_ptr<runtime::Channel<Ack>> acks;
  std::shared_ptr<runtime::Channel<MicCmd>> commands;
  {
    std::lock_guard lock(ack_mu_);
    acks = ack_;
  }
  {
    std::lock_guard lock(tx_mu_);
    commands = tx_;
  }
  if (ours && acks && commands) {
    bool warm_ok = false;
    {
      std::lock_guard lock(ack_mu_);
      while (acks->try_recv()) {
        // a late answer of an earlier start
      }
    }
    bool sent = false;
    {
      std::lock_guard lock(tx_mu_);
      sent = commands->try_send(MicCmd::Start) == runtime::SendStatus::Sent;
    }
    if (sent) {
      std::lock_guard lock(ack_mu_);
      std::optional<Ack> ack = acks->recv_for(WARM_ACK_WAIT);
      if (!ack) {
        dbg_(std::string("WARM acquire: no ack (") + (acks->is_drained() ? "Disconnected" : "Timeout") + ")");
      } else if (!*ack) {
        dbg_("WARM acquire: start failed: " + ack->error().message());
      } else {
        warm_ok = true;
      }
    }
    if (warm_ok) {
      std::optional<MicPipes> pipes;
      {
        std::lock_guard lock(parked_mu_);
        pipes = std::exchange(parked_, std::nullopt);
      }
      if (!pipes) {
        dbg_("WARM acquire: pipes not returned (previous session still alive?)");
      } else {
        while (pipes->rx->try_recv()) {
          // audio from before this start
        }
        return ContinuousRecorder::from_parts(env_, std::move(*pipes), stop, true,
                                              [this](MicPipes p) { give_back(std::move(p)); });
      }
    }
  }
  return ContinuousRecorder::create(env_, stop);
}

void WarmMic::give_back(MicPipes pipes) {
  {
    std::lock_guard lock(parked_mu_);
    parked_ = std::move(pipes);
  }
  std::lock_guard lock(tx_mu_);
  if (tx_) (void)tx_->try_send(MicCmd::Stop);  // a closed channel: nobody to pause the stream
}

void WarmMic::owner_loop(StopFlag stop, std::shared_ptr<runtime::Channel<MicCmd>> commands,
                         std::shared_ptr<runtime::Channel<Ack>> acks) {
  std::optional<Held> held;
  // A waiting acquire hears of this thread's end at once instead of after its whole wait.
  struct CloseAcks {
    runtime::Channel<Ack>& acks;
    ~CloseAcks() { acks.close(); }
  } close_acks{*acks};
  for (;;) {
    std::optional<MicCmd> cmd = commands->recv_until(env_.clock->now() + WARM_IDLE_RELEASE);
    if (!cmd) {
      if (commands->is_drained()) return;  // the held stream goes with this frame
      // A stream whose pipes are lent out is in use however long the dictation runs; its idle time
      // starts with the Stop that gives them back.
      const bool lent = [&] {
        std::lock_guard lock(parked_mu_);
        return held && !parked_;
      }();
      if (lent) continue;
      if (held) {
        held.reset();
        env_.clock->sleep_for(env_.settle);
      }
      std::lock_guard lock(parked_mu_);
      parked_.reset();
      continue;
    }
    if (*cmd == MicCmd::Stop) {
      if (held) (void)held->stream->pause();  // an error is ignored
      continue;
    }
    handle_start(stop, held, *acks);
  }
}

void WarmMic::handle_start(const StopFlag& stop, std::optional<Held>& held, runtime::Channel<Ack>& acks) {
  std::optional<std::string> current;
  if (auto device = env_.input->default_device(); device && !device->name.empty()) current = device->name;
  bool parked_dead = false;
  {
    std::lock_guard lock(parked_mu_);
    parked_dead = parked_ && parked_->is_dead();
  }
  const bool rebuild = parked_dead || !held || !current || *current != held->device_name;
  dbg_(std::string("WARM start rebuild=") + (rebuild ? "true" : "false") + " cur=" + name_or_none(current) +
       " held=" + name_or_none(held ? std::optional<std::string>(held->device_name) : std::nullopt));
  if (rebuild) {
    if (held) {
      held.reset();
      env_.clock->sleep_for(env_.settle);
    }
    auto built = build_pipeline(env_, stop);
    if (!built) {
      (void)acks.try_send(Ack(vq::Unexpected(std::move(built).error())));
      return;
    }
    {
      std::lock_guard lock(parked_mu_);
      parked_ = std::move(built->pipes);
    }
    held = Held{std::move(built->stream), std::move(built->device_name)};
  }
  if (auto played = held->stream->play(); !played) {
    held.reset();
    {
      std::lock_guard lock(parked_mu_);
      parked_.reset();
    }
    (void)acks.try_send(Ack(vq::Unexpected(std::move(played).error())));
    return;
  }
  (void)acks.try_send(Ack());
}

vq::Result<ContinuousRecorder> acquire(const StopFlag& stop) {
  static std::mutex mu;
  static WarmMic* instance = nullptr;  // never destroyed: its thread serves until the process ends
  {
    std::lock_guard lock(mu);
    if (!instance) {
      auto env = process_env();
      if (!env) return vq::fail(vq::ErrorKind::unavailable, "no platform installed");
      instance = new WarmMic(std::move(*env), [](std::string_view line) { logging::dbg_log(line); });
    }
  }
  return instance->acquire(stop);
}

}  // namespace audio
