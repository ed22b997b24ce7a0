#include "application/commands/local_llm_commands.hpp"

#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/model_commands.hpp"

namespace commands {

void add_local_llm_commands(CommandTable& t) {
  t.add("local_llm_download", Mode::Async, [](const Context& c, const Args& a) -> Answer {
    auto variant = a.optional<std::string>("variant");
    if (!variant) return reject(variant.error());
    auto done = local_llm::download_and_load(c.app, std::move(*variant));
    if (!done) return vq::unexpected(done.error().to_json());
    return answer_null();
  });
  t.add("local_llm_load", Mode::Async, [](const Context& c, const Args& a) -> Answer {
    auto variant = a.optional<std::string>("variant");
    if (!variant) return reject(variant.error());
    return answer_result(local_llm::load_command(c.app, std::move(*variant)));
  });
  t.add("local_llm_loaded_variant", Mode::Sync, [](const Context&, const Args&) {
    auto variant = local_llm::loaded_variant();
    return answer(variant ? vq::json::Value(std::string(variant->id())) : vq::json::Value(nullptr));
  });
  t.add("local_llm_installed_variants", Mode::Sync, [](const Context& c, const Args&) {
    vq::json::Value ids = vq::json::Value::array();
    for (local_llm::LlmVariant v : local_llm::download::installed_variants(c.app)) {
      ids.push_back(std::string(v.id()));
    }
    return answer(std::move(ids));
  });
  // Asynchronous: the removal unloads the model, which waits for a running generation.
  t.add("local_llm_remove_variant", Mode::Async, [](const Context& c, const Args& a) -> Answer {
    auto variant = a.get<std::string>("variant");
    if (!variant) return reject(variant.error());
    return answer_result(local_llm::remove_command(c.app, *variant));
  });
  t.add("local_llm_check", Mode::Sync, [](const Context& c, const Args&) {
    local_llm::check_model(c.app);
    return answer_null();
  });
  t.add("local_llm_status", Mode::Sync,
        [](const Context&, const Args&) { return answer(vq::json::write(local_llm::status())); });
}

}  // namespace commands
