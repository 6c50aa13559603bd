// The word parser over the preprocessing test environment: the object alone
// with blocks a test fills (and the scanner and output steps run on them),
// the component alone reading text and internal markers the test writes,
// and the chain of the three parsers driven as the pipeline scheduler
// drives them.
#ifndef KX_TESTS_PREPROCESSING_WORDPAR_FIXTURE_H
#define KX_TESTS_PREPROCESSING_WORDPAR_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "platform/pipemod.h"
#include "pp_env.h"
#include "sentpar_fixture.h"
#include "test_heap.h"
#include "test_install.h"

namespace wptest {

using kxtest::PpMarker;
using Params = std::vector<std::pair<std::string, std::string>>;

// Text and markers of one write of the word parser, as a reader saw them.
struct Out {
  TAMR_ERROR rc = 0;
  TAMR_U32 result = 99;
  std::string text;
  std::string markers;  // kxtest::PpMarkersText of the MarkerT records
};

inline int Messages(kxtest::PpEnv &env, TAMR_U32 id) {
  int n = 0;
  for (const auto &p : env.log.Publics()) n += p.id == id;
  return n;
}

inline bool Logged(kxtest::PpEnv &env, const std::string &part) {
  for (const auto &t : env.log.Texts())
    if (t.text.find(part) != std::string::npos) return true;
  return false;
}

// Internal markers as the stream carries them: strings and extensions are
// pointers into `keep`, which must outlive the write.
inline std::vector<IntMarkerT> Records(const std::vector<PpMarker> &list) {
  std::vector<IntMarkerT> records;
  for (const PpMarker &m : list) {
    IntMarkerT r{};
    r.internal = m.internal;
    r.type = m.type;
    r.refPos = m.refPos;
    r.refLen = m.refLen;
    r.curPos = m.curPos;
    r.curLen = m.curLen;
    if (m.hasString)
      r.arg.str = const_cast<char *>(m.text.c_str());
    else
      r.arg.number = m.number;
    r.ext = m.ext.empty() ? nullptr : const_cast<char *>(m.ext.c_str());
    r.extValue = m.extValue;
    records.push_back(r);
  }
  return records;
}

// The word-parser object opened alone over the environment's data, with
// one synthesis started (no streams), so that a test fills its blocks.
class ObjectRig {
 public:
  explicit ObjectRig(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~ObjectRig() {
    if (parser != nullptr) {
      EXPECT_EQ(tts_kx_wordpar_ObjClose(parser), 0u);
    }
    EXPECT_EQ(service.Close(), 0u);
    EXPECT_EQ(env.Close(), 0u);
  }

  // With `dictionaries` the dictionary service over the demo-like test
  // dictionaries (kxtest::AddDctLkpFiles with `system`) as "FE_DCTLKP".
  TAMR_ERROR Open(const Params &params = {}, const std::string &ppwo = "", const std::string &system = "") {
    if (!system.empty()) kxtest::AddDctLkpFiles(env.files, system);
    TAMR_ERROR e = env.OpenWithData("", "", ppwo);
    if (e == 0 && !system.empty()) e = service.Open(env.Handle());
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &parser, 0);
    if (e == 0) e = tts_kx_wordpar_ProcessStart(parser);
    return e;
  }
  // Text and markers (kxtest::PpMarkersText form, extensions included).
  TAMR_ERROR Fill(const std::string &text, const std::string &markers) {
    return kxtest::PpFillBlocks(parser->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                                text, kxtest::PpParseMarkers(markers), heap.Engine());
  }
  TAMR_ERROR Scan(TAMR_U32 posRefOffset = 0, TAMR_U32 refReset = 0) {
    return tts_kx_wparser_ScanWords(parser->scanner, parser->container, posRefOffset, refReset);
  }
  std::string Markers() {
    return kxtest::PpMarkersText(kxtest::PpMarkerBlock(parser->container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK));
  }
  std::string Text() { return kxtest::PpTextBlock(parser->container, WORDPAR_TEXT_BLOCK); }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::DctLkpShared service;
  wordpar *parser = nullptr;
};

// The word parser alone at position 1, reading text and internal markers
// that the test writes; readers of its text and marker streams.
class Direct {
 public:
  explicit Direct(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Direct() {
    EXPECT_EQ(env.CloseComponents(), 0u);
    EXPECT_EQ(service.Close(), 0u);
    EXPECT_EQ(env.Close(), 0u);
  }

  TAMR_ERROR Open(const Params &params = {}, const std::string &system = "") {
    if (!system.empty()) kxtest::AddDctLkpFiles(env.files, system);
    TAMR_ERROR e = env.OpenWithData();
    if (e == 0 && !system.empty()) e = service.Open(env.Handle());
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddWordParser();
    env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
    if (e == 0) e = env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
    return e;
  }
  TAMR_ERROR WriteText(const std::string &text) { return env.Feed(text); }
  // Markers in the form of kxtest::PpMarkersText; the stream copies their
  // strings and extensions.
  TAMR_ERROR WriteMarkers(const std::string &markers) {
    const std::vector<PpMarker> list = kxtest::PpParseMarkers(markers);
    const std::vector<IntMarkerT> records = Records(list);
    return env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT)));
  }
  TAMR_ERROR EndInputs() {
    const TAMR_ERROR e = env.EndInput();
    const TAMR_ERROR m = env.EndExtraInput(0);
    return e != 0 ? e : m;
  }
  Out Call() {
    Out o;
    o.rc = env.Process(0, &o.result);
    o.text = env.TakeBytes(0);
    o.markers = kxtest::PpMarkersText(env.TakeMarkerTs(1));
    return o;
  }
  // One portion written and processed.
  Out Portion(const std::string &text, const std::string &markers) {
    EXPECT_EQ(WriteText(text), 0u);
    EXPECT_EQ(WriteMarkers(markers), 0u);
    return Call();
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::DctLkpShared service;
};

// The three parsers at positions 1 to 3 behind the input writer, readers
// of the word parser's streams behind them.
class Chain {
 public:
  explicit Chain(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Chain() {
    EXPECT_EQ(env.CloseComponents(), 0u);
    EXPECT_EQ(service.Close(), 0u);
    EXPECT_EQ(env.Close(), 0u);
  }

  TAMR_ERROR Open(const Params &params = {}) {
    TAMR_ERROR e = env.OpenWithData();
    env.dictionary.Add("neosnbs", "Dr.", "1");
    if (e == 0) e = env.RegisterDictionary();
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    return e != 0 ? e : Parsers();
  }
  // The same over the demo engine directory's compiled language data: its
  // three parsers' data, and its dictionaries in the dictionary service.
  TAMR_ERROR OpenDemo(const std::string &demoDir) {
    for (const char *name : {"pp/text/parser/enu", "pp/sent/parser/enu", "pp/word/parser/enu", "sysdct/enu", "sysdct",
                             "lid"}) {
      std::string file = name;
      for (char &c : file)
        if (c == '/') c = '_';
      env.files.Add(name, kxtest::ReadFile(demoDir + "voice/dat_files/" + file + ".dat"));
    }
    TAMR_ERROR e = env.Open();
    if (e == 0) e = service.Open(env.Handle());
    return e != 0 ? e : Parsers();
  }
  TAMR_ERROR Parsers() {
    TAMR_ERROR e = env.AddTextParser();
    if (e == 0) e = env.AddSentenceParser();
    if (e == 0) e = env.AddWordParser();
    if (e == 0) e = env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
    return e;
  }

  // The whole input, then the parsers as the pipeline scheduler calls
  // them (kxtest::PpEnv::Schedule). Every write of the word parser is one
  // element of the result; the run ends when it has closed its outputs.
  std::vector<Out> Run(const std::string &input) {
    EXPECT_EQ(env.Feed(input), 0u);
    EXPECT_EQ(env.EndInput(), 0u);
    std::vector<Out> outs;
    const bool ended = env.Schedule(
        [&](size_t i, TAMR_ERROR e, TAMR_U32 r) {
          if (i == 2) {
            Out o;
            o.rc = e;
            o.result = r;
            o.text = env.TakeBytes(0);
            o.markers = kxtest::PpMarkersText(env.TakeMarkerTs(1));
            if (e != 0 || !o.text.empty() || !o.markers.empty()) outs.push_back(o);
            if (e != 0 || env.OutputEnded(0) == 1) return false;
          }
          if (e != 0) {
            ADD_FAILURE() << "component " << i << " failed with " << std::hex << e;
            return false;
          }
          return true;
        },
        20000);
    if (!ended) ADD_FAILURE() << "the parsers did not come to an end";
    return outs;
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::DctLkpShared service;
};

}  // namespace wptest

#endif
