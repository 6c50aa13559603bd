// edct_builder [--scramble] SOURCE OUTPUT: compiles an editable
// user-dictionary source into an archive (see tools/edct_builder.h).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/edct_builder.h"

int main(int argc, char **argv) {
  bool scramble = false;
  int first = 1;
  // The flag is recognised only as the first argument; it moves first so that the same count check
  // and indexes serve both forms.
  if (argc > 1 && std::strcmp(argv[1], "--scramble") == 0) scramble = true, first = 2;
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: edct_builder [--scramble] SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[first], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "edct_builder: cannot read %s\n", argv[first]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // The archive is complete in memory before the output is opened, so a malformed source or
    // refused entry leaves an existing output file untouched.
    const auto bytes = kxtools::BuildEdctArchive(kxtools::ParseEdctSource(text.str()), scramble);
    std::ofstream out(argv[first + 1], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    // A failed open is caught here as well, since the stream then stays in its failed state.
    if (!out) {
      std::fprintf(stderr, "edct_builder: cannot write %s\n", argv[first + 1]);
      return 1;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "edct_builder: %s: %s\n", argv[first], e.what());
    return 1;
  }
  return 0;
}
