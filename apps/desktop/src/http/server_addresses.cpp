#include "http/server_addresses.hpp"

#include <cstdlib>
#include <mutex>

namespace http {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::optional<std::string> usable_address(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.starts_with("http://") && !v.starts_with("https://")) return std::nullopt;
  for (char c : v) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  v = without_trailing_slashes(v);
  size_t scheme_end = v.find("://");
  if (scheme_end == std::string_view::npos || scheme_end + 3 >= v.size() || v[scheme_end + 3] == '/')
    return std::nullopt;
  return std::string(v);
}

std::optional<std::string> usable_segment(std::optional<std::string> value) {
  if (!value || value->empty() || *value == "." || *value == "..") return std::nullopt;
  for (char c : *value) {
    if (c == '/' || c == '?' || c == '#' || c == '%' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return std::nullopt;
  }
  return value;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

struct Store {
  std::mutex mutex;
  std::optional<ServerAddresses> installed;
  std::optional<ServerAddresses> from_env;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

ServerAddresses ServerAddresses::all_at(std::string_view base) {
  ServerAddresses a;
  std::string b(without_trailing_slashes(base));
  a.openai_api = a.groq_api = a.speech_model_archives = a.speech_model_files = a.text_model_host = b;
  return a;
}

ServerAddresses addresses_from_env(const EnvLookup& env) {
  ServerAddresses a;
  if (auto base = usable_address(env("VOXQUILL_SERVER_BASE"))) a = ServerAddresses::all_at(*base);
  struct Field {
    std::string_view var;
    std::string ServerAddresses::*field;
  };
  static constexpr Field ADDRESSES[] = {
      {"VOXQUILL_OPENAI_API", &ServerAddresses::openai_api},
      {"VOXQUILL_GROQ_API", &ServerAddresses::groq_api},
      {"VOXQUILL_SPEECH_MODEL_ARCHIVES", &ServerAddresses::speech_model_archives},
      {"VOXQUILL_SPEECH_MODEL_FILES", &ServerAddresses::speech_model_files},
      {"VOXQUILL_TEXT_MODEL_HOST", &ServerAddresses::text_model_host},
  };
  for (const auto& f : ADDRESSES) {
    if (auto v = usable_address(env(f.var))) a.*f.field = std::move(*v);
  }
  if (auto v = usable_segment(env("VOXQUILL_TEXT_MODEL_PUBLISHER"))) a.text_model_publisher = std::move(*v);
  return a;
}

ServerAddresses server_addresses() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (s.installed) return *s.installed;
  if (!s.from_env) s.from_env = addresses_from_env(process_env);
  return *s.from_env;
}

void set_server_addresses(std::optional<ServerAddresses> addresses) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.installed = std::move(addresses);
}

ScopedServerAddresses::ScopedServerAddresses(ServerAddresses addresses) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  previous_ = std::move(s.installed);
  s.installed = std::move(addresses);
}

ScopedServerAddresses::~ScopedServerAddresses() { set_server_addresses(std::move(previous_)); }

std::string join_url(std::string_view base, std::string_view path) {
  std::string out(without_trailing_slashes(base));
  out += path;
  return out;
}

std::string api_base(const ServerAddresses& a, CloudProvider provider) {
  return provider == CloudProvider::Groq ? join_url(a.groq_api, "/openai/v1") : join_url(a.openai_api, "/v1");
}

std::string transcription_url(const ServerAddresses& a, CloudProvider provider) {
  return api_base(a, provider) + "/audio/transcriptions";
}

std::string speech_archive_url(const ServerAddresses& a, std::string_view folder, std::string_view archive) {
  return join_url(a.speech_model_archives, "/" + std::string(folder) + "/" + std::string(archive));
}

std::string speech_files_base(const ServerAddresses& a, std::string_view repository) {
  return join_url(a.speech_model_files, "/" + std::string(repository) + "/resolve/main");
}

std::string text_model_url(const ServerAddresses& a, std::string_view repository, std::string_view file) {
  return join_url(a.text_model_host, "/" + a.text_model_publisher + "/" + std::string(repository) +
                                         "/resolve/main/" + std::string(file));
}

}  // namespace http
