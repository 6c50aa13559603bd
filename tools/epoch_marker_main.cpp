// Command line of the epoch marker: epoch_marker WAV MARKS writes the pitch
// marks of a 16-bit mono WAV file, one "SAMPLE V|U" a line.
#include <cstdio>
#include <string>

#include "tools/epoch_marker.h"
#include "tools/source_text.h"
#include "tools/usel_builder.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: epoch_marker WAV MARKS\n");
    return 2;
  }
  std::string wav, error;
  std::vector<int16_t> samples;
  unsigned rate = 0;
  if (!kxtools::ReadWholeFile(argv[1], &wav) || !kxtools::ParseUselWav(wav, &samples, &rate, &error)) {
    std::fprintf(stderr, "epoch_marker: %s: %s\n", argv[1], error.empty() ? "cannot read" : error.c_str());
    return 1;
  }
  kxtools::EpochOptions options;
  options.rate = rate;
  const std::vector<kxtools::EpochMark> marks = kxtools::MarkEpochs(samples, options);
  if (!kxtools::WriteWholeFile(argv[2], kxtools::EpochMarkText(marks))) {
    std::fprintf(stderr, "epoch_marker: cannot write %s\n", argv[2]);
    return 1;
  }
  size_t voiced = 0;
  for (const auto &m : marks) voiced += m.voiced ? 1 : 0;
  std::printf("epoch_marker: %zu marks, %zu voiced, over %.1f s\n", marks.size(), voiced,
              rate ? static_cast<double>(samples.size()) / rate : 0.0);
  return 0;
}
