// Phoneme marks through the public functions: a pipeline whose first
// component speaks the demo voice's phones (text as its "audio", one
// PHONEME marker per phone) followed by "phonmap/mrk", with the demo
// phoneme map as its PHONMAP object. The application asks for marks and
// receives W&Z+ symbols when the voice switches the conversion on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_component.h"
#include "kx_tts.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_install.h"

namespace {

using kxtest::NumberParam;
using kxtest::ReadFile;
using kxtest::TextParam;

// One delivered mark, its text copied while the callback runs.
struct Mark {
  KX_MARKTYPE type;
  size_t dest;
  TAMR_U16 phoneme;
  std::string text;
};

struct Output {
  std::vector<char> buffer = std::vector<char>(64);
  std::vector<KX_MARKINFO> slots = std::vector<KX_MARKINFO>(16);
  std::string bytes;
  std::vector<Mark> marks;

  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->slots.data();
      out->cntMrkListLen = self->slots.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      self->bytes.append(static_cast<const char *>(out->pOutPcmBuf), out->cntPcmBufLen);
      for (size_t i = 0; i < out->cntMrkListLen; ++i) {
        const KX_MARKINFO &m = out->pMrkList[i];
        self->marks.push_back({m.eMrkType, m.cntDestPos, m.usPhoneme, m.szPromptID ? m.szPromptID : ""});
      }
    }
    return 0;
  }
};

// The phones of "hello" in the demo voice's one-byte codes, then a pause.
constexpr const char kPhones[] = "hElo#";

// Speaks "hello": text as audio (two bytes make one "sample", as for the
// loopback voice), a WORD marker, one PHONEME per sample.
void InstallSpeaker(kxtest::FakeSpec &spec) {
  static KX_HSAFE audio, marks;
  spec.processStart = [](KX_HSAFE hSet) -> TAMR_ERROR {
    const ISynthStream *ss = nullptr;
    TAMR_ERROR e = tts_kx_synthstream_GetInterface(1, &ss);
    if (e == 0) e = ss->StreamOpen(hSet, 500, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_WRITE, &audio);
    if (e == 0) e = ss->StreamOpen(hSet, 500, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &marks);
    return e;
  };
  spec.processEx = [](int call, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) -> TAMR_ERROR {
    *result = KX_RESULTS_FULL;
    if (call != 0) return 0;
    const ISynthStream *ss = nullptr;
    tts_kx_synthstream_GetInterface(1, &ss);
    std::vector<MarkerT> list;
    MarkerT word{};
    word.type = MARKER_WORD;
    word.curLen = 5;
    word.refLen = 5;
    list.push_back(word);
    for (TAMR_U32 i = 0; kPhones[i] != 0; ++i) {
      MarkerT m{};
      m.type = MARKER_PHONEME;
      m.curPos = i;
      m.curLen = 1;
      m.arg.number = (unsigned char)kPhones[i];
      list.push_back(m);
    }
    TAMR_ERROR e = ss->Write(audio, "he-l-lo-o.", 10);
    if (e == 0) e = ss->Write(marks, list.data(), (TAMR_U32)(list.size() * sizeof(MarkerT)));
    ss->StreamClose(audio);
    ss->StreamClose(marks);
    return e;
  };
}

std::string Pipeline(const std::string &voice, bool convert) {
  std::vector<std::pair<std::string, std::string>> params = {{"language", "english"},
                                                             {"langcode", "enu"},
                                                             {"voice", voice},
                                                             {"frequencyhz", "22050"},
                                                             {"audiooutputmimetype", "text/plain;charset=utf-8"}};
  if (convert) params.push_back({"phonmapmrkenabled", "1"});
  return kxtest::PipelineHeader(kxtest::PipelineSpec{"pipeline/english/" + voice + "/22/text/pcm",
                                                     {"test/speaker", "phonmap/mrk"},
                                                     params,
                                                     {{"PHONMAP", "phonmap"}},
                                                     ""});
}

struct Speech {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  kxtest::TestInstall install{heap, kxtest::JoinHeaders({Pipeline("demo", true), Pipeline("plain", false)})};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  Output out;

  TAMR_ERROR Open(const char *voice, TAMR_U16 markerMode) {
    InstallSpeaker(fakes.Add("test/speaker"));
    install.ExtraComponents(fakes.Rows());
    const std::string map = ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/phonmap_enu_demo.dat");
    install.Files().Add("phonmap/enu/demo", map);
    install.Files().Add("phonmap/enu/plain", map);
    TAMR_ERROR e = engine.Open(&inst);
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
    const KX_PARAM params[] = {TextParam(KX_PARAM_LANGUAGE, "english"), TextParam(KX_PARAM_VOICE, voice),
                               NumberParam(KX_PARAM_FREQUENCY, 22), NumberParam(KX_PARAM_MARKER_MODE, markerMode)};
    if (e == 0) e = kx_ttsSetParamList(inst, params, 4);
    return e;
  }
  TAMR_ERROR Speak() {
    const KX_INTEXT in{KX_NORM_TEXT, 5, "hello"};
    return kx_ttsProcessText2Speech(inst, &in);
  }
};

TEST(PhonmapmrkPublic, PhonemeMarksCarryTheWzpSymbolOfEachPhone) {
  Speech r;
  ASSERT_EQ(r.Open("demo", 10007), 0u);  // every mark, with its argument
  ASSERT_EQ(r.Speak(), 0u);
  EXPECT_EQ(r.out.bytes, "he-l-lo-o.");
  std::vector<std::string> symbols;
  for (const Mark &m : r.out.marks) {
    if (m.type == KX_MRK_WORD) continue;
    EXPECT_EQ(m.type, 0x10000u) << m.text;  // the mark of a W&Z+ phoneme
    EXPECT_EQ(m.phoneme, 0u);
    symbols.push_back(m.text);
  }
  EXPECT_EQ(symbols, (std::vector<std::string>{"h", "E", "l", "o&U", "#"}));
  // A second request converts as well.
  r.out.marks.clear();
  ASSERT_EQ(r.Speak(), 0u);
  EXPECT_EQ(r.out.marks.size(), 6u);
}

// The engine switches the conversion off for every instance; a voice that
// does not switch it on delivers the voice's own phone bytes.
TEST(PhonmapmrkPublic, WithoutTheSwitchMarksKeepTheVoicesPhones) {
  Speech r;
  ASSERT_EQ(r.Open("plain", 1), 0u);  // words, phonemes, bookmarks ...
  ASSERT_EQ(r.Speak(), 0u);
  std::string phones;
  for (const Mark &m : r.out.marks)
    if (m.type == KX_MRK_PHONEME) phones.push_back((char)m.phoneme);
  EXPECT_EQ(phones, kPhones);
}

}  // namespace
