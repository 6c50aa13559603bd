// Command line of the audio file writer:
//   audiofile_writer chime RATE OUTPUT   the demo's chime as a 16-bit mono WAVE file
//   audiofile_writer seeds FOLDER        the seed files of the audio readers' fuzz targets
//                                        (into FOLDER/audio_wav, audio_au, ...)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/audiofile_writer.h"
#include "tools/source_text.h"

using kxtools::WriteWholeFile;

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "chime" && argc == 4) {
    const long rate = std::strtol(argv[2], nullptr, 10);
    if (rate < 1000 || rate > 65535) {
      std::fprintf(stderr, "audiofile_writer: bad rate %s\n", argv[2]);
      return 2;
    }
    if (!WriteWholeFile(argv[3], kxtools::WavPcm16(kxtools::Chime((unsigned)rate), (uint32_t)rate))) {
      std::fprintf(stderr, "audiofile_writer: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (command == "seeds" && argc == 3) {
    for (const kxtools::AudioSeed &s : kxtools::AudioReaderSeeds())
      if (!WriteWholeFile(std::string(argv[2]) + "/" + s.folder + "/" + s.name, s.bytes)) {
        std::fprintf(stderr, "audiofile_writer: cannot write %s/%s\n", s.folder.c_str(), s.name.c_str());
        return 1;
      }
    return 0;
  }
  std::fprintf(stderr,
               "usage: audiofile_writer chime RATE OUTPUT\n"
               "       audiofile_writer seeds FOLDER\n");
  return 2;
}
