#include "onboarding_steps.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"

namespace testing_support {

std::string onboarding_step_line(PageSession& s) {
  auto v = s.client().execute(
      "const e = document.querySelector('.vq-onboarding-stepname > [aria-hidden]');"
      " return e && getComputedStyle(e.parentElement).visibility === 'visible' ? e.textContent : '';");
  return v && v->is_string() ? v->get<std::string>() : "";
}

bool press_onboarding_footer(PageSession& s) {
  auto v = s.client().execute(
      "const b = [...document.querySelectorAll('.vq-ob-buttons > .vq-ob-button')].pop();"
      " if (!b) return false; b.click(); return true;");
  return v && *v == true;
}

bool shoot_onboarding_step(PageSession& s, const std::string& name) {
  if (!s.client().execute_async("const done = arguments[arguments.length - 1];"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"))
    return false;
  std::optional<platform::RgbaImage> shot;
  if (!eventually([&] { return (shot = s.screenshot()).has_value(); }, std::chrono::seconds(10)))
    return false;
  const char* dir = std::getenv("VOXQUILL_ONBOARDING_SHOTS");
  if (dir && *dir) return write_png_rgba(std::filesystem::path(dir) / (name + ".png"), *shot);
  return true;
}

}  // namespace testing_support
