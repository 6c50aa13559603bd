// Command-line front end of the preprocessing data builder:
//   ppdata_builder SOURCE OUTPUT   compiles a preprocessing data source
//                                  (such as the demo's PPTE text) into its form.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/ppdata_builder.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string image, error;
  if (!kxtools::BuildPpData(source, &image, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(image.data(), (std::streamsize)image.size());
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
