#include "dictation_pipeline/preview.hpp"

namespace dictation_pipeline {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string join_preview(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  // A byte that is an ASCII letter or digit is a whole character in UTF-8.
  if (ascii_alnum(a.back()) && ascii_alnum(b.front())) out += ' ';
  out += b;
  return out;
}

}  // namespace dictation_pipeline
