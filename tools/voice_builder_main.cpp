// Command line of the voice builder:
//   voice_builder build SOURCE WAV LABELS MARKS USEL FONT... [id=COMPONENT-ID] [units=PATH]
//       the unit-selection voice and its fonts from a labelled recording and
//       its epoch marks, each FONT written CODER:RATE=PATH ("vssq5:22050=f.dat",
//       the recording resampled to RATE), optionally followed by
//       ",pmk:NAME=PATH": the font's pitch marks for its broker name NAME;
//       with "units=PATH" also the units each utterance got, one utterance a
//       line (UTTERANCE|PHONES|UNIT ...); prints coverage and sizes
#include <cstdio>
#include <string>

#include "tools/source_text.h"
#include "tools/voice_builder.h"

namespace {

// Returns 1 so that a caller can report and leave main in one statement; the text goes to stderr,
// apart from the report on stdout.
int Failed(const std::string &what) {
  std::fprintf(stderr, "voice_builder: %s\n", what.c_str());
  return 1;
}

// Status 2 tells a malformed command line from work that failed, which gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: voice_builder build SOURCE WAV LABELS MARKS USEL CODER:RATE=FONT[,pmk:NAME=PATH]...\n"
               "                           [id=COMPONENT-ID] [units=PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // Eight counts the program name, "build", the five fixed paths and at least one argument more.
  // That last one may be an option such as id=, in which case the voice is built without fonts.
  if (command != "build" || argc < 8) return Usage();
  std::string text, error;
  if (!kxtools::ReadWholeFile(argv[2], &text)) return Failed(std::string("cannot read ") + argv[2]);
  kxtools::UselSource source;
  if (!kxtools::ParseUselSource(text, &source, &error)) return Failed(std::string(argv[2]) + ": " + error);

  kxtools::VoiceRecording recording;
  std::string wav, lab, marks;
  // The parser runs only after a successful read, so an error text that is still empty here means
  // the file could not be read. The rate taken from the WAV must equal the source's, which
  // BuildVoiceFromRecording checks.
  if (!kxtools::ReadWholeFile(argv[3], &wav) || !kxtools::ParseUselWav(wav, &recording.samples, &recording.rate, &error))
    return Failed(std::string(argv[3]) + ": " + (error.empty() ? "cannot read" : error));
  if (!kxtools::ReadWholeFile(argv[4], &lab) || !kxtools::ParseUselLabels(lab, &recording.labels, &error))
    return Failed(std::string(argv[4]) + ": " + (error.empty() ? "cannot read" : error));
  if (!kxtools::ReadWholeFile(argv[5], &marks) || !kxtools::ParseEpochMarks(marks, &recording.marks, &error))
    return Failed(std::string(argv[5]) + ": " + (error.empty() ? "cannot read" : error));
  std::vector<kxtools::VoiceFontRequest> requests;
  // Both path lists run parallel to requests: index i names the same font in all three, and later
  // in build.fonts and build.pitchMarks.
  std::vector<std::string> paths, pmkPaths;
  std::string componentId, unitsPath;
  // Arguments from 7 on may mix fonts and options in any order; a repeated option replaces the
  // earlier value.
  for (int i = 7; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("id=", 0) == 0) {
      componentId = arg.substr(3);
      continue;
    }
    if (arg.rfind("units=", 0) == 0) {
      unitsPath = arg.substr(6);
      if (unitsPath.empty()) return Usage();
      continue;
    }
    kxtools::VoiceFontRequest r;
    std::string pmkPath;
    // The pitch mark part is cut off first, or it would end up in the font's path.
    // "vssq5:22050=f.dat,pmk:N=p.dat" leaves "vssq5:22050=f.dat" in arg, N as the name and p.dat
    // as the path.
    const size_t pmk = arg.find(",pmk:");
    if (pmk != std::string::npos) {
      const std::string tail = arg.substr(pmk + 5);
      const size_t eq = tail.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      r.pitchMarksFor = tail.substr(0, eq);
      pmkPath = tail.substr(eq + 1);
      arg = arg.substr(0, pmk);
    }
    // Only the first colon and the first equals sign separate fields, so the path after them may
    // hold more of either.
    const size_t colon = arg.find(':'), equals = arg.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) return Usage();
    r.coder = arg.substr(0, colon);
    const std::string rate = arg.substr(colon + 1, equals - colon - 1);
    // Digits only and at most six of them, so std::stoul cannot throw and the value, 999999 at
    // most, fits an unsigned.
    if (rate.empty() || rate.size() > 6 || rate.find_first_not_of("0123456789") != std::string::npos) return Usage();
    r.rate = static_cast<unsigned>(std::stoul(rate));
    // The three lists grow together, with an empty pmkPath where no marks were asked for, to keep
    // their indices aligned.
    requests.push_back(r);
    paths.push_back(arg.substr(equals + 1));
    pmkPaths.push_back(pmkPath);
  }
  kxtools::VoiceBuild build;
  // Everything is built in memory before main writes its first output, so a failed build leaves
  // existing output files as they were.
  if (!kxtools::BuildVoiceFromRecording(source, recording, requests, componentId, &build, &error))
    return Failed(error);
  if (!kxtools::WriteWholeFile(argv[6], build.usel)) return Failed(std::string("cannot write ") + argv[6]);
  for (size_t i = 0; i < build.fonts.size(); ++i) {
    if (!kxtools::WriteWholeFile(paths[i], build.fonts[i])) return Failed("cannot write " + paths[i]);
    // pitchMarks has an entry for every font, empty or not, so the index holds; the path decides
    // whether a file is written.
    if (!pmkPaths[i].empty() && !kxtools::WriteWholeFile(pmkPaths[i], build.pitchMarks[i]))
      return Failed("cannot write " + pmkPaths[i]);
  }
  // The unit ids follow from the labels alone, taken at the recording's own rate, and do not
  // depend on the fonts.
  if (!unitsPath.empty() &&
      !kxtools::WriteWholeFile(unitsPath, kxtools::VoiceUnitsText(kxtools::VoiceUnitsOfUtterances(recording.labels))))
    return Failed("cannot write " + unitsPath);
  std::printf("voice_builder: diphones %zu of %zu allowed (%.1f%%)", build.coverage.present, build.coverage.allowed,
              build.coverage.allowed ? 100.0 * build.coverage.present / build.coverage.allowed : 0.0);
  if (!build.coverage.missing.empty()) {
    std::printf(", missing");
    // Lists at most 12 missing pairs; a thirteenth shows only as the dots after them.
    for (size_t i = 0; i < build.coverage.missing.size() && i < 12; ++i)
      std::printf(" %c-%c", build.coverage.missing[i].first, build.coverage.missing[i].second);
    if (build.coverage.missing.size() > 12) std::printf(" ...");
  }
  // The leading newline ends the coverage line, which was left open for the missing pairs.
  std::printf("\nvoice_builder: %zu phones, %.1f s of speech, %u units; USEL %zu bytes",
              recording.labels.size(), static_cast<double>(recording.samples.size()) / recording.rate, build.units,
              build.usel.size());
  for (size_t i = 0; i < build.fonts.size(); ++i)
    std::printf(", VFNT %s at %u Hz %zu bytes", requests[i].coder.c_str(), requests[i].rate, build.fonts[i].size());
  std::printf("\n");
  if (build.trees.grown)
    std::printf("voice_builder: prosody trees on %zu held-out phones: duration r = %.2f, RMS %.1f ms; "
                "pitch r = %.2f, RMS %.1f Hz\n",
                build.trees.heldOut, build.trees.durationR, build.trees.durationRmsMs, build.trees.pitchR,
                build.trees.pitchRmsHz);
  return 0;
}
