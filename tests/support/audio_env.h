// Surroundings of audio insertion for tests and benchmarks: the
// preprocessing test environment (broker over in-memory files, parameters,
// registry with "SYNTHSTREAM", log, stream chain) with the URI fetch
// service registered as "INET" and the audio fetcher as "AUDIOFETCHER";
// helpers to fetch and stream audio, and to write audio and markers ahead
// of a component and read what it writes.
#ifndef KX_TESTS_AUDIO_ENV_H
#define KX_TESTS_AUDIO_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "platform/inet.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_datastream.h"
#include "test_heap.h"

namespace kxtest {

// A marker as written or read, with its string argument copied.
struct AudioMarker {
  TAMR_U32 type = 0;
  TAMR_U32 refPos = 0;
  TAMR_U32 curPos = 0;
  uint64_t number = 0;
  std::string text;
};

inline AudioMarker Mark(TAMR_U32 type, TAMR_U32 pos, uint64_t number = 0, std::string text = "") {
  AudioMarker m;
  m.type = type;
  m.refPos = pos;
  m.curPos = pos;
  m.number = number;
  m.text = std::move(text);
  return m;
}

class AudioEnv {
 public:
  explicit AudioEnv(TestHeap &heap, TAMR_U32 logLevel = 3) : env(heap, logLevel, &files) {}
  // Over the real files below `directory`.
  AudioEnv(TestHeap &heap, const std::string &directory, TAMR_U32 logLevel = 3)
      : files(directory), env(heap, logLevel, &files) {}
  ~AudioEnv() { Close(); }
  AudioEnv(const AudioEnv &) = delete;
  AudioEnv &operator=(const AudioEnv &) = delete;

  // The environment at `rate` ("frequencyhz"), then "INET" and
  // "AUDIOFETCHER" when asked for.
  TAMR_ERROR Open(TAMR_U32 rate = 22050, bool withInet = true, bool withFetcher = true) {
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.SetParam("frequencyhz", std::to_string(rate));
    if (e == 0 && withInet) e = OpenInet();
    if (e == 0 && withFetcher) e = OpenFetcher();
    return e;
  }
  TAMR_ERROR OpenInet() {
    const void *t = nullptr;
    TAMR_ERROR e = tts_kx_inetspi_GetInterface(1, &t);
    inet = static_cast<const IInetspi *>(t);
    if (e == 0) e = inet->InetObjOpen(KX_HSAFE{}, env.Handle(), &hInet);
    if (e == 0) e = Register("INET", inet, hInet, &inetRegistered_);
    return e;
  }
  TAMR_ERROR OpenFetcher() {
    const void *t = nullptr;
    TAMR_ERROR e = tts_kx_audiofetch_GetInterface(1, &t);
    af = static_cast<const ITFAudioUri *>(t);
    if (e == 0) e = af->ClassOpen(env.Handle(), &afClass);
    if (e == 0) e = af->ObjOpen(afClass, env.Handle(), &fetcher);
    if (e == 0) e = Register("AUDIOFETCHER", af, fetcher, &fetcherRegistered_);
    return e;
  }

  // Components, then the fetcher and the service, then the environment.
  TAMR_ERROR Close() {
    TAMR_ERROR first = env.CloseComponents();
    auto keep = [&first](TAMR_ERROR e) {
      if (first == 0) first = e;
    };
    KxObjc *objc = env.Record() != nullptr ? env.Record()->pObjc : nullptr;
    if (fetcherRegistered_) keep(tts_kx_objc_UnregisterObject(objc, "AUDIOFETCHER"));
    fetcherRegistered_ = false;
    if (fetcher.pHandleData != nullptr) keep(af->ObjClose(fetcher));
    fetcher = KX_HSAFE{};
    if (afClass.pHandleData != nullptr) keep(af->ClassClose(afClass));
    afClass = KX_HSAFE{};
    if (inetRegistered_) keep(tts_kx_objc_UnregisterObject(objc, "INET"));
    inetRegistered_ = false;
    if (hInet.pHandleData != nullptr) keep(inet->InetObjClose(hInet));
    hInet = KX_HSAFE{};
    keep(env.Close());
    return first;
  }

  // ---- the fetcher ----

  // The task name of a fetch, "" when it fails (with the code in *rc).
  std::string Fetch(const std::string &uri, TAMR_ERROR *rc = nullptr, const char *base = nullptr,
                    KX_HSAFE map = KX_HSAFE{}) {
    const char *task = nullptr;
    const TAMR_ERROR e = af->Fetch(fetcher, uri.c_str(), base, map, &task);
    if (rc != nullptr) *rc = e;
    if (e != 0) {
      EXPECT_EQ(task, nullptr);
    }
    return e == 0 && task != nullptr ? task : "";
  }
  // Every sample of a task read through a stream in pieces of `piece`;
  // *rc is the first failure (the end code is not one).
  std::vector<int16_t> Stream(const std::string &task, TAMR_U32 piece, TAMR_ERROR *rc, TAMR_U32 *announced = nullptr,
                              bool remove = false) {
    std::vector<int16_t> out;
    KX_HSAFE s{};
    const char *uri = nullptr;
    TAMR_U32 count = 0;
    *rc = af->FetchStreamOpen(fetcher, task.c_str(), &uri, &count, &s);
    if (announced != nullptr) *announced = count;
    if (*rc != 0) return out;
    std::vector<TAMR_S16> buffer(piece);
    for (;;) {
      TAMR_U32 n = 0;
      const TAMR_ERROR e = af->FetchStreamRead(s, piece, buffer.data(), &n);
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
      if (e == KX_AUDIOFETCH_ERR_END) break;
      if (e != 0) {
        *rc = e;
        break;
      }
      if (n == 0) break;
    }
    const TAMR_ERROR ce = af->FetchStreamClose(s, remove ? 1 : 0);
    if (*rc == 0) *rc = ce;
    return out;
  }

  // ---- a component between a writer of audio and markers and readers ----

  // The audio type at the rate, and the marker type.
  static std::string AudioType(TAMR_U32 rate) { return "audio/L16;rate=" + std::to_string(rate); }

  // Starts a synthesis: writers of audio (unless `withAudio` is false) and
  // markers at position 0, the chain, readers of audio and markers.
  TAMR_ERROR Start(TAMR_U32 rate, bool withAudio = true) {
    const std::string audio = AudioType(rate);
    if (withAudio) env.AddInput(KX_CONTENT_TYPE_MARKERS);
    audioInput_ = withAudio;
    return env.Start({audio, KX_CONTENT_TYPE_MARKERS}, withAudio ? audio.c_str() : KX_CONTENT_TYPE_MARKERS);
  }
  TAMR_ERROR FeedAudio(const std::vector<int16_t> &samples) {
    return env.Feed(std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * 2));
  }
  TAMR_ERROR EndAudio() { return env.EndInput(); }
  TAMR_ERROR FeedMarkers(const std::vector<AudioMarker> &markers) {
    std::vector<MarkerT> records;
    for (const AudioMarker &m : markers) {
      MarkerT r{};
      r.type = m.type;
      r.refPos = m.refPos;
      r.curPos = m.curPos;
      if (tts_kx_marker_HasStringArg(m.type))
        r.arg.str = const_cast<char *>(m.text.c_str());
      else
        r.arg.number = m.number;
      records.push_back(r);
    }
    const TAMR_U32 bytes = (TAMR_U32)(records.size() * sizeof(MarkerT));
    return audioInput_ ? env.FeedInput(0, records.data(), bytes)
                       : (bytes == 0 ? 0 : env.Ss()->Write(env.Input(), records.data(), bytes));
  }
  TAMR_ERROR EndMarkers() { return audioInput_ ? env.EndExtraInput(0) : env.EndInput(); }

  // What the chain wrote so far (consumed).
  std::vector<int16_t> TakeAudio() {
    const std::string b = env.TakeBytes(0);
    std::vector<int16_t> v(b.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
  }
  std::vector<AudioMarker> TakeMarkers() {
    std::vector<AudioMarker> out;
    KX_HSAFE r = env.Reader(1);
    if (r.pHandleData == nullptr) return out;
    void *p = nullptr;
    TAMR_U32 n = 0;
    if (env.Ss()->ReadDirectStart(r, &p, &n) != 0) return out;
    const TAMR_U32 count = n / (TAMR_U32)sizeof(MarkerT);
    for (TAMR_U32 i = 0; i < count; ++i) {
      MarkerT m;
      std::memcpy(&m, static_cast<const char *>(p) + (size_t)i * sizeof m, sizeof m);
      AudioMarker a;
      a.type = m.type;
      a.refPos = m.refPos;
      a.curPos = m.curPos;
      if (tts_kx_marker_HasStringArg(m.type)) {
        if (m.arg.str != nullptr) a.text = m.arg.str;
      } else {
        a.number = m.arg.number;
      }
      out.push_back(a);
    }
    env.Ss()->ReadDirectEnd(r, count * (TAMR_U32)sizeof(MarkerT));
    return out;
  }

  TestDataStreams files;
  PpEnv env;
  const IInetspi *inet = nullptr;
  KX_HSAFE hInet{};
  const ITFAudioUri *af = nullptr;
  KX_HSAFE afClass{}, fetcher{};

 private:
  TAMR_ERROR Register(const char *name, const void *table, KX_HSAFE h, bool *registered) {
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, table, h, 0};
    const TAMR_ERROR e = tts_kx_objc_RegisterObject(env.Record()->pObjc, name, &o);
    *registered = e == 0;
    return e;
  }
  bool inetRegistered_ = false, fetcherRegistered_ = false, audioInput_ = true;
};

// The samples of 16-bit little-endian bytes.
inline std::vector<int16_t> Samples(const std::string &bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

}  // namespace kxtest

#endif
