// Command line of the voice-font builder:
//   vfnt_builder voice WAV LABELS CODER OUTPUT [COMPONENT-ID]
//       a "VFNT" font of the labelled recording (labels as written by
//       usel_builder record), coded with CODER (vssq5 or sch1)
//   vfnt_builder seeds FOLDER
//       the seed files of the voice-font fuzz target
#include <cstdio>
#include <string>

#include "tools/source_text.h"
#include "tools/vfnt_builder.h"

namespace {

using kxtools::ReadWholeFile;
using kxtools::WriteWholeFile;

int Failed(const std::string &what) {
  std::fprintf(stderr, "vfnt_builder: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seeds" && argc == 3) {
    for (const auto &seed : kxtools::VfntSeeds())
      if (!WriteWholeFile(std::string(argv[2]) + "/" + seed.first, seed.second))
        return Failed("cannot write the seeds");
    return 0;
  }
  if (command != "voice" || (argc != 6 && argc != 7)) {
    std::fprintf(stderr,
                 "usage: vfnt_builder voice WAV LABELS CODER OUTPUT [COMPONENT-ID]\n"
                 "       vfnt_builder seeds FOLDER\n");
    return 2;
  }
  std::string wav, lab, error;
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  unsigned rate = 0;
  if (!ReadWholeFile(argv[2], &wav) || !kxtools::ParseUselWav(wav, &samples, &rate, &error))
    return Failed(std::string(argv[2]) + ": " + (error.empty() ? "cannot read" : error));
  if (!ReadWholeFile(argv[3], &lab) || !kxtools::ParseUselLabels(lab, &labels, &error))
    return Failed(std::string(argv[3]) + ": " + (error.empty() ? "cannot read" : error));
  kxtools::VfntVoiceOptions options;
  options.coder = argv[4];
  if (argc == 7) options.componentId = argv[6];
  kxtools::VfntSpec spec;
  if (!kxtools::VfntFromRecording(samples, rate, labels, options, &spec, &error)) return Failed(error);
  const std::string file = kxtools::BuildVfnt(spec);
  if (!WriteWholeFile(argv[5], file)) return Failed(std::string("cannot write ") + argv[5]);
  std::printf("vfnt_builder: %s, %zu units, %s, %zu bytes\n", argv[5], spec.units.size(),
              options.coder.c_str(), file.size());
  return 0;
}
