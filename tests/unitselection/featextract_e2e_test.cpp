// End to end through the public functions with the demo voice of this
// build: a component that fills the linguistic database with two
// sentences, then "be/featextract", then a component that records what
// reaches it on the feature and marker streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/unitselection/featvector.h"
#include "fake_component.h"
#include "feature_env.h"
#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

// The user pointer has to be the vector set in the device info, because it is cast without a
// check. On a buffer request the vector's storage becomes the PCM buffer and no marker list is
// offered. Any other message gets a plain 0.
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

// What the recording component saw.
struct Seen {
  std::string phonemes;  // one byte per record, sentences one after the other
  // Runs parallel to phonemes: entry i is the marker count of the record whose phoneme is byte i.
  std::vector<TAMR_U16> counts;
  std::vector<kxtest::SeenMarker> markers;
  // Overwritten by each call of the recorder, so after the run it holds what the last call found.
  bool ended = false;
};

}  // namespace

TEST(FeatExtractEndToEnd, RecordsAndMarksReachTheComponentAfterIt) {
  kxtest::TestHeap heap;
  kxtest::PipelineSpec spec;
  spec.brokerString = "pipeline/english/demo/22/text/pcm";
  spec.components = {"test/filldb", "be/featextract", "test/recorder"};
  spec.parameters = {{"language", "english"}, {"langcode", "enu"},       {"voice", "demo"},
                     {"reduction", "full"},   {"frequencyhz", "22050"}};
  kxtest::TestInstall install(heap, kxtest::PipelineHeader(spec));
  // The file name joins the voice "demo" and the reduction "full" from the parameters above, so
  // these have to change together.
  install.Files().Add("uselect/demo/full", kxtest::ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/uselect_demo_full.dat"));

  // Two sentences, the second the last of the input.
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_lingdb_GetInterface(1, &table), 0u);
  const iLingDB *ld = static_cast<const iLingDB *>(table);
  kxtest::LdSentence first;
  first.text = "hello world";
  // The hyphen and the stress quote give no records of their own: only h, x, l and o appear in the
  // expected phonemes.
  kxtest::LdWord hello = kxtest::Word("hx-\"lo", 0);
  hello.silence = 120;
  first.words = {hello, kxtest::Phrase(2), kxtest::Word("\"wRld", 6)};
  // The bookmark stands at 11, the length of "hello world", and so is expected on the sentence's
  // closing pause.
  first.markers = {kxtest::NumberMarker(MARKER_WORD, 0), kxtest::NumberMarker(MARKER_WORD, 6),
                   kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 11, "end")};
  kxtest::LdSentence second;
  second.text = "bye";
  second.words = {kxtest::Word("\"bY", 0)};
  // Position 20 lies beyond the three characters of "bye". The marker is still expected on the
  // first record of this sentence and has to arrive with its position unchanged.
  second.markers = {kxtest::NumberMarker(MARKER_WORD, 20)};
  // Without this flag the extraction would not end its streams, and the check of seen.ended would
  // fail.
  second.eos = 1;

  kxtest::FakeComponents fakes;
  // Call 0 writes the first sentence and reports a partial result, which brings a second call. The
  // reset also relies on the extraction having cleared the previous sentence.
  fakes.Add("test/filldb").processEx = [&](int call, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
    TAMR_ERROR e = ld->LD_reset(hDb);
    if (e == 0) e = kxtest::WriteSentence(ld, hDb, call == 0 ? first : second);
    *result = call == 0 ? KX_RESULTS_PARTIAL : KX_RESULTS_FULL;
    return e;
  };
  const ISynthStream *ss = nullptr;
  ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &ss), 0u);
  // Shared by the three recorder callbacks: opened at the start, read in each process call and
  // closed at the end.
  KX_HSAFE features{}, markers{};
  Seen seen;
  kxtest::FakeSpec &recorder = fakes.Add("test/recorder");
  recorder.processStart = [&](KX_HSAFE hSet) -> TAMR_ERROR {
    TAMR_ERROR e = ss->StreamOpen(hSet, 1, KX_CONTENT_TYPE_FEAT_VECTOR, nullptr, KX_SYNTHSTREAM_READ, &features);
    if (e == 0) e = ss->StreamOpen(hSet, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers);
    return e;
  };
  recorder.processEx = [&](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) -> TAMR_ERROR {
    void *p = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = ss->ReadDirectStart(features, &p, &n);
    // Takes whole records only. With two and a half records waiting, the loop copies two and
    // leaves the rest to a later call.
    for (TAMR_U32 i = 0; e == 0 && i + FV_RECORD_SIZE <= n; i += FV_RECORD_SIZE) {
      FeatVectorRecord r;
      std::memcpy(&r, static_cast<const char *>(p) + i, sizeof r);
      seen.phonemes.push_back((char)r.u8Phoneme);
      seen.counts.push_back(r.u16Markers);
    }
    // Consumes exactly the bytes the loop used. This has to come before the marker read, which
    // overwrites p and n.
    if (e == 0) e = ss->ReadDirectEnd(features, n - n % FV_RECORD_SIZE);
    if (e == 0) e = ss->ReadDirectStart(markers, &p, &n);
    for (TAMR_U32 i = 0; e == 0 && i + sizeof(MarkerT) <= n; i += sizeof(MarkerT)) {
      MarkerT m;
      std::memcpy(&m, static_cast<const char *>(p) + i, sizeof m);
      kxtest::SeenMarker s;
      s.type = m.type;
      s.curPos = m.curPos;
      // The text is copied into a string here, before the read ends, so the recorded marker does
      // not depend on the stream's memory. Types without a string argument keep an empty text.
      if (tts_kx_marker_HasStringArg(m.type) && m.arg.str != nullptr) s.text = m.arg.str;
      seen.markers.push_back(s);
    }
    if (e == 0) e = ss->ReadDirectEnd(markers, n - n % sizeof(MarkerT));
    TAMR_U32 remaining = 0, ended = 0;
    // Asked after both reads are finished. If an earlier step failed, ended stays 0 and the error
    // is returned.
    if (e == 0) e = ss->GetRemaining(features, &remaining, &ended);
    seen.ended = ended != 0;
    *result = KX_RESULTS_FULL;
    return e;
  };
  // Closes the marker stream even when closing the feature stream fails, and returns the first of
  // the two errors.
  recorder.processEnd = [&]() -> TAMR_ERROR {
    TAMR_ERROR e = ss->StreamClose(features);
    const TAMR_ERROR m = ss->StreamClose(markers);
    return e != 0 ? e : m;
  };
  install.ExtraComponents(fakes.Rows());

  // Declared after the fakes and the recorded data, so it is destroyed before the objects its
  // callbacks refer to.
  kxtest::TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  std::vector<char> buffer(4096);
  KX_OUTDEVINFO dev{&buffer, &Answer};
  ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  const KX_PARAM params[] = {kxtest::TextParam(KX_PARAM_LANGUAGE, "english"), kxtest::TextParam(KX_PARAM_VOICE, "demo"),
                             kxtest::NumberParam(KX_PARAM_FREQUENCY, 22)};
  ASSERT_EQ(kx_ttsSetParamList(inst, params, 3), 0u);
  // The database is filled from the two sentences prepared above, not from this text, so changing
  // it would not change the expected phonemes.
  const std::string text = "hello world. bye.";
  const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  ASSERT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);

  // One record per phoneme, the pause the silence asks for, and the
  // sentences' boundary pauses.
  EXPECT_EQ(seen.phonemes, "#hxlo#wRld##bY#");
  // The first sentence has 11 records: its word markers fall on record 0 and on "w" at 6, its
  // bookmark on the closing pause at 10. Record 11 opens the second sentence. The counts add up to
  // the 4 markers checked next.
  EXPECT_EQ(seen.counts, (std::vector<TAMR_U16>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0}));
  ASSERT_EQ(seen.markers.size(), 4u);
  EXPECT_EQ(seen.markers[2].type, (TAMR_U32)MARKER_INSERT_BOOKMARK);
  EXPECT_EQ(seen.markers[2].text, "end");
  EXPECT_EQ(seen.markers[3].curPos, 20u);
  EXPECT_TRUE(seen.ended);
  EXPECT_EQ(fakes.Count("Process test/filldb"), 2);
}
