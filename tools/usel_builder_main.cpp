// Command line of the voice builder:
//   usel_builder record SOURCE WAV LABELS        the tone-and-noise recording of SOURCE
//   usel_builder build SOURCE WAV LABELS OUTPUT  the "USEL" voice file from a recording
//   usel_builder seeds FOLDER                    the seed files of the voice fuzz target
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/usel_builder.h"

namespace {

// Binary mode keeps WAV bytes intact on platforms that translate line ends. False means the file
// did not open, and `out` is then left as it was.
bool ReadFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A failed open leaves the stream in a failed state and turns the write into a no-op, so the one
// check at the end covers both.
bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Usage() {
  std::fprintf(stderr,
               "usage: usel_builder record SOURCE WAV LABELS\n"
               "       usel_builder build SOURCE WAV LABELS OUTPUT\n"
               "       usel_builder seeds FOLDER\n");
  return 2;
}

int Failed(const std::string &what) {
  std::fprintf(stderr, "usel_builder: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // Tested before the argument count below, which would reject this shorter form.
  if (argc == 3 && std::string(argv[1]) == "seeds") {
    // The folder must already exist, since opening a file stream creates no directories.
    for (const auto &seed : kxtools::UselSeeds())
      if (!WriteFile(std::string(argv[2]) + "/" + seed.first, seed.second)) return Failed("cannot write the seeds");
    return 0;
  }
  if (argc < 5) return Usage();
  const std::string command = argv[1];
  std::string text, error;
  // The source is read before the command word is examined, so an unknown command with an
  // unreadable source exits with 1, not the usage code 2.
  if (!ReadFile(argv[2], &text)) return Failed(std::string("cannot read ") + argv[2]);
  kxtools::UselSource source;
  if (!kxtools::ParseUselSource(text, &source, &error)) return Failed(std::string(argv[2]) + ": " + error);
  if (command == "record" && argc == 5) {
    std::vector<int16_t> samples;
    std::vector<kxtools::UselLabel> labels;
    kxtools::UselGenerateRecording(source, &samples, &labels);
    // The labels are written only once the WAV succeeded; if they fail, the WAV stays on disk.
    if (!WriteFile(argv[3], kxtools::UselWav(samples, source.rate)) ||
        !WriteFile(argv[4], kxtools::UselLabelText(labels)))
      return Failed("cannot write the recording");
    std::printf("usel_builder: %zu phones, %.2f s of audio\n", labels.size(),
                static_cast<double>(samples.size()) / source.rate);
    return 0;
  }
  if (command == "build" && argc == 6) {
    std::string wav, lab;
    std::vector<int16_t> samples;
    std::vector<kxtools::UselLabel> labels;
    unsigned rate = 0;
    // A failed read skips the parser and leaves `error` empty, which is how the message tells the
    // two failures apart.
    if (!ReadFile(argv[3], &wav) || !kxtools::ParseUselWav(wav, &samples, &rate, &error))
      return Failed(std::string(argv[3]) + ": " + (error.empty() ? "cannot read" : error));
    if (!ReadFile(argv[4], &lab) || !kxtools::ParseUselLabels(lab, &labels, &error))
      return Failed(std::string(argv[4]) + ": " + (error.empty() ? "cannot read" : error));
    // The compiler gets only the source, not the rate found in the WAV, so the two must agree
    // here.
    if (rate != source.rate) return Failed("the recording's rate differs from the source's");
    kxtools::UselVoiceSpec spec;
    if (!kxtools::UselCompileVoice(source, samples, labels, &spec, &error)) return Failed(error);
    const std::string file = kxtools::BuildUsel(spec);
    if (!WriteFile(argv[5], file)) return Failed(std::string("cannot write ") + argv[5]);
    std::printf("usel_builder: %s, %d units, %zu bytes\n", argv[5], spec.unitCount.value_or(0), file.size());
    return 0;
  }
  // Reached by an unknown command or a wrong argument count, such as "build" without OUTPUT.
  return Usage();
}
