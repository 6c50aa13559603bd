// Command line of the parametric voice trainer:
//   bet3_trainer WAV LAB MARKS SETTINGS OUTPUT
// trains a context-independent voice from a 16-bit mono recording, its
// phone labels (tools/usel_builder's text form) and epoch marks
// (tools/epoch_marker's), with the vocoder settings of SETTINGS (the
// "synth" and "vcfg" lines of fix3_builder's voice text), and writes it.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/bet3_trainer.h"

namespace {

bool Read(const char *path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

int Failed(const std::string &what) {
  std::fprintf(stderr, "bet3_trainer: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bet3_trainer WAV LAB MARKS SETTINGS OUTPUT\n");
    return 2;
  }
  std::string wav, lab, marks, settings, error;
  for (int i = 1; i <= 4; ++i)
    if (!Read(argv[i], i == 1 ? &wav : i == 2 ? &lab : i == 3 ? &marks : &settings))
      return Failed(std::string("cannot read ") + argv[i]);
  kxtools::Bet3Recording rec;
  if (!kxtools::ParseUselWav(wav, &rec.samples, &rec.rate, &error)) return Failed(argv[1] + (": " + error));
  if (!kxtools::ParseUselLabels(lab, &rec.labels, &error)) return Failed(argv[2] + (": " + error));
  if (!kxtools::ParseEpochMarks(marks, &rec.marks, &error)) return Failed(argv[3] + (": " + error));
  try {
    kxtools::Bet3TrainerReport report;
    const std::string out = kxtools::BuildFix3(kxtools::Bet3Train(rec, settings, {}, &report));
    std::ofstream file(argv[5], std::ios::binary);
    file.write(out.data(), (std::streamsize)out.size());
    if (!file) return Failed(std::string("cannot write ") + argv[5]);
    std::printf("bet3_trainer: %zu phones from %zu labels, %zu frames analysed, median f0 %.1f Hz, %.0f %% voiced\n",
                report.phones, report.labels, report.analysedFrames, report.medianF0, 100 * report.voicedShare);
  } catch (const std::exception &e) {
    return Failed(e.what());
  }
  return 0;
}
