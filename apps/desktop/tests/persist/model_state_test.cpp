#include "persist/model_state/model_state.hpp"

#include <gtest/gtest.h>
#include <cmath>

namespace model_state {
namespace {

TEST(ModelStateTest, JsonForms) {
  struct Case {
    ModelState state;
    const char* json;
  } cases[] = {
      {ModelState::not_installed(), R"({"state":"notInstalled"})"},
      {ModelState::downloading(0), R"({"state":"downloading","progress":0.0})"},
      {ModelState::downloading(0.25), R"({"state":"downloading","progress":0.25})"},
      {ModelState::downloading(std::nan("")), R"({"state":"downloading","progress":null})"},
      {ModelState::downloaded(), R"({"state":"downloaded"})"},
      {ModelState::loading(), R"({"state":"loading"})"},
      {ModelState::ready(), R"({"state":"ready"})"},
      {ModelState::error(""), R"({"state":"error","message":""})"},
      {ModelState::error("disk full"), R"({"state":"error","message":"disk full"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(vq::json::to_compact(vq::json::write(c.state)), c.json);
  }
}

}  // namespace
}  // namespace model_state
