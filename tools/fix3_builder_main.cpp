// Command line of the parametric voice builder:
//   fix3_builder seeds FOLDER          the seed files of the voice fuzz target
//   fix3_builder trees TEXT OUTPUT     a "TRE3" blob from the tree text form
//   fix3_builder minimal OUTPUT        the smallest complete voice
//   fix3_builder voice TEXT... OUTPUT  a voice from its text sources, read as one
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/fix3_builder.h"

namespace {

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Failed(const std::string &what) {
  std::fprintf(stderr, "fix3_builder: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "seeds" && argc == 3) {
      for (const auto &seed : kxtools::Fix3Seeds())
        if (!WriteFile(std::string(argv[2]) + "/" + seed.first, seed.second))
          return Failed("cannot write the seeds");
      return 0;
    }
    if (command == "trees" && argc == 4) {
      std::ifstream in(argv[2], std::ios::binary);
      if (!in) return Failed(std::string("cannot read ") + argv[2]);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return WriteFile(argv[3], kxtools::EncodeFix3Trees(kxtools::ParseFix3Trees(text)))
                 ? 0
                 : Failed("cannot write");
    }
    if (command == "voice" && argc >= 4) {
      std::string text;
      for (int i = 2; i + 1 < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) return Failed(std::string("cannot read ") + argv[i]);
        text.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text += "\n";
      }
      return WriteFile(argv[argc - 1], kxtools::BuildFix3(kxtools::Fix3VoiceFromText(text))) ? 0
                                                                                           : Failed("cannot write");
    }
    if (command == "minimal" && argc == 3)
      return WriteFile(argv[2], kxtools::BuildFix3(kxtools::MinimalFix3Voice())) ? 0 : Failed("cannot write");
  } catch (const std::exception &e) {
    return Failed(e.what());
  }
  std::fprintf(stderr,
               "usage: fix3_builder seeds FOLDER\n"
               "       fix3_builder trees TEXT OUTPUT\n"
               "       fix3_builder minimal OUTPUT\n"
               "       fix3_builder voice TEXT... OUTPUT\n");
  return 2;
}
