// Shared pieces of the sentence-property tests: small document-class and
// named-entity models, pieces of text with their markers, and the component
// "fe/fe_sprop" in the preprocessing surroundings with a marker input
// beside the text.
#ifndef KX_TESTS_TAGGING_SPROP_FIXTURE_H
#define KX_TESTS_TAGGING_SPROP_FIXTURE_H

#include <deque>
#include <string>
#include <vector>

#include "frontend/tagging/fe_sprop.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "tools/crf_writer.h"

namespace sproptest {

constexpr int32_t kOne = 0x10000;
constexpr TAMR_U32 kBase = 50;  // where the pieces' text begins in the input
constexpr const char *kVoice = "tvoice";
constexpr const char *kCfg = "tcfg";
constexpr const char *kDcmeName = "crf/dcls/enu/tvoice/tcfg/default";
constexpr const char *kNeName = "crf/ne/enu/tvoice/tcfg/ne";

// Document classes by the numeral feature: "news" for a sentence without
// digits, "1" (no class) for one with a digit. With `threshold` the model
// has the full catalogue and names its values in "features"; without, it
// is a legacy model whose lines end at the last-character tag.
inline kxtools::CrfSpec ClassModel(bool threshold = true) {
  kxtools::CrfSpec s;
  s.labels = {"other", "news", "1"};
  s.autoUnigrams = true;
  if (threshold) {
    s.observations = {"unm0", "unm1"};
    s.params = {"features", "NUMERAL=0 NUMERAL=1", "threshold", "0.5"};
    s.weights = {{kxtools::CrfUnigram(s, 0, 1), kOne}, {kxtools::CrfUnigram(s, 1, 2), kOne}};
  } else {
    s.observations = {"usl0", "ulc"};
    s.weights = {{kxtools::CrfUnigram(s, 0, 1), kOne}, {kxtools::CrfUnigram(s, 1, 2), 2 * kOne}};
  }
  return s;
}

// Entities by the token class and the first-word flag: a capitalised word
// that does not begin the sentence is inside a person's name (tagged "I-",
// which the component repairs), a word of capitals begins a location.
inline kxtools::CrfSpec EntityModel() {
  kxtools::CrfSpec s;
  s.labels = {"O", "I-PER", "B-LOC"};
  s.observations = {"u:c=ic/0", "u:c=ac/0"};
  s.patterns = {"u:c=%x[0,2]/%x[0,3]"};
  s.columns = 4;
  s.weights = {{kxtools::CrfUnigram(s, 0, 1), kOne}, {kxtools::CrfUnigram(s, 1, 2), kOne}};
  return s;
}

inline MarkerT Mk(TAMR_U32 type, TAMR_U32 rel, TAMR_U32 len = 0, const char *text = nullptr) {
  MarkerT m{};
  m.type = type;
  m.refPos = rel;
  m.curPos = kBase + rel;
  m.curLen = m.refLen = len;
  m.arg.str = const_cast<char *>(text);
  return m;
}

// A piece: SYNC over the text, then per blank-separated word the markers
// `before` gives for it and its WORD marker.
struct Piece {
  std::string text;
  std::vector<MarkerT> markers;
};

class Pieces {
 public:
  // `before[k]` lists NLU texts placed before word k.
  Piece Make(const std::string &text, const std::vector<std::pair<size_t, std::string>> &before = {}) {
    Piece p{text, {Mk(MARKER_SYNC, 0, (TAMR_U32)text.size())}};
    size_t word = 0;
    for (size_t i = 0; i < text.size();) {
      while (i < text.size() && text[i] == ' ') ++i;
      const size_t s = i;
      while (i < text.size() && text[i] != ' ') ++i;
      if (i == s) break;
      for (const auto &[k, nlu] : before)
        if (k == word) p.markers.push_back(Mk(MARKER_NLU, (TAMR_U32)s, 0, Keep(nlu)));
      p.markers.push_back(Mk(MARKER_WORD, (TAMR_U32)s, (TAMR_U32)(i - s)));
      ++word;
    }
    return p;
  }
  const char *Keep(const std::string &s) {
    kept_.push_back(s);
    return kept_.back().c_str();
  }

 private:
  std::deque<std::string> kept_;
};

// "S" for SYNC, "W<pos>" for WORD, "N<pos>'text'" for NLU, "<type>@<pos>"
// (with the text of a string argument) for others; positions relative to
// the piece.
inline std::string Render(const std::vector<kxtest::PpMarker> &markers) {
  std::string out;
  for (const kxtest::PpMarker &m : markers) {
    if (!out.empty()) out += ' ';
    const std::string pos = std::to_string((long)m.curPos - (long)kBase);
    if (m.type == MARKER_SYNC)
      out += "S";
    else if (m.type == MARKER_WORD)
      out += "W" + pos;
    else if (m.type == MARKER_NLU)
      out += "N" + pos + "'" + m.text + "'";
    else
      out += std::to_string(m.type) + "@" + pos + (m.hasString ? "'" + m.text + "'" : "");
  }
  return out;
}

class Sprop {
 public:
  explicit Sprop(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) { env.log.SetLevel(logLevel); }
  ~Sprop() {
    env.CloseComponents();
    if (cls.pHandleData != nullptr) tts_kx_fe_sprop_ClassClose(cls);
  }
  Sprop(const Sprop &) = delete;
  Sprop &operator=(const Sprop &) = delete;

  // The models given (empty: none) as the test voice's data, `params`
  // set, class and object opened.
  TAMR_ERROR Open(const std::vector<uint8_t> &dcme, const std::vector<uint8_t> &ne,
                  const std::vector<std::pair<std::string, std::string>> &params = {}) {
    if (!dcme.empty()) env.files.Add(kDcmeName, dcme.data(), dcme.size());
    if (!ne.empty()) env.files.Add(kNeName, ne.data(), ne.size());
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.SetParam("voice", kVoice);
    if (e == 0) e = env.SetParam("fecfg", kCfg);
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0) e = tts_kx_fe_sprop_ClassOpen(env.Handle(), &cls);
    if (e == 0) e = env.AddComponent(&tts_kx_fe_sprop_GetInterface, cls);
    return e;
  }
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  SPropObject *Obj() const { return static_cast<SPropObject *>(env.Object(0).pHandleData); }

  // One piece through one Process call; the markers written, rendered.
  std::string Run(const Piece &p, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = p.text.empty() ? 0 : env.Feed(p.text);
    if (e == 0 && !p.markers.empty())
      e = env.FeedInput(0, p.markers.data(), (TAMR_U32)(p.markers.size() * sizeof(MarkerT)));
    result = 99;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    outText = env.TakeBytes(0);
    return Render(env.TakeMarkerTs(1));
  }

  bool Logged(const std::string &part) const { return env.log.HasText(part); }
  size_t Count(const std::string &part) const {
    size_t n = 0;
    for (const auto &t : env.log.Texts()) n += t.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  kxtest::PpEnv env;
  KX_HSAFE cls{};
  std::string outText;
  TAMR_U32 result = 0;
};

}  // namespace sproptest

#endif
