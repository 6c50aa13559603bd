// Fuzz target: statistical punctuation over arbitrary sentence text. A
// fixed classifier (RANGE between two digits, HYPH otherwise) marks each
// '-' and '.'; the first byte picks whether an orthography map rewrites the
// marks, and the rest is the sentence, with a word marker and an alpha token
// at each word. The pass must keep every marker and token inside the text
// and return every allocation.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/statpunc.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/igtree_writer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Model() {
  kxtools::IgtreeWriter w;
  w.Names({"pos", "sentpos", "dist2end", "lwordendchar", "rwordbegchar", "lchar", "rchar", "startpred",
           "collocation"});
  w.Features({5, 6});
  const uint32_t leaf = w.Leaf(2, "RANGE");
  const uint32_t right = w.Node(1, {{std::string("digit"), leaf}}, "HYPH");
  w.Node(0, {{std::string("digit"), right}}, "HYPH");
  w.Param("leftcollocation", "pages|");
  w.Param("rightcollocation", "end|");
  return w.Write();
}

StatpuncOrthEntry Orth(const char *cls, const char *text) {
  StatpuncOrthEntry e{};
  std::strncpy(e.cls, cls, sizeof e.cls - 1);
  std::strncpy(e.text, text, sizeof e.text - 1);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const std::vector<uint8_t> image = Model();
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::FrontEndEnv env(heap, (mode & 2) ? 5 : 3);
    env.files.Add("statpunc_range", image.data(), image.size());
    Check(env.OpenStandard() == 0);
    StatpuncModel model{};
    std::strncpy(model.firstPunc, "-", 3);
    std::strncpy(model.secondPunc, (mode & 4) ? "." : "--", 3);
    Check(tts_kx_statpunc_readIGTree(env.Handle(), env.Record(), "range", &model) == 0);
    std::vector<MarkerT> markers{kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0)};
    std::vector<kxtest::FeToken> tokens;
    size_t start = 0;
    for (size_t i = 0; i <= text.size() && markers.size() < 200; ++i) {
      if (i < text.size() && text[i] != ' ') continue;
      if (i > start) {
        markers.push_back(kxtest::FeMarker(MARKER_WORD, (TAMR_U32)start));
        kxtest::FeToken t;
        t.type = TOKEN_ALPHA;
        t.from = (TAMR_U16)start;
        t.to = (TAMR_U16)i;
        tokens.push_back(t);
      }
      start = i + 1;
    }
    if (env.NewSentence(text, markers) == 0 && env.AddTokens(tokens) == 0) {
      const StatpuncOrthEntry map[] = {Orth("RANGE", " to "), Orth("HYPH", "")};
      const TAMR_U32 count = (mode & 1) ? 2 : 0;
      if (tts_kx_statpunc_Process(env.Record(), env.Ld(), env.Db(), &model, count, count ? map : nullptr) == 0) {
        const std::string out = env.Text();
        for (const auto &m : env.Markers()) Check(m.curPos <= out.size());
        for (const auto &t : env.Tokens()) Check(t.from <= t.to && t.to <= out.size());
      }
    }
    tts_kx_statpunc_freeIGTree(env.Record(), &model);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
