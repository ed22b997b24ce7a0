// voxquill-load-check: the short-lived child in which a model's file set is loaded for the first time (see
// load_check.hpp). Arguments: engine id, model folder, language, hot words, thread count. Exit status 0
// when the files loaded and decoded one second of silence.
#include <string>
#include <vector>

#include "speech/local_stt/load_check.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return local_stt::run_load_check_child(args);
}
