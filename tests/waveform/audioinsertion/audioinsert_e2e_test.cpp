// Audio insertion end to end through the public functions: text with an
// audio escape goes through the text parser, a test synthesiser (100
// samples of tone per character of text, the parser's markers at the
// sample of their character) and the audio inserter, with the URI fetch
// service and the audio fetcher as the voice's shared objects; the audio
// inserted is the demo's generated chime.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_component.h"
#include "kx_tts.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_install.h"
#include "tools/audiofile_writer.h"

namespace {

// Serves both as the length of the tone per character and as the factor that turns a marker's
// character position into samples, so audio and markers stay in step: character 6 starts at sample
// 600.
constexpr TAMR_U32 kPerChar = 100;

// The value depends on the absolute sample index alone, so the test can rebuild the expected audio
// without the synthesiser, and a lost or repeated stretch at the splice shows up. Values run from
// -1000 to 999: index 0 gives -1000, index 1 gives -963.
int16_t ToneAt(size_t i) { return (int16_t)(((i * 37) % 2000) - 1000); }

// The test synthesiser "test/tonesynth" over the stream set of a request.
class ToneSynth {
 public:
  // The lambdas capture this, so the object has to stay alive and in place for as long as the
  // component can be called.
  void Install(kxtest::FakeComponents &fakes) {
    kxtest::FakeSpec &s = fakes.Add("test/tonesynth");
    s.processStart = [this](KX_HSAFE set) { return Start(set); };
    s.processEx = [this](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) { return Step(result); };
    s.processEnd = [this]() { return End(); };
  }

 private:
  // Opens two readers and two writers; the first failure skips the remaining opens, and End closes
  // what did open. Resetting chars_ makes the tone of each request begin at index 0 again, which
  // the second request of the test relies on.
  TAMR_ERROR Start(KX_HSAFE set) {
    TAMR_ERROR e = tts_kx_synthstream_GetInterface(1, &ss_);
    chars_ = 0;
    if (e == 0) e = ss_->StreamOpen(set, 1, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &text_);
    if (e == 0) e = ss_->StreamOpen(set, 1, KX_CONTENT_TYPE_INT_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &intMarkers_);
    if (e == 0) e = ss_->StreamOpen(set, 1, "audio/L16;rate=22050", nullptr, KX_SYNTHSTREAM_WRITE, &audio_);
    if (e == 0) e = ss_->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &markers_);
    return e;
  }
  // One call takes everything both inputs hold at that moment. Markers are passed on before the
  // audio, and the outputs are closed in the same call once both inputs have ended.
  TAMR_ERROR Step(TAMR_U32 *result) {
    *result = KX_RESULTS_FULL;
    // CloseOutputs clears audio_, so an empty handle here means the request's output is complete
    // and a further call does nothing.
    if (audio_.pHandleData == nullptr) return 0;
    void *p = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = ss_->ReadDirectStart(intMarkers_, &p, &n);
    const TAMR_U32 count = n / (TAMR_U32)sizeof(IntMarkerT);
    for (TAMR_U32 i = 0; e == 0 && i < count; ++i) {
      IntMarkerT im;
      // Copied out byte by byte, so that nothing depends on how the stream's buffer is aligned.
      std::memcpy(&im, static_cast<const char *>(p) + (size_t)i * sizeof im, sizeof im);
      MarkerT m{};
      m.type = im.type;
      m.refPos = im.refPos;
      m.refLen = im.refLen;
      // Only curPos changes its unit, from characters to samples; refPos and refLen keep pointing
      // into the text.
      m.curPos = im.curPos * kPerChar;
      m.arg = im.arg;
      e = ss_->Write(markers_, &m, sizeof m);
    }
    if (e == 0) e = ss_->ReadDirectEnd(intMarkers_, count * (TAMR_U32)sizeof(IntMarkerT));
    if (e == 0) e = ss_->ReadDirectStart(text_, &p, &n);
    std::vector<int16_t> samples;
    // One byte of text counts as one character. Starting from chars_ keeps the tone continuous
    // when the text arrives in pieces: after 6 characters the next byte starts at ToneAt(600).
    for (TAMR_U32 i = 0; i < n * kPerChar; ++i) samples.push_back(ToneAt(chars_ * kPerChar + i));
    chars_ += n;
    if (e == 0) e = ss_->ReadDirectEnd(text_, n);
    if (e == 0 && !samples.empty()) e = ss_->Write(audio_, samples.data(), (TAMR_U32)samples.size() * 2);
    TAMR_U32 left = 0, textEnd = 0, markersEnd = 0;
    if (e == 0) e = ss_->GetRemaining(text_, &left, &textEnd);
    TAMR_U32 markersLeft = 0;
    if (e == 0) e = ss_->GetRemaining(intMarkers_, &markersLeft, &markersEnd);
    // Both inputs must have ended and be drained. Closing on the text alone could cut off markers
    // still to come, such as one behind the last character.
    if (e == 0 && textEnd && markersEnd && left == 0 && markersLeft == 0) e = CloseOutputs();
    return e;
  }
  // Tries both streams even if the first close fails, and returns the first error. Clearing each
  // handle lets Step and End both call this without closing a stream twice.
  TAMR_ERROR CloseOutputs() {
    TAMR_ERROR e = 0;
    for (KX_HSAFE *h : {&audio_, &markers_})
      if (h->pHandleData != nullptr) {
        const TAMR_ERROR c = ss_->StreamClose(*h);
        if (e == 0) e = c;
        *h = KX_HSAFE{};
      }
    return e;
  }
  // The outputs are still open here if the request stopped before its inputs were drained. Errors
  // from closing the inputs are dropped; only those of the outputs are returned.
  TAMR_ERROR End() {
    TAMR_ERROR e = CloseOutputs();
    for (KX_HSAFE *h : {&text_, &intMarkers_})
      if (h->pHandleData != nullptr) {
        ss_->StreamClose(*h);
        *h = KX_HSAFE{};
      }
    return e;
  }

  const ISynthStream *ss_ = nullptr;
  KX_HSAFE text_{}, intMarkers_{}, audio_{}, markers_{};
  TAMR_U32 chars_ = 0;
};

std::string DemoChime() {
  std::ifstream in(std::string(KX_DEMO_DIR) + "audio/chime.wav", std::ios::binary);
  EXPECT_TRUE(in.good()) << "the demo's chime";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The buffer holds 2048 samples and the list 16 marks, so longer output comes in several
// deliveries that the callback joins up.
struct Output {
  std::string audio;
  std::vector<KX_MARKINFO> marks;
  std::vector<char> buffer = std::vector<char>(4096);
  std::vector<KX_MARKINFO> slots = std::vector<KX_MARKINFO>(16);

  // A request message lends the engine the two buffers; a done message says how much of them was
  // filled, and that part is copied out before the buffers are lent again.
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->slots.data();
      // The mark list's length goes out in bytes, but in the done message below it is read as a
      // number of marks.
      out->cntMrkListLen = self->slots.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->audio.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
      for (size_t i = 0; i < out->cntMrkListLen; ++i) self->marks.push_back(self->slots[i]);
    }
    return 0;
  }
};

TEST(AudioInsertEndToEnd, TheChimeSoundsAtItsMarkAndLaterMarksMoveByItsLength) {
  const std::string chimeFile = DemoChime();
  // Skips the 44 bytes of header that a plain PCM WAV file has ahead of its samples.
  const std::vector<int16_t> chime = kxtools::SamplesOfPcm16le(chimeFile.substr(44));
  ASSERT_EQ(chime, kxtools::Chime(22050));

  kxtest::TestHeap heap;
  kxtest::PipelineSpec voice;
  voice.brokerString = "pipeline/english/chime/22/text/pcm";
  voice.components = {"pp/text_parser", "test/tonesynth", "audioinserter"};
  voice.objects = {{"INET", "inetspi"}, {"AUDIOFETCHER", "audiofetch"}};
  voice.parameters = {{"language", "english"},     {"langcode", "enu"}, {"voice", "chime"},
                      {"frequencyhz", "22050"},    {"audiooutputmimetype", "audio/L16;rate=22050"}};
  kxtest::TestInstall install(heap, kxtest::PipelineHeader(voice));
  install.Files().Add(kxtest::PpEnv::kPpteName, kxtest::PpEnv::StandardPpte());
  install.Files().Add("audio/chime.wav", chimeFile);
  kxtest::FakeComponents fakes;
  ToneSynth synth;
  synth.Install(fakes);
  install.ExtraComponents(fakes.Rows());
  kxtest::TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  Output out;
  // The device keeps the address of out, so the test later assigns a fresh Output to the same
  // object instead of making another one.
  KX_OUTDEVINFO dev{&out, &Output::Callback};
  ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  const KX_PARAM params[] = {kxtest::TextParam(KX_PARAM_LANGUAGE, "english"),
                             kxtest::TextParam(KX_PARAM_VOICE, "chime"), kxtest::NumberParam(KX_PARAM_FREQUENCY, 22),
                             kxtest::NumberParam(KX_PARAM_TYPE_OF_CHAR, 2),
                             kxtest::NumberParam(KX_PARAM_MARKER_MODE, 1)};
  ASSERT_EQ(kx_ttsSetParamList(inst, params, 5), 0u);

  // Escapes take up no characters, so bookmark 1, the audio and bookmark 2 all sit at character 6,
  // and bookmark 3 at character 12.
  const std::string text = "Hello \x1b\\mrk=1\\\x1b\\audio=\"audio/chime.wav\"\\\x1b\\mrk=2\\world.\x1b\\mrk=3\\";
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  ASSERT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);

  // "Hello " and "world." at 100 samples a character, the chime between.
  std::vector<int16_t> expected;
  for (size_t i = 0; i < 600; ++i) expected.push_back(ToneAt(i));
  expected.insert(expected.end(), chime.begin(), chime.end());
  // The tone resumes at index 600, where it broke off: the chime is put between samples and
  // replaces none.
  for (size_t i = 600; i < 1200; ++i) expected.push_back(ToneAt(i));
  EXPECT_EQ(kxtools::SamplesOfPcm16le(out.audio), expected);
  std::vector<std::pair<TAMR_U32, size_t>> bookmarks;
  for (const KX_MARKINFO &m : out.marks)
    if (m.eMrkType == KX_MRK_BOOKMARK) bookmarks.push_back({m.ulMrkId, m.cntDestPos});
  // Bookmarks 1 and 2 share a position in the text, so their order around the audio decides: the
  // one ahead stays at 600, the one behind moves by the chime's 6615 samples to 7215. Bookmark 3
  // goes from 1200 to 7815.
  const std::vector<std::pair<TAMR_U32, size_t>> want = {
      {1, 600}, {2, 600 + chime.size()}, {3, 1200 + chime.size()}};
  EXPECT_EQ(bookmarks, want);

  // A second request inserts it again, fetched afresh.
  out = Output{};
  // Equal output shows that neither the tone index nor the shift from the first insertion carries
  // over into the next request.
  ASSERT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
  EXPECT_EQ(kxtools::SamplesOfPcm16le(out.audio), expected);
}

}  // namespace
