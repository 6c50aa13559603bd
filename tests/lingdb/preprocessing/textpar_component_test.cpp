// The "pp/text_parser" component: its interface, the pipeline result of
// every parser outcome with the output streams it closes, nested pipelines,
// bad input and streams that cannot be opened, the block-size limit,
// lifecycle (open failures, reopen, close) and the parameter helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_params.h"
#include "frontend/lingdb/preprocessing/pp_text_parser.h"
#include "frontend/lingdb/preprocessing/pp_textpar.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "textpar_fixture.h"

using pptest::Esc;
using pptest::Rig;
using pptest::Step;

namespace {

// These codes come back in the result parameter, apart from the return code: a failed call can
// report kFull and a successful one kNeedMore, so the tests below check both.
constexpr TAMR_U32 kNeedMore = KX_RESULTS_NONE_NEED_MORE_INPUT;
constexpr TAMR_U32 kFull = KX_RESULTS_FULL;
constexpr TAMR_U32 kPartial = KX_RESULTS_PARTIAL;

// Passed to Rig::Open to run the component as part of a nested pipeline; with empty parameters the
// same calls run in plain mode. The two modes differ in how much text one call takes, what a lack
// of input returns and whether a failure closes the outputs.
const pptest::Params kNested = {{"clcpppipelinemode", "yes"}};

}  // namespace

// Versions 0 and 1 must both give a table with the six object and process functions set and the
// class and resource functions null, so a caller has to test those before use.
TEST(TextParserComponent, InterfaceTable) {
  const void *t = nullptr;
  for (TAMR_U32 v : {0u, 1u}) {
    ASSERT_EQ(tts_kx_pp_text_parser_GetInterface(v, &t), 0u);
    const auto *m = static_cast<const IPipelineModule *>(t);
    EXPECT_TRUE(m->pfObjOpen && m->pfObjClose && m->pfObjReopen && m->pfProcessStart && m->pfProcess &&
                m->pfProcessEnd);
    EXPECT_FALSE(m->pfClassOpen || m->pfClassClose || m->pfResourceTypes || m->pfResourceLoad ||
                 m->pfResourceUnload || m->pfResourceEnable || m->pfResourceDisable);
  }
  // t still points to the table from the loop, so the null check after this call shows that a
  // refused version clears the output pointer instead of leaving it stale.
  EXPECT_EQ(tts_kx_pp_text_parser_GetInterface(2, &t), 0x8d302001u);
  EXPECT_EQ(t, nullptr);
}

// ---- Results ----

TEST(TextParserResults, SuccessWithTheEndFlagClosesTheOutputs) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  const std::vector<Step> steps = rig.Run("Hello world.");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].rc, 0u);
  EXPECT_EQ(steps[0].result, kFull);
  EXPECT_EQ(steps[0].text, "Hello world.");
  EXPECT_TRUE(rig.TextEnded());
  EXPECT_TRUE(rig.MarkersEnded());
}

// The input is finished before the call, yet the result is partial: one plain call takes 128 of
// the 300 bytes, 172 are still waiting, and so neither output may be closed.
TEST(TextParserResults, SuccessBeforeTheEndIsPartial) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.env.Feed(std::string(300, 'a')), 0u);
  ASSERT_EQ(rig.env.EndInput(), 0u);
  Step s = rig.Call();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, kPartial);
  EXPECT_EQ(s.text.size(), 128u);
  EXPECT_EQ(s.markers.size(), 1u);
  EXPECT_FALSE(rig.TextEnded());
  EXPECT_FALSE(rig.MarkersEnded());
}

// Without text there is not even the opening 16384 marker that other first calls deliver; both
// outputs are closed by this one call.
TEST(TextParserResults, EmptyFinishedInputEndsAtOnce) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.env.EndInput(), 0u);
  Step s = rig.Call();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, kFull);
  EXPECT_EQ(s.text, "");
  EXPECT_TRUE(s.markers.empty());
  EXPECT_TRUE(rig.TextEnded());
  EXPECT_TRUE(rig.MarkersEnded());
}

TEST(TextParserResults, NeedMoreInputWhileTheWriterGoesOn) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.env.Feed("abc "), 0u);
  Step s = rig.Call();
  EXPECT_EQ(s.result, kPartial);
  EXPECT_EQ(s.text, "abc ");
  s = rig.Call();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, kNeedMore);
  EXPECT_EQ(s.text, "");
  EXPECT_FALSE(rig.TextEnded());
  // New text continues the same input: positions run on.
  ASSERT_EQ(rig.env.Feed(Esc("de~\\pause=5\\f")), 0u);
  s = rig.Call();
  EXPECT_EQ(s.result, kPartial);
  EXPECT_EQ(s.text, "def");
  // Markers read type@reference+length>position=value. The first call took the 4 bytes "abc ", so
  // this batch opens with its 16384 marker at 4. The escape sequence follows "de", at 4 + 2 = 6,
  // and is 10 bytes long. It is removed from the text, so its text position is 6 too.
  EXPECT_EQ(kxtest::PpMarkersText(s.markers), "16384@4+0>4 8@6+10>6=5");
}

TEST(TextParserResults, WriterFinishedWhenMoreIsNeededEndsTheText) {
  // The bookmark at the end of the text waits for the end of the input.
  // Whether the writer finishes before the parser asks for more text or
  // after it, the next call delivers the bookmark and closes the outputs.
  for (const bool askedFirst : {false, true}) {
    SCOPED_TRACE(askedFirst);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.env.Feed(Esc("Hello ~\\mrk=end\\")), 0u);
    Step s = rig.Call();
    EXPECT_EQ(s.result, kPartial);
    EXPECT_EQ(s.text, "Hello ");
    EXPECT_EQ(kxtest::PpMarkersText(s.markers), "16384@0+0>0");
    // In the second round the parser has already answered that it needs more before the writer
    // finishes. That answer must not lose the held bookmark or change what the next call delivers.
    if (askedFirst) {
      s = rig.Call();
      EXPECT_EQ(s.result, kNeedMore);
    }
    ASSERT_EQ(rig.env.EndInput(), 0u);
    s = rig.Call();
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.result, kFull);
    EXPECT_EQ(s.text, "");
    // "Hello " is 6 bytes and the bookmark sequence 10, hence 6+10. Its text position is also 6,
    // the end of the text, although no text comes with it.
    EXPECT_EQ(kxtest::PpMarkersText(s.markers), "16384@6+0>6 29@6+10>6='end'");
    EXPECT_TRUE(rig.TextEnded());
    EXPECT_TRUE(rig.MarkersEnded());
    // A call after the end reports it again and clears the hand-over
    // parameters.
    ASSERT_EQ(rig.env.SetParam("ppmarkersettn", "spell"), 0u);
    s = rig.Call();
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.result, kFull);
    // Param gives "<missing>" for a parameter that does not exist, which differs from one that is
    // set but empty.
    EXPECT_EQ(rig.env.Param("ppmarkersettn"), "<missing>");
  }
}

TEST(TextParserResults, OtherFailuresEndTheSynthesis) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    Rig rig;
    ASSERT_EQ(rig.Open(nested ? kNested : pptest::Params{}), 0u);
    ASSERT_EQ(rig.env.Feed("ab\xff"), 0u);
    ASSERT_EQ(rig.env.EndInput(), 0u);
    Step s = rig.Call();
    // The failure shows in the return code alone: the result is kFull, just as after a normal end,
    // so a caller that looks only at the result would take this for success.
    EXPECT_EQ(s.rc, 0x8d302000u);
    EXPECT_EQ(s.result, kFull);
    // Outside nested pipelines the outputs are closed.
    EXPECT_EQ(rig.TextEnded(), !nested);
    EXPECT_EQ(rig.MarkersEnded(), !nested);
  }
}

// The object is open but no synthesis has started. A null result pointer is reported as such even
// in this state, so the arguments are checked before the state. Changing the check value of a
// copied handle makes Process, ProcessStart and ObjClose refuse it; the refused close leaves the
// object usable, as the later start shows.
TEST(TextParserResults, CallsOutsideASynthesis) {
  Rig rig;
  ASSERT_EQ(rig.env.OpenWithData(), 0u);
  ASSERT_EQ(rig.env.AddTextParser(), 0u);
  const IPipelineModule *t = rig.env.Table(0);
  TAMR_U32 result = 99;
  EXPECT_EQ(t->pfProcess(rig.env.Object(0), KX_HSAFE{}, &result), 0x8d302011u);
  EXPECT_EQ(t->pfProcess(rig.env.Object(0), KX_HSAFE{}, nullptr), 0x8d302007u);
  KX_HSAFE wrong = rig.env.Object(0);
  wrong.u32Check = 1;
  EXPECT_EQ(t->pfProcess(wrong, KX_HSAFE{}, &result), 0x8d302008u);
  EXPECT_EQ(t->pfProcessStart(wrong, KX_HSAFE{}), 0x8d302008u);
  EXPECT_EQ(t->pfObjClose(wrong), 0x8d302008u);
  // After a synthesis has stopped, Process is refused again.
  ASSERT_EQ(rig.env.Start(), 0u);
  ASSERT_EQ(rig.env.EndSynthesis(), 0u);
  EXPECT_EQ(t->pfProcess(rig.env.Object(0), KX_HSAFE{}, &result), 0x8d302011u);
}

// ---- Nested pipelines ----

TEST(TextParserNested, OneCallTakesAllAvailableText) {
  Rig rig;
  ASSERT_EQ(rig.Open(kNested), 0u);
  std::string input;
  for (int i = 0; i < 30; ++i) input += Esc("Sentence number " + std::to_string(i) + ".~\\pause=10\\ ");
  ASSERT_EQ(rig.env.Feed(input), 0u);
  Step s = rig.Call();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, kFull);
  // The plain text is 590 bytes: ten sentences of 19 bytes and twenty of 20, each with its blank.
  // That is far more than the 128 bytes a plain call takes from a long input, so the call has to
  // go through several pieces by itself.
  EXPECT_GT(s.text.size(), 2 * KX_TEXTPAR_PIECE_BYTES);
  EXPECT_EQ(s.text.find('\x1b'), std::string::npos);
  size_t pauses = 0;
  for (const auto &m : s.markers) pauses += m.type == MARKER_INSERT_PAUSE;
  EXPECT_EQ(pauses, 30u);
  // In a nested pipeline kFull tells that this call has used up its text, not that the input is
  // over. The outputs stay open until the writer has finished and a further call finds nothing
  // left.
  EXPECT_FALSE(rig.TextEnded());
  // The text was consumed: with nothing new the call asks for more, which
  // a nested pipeline reports as its failure.
  s = rig.Call();
  EXPECT_EQ(s.rc, 0x8d302800u);
  EXPECT_EQ(s.result, kNeedMore);
  EXPECT_EQ(s.text, "");
  ASSERT_EQ(rig.env.EndInput(), 0u);
  s = rig.Call();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, kFull);
  EXPECT_TRUE(rig.TextEnded());
}

// In plain mode a bookmark at the end of the text comes in a later call than the text before it.
// Here the finished input lets a single call deliver both: 3 bytes of text and the 8-byte sequence
// at 3.
TEST(TextParserNested, FinishedInputCompletesItsLastSequence) {
  Rig rig;
  ASSERT_EQ(rig.Open(kNested), 0u);
  const std::vector<Step> steps = rig.Run(Esc("One~\\mrk=x\\"));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].text, "One");
  EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), "16384@0+0>0 29@3+8>3='x'");
}

TEST(TextParserNested, InputBeyondTheBlockIsRefused) {
  // Block 1000 holds up to 65,471 bytes; longer input is refused whole,
  // never wrapped or cut.
  for (const size_t n :
       {(size_t)KX_TEXTPAR_MAX_INPUT_BLOCK, (size_t)KX_TEXTPAR_MAX_INPUT_BLOCK + 1, (size_t)70000}) {
    // The sizes are the largest input that fits, one byte more, and 70000, which no longer fits in
    // 16 bits: a length cut to 16 bits would be 70000 - 65536 = 4464 and would wrongly pass.
    SCOPED_TRACE(n);
    Rig rig;
    ASSERT_EQ(rig.Open(kNested), 0u);
    ASSERT_EQ(rig.env.Feed(std::string(n, 'a')), 0u);
    ASSERT_EQ(rig.env.EndInput(), 0u);
    Step s = rig.Call();
    if (n <= KX_TEXTPAR_MAX_INPUT_BLOCK) {
      EXPECT_EQ(s.rc, 0u);
      EXPECT_EQ(s.text.size(), n);
    } else {
      EXPECT_EQ(s.rc, 0x8d302000u);
      EXPECT_EQ(s.result, kFull);
      EXPECT_EQ(s.text, "");
      EXPECT_TRUE(s.markers.empty());
      EXPECT_TRUE(rig.env.log.HasText("does not fit the text block"));
    }
  }
}

TEST(TextParserLimits, HeldSequenceNeverOverrunsTheBlock) {
  // A bookmark that never ends is held while piece after piece joins it,
  // until the block would overflow: then the call is refused.
  Rig rig;
  // This is the plain mode, where input arrives piece by piece, so the limit is met only after
  // many calls. The text before the bookmark has been delivered by then and stays delivered;
  // nothing of the unfinished sequence may leak into the output as text.
  ASSERT_EQ(rig.Open(), 0u);
  const std::string input = Esc("Start ~\\mrk=") + std::string(70000, 'm');
  const std::vector<Step> steps = rig.Run(input);
  const Step &last = steps.back();
  EXPECT_EQ(last.rc, 0x8d302000u);
  EXPECT_EQ(last.result, kFull);
  EXPECT_EQ(Rig::AllText(steps), "Start ");
  EXPECT_TRUE(rig.env.log.HasText("does not fit the text block"));
  EXPECT_TRUE(rig.TextEnded());
}

// ---- Bad input and streams ----

TEST(TextParserBadInput, InvalidUtf8StopsWithMessage1933) {
  // A piece is checked whole before any of it is written: "ab" followed by a cut character gives
  // no text at all. In the last case the first 128 bytes pass, while the two good letters in front
  // of the bad byte in the second piece are dropped with it.
  struct Case {
    std::string input;
    size_t goodText;  // text written before the failing piece
  } cases[] = {
      {"\xff", 0},
      {"ab\xc3", 0},                          // cut character at the end
      {"a\xed\xa0\x80z", 0},                  // surrogate
      {"a\xc0\xafz", 0},                      // overlong form
      {std::string("a\0\xfe", 3), 0},         // behind a NUL byte
      {std::string(130, 'a') + "\x80", 128},  // in the second piece
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 8)));
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    const std::vector<Step> steps = rig.Run(c.input);
    EXPECT_EQ(steps.back().rc, 0x8d302000u);
    EXPECT_EQ(Rig::AllText(steps), std::string(c.goodText, 'a'));
    const kxtest::TestLog::Public *m = rig.env.log.FindPublic(1933);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->module, "PP_TEXT_PARSER");
    ASSERT_TRUE(m->Has("Invalid UTF-8 character sequence discovered"));
    // The message carries the failing piece from its start, not from the bad byte. It ends at the
    // first NUL: for the piece "a", NUL, 0xfe the check itself reaches the byte behind the NUL,
    // but the message shows just "a".
    const std::string piece = c.input.substr(c.goodText);
    EXPECT_EQ(m->Value("Invalid UTF-8 character sequence discovered"), piece.substr(0, piece.find('\0')));
  }
}

TEST(TextParserBadInput, InputOfAForeignTypeGivesMessage1903) {
  Rig rig;
  ASSERT_EQ(rig.env.OpenWithData(), 0u);
  ASSERT_EQ(rig.env.SetParam("inputmimetype", "text/plain;charset=utf-16"), 0u);
  // The foreign type does not stop the component from opening; it is refused when the synthesis
  // starts.
  ASSERT_EQ(rig.env.AddTextParser(), 0u);
  EXPECT_EQ(rig.env.Start({"text/plain;charset=utf-8"}, "text/plain;charset=utf-16"), 0x8d30210bu);
  const kxtest::TestLog::Public *m = rig.env.log.FindPublic(1903);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("mimeContentType"), "text/plain;charset=utf-16");
}

TEST(TextParserBadInput, StreamsThatCannotBeOpened) {
  // The two output cases share a return code, so only the message number tells whether the text or
  // the marker output could not be opened.
  struct Case {
    const char *inputType;
    const char *occupied;  // an output taken before the parser starts
    TAMR_U32 message;
    TAMR_ERROR rc;
  } cases[] = {
      {"text/plain;charset=utf-16", nullptr, 1900, 0x88f02014u},  // no input writer of its type
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 1901, 0x88f02002u},
      {"text/plain;charset=utf-8", KX_CONTENT_TYPE_INT_MARKERS, 1902, 0x88f02002u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Rig rig;
    ASSERT_EQ(rig.env.OpenWithData(), 0u);
    ASSERT_EQ(rig.env.AddTextParser(), 0u);
    // The output has to be taken before the start, since that is when the parser opens its
    // streams.
    if (c.occupied) rig.env.OccupyOutput(1, c.occupied);
    EXPECT_EQ(rig.env.Start({}, c.inputType), c.rc);
    EXPECT_EQ(rig.env.log.CountPublic(c.message), 1u);
    // Process stays refused after a failed start.
    TAMR_U32 result = 0;
    EXPECT_EQ(rig.env.Process(0, &result), 0x8d302011u);
  }
}

// ---- Lifecycle ----

TEST(TextParserLifecycle, OpenFailures) {
  kxtest::TestHeap heap;
  {
    // Without language data.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_NE(env.AddTextParser(), 0u);
  }
  {
    // Without the stream interface.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(tts_kx_objc_UnregisterObject(env.Record()->pObjc, "SYNTHSTREAM"), 0u);
    EXPECT_NE(env.AddTextParser(), 0u);
    // The interface is registered again before the environment is torn down at the end of the
    // block.
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, env.Ss(), KX_HSAFE{}, 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(env.Record()->pObjc, "SYNTHSTREAM", &o), 0u);
  }
  {
    // A frame pool the PCRE glue refuses.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(env.SetParam("ppnumframesinblock", "0"), 0u);
    EXPECT_NE(env.AddTextParser(), 0u);
  }
  const void *t = nullptr;
  ASSERT_EQ(tts_kx_pp_text_parser_GetInterface(1, &t), 0u);
  KX_HSAFE obj{};
  // The pointer is not null but the check value does not fit, so the open has to fail on the
  // handle check and must leave obj empty.
  KX_HRESOURCE bad{reinterpret_cast<void *>(&heap), 1};
  EXPECT_EQ(static_cast<const IPipelineModule *>(t)->pfObjOpen(KX_HSAFE{}, bad, &obj), 0x8d302007u);
  EXPECT_EQ(obj.pHandleData, nullptr);
}

TEST(TextParserLifecycle, DataFallsBackToTheBaseName) {
  Rig rig;
  // The environment is opened without its standard data, so the definitions exist under the base
  // name alone. The pause marker at the end proves that they were loaded and are in use.
  rig.env.files.Add("pp/text/parser", kxtest::PpEnv::StandardPpte());
  ASSERT_EQ(rig.env.Open(), 0u);
  ASSERT_EQ(rig.env.AddTextParser(), 0u);
  ASSERT_EQ(rig.env.Start(), 0u);
  const std::vector<Step> steps = rig.Run(Esc("a~\\pause=9\\b"));
  EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), "16384@0+0>0 8@1+10>1=9");
}

TEST(TextParserLifecycle, ReopenKeepsTheEscapePositions) {
  for (const bool notReset : {false, true}) {
    SCOPED_TRACE(notReset);
    kxtest::TestHeap heap;
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    // The parser is opened directly and not through the component table, because the test needs
    // its escape object to set and read the positions.
    textpar *p = nullptr;
    ASSERT_EQ(tts_kx_textpar_ObjOpen(env.Handle(), env.Ss(), &p, 0), 0u);
    // Two different values, neither of them 0, show up a reset as well as a swap of the input and
    // output positions.
    ASSERT_EQ(tts_kx_escseqs_SetPosInOut(p->escape, 17, 12), 0u);
    if (notReset) {
      ASSERT_EQ(env.SetParam("component_stop_not_reset", "yes"), 0u);
    }
    ASSERT_EQ(tts_kx_textpar_ObjReopen(p), 0u);
    TAMR_U32 in = 0, out = 0;
    ASSERT_EQ(tts_kx_escseqs_GetPosInOut(p->escape, &in, &out), 0u);
    EXPECT_EQ(in, notReset ? 0u : 17u);
    EXPECT_EQ(out, notReset ? 0u : 12u);
    if (notReset) {
      // The request holds for one reopen: it is emptied once it has been followed, though the
      // parameter itself stays, so this is "" and not "<missing>".
      EXPECT_EQ(env.Param("component_stop_not_reset"), "");
    }
    // The reloaded definitions work.
    IntMarkerT m{};
    TAMR_U32 isString = 0;
    const std::string seq = Esc("~\\pause=3\\");
    ASSERT_EQ(tts_kx_escseqm_MatchEx(p->escape->defs, seq.data(), (TAMR_U16)seq.size(), &m, &isString), 0u);
    EXPECT_EQ(m.type, (TAMR_U32)MARKER_INSERT_PAUSE);
    EXPECT_EQ(tts_kx_textpar_ObjClose(p), 0u);
  }
}

TEST(TextParserLifecycle, FailedReopenLeavesTheComponentWithoutParser) {
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.env.EndSynthesis(), 0u);
  // With the definitions gone, the first reopen fails while loading and the old parser is not
  // kept. From then on the object has no parser, and reopen, start and process all return the
  // null-argument code. Process gives it in place of the "no synthesis" code 0x8d302011, so a
  // missing parser is noticed first.
  rig.env.files.Remove(kxtest::PpEnv::kPpteName);
  const IPipelineModule *t = rig.env.Table(0);
  EXPECT_NE(t->pfObjReopen(rig.env.Object(0)), 0u);
  EXPECT_EQ(t->pfObjReopen(rig.env.Object(0)), 0x8d302007u);
  EXPECT_EQ(t->pfProcessStart(rig.env.Object(0), KX_HSAFE{}), 0x8d302007u);
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(rig.env.Object(0), KX_HSAFE{}, &result), 0x8d302007u);
}

TEST(TextParserLifecycle, CloseClearsTheHandOverParameters) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.OpenWithData(), 0u);
  textpar *p = nullptr;
  ASSERT_EQ(tts_kx_textpar_ObjOpen(env.Handle(), env.Ss(), &p, 0), 0u);
  // The names come from both groups of hand-over parameters, the read-out and the sequencer ones.
  // Closing has to clear both and leave settings such as langcode alone.
  for (const char *n : {"ppmarkersettn", "ppmarkersetlang", "ppresetlen", "pipelineswitchvoice"})
    ASSERT_EQ(env.SetParam(n, "1"), 0u);
  ASSERT_EQ(tts_kx_textpar_ObjClose(p), 0u);
  for (const char *n : {"ppmarkersettn", "ppmarkersetlang", "ppresetlen", "pipelineswitchvoice"})
    EXPECT_EQ(env.Param(n), "<missing>") << n;
  EXPECT_EQ(env.Param("langcode"), "enu");
  EXPECT_EQ(tts_kx_textpar_ObjClose(nullptr), 0x8d302007u);
}

TEST(PpParams, ClearingHelpers) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  KxParamc *pc = env.Record()->pParamc;
  const std::vector<std::string> readOut = {"ppmarkersettypeofinput", "ppmarkersetspellpause",
                                            "ppmarkersetlang", "ppmarkersettn"};
  const std::vector<std::string> sequencer = {"ppresetlen", "ppreaddirectsize", "pipelineswitchvoice"};
  // An ASSERT that fails in here leaves the lambda and not the test, which then goes on and fails
  // at the counts below.
  auto setAll = [&] {
    for (const auto &n : readOut) {
      ASSERT_EQ(env.SetParam(n, "1"), 0u);
    }
    for (const auto &n : sequencer) {
      ASSERT_EQ(env.SetParam(n, "1"), 0u);
    }
  };
  // Counts the parameters that exist, whatever their value, so one that was merely emptied would
  // still be counted.
  auto present = [&](const std::vector<std::string> &names) {
    size_t n = 0;
    for (const auto &name : names) n += env.Param(name) != "<missing>";
    return n;
  };
  setAll();
  ASSERT_EQ(tts_kx_ppParam_ClearReadOutParameters(pc), 0u);
  EXPECT_EQ(present(readOut), 0u);
  // Clearing the read-out group must not touch the sequencer group: its three parameters are still
  // there until their own call.
  EXPECT_EQ(present(sequencer), 3u);
  ASSERT_EQ(tts_kx_ppParam_ClearSequencerParameters(pc), 0u);
  EXPECT_EQ(present(sequencer), 0u);
  // Missing parameters are no error.
  EXPECT_EQ(tts_kx_ppParam_ClearAllPPParameters(pc), 0u);
  setAll();
  ASSERT_EQ(tts_kx_ppParam_ClearAllPPParameters(pc), 0u);
  EXPECT_EQ(present(readOut) + present(sequencer), 0u);
  EXPECT_EQ(env.Param("langcode"), "enu");
  // Clearing without a parameter object succeeds and does nothing, unlike closing a null parser,
  // which is an error.
  EXPECT_EQ(tts_kx_ppParam_ClearAllPPParameters(nullptr), 0u);
}
