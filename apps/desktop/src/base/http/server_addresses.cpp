#include "base/http/server_addresses.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace http {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// 127.0.0.0/8 written as four decimal parts.
bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

// The host of an address that has passed the scheme check: between "://" and the first '/', '?' or '#',
// without the port. A user-info part ('@') gives nothing: it only serves to disguise the host.
std::optional<std::string> address_host(std::string_view v) {
  const size_t scheme_end = v.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  v.remove_prefix(scheme_end + 3);
  std::string_view authority = v.substr(0, v.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(0, close + 1));
  }
  std::string host(authority.substr(0, authority.find(':')));
  if (host.empty()) return std::nullopt;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// The host libcurl's URL parser finds in the address, lower-cased; nothing when it refuses the address.
std::optional<std::string> libcurl_host(std::string_view v) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(v).c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string host(text);
  curl_free(text);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

enum class AddressCheck { Usable, Malformed, PlainToRemote };

AddressCheck check_address(std::string_view v) {
  const bool plain = v.starts_with("http://");
  if (!plain && !v.starts_with("https://")) return AddressCheck::Malformed;
  for (char c : v) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return AddressCheck::Malformed;
  }
  auto host = address_host(without_trailing_slashes(v));
  if (!host) return AddressCheck::Malformed;
  // The address must also be one libcurl reads, with the same host: every request goes through it, so an
  // address it refuses ("https://+") would make every request fail, and one it reads differently
  // ("http://[::1]evil.com/") would go elsewhere than checked here.
  auto curl_host = libcurl_host(v);
  if (!curl_host || *curl_host != *host) return AddressCheck::Malformed;
  if (plain && *host != "localhost" && *host != "[::1]" && !is_ipv4_loopback(*host))
    return AddressCheck::PlainToRemote;
  return AddressCheck::Usable;
}

std::optional<std::string> usable_address(std::optional<std::string> value) {
  if (!value || check_address(*value) != AddressCheck::Usable) return std::nullopt;
  return std::string(without_trailing_slashes(*value));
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

std::vector<std::string> refused_overrides(const EnvLookup& env) {
  std::vector<std::string> out;
  for (std::string_view var : ADDRESS_VARIABLES) {
    const auto value = env(var);
    if (!value) continue;
    switch (check_address(*value)) {
      case AddressCheck::Usable:
        break;
      case AddressCheck::Malformed:
        out.push_back(std::string(var) + " ignored: not an http:// or https:// address with a host");
        break;
      case AddressCheck::PlainToRemote:
        out.push_back(
            std::string(var) +
            " ignored: plain http:// is accepted only for this machine (localhost, 127.0.0.1, [::1]); "
            "use https://");
        break;
    }
  }
  if (env("VOXQUILL_TEXT_MODEL_PUBLISHER") && !usable_segment(env("VOXQUILL_TEXT_MODEL_PUBLISHER")))
    out.push_back("VOXQUILL_TEXT_MODEL_PUBLISHER ignored: not a single path segment");
  return out;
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
