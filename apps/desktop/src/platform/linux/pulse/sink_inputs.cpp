#include "platform/linux/pulse/sink_inputs.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::pulse {
namespace {

std::optional<uint32_t> pid_of(const pa_sink_input_info* info) {
  const char* text =
      info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return std::nullopt;
  uint32_t pid = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || p != end || pid == 0) return std::nullopt;
  return pid;
}

void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  static_cast<std::vector<SinkInput>*>(userdata)->push_back(sink_input_of(info));
}

}  // namespace

bool own_input(const pa_sink_input_info* info) {
  const auto pid = pid_of(info);
  return pid && *pid == static_cast<uint32_t>(getpid());
}

SinkInput sink_input_of(const pa_sink_input_info* info) {
  SinkInput in;
  in.index = info->index;
  in.sink = info->sink;
  in.pid = pid_of(info);
  const char* binary =
      info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY) : nullptr;
  in.binary = binary ? binary : "";
  in.corked = info->corked != 0;
  return in;
}

vq::Result<std::vector<SinkInput>> list_sink_inputs(Connection::Lock& lock) {
  std::vector<SinkInput> inputs;
  VQ_TRY_VOID(
      lock.wait(pa_context_get_sink_input_info_list(lock.context(), on_input, &inputs), "sink inputs"));
  return inputs;
}

std::vector<uint32_t> playing_pids_of_others(const std::vector<SinkInput>& inputs) {
  const auto self = static_cast<uint32_t>(getpid());
  std::vector<uint32_t> pids;
  for (const auto& in : inputs) {
    if (in.corked || !in.pid || *in.pid == self) continue;
    if (std::find(pids.begin(), pids.end(), *in.pid) == pids.end()) pids.push_back(*in.pid);
  }
  return pids;
}

}  // namespace platform::pulse
