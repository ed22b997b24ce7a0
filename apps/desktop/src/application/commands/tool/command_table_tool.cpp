// The build's reader of the command table.
//   command_table_tool OUT.json        writes the declarations for the front end's types
//   command_table_tool --owed LIST     checks that the commands without a body are exactly those on LIST
//                                      (one name a line, '#' starts a comment), so the list only shrinks
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "application/commands/commands.hpp"

namespace {

int write_table(const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << vq::json::to_pretty(commands::declarations_json()) << '\n';
  out.close();
  if (!out) {
    std::cerr << "command_table_tool: could not write " << path << '\n';
    return 1;
  }
  return 0;
}

int check_owed(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "command_table_tool: cannot read " << path << '\n';
    return 1;
  }
  std::set<std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    for (std::string word; words >> word;) listed.insert(word);
  }
  int faults = 0;
  auto table = commands::checked_command_table();
  if (!table) {
    std::cerr << table.error().message() << '\n';
    return 1;
  }
  std::set<std::string> owed;
  for (const std::string& name : commands::owed_bodies(*table)) owed.insert(name);
  for (const std::string& name : owed) {
    if (!listed.count(name)) {
      std::cerr << "command `" << name << "` has no body and is not on the list of owed bodies\n";
      ++faults;
    }
  }
  for (const std::string& name : listed) {
    if (!table->find(name)) {
      std::cerr << "`" << name << "` on the list of owed bodies is no command\n";
      ++faults;
    } else if (!owed.count(name)) {
      std::cerr << "command `" << name << "` has its body now: take it off the list of owed bodies\n";
      ++faults;
    }
  }
  if (faults == 0) std::cout << owed.size() << " bodies owed, as listed\n";
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return write_table(argv[1]);
  if (argc == 3 && std::string(argv[1]) == "--owed") return check_owed(argv[2]);
  std::cerr << "usage: command_table_tool OUT.json | command_table_tool --owed LIST\n";
  return 2;
}
