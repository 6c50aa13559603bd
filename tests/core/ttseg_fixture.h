// Fixture of the engine object tests: an engine class and an instance over
// one broker of pipeline headers, the stream set and linguistic database
// registered the way the public interface registers them, an application
// that records every buffer exchange, and a scripted tone component.
#ifndef KX_TESTS_CORE_TTSEG_FIXTURE_H
#define KX_TESTS_CORE_TTSEG_FIXTURE_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ttseg.h"
#include "fake_component.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/brkcalls.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/header_builder.h"

namespace ttsegtest {

using Params = std::vector<std::pair<std::string, std::string>>;

// A pipeline header; "frequencyhz" and the audio type are there unless
// `params` says otherwise (an empty value drops the parameter).
inline std::string PipelineHeader(const std::string &bs, const std::vector<std::string> &components,
                                  const Params &params = {}) {
  kxtools::HeaderBuilder hb(bs);
  hb.Open("COMPONENTS");
  for (const auto &c : components) hb.Tag("COMPONENT", c);
  hb.Close();
  Params all = {{"frequencyhz", "22050"}, {"audiooutputmimetype", "audio/L16;rate=22050"}};
  for (const auto &p : params) {
    bool replaced = false;
    for (auto &a : all)
      if (a.first == p.first) a.second = p.second, replaced = true;
    if (!replaced) all.push_back(p);
  }
  Params kept;
  for (const auto &a : all)
    if (!a.second.empty()) kept.push_back(a);
  hb.Section("PARAMETERS", kept);
  return hb.Build();
}

inline const ISynthStream *Streams() {
  const ISynthStream *t = nullptr;
  tts_kx_synthstream_GetInterface(1, &t);
  return t;
}

// One buffer exchange as the application saw it.
struct Exchange {
  TAMR_U32 message = 0;
  std::vector<int16_t> audio;
  std::vector<MarkerT> markers;
};

// One text-analysis delivery.
struct TaDelivery {
  TAMR_U32 first = 0;
  TAMR_U32 announcedLength = 0;
  TAMR_U32 announcedCount = 0;
  std::string text;
  std::vector<KX_TAINFO> records;
};

// The application: hands out buffers of the listed capacities (the last one
// repeats), records what comes back, and feeds input in chunks.
class App {
 public:
  std::vector<TAMR_U32> capacities{4096};
  std::vector<TAMR_U32> slots{16};
  std::vector<Exchange> got;
  std::string input;
  size_t inputPos = 0;
  size_t chunk = 1024;
  TAMR_ERROR inputEnd = 0;  // answer once the input is exhausted
  int inputCalls = 0;
  // Called for every message before it is answered; may change the answer.
  std::function<void(TAMR_U32 message)> onPut;
  TAMR_ERROR putAnswer = 0;
  bool giveNoBuffer = false;
  std::vector<TaDelivery> ta;
  TAMR_ERROR taAnnounceAnswer = 0;

  std::vector<TAMR_U32> Messages() const {
    std::vector<TAMR_U32> m;
    for (const auto &e : got) m.push_back(e.message);
    return m;
  }
  std::vector<int16_t> Audio() const {
    std::vector<int16_t> a;
    for (const auto &e : got) a.insert(a.end(), e.audio.begin(), e.audio.end());
    return a;
  }
  std::vector<MarkerT> Markers() const {
    std::vector<MarkerT> m;
    for (const auto &e : got) m.insert(m.end(), e.markers.begin(), e.markers.end());
    return m;
  }

  TtsEgCallbacks Callbacks(bool withInput = true) {
    TtsEgCallbacks cb{};
    cb.pfPutOutput = &App::PutOutput;
    cb.pfTaInfo = &App::TaInfo;
    if (withInput) cb.pfGetInput = &App::GetInput;
    return cb;
  }

  static TAMR_ERROR TaInfo(void *user, TAMR_U32 request, TAMR_U32 first, const char **text, TAMR_U32 *length,
                           KX_TAINFO *records, TAMR_U32 *count) {
    auto *app = static_cast<App *>(user);
    if (request == KX_TTSEG_TA_ANNOUNCE) {
      EXPECT_EQ(records, nullptr);
      TaDelivery d;
      d.first = first;
      d.announcedLength = *length;
      d.announcedCount = *count;
      app->ta.push_back(d);
      return app->taAnnounceAnswer;
    }
    EXPECT_EQ(request, (TAMR_U32)KX_TTSEG_TA_DATA);
    if (app->ta.empty()) app->ta.emplace_back();
    TaDelivery &d = app->ta.back();
    d.text.assign(*text, *length);
    EXPECT_EQ((*text)[*length], 0) << "the text is terminated";
    d.records.assign(records, records + *count);
    return 0;
  }

  static TAMR_ERROR PutOutput(void *user, TAMR_U32 message, void **buffer, TAMR_U32 *samples, MarkerT *markers,
                              TAMR_U32 *slotsInOut) {
    auto *app = static_cast<App *>(user);
    Exchange x;
    x.message = message;
    if (message != KX_TTSEG_OUT_BUFREQ && *buffer != nullptr) {
      const int16_t *pcm = static_cast<const int16_t *>(*buffer);
      x.audio.assign(pcm, pcm + *samples);
      EXPECT_LE(*samples, app->lastCapacity_) << "more samples than the buffer holds";
      if (markers != nullptr) x.markers.assign(markers, markers + *slotsInOut);
      EXPECT_LE(*slotsInOut, app->lastSlots_) << "more markers than slots";
    } else if (message != KX_TTSEG_OUT_BUFREQ) {
      EXPECT_EQ(*samples, 0u);
    }
    app->got.push_back(x);
    if (app->onPut) app->onPut(message);
    if (message == KX_TTSEG_OUT_DONE) {
      *buffer = nullptr;
      return app->putAnswer;
    }
    if (app->putAnswer != 0) return app->putAnswer;
    if (app->giveNoBuffer) {
      *buffer = nullptr;
      *samples = 0;
      return 0;
    }
    const size_t n = app->handed_++;
    const TAMR_U32 cap = app->capacities[std::min(n, app->capacities.size() - 1)];
    const TAMR_U32 sl = app->slots[std::min(n, app->slots.size() - 1)];
    app->storage_.emplace_back(cap + 1, (int16_t)0x7777);
    *buffer = app->storage_.back().data();
    *samples = cap;
    *slotsInOut = sl;
    app->lastCapacity_ = cap;
    app->lastSlots_ = sl;
    return 0;
  }

  static TAMR_ERROR GetInput(void *user, TAMR_U32 *size, void *buffer) {
    auto *app = static_cast<App *>(user);
    ++app->inputCalls;
    size_t n = std::min<size_t>({*size, app->chunk, app->input.size() - app->inputPos});
    if (n == 0) {
      *size = 0;
      return app->inputEnd;
    }
    memcpy(buffer, app->input.data() + app->inputPos, n);
    app->inputPos += n;
    *size = (TAMR_U32)n;
    return 0;
  }

  // The buffers handed out keep one guard sample after their capacity.
  bool GuardsIntact() const {
    for (const auto &b : storage_)
      if (b.back() != 0x7777) return false;
    return true;
  }

 private:
  size_t handed_ = 0;
  TAMR_U32 lastCapacity_ = 0;
  TAMR_U32 lastSlots_ = 0;
  std::deque<std::vector<int16_t>> storage_;
};

// Engine class on one resource record and the engine object on another,
// both over one broker registry of `headers`.
class Engine {
 public:
  explicit Engine(kxtest::TestHeap &heap, TAMR_U32 logLevel = 0)
      : log(logLevel), cres(heap, &locks), ires(heap, &locks) {
    tts_kx_ttseg_GetInterface(3, reinterpret_cast<const void **>(&eg));
  }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Everything up to the class; no engine object yet.
  TAMR_ERROR OpenClass(const std::string &headers) {
    headers_ = headers;
    TAMR_ERROR e = cres.OpenAll(&log);
    if (e == 0) e = ires.OpenAll(&log);
    if (e != 0) return e;
    const IBroker *t = nullptr;
    tts_kx_engbrk_GetInterface(1, &t);
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, headers_.c_str()};
    if ((e = tts_kx_brk_ClassOpen(cres.Handle(), t, &info, &brk)) != 0) return e;
    kxtest::FakeComponents::AttachCurrent(brk);
    if ((e = tts_kx_brk_ObjOpen("c", brk, &cres.Record()->pBroker)) != 0) return e;
    if ((e = tts_kx_brk_ObjOpen("i", brk, &ires.Record()->pBroker)) != 0) return e;
    KxObjcObject ss{1, Streams(), tts_kx_safeh_GetNullHandle(), 0};
    if ((e = tts_kx_objc_RegisterObject(ires.Objc(), "SYNTHSTREAM", &ss)) != 0) return e;
    registered_ = 1;
    const void *ld = nullptr;
    tts_kx_lingdb_GetInterface(1, &ld);
    KxObjcObject db{1, ld, tts_kx_safeh_GetNullHandle(), 0};
    if ((e = tts_kx_objc_RegisterObject(ires.Objc(), "LINGDB", &db)) != 0) return e;
    registered_ = 2;
    return eg->ClassOpen(cres.Handle(), &cls);
  }

  TAMR_ERROR Open(const std::string &headers, App *app, const char *pipeline = nullptr, bool withInput = true) {
    TAMR_ERROR e = OpenClass(headers);
    if (e != 0) return e;
    if (app != nullptr) callbacks = app->Callbacks(withInput);
    return eg->ObjOpen(cls, ires.Handle(), &callbacks, app, pipeline, &obj);
  }

  TAMR_ERROR CloseObject() {
    TAMR_ERROR e = 0;
    if (obj.pHandleData != nullptr) e = eg->ObjClose(obj);
    obj = KX_HSAFE{};
    return e;
  }

  ~Engine() {
    EXPECT_EQ(CloseObject(), 0u);
    if (cls.pHandleData != nullptr) {
      EXPECT_EQ(eg->ClassClose(cls), 0u);
    }
    if (registered_ >= 2) tts_kx_objc_UnregisterObject(ires.Objc(), "LINGDB");
    if (registered_ >= 1) tts_kx_objc_UnregisterObject(ires.Objc(), "SYNTHSTREAM");
    for (kxtest::TestResource *r : {&ires, &cres}) {
      if (r->Record() && r->Record()->pBroker) tts_kx_brk_ObjClose(r->Record()->pBroker);
      if (r->Record()) r->Record()->pBroker = nullptr;
    }
    if (brk) tts_kx_brk_ClassClose(brk);
  }

  std::string Param(const char *name) const {
    const char *v = nullptr;
    return tts_kx_paramc_ParamGetStr(ires.Paramc(), name, &v) == 0 ? (v ? v : "") : "<unset>";
  }
  TAMR_ERROR Set(const char *name, const char *value) { return tts_kx_paramc_ParamSetStr(ires.Paramc(), name, value); }

  kxtest::TestCritSec locks;
  kxtest::TestLog log;
  kxtest::TestResource cres;
  kxtest::TestResource ires;
  KxBrokerClass *brk = nullptr;
  const ITtsEg *eg = nullptr;
  KX_HSAFE cls{};
  KX_HSAFE obj{};
  TtsEgCallbacks callbacks{};

 private:
  std::string headers_;
  int registered_ = 0;
};

// A component that writes 16-bit audio and markers at its position. Each
// Process call takes the next step; after the last step it answers full.
// Sample k of the stream has the value k (mod 30000), so that delivered
// audio can be checked for order and completeness.
struct ToneStep {
  TAMR_U32 samples = 0;
  std::vector<MarkerT> markers;  // curPos counts samples of this stream
  TAMR_U32 result = KX_RESULTS_FULL;
  bool close = false;  // end both streams after this step
  std::function<void()> after;  // runs after the writes, inside Process
};

inline ToneStep Step(TAMR_U32 samples, TAMR_U32 result, bool close = false, std::vector<MarkerT> markers = {}) {
  ToneStep s;
  s.samples = samples;
  s.result = result;
  s.close = close;
  s.markers = std::move(markers);
  return s;
}

class Tone {
 public:
  std::vector<ToneStep> steps;
  std::string audioType = "audio/L16;rate=22050";
  TAMR_U32 oddTail = 0;  // write this many extra bytes once (a half sample)

  void Install(kxtest::FakeSpec &spec) {
    spec.processStart = [this](KX_HSAFE hSet) -> TAMR_ERROR {
      next_ = 0;
      written_ = 0;
      const ISynthStream *ss = Streams();
      TAMR_ERROR e = ss->StreamOpen(hSet, 500, audioType.c_str(), nullptr, KX_SYNTHSTREAM_WRITE, &audio_);
      if (e == 0) e = ss->StreamOpen(hSet, 500, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &marks_);
      open_ = e == 0;
      return e;
    };
    spec.processEx = [this](int call, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) -> TAMR_ERROR {
      (void)call;
      if (next_ >= steps.size()) {
        *result = KX_RESULTS_FULL;
        return 0;
      }
      const ToneStep &st = steps[next_++];
      const ISynthStream *ss = Streams();
      if (open_ && st.samples != 0) {
        std::vector<int16_t> pcm(st.samples);
        for (auto &v : pcm) v = (int16_t)(written_++ % 30000);
        std::vector<unsigned char> bytes((unsigned char *)pcm.data(), (unsigned char *)pcm.data() + pcm.size() * 2);
        for (TAMR_U32 k = 0; k < oddTail; ++k) bytes.push_back(0);
        oddTail = 0;
        TAMR_ERROR e = ss->Write(audio_, bytes.data(), (TAMR_U32)bytes.size());
        if (e != 0) return e;
      }
      if (open_ && !st.markers.empty()) {
        TAMR_ERROR e = ss->Write(marks_, st.markers.data(), (TAMR_U32)(st.markers.size() * sizeof(MarkerT)));
        if (e != 0) return e;
      }
      if (st.close && open_) {
        ss->StreamClose(audio_);
        ss->StreamClose(marks_);
        open_ = false;
      }
      *result = st.result;
      if (st.after) st.after();
      return 0;
    };
    spec.processEnd = [this]() -> TAMR_ERROR {
      if (open_) {
        Streams()->StreamClose(audio_);
        Streams()->StreamClose(marks_);
        open_ = false;
      }
      return 0;
    };
  }

 private:
  size_t next_ = 0;
  TAMR_U32 written_ = 0;
  bool open_ = false;
  KX_HSAFE audio_{};
  KX_HSAFE marks_{};
};

inline MarkerT Mark(TAMR_U32 type, TAMR_U32 curPos, TAMR_U32 refPos = 0, TAMR_U32 refLen = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = curPos;
  m.refPos = refPos;
  m.refLen = refLen;
  return m;
}

// Scripted results by call number; past the end the last one repeats.
inline std::function<TAMR_ERROR(int, TAMR_U32 *)> Script(std::vector<TAMR_U32> results) {
  return [results](int call, TAMR_U32 *r) -> TAMR_ERROR {
    *r = results[std::min<size_t>((size_t)call, results.size() - 1)];
    return 0;
  };
}

}  // namespace ttsegtest

#endif
