// The sentence parser behind the text parser over the preprocessing test
// environment: input written by the test, the two parsers at positions 1
// and 2, readers of the sentence parser's text and marker streams behind
// them, and a driver that calls the parsers the way the pipeline scheduler
// does. Also a rig of the sentence parser object alone, whose working
// blocks a test fills directly.
#ifndef KX_TESTS_PREPROCESSING_SENTPAR_FIXTURE_H
#define KX_TESTS_PREPROCESSING_SENTPAR_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_sentpar.h"
#include "platform/pipemod.h"
#include "pp_env.h"
#include "test_heap.h"

namespace sptest {

using kxtest::PpMarker;

// Text with '~' standing for the escape byte.
inline std::string Esc(std::string text) {
  for (char &c : text)
    if (c == '~') c = '\x1b';
  return text;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameters the sentence parser hands over.
inline const std::vector<std::string> &HandOverParams() {
  static const std::vector<std::string> names = {
      "pp_sentpar_posrefoffset",        "pp_sentpar_refreset",       "pp_sentpar_refreset_mrk_tag",
      "pp_sentpar_refreset_mrk_posref", "pp_sentpar_refreset_mrk_lenref", "pp_sentpar_settypeofinput",
      "pp_sentpar_setspellpause",       "pp_sentpar_setlang",        "pp_sentpar_settn",
      "pipelineswitchvoice",            "ppmarkersetlang"};
  return names;
}

// What one Process call of the sentence parser did and wrote.
struct Step {
  TAMR_ERROR rc = 0;
  TAMR_U32 result = 99;
  std::string text;
  std::vector<PpMarker> markers;
  std::map<std::string, std::string> params;  // HandOverParams(), "<missing>" when absent
};

class Chain {
 public:
  explicit Chain(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Chain() { EXPECT_EQ(env.Close(), 0u); }

  // Data, services, the dictionary entries (registered when there are
  // any), parameters, both parsers and one synthesis.
  TAMR_ERROR Open(const Params &params = {}, const std::string &ppse = "",
                  const std::vector<std::pair<std::string, std::string>> &neosnbs = {{"Dr.", "1"}}) {
    TAMR_ERROR e = env.OpenWithData("", ppse);
    for (const auto &n : neosnbs) env.dictionary.Add("neosnbs", n.first, n.second);
    if (e == 0 && !neosnbs.empty()) e = env.RegisterDictionary();
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddTextParser();
    if (e == 0) e = env.AddSentenceParser();
    if (e == 0) e = env.Start();
    return e;
  }

  Step CallSentenceParser() {
    Step s;
    s.rc = env.Process(1, &s.result);
    s.text = env.TakeBytes(0);
    s.markers = env.TakeMarkers(1);
    for (const std::string &name : HandOverParams()) s.params[name] = env.Param(name);
    return s;
  }

  // The text parser's next call; false when it reported full or asked for
  // input. As the scheduler does, a parser that is full is called again,
  // one that asked for input only once more input has come.
  bool CallTextParser() {
    if (textWaits_) return false;
    TAMR_U32 r = 0;
    const TAMR_ERROR e = env.Process(0, &r);
    EXPECT_EQ(e, 0u);
    textWaits_ = e == 0 && r == KX_RESULTS_NONE_NEED_MORE_INPUT;
    return e == 0 && r != KX_RESULTS_FULL && r != KX_RESULTS_NONE_NEED_MORE_INPUT;
  }

  // Calls of the sentence parser as the scheduler makes them: each
  // need-more-input is answered by a call of the text parser, and when that
  // has nothing to give, by the next part of `parts`, then (with
  // `endInput`) by the end of the input. Ends when the sentence parser
  // reports full or fails, after 50 requests in a row that nothing can
  // answer, or after `limit` calls. Every call is a step.
  std::vector<Step> Drive(std::vector<std::string> parts = {}, size_t limit = 5000, bool endInput = true) {
    std::vector<Step> steps;
    size_t next = 0, stalled = 0;
    while (steps.size() < limit && stalled < 50) {
      steps.push_back(CallSentenceParser());
      const Step &s = steps.back();
      if (s.rc != 0 || s.result == KX_RESULTS_FULL) break;
      if (s.result != KX_RESULTS_NONE_NEED_MORE_INPUT) {
        stalled = 0;
        continue;
      }
      if (CallTextParser()) continue;
      if (next < parts.size()) {
        EXPECT_EQ(env.Feed(parts[next++]), 0u);
        textWaits_ = false;
      } else if (endInput && !inputEnded_) {
        EXPECT_EQ(env.EndInput(), 0u);
        inputEnded_ = true;
        textWaits_ = false;
      } else {
        ++stalled;
      }
    }
    return steps;
  }

  // The whole input at once, then calls to the end.
  std::vector<Step> Run(const std::string &input) {
    EXPECT_EQ(env.Feed(input), 0u);
    EXPECT_EQ(env.EndInput(), 0u);
    inputEnded_ = true;
    textWaits_ = false;
    return Drive();
  }

  // The steps that handed on an element (partial) or switched the voice.
  static std::vector<Step> Elements(const std::vector<Step> &steps) {
    std::vector<Step> out;
    for (const Step &s : steps)
      if (s.rc == 0 && (s.result == KX_RESULTS_PARTIAL || s.result == KX_RESULTS_PIPELINE_RESET)) out.push_back(s);
    return out;
  }
  static std::vector<std::string> Texts(const std::vector<Step> &steps) {
    std::vector<std::string> out;
    for (const Step &s : Elements(steps)) out.push_back(s.text);
    return out;
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;

 private:
  bool inputEnded_ = false;
  bool textWaits_ = false;
};

// The sentence parser alone at position 1, reading text and markers that
// the test writes itself.
class Direct {
 public:
  explicit Direct(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Direct() { EXPECT_EQ(env.Close(), 0u); }

  TAMR_ERROR Open(const Params &params = {}) {
    TAMR_ERROR e = env.OpenWithData();
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddSentenceParser();
    env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
    if (e == 0) e = env.Start();
    return e;
  }
  TAMR_ERROR WriteText(const std::string &text) { return env.Feed(text); }
  // Markers in the form of kxtest::PpMarkersText; the stream copies their
  // strings.
  TAMR_ERROR WriteMarkers(const std::string &markers) {
    std::vector<PpMarker> list = kxtest::PpParseMarkers(markers);
    std::vector<IntMarkerT> records;
    for (PpMarker &m : list) {
      IntMarkerT r{};
      r.internal = m.internal;
      r.type = m.type;
      r.refPos = m.refPos;
      r.refLen = m.refLen;
      r.curPos = m.curPos;
      r.curLen = m.curLen;
      if (m.hasString)
        r.arg.str = m.text.data();
      else
        r.arg.number = m.number;
      records.push_back(r);
    }
    return env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT)));
  }
  TAMR_ERROR EndInputs() {
    const TAMR_ERROR e = env.EndInput();
    const TAMR_ERROR m = env.EndExtraInput(0);
    return e != 0 ? e : m;
  }
  Step Call() {
    Step s;
    s.rc = env.Process(0, &s.result);
    s.text = env.TakeBytes(0);
    s.markers = env.TakeMarkers(1);
    for (const std::string &name : HandOverParams()) s.params[name] = env.Param(name);
    return s;
  }
  int Messages(TAMR_U32 id) {
    int n = 0;
    for (const auto &p : env.log.Publics()) n += p.id == id;
    return n;
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
};

// The sentence parser object opened alone over the environment's data, with
// one synthesis started (its streams unused), so that a test fills the
// working blocks itself and runs the scanner on them.
class ObjectRig {
 public:
  explicit ObjectRig(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~ObjectRig() {
    if (parser != nullptr) {
      EXPECT_EQ(tts_kx_sentpar_ObjClose(parser), 0u);
    }
    EXPECT_EQ(env.Close(), 0u);
  }

  // Data and services; "FE_DCTLKP" with `neosnbs` entries (and "fecfg"
  // entries) unless both are empty; parameters; the parser and its start.
  TAMR_ERROR Open(const Params &params = {}, const std::string &ppse = "",
                  const std::vector<std::pair<std::string, std::string>> &neosnbs = {{"Dr.", "1"}},
                  const std::vector<std::pair<std::string, std::string>> &fecfg = {}) {
    TAMR_ERROR e = env.OpenWithData("", ppse);
    for (const auto &n : neosnbs) env.dictionary.Add("neosnbs", n.first, n.second);
    for (const auto &n : fecfg) env.dictionary.Add("fecfg", n.first, n.second);
    if (e == 0 && !(neosnbs.empty() && fecfg.empty())) e = env.RegisterDictionary();
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = tts_kx_sentpar_ObjOpen(env.Handle(), env.Ss(), &parser, 0);
    if (e == 0) e = tts_kx_sentpar_ProcessStart(parser, KX_HSAFE{}, KX_HSAFE{});
    return e;
  }

  // Working text and markers (in the form of kxtest::PpMarkersText).
  TAMR_ERROR Fill(const std::string &text, const std::string &markers) {
    return kxtest::PpFillBlocks(parser->container, SENTPAR_IN_TXT_BLOCK, SENTPAR_IN_MRK_BLOCK, SENTPAR_POOL_BLOCK,
                                text, kxtest::PpParseMarkers(markers));
  }
  TAMR_ERROR Scan(TAMR_U32 eosDetection = 1, TAMR_S16 readMode = KX_READMODE_SENTENCE) {
    return tts_kx_sparser_ScanTextElement(parser->scanner, parser->container, eosDetection, readMode);
  }
  bool Present(TAMR_S16 readMode = KX_READMODE_SENTENCE) {
    TAMR_U32 present = 99;
    EXPECT_EQ(tts_kx_sparser_HasTextElementLeft(parser->scanner, parser->container, &present, &readMode), 0u);
    return present == 1;
  }
  std::string Markers(TAMR_U16 block = SENTPAR_IN_MRK_BLOCK) {
    return kxtest::PpMarkersText(kxtest::PpMarkerBlock(parser->container, block, SENTPAR_POOL_BLOCK));
  }
  std::string Text(TAMR_U16 block = SENTPAR_IN_TXT_BLOCK) { return kxtest::PpTextBlock(parser->container, block); }
  // Public messages of the log with this id.
  int Messages(TAMR_U32 id) {
    int n = 0;
    for (const auto &p : env.log.Publics()) n += p.id == id;
    return n;
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  sentpar *parser = nullptr;
};

}  // namespace sptest

#endif
