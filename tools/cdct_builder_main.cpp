// cdct_builder [--from-edct] [--links relative|absolute|explicit]
// [--no-chains] [--align S] SOURCE OUTPUT: compiles a compiled
// user-dictionary source (see tools/cdct_builder.h), or with --from-edct
// the phonetic entries of an editable one (tools/cdct_from_edct.h), into
// its block stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/cdct_from_edct.h"

// Turns one source file into one dictionary file, in a single pass from arguments to bytes.
// Options are read first and gather in one options object, which the parser may still change, so
// the entries are parsed before the build uses it. The result is 0 on success, 1 when reading,
// compiling or writing fails and 2 for a wrong command line.
int main(int argc, char **argv) {
  kxtools::CdctDictOptions options;
  bool fromEdct = false;
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    const std::string opt = argv[at];
    const bool hasValue = at + 1 < argc;
    if (opt == "--from-edct") {
      fromEdct = true;
    } else if (opt == "--no-chains") {
      options.keys.chains = options.values.chains = false;
    } else if (opt == "--links" && hasValue) {
      const std::string v = argv[++at];
      const kxtools::CdctLinks l = v == "absolute"   ? kxtools::CdctLinks::Absolute
                                   : v == "explicit" ? kxtools::CdctLinks::Explicit
                                                     : kxtools::CdctLinks::Relative;
      options.keys.links = options.values.links = l;
    } else if (opt == "--align" && hasValue) {
      options.keys.alignment = options.values.alignment = (unsigned)std::atoi(argv[++at]);
    } else {
      // An unknown option, or one that lacks its value, ends the loop and forces the usage text:
      // the loop's own step makes at argc + 1, so argc - at is -1, not 2.
      at = argc;  // usage
    }
  }
  if (argc - at != 2) {
    std::fprintf(stderr,
                 "usage: cdct_builder [--from-edct] [--links relative|absolute|explicit] [--no-chains] "
                 "[--align S] SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[at], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cdct_builder: cannot read %s\n", argv[at]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const auto entries = fromEdct
                             ? kxtools::CdctEntriesFromEdct(kxtools::ParseEdctSource(text.str()), &options)
                             : kxtools::ParseCdctSource(text.str(), &options);
    const auto bytes = kxtools::BuildCdctDictionary(entries, options);
    // Opened only after parsing and building succeeded, so a faulty source leaves an earlier
    // output file as it was; binary mode keeps newline bytes from being translated.
    std::ofstream out(argv[at + 1], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) {
      std::fprintf(stderr, "cdct_builder: cannot write %s\n", argv[at + 1]);
      return 1;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "cdct_builder: %s: %s\n", argv[at], e.what());
    return 1;
  }
  return 0;
}
