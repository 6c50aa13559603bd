// acph_builder DIR: writes the sample accent-phrasing chunks (the seeds of
// the loader's fuzz target) into DIR, one file per sample.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/acph_builder.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: acph_builder DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto &s : kxtools::AcphSampleChunks()) {
    std::ofstream out(dir + "/" + s.first, std::ios::binary);
    out << s.second;
    if (!out) return 1;
  }
  return 0;
}
