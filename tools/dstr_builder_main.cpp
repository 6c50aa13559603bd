// dstr_builder FORMTYPE VERSION SOURCE OUTPUT: writes the lines of SOURCE
// (a text file) as the "DSTR" chunk of a form of type FORMTYPE ("SPDT" with
// version 6.3.2 for simple phrasing rules, "PWDT" with 5.0.0 for prosodic
// word rules). Lines go in as they stand, comments included: the readers
// decide what a comment is. A "\t" in a line stands for a tab.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/dstr_builder.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: dstr_builder FORMTYPE VERSION SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dstr_builder: cannot read %s\n", argv[3]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  kxtools::DstrBuilder b;
  b.formType = argv[1];
  b.version = argv[2];
  if (b.formType.size() != 4) {
    std::fprintf(stderr, "dstr_builder: form type must have four characters\n");
    return 2;
  }
  for (std::string line : kxtools::DstrBuilder::SplitLines(ss.str())) {
    for (size_t p = 0; (p = line.find("\\t", p)) != std::string::npos;) line.replace(p, 2, "\t");
    b.lines.push_back(line);
  }
  std::ofstream out(argv[4], std::ios::binary);
  out << b.Form();
  return out ? 0 : 1;
}
