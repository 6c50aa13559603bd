// End to end through the public functions with the demo voice of this
// build: a component that fills the linguistic database with a sentence
// the demo voice recorded as a carrier utterance, "be/featextract",
// "uselect/bet1", then a component that records the unit streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/unitselection/uselstreams.h"
#include "backend/unitselection/uselvoice.h"
#include "fake_component.h"
#include "feature_env.h"
#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"
#include "tools/usel_builder.h"
#include "voice_env.h"

namespace {

// Serves as the engine's output callback. Each buffer request gets the same vector, so later audio
// may overwrite earlier audio; that is fine here because the test never looks at the samples.
// Other messages are just acknowledged with 0.
TAMR_ERROR Answer(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
  auto *buffer = static_cast<std::vector<char> *>(user);
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    out->pOutPcmBuf = buffer->data();
    out->cntPcmBufLen = buffer->size();
    out->pMrkList = nullptr;
    out->cntMrkListLen = 0;
  }
  return 0;
}

}  // namespace

// Proves the unit choice rather than the sound. A recorder at the end of the pipeline copies the
// phoneme and unit id streams, then the voice file is opened a second time, outside the engine, to
// check that the ids form one unbroken chain of successors.
TEST(UselectEndToEnd, ACarrierSentenceComesBackAsItsRecording) {
  kxtest::TestHeap heap;
  kxtest::PipelineSpec spec;
  spec.brokerString = "pipeline/english/demo/22/text/pcm";
  spec.components = {"test/filldb", "be/featextract", "uselect/bet1", "test/recorder"};
  spec.parameters = {{"language", "english"}, {"langcode", "enu"},       {"voice", "demo"},
                     {"reduction", "full"},   {"frequencyhz", "22050"}};
  kxtest::TestInstall install(heap, kxtest::PipelineHeader(spec));
  const std::string voiceFile =
      kxtest::ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/uselect_demo_full.dat");
  ASSERT_FALSE(voiceFile.empty());
  install.Files().Add("uselect/demo/full", voiceFile);

  // "hello", recorded by the demo voice as "# h x l o #".
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_lingdb_GetInterface(1, &table), 0u);
  const iLingDB *ld = static_cast<const iLingDB *>(table);
  kxtest::LdSentence sentence;
  sentence.text = "hello";
  // The syllable break and the stress mark belong to the transcription only; the phoneme stream
  // expected below holds just h, x, l and o between the boundaries.
  sentence.words = {kxtest::Word("hx-\"lo", 0)};
  sentence.eos = 1;

  kxtest::FakeComponents fakes;
  fakes.Add("test/filldb").processEx = [&](int, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    // Resetting first keeps a repeated call from adding the sentence to what an earlier call
    // wrote.
    TAMR_ERROR e = ld->LD_reset(hDb);
    if (e == 0) e = kxtest::WriteSentence(ld, hDb, sentence);
    *result = KX_RESULTS_FULL;
    return e;
  };
  const ISynthStream *ss = nullptr;
  ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &ss), 0u);
  KX_HSAFE phonemes{}, ids{};
  std::string seenPhonemes;
  std::vector<TAMR_S32> seenIds;
  kxtest::FakeSpec &recorder = fakes.Add("test/recorder");
  // The handles land in locals of the test, because the processing and closing callbacks below
  // need the same two streams.
  recorder.processStart = [&](KX_HSAFE hSet) -> TAMR_ERROR {
    TAMR_ERROR e = ss->StreamOpen(hSet, 1, KX_CONTENT_TYPE_USPHONEMES, nullptr, KX_SYNTHSTREAM_READ, &phonemes);
    if (e == 0) e = ss->StreamOpen(hSet, 1, KX_CONTENT_TYPE_USIDS, nullptr, KX_SYNTHSTREAM_READ, &ids);
    return e;
  };
  recorder.processEx = [&](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) -> TAMR_ERROR {
    void *p = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = ss->ReadDirectStart(phonemes, &p, &n);
    if (e == 0) seenPhonemes.append(static_cast<const char *>(p), n);
    // The phoneme read has to end before the next one starts, since p and n are reused for the
    // ids.
    if (e == 0) e = ss->ReadDirectEnd(phonemes, n);
    if (e == 0) e = ss->ReadDirectStart(ids, &p, &n);
    // Takes whole four-byte ids only: with n = 10 it reads at offsets 0 and 4 and leaves two
    // bytes.
    for (TAMR_U32 i = 0; e == 0 && i + 4 <= n; i += 4) {
      TAMR_S32 id;
      std::memcpy(&id, static_cast<const char *>(p) + i, 4);
      seenIds.push_back(id);
    }
    // Consumes just the bytes decoded above, 8 of 10 in that example, so a split id stays in the
    // stream for a later read.
    if (e == 0) e = ss->ReadDirectEnd(ids, n - n % 4);
    *result = KX_RESULTS_FULL;
    return e;
  };
  recorder.processEnd = [&]() -> TAMR_ERROR {
    TAMR_ERROR e = ss->StreamClose(phonemes);
    // Closed even if the first close failed; the first error is the one reported.
    const TAMR_ERROR i = ss->StreamClose(ids);
    return e != 0 ? e : i;
  };
  install.ExtraComponents(fakes.Rows());

  // Declared after the fakes and everything their lambdas capture by reference, so it is destroyed
  // before them.
  kxtest::TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  std::vector<char> buffer(4096);
  KX_OUTDEVINFO dev{&buffer, &Answer};
  ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  const KX_PARAM params[] = {kxtest::TextParam(KX_PARAM_LANGUAGE, "english"), kxtest::TextParam(KX_PARAM_VOICE, "demo"),
                             kxtest::NumberParam(KX_PARAM_FREQUENCY, 22)};
  ASSERT_EQ(kx_ttsSetParamList(inst, params, 3), 0u);
  const std::string text = "hello.";
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  ASSERT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);

  // One phrase, the only one of its input.
  EXPECT_EQ(seenPhonemes, std::string("\x05#hxlo#", 7) + std::string(1, '\0'));
  // Six phonemes, "#hxlo#", with two half-phones each.
  ASSERT_EQ(seenIds.size(), 12u);

  // The units follow each other in the recording: each is its
  // predecessor's successor (the first word of its unit record).
  kxtest::VoiceEnv venv(heap);
  ASSERT_EQ(venv.Open(), 0u);
  UselVoice *voice = nullptr;
  ASSERT_EQ(tts_kx_uselect_VoiceOpenMemory(venv.Handle(), nullptr, voiceFile.data(), (TAMR_U32)voiceFile.size(), "demo",
                                           &voice),
            0u);
  ASSERT_NE(voice, nullptr);
  // Twelve ids give eleven pairs; the last unit has no follower to compare with.
  for (size_t h = 0; h + 1 < seenIds.size(); ++h) {
    const uint8_t *record = tts_kx_uselect_UnitRecord(&voice->Part, (TAMR_U32)seenIds[h]);
    ASSERT_NE(record, nullptr) << h;
    TAMR_S32 next = -1;
    std::memcpy(&next, record, 4);
    EXPECT_EQ(next, seenIds[h + 1]) << "half-phone " << h;
  }
  tts_kx_uselect_VoiceClose(venv.Record()->pHeap, voice);
}
