// Surroundings of the mixed-language component and its nested front ends
// for tests: the preprocessing test surroundings with "FE_DEPES" and
// "FE_DCTLKP" registered, nested pipeline headers among the data, and a
// fake nested component that reads the text the front end writes and fills
// the nested linguistic database with a scripted sentence.
#ifndef KX_TESTS_WORDPARSERS_CLCML_ENV_H
#define KX_TESTS_WORDPARSERS_CLCML_ENV_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_component.h"
#include "fake_depes.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/wordparsers/fe_clcml.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/header_builder.h"
#include "tools/qbar_builder.h"

namespace kxtest {

// A word of the scripted nested sentence.
struct NestedWord {
  std::string text;
  std::string phon;
  std::string language;  // LD_W_LNG, not written when empty
  int silence = -1;      // LD_W_SILDUR, not written when -1
  TAMR_U32 type = WORD_DCT;
};

// What the fake writes for one run: the sentence text and its words.
struct NestedAnswer {
  std::string text;
  std::vector<NestedWord> words;
  bool noText = false;  // leave LD_SE_TEXT unwritten
};

// The nested pipeline header of a configuration.
inline std::string NestedHeader(const std::string &config, const std::vector<std::string> &components,
                                const std::vector<std::pair<std::string, std::string>> &params = {{"langcode", "ged"}}) {
  kxtools::HeaderBuilder hb("clc/" + config + "/pipeline");
  hb.Open("COMPONENTS");
  for (const auto &c : components) hb.Tag("COMPONENT", c);
  hb.Close();
  if (!params.empty()) hb.Section("PARAMETERS", params);
  return hb.Build();
}

// Puts `header` where the broker finds "<archive>:<entry>": an entry of the
// archive file `archive`.
inline void AddNestedHeader(TestDataStreams &files, const std::string &archive, const std::string &header,
                            const std::string &entry = "pipeline") {
  kxtools::QbarBuilder qb;
  qb.Entry(kxtools::QbarSurrogate(entry), std::string_view(header));
  const kxtools::QbarBytes bytes = qb.Build();
  files.Add(archive, std::string(bytes.begin(), bytes.end()));
}

// The input with its escape sequences removed.
inline std::string StripEscapes(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x1B) {
      size_t second = in.find('\\', in.find('\\', i) + 1);
      if (second == std::string::npos) break;
      i = second;
      continue;
    }
    out += in[i];
  }
  return out;
}

// The fake nested component "fe/nested": every run's input is recorded;
// by default the sentence is the input without escapes, its words split at
// blanks, each transcribed by `phon` (the word itself upper-cased when
// absent).
class NestedFake {
 public:
  explicit NestedFake(FakeComponents &fakes, const std::string &name = "fe/nested") {
    tts_kx_synthstream_GetInterface(1, &ss_);
    tts_kx_lingdb_GetInterface(1, reinterpret_cast<const void **>(&ld_));
    FakeSpec &spec = fakes.Add(name);
    spec.processStart = [this](KX_HSAFE hSet) {
      return ss_->StreamOpen(hSet, 999, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &reader_);
    };
    spec.processEnd = [this]() {
      TAMR_ERROR e = reader_.pHandleData != nullptr ? ss_->StreamClose(reader_) : 0;
      reader_ = KX_HSAFE{};
      return e != 0 ? e : endResult;
    };
    spec.processEx = [this](int, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) { return Run(hDb, result); };
  }

  NestedAnswer Default(const std::string &input) const {
    NestedAnswer a;
    a.text = StripEscapes(input);
    size_t i = 0;
    while (i < a.text.size()) {
      while (i < a.text.size() && a.text[i] == ' ') ++i;
      size_t start = i;
      while (i < a.text.size() && a.text[i] != ' ') ++i;
      if (i == start) break;
      NestedWord w;
      w.text = a.text.substr(start, i - start);
      auto it = phon.find(w.text);
      if (it != phon.end()) {
        w.phon = it->second;
      } else {
        for (char ch : w.text) w.phon += (char)toupper((unsigned char)ch);
      }
      if (languages.count(w.text) != 0) w.language = languages.at(w.text);
      if (silent.count(w.text) != 0) w.silence = 200;
      a.words.push_back(w);
    }
    return a;
  }

  std::vector<std::string> inputs;
  std::map<std::string, std::string> phon, languages;
  std::set<std::string> silent;
  std::function<NestedAnswer(const std::string &)> answer;  // replaces Default when set
  TAMR_ERROR endResult = 0;

 private:
  TAMR_ERROR Run(KX_HSAFE hDb, TAMR_U32 *result) {
    *result = KX_RESULTS_FULL;
    std::string input;
    TAMR_U32 remaining = 0;
    if (reader_.pHandleData != nullptr && ss_->GetRemaining(reader_, &remaining, nullptr) == 0 && remaining != 0) {
      void *data = nullptr;
      TAMR_U32 n = 0;
      if (ss_->ReadDirectStart(reader_, &data, &n) == 0) {
        input.assign(static_cast<const char *>(data), n);
        ss_->ReadDirectEnd(reader_, n);
      }
    }
    inputs.push_back(input);
    const NestedAnswer a = answer ? answer(input) : Default(input);
    // Whatever earlier nested components filled in is replaced.
    TAMR_ERROR e = ld_->LD_clear(hDb);
    if (e == 0) e = ld_->LD_reset(hDb);
    TAMR_U16 w = 0;
    if (e == 0 && !a.noText) e = ld_->LD_writeField(hDb, 1, LD_SE_TEXT, (TAMR_U16)(a.text.size() + 1), a.text.c_str(), &w);
    std::vector<MarkerT> markers;
    MarkerT sync{};
    sync.type = MARKER_SYNC;
    sync.curPos = 100;  // word starts count from here
    sync.curLen = (TAMR_U32)a.text.size();
    markers.push_back(sync);
    size_t from = 0;
    for (const NestedWord &word : a.words) {
      size_t at = a.text.find(word.text, from);
      if (at == std::string::npos) at = from;
      MarkerT m{};
      m.type = MARKER_WORD;
      m.curPos = 100 + (TAMR_U32)at;
      m.curLen = (TAMR_U32)word.text.size();
      markers.push_back(m);
      from = at + word.text.size();
    }
    if (e == 0) e = ld_->LD_writeField(hDb, 1, LD_SE_MARKERS, (TAMR_U16)markers.size(), markers.data(), &w);
    TAMR_U16 last = 0;
    for (const NestedWord &word : a.words) {
      if (e != 0) break;
      TAMR_U16 rec = 0;
      e = last == 0 ? ld_->LD_createChild(hDb, LD_WORD_REC, 1, &rec) : ld_->LD_createNext(hDb, last, &rec);
      if (e == 0) e = ld_->LD_writeField(hDb, rec, LD_W_TYPE, 1, &word.type, &w);
      if (e == 0) e = ld_->LD_writeField(hDb, rec, LD_W_PHON, (TAMR_U16)(word.phon.size() + 1), word.phon.c_str(), &w);
      if (e == 0 && !word.language.empty())
        e = ld_->LD_writeField(hDb, rec, LD_W_LNG, (TAMR_U16)(word.language.size() + 1), word.language.c_str(), &w);
      if (e == 0 && word.silence >= 0) {
        const TAMR_U16 s = (TAMR_U16)word.silence;
        e = ld_->LD_writeField(hDb, rec, LD_W_SILDUR, 1, &s, &w);
      }
      last = rec;
    }
    return e;
  }

  const ISynthStream *ss_ = nullptr;
  const iLingDB *ld_ = nullptr;
  KX_HSAFE reader_{};
};

using Params = std::vector<std::pair<std::string, std::string>>;

// The mixed-language component in the preprocessing surroundings; nested
// components come from `fakes`, nested headers from `files`.
class ClcmlEnv {
 public:
  explicit ClcmlEnv(TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel, &files) {}
  ~ClcmlEnv() { Close(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    env.EndSynthesis();
    env.CloseComponents();
    if (depesRegistered_) tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
    env.Close();
  }

  // Broker, parameters, "FE_DEPES" and "FE_DCTLKP"; no component yet.
  TAMR_ERROR OpenBase(FakeComponents &fakes, const Params &params) {
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.AddImplementationRows(fakes.Rows());
    KxObjcObject o = depes.Object();
    if (e == 0 && (e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o)) == 0) depesRegistered_ = true;
    if (e == 0) e = env.RegisterDictionary();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    return e;
  }

  // The component opened and started with a marker input beside the text.
  TAMR_ERROR Open(FakeComponents &fakes, const Params &params) {
    TAMR_ERROR e = OpenBase(fakes, params);
    if (e == 0) e = env.AddComponent(&tts_kx_fe_clcml_GetInterface);
    if (e == 0) {
      env.AddInput(KX_CONTENT_TYPE_MARKERS);
      e = env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
    }
    return e;
  }

  FeClcml *C() { return static_cast<FeClcml *>(env.Object(0).pHandleData); }

  // One sentence through the component; the markers in their short form.
  std::string Sentence(const std::string &text, const std::vector<MarkerT> &markers, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = env.Feed(text + std::string(1, '\0'));
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    outText = env.TakeBytes(0);
    if (!outText.empty() && outText.back() == '\0') outText.pop_back();
    return PpMarkersShort(env.TakeMarkerTs(1));
  }

  TestDataStreams files;
  PpEnv env;
  FakeDepes depes;
  std::string outText;

 private:
  bool depesRegistered_ = false;
  bool closed_ = false;
};

inline int CountPublic(const TestLog &log, TAMR_U32 id) {
  int n = 0;
  for (const auto &p : log.Publics()) n += p.id == id ? 1 : 0;
  return n;
}

inline MarkerT Mk(TAMR_U32 type, TAMR_U32 pos, const char *text = nullptr, TAMR_U32 len = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.curLen = len;
  m.arg.str = const_cast<char *>(text);
  return m;
}

}  // namespace kxtest

#endif
