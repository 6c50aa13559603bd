// The demo language's grammar module "partofspeech" (demo/lang/enu/depes.txt,
// compiled with tools/depes_builder) run by the rewrite-grammar service
// over the layers the part-of-speech component builds: a table of
// sentences and the parts of speech it chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/rules/depes.h"
#include "test_heap.h"
#include "tools/depes_builder.h"
#include "tools/source_text.h"

namespace {

// Compiles the demo rule source afresh and keeps one grammar object open for the fixture's
// lifetime. The destructor body closes the handle while env and heap still exist, since members
// are destroyed only after it.
struct DemoGrammar {
  kxtest::TestHeap heap;
  kxtest::DepesEnv env{heap, 4};
  KX_HSAFE h{};
  bool opened = false;

  DemoGrammar() {
    std::string source, image, error;
    EXPECT_TRUE(kxtools::ReadWholeFile(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/depes.txt", &source));
    EXPECT_TRUE(kxtools::CompileDepesSource(source, &image, &error)) << error;
    EXPECT_EQ(env.Open(), 0u);
    env.files.Add("depes/eng", image);
    // EXPECT does not stop the constructor, so this flag tells the destructor and the test whether
    // h may be used.
    opened = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h) == 0;
    EXPECT_TRUE(opened);
  }
  ~DemoGrammar() {
    if (opened) {
      EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u);
    }
  }
  std::string Layer(TAMR_U16 layer) {
    char *text = nullptr;
    TAMR_S16 n = 0;
    EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(h, layer, &text, &n), 0u);
    // The returned length bounds the copy; a null text gives an empty string.
    return text ? std::string(text, (size_t)n) : std::string();
  }
  // The module over three layers; output layer 1 back.
  std::string Tag(const std::string &words, const std::string &pos, const std::string &cgn) {
    const std::string layers[] = {words, pos, cgn};
    // All three layers are replaced on each call, so one object can serve many sentences.
    for (TAMR_U16 i = 0; i < 3; ++i)
      EXPECT_EQ(tts_kx_fe_depes_SetLayerUtf8(h, i, layers[i].data(), (TAMR_U32)layers[i].size()), 0u);
    EXPECT_EQ(tts_kx_fe_depes_ExecModule(h, "partofspeech"), 0u);
    return Layer(1);
  }
};

// Output layer 1 as its tokens joined by blanks.
std::string Tokens(const std::string &layer) {
  std::string out, token;
  // The added blank flushes the last token. Empty tokens are skipped, so runs of separators
  // collapse: "n~~ v" gives "n v".
  for (char c : layer + " ") {
    if (c == ' ' || c == '~') {
      if (!token.empty()) out += (out.empty() ? "" : " ") + token;
      token.clear();
    } else {
      token += c;
    }
  }
  return out;
}

TEST(PosDemoGrammar, ChoosesFromTheNeighbours) {
  // In pos, a backslash separates competing readings and "~" pads: "j\v~" offers j and v across
  // the four letters of "live".
  struct Case {
    std::string words, pos, tokens;
  } cases[] = {
      {"They live here.", "~~~~ j\\v~ ~~~~~", "- v -"},
      {"a live show.", "~ j\\v~ ~~~~~", "- j -"},
      {"Wind the clock.", "n\\v ~~~ ~~~~~~", "v - -"},
      {"the wind", "~~~ n\\v~", "- n"},
      {"The wind blows.", "~~~ n\\v~ ~~~~~~", "- n -"},
      {"They live here.", "*~~~ v\\j~ *~~~~", "* v *"},
      {"See the live show.", "*~~ *~~ v\\j~ *~~~~", "* * j *"},
      {"We wind it.", "*~ v\\n~ *~~", "* v *"},
  };
  DemoGrammar g;
  ASSERT_TRUE(g.opened);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.words);
    // The third layer is one unbroken run of "~", as long as pos but without its blanks.
    const std::string out = g.Tag(k.words, k.pos, std::string(k.pos.size(), '~'));
    EXPECT_EQ(Tokens(out), k.tokens) << out;
  }
}

}  // namespace
