// The audio inserter behind a writer of audio and markers: insertions
// spliced in chunks, pauses at the insertion point, zeros up to an
// insertion past the end, volume and rate of the inserted audio, markers
// moved and sorted, failed fetches, a stream shorter than it announced,
// parameters, and the volume scaler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_env.h"
#include "backend/waveform/audioinsertion/audioinserter.h"
#include "platform/pipemod.h"
#include "tools/audiofile_writer.h"
#include "tools/vfnt_builder.h"
#include "tools/vssq5_encode.h"

namespace {

using kxtest::AudioEnv;
using kxtest::AudioMarker;
using kxtest::Mark;
using kxtest::TestHeap;

constexpr TAMR_U32 kRate = 22050;
// Nothing at file scope but the constant rate is needed to build this, so the order of
// initialisation does not matter.
const std::vector<int16_t> kChime = kxtools::Chime(kRate);  // 6615 samples
const std::vector<int16_t> kSpeech = kxtools::Tone(180.0, kRate, 20000, 5000.0);

std::vector<int16_t> Cat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
// Takes the samples from "from" up to but not including "to", which must not exceed the size: 500
// to 2000 gives 1500 samples.
std::vector<int16_t> Part(const std::vector<int16_t> &v, size_t from, size_t to) {
  return std::vector<int16_t>(v.begin() + (long)from, v.begin() + (long)to);
}

// The inserter behind the fixture's writers, with the chime fetchable.
class Inserter {
 public:
  // The parameters are set before the component is added, so the inserter finds them when it
  // opens; the tests of "volume" depend on this order. The checks are EXPECT because the ASSERT
  // macros cannot be used in a constructor.
  explicit Inserter(TestHeap &heap, const std::vector<std::pair<std::string, std::string>> &params = {},
                    bool withFetcher = true)
      : f(heap) {
    EXPECT_EQ(f.Open(kRate, true, withFetcher), 0u);
    f.files.Add("chime.wav", kxtools::WavPcm16(kChime, kRate));
    for (const auto &p : params) EXPECT_EQ(f.env.SetParam(p.first, p.second), 0u);
    EXPECT_EQ(f.env.AddComponent(&tts_kx_audioinserter_GetInterface), 0u);
  }
  // Writes audio and markers, ends both inputs when asked, and calls the
  // inserter until it reports full or needs input; the results of the
  // calls in order.
  std::vector<TAMR_U32> Run(const std::vector<int16_t> &audio, const std::vector<AudioMarker> &markers,
                            bool end = true, TAMR_ERROR *rc = nullptr) {
    // All input of this round is written before the first call, so the list of results reflects
    // the inserter's own chunking.
    EXPECT_EQ(f.FeedAudio(audio), 0u);
    EXPECT_EQ(f.FeedMarkers(markers), 0u);
    if (end) {
      EXPECT_EQ(f.EndAudio(), 0u);
      EXPECT_EQ(f.EndMarkers(), 0u);
    }
    std::vector<TAMR_U32> results;
    // The bound keeps an inserter that reports partial for ever from hanging the test.
    for (int i = 0; i < 1000; ++i) {
      TAMR_U32 r = 0;
      const TAMR_ERROR e = f.env.Process(0, &r);
      // Holds the result of the latest call, so after a failure it is the error that stopped the
      // loop. The failed call adds no entry to the results.
      if (rc != nullptr) *rc = e;
      if (e != 0) break;
      results.push_back(r);
      // Every entry but the last is therefore KX_RESULTS_PARTIAL, the 2 in the expected lists.
      if (r != KX_RESULTS_PARTIAL) break;
    }
    // Output is appended over several runs, so a test can feed its input in parts and compare the
    // whole at the end.
    audio_ = Cat({audio_, f.TakeAudio()});
    const std::vector<AudioMarker> m = f.TakeMarkers();
    markers_.insert(markers_.end(), m.begin(), m.end());
    return results;
  }
  const std::vector<int16_t> &Audio() const { return audio_; }
  // "type@position" of every output marker.
  std::string Markers() const {
    std::string s;
    // Types appear as numbers, so "1@0 26@500" is a word marker at sample 0 and an audio insertion
    // at 500.
    for (const AudioMarker &m : markers_) s += (s.empty() ? "" : " ") + std::to_string(m.type) + "@" + std::to_string(m.curPos);
    return s;
  }

  AudioEnv f;

 private:
  std::vector<int16_t> audio_;
  std::vector<AudioMarker> markers_;
};

TEST(AudioInserter, ScaleToLevel) {
  struct Row {
    TAMR_U32 level;
    std::vector<int16_t> in, out;
  };
  // The expected values fit a product with the level's factor, divided by 32768, rounded down and
  // limited to 32767 either way. At level 100, 1000 * 65534 / 32768 is 1999.9, giving 1999, while
  // -1000 gives -2000; 20000 would give 39998 and is limited. Level 80 must leave samples
  // untouched: its factor of 32767 would turn 1000 into 999.
  const Row rows[] = {
      {80, {0, 1000, -1000, 32767, -32768}, {0, 1000, -1000, 32767, -32768}},
      {0, {0, 1000, -1000, 32767, -32768}, {0, 0, 0, 0, 0}},
      {100, {1000, -1000, 16383, 20000, -20000, -32768}, {1999, -2000, 32765, 32767, -32767, -32767}},
      {40, {1000, -1000, 32767}, {250, -250, 8191}},
      {60, {10000, -10000}, {5000, -5000}},
      {101, {1000, 20000}, {1999, 32767}},  // above 100: as 100
      {0xffffffff, {-1000}, {-2000}},
  };
  for (const Row &r : rows) {
    std::vector<int16_t> v = r.in;
    EXPECT_EQ(tts_kx_vol_ScaleToLevel(v.data(), (TAMR_U32)v.size(), r.level), 0u);
    EXPECT_EQ(v, r.out) << "level " << r.level;
  }
  EXPECT_EQ(aVolScaleFactor[80], 32767);
  EXPECT_EQ(aVolScaleFactor[100], 65534);
  // A null buffer is accepted even with a count that is not zero.
  EXPECT_EQ(tts_kx_vol_ScaleToLevel(nullptr, 5, 10), 0u);
}

TEST(AudioInserter, SplicesAtTheMarkInChunksAndMovesLaterMarks) {
  // At the default rate of 100 the path with rate adjustment has to give the very same samples and
  // results as the path without.
  for (const char *adjust : {"0", "1"}) {
    TestHeap heap;
    Inserter ins(heap, {{"audioinserterrateadjust", adjust}});
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    const std::vector<int16_t> speech = Part(kSpeech, 0, 2000);
    const std::vector<TAMR_U32> results = ins.Run(
        speech, {Mark(MARKER_WORD, 0, 1), Mark(MARKER_INSERT_AUDIO, 500, 0, "chime.wav"), Mark(MARKER_WORD, 1500, 2)});
    // 6615 samples in chunks of 1024: seven calls report partial, then the
    // last marker and the rest of the audio, then the end.
    EXPECT_EQ(results, std::vector<TAMR_U32>({2, 2, 2, 2, 2, 2, 2, 2, 1})) << adjust;
    EXPECT_EQ(ins.Audio(), Cat({Part(speech, 0, 500), kChime, Part(speech, 500, 2000)})) << adjust;
    // The insertion's own marker stays at 500; the word at 1500 moves by 6615 to 8115.
    EXPECT_EQ(ins.Markers(), "1@0 26@500 1@8115") << adjust;
    ASSERT_EQ(ins.f.env.EndSynthesis(), 0u);
  }
  // A chunk of 3000 samples over an insertion of 3000: three calls.
  TestHeap heap;
  Inserter ins(heap, {{"audiooutputbufsamples", "1024"}, {"audioinserterrateadjust", "0"}});
  // Added after the inserter was opened, which is early enough because the file is fetched only
  // when the marker is processed.
  ins.f.files.Add("three.wav", kxtools::WavPcm16(Part(kSpeech, 0, 3000), kRate));
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  const std::vector<TAMR_U32> results = ins.Run({}, {Mark(MARKER_INSERT_AUDIO, 0, 0, "three.wav")});
  // The insertion goes out as 1024, 1024 and 952 samples, each with a partial result, and a fourth
  // call reports the end.
  EXPECT_EQ(results, std::vector<TAMR_U32>({2, 2, 2, 1}));
  EXPECT_TRUE(ins.f.env.log.HasText("Insert 1024 audio samples for three.wav"));
  EXPECT_TRUE(ins.f.env.log.HasText("Insert 952 audio samples for three.wav"));
  EXPECT_EQ(ins.Audio(), Part(kSpeech, 0, 3000));
}

TEST(AudioInserter, PauseAtTheInsertionPointGoesFirstAndPhonemesStay) {
  TestHeap heap;
  Inserter ins(heap);
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  // 1000 samples, the pause's 11025 samples of silence, 1000 more.
  const std::vector<int16_t> audio = Cat({Part(kSpeech, 0, 1000), std::vector<int16_t>(11025, 0), Part(kSpeech, 1000, 2000)});
  // The pause of 500 ms is 22050 * 500 / 1000 = 11025 samples and is already in the audio. The
  // insertion at 1000 therefore has to wait until 1000 + 11025 = 12025, or the chime would sound
  // ahead of the silence.
  ins.Run(audio, {Mark(MARKER_INSERT_PAUSE, 1000, 500), Mark(MARKER_WORD, 1000, 1), Mark(MARKER_PHONEME, 1000, 7),
                  Mark(MARKER_INSERT_AUDIO, 1000, 0, "chime.wav"), Mark(MARKER_INSERT_BOOKMARK, 1000, 0, "b"),
                  Mark(MARKER_WORD, 12500, 2)});
  EXPECT_EQ(ins.Audio(), Cat({Part(audio, 0, 12025), kChime, Part(audio, 12025, audio.size())}));
  // Sorted by position: the phoneme before the word the pause moved.
  EXPECT_EQ(ins.Markers(), "8@1000 33@1000 1@12025 26@12025 29@18640 1@19115");
}

TEST(AudioInserter, ZerosUpToAnInsertionPastTheEnd) {
  {
    TestHeap heap;
    Inserter ins(heap);
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    // The audio ends at 1000 and the insertion is at 3000, so 2000 zeros fill the gap. The
    // bookmark behind the insertion then lands at 3000 + 6615 = 9615.
    ins.Run(Part(kSpeech, 0, 1000), {Mark(MARKER_INSERT_AUDIO, 3000, 0, "chime.wav"), Mark(MARKER_INSERT_BOOKMARK, 3000, 0, "b")});
    EXPECT_EQ(ins.Audio(), Cat({Part(kSpeech, 0, 1000), std::vector<int16_t>(2000, 0), kChime}));
    EXPECT_EQ(ins.Markers(), "26@3000 29@9615");
    // The position in the message is the insertion point, not the sample where the zeros begin.
    EXPECT_TRUE(ins.f.env.log.HasText("Insert 2000 silence samples at 3000"));
  }
  // Without an input audio stream at all.
  TestHeap heap;
  Inserter ins(heap);
  ASSERT_EQ(ins.f.Start(kRate, false), 0u);
  ins.Run({}, {Mark(MARKER_INSERT_AUDIO, 500, 0, "chime.wav")});
  // With no audio stream the gap is counted from sample 0, so all 500 samples ahead of the chime
  // are zeros.
  EXPECT_EQ(ins.Audio(), Cat({std::vector<int16_t>(500, 0), kChime}));
}

TEST(AudioInserter, WaitsForTheAudioUpToTheInsertionPointAndKeepsTheAudioBehindIt) {
  TestHeap heap;
  Inserter ins(heap);
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  // The mark comes before the audio that reaches it; no marker follows the
  // insertion, and the audio behind it still goes out at the end.
  std::vector<TAMR_U32> r = ins.Run(Part(kSpeech, 0, 400), {Mark(MARKER_INSERT_AUDIO, 500, 0, "chime.wav")}, false);
  // Full is reported with the insertion still pending: sample 500 has not arrived, so the inserter
  // needs more input. The 400 samples go out at once, but the marker is held back until its place
  // is reached.
  EXPECT_EQ(r.back(), KX_RESULTS_FULL);
  EXPECT_EQ(ins.Audio(), Part(kSpeech, 0, 400));
  EXPECT_EQ(ins.Markers(), "");
  // These 500 samples bring the total to 900: the first 100 complete the stretch ahead of the
  // chime, the other 400 follow it.
  ins.Run(Part(kSpeech, 400, 900), {});
  EXPECT_EQ(ins.Audio(), Cat({Part(kSpeech, 0, 500), kChime, Part(kSpeech, 500, 900)}));
  EXPECT_EQ(ins.Markers(), "26@500");
}

TEST(AudioInserter, VolumeOfTheInsertedAudio) {
  // Uses the scaler that the ScaleToLevel test checks against fixed numbers, so this test is about
  // which level the inserter picks.
  auto scaled = [](TAMR_U32 level) {
    std::vector<int16_t> v = kChime;
    tts_kx_vol_ScaleToLevel(v.data(), (TAMR_U32)v.size(), level);
    return v;
  };
  struct Row {
    const char *what;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<AudioMarker> before;  // markers ahead of the insertion
    std::vector<int16_t> expected;
  };
  // With nothing set the chime comes out unchanged. A volume marker ahead of the insertion
  // overrides the level from the parameters, and values above 100 count as 100. With the
  // adjustment off, even a marker of 0 leaves the chime as it was.
  const Row rows[] = {
      {"80: bit-exact", {}, {}, kChime},
      {"volume 40 for inserted audio", {{"audioinsertervolume", "40"}}, {}, scaled(40)},
      {"the volume parameter at open", {{"volume", "60"}}, {}, scaled(60)},
      {"marker 0: silent", {}, {Mark(MARKER_SET_VOLUME_100, 0, 0)}, std::vector<int16_t>(kChime.size(), 0)},
      {"marker 100: doubled", {}, {Mark(MARKER_SET_VOLUME_100, 0, 100)}, scaled(100)},
      {"marker 250: as 100", {}, {Mark(MARKER_SET_VOLUME_100, 0, 250)}, scaled(100)},
      {"no volume adjustment", {{"audioinsertervolumeadjust", "0"}}, {Mark(MARKER_SET_VOLUME_100, 0, 0)}, kChime},
  };
  for (const Row &row : rows) {
    TestHeap heap;
    Inserter ins(heap, row.params);
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    std::vector<AudioMarker> markers = row.before;
    markers.push_back(Mark(MARKER_INSERT_AUDIO, 0, 0, "chime.wav"));
    // No speech is fed and the insertion is at 0, so the output is the inserted audio alone.
    ins.Run({}, markers);
    EXPECT_EQ(ins.Audio(), row.expected) << row.what;
  }
}

TEST(AudioInserter, RateOfTheInsertedAudioGoesThroughTheTimeScaler) {
  for (TAMR_U32 percent : {200u, 50u, 1000u}) {
    TestHeap heap;
    Inserter ins(heap);
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    ins.Run({}, {Mark(MARKER_SET_RATE_100, 0, percent), Mark(MARKER_INSERT_AUDIO, 0, 0, "chime.wav"),
                 Mark(MARKER_INSERT_BOOKMARK, 0, 0, "after")});
    // The request for 1000 is cut to 400, so about 6615 * 100 / 400 = 1654 samples are expected;
    // 200 gives about 3308 and 50 gives 13230.
    const TAMR_U32 kept = percent > 400 ? 400 : percent;  // a marker rate is kept within 50 ... 400
    const double expected = kChime.size() * 100.0 / kept;
    // The time scaler does not hit the computed length exactly, so a difference of up to 1144
    // samples is accepted.
    EXPECT_NEAR((double)ins.Audio().size(), expected, 924 + 220) << percent;
    // The bookmark must match the number of samples that really came out. A shift computed from
    // the rate would drift away from the audio.
    EXPECT_EQ(ins.Markers(), "18@0 26@0 29@" + std::to_string(ins.Audio().size())) << percent;
  }
  // The parameter at 200, without a marker; no rate adjustment keeps the length.
  for (const char *adjust : {"1", "0"}) {
    TestHeap heap;
    Inserter ins(heap, {{"audioinserterrate", "200"}, {"audioinserterrateadjust", adjust}});
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    ins.Run({}, {Mark(MARKER_INSERT_AUDIO, 0, 0, "chime.wav")});
    if (adjust[0] == '1') {
      EXPECT_NEAR((double)ins.Audio().size(), kChime.size() / 2.0, 924 + 220);
    } else {
      // With the adjustment off the rate of 200 is ignored and the samples stay bit-exact.
      EXPECT_EQ(ins.Audio(), kChime);
    }
  }
}

TEST(AudioInserter, AFailedFetchFailsTheCallAndCommitsNothing) {
  TestHeap heap;
  Inserter ins(heap);
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  TAMR_ERROR rc = 0;
  // The word marker at 0 lies ahead of the failing insertion, which makes it possible to see
  // whether a failed call lets earlier output through.
  ins.Run(Part(kSpeech, 0, 100), {Mark(MARKER_WORD, 0, 1), Mark(MARKER_INSERT_AUDIO, 50, 0, "missing.wav")}, true, &rc);
  EXPECT_EQ(rc, kxtest::kStreamNotFound);  // the fetcher's code
  const kxtest::TestLog::Public *p = ins.f.env.log.FindPublic(KX_AUDIOINS_MSG_FETCH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("uri"), "missing.wav");
  // Even the word at 0 is absent, so a caller never sees half the markers of a call that failed.
  EXPECT_EQ(ins.Markers(), "");
}

TEST(AudioInserter, AnInsertionByTaskNameReleasesTheTask) {
  TestHeap heap;
  Inserter ins(heap, {{"audioinserterrateadjust", "0"}});
  // Fetching ahead yields a task name, which the marker then carries in place of a URI.
  const std::string task = ins.f.Fetch("chime.wav");
  ASSERT_FALSE(task.empty());
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  ins.Run({}, {Mark(MARKER_INSERT_AUDIO, 0, 0, task)});
  EXPECT_EQ(ins.Audio(), kChime);
  TAMR_ERROR rc = 0;
  // Asking for the task's stream again has to fail, as the inserter released the task after using
  // it.
  ins.f.Stream(task, 100, &rc);
  EXPECT_EQ(tts_kx_err_Cause(rc), 0x14u);
}

TEST(AudioInserter, AStreamShorterThanAnnouncedEndsTheInsertion) {
  // A speech-base prompt that runs past the recording: the lookup delivers
  // what the recording holds, less than the prompt's duration.
  const std::vector<int16_t> rec = kxtools::Tone(300.0, kRate, kRate);
  // The recording is one second long and the unit starts at 0.9 s with a duration of 0.3 s. It
  // announces 6615 samples, but only about 0.1 s, or 2205 samples, is there to be read.
  const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(rec, 160);
  kxtools::VfntSpec spec;
  spec.vinf = {{"Freq", "22050"}, {"DurSizeBits", "32"}, {"Coder", "vssq5"}};
  spec.codr = coded.init;
  spec.units = {{9000, 3000, true}};  // 0.9 s ... 1.2 s of a 1 s recording
  spec.speech = coded.frames;
  for (const char *adjust : {"0", "1"}) {
    TestHeap heap;
    Inserter ins(heap, {{"audioinserterrateadjust", adjust}});
    ins.f.files.Add("voices/short", kxtools::BuildVfnt(spec));
    ASSERT_EQ(ins.f.Start(kRate), 0u);
    const std::vector<TAMR_U32> results =
        ins.Run(Part(kSpeech, 0, 100), {Mark(MARKER_INSERT_AUDIO, 0, 0, "x-parlovane-speechbase://voices/short#0"),
                                        Mark(MARKER_INSERT_BOOKMARK, 0, 0, "after")});
    ASSERT_FALSE(results.empty()) << adjust;
    // The inserter must finish when the stream runs dry; counting on the announced length would
    // leave it asking for samples that never come.
    EXPECT_EQ(results.back(), KX_RESULTS_FULL) << adjust;
    // The 100 samples of speech are taken off to leave the inserted part.
    const size_t inserted = ins.Audio().size() - 100;
    EXPECT_GT(inserted, 2000u) << adjust;
    EXPECT_LT(inserted, 6615u) << adjust;
    // Later markers move by what was really inserted and not by the announced 6615.
    EXPECT_EQ(ins.Markers(), "26@0 29@" + std::to_string(inserted)) << adjust;
  }
}

TEST(AudioInserter, WithoutAFetcherTheAudioPassesAround) {
  TestHeap heap;
  Inserter ins(heap, {}, false);
  // The missing fetcher is reported when the component opens, before any request, and the open
  // itself still succeeds.
  EXPECT_NE(ins.f.env.log.FindPublic(KX_AUDIOINS_MSG_NO_FETCHER), nullptr);
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  const std::vector<TAMR_U32> r = ins.Run(Part(kSpeech, 0, 300), {Mark(MARKER_INSERT_AUDIO, 10, 0, "chime.wav")});
  // A single call ends the request: there is nothing to splice, so no partial results appear.
  EXPECT_EQ(r, std::vector<TAMR_U32>({1}));
  // The readers at the end read the writers ahead of the inserter.
  EXPECT_EQ(ins.Audio(), Part(kSpeech, 0, 300));
  EXPECT_EQ(ins.Markers(), "26@10");
}

TEST(AudioInserter, ParametersAndHandles) {
  TestHeap heap;
  Inserter ins(heap, {{"volume", "70"}});
  kxtest::PpEnv &env = ins.f.env;
  // The general volume set before the open becomes the starting level for inserted audio; the
  // values below are the defaults.
  EXPECT_EQ(env.Param("audioinsertervolume"), "70");
  EXPECT_EQ(env.Param("audioinserterrate"), "100");
  EXPECT_EQ(env.Param("audiooutputbufsamples"), "1024");
  EXPECT_EQ(env.Param("audioinsertervolumeadjust"), "1");
  EXPECT_EQ(env.Param("audioinserterrateadjust"), "1");
  // Volume is limited to 0 ... 100 and rate to 50 ... 400. A parameter outside its range is
  // refused, whereas a marker's value is brought into range.
  EXPECT_EQ(env.SetParam("audioinsertervolume", "101"), KX_AUDIOINS_ERR_OUT_OF_RANGE);
  EXPECT_EQ(env.SetParam("audioinserterrate", "49"), KX_AUDIOINS_ERR_OUT_OF_RANGE);
  EXPECT_EQ(env.SetParam("audioinserterrate", "401"), KX_AUDIOINS_ERR_OUT_OF_RANGE);
  // A refused value leaves the earlier one in force.
  EXPECT_EQ(env.Param("audioinserterrate"), "100");
  EXPECT_EQ(env.SetParam("audioinserterrate", "400"), 0u);
  ASSERT_EQ(ins.f.Start(kRate), 0u);
  // The sample rate cannot change while a request is running; once the request has ended the same
  // call succeeds.
  EXPECT_EQ(env.SetParam("frequencyhz", "16000"), KX_AUDIOINS_ERR_STATE);
  ASSERT_EQ(env.EndSynthesis(), 0u);
  EXPECT_EQ(env.SetParam("frequencyhz", "16000"), 0u);

  const void *t = nullptr;
  EXPECT_EQ(tts_kx_audioinserter_GetInterface(2, &t), KX_AUDIOINS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(tts_kx_audioinserter_GetInterface(0, &t), 0u);
  const auto *table = static_cast<const IPipelineModule *>(t);
  // These entries are empty, so a caller has to test them before calling through the table.
  EXPECT_EQ(table->pfClassOpen, nullptr);
  EXPECT_EQ(table->pfObjReopen, nullptr);
  EXPECT_EQ(table->pfResourceLoad, nullptr);
  EXPECT_EQ(table->pfObjOpen(KX_HSAFE{}, env.Handle(), nullptr), KX_AUDIOINS_ERR_INVALID_ARG);
  TAMR_U32 r = 0;
  // The handle is not null but does not belong to an inserter, so it has to be recognised as
  // foreign and refused before use.
  EXPECT_EQ(table->pfProcess(KX_HSAFE{&r, 13545}, KX_HSAFE{}, &r), KX_AUDIOINS_ERR_INVALID_HANDLE);
  EXPECT_EQ(table->pfProcessEnd(KX_HSAFE{}), KX_AUDIOINS_ERR_INVALID_HANDLE);
}

TEST(AudioInserter, OpenAndARequestSurviveEveryAllocationFailure) {
  // Built once outside the sweep; the environment is made anew inside it, so each run starts
  // without anything left from the run before.
  const std::string chime = kxtools::WavPcm16(kChime, kRate);
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        AudioEnv f(heap, 0);
        f.files.Add("chime.wav", chime);
        // Each step runs only if those before it succeeded, and errors are returned instead of
        // asserted, because under the sweep a failing step is an expected outcome.
        TAMR_ERROR e = f.Open();
        if (e == 0) e = f.env.AddComponent(&tts_kx_audioinserter_GetInterface);
        if (e == 0) e = f.Start(kRate);
        if (e == 0) e = f.FeedAudio(Part(kSpeech, 0, 500));
        if (e == 0) e = f.FeedMarkers({Mark(MARKER_INSERT_AUDIO, 100, 0, "chime.wav"), Mark(MARKER_WORD, 200, 1)});
        if (e == 0) e = f.EndAudio();
        if (e == 0) e = f.EndMarkers();
        TAMR_U32 calls = 0;
        if (e == 0) e = f.env.RunToEnd(0, &calls);
        // Close runs after a failure too, so that whatever was opened by then is released. Its own
        // error is returned only when no earlier step failed, which keeps the first cause visible.
        const TAMR_ERROR ce = f.Close();
        return e != 0 ? e : ce;
      },
      100000, true);
}

}  // namespace
