// The simulated permissions: answers a test sets; requests are counted and may grant trust.
// Thread rules: any thread; one lock guards the answers.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/permissions.hpp"

namespace platform {

class SimPermissions final : public Permissions {
 public:
  bool accessibility_trusted() override;
  InputAccess input_monitoring() override;
  void request_accessibility() override;

  void set_accessibility(bool trusted);
  void set_input_monitoring(InputAccess access);
  // A request grants trust when this is set (as a user who says yes).
  void set_grant_on_request(bool grant);
  size_t requests() const;

 private:
  mutable std::mutex mu_;
  bool trusted_ = false;
  InputAccess input_ = InputAccess::Unknown;
  bool grant_on_request_ = false;
  size_t requests_ = 0;
};

}  // namespace platform
