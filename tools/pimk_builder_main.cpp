// Command line of the pitch-mark builder:
//   pimk_builder seeds FOLDER
//       the seed files of the pitch-mark fuzz target
#include <cstdio>
#include <string>

#include "tools/pimk_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seeds" && argc == 3) {
    for (const auto &seed : kxtools::PimkSeeds())
      if (!kxtools::WriteWholeFile(std::string(argv[2]) + "/" + seed.first, seed.second)) {
        std::fprintf(stderr, "pimk_builder: cannot write the seeds\n");
        return 1;
      }
    return 0;
  }
  std::fprintf(stderr, "usage: pimk_builder seeds FOLDER\n");
  return 2;
}
