// Synthesis through the public functions: the message sequence of a
// request over the loopback pipeline and the tone synthesiser, buffer and
// mark sizes, marks, stop, pause and resume, refused records, SMS text
// mode, phoneme input, text analysis and synthesis from its entries,
// cooperative synthesis, and fault sweeps of whole requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/kxapi.h"
#include "kxapi_fixture.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "test_install.h"

namespace {

using kxapitest::Event;
using kxapitest::Marker;
using kxapitest::NumberMarker;
using kxapitest::NumberParam;
using kxapitest::TextMarker;
using kxapitest::TextParam;
using kxapitest::Utf16;
using kxapitest::World;

constexpr KX_MSG BEGIN = KX_MSG_BEGINPROCESS, END = KX_MSG_ENDPROCESS, REQ = KX_MSG_OUTBUFREQ,
                 DONE = KX_MSG_OUTBUFDONE;

// Builds the PCM the tone synthesiser should deliver: each 16-bit sample adds its two bytes in the
// machine's own order, so ToneBytes(700) is 1400 bytes long. Comparisons with rec.audio are
// therefore in bytes, not samples.
std::string ToneBytes(TAMR_U32 samples) {
  std::string s;
  for (TAMR_U32 i = 0; i < samples; ++i) {
    const int16_t v = kxapitest::ToneSample(i);
    s.append(reinterpret_cast<const char *>(&v), 2);
  }
  return s;
}

// The OUTBUFDONE events as (lValue, bytes).
std::vector<std::pair<TAMR_S32, size_t>> Dones(const World &w) {
  std::vector<std::pair<TAMR_S32, size_t>> d;
  for (const Event &e : w.rec.events)
    if (e.message == DONE) d.emplace_back(e.value, e.pcmLength);
  return d;
}

// Both cases are 10 bytes long, five UTF-16 units or ten UTF-8 characters, so one expected
// sequence serves both input types.
TEST(KxApiSynthesis, LoopbackMessageSequenceInUtf16AndUtf8) {
  struct Case {
    const char *voice;
    TAMR_U16 typeOfChar;
    std::string input;
  };
  const Case cases[] = {{"loop16", 1, Utf16("Hello")}, {"loop8", 2, "HelloWorld"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.voice);
    World w(kxapitest::StandardHeader(), 4);
    ASSERT_EQ(w.Open(), 0u);
    // The input type cannot be set on an instance that has no voice; the same parameter is
    // accepted just below, where the list names the voice first.
    ASSERT_EQ(w.Set({NumberParam(KX_PARAM_TYPE_OF_CHAR, c.typeOfChar)}), 0x80000011u) << "no voice yet";
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, c.voice), NumberParam(KX_PARAM_TYPE_OF_CHAR, c.typeOfChar)}),
              0u);
    ASSERT_EQ(w.Speak(c.input), 0u);
    // The input comes back as the output, in buffers of 4 bytes.
    EXPECT_EQ(w.rec.audio, c.input);
    // Ten bytes in 4-byte buffers make three filled hand-backs of 4, 4 and 2 bytes. A fourth
    // request and hand-back pair carries no audio and closes the series before END.
    const std::vector<KX_MSG> expected = {BEGIN, REQ, DONE, REQ, DONE, REQ, DONE, REQ, DONE, END};
    EXPECT_EQ(w.rec.Messages(), expected);
    // The lValue is 1 for the first buffer, 2 for those that follow and 0xffff for the closing
    // empty one.
    const std::vector<std::pair<TAMR_S32, size_t>> dones = {{1, 4}, {2, 4}, {2, 2}, {0xffff, 0}};
    EXPECT_EQ(Dones(w), dones);
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
    // The next request starts again at lValue 1.
    w.rec.Clear();
    ASSERT_EQ(w.Speak(c.input), 0u);
    EXPECT_EQ(Dones(w).front(), std::make_pair(1, (size_t)4));
  }
}

TEST(KxApiSynthesis, ToneMessageSequence) {
  World w(kxapitest::StandardHeader(), 1000);
  w.fakes.tone.samples = 700;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  ASSERT_EQ(w.Speak(Utf16("Hello")), 0u);
  const std::vector<KX_MSG> expected = {BEGIN, REQ, DONE, REQ, DONE, REQ, DONE, END};
  EXPECT_EQ(w.rec.Messages(), expected);
  // 700 samples are 1400 bytes: one full buffer of 1000, a rest of 400, then the empty closing
  // hand-back.
  const std::vector<std::pair<TAMR_S32, size_t>> dones = {{1, 1000}, {2, 400}, {0xffff, 0}};
  EXPECT_EQ(Dones(w), dones);
  EXPECT_EQ(w.rec.audio, ToneBytes(700));
}

// The input is written before any component reads it; texts beyond the
// stream's first buffer must not be dropped while nobody reads them.
TEST(KxApiSynthesis, LongInputWaitsForItsReaders) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("loop16"), 0u);
  // In UTF-16 the 3000 letters become 6000 bytes. The repeating alphabet makes a lost or swapped
  // stretch visible in the comparison, which a run of one letter would not.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += (char)('a' + i % 26);
  ASSERT_EQ(w.Speak(Utf16(text)), 0u);
  EXPECT_EQ(w.rec.audio, Utf16(text));
  ASSERT_EQ(w.Select("anna"), 0u);
  w.rec.Clear();
  // Phoneme input has to begin and end with '#'. With this voice the phonemes come back as the
  // audio, so the full 6002 bytes can be compared.
  const std::string phonemes = "#" + std::string(6000, 'a') + "#";
  KX_INTEXT in = kxapitest::Text(phonemes);
  ASSERT_EQ(kx_ttsProcessPhon2Speech(w.inst, &in), 0u);
  EXPECT_EQ(w.rec.audio, phonemes);
}

TEST(KxApiSynthesis, ToneBuffersAndMarkListSizes) {
  // Mark lists are announced in bytes and handed back as counts of marks.
  struct Case {
    size_t markBytes;
    // Only whole marks count: a list of one mark plus 10 bytes holds 1. The large list could take
    // far more than 5, but the synthesiser emits only five marks.
    size_t maxPerBuffer;
  };
  const Case cases[] = {{81920, 5}, {2 * sizeof(KX_MARKINFO), 2}, {sizeof(KX_MARKINFO) + 10, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.markBytes);
    World w(kxapitest::StandardHeader(), 1000);
    w.rec.markBytes = c.markBytes;
    w.fakes.tone.samples = 700;
    for (TAMR_U32 i = 0; i < 5; ++i)
      w.fakes.tone.markers.push_back(NumberMarker(MARKER_WORD, i * 3, 2, i * 100));
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "anna"), NumberParam(KX_PARAM_MARKER_MODE, 1)}), 0u);
    ASSERT_EQ(w.Speak(Utf16("a b c d e")), 0u);
    EXPECT_EQ(w.rec.audio, ToneBytes(700));
    size_t total = 0;
    for (const Event &e : w.rec.events) {
      if (e.message != DONE) continue;
      // When the list is too small for all the marks, the rest must arrive with later hand-backs.
      // Each buffer is held to its limit here, while the total below shows that no mark was lost.
      EXPECT_LE(e.markLength, c.maxPerBuffer);
      EXPECT_LE(e.pcmLength, 1000u);
      // A 16-bit sample must not be split between two buffers.
      EXPECT_EQ(e.pcmLength % 2, 0u);
      total += e.markLength;
    }
    // This check is fatal because the loop below indexes the first five recorded marks.
    ASSERT_EQ(total, 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(w.rec.marks[i].info.eMrkType, (KX_MARKTYPE)KX_MRK_WORD);
      EXPECT_EQ(w.rec.marks[i].info.cntDestPos, i * 100);
      EXPECT_EQ(w.rec.marks[i].info.cntSrcPos, i * 3);
    }
    if (c.markBytes == 81920) {
      ASSERT_GE(w.rec.events.size(), 3u);
      // Event 2 is the first hand-back, after BEGIN and REQ. The marks sit at positions 0 to 400,
      // below the 500 samples that fit in the first 1000 bytes.
      EXPECT_EQ(w.rec.events[2].markLength, 5u) << "all five marks in the first buffer";
    }
  }
}

// Feeds one marker of each row through the synthesiser and compares the public mark field by
// field, once with ordinary marks and once with marker mode 10007, which also lets the control
// markers through.
TEST(KxApiSynthesis, MarksAreConverted) {
  struct Row {
    Marker marker;
    KX_MARKTYPE type;  // 0: dropped
    // Only the low 16 bits of the marker's number survive: 0x12345 is delivered as 0x2345.
    TAMR_U16 phoneme;
    // The bookmark's text is read as a signed number and stored in 32 unsigned bits, so "-5"
    // becomes 0xfffffffb.
    TAMR_U32 id;
    TAMR_U32 param;
    // Null stands for an empty string in the comparison. Besides prompts, the voice and language
    // markers deliver their text through this field.
    const char *prompt;
    bool onlyAllMarkers;  // delivered only under marker mode 10007
  };
  // A sync marker with a source length of 0 is dropped while one of length 9 becomes a text unit.
  // The audio marker is dropped in both modes. The sentence accent row carries the number 9 but
  // expects a parameter of 0, so its number is not passed on.
  const Row rows[] = {
      {NumberMarker(MARKER_WORD, 1, 4, 10), KX_MRK_WORD, 0, 0, 0, nullptr, false},
      {NumberMarker(MARKER_PHONEME, 1, 1, 11, 0x12345), KX_MRK_PHONEME, 0x2345, 0, 0, nullptr, false},
      {TextMarker(MARKER_INSERT_BOOKMARK, 2, 0, 12, "-5"), KX_MRK_BOOKMARK, 0, 0xfffffffb, 0, nullptr, false},
      {TextMarker(MARKER_INSERT_PROMPT, 3, 2, 13, "prompt7"), KX_MRK_PROMPT, 0, 0, 0, "prompt7", false},
      {NumberMarker(MARKER_SYNC, 0, 9, 14), KX_MRK_TEXTUNIT, 0, 0, 0, nullptr, false},
      {NumberMarker(MARKER_SYNC, 4, 0, 15), 0, 0, 0, 0, nullptr, false},
      {NumberMarker(MARKER_INSERT_PAUSE, 4, 0, 16, 300), 1024, 0, 0, 300, nullptr, true},
      {NumberMarker(MARKER_SET_WAIT_FACTOR, 4, 0, 17, 5), 2048, 0, 0, 5, nullptr, true},
      {NumberMarker(MARKER_INSERT_AUDIO, 4, 0, 18), 0, 0, 0, 0, nullptr, false},
      {NumberMarker(MARKER_SENTENCE_BOUNDARY, 5, 0, 19, 7), 0x40000, 0, 0, 7, nullptr, true},
      {NumberMarker(MARKER_SET_PITCH_100, 5, 0, 20, 110), 0xf0000, 0, 0, 110, nullptr, true},
      {TextMarker(MARKER_SET_VOICE, 5, 0, 21, "bob"), 0x150000, 0, 0, 0, "bob", true},
      {TextMarker(MARKER_SET_LANG, 5, 0, 22, "deu"), 0x180000, 0, 0, 0, "deu", true},
      {NumberMarker(MARKER_PUT_SENTENCE_ACCENT, 5, 0, 23, 9), 0x90000, 0, 0, 0, nullptr, true},
  };
  for (TAMR_U16 mode : {(TAMR_U16)1, (TAMR_U16)10007}) {
    SCOPED_TRACE(testing::Message() << "marker mode " << mode);
    World w;
    w.fakes.tone.samples = 100;
    for (const Row &r : rows) w.fakes.tone.markers.push_back(r.marker);
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "anna"), NumberParam(KX_PARAM_MARKER_MODE, mode)}), 0u);
    ASSERT_EQ(w.Speak(Utf16("Some text")), 0u);
    // Index of the next delivered mark. It advances only for rows that should arrive, so order is
    // checked too: mode 1 delivers 5 of the 14 rows and mode 10007 delivers 12.
    size_t next = 0;
    for (const Row &r : rows) {
      if (r.type == 0 || (r.onlyAllMarkers && mode != 10007)) continue;
      SCOPED_TRACE(testing::Message() << "marker type " << r.marker.type);
      ASSERT_LT(next, w.rec.marks.size());
      const KX_MARKINFO &m = w.rec.marks[next].info;
      EXPECT_EQ(m.eMrkType, r.type);
      EXPECT_EQ(m.ulMrkInfo, 0u);
      EXPECT_EQ(m.cntSrcPos, r.marker.refPos);
      EXPECT_EQ(m.cntSrcTextLen, r.marker.refLen);
      EXPECT_EQ(m.cntDestPos, r.marker.curPos);
      EXPECT_EQ(m.usPhoneme, r.phoneme);
      EXPECT_EQ(m.ulMrkId, r.id);
      EXPECT_EQ(m.ulParam, r.param);
      EXPECT_EQ(w.rec.marks[next].promptId, r.prompt ? r.prompt : "");
      ++next;
    }
    // Catches extra marks, such as a row that should have been dropped but came after the last
    // expected one.
    EXPECT_EQ(next, w.rec.marks.size());
  }
}

// First reads the inserted escape back through the loopback voices, then checks with the tone
// voice that marks are given relative to the text the application passed in.
TEST(KxApiSynthesis, SmsTextModeMovesSourcePositions) {
  // In text mode 2 a 10-byte escape (20 bytes in UTF-16) goes in front of the text.
  const std::string prefix8 = "\x1b\\tn=sms\\ ";
  ASSERT_EQ(prefix8.size(), 10u);
  {
    World w;
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "loop8"), NumberParam(KX_PARAM_TYPE_OF_CHAR, 2),
                     NumberParam(KX_PARAM_TEXTMODE, 2)}),
              0u);
    ASSERT_EQ(w.Speak("Hi you"), 0u);
    EXPECT_EQ(w.rec.audio, prefix8 + "Hi you");
    w.rec.Clear();
    // The text mode is not named again, yet the prefix is still expected below: the setting
    // outlives a change of voice and of input type.
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "loop16"), NumberParam(KX_PARAM_TYPE_OF_CHAR, 1)}), 0u);
    ASSERT_EQ(w.Speak(Utf16("Hi")), 0u);
    EXPECT_EQ(w.rec.audio, Utf16(prefix8 + "Hi"));
  }
  // Marks of UTF-8 input: the prefix is taken out of the source positions.
  World w;
  w.fakes.tone.samples = 50;
  // Positions as the pipeline sees them, with the 10-byte prefix in front. The unit at 0 with
  // length 16 covers prefix and text and shrinks to 0 and 6. The words at 10 and 13 move to 0 and
  // 3. The unit at 4 with length 3 ends inside the prefix, so both its values are held at 0
  // instead of going negative.
  w.fakes.tone.markers = {NumberMarker(MARKER_SYNC, 0, 16, 0), NumberMarker(MARKER_WORD, 10, 2, 1),
                          NumberMarker(MARKER_WORD, 13, 3, 2), NumberMarker(MARKER_SYNC, 4, 3, 3)};
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, "anna"), NumberParam(KX_PARAM_TYPE_OF_CHAR, 2),
                   NumberParam(KX_PARAM_TEXTMODE, 2), NumberParam(KX_PARAM_MARKER_MODE, 1)}),
            0u);
  ASSERT_EQ(w.Speak("Hi you"), 0u);
  ASSERT_EQ(w.rec.marks.size(), 4u);
  EXPECT_EQ(w.rec.marks[0].info.cntSrcPos, 0u);  // the text unit over prefix and text
  EXPECT_EQ(w.rec.marks[0].info.cntSrcTextLen, 6u);
  EXPECT_EQ(w.rec.marks[1].info.cntSrcPos, 0u);  // the first word
  EXPECT_EQ(w.rec.marks[2].info.cntSrcPos, 3u);  // counted from the application's text
  EXPECT_EQ(w.rec.marks[3].info.cntSrcPos, 0u);  // a unit wholly inside the prefix
  EXPECT_EQ(w.rec.marks[3].info.cntSrcTextLen, 0u);
}

// Tries each way in which an application can end a request from its callback. All of them must
// give the same result code, tell the end, cut the audio short and leave the instance ready for
// another request.
TEST(KxApiSynthesis, StopFromTheCallback) {
  struct Case {
    const char *what;
    KX_MSG at;         // message whose callback acts
    int action;        // 0 kx_ttsStop, 1 answer stopped, 2 empty buffer, 3 one-byte buffer, 4 null buffer
    bool stopMessage;  // KX_MSG_STOP seen
  };
  const Case cases[] = {
      {"kx_ttsStop at the first hand-back", DONE, 0, true},
      {"kx_ttsStop at the start", BEGIN, 0, true},
      {"answer 0x80000807 to a hand-back", DONE, 1, false},
      {"answer 0x80000807 to a request", REQ, 1, false},
      {"empty buffer", REQ, 2, false},
      {"one-byte buffer", REQ, 3, false},
      {"null buffer", REQ, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World w(kxapitest::StandardHeader(), 100);
    w.fakes.tone.samples = 500;
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Select("anna"), 0u);
    // Shared by both lambdas so that the action happens once, at the first message of the chosen
    // kind; later messages are answered normally.
    bool acted = false;
    std::vector<TAMR_ERROR> stops;
    // Actions 0 and 1 work here, through a call to the engine or through the callback's return
    // value. Actions from 2 up are left to the post function, which alters the buffer record
    // instead.
    w.rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
      if (acted || msg->eMessage != c.at || c.action >= 2) return 0;
      acted = true;
      if (c.action == 0) stops.push_back(kx_ttsStop(h));
      return c.action == 1 ? 0x80000807 : 0;
    };
    static unsigned char one[1];
    w.rec.post = [&](KX_CALLBACKMSG *msg) {
      if (acted || msg->eMessage != c.at || c.action < 2) return;
      acted = true;
      auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
      out->pOutPcmBuf = c.action == 4 ? nullptr : one;
      // A length of 0 comes with a valid pointer and a null pointer with a length of 100, so
      // either one alone has to count as a stop. One byte cannot hold a 16-bit sample and ends the
      // request in the same way.
      out->cntPcmBufLen = c.action == 2 ? 0 : c.action == 3 ? 1 : 100;
    };
    const TAMR_ERROR result = w.Speak(Utf16("Hello"));
    EXPECT_EQ(result, 0x80000807u);
    ASSERT_FALSE(w.rec.events.empty());
    EXPECT_EQ(w.rec.events.back().message, END) << "the end is told also after a stop";
    bool sawStop = false;
    for (const Event &e : w.rec.events) sawStop |= e.message == KX_MSG_STOP;
    // Only kx_ttsStop is reported with KX_MSG_STOP. When the application stops through its answer
    // or its buffer, it gets no such message.
    EXPECT_EQ(sawStop, c.stopMessage);
    for (TAMR_ERROR e : stops) EXPECT_EQ(e, 0u);
    // The full tone is 1000 bytes, ten buffers of 100, so a stop at the first request or hand-back
    // leaves most of it unspoken.
    EXPECT_LT(w.rec.audio.size(), ToneBytes(500).size());
    if (c.at == BEGIN) {
      EXPECT_TRUE(w.rec.audio.empty());
    }
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
    // The instance takes the next request as usual.
    w.rec.hook = nullptr;
    w.rec.post = nullptr;
    // Without this the audio of the stopped run would sit in front of the new one and spoil the
    // comparison.
    w.rec.Clear();
    EXPECT_EQ(w.Speak(Utf16("Hello")), 0u);
    EXPECT_EQ(w.rec.audio, ToneBytes(500));
  }
}

// Unlike the stop answer 0x80000807, these are ordinary error codes, and the caller of the request
// gets them back unchanged.
TEST(KxApiSynthesis, CallbackFailuresEndTheRequest) {
  World w(kxapitest::StandardHeader(), 100);
  w.fakes.tone.samples = 300;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  // A failing answer to a hand-back ends the request with its cause; the end is still told.
  w.rec.hook = [](KX_HINSTANCE, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    return msg->eMessage == DONE ? 0x80000007 : 0;
  };
  EXPECT_EQ(w.Speak(Utf16("Hi")), 0x80000007u);
  EXPECT_EQ(w.rec.events.back().message, END);
  // A failing answer to the begin message: no synthesis and no end message.
  w.rec.Clear();
  w.rec.hook = [](KX_HINSTANCE, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    return msg->eMessage == BEGIN ? 0x80000104 : 0;
  };
  EXPECT_EQ(w.Speak(Utf16("Hi")), 0x80000104u);
  // END pairs only with a BEGIN that was accepted: after a refused begin it must not appear,
  // whereas the failed hand-back above still gets it.
  EXPECT_EQ(w.rec.Messages(), std::vector<KX_MSG>{BEGIN});
  EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
}

// The three controls are refused with 0x80000011 on an idle instance. During a request they call
// the application back at once, from inside the call that it made.
TEST(KxApiSynthesis, StopPauseAndResumeOnlyWhileSynthesising) {
  World w;
  w.fakes.tone.samples = 20;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  EXPECT_EQ(kx_ttsStop(w.inst), 0x80000011u);
  EXPECT_EQ(kx_ttsPause(w.inst), 0x80000011u);
  EXPECT_EQ(kx_ttsResume(w.inst), 0x80000011u);
  EXPECT_TRUE(w.rec.events.empty()) << "no message while idle";
  std::vector<TAMR_ERROR> results;
  w.rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    if (msg->eMessage == BEGIN) {
      // Pause and resume run nested in the begin callback, and each enters this hook again before
      // it returns. The hook calls them only for BEGIN, so the nesting ends there.
      results.push_back(kx_ttsPause(h));
      results.push_back(kx_ttsResume(h));
    }
    if (msg->eMessage == KX_MSG_RESUME) return 0x80000005;  // passed back reduced
    return 0;
  };
  // The failing answer to the resume message goes to the caller of kx_ttsResume alone; the request
  // itself still succeeds.
  ASSERT_EQ(w.Speak(Utf16("Hi")), 0u);
  EXPECT_EQ(results, (std::vector<TAMR_ERROR>{0, 0x80000005}));
  const std::vector<KX_MSG> m = w.rec.Messages();
  ASSERT_GE(m.size(), 3u);
  // The nested calls send their messages before synthesis goes on, so both come directly after
  // BEGIN and ahead of the first buffer request.
  EXPECT_EQ(m[1], (KX_MSG)KX_MSG_PAUSE);
  EXPECT_EQ(m[2], (KX_MSG)KX_MSG_RESUME);
  EXPECT_EQ(w.rec.audio, ToneBytes(20)) << "the engine itself does not pause";
}

// Input records are checked before anything is sent, so a refused one must leave the instance idle
// and the recorder without events.
TEST(KxApiSynthesis, TextRecordChecks) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("loop16"), 0u);
  const std::string text = Utf16("Hi");
  KX_INTEXT empty{KX_NORM_TEXT, 0, text.data()};
  KX_INTEXT badFormat{2, text.size(), text.data()};
  KX_INTEXT noText{KX_NORM_TEXT, 4, nullptr};
  // The three entry points have to agree on the code for each fault: 0x80000007 for an empty text,
  // a null text or a null record, and 0x80000300 for an unknown format.
  for (auto fn : {kx_ttsProcessText2Speech, kx_ttsProcessPhon2Speech, kx_ttsAnalyzeText}) {
    EXPECT_EQ(fn(w.inst, &empty), 0x80000007u);
    EXPECT_EQ(fn(w.inst, &badFormat), 0x80000300u);
    EXPECT_EQ(fn(w.inst, &noText), 0x80000007u);
    EXPECT_EQ(fn(w.inst, nullptr), 0x80000007u);
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  }
  EXPECT_TRUE(w.rec.events.empty());
  // SSML is spoken as plain text of the current input type.
  ASSERT_EQ(w.Speak(text, KX_SSML_TEXT), 0u);
  EXPECT_EQ(w.rec.audio, text);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_NO_SSML), nullptr);
  // Without an output device.
  KX_HINSTANCE other{};
  // A second instance of the same engine that gets a voice but no output device, so the device is
  // what the three calls below lack.
  ASSERT_EQ(w.engine.Open(&other), 0u);
  KX_PARAM voice = TextParam(KX_PARAM_VOICE, "loop16");
  ASSERT_EQ(kx_ttsSetParamList(other, &voice, 1), 0u);
  KX_INTEXT in = kxapitest::Text(text);
  EXPECT_EQ(kx_ttsProcessText2Speech(other, &in), 0x80000880u);
  EXPECT_EQ(kx_ttsAnalyzeText(other, &in), 0x80000880u);
  // The shortest phoneme input that is accepted, so the refusal that follows comes from the device
  // and not from the text.
  std::string phon = "##";
  KX_INTEXT ph = kxapitest::Text(phon);
  EXPECT_EQ(kx_ttsProcessPhon2Speech(other, &ph), 0x80000880u);
}

// The phoneme pipeline of this voice returns its input, which makes the converted bytes readable
// in rec.audio.
TEST(KxApiSynthesis, PhonemeInputThroughItsConversionTable) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  struct Row {
    std::string in;
    TAMR_ERROR expected;
    std::string out;
  };
  // The first row's literals are split before 'b' because a hex escape takes in every hex digit
  // that follows, and "\xfcb" would be read as one too large value. The row expects 0xe9 to arrive
  // as 0x82 and 0xfc as 0x81, with plain letters untouched. The last two rows each lack one '#'
  // and are refused without audio.
  const Row rows[] = {
      // Bytes from 0x80 up go through the Windows-1252 to code page 437 table.
      {"#a\xe9\xfc"
       "b#",
       0,
       "#a\x82\x81"
       "b#"},
      {"#\x80\x9f\xa3\xc4\xdf\xff#", 0, "# Y\x9c\x8e\xe1\x98#"},
      {"##", 0, "##"},
      {"#a", 0x80000007, ""},
      {"a#", 0x80000007, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    w.rec.Clear();
    KX_INTEXT in = kxapitest::Text(r.in);
    EXPECT_EQ(kx_ttsProcessPhon2Speech(w.inst, &in), r.expected);
    EXPECT_EQ(w.rec.audio, r.out);
  }
  // The last accepted row loaded the phoneme pipeline, and the refused rows after it did not
  // unload it.
  EXPECT_EQ(w.Param("pipeline"), "pipeline/english/anna/22/phon2speech/pcm");
  // A text request goes back to the text pipeline.
  w.fakes.tone.samples = 4;
  w.rec.Clear();
  ASSERT_EQ(w.Speak(Utf16("Hi")), 0u);
  EXPECT_EQ(w.Param("pipeline"), "pipeline/english/anna/22/text/pcm");
  EXPECT_EQ(w.rec.audio, ToneBytes(4));
}

// ---- text analysis ----

const std::string kTaText = "Hello world. Second ones.";  // units at 0 (12 bytes) and 13 (12 bytes)

// A world whose parser reports two text units, a rate change between them and a bookmark. Taking
// the 19-byte escape off the positions gives units at 0 and 13, the rate change at 12 and the
// bookmark at 19.
struct TaWorld : World {
  TaWorld() {
    // Positions in the text with the 19-byte unknown-language escape in front.
    fakes.parserMarkers = {
        NumberMarker(MARKER_SYNC, 19, 12, 19), NumberMarker(MARKER_SET_RATE_100, 31, 0, 31, 150),
        NumberMarker(MARKER_SYNC, 32, 12, 32), TextMarker(MARKER_INSERT_BOOKMARK, 38, 0, 38, "7")};
    // The marker helpers take no current length, so it is set here to match the source length.
    for (auto &m : fakes.parserMarkers) m.curLen = m.refLen;
  }
  // Separate from construction, so a test can replace parserMarkers before the instance is opened.
  // UTF-8 input makes the marker positions plain byte offsets into kTaText.
  TAMR_ERROR Prepare() {
    TAMR_ERROR e = Open();
    if (e == 0) e = Set({TextParam(KX_PARAM_VOICE, "tana"), NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)});
    return e;
  }
};

TEST(KxApiTextAnalysis, EntriesAndTheirSettings) {
  TaWorld w;
  ASSERT_EQ(w.Prepare(), 0u);
  KX_INTEXT in = kxapitest::Text(kTaText);
  ASSERT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0u);
  const std::vector<KX_MSG> expected = {KX_MSG_TAIBEGIN, KX_MSG_TAIBUFREQ, KX_MSG_TAIBUFDONE, KX_MSG_TAIEND};
  EXPECT_EQ(w.rec.Messages(), expected);
  // Four markers give three entries: the rate change gets none of its own and shows up in the
  // state of the entry that follows it.
  ASSERT_EQ(w.rec.taInfo.size(), 3u);
  EXPECT_EQ(w.rec.taInfo[0].eType, 1u);
  EXPECT_EQ(w.rec.taInfo[0].cntPos, 0u);
  EXPECT_EQ(w.rec.taInfo[1].eType, 1u);
  EXPECT_EQ(w.rec.taInfo[1].cntPos, 13u);
  EXPECT_EQ(w.rec.taInfo[2].eType, 2u);
  // The bookmark stood at 38 in the text with the escape, and 38 - 19 is 19.
  EXPECT_EQ(w.rec.taInfo[2].cntPos, 19u);
  EXPECT_EQ(w.rec.taText, "Second ones.") << "the last unit's text; it does not begin with the escape";
  // The record exposes the state only as an untyped pointer. The node behind it belongs to the
  // engine and is released by a later analysis, so it may be read here but not kept.
  const auto *first = static_cast<const TaState *>(w.rec.taInfo[0].pState);
  const auto *second = static_cast<const TaState *>(w.rec.taInfo[1].pState);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The rate escape comes after the first unit begins, so that unit keeps the "unchanged" value
  // and only the second one sees 150.
  EXPECT_EQ(first->rate, KX_TTSEG_TA_UNCHANGED);
  EXPECT_EQ(second->rate, 150u);
  EXPECT_STREQ(w.rec.taInfo[0].szLanguage, "unknown");
  EXPECT_EQ(w.Param("pipeline"), "pipeline/english/tana/22/text/pcm");
}

TEST(KxApiTextAnalysis, TheEscapeInFrontIsNotDelivered) {
  TaWorld w;
  // One unit that begins with the escape: the delivered text loses it.
  w.fakes.parserMarkers = {NumberMarker(MARKER_SYNC, 0, 31, 0)};
  ASSERT_EQ(w.Prepare(), 0u);
  KX_INTEXT in = kxapitest::Text(kTaText);
  ASSERT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0u);
  EXPECT_EQ(w.rec.taText, "Hello world.");
  ASSERT_EQ(w.rec.taInfo.size(), 1u);
  EXPECT_EQ(w.rec.taInfo[0].cntPos, 0u);
}

// Checks that a request can begin at an analysed entry with the settings in force there, that
// these are undone afterwards, and what becomes of entries past the text or from an older
// analysis.
TEST(KxApiTextAnalysis, SynthesisStartingAtAnEntry) {
  TaWorld w;
  ASSERT_EQ(w.Prepare(), 0u);
  KX_INTEXT in = kxapitest::Text(kTaText);
  ASSERT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0u);
  ASSERT_EQ(w.rec.taInfo.size(), 3u);
  // A copy, because the recorder's list is cleared and refilled below. Only the records are
  // copied; their pState still points at the engine's nodes.
  const std::vector<KX_TAINFO> entries = w.rec.taInfo;
  // Switches the instance to UTF-16 although the text stays UTF-8. The run has to use UTF-8 for
  // its duration and then put this setting back. The change itself does not discard the analysis.
  ASSERT_EQ(w.Set({NumberParam(KX_PARAM_TYPE_OF_CHAR, 1)}), 0u);
  const std::string rateBefore = w.Param("rate");
  std::string rateDuring, typeDuring, lidDuring;
  // Samples the settings in the begin callback, since they differ from the instance's own only
  // while the request runs.
  w.rec.hook = [&](KX_HINSTANCE, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    if (msg->eMessage == BEGIN) {
      rateDuring = w.Param("rate");
      typeDuring = w.Param("inputmimetype");
      lidDuring = w.Param("lidon");
    }
    return 0;
  };
  w.rec.Clear();
  // The tana voice echoes its UTF-8 input: the text from the entry on.
  ASSERT_EQ(kx_ttsProcessText2SpeechStartingAt(w.inst, &in, entries.data(), 1), 0u);
  EXPECT_EQ(w.rec.audio, "Second ones.");
  EXPECT_EQ(rateDuring, "150");
  EXPECT_EQ(typeDuring, "text/plain;charset=utf-8");
  EXPECT_EQ(lidDuring, "") << "the node knows no language without an inserted one";
  EXPECT_EQ(w.Param("rate"), rateBefore);
  EXPECT_EQ(w.Param("inputmimetype"), "text/plain;charset=utf-16");
  EXPECT_EQ(w.Param("lidon"), "");
  // An entry past the end speaks nothing; one at the very end is no refusal.
  KX_TAINFO past = entries[0];
  // The text has 25 bytes, so this entry points at 26, one beyond the end. The call still returns
  // 0 but sends no message at all.
  past.cntPos = kTaText.size() + 1;
  w.rec.Clear();
  EXPECT_EQ(kx_ttsProcessText2SpeechStartingAt(w.inst, &in, &past, 0), 0u);
  EXPECT_TRUE(w.rec.events.empty());
  KX_TAINFO atEnd = entries[0];
  atEnd.cntPos = kTaText.size();
  // An entry may come without a state node; the request is accepted without one.
  atEnd.pState = nullptr;
  EXPECT_EQ(kx_ttsProcessText2SpeechStartingAt(w.inst, &in, &atEnd, 0), 0u);
  EXPECT_TRUE(w.rec.audio.empty());
  // A state node of an earlier analysis is not taken (unless a node of the
  // new analysis happens to sit at its freed address).
  ASSERT_EQ(w.Set({NumberParam(KX_PARAM_TYPE_OF_CHAR, 2)}), 0u);
  w.rec.Clear();
  ASSERT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0u);
  // Freed memory may be handed out again, and then the old pointer would match a node of the new
  // analysis. Only addresses are compared here; the old node is not read.
  bool reused = false;
  for (const KX_TAINFO &e : w.rec.taInfo) reused = reused || e.pState == entries[1].pState;
  w.rec.Clear();
  // Drops the 150 of the earlier run, so that the value checked below can only come from the next
  // request.
  rateDuring.clear();
  EXPECT_EQ(kx_ttsProcessText2SpeechStartingAt(w.inst, &in, entries.data(), 1), 0u);
  if (!reused) {
    // With the old node not recognised, the text still starts at the entry but at the instance's
    // own rate.
    EXPECT_EQ(rateDuring, rateBefore);
  }
  EXPECT_EQ(kx_ttsProcessText2SpeechStartingAt(w.inst, &in, nullptr, 0), 0x80000007u);
}

// Each failure of an analysis has to reach the caller and leave the instance able to take the next
// call, since all three run on one instance.
TEST(KxApiTextAnalysis, MissingBuffersAndUnknownInputTypes) {
  TaWorld w;
  ASSERT_EQ(w.Prepare(), 0u);
  KX_INTEXT in = kxapitest::Text(kTaText);
  // An entry buffer missing from the answer.
  w.rec.post = [](KX_CALLBACKMSG *msg) {
    if (msg->eMessage == KX_MSG_TAIBUFREQ) static_cast<KX_TAOUTDATA *>(msg->pParam)->pTaInfo = nullptr;
  };
  EXPECT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0x8000010eu);
  EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  w.rec.post = nullptr;
  // A failing answer to the request.
  w.rec.hook = [](KX_HINSTANCE, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    return msg->eMessage == KX_MSG_TAIBUFREQ ? 0x8000040e : 0;
  };
  EXPECT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0x8000040eu);
  w.rec.hook = nullptr;
  // Written straight into the parameter store, past the public parameter call, to give the
  // instance an input type that text analysis does not take.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(w.Rsrc()->pParamc, "inputmimetype", "text/html"), 0u);
  // Ensures that the message found below was logged by this call and not by an earlier one.
  w.install.Log().Clear();
  EXPECT_EQ(kx_ttsAnalyzeText(w.inst, &in), 0x80000007u);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_INPUT_TYPE), nullptr);
}

// ---- cooperative synthesis ----

struct CoopRun {
  // One status for each call, that of the opening call first.
  std::vector<TAMR_U32> statuses;
  std::string audio;
  TAMR_ERROR result = 0;
};

// Steps until the run ends; `atStep` may act before step n.
CoopRun RunCooperatively(World &w, const std::string &text, size_t bufferBytes,
                         const std::function<void(int)> &atStep = nullptr) {
  CoopRun run;
  // The 8 spare bytes are not announced to the engine, and they keep the vector from being empty
  // when bufferBytes is 0.
  std::vector<unsigned char> buffer(bufferBytes + 8);
  KX_OUTDATA out{};
  TAMR_U32 status = 0;
  KX_INTEXT in = kxapitest::Text(text);
  // The opening call hands over the text and yields the begin status without a buffer. The later
  // calls pass a null text, which means "carry on with the run".
  run.result = kx_ttsProcessText2SpeechCooperatively(w.inst, &in, &status, &out);
  run.statuses.push_back(status);
  // The limit of 1000 steps turns a run that does not end into a failed test instead of a hang.
  for (int step = 0; run.result == 0 && status != KX_MSG_ENDPROCESS && step < 1000; ++step) {
    if (atStep) atStep(step);
    // The record is set afresh for each step because the engine replaces the buffer length with
    // the number of bytes it filled. A bufferBytes of 0 gives a null buffer, which the engine
    // takes as a stop.
    out = KX_OUTDATA{KX_16LINEAR, bufferBytes, bufferBytes > 0 ? buffer.data() : nullptr, 0, nullptr};
    run.result = kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out);
    run.statuses.push_back(status);
    if (status == KX_MSG_OUTBUFDONE)
      run.audio.append(reinterpret_cast<const char *>(buffer.data()), out.cntPcmBufLen);
  }
  return run;
}

TEST(KxApiCooperative, OneBufferPerStep) {
  World w;
  w.fakes.tone.samples = 250;
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Select("anna"), 0u);
  CoopRun run = RunCooperatively(w, Utf16("Hello"), 200);
  EXPECT_EQ(run.result, 0u);
  EXPECT_EQ(run.audio, ToneBytes(250));
  // At least the begin, three filled buffers and the end.
  ASSERT_GE(run.statuses.size(), 5u);
  EXPECT_EQ(run.statuses.front(), (TAMR_U32)KX_MSG_BEGINPROCESS);
  EXPECT_EQ(run.statuses.back(), (TAMR_U32)KX_MSG_ENDPROCESS);
  int filled = 0;
  for (TAMR_U32 s : run.statuses) filled += s == KX_MSG_OUTBUFDONE;
  EXPECT_EQ(filled, 3);  // 200 + 200 + 100 bytes
  EXPECT_TRUE(w.rec.events.empty()) << "no callback in a cooperative run";
  EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  // Calls that do not fit the state.
  TAMR_U32 status = 0;
  KX_OUTDATA out{};
  // A null text is a request to continue, and with no run under way there is nothing to continue.
  EXPECT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out), 0x80000011u);
  // The instance takes an ordinary request afterwards.
  ASSERT_EQ(w.Speak(Utf16("Hi")), 0u);
  EXPECT_EQ(w.rec.audio, ToneBytes(250));
}

// Every step gets a buffer of its own; the engine fills at most the one of
// that step. Buffers of earlier steps are kept alive (so that no address
// comes back) and must stay as they were handed back.
TEST(KxApiCooperative, EachStepFillsOnlyItsOwnBuffer) {
  struct Case {
    const char *voice;
    TAMR_U16 typeOfChar;
    std::string input;
    size_t bufferBytes;
  };
  // The loopback "audio" is 16-bit samples: texts of even length.
  const Case cases[] = {
      {"loop8", 2, "The quick brown fox jumps over the lazy dog.", 6},
      {"loop16", 1, Utf16("Cooperative steps, one buffer each."), 8},
      {"loop8", 2, "Whole!", 4096},  // the whole text in the first filled buffer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.voice) + " buffer " + std::to_string(c.bufferBytes));
    World w;
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Set({TextParam(KX_PARAM_VOICE, c.voice), NumberParam(KX_PARAM_TYPE_OF_CHAR, c.typeOfChar)}),
              0u);
    // The buffers are held through pointers so that their addresses stay put while the outer
    // vector grows.
    std::vector<std::unique_ptr<std::vector<unsigned char>>> buffers;
    std::vector<std::vector<unsigned char>> handedBack;
    std::string audio;
    KX_OUTDATA out{};
    TAMR_U32 status = 0;
    KX_INTEXT in = kxapitest::Text(c.input);
    ASSERT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, &in, &status, &out), 0u);
    TAMR_ERROR e = 0;
    std::string fault;
    for (int step = 0; e == 0 && status != KX_MSG_ENDPROCESS && step < 2000; ++step) {
      // The fill value 0xee marks bytes the engine has not touched; the check after the step
      // relies on it.
      buffers.push_back(std::make_unique<std::vector<unsigned char>>(c.bufferBytes, 0xee));
      std::vector<unsigned char> &buffer = *buffers.back();
      out = KX_OUTDATA{KX_16LINEAR, buffer.size(), buffer.data(), 0, nullptr};
      e = kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out);
      // A step with another status reports no audio, so its whole buffer must still hold the fill
      // value.
      const size_t filled = status == KX_MSG_OUTBUFDONE ? out.cntPcmBufLen : 0;
      if (filled > buffer.size()) fault = "step " + std::to_string(step) + " reports more than its buffer";
      // The length is capped so that a wrong report cannot make the test read beyond the buffer;
      // the fault is already noted by then.
      audio.append(reinterpret_cast<const char *>(buffer.data()), std::min(filled, buffer.size()));
      for (size_t i = filled; i < buffer.size() && fault.empty(); ++i)
        if (buffer[i] != 0xee) fault = "step " + std::to_string(step) + " wrote past what it reports";
      handedBack.push_back(buffer);
      // Compares each earlier buffer with the copy taken when it was handed back. The newest is
      // left out, as its copy was made a moment ago.
      for (size_t k = 0; k + 1 < buffers.size() && fault.empty(); ++k)
        if (*buffers[k] != handedBack[k])
          fault = "step " + std::to_string(step) + " wrote the buffer of step " + std::to_string(k);
      if (!fault.empty()) break;
    }
    // The fault is gathered as text and checked only after the loop, so a bad step still reaches
    // the wind-down below.
    EXPECT_EQ(fault, "");
    if (status != KX_MSG_ENDPROCESS) {
      // Wind the run down so that the instance closes.
      kx_ttsStop(w.inst);
      for (int i = 0; i < 100 && status != KX_MSG_ENDPROCESS; ++i) {
        out = KX_OUTDATA{};
        kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out);
      }
      continue;
    }
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(status, (TAMR_U32)KX_MSG_ENDPROCESS);
    EXPECT_EQ(audio, c.input);
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  }
}

// A cooperative run can be stopped by a call between steps or by a step that offers no buffer.
// Both must lead through the stopping state to the same final result.
TEST(KxApiCooperative, StoppingARun) {
  for (int how : {0, 1}) {
    SCOPED_TRACE(how == 0 ? "kx_ttsStop between steps" : "a step without buffer");
    World w;
    w.fakes.tone.samples = 1000;
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Select("anna"), 0u);
    std::vector<unsigned char> buffer(200);
    KX_OUTDATA out{};
    TAMR_U32 status = 0;
    const std::string text = Utf16("Hello");
    KX_INTEXT in = kxapitest::Text(text);
    ASSERT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, &in, &status, &out), 0u);
    // A text while a run is under way is refused.
    EXPECT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, &in, &status, &out), 0x80000011u);
    int filled = 0;
    // Steps until the first buffer is filled. The tone is 2000 bytes and a buffer holds 200, so
    // the run is well short of its end when the stop comes.
    for (int i = 0; i < 50 && filled == 0; ++i) {
      out = KX_OUTDATA{KX_16LINEAR, buffer.size(), buffer.data(), 0, nullptr};
      ASSERT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out), 0u);
      filled += status == KX_MSG_OUTBUFDONE;
    }
    ASSERT_EQ(filled, 1);
    if (how == 0) {
      EXPECT_EQ(kx_ttsStop(w.inst), 0u);
      // This is the one case in which a cooperative run uses the callback; a stop made through a
      // step is reported in that step's status instead.
      EXPECT_EQ(w.rec.Messages(), std::vector<KX_MSG>{KX_MSG_STOP});
    } else {
      out = KX_OUTDATA{};
      EXPECT_EQ(kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out), 0u);
      EXPECT_EQ(status, (TAMR_U32)KX_MSG_STOP);
    }
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_STOPPING);
    TAMR_ERROR e = 0;
    // Stopping takes further steps: each reports STOP, even with a good buffer, until one reports
    // the end. Since e is overwritten every time, the check below sees the result of that last
    // step.
    for (int i = 0; i < 50 && status != KX_MSG_ENDPROCESS; ++i) {
      out = KX_OUTDATA{KX_16LINEAR, buffer.size(), buffer.data(), 0, nullptr};
      e = kx_ttsProcessText2SpeechCooperatively(w.inst, nullptr, &status, &out);
      if (status != KX_MSG_ENDPROCESS) {
        EXPECT_EQ(status, (TAMR_U32)KX_MSG_STOP);
      }
    }
    EXPECT_EQ(status, (TAMR_U32)KX_MSG_ENDPROCESS);
    EXPECT_EQ(e, 0x80000807u);
    EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  }
}

// ---- fault sweeps ----

TEST(KxApiSynthesisFaults, TextRequestsSurviveFailedAllocations) {
  kxapitest::Fakes fakes;
  fakes.tone.samples = 300;
  fakes.tone.markers = {NumberMarker(MARKER_WORD, 0, 2, 0),
                        TextMarker(MARKER_INSERT_BOOKMARK, 3, 0, 200, "4")};
  const std::string header = kxapitest::StandardHeader();
  // Held through pointers because every round of the sweep builds them anew on its own heap and
  // tears them down at the end.
  std::unique_ptr<kxtest::TestInstall> install;
  std::unique_ptr<kxtest::TestEngine> engine;
  std::unique_ptr<kxapitest::Recorder> rec;
  KX_HINSTANCE inst{};
  const std::string text = Utf16("Hi there");
  // As in TaWorld, the positions include the 19-byte escape: units at 0 and 13 of the text and a
  // bookmark at 6.
  fakes.parserMarkers = {NumberMarker(MARKER_SYNC, 19, 12, 19),
                         TextMarker(MARKER_INSERT_BOOKMARK, 25, 0, 25, "1"),
                         NumberMarker(MARKER_SYNC, 32, 12, 32)};
  const std::string utf8 = kTaText;
  struct Request {
    const char *what;
    const char *voice;
    TAMR_U16 typeOfChar;
    // The calls capture by reference, so they use whichever instance and recorder the current
    // round has set up.
    std::function<TAMR_ERROR()> call;
  };
  // A loopback request that reports success has delivered the whole text:
  // no shortage (an output reader that cannot be had, say) passes for a
  // request without output.
  long silent = 0;
  const Request requests[] = {
      {"text", "anna", 1,
       [&] {
         KX_INTEXT in = kxapitest::Text(text);
         return kx_ttsProcessText2Speech(inst, &in);
       }},
      {"loopback text", "loop16", 1,
       [&] {
         // The recorder serves both the faulted call and its repeat, so audio left by the first
         // would make the second look wrong.
         rec->audio.clear();
         KX_INTEXT in = kxapitest::Text(text);
         TAMR_ERROR e = kx_ttsProcessText2Speech(inst, &in);
         // An error is an acceptable outcome of a failed allocation; success with missing audio is
         // not, and that is what gets counted.
         if (e == 0 && rec->audio != text) ++silent;
         return e;
       }},
      {"phonemes", "anna", 1,
       [&] {
         std::string p = "#ab#";
         KX_INTEXT in = kxapitest::Text(p);
         return kx_ttsProcessPhon2Speech(inst, &in);
       }},
      {"analysis", "tana", 2,
       [&] {
         KX_INTEXT in = kxapitest::Text(utf8);
         return kx_ttsAnalyzeText(inst, &in);
       }},
      {"cooperative", "anna", 1,
       [&] {
         std::vector<unsigned char> buffer(256);
         KX_OUTDATA out{};
         TAMR_U32 status = 0;
         KX_INTEXT in = kxapitest::Text(text);
         TAMR_ERROR e = kx_ttsProcessText2SpeechCooperatively(inst, &in, &status, &out);
         // A failing step ends the loop with no stop or further step, so the engine itself must
         // have brought the instance back to idle, as is checked after the call.
         for (int i = 0; e == 0 && status != KX_MSG_ENDPROCESS && i < 100; ++i) {
           out = KX_OUTDATA{KX_16LINEAR, buffer.size(), buffer.data(), 0, nullptr};
           e = kx_ttsProcessText2SpeechCooperatively(inst, nullptr, &status, &out);
         }
         return e;
       }},
  };
  for (const Request &r : requests) {
    SCOPED_TRACE(r.what);
    // The first function builds a ready instance, the second makes the request, and the third
    // checks that the instance has recovered and takes everything down.
    kxtest::CallFaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          install = std::make_unique<kxtest::TestInstall>(heap, header);
          install->ExtraComponents(kxapitest::Fakes::Rows());
          engine = std::make_unique<kxtest::TestEngine>(*install);
          rec = std::make_unique<kxapitest::Recorder>(256);
          TAMR_ERROR e = engine->Open(&inst);
          KX_OUTDEVINFO dev = rec->Device();
          if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
          // The voice comes before the input type, which is refused on an instance without a
          // voice.
          std::vector<KX_PARAM> list = {TextParam(KX_PARAM_VOICE, r.voice),
                                        NumberParam(KX_PARAM_MARKER_MODE, 1),
                                        NumberParam(KX_PARAM_TYPE_OF_CHAR, r.typeOfChar)};
          if (e == 0) e = kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
          return e;
        },
        [&](kxtest::TestHeap &) -> TAMR_ERROR { return r.call(); },
        [&](kxtest::TestHeap &) -> TAMR_ERROR {
          // The instance is idle again and the request works.
          TAMR_ERROR e = static_cast<KxApiInstance *>(inst.pHandleData)->state == KX_API_STATE_IDLE ? 0 : 1;
          // The same request is repeated on the same instance, so damage left by the first attempt
          // shows up here.
          if (e == 0) e = r.call();
          // The engine goes first, since it was built on the install and its instance was given
          // the recorder's output device.
          engine.reset();
          rec.reset();
          install.reset();
          return e;
        });
  }
  EXPECT_EQ(silent, 0) << "loopback runs that returned 0 without the whole text";
}

// Initialise, open, select, speak, close and uninitialise with every
// allocation failing in turn.
TEST(KxApiSynthesisFaults, WholeChainSurvivesFailedAllocations) {
  kxapitest::Fakes fakes;
  fakes.tone.samples = 100;
  const std::string header = kxapitest::StandardHeader();
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestInstall install(heap, header);
        kxapitest::Recorder rec(128);
        KX_HSPEECH cls{};
        KX_HINSTANCE inst{};
        // If this fails there is no class to close or uninitialise, so the round ends at once.
        TAMR_ERROR e = kx_ttsInitialize(install.Get(), &cls);
        if (e != 0) return e;
        EXPECT_EQ(kxtest::AttachComponents(cls, kxapitest::Fakes::Rows()), 0u);
        e = kx_ttsOpen(cls, heap.Handle(), install.Log().Handle(), &inst);
        KX_OUTDEVINFO dev = rec.Device();
        // From here on the first error skips the remaining steps but not the clean-up, which runs
        // for every class that was initialised.
        if (e == 0) e = kx_ttsSetOutDevice(inst, &dev);
        std::vector<KX_PARAM> list = kxapitest::Voice("english", "anna", 22);
        if (e == 0) e = kx_ttsSetParamList(inst, list.data(), (TAMR_U16)list.size());
        const std::string text = Utf16("Hi");
        KX_INTEXT in = kxapitest::Text(text);
        if (e == 0) e = kx_ttsProcessText2Speech(inst, &in);
        // The audio is compared only in a round where no allocation failed; a request that got
        // through despite a failure is not held to the full tone here.
        if (e == 0 && !heap.Failed()) {
          EXPECT_EQ(rec.audio, ToneBytes(100));
        }
        // A failed open may leave the handle empty, and then there is no instance to close.
        TAMR_ERROR c = inst.pHandleData != nullptr ? kx_ttsClose(inst) : 0;
        TAMR_ERROR u = kx_ttsUnInitialize(cls);
        // Uninitialising must succeed in every round, whatever failed before it.
        EXPECT_EQ(u, 0u);
        // The earliest error is returned: that of the chain first, then that of closing, then that
        // of uninitialising.
        return e != 0 ? e : c != 0 ? c : u;
      },
      200000, true);
}

}  // namespace
