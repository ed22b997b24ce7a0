// Packs a folder of web files into a C++ source: each file compressed with Brotli, looked up by its absolute
// path ("/index.html"), with its content type and unpacked size, and the script and style hashes of the
// page's policy. The source registers the table with app_context when the program starts.
//
// Usage: pack_web <out.cpp> <folder|-> <hashes.json|-> <what>
//   folder "-" (or a folder without index.html) packs one built-in page that says the front end is missing;
//   hashes.json is {"script":["sha256-…"],"style":["sha256-…"]}; "-" lists none;
//   what names the table in messages ("front end", "test fixture").
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "voxquill/json.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/index.js"
  std::string mime;
  std::string bytes;
};

std::string mime_of(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string compress(const std::string& in) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size, out.data())) {
    std::cerr << "pack_web: Brotli failed\n";
    std::exit(1);
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* MISSING_PAGE =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>voxquill</title></head>\n"
    "<body><h1>The front end is missing</h1>\n"
    "<p>This build of Voxquill carries no web front end. Build it (the web_dist target) and build Voxquill "
    "again.</p></body></html>\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: pack_web <out.cpp> <folder|-> <hashes.json|-> <what>\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const std::string folder = argv[2];
  const std::string hashes_path = argv[3];
  const std::string what = argv[4];

  std::vector<File> files;
  std::error_code ec;
  if (folder != "-" && fs::is_regular_file(fs::path(folder) / "index.html", ec)) {
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file()) continue;
      File f;
      f.path = "/" + fs::relative(it->path(), folder).generic_string();
      f.mime = mime_of(it->path());
      if (!read_file(it->path(), f.bytes)) {
        std::cerr << "pack_web: cannot read " << it->path() << "\n";
        return 1;
      }
      files.push_back(std::move(f));
    }
  } else {
    files.push_back(File{"/index.html", "text/html; charset=utf-8", MISSING_PAGE});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  if (hashes_path != "-" && fs::exists(hashes_path)) {
    std::string text;
    if (!read_file(hashes_path, text)) return 1;
    auto parsed = vq::json::parse(text);
    if (!parsed || !parsed->is_object()) {
      std::cerr << "pack_web: " << hashes_path << " is not a JSON object\n";
      return 1;
    }
    for (auto [key, into] : {std::pair{"script", &scripts}, std::pair{"style", &styles}}) {
      const auto it = parsed->find(key);
      if (it == parsed->end()) continue;
      for (const auto& h : *it) {
        const std::string s = h.is_string() ? h.get<std::string>() : "";
        // Only well-formed hash sources enter the policy.
        const bool ok =
            s.rfind("sha256-", 0) == 0 && s.size() > 7 && std::all_of(s.begin() + 7, s.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
            });
        if (!ok) {
          std::cerr << "pack_web: not a hash source: " << s << "\n";
          return 1;
        }
        into->push_back(s);
      }
    }
  }

  // The inputs' fingerprint heads the output: unchanged inputs leave the file alone without compressing.
  std::uint64_t fp = 1469598103934665603ull;
  auto mix = [&fp](const std::string& s) {
    for (unsigned char c : s) fp = (fp ^ c) * 1099511628211ull;
    fp = (fp ^ 0xff) * 1099511628211ull;
  };
  mix(what);
  for (const auto& f : files) {
    mix(f.path);
    mix(f.mime);
    mix(f.bytes);
  }
  for (const auto& h : scripts) mix("script " + h);
  for (const auto& h : styles) mix("style " + h);
  const std::string head =
      "// Generated by tools/pack-web (" + what + ", inputs " + std::to_string(fp) + "); do not edit.\n";
  {
    std::ifstream in(out_path, std::ios::binary);
    std::string first;
    if (in && std::getline(in, first) && first + "\n" == head) return 0;
  }

  std::ostringstream o;
  o << head;
  o << "#include \"application/app_context/packed_files.hpp\"\n\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string packed = compress(files[i].bytes);
    o << "const unsigned char DATA" << i << "[] = {";
    for (size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) o << "\n";
      o << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ",";
    }
    o << "};\n";
  }
  o << "\nconst app_context::PackedFile FILES[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    o << "    {" << c_string(files[i].path) << ", " << c_string(files[i].mime) << ", DATA" << i
      << ", sizeof DATA" << i << ", " << files[i].bytes.size() << "u},\n";
  }
  o << "};\n";
  auto list = [&](const char* name, const std::vector<std::string>& v) {
    o << "const char* const " << name << "[] = {";
    for (const auto& s : v) o << c_string(s) << ", ";
    o << "nullptr};\n";
  };
  list("SCRIPTS", scripts);
  list("STYLES", styles);
  o << "\nconst app_context::PackedSite SITE{FILES, sizeof FILES / sizeof FILES[0], SCRIPTS, STYLES, "
    << c_string(what) << "};\n";
  o << "[[maybe_unused]] const bool REGISTERED = app_context::register_packed_site(&SITE);\n\n}  // "
       "namespace\n";

  const std::string text = o.str();
  std::ofstream out(out_path, std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
