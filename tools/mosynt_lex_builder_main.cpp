// mosynt_lex_builder KIND SOURCE OUTPUT [--no-back-links]: writes the
// lexicon file of kind 0..7 from SOURCE, one item a line: key, constituent,
// cost and value separated by tabs (a line that starts with a tab has the
// empty key; empty lines are skipped).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mosynt_lex_builder.h"

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--no-back-links")) {
    std::fprintf(stderr, "usage: mosynt_lex_builder KIND SOURCE OUTPUT [--no-back-links]\n");
    return 2;
  }
  const int kind = std::atoi(argv[1]);
  if (kind < 0 || kind > 7) {
    std::fprintf(stderr, "mosynt_lex_builder: kind %s is not 0..7\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mosynt_lex_builder: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<kxtools::LexItem> items;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    if (fields.size() == 3) fields.push_back("");
    if (fields.size() != 4 || std::atol(fields[1].c_str()) <= 0) {
      std::fprintf(stderr, "mosynt_lex_builder: %s:%d: want key, constituent (> 0), cost, value\n", argv[2], number);
      return 1;
    }
    items.push_back({fields[0], (uint32_t)std::atol(fields[1].c_str()), (uint32_t)std::atol(fields[2].c_str()),
                     fields[3]});
  }
  const std::string file = kxtools::BuildLexFile((unsigned)kind, items, argc != 5);
  std::ofstream out(argv[3], std::ios::binary);
  out << file;
  if (!out) {
    std::fprintf(stderr, "mosynt_lex_builder: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
