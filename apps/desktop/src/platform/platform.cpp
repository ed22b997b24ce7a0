#include "platform/platform.hpp"

namespace platform {

std::string_view backend_name(Backend b) { return b == Backend::Linux ? "linux" : "sim"; }

vq::Result<Backend> backend_from_setting(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "linux") return Backend::Linux;
  if (*value == "sim") return Backend::Sim;
  return vq::fail("unknown platform \"" + *value + "\" (expected linux or sim)");
}

std::unique_ptr<Platform> make_platform(Backend b) {
  return b == Backend::Linux ? make_linux_platform() : make_sim_platform();
}

}  // namespace platform
