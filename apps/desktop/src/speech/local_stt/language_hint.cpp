#include "speech/local_stt/language_hint.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "persist/settings/settings_access.hpp"

namespace local_stt {
namespace {

constexpr std::array<std::string_view, 4> AUTO_HOME_CODES{"zh", "en", "ja", "ko"};
constexpr std::array<std::string_view, 5> SENSEVOICE_CODES{"zh", "en", "ja", "ko", "yue"};
constexpr std::array<std::string_view, 9> CLOUD_CODES{"zh", "en", "ja", "ko", "es", "fr", "de", "ru", "pt"};

template <size_t N>
bool one_of(std::string_view code, const std::array<std::string_view, N>& codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

std::optional<std::string_view> home_language(std::string_view language_pair) {
  const size_t dash = language_pair.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view rest = language_pair.substr(dash + 1);
  return rest.substr(0, rest.find('-'));
}

std::string resolve_language_hint(Engine engine, std::string_view language, std::string_view language_pair) {
  if (language == "auto") {
    auto home = home_language(language_pair);
    if (home && one_of(*home, AUTO_HOME_CODES)) return std::string(*home);
    return "auto";
  }
  if (language == "detect") return "auto";
  if (engine != Engine::Sensevoice) return std::string(language);
  return one_of(language, SENSEVOICE_CODES) ? std::string(language) : "auto";
}

std::optional<std::string> resolve_cloud_language_hint(std::string_view language,
                                                       std::string_view language_pair) {
  if (one_of(language, CLOUD_CODES)) return std::string(language);
  if (language == "auto") {
    auto home = home_language(language_pair);
    if (home && one_of(*home, CLOUD_CODES)) return std::string(*home);
  }
  return std::nullopt;
}

namespace {

// (requested language, language pair) of the settings in effect.
std::pair<std::string, std::string> language_settings() {
  return settings::with_settings([](const settings::UserSettings& s) {
    return std::pair<std::string, std::string>(s.provider.stt_language, s.translate.language_pair);
  });
}

}  // namespace

std::string configured_language_hint(Engine engine) {
  auto [requested, pair] = language_settings();
  return resolve_language_hint(engine, requested, pair);
}

std::string requested_language_hint(Engine engine, std::string_view requested) {
  const std::string pair =
      settings::with_settings([](const settings::UserSettings& s) { return s.translate.language_pair; });
  return resolve_language_hint(engine, requested, pair);
}

std::optional<std::string> cloud_language_hint() {
  auto [requested, pair] = language_settings();
  return resolve_cloud_language_hint(requested, pair);
}

}  // namespace local_stt
