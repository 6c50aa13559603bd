// Command line of the excitation-table builder:
//   hmex_builder seeds FOLDER                          the fuzz target's seed files
//   hmex_builder table ENTRIES PULSE FILTER OUTPUT     a generated table
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/hmex_builder.h"

namespace {

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open sets the fail state and write() leaves it set, so this one test covers the open
  // as well as the write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // The folder must already exist, since opening a file does not create directories. The first
  // seed that fails ends the run.
  if (command == "seeds" && argc == 3) {
    for (const auto &seed : kxtools::HmexSeeds())
      if (!WriteFile(std::string(argv[2]) + "/" + seed.first, seed.second)) {
        std::fprintf(stderr, "hmex_builder: cannot write the seeds\n");
        return 1;
      }
    return 0;
  }
  if (command == "table" && argc == 6) {
    const int entries = std::atoi(argv[2]), pulse = std::atoi(argv[3]), filter = std::atoi(argv[4]);
    // atoi gives 0 for text that is no number, so "abc" is refused here too. The lengths stop at
    // 32767 because the table keeps them as int16_t.
    if (entries < 1 || pulse < 1 || filter < 1 || pulse > 32767 || filter > 32767) {
      std::fprintf(stderr, "hmex_builder: counts must be positive\n");
      return 2;
    }
    if (WriteFile(argv[5], kxtools::BuildHmex(kxtools::GeneratedHmex(entries, pulse, filter)))) return 0;
    std::fprintf(stderr, "hmex_builder: cannot write %s\n", argv[5]);
    return 1;
  }
  // Reached by an unknown command and by a known one with the wrong number of arguments. Usage
  // errors return 2, failed writes 1.
  std::fprintf(stderr,
               "usage: hmex_builder seeds FOLDER\n"
               "       hmex_builder table ENTRIES PULSE FILTER OUTPUT\n");
  return 2;
}
