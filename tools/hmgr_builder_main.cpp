// Command-line front end of the HMGR builder:
//   hmgr_builder OUTPUT ID=FORM...   one homograph chunk per distinct ID,
//                                    holding each "CRPH" or "IGTR" form
//                                    FORM (from crf_writer or igtree_writer)
//   hmgr_builder seeds DIR           the fuzz target's seed inputs
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/hmgr_builder.h"

namespace {

bool Write(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
  // Also false when the file could not be opened, since write() does not clear the fail state.
  return (bool)out;
}

}  // namespace

int main(int argc, char **argv) {
  // Tested before the general form, so with exactly two arguments an output file cannot be called
  // "seeds".
  if (argc == 3 && std::string(argv[1]) == "seeds") {
    for (const auto &seed : kxtools::HmgrSeeds()) {
      if (!Write(std::string(argv[2]) + "/" + seed.first, seed.second)) {
        std::fprintf(stderr, "hmgr_builder: cannot write %s\n", seed.first.c_str());
        return 1;
      }
    }
    return 0;
  }
  // Only OUTPUT is required. Without any ID=FORM the loop below does not run and a file with no
  // homograph chunks is written.
  if (argc < 2) {
    std::fprintf(stderr, "usage: hmgr_builder OUTPUT ID=FORM... | hmgr_builder seeds DIR\n");
    return 2;
  }
  std::vector<kxtools::HmgrChunkSpec> chunks;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    // find gives the first '=', or npos when there is none, so this one test enforces an id of
    // four characters. Later '=' signs belong to the file name.
    if (eq != 4) {
      std::fprintf(stderr, "hmgr_builder: %s: expected a 4-character id, '=' and a file\n", arg.c_str());
      return 2;
    }
    std::ifstream in(arg.substr(5), std::ios::binary);
    const std::vector<uint8_t> form((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string kind, body;
    // The iterators read the stream's buffer directly and do not set its state, so this catches a
    // file that did not open. An empty file passes and is refused by HmgrEmbedForm, which wants at
    // least 12 bytes.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "hmgr_builder: cannot read %s\n", arg.c_str() + 5);
      return 1;
    }
    if (!kxtools::HmgrEmbedForm(form, &kind, &body)) {
      std::fprintf(stderr, "hmgr_builder: %s is no CRPH or IGTR form\n", arg.c_str() + 5);
      return 1;
    }
    const std::string id = arg.substr(0, 4);
    kxtools::HmgrChunkSpec *chunk = nullptr;
    for (auto &c : chunks)
      if (c.id == id) chunk = &c;
    if (chunk == nullptr) {
      chunks.push_back({id, {}});
      // Taken after push_back, which may move the elements, and used before the next one. The
      // arguments 4e2d=a 0000=b 4e2d=c give a 4e2d chunk holding a and c, then a 0000 chunk.
      chunk = &chunks.back();
    }
    chunk->subChunks.emplace_back(kind, body);
  }
  // The output is opened only once every form has been accepted, so a bad argument leaves an
  // existing file as it was.
  if (!Write(argv[1], kxtools::WriteHmgr(chunks))) {
    std::fprintf(stderr, "hmgr_builder: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
