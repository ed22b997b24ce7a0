// The sink inputs of the sound server, as the roles that look at other applications' playback see them
// (system audio, playback level, media). Thread rules: those of the connection (pulse_connection.hpp).
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "voxquill/result.hpp"

namespace platform::pulse {

struct SinkInput {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  std::optional<uint32_t> pid;  // application.process.id, when it reads
  std::string binary;           // application.process.binary, empty when unknown
  bool corked = false;
};

// The input's process is this one (an input whose pid cannot be read belongs to another process).
bool own_input(const pa_sink_input_info* info);
SinkInput sink_input_of(const pa_sink_input_info* info);

// Every sink input, listed with the lock held (waits for the server's answer).
vq::Result<std::vector<SinkInput>> list_sink_inputs(Connection::Lock& lock);

// The pids of uncorked inputs of other processes, each once, in listing order.
std::vector<uint32_t> playing_pids_of_others(const std::vector<SinkInput>& inputs);

}  // namespace platform::pulse
