#include "application/commands/learning_commands.hpp"

#include <string>
#include <vector>

#include "base/logging/logging.hpp"
#include "dictation/learning/glossary_commands.hpp"

namespace commands {

void add_learning_commands(CommandTable& t) {
  t.add("learned_terms_list", Mode::Sync, [](const Context& c, const Args&) {
    return answer(vq::json::write(learning::learned_terms_list(c.app)));
  });
  t.add("learn_blocklist_list", Mode::Sync, [](const Context& c, const Args&) {
    return answer(vq::json::write(learning::learn_blocklist_list(c.app)));
  });
  t.add("glossary_set", Mode::Sync, [](const Context& c, const Args& a) {
    auto vocabulary = a.get<std::string>("vocabulary");
    if (!vocabulary) return reject(vocabulary.error());
    learning::glossary_set(c.app, *vocabulary);
    return answer_null();
  });
  t.add("glossary_add_terms", Mode::Sync, [](const Context& c, const Args& a) {
    auto terms = a.get<std::vector<std::string>>("terms");
    if (!terms) return reject(terms.error());
    auto refused = learning::glossary_add_terms(c.app, *terms);
    if (!refused) return reject(refused.error());
    return answer(vq::json::write(*refused));
  });
  t.add("learn_undo", Mode::Sync, [](const Context& c, const Args& a) {
    auto ids = a.get<std::vector<std::string>>("ids");
    if (!ids) return reject(ids.error());
    learning::learn_undo(c.app, *ids, logging::now_epoch_ms());
    return answer_null();
  });
  t.add("learn_restore", Mode::Sync, [](const Context& c, const Args& a) {
    auto term = a.get<std::string>("term");
    if (!term) return reject(term.error());
    return answer(learning::learn_restore(c.app, *term, logging::now_epoch_ms()));
  });
  t.add("learn_blocklist_block", Mode::Sync, [](const Context& c, const Args& a) {
    auto term = a.get<std::string>("term");
    if (!term) return reject(term.error());
    auto observed = a.optional<std::string>("observed");
    if (!observed) return reject(observed.error());
    learning::learn_blocklist_block(c.app, *term, *observed, logging::now_epoch_ms());
    return answer_null();
  });
  t.add("learn_blocklist_allow", Mode::Sync, [](const Context& c, const Args& a) {
    auto term = a.get<std::string>("term");
    if (!term) return reject(term.error());
    learning::learn_blocklist_allow(c.app, *term);
    return answer_null();
  });
}

}  // namespace commands
