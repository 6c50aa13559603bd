// Fuzz target of the public interface: an arbitrary parameter list and an
// arbitrary text handed to a fresh instance of one engine class whose voices
// run the loopback pipeline, through every kind of synthesis call, with
// output buffers of the input's size and a callback that may stop the
// synthesis or fail. The loopback voices give their input back as output,
// so a plain text request delivers its input again (in whole samples).
//
// Input: byte 0 the mode (bits 0-1 the call: text, phonemes, analysis,
// cooperative text; bit 2 SSML; bits 3-4 the voice: loop16, loop8, an
// unknown one or none; bit 5 a stop request in the callback; bit 6 a failing callback),
// byte 1 the output buffer size, byte 2 the number of parameters (low 4
// bits); then each parameter as an id byte and a length byte: below 0x80 a
// number in the next two bytes, else a text of (length - 0x80) bytes, 127
// meaning all 128 bytes of the field without a terminator; the rest is the
// text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

// Names the failed check's line before aborting.
void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

std::string Header() {
  using kxtest::PipelineSpec;
  auto params = [](const std::string &voice, const std::string &type) {
    return std::vector<std::pair<std::string, std::string>>{
        {"language", "english"}, {"langcode", "enu"},    {"voice", voice},
        {"frequencyhz", "22050"}, {"gender", "female"}, {"audiooutputmimetype", type}};
  };
  return kxtest::JoinHeaders({
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/loop16/22/text/pcm",
                                          {"xcoder/mrksync"},
                                          params("loop16", "text/plain;charset=utf-16"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/loop8/22/text/pcm",
                                          {"xcoder/mrksync"},
                                          params("loop8", "text/plain;charset=utf-8"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/loop16/22/phon2speech/pcm",
                                          {"xcoder/mrksync"},
                                          params("loop16", "text/plain;charset=utf-8"),
                                          {},
                                          ""}),
  });
}

// Never destroyed: it lives as long as the fuzzing process.
struct Env {
  Env() : install(heap, Header()) {
    Check(kx_ttsInitialize(install.Get(), &cls) == 0);
  }
  kxtest::TestHeap heap;
  kxtest::TestInstall install;
  KX_HSPEECH cls{};
};

// The application's side of one request.
struct Sink {
  KX_HINSTANCE inst{};
  std::vector<unsigned char> pcm;
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(8);
  std::vector<char> taText;
  std::vector<KX_TAINFO> taInfo;
  std::string audio;
  bool stop = false, fail = false;
  int messages = 0;

  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *s = static_cast<Sink *>(user);
    ++s->messages;
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
      out->pOutPcmBuf = s->pcm.data();
      out->cntPcmBufLen = s->pcm.size();
      out->pMrkList = s->marks.data();
      out->cntMrkListLen = s->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
      Check(out->cntPcmBufLen <= s->pcm.size() && out->cntMrkListLen <= s->marks.size());
      s->audio.append(reinterpret_cast<const char *>(s->pcm.data()), out->cntPcmBufLen);
      if (s->stop && s->messages > 3) kx_ttsStop(s->inst);
    } else if (msg->eMessage == KX_MSG_TAIBUFREQ) {
      auto *ta = static_cast<KX_TAOUTDATA *>(msg->pParam);
      s->taText.assign(ta->cntTextLen + 1, 0);
      s->taInfo.assign(ta->cntTaInfoLen + 1, KX_TAINFO{});
      ta->pText = s->taText.data();
      ta->pTaInfo = s->taInfo.data();
    }
    return s->fail && s->messages == 5 ? 0x80000004 : 0;
  }
};

struct Reader {
  const uint8_t *p, *end;
  bool Take(size_t n) { return (size_t)(end - p) >= n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env *env = new Env();
  if (size < 3 || size > 8192) return 0;
  Reader in{data + 3, data + size};
  const uint8_t mode = data[0];
  std::vector<KX_PARAM> params;
  for (unsigned i = 0, n = data[2] & 15; i < n && in.Take(2); ++i) {
    KX_PARAM p{};
    p.eID = in.p[0] % 24;
    const uint8_t len = in.p[1];
    in.p += 2;
    if (len < 0x80) {
      if (!in.Take(2)) break;
      p.uValue.usValue = (TAMR_U16)(in.p[0] | in.p[1] << 8);
      in.p += 2;
    } else {
      const size_t n8 = len == 0xff ? sizeof p.uValue.szStringValue : (size_t)(len - 0x80);
      if (!in.Take(n8)) break;
      std::memcpy(p.uValue.szStringValue, in.p, n8);
      in.p += n8;
    }
    params.push_back(p);
  }
  const std::string text(reinterpret_cast<const char *>(in.p), (size_t)(in.end - in.p));

  Sink sink;
  sink.pcm.resize(1 + data[1] * 16);
  sink.stop = (mode & 0x20) != 0;
  sink.fail = (mode & 0x40) != 0;
  Check(kx_ttsOpen(env->cls, env->heap.Handle(), env->install.Log().Handle(), &sink.inst) == 0);
  KX_OUTDEVINFO dev{&sink, &Sink::Callback};
  Check(kx_ttsSetOutDevice(sink.inst, &dev) == 0);
  static const char *const voices[] = {"loop16", "loop8", "nosuchvoice", nullptr};
  const char *voice = voices[(mode >> 3) & 3];
  if (voice != nullptr) {
    KX_PARAM v[2] = {};
    v[0].eID = KX_PARAM_VOICE;
    std::strcpy(v[0].uValue.szStringValue, voice);
    v[1].eID = KX_PARAM_TYPE_OF_CHAR;
    v[1].uValue.usValue = voice[4] == '1' ? 1 : 2;
    const TAMR_ERROR selected = kx_ttsSetParamList(sink.inst, v, 2);
    Check(selected == 0 || voice == voices[2]);
  }
  const bool listAccepted =
      params.empty() || kx_ttsSetParamList(sink.inst, params.data(), (TAMR_U16)params.size()) == 0;
  // The same ids read back.
  std::vector<KX_PARAM> back(params);
  if (!back.empty()) kx_ttsGetParamList(sink.inst, back.data(), (TAMR_U16)back.size());

  KX_INTEXT request{(mode & 4) ? (KX_TEXTFORMAT)KX_SSML_TEXT : (KX_TEXTFORMAT)KX_NORM_TEXT, text.size(),
                    text.data()};
  TAMR_ERROR e = 0;
  switch (mode & 3) {
    case 0:
      e = kx_ttsProcessText2Speech(sink.inst, &request);
      break;
    case 1:
      e = kx_ttsProcessPhon2Speech(sink.inst, &request);
      break;
    case 2:
      e = kx_ttsAnalyzeText(sink.inst, &request);
      break;
    default: {
      TAMR_U32 status = 0;
      KX_OUTDATA out{KX_16LINEAR, sink.pcm.size(), sink.pcm.data(), 0, nullptr};
      e = kx_ttsProcessText2SpeechCooperatively(sink.inst, &request, &status, &out);
      for (int i = 0; e == 0 && status != KX_MSG_ENDPROCESS && i < 20000; ++i) {
        Check(out.cntPcmBufLen <= sink.pcm.size());
        out = KX_OUTDATA{KX_16LINEAR, sink.pcm.size(), sink.pcm.data(), 0, nullptr};
        e = kx_ttsProcessText2SpeechCooperatively(sink.inst, nullptr, &status, &out);
      }
      break;
    }
  }
  // A short printable text, spoken plainly by the UTF-8 loopback voice into
  // buffers that hold a sample, comes back whole but for an odd last byte.
  // (An empty text and a buffer of one byte are refused, as they should be.)
  bool printable = !text.empty() && text.size() <= 200 && sink.pcm.size() >= 2;
  for (char c : text) printable = printable && c >= 0x20 && c <= 0x7e;
  const bool plain = (mode & 0x67) == 0 && voice != nullptr && std::strcmp(voice, "loop8") == 0 && params.empty();
  if (plain && printable && listAccepted) Check(e == 0 && sink.audio == text.substr(0, text.size() & ~(size_t)1));
  Check(kx_ttsClose(sink.inst) == 0);
  return 0;
}
