#include "application/commands/app_icon_command.hpp"

namespace commands {

Answer app_icon_answer(const std::optional<std::vector<uint8_t>>& png) {
  if (!png) return answer_null();
  vq::json::Value bytes = vq::json::Value::array();
  for (uint8_t b : *png) bytes.push_back(b);
  return answer(std::move(bytes));
}

void add_app_icon_command(CommandTable& t, AppIconSource source) {
  if (!source) return;
  t.add("get_app_icon", Mode::Async, [source = std::move(source)](const Context& c, const Args& a) -> Answer {
    auto bundle_id = a.get<std::string>("bundleId");
    if (!bundle_id) return reject(bundle_id.error());
    return app_icon_answer(source(c.app, *bundle_id));
  });
}

}  // namespace commands
