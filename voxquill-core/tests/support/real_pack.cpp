#include "real_pack.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "mini_pack.hpp"

namespace lexicon_testing {
namespace {

struct Loaded {
  std::optional<lexicon::Lexicon> pack;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded once = [] {
    Loaded out;
    const char* dir = std::getenv("VOXQUILL_LEXICON_PACK_DIR");
    if (dir == nullptr) {
      out.error = "VOXQUILL_LEXICON_PACK_DIR is not set";
      return out;
    }
    DiagCapture diag;
    auto lex = lexicon::load_from(std::filesystem::path(dir));
    if (!lex) {
      out.error = std::string("cannot load the pack in ") + dir + ": " + lex.error().message();
      return out;
    }
    out.pack = std::move(*lex);
    return out;
  }();
  return once;
}

}  // namespace

const lexicon::Lexicon* real_pack() {
  const Loaded& l = loaded();
  return l.pack ? &*l.pack : nullptr;
}

std::string real_pack_error() { return loaded().error; }

}  // namespace lexicon_testing
