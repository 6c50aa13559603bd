// Command line of the pitch-mark builder:
//   pimk_builder voice SOURCE LABELS FONT-NAME OUTPUT
//       the pitch marks of the voice font FONT-NAME built from the
//       tone-and-noise recording of voice source SOURCE with its LABELS
//   pimk_builder seeds FOLDER
//       the seed files of the pitch-mark fuzz target
#include <cstdio>
#include <string>
#include <vector>

#include "tools/pimk_builder.h"
#include "tools/source_text.h"
#include "tools/usel_builder.h"

namespace {

int Failed(const std::string &why) {
  std::fprintf(stderr, "pimk_builder: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seeds" && argc == 3) {
    for (const auto &seed : kxtools::PimkSeeds())
      if (!kxtools::WriteWholeFile(std::string(argv[2]) + "/" + seed.first, seed.second))
        return Failed("cannot write the seeds");
    return 0;
  }
  if (command == "voice" && argc == 6) {
    std::string text, lab, error;
    kxtools::UselSource source;
    std::vector<kxtools::UselLabel> labels;
    if (!kxtools::ReadWholeFile(argv[2], &text) || !kxtools::ParseUselSource(text, &source, &error))
      return Failed(std::string(argv[2]) + ": " + (error.empty() ? "cannot read" : error));
    if (!kxtools::ReadWholeFile(argv[3], &lab) || !kxtools::ParseUselLabels(lab, &labels, &error))
      return Failed(std::string(argv[3]) + ": " + (error.empty() ? "cannot read" : error));
    kxtools::PimkSpec spec;
    if (!kxtools::PimkFromToneRecording(source, labels, argv[4], &spec, &error)) return Failed(error);
    const std::string file = kxtools::BuildPimk(spec);
    if (!kxtools::WriteWholeFile(argv[5], file)) return Failed(std::string("cannot write ") + argv[5]);
    std::printf("pimk_builder: %s, %zu units, %zu bytes\n", argv[5], spec.units.size(), file.size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: pimk_builder voice SOURCE LABELS FONT-NAME OUTPUT\n"
               "       pimk_builder seeds FOLDER\n");
  return 2;
}
