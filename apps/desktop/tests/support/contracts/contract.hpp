// The frame of the platform contracts: one parameterised suite per platform role, whose cases hold for
// every backend. A role's suite is a header here (<role>_contract.hpp) with
//   struct <Role>Subject { … }                   what a case works on: the role object and, where the role
//                                                  cannot be observed through its interface, a probe;
//   class <Role>Contract : public Contract<<Role>Subject> {};
//   TEST_P(<Role>Contract, …) { auto& s = subject(); … }
// and it is instantiated twice:
//   platform_contract_test.cpp        the sim backend, a unit test;
//   <role>_contract_itest.cpp         the Linux backend, an integration test run inside the wrapper that
//                                     starts what the backend talks to (tests/CMakeLists.txt).
// Both use VOXQUILL_CONTRACT_BACKEND(<Role>Contract, Sim|Linux, <factory>), where the factory makes a fresh
// subject for each case.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace contracts {

template <class Subject>
struct ContractBackend {
  std::string name;
  std::function<Subject()> make;
};

template <class Subject>
class Contract : public ::testing::TestWithParam<ContractBackend<Subject>> {
 protected:
  // A fresh subject for the case, made on first use.
  Subject& subject() {
    if (!subject_) subject_.emplace(this->GetParam().make());
    return *subject_;
  }

 private:
  std::optional<Subject> subject_;
};

}  // namespace contracts

#define VOXQUILL_CONTRACT_BACKEND(Suite, Name, ...)                                              \
  INSTANTIATE_TEST_SUITE_P(Name, Suite, ::testing::Values(Suite::ParamType{#Name, __VA_ARGS__}), \
                           [](const auto& info) { return info.param.name; })
