// The demo speech voice's back end through the public functions.
#include "demo_backend.h"

#include <algorithm>
#include <cmath>

#include "frontend/lingdb/database/lingdb.h"

namespace kxtest {

double BackEndSpeech::Rms() const {
  double sum = 0;
  for (int16_t v : samples) sum += (double)v * v;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

LdSentence BackEndSentence(const std::string &text, TAMR_U16 base,
                           const std::vector<std::pair<std::string, TAMR_U16>> &words, bool last) {
  LdSentence s;
  s.text = text;
  for (const auto &[phon, from] : words) {
    // Offsets in `words` count from the sentence's own start, so the base is added for the word
    // and its marker alike: base 20 and offset 6 put both at 26.
    s.words.push_back(Word(phon, (TAMR_U16)(base + from)));
    s.markers.push_back(NumberMarker(MARKER_WORD, base + from));
  }
  if (last) s.eos = 1;
  return s;
}

DemoBackEnd::DemoBackEnd(const std::string &demoDir, std::vector<LdSentence> sentences, bool opus, bool psola)
    : opus_(opus), sentences_(std::move(sentences)), install_(heap_, Header(opus, psola)) {
  // The last name is empty for Opus, which has no pitch-mark file here, and is skipped below. At
  // 22 kHz the pitch marks are loaded whether or not PSOLA is on.
  for (const std::string &name :
       {std::string("uselect/demovox/full"),
        std::string(opus ? "synth/demovox/full/sch1/16" : "synth/demovox/full/vssq5/22"),
        std::string(opus ? "" : "synth/demovox/full/vssq5/22/pmk")}) {
    if (name.empty()) continue;
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    install_.Files().Add(name, ReadFile(demoDir + "/voice/dat_files/" + file + ".dat"));
  }
  const void *table = nullptr;
  tts_kx_lingdb_GetInterface(1, &table);
  const iLingDB *ld = static_cast<const iLingDB *>(table);
  // The lambda keeps `this` and reads sentences_ at each call, so the object has to stay where it
  // was built; copying is deleted for that reason too.
  fakes_.Add("test/filldb").processEx = [this, ld](int call, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    if (ld == nullptr || sentences_.empty()) return 1;
    // The call number wraps round the list, so with three sentences call 3 writes sentence 0 again
    // and a further text can be spoken.
    const size_t k = (size_t)call % sentences_.size();
    TAMR_ERROR e = ld->LD_reset(hDb);
    if (e == 0) e = WriteSentence(ld, hDb, sentences_[k]);
    *result = k + 1 == sentences_.size() ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    return e;
  };
  install_.ExtraComponents(fakes_.Rows());
}

TAMR_ERROR DemoBackEnd::Open(const std::vector<KX_PARAM> &extra) {
  TAMR_ERROR e = engine_.Open(&inst_);
  KX_OUTDEVINFO dev{this, &Callback};
  if (e == 0) e = kx_ttsSetOutDevice(inst_, &dev);
  std::vector<KX_PARAM> params{TextParam(KX_PARAM_LANGUAGE, "english"), TextParam(KX_PARAM_VOICE, "demovox"),
                               NumberParam(KX_PARAM_FREQUENCY, opus_ ? 16 : 22),
                               NumberParam(KX_PARAM_TYPE_OF_CHAR, 2), NumberParam(KX_PARAM_MARKER_MODE, 10007)};
  params.insert(params.end(), extra.begin(), extra.end());
  if (e == 0) e = kx_ttsSetParamList(inst_, params.data(), (TAMR_U16)params.size());
  return e;
}

TAMR_ERROR DemoBackEnd::Set(const KX_PARAM &p) { return kx_ttsSetParamList(inst_, &p, 1); }

BackEndSpeech DemoBackEnd::Speak(const std::string &text, bool keepSamples) {
  BackEndSpeech s;
  s.rate = opus_ ? 16000 : 22050;
  // The callback reaches the local result through speech_, which is set just for the duration of
  // the synthesis call. Once it is null again, finished buffers are ignored instead of being
  // written to a result that is gone.
  speech_ = &s;
  keep_ = keepSamples;
  gotFirst_ = false;
  // Both times start equal, so a run that delivers no samples shows a delay of zero rather than a
  // time left from the run before.
  started = firstBuffer = Clock::now();
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  s.result = kx_ttsProcessText2Speech(inst_, &in);
  speech_ = nullptr;
  return s;
}

TAMR_ERROR DemoBackEnd::Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
  auto *b = static_cast<DemoBackEnd *>(user);
  auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    out->pOutPcmBuf = b->buffer_.data();
    out->cntPcmBufLen = b->buffer_.size();
    out->pMrkList = b->markBuf_.data();
    // The room for marks is given in bytes, but the finished buffer reports a number of marks,
    // which the loop below uses as its bound.
    out->cntMrkListLen = b->markBuf_.size() * sizeof(KX_MARKINFO);
  } else if (msg->eMessage == KX_MSG_OUTBUFDONE && b->speech_ != nullptr) {
    if (!b->gotFirst_ && out->cntPcmBufLen > 0) {
      b->gotFirst_ = true;
      b->firstBuffer = Clock::now();
    }
    const auto *s = static_cast<const int16_t *>(out->pOutPcmBuf);
    const size_t n = out->cntPcmBufLen / 2;
    b->speech_->sampleCount += n;
    if (b->keep_) b->speech_->samples.insert(b->speech_->samples.end(), s, s + n);
    for (size_t i = 0; i < out->cntMrkListLen; ++i) {
      KX_MARKINFO m = out->pMrkList[i];
      m.szPromptID = nullptr;
      b->speech_->marks.push_back(m);
    }
  }
  return 0;
}

std::string DemoBackEnd::Header(bool opus, bool psola) {
  PipelineSpec spec;
  // The rate in the broker string, the coder and the two rate parameters below all follow `opus`
  // and have to change together: 16, sch1 and 16000, or 22, vssq5 and 22050.
  spec.brokerString = std::string("pipeline/english/demovox/") + (opus ? "16" : "22") + "/text/pcm";
  spec.components = {"test/filldb", "be/featextract", "uselect/bet1", "synth/bet1"};
  spec.parameters = {{"language", "english"},
                     {"langcode", "enu"},
                     {"voice", "demovox"},
                     {"reduction", "full"},
                     {"coder", opus ? "sch1" : "vssq5"},
                     {"datapackagename", ""},
                     {"frequencyhz", opus ? "16000" : "22050"},
                     {"audiooutputmimetype", opus ? "audio/L16;rate=16000" : "audio/L16;rate=22050"}};
  if (opus) spec.parameters.push_back({"decoderoverheadframes", "8"});
  if (psola) spec.parameters.push_back({"typeofsynthesis", "psola"});
  return PipelineHeader(spec);
}

}  // namespace kxtest
