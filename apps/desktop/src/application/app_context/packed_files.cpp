#include "application/app_context/packed_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace app_context {

namespace {
std::atomic<const PackedSite*> g_site{nullptr};
}  // namespace

bool register_packed_site(const PackedSite* site) {
  const PackedSite* none = nullptr;
  return site && g_site.compare_exchange_strong(none, site);
}

const PackedSite* packed_site() { return g_site.load(); }

const PackedFile* find_file(const PackedSite& site, std::string_view path) {
  const PackedFile* end = site.files + site.count;
  const PackedFile* it = std::lower_bound(site.files, end, path,
                                          [](const PackedFile& f, std::string_view p) { return f.path < p; });
  return it != end && it->path == path ? it : nullptr;
}

vq::Result<std::string> unpack(const PackedFile& file) {
  std::string out(file.unpacked_size, '\0');
  size_t size = out.size();
  const auto r = BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.unpacked_size)
    return vq::fail(std::string("packed file ") + file.path + " does not unpack");
  return out;
}

std::vector<std::string> hashes(const char* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

}  // namespace app_context
