// The simulated audio roles: a microphone that the test feeds, its volume, and a cue player that records
// what it was asked to play. The control surface (the non-override members) is what tests use.
// Thread rules: every member may be called from any thread. `feed` runs the data callbacks of the playing
// streams on the calling thread, which stands for the audio system's thread; a stream's destructor waits
// for a callback of it that is running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"
#include "platform/input_volume.hpp"
#include "platform/sound_player.hpp"

namespace platform {

class SimAudioInput final : public AudioInput {
 public:
  struct StreamState;

  SimAudioInput();
  ~SimAudioInput() override;

  std::optional<InputDevice> default_device() override;
  vq::Result<InputConfig> default_config(const InputDevice& device) override;
  MicAuthorization authorization() override;
  vq::Result<void> request_authorization(std::function<void()> done) override;

  // How the next requests for access end (nothing scripted: as on Linux, at once with nothing changed).
  enum class AccessAnswer {
    Grant,        // the user allows: authorised, then completed
    Deny,         // the user refuses: denied, then completed
    Unavailable,  // the system offers no way to ask: the request fails
    Lose,         // the completion is dropped without being called
    Hold,         // kept until `complete_held_request` (a user who takes their time)
  };
  void script_access_request(AccessAnswer answer);
  // Completes a held request with `outcome` set first; false when none is held.
  bool complete_held_request(MicAuthorization outcome);
  size_t access_requests() const;

  // Plugs in a default device of this name (id counts up with every new device); none unplugs (below).
  void plug(std::string name);
  // The device disappears: every stream on it is paused and fails with "device removed"; no default device.
  void unplug();
  // The default configuration of the devices (48 kHz mono f32 until set).
  void set_config(InputConfig config);
  // Failures of the next calls until cleared (nothing): reading the configuration, building, starting.
  void fail_config(std::optional<std::string> message);
  void fail_build(std::optional<std::string> message);
  void fail_start(std::optional<std::string> message);
  // The next `play` blocks until `release_start` (a start that answers late); later ones do not.
  void hold_next_start();
  // Waits, for at most `limit` of real time, until a `play` is blocked by the hold; answers whether it is.
  bool wait_start_held(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void release_start();
  // Overrides the authorisation (nothing: the role's own rule).
  void set_authorization(std::optional<MicAuthorization> a);

  // Delivers one buffer to every playing stream; answers how many got it.
  size_t feed(const InputData& data);
  size_t feed_f32(std::span<const float> s) { return feed(InputData(s)); }
  size_t feed_i16(std::span<const int16_t> s) { return feed(InputData(s)); }
  size_t feed_u16(std::span<const uint16_t> s) { return feed(InputData(s)); }
  // Fails every live stream with `error` (through its error callback).
  void fail_streams(const std::string& error);

  size_t streams_built() const;
  size_t live_streams() const;
  size_t playing_streams() const;
  size_t plays() const;
  size_t pauses() const;

 protected:
  vq::Result<std::unique_ptr<InputStream>> do_build_stream(const InputDevice& device,
                                                           const InputConfig& config,
                                                           InputCallbacks callbacks) override;

 private:
  friend class SimInputStream;
  std::vector<std::shared_ptr<StreamState>> live() const;
  vq::Result<void> start(StreamState& s);
  void count_pause();

  mutable std::mutex mu_;
  std::condition_variable gate_cv_;
  bool hold_next_ = false;
  bool holding_ = false;
  std::optional<InputDevice> device_;
  uint32_t next_id_ = 1;
  InputConfig config_{48000, 1, SampleFormat::F32};
  std::optional<std::string> fail_config_, fail_build_, fail_start_;
  std::optional<MicAuthorization> authorization_;
  std::optional<AccessAnswer> access_answer_;
  std::function<void()> held_request_;
  size_t access_requests_ = 0;
  std::vector<std::weak_ptr<StreamState>> streams_;
  size_t built_ = 0, plays_ = 0, pauses_ = 0;
};

class SimInputVolume final : public InputVolume {
 public:
  std::optional<uint32_t> default_device() override;
  std::optional<float> volume(uint32_t device) override;

  // The default device (nothing: none), whether it has a volume control, and its volume.
  void set_device(std::optional<uint32_t> id);
  void set_has_control(bool has);
  void set_level(float v);
  float level() const;
  // While set, every set fails.
  void fail_sets(bool fail);
  // The values written, in order, with their device ids.
  std::vector<std::pair<uint32_t, float>> writes() const;

 protected:
  vq::Result<void> do_set_volume(uint32_t device, float value) override;

 private:
  mutable std::mutex mu_;
  std::optional<uint32_t> device_ = 7;
  bool has_control_ = true;
  float level_ = 1.0f;
  bool fail_sets_ = false;
  std::vector<std::pair<uint32_t, float>> writes_;
};

class SimSoundPlayer final : public SoundPlayer {
 public:
  std::vector<std::filesystem::path> played() const;

 protected:
  void do_play_file(const std::filesystem::path& path) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> played_;
};

}  // namespace platform
