#include "application/commands/permission_commands.hpp"

#include "input/permissions/permissions.hpp"

namespace commands {

void add_permission_commands(CommandTable& t) {
  t.add("permissions_status", Mode::Async, [](const Context& c, const Args&) {
    return answer(permissions::report_json(permissions::permissions_status(c.platform)));
  });
  t.add("request_ax_permission", Mode::Async, [](const Context& c, const Args&) {
    permissions::request_ax_permission(c.platform);
    return answer_null();
  });
}

}  // namespace commands
