// apdb_builder SOURCE OUTPUT: compiles an active-prompt database text
// source (tools/apdb_builder.h) into its "APDB" form.
// apdb_builder --refused DIR: writes the files the reader must refuse, one
// per rule, as DIR/refused_<rule>.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/apdb_builder.h"

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--refused") {
    for (const kxtools::ApdbRefusedCase &c : kxtools::ApdbRefusedCases()) {
      std::ofstream out(std::string(argv[2]) + "/refused_" + c.name, std::ios::binary);
      out << c.bytes;
      if (!out) return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: apdb_builder SOURCE OUTPUT | apdb_builder --refused DIR\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "apdb_builder: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  kxtools::ApdbSpec spec;
  std::string error;
  if (!kxtools::ApdbParseSource(text.str(), &spec, &error)) {
    std::cerr << "apdb_builder: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << kxtools::ApdbBuild(spec);
  return out ? 0 : 1;
}
