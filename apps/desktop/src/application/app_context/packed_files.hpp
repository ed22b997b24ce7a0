// The web files packed into the program at build time (tools/pack-web): each stored compressed with Brotli
// and looked up by its absolute path ("/index.html"), with its content type, and the script and style hashes
// that the page's policy lets run. The generated source registers its table when the program starts; the
// product carries the front end's build (or a page saying it is missing), the fixture build the test pages.
//
// Thread rules: registration happens during static initialisation, before main; everything else may be
// called from any thread afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/result.hpp"

namespace app_context {

struct PackedFile {
  const char* path;
  const char* mime;
  const unsigned char* data;  // Brotli
  std::size_t size;
  std::size_t unpacked_size;
};

struct PackedSite {
  const PackedFile* files;  // sorted by path
  std::size_t count;
  const char* const* script_hashes;  // "sha256-…", ending in nullptr
  const char* const* style_hashes;
  const char* what;  // "front end", "test fixture"
};

// The first registration wins; later ones are refused (false).
bool register_packed_site(const PackedSite* site);
// The registered table, or nullptr when the program carries none.
const PackedSite* packed_site();

const PackedFile* find_file(const PackedSite& site, std::string_view path);
// The file's bytes; a failure when its data does not unpack to its recorded size.
vq::Result<std::string> unpack(const PackedFile& file);

std::vector<std::string> hashes(const char* const* list);

}  // namespace app_context
