// The Chinese word-segmentation component at stream level: the component
// after the input writer, "FE_DEPES" either the stand-in with C++ modules
// or the real service over a grammar compiled from source, "fecfg" from
// the scripted dictionary; sentences of text and MarkerT records in, text
// and markers out in a compact form.
#ifndef KX_TESTS_WORDPARSERS_WORDSEG_FIXTURE_H
#define KX_TESTS_WORDPARSERS_WORDSEG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_depes.h"
#include "frontend/rules/depes.h"
#include "frontend/wordparsers/fe_wordseg.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/depes_builder.h"

namespace wstest {

constexpr TAMR_U32 kBase = 100;

inline MarkerT Mk(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 len = 0, const char *text = nullptr,
                  uint64_t number = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = kBase + pos;
  m.curLen = len;
  m.refPos = pos;
  m.refLen = len;
  if (text != nullptr)
    m.arg.str = const_cast<char *>(text);
  else
    m.arg.number = number;
  return m;
}
inline MarkerT Word(TAMR_U32 pos, TAMR_U32 len) { return Mk(MARKER_WORD, pos, len); }
inline MarkerT Hexa(TAMR_U32 pos, const char *hex) {
  return Mk(MARKER_SET_HEXA, pos, (TAMR_U32)(2 * std::string(hex).size()), hex);
}

// The sentence's own marker over the text, then `extra`.
inline std::vector<MarkerT> Sentence(const std::string &text, const std::vector<MarkerT> &extra = {}) {
  MarkerT s = Mk(MARKER_SENTENCE_BOUNDARY, 0, (TAMR_U32)text.size());
  std::vector<MarkerT> out{s};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// "W<pos>:<len>r<ref>/<reflen>", "H<pos>'hex'r<ref>/<reflen>", other
// markers "type@pos:len"; positions relative to kBase.
inline std::string Short(const std::vector<kxtest::PpMarker> &markers) {
  std::string out;
  for (const auto &m : markers) {
    if (!out.empty()) out += ' ';
    const std::string pos = std::to_string((long)m.curPos - (long)kBase);
    const std::string ref = "r" + std::to_string(m.refPos) + "/" + std::to_string(m.refLen);
    if (m.type == MARKER_WORD)
      out += "W" + pos + ":" + std::to_string(m.curLen) + ref;
    else if (m.type == MARKER_SET_HEXA)
      out += "H" + pos + "'" + m.text + "'" + ref;
    else
      out += std::to_string(m.type) + "@" + pos + ":" + std::to_string(m.curLen);
  }
  return out;
}

class WordSeg {
 public:
  explicit WordSeg(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~WordSeg() {
    env.CloseComponents();
    if (depesRegistered && env.Record() != nullptr && env.Record()->pObjc != nullptr)
      tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
    if (hDepes.pHandleData != nullptr) tts_kx_fe_depes_ObjClose(hDepes);
  }
  WordSeg(const WordSeg &) = delete;
  WordSeg &operator=(const WordSeg &) = delete;

  // Character mode with `backtrans`; the real service over `grammar`
  // (compiler source) when it is not empty, else the stand-in.
  TAMR_ERROR Open(bool backtrans = false, const std::string &grammar = "") {
    if (backtrans) env.dictionary.Add("fecfg", "backtrans", "1");
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.RegisterDictionary();
    if (e != 0) return e;
    KxObjcObject o = depes.Object();
    if (!grammar.empty()) {
      std::string image, error;
      if (!kxtools::CompileDepesSource(grammar, &image, &error)) {
        ADD_FAILURE() << error;
        return KX_WORDSEG_ERR_FAILED;
      }
      env.files.Add("depes/enu", image);
      if ((e = env.SetParam("voice", "anna")) != 0) return e;
      if ((e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &hDepes)) != 0) return e;
      const void *table = nullptr;
      if ((e = tts_kx_fe_depes_GetInterface(1, &table)) != 0) return e;
      o = KxObjcObject{KX_OBJC_KIND_INTERFACE, table, hDepes, 0};
    }
    e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o);
    depesRegistered = e == 0;
    if (e == 0) e = env.AddComponent(&tts_kx_fe_word_seg_GetInterface);
    return e;
  }
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  FeWordSeg *Object() const { return static_cast<FeWordSeg *>(env.Object(0).pHandleData); }

  // Feeds text (with its NUL) and markers, runs one Process; returns the
  // output markers in the short form, the text in outText.
  std::string Run(const std::string &text, const std::vector<MarkerT> &markers, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = env.Feed(text + std::string(1, '\0'));
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    lastResult = result;
    outText = env.TakeBytes(0);
    if (!outText.empty() && outText.back() == 0) outText.pop_back();
    return Short(env.TakeMarkerTs(1));
  }
  // Counter 0 of the service in use.
  TAMR_U32 Inserted() {
    if (hDepes.pHandleData == nullptr) return depes.Value(0);
    TAMR_U32 v = 0;
    EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(hDepes, &v, 0), 0u);
    return v;
  }
  size_t Logged(const std::string &part) const {
    size_t n = 0;
    for (const auto &t : env.log.Texts()) n += t.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  size_t Public(TAMR_U32 id) const {
    size_t n = 0;
    for (const auto &p : env.log.Publics()) n += p.id == id ? 1 : 0;
    return n;
  }

  kxtest::PpEnv env;
  kxtest::FakeDepes depes;
  KX_HSAFE hDepes{};
  bool depesRegistered = false;
  std::string outText;
  TAMR_U32 lastResult = 0;
};

}  // namespace wstest

#endif
