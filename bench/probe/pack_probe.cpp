// A fresh process that loads one lexicon pack and prints, on one line: resident bytes before loading,
// resident bytes after loading (the record still held), and the load's duration in nanoseconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "voxquill/lexicon.hpp"

namespace {

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACK_FOLDER\n", argv[0]);
    return 2;
  }
  const long before = resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  auto lex = lexicon::load_from(argv[1]);
  const auto took = std::chrono::steady_clock::now() - start;
  if (!lex) {
    std::fprintf(stderr, "%s\n", lex.error().message().c_str());
    return 1;
  }
  const long after = resident_bytes();
  std::printf("%ld %ld %lld\n", before, after,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  return lex->zh_word_count() > 0 ? 0 : 1;
}
