// Fuzz target: the punctuation and spacing component over arbitrary
// sentence text. One region covers the text; every run of digits is a
// normalised token (a dictionary token or, every other run, a TOKEN_INT_TN
// with a case-gender section when the first byte says so), and every word
// has a marker. The first byte also picks the grammar: the identity, or one
// that blanks every third character of layer 1. Process succeeds or fails
// with an error; after success every marker and token lies inside the text;
// every allocation is returned.
#include <cstdint>
#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/fe_puncsptn.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::FrontEndEnv env(heap, (mode & 8) ? 5 : 3);
    Check(env.OpenStandard() == 0);
    env.depes.AddModule("disambiguate_punctuation", [mode](kxtest::FakeDepes &d) -> TAMR_ERROR {
      if ((mode & 1) == 0) return 0;
      std::string l1 = d.Layer(0);
      for (size_t i = 2; i < l1.size(); i += 3)
        if ((unsigned char)l1[i] < 0x80) l1[i] = ' ';
      d.SetLayer(0, l1);
      return 0;
    });
    const void *table = nullptr;
    KX_HSAFE h{};
    Check(tts_kx_fe_puncsptn_GetInterface(1, &table) == 0);
    Check(static_cast<const IFePuncsptn *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) == 0);
    std::vector<MarkerT> markers{kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0, nullptr, (TAMR_U32)text.size())};
    std::vector<kxtest::FeToken> tokens(1);
    tokens[0].type = TOKEN_USER_TN;
    tokens[0].to = (TAMR_U16)text.size();
    tokens[0].tag = (mode & 2) ? "spell" : (mode & 4) ? "prompt" : "normal";
    size_t runs = 0;
    for (size_t i = 0; i < text.size() && tokens.size() < 200; ++i) {
      if ((i == 0 || text[i - 1] == ' ') && text[i] != ' ' && markers.size() < 200)
        markers.push_back(kxtest::FeMarker(MARKER_WORD, (TAMR_U32)i));
      if (!Digit(text[i]) || (i > 0 && Digit(text[i - 1]))) continue;
      size_t end = i;
      while (end < text.size() && Digit(text[end])) ++end;
      kxtest::FeToken t;
      t.from = (TAMR_U16)i;
      t.to = (TAMR_U16)end;
      if (runs++ % 2 == 0) {
        t.type = TOKEN_DCT;
        t.norm = "number";
      } else {
        t.type = TOKEN_INT_TN;
        t.tag = "_NUM_";
        t.norm = (mode & 16) ? "ab\xE2\x96\xB2" "cd\xE2\x96\xBC" "ef" : "a long expansion";
      }
      tokens.push_back(t);
    }
    if (env.NewSentence(text, markers) == 0 && env.AddTokens(tokens) == 0) {
      TAMR_U32 result = 0;
      if (tts_kx_fe_puncsptn_Process(h, env.Db(), &result) == 0) {
        const std::string out = env.Text();
        for (const auto &m : env.Markers()) Check(m.curPos <= out.size());
        for (const auto &t : env.Tokens()) {
          Check(t.type != TOKEN_DCT);
          Check(t.from <= t.to && t.to <= out.size());
        }
      }
    }
    Check(tts_kx_fe_puncsptn_ObjClose(h) == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
