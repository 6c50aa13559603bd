// Surroundings of the language-identification component "fe/fe_lid" for
// tests, fuzzing and benchmarks: models trained by tools/lid_trainer from
// two short word lists, the component over the dictionary service in the
// preprocessing test surroundings with a marker input beside the text, and
// builders of the markers a chunk carries.
#ifndef KX_TESTS_FE_LID_ENV_H
#define KX_TESTS_FE_LID_ENV_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/fe_lid.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/lid_trainer.h"

namespace kxtest {

inline const std::vector<std::string> kEnglish = {
    "the",   "house", "is",    "big",   "and",   "dog",   "runs",   "with",    "water",  "light",
    "night", "which", "there", "where", "thing", "would", "should", "through", "little", "children"};
inline const std::vector<std::string> kGerman = {
    "der",   "die",    "das",   "haus",   "ist",  "und",   "hund",   "mit",      "wasser", "licht",
    "nacht", "welche", "nicht", "schule", "zeit", "jetzt", "kinder", "zwischen", "gleich", "sprechen"};

// The "lid" source: "lidcfg" with `extra` lines, then the trained models.
inline std::string LidSource(const std::string &extra, const std::string &languages = "enx,ged") {
  const kxtools::LidModelCosts m = kxtools::TrainLidModel({{"enx", kEnglish}, {"ged", kGerman}});
  kxtools::LidTrainOptions options;
  options.config = false;
  return "[lidcfg]\nlanguages\t" + languages + "\nscripts\tlatn\nlanguages.latn\tenx,ged\n" + extra +
         kxtools::LidModelSource(m, options);
}

inline constexpr char kEnglishText[] = "the little children and the dog would go through the water";
inline constexpr char kGermanText[] = "die kinder und der hund sprechen nicht mit der schule";

using Params = std::vector<std::pair<std::string, std::string>>;

// The component over the dictionary service, in the preprocessing test
// surroundings, with a marker input beside the text input.
class LidComponent {
 public:
  explicit LidComponent(TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel, &files) {}
  ~LidComponent() {
    env.CloseComponents();
    dct.Close();
    env.Close();
  }

  // `common` is the "lid" source, `own` the own dictionary's sub-dictionaries.
  TAMR_ERROR Open(const std::string &common, const Params &params = {}, const std::string &own = "") {
    files.Add("sysdct/enu", kxtest::DctImage("[fecfg]\npunc\t.,;:!?\"()\n" + own));
    files.Add("sysdct", kxtest::DctImage("[ntscfg]\nnts_enu\tenu\n"));
    files.Add("lid", kxtest::DctImage(common));
    TAMR_ERROR e = env.Open();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0) e = dct.Open(env.Handle());
    if (e == 0) e = env.AddComponent(&tts_kx_fe_lid_GetInterface);
    return e;
  }

  FeLidComponent *C() { return static_cast<FeLidComponent *>(env.Object(0).pHandleData); }
  FeLidObject &O() { return C()->lid; }

  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }

  // One chunk: text and markers fed, the component called once; the
  // markers it wrote in the compact form of Render.
  // With `code` the first failure is given there, else it fails the test.
  std::string Chunk(const std::string &text, std::vector<MarkerT> markers, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = text.empty() ? 0 : env.Feed(text);
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    outText = env.TakeBytes(0);
    return Render(env.TakeMarkerTs(1));
  }

  static std::string Render(const std::vector<kxtest::PpMarker> &markers) {
    std::ostringstream out;
    for (const auto &m : markers) {
      if (out.tellp() > 0) out << " ";
      switch (m.type) {
        case MARKER_SYNC:
          out << "S" << m.curPos;
          break;
        case MARKER_WORD:
          out << "W" << m.curPos;
          break;
        case MARKER_SET_LANG:
          out << "L" << m.curPos << (m.curLen != 0 ? ":" + std::to_string(m.curLen) : "") << "'" << m.text
              << "'";
          break;
        case MARKER_SET_LANG_BIAS:
          out << "B" << m.curPos << "'" << m.text << "'";
          break;
        default:
          out << m.type << "@" << m.curPos;
          break;
      }
    }
    return out.str();
  }

  std::string Param(const std::string &name) { return env.Param(name); }

  kxtest::TestDataStreams files;
  kxtest::PpEnv env;
  kxtest::DctLkpShared dct;
  std::string outText;
};

inline MarkerT M(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 len = 0, const char *text = nullptr) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.curLen = len;
  m.arg.str = const_cast<char *>(text);
  return m;
}
inline MarkerT Sync(TAMR_U32 pos) { return M(MARKER_SYNC, pos); }
inline MarkerT Lang(TAMR_U32 pos, const char *text) { return M(MARKER_SET_LANG, pos, 0, text); }

// WORD markers of every word of `text` from `base`.
inline std::vector<MarkerT> Words(const std::string &text, TAMR_U32 base) {
  std::vector<MarkerT> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(M(MARKER_WORD, base + (TAMR_U32)start, (TAMR_U32)(i - start)));
  }
  return out;
}

inline std::vector<MarkerT> Join(std::vector<MarkerT> a, const std::vector<MarkerT> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace kxtest

#endif  // KX_TESTS_FE_LID_ENV_H
