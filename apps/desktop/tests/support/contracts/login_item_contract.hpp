// The login item's contract: enabling registers the program to start at login, enabling again keeps one
// registration, disabling removes it, and disabling what is not registered succeeds. The interface has no
// query, so each backend's subject brings a probe that reads the registration the way the desktop would.
#pragma once

#include <functional>
#include <memory>

#include "contracts/contract.hpp"
#include "platform/login_item.hpp"

namespace contracts {

struct LoginItemSubject {
  std::unique_ptr<platform::LoginItem> item;
  std::function<bool()> registered;  // whether the desktop would start the program at login
  std::shared_ptr<void> keep;        // what the backend needs to outlive the case (a private folder)
};

class LoginItemContract : public Contract<LoginItemSubject> {};

TEST_P(LoginItemContract, EnableRegistersOnceAndDisableRemoves) {
  auto& s = subject();
  EXPECT_FALSE(s.registered());
  auto r = s.item->disable();
  EXPECT_TRUE(r) << r.error().message();  // nothing registered yet: still a success
  EXPECT_FALSE(s.registered());

  r = s.item->enable();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(s.registered());
  r = s.item->enable();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(s.registered());

  r = s.item->disable();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(s.registered());
  r = s.item->disable();
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_FALSE(s.registered());
}

}  // namespace contracts
