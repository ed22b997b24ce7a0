#include "application/commands/translate_store_commands.hpp"

#include <cstdint>
#include <string>

#include "base/logging/logging.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/store.hpp"

namespace commands {

void add_translate_store_commands(CommandTable& t) {
  t.add("get_translate_session", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto id = a.get<std::string>("id");
    if (!id) return reject(id.error());
    auto session = translate::load_session_from_disk(c.app, *id);
    if (!session) return answer_null();
    for (auto& seg : session->segments) seg.side = translate::source_side(seg.source, session->language_pair);
    return answer(vq::json::write(*session));
  });
  t.add("list_translate_sessions", Mode::Sync, [](const Context& c, const Args&) {
    return answer(vq::json::write(translate::list_sessions_summaries(c.app, logging::now_epoch_ms())));
  });
  t.add("delete_translate_session", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto id = a.get<std::string>("id");
    if (!id) return reject(id.error());
    return answer(translate::remove_session_file(c.app, *id));
  });
  t.add("edit_current_segment", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto seg_id = a.get<uint64_t>("segId");
    if (!seg_id) return reject(seg_id.error());
    auto translated = a.get<std::string>("translated");
    if (!translated) return reject(translated.error());
    if (auto copy = translate::CURRENT_SESSION.edit_translation(*seg_id, *translated)) {
      (void)translate::save_session_to_disk(c.app, *copy);  // a failed write is retried by the next one
    }
    return answer_null();
  });
  t.add("delete_current_segment", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto seg_id = a.get<uint64_t>("segId");
    if (!seg_id) return reject(seg_id.error());
    if (auto copy = translate::CURRENT_SESSION.delete_segment(*seg_id)) {
      (void)translate::save_session_to_disk(c.app, *copy);  // a failed write is retried by the next one
    }
    return answer_null();
  });
}

}  // namespace commands
