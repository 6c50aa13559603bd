// Escape-sequence processing: text and markers from input blocks, hold-back
// of incomplete sequences, re-announced settings, paragraph and default
// expansion, region tidying, string pool, errors and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paramc.h"
#include "streams/escseqs.h"
#include "streams/markerutil.h"
#include "test_escseq.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/escd_builder.h"

using kxtest::Esc;
using kxtools::EscdBuilder;

namespace {

struct Proc {
  kxtest::TestHeap heap;
  kxtest::TestLog log{4};
  kxtest::EscSeqEnv env{heap, &log};
  explicit Proc(const EscdBuilder &b = EscdBuilder::Standard()) {
    EXPECT_EQ(env.OpenAll(b), 0u);
    EXPECT_EQ(env.OpenBlocks(), 0u);
    TAMR_U32 spellPause = 0;
    EXPECT_EQ(tts_kx_escseqs_ProcessStart(env.Proc(), &spellPause), 0u);
  }
  // One call of the text parser: fresh output blocks, the text appended.
  TAMR_ERROR Run(const std::string &text, bool end = false) {
    env.ClearOutput();
    EXPECT_EQ(env.Feed(Esc(text), end), 0u);
    return env.Process();
  }
  // Markers as "type@ref+len>cur=arg", with "i" for internal ones and
  // string arguments from the pool in quotes.
  std::string Markers() {
    std::ostringstream s;
    for (const IntMarkerT &m : env.Markers()) {
      if (s.tellp() > 0) s << " ";
      s << m.type << (m.internal ? "i" : "") << "@" << m.refPos << "+" << m.refLen << ">" << m.curPos;
      if (tts_kx_marker_HasStringArg(m.type))
        s << "='" << env.Pool((TAMR_U32)m.arg.number) << "'";
      else if (m.arg.number != 0)
        s << "=" << m.arg.number;
      if (m.ext) s << "[" << m.ext << "/" << m.extValue << "]";
    }
    return s.str();
  }
  std::pair<TAMR_U32, TAMR_U32> Pos() {
    TAMR_U32 in = 0, out = 0;
    EXPECT_EQ(tts_kx_escseqs_GetPosInOut(env.Proc(), &in, &out), 0u);
    return {in, out};
  }
};

using Pos = std::pair<TAMR_U32, TAMR_U32>;

}  // namespace

TEST(EscSeqProcess, TextWithoutEscapesIsCopied) {
  Proc p;
  ASSERT_EQ(p.Run("hello world"), 0u);
  EXPECT_EQ(p.env.Text(), "hello world");
  EXPECT_EQ(p.Markers(), "16384@0+0>0");
  EXPECT_EQ(p.env.Input(), "");
  EXPECT_EQ(p.Pos(), Pos(11, 11));
  ASSERT_EQ(p.Run("more"), 0u);
  EXPECT_EQ(p.Markers(), "16384@11+0>11");
  EXPECT_EQ(p.Pos(), Pos(15, 15));
  EXPECT_EQ(p.env.UserWord(KX_ESCSEQS_BLOCK_TEXT), 0u);
  // The end of the input returns the positions to 0 and flags every block.
  ASSERT_EQ(p.Run("end", true), 0u);
  EXPECT_EQ(p.Pos(), Pos(0, 0));
  for (TAMR_U16 b : {KX_ESCSEQS_BLOCK_TEXT, KX_ESCSEQS_BLOCK_MARKERS, KX_ESCSEQS_BLOCK_POOL})
    EXPECT_EQ(p.env.UserWord(b), 1u) << b;
}

TEST(EscSeqProcess, SequencesBecomeMarkers) {
  struct Case {
    const char *in;
    const char *text;
    const char *markers;
  } cases[] = {
      {R"(ab~\rate=50\cd)", "abcd", "16384@0+0>0 18@2+10>2=50"},
      {R"(~\pitch=300\x~\vol=900\)", "x", "16384@0+0>0 16@0+12>0=200 24@13+10>1=100"},
      {R"(a~\xyz=1\b)", "ab", "16384@0+0>0 999@1+8>1"},
      {R"(a~\eos\b)", "ab", "16384@0+0>0 3@1+6>1=1"},
      {R"(~\mrk=a\"b\\c\ x)", " x", "16384@0+0>0 29@0+14>0='a\"b\\c'"},
      {R"(~\toi=ipa:xyz\~\toi=nts:q\)", "", "16384@0+0>0 7@0+14>0=43[xyz/3] 7@14+12>0=43[q/2]"},
      {R"(~\toi=wzp:"a b"\)", "", "16384@0+0>0 7@0+16>0=43[a b/1]"},
      // A paragraph brings an internal sentence end at its end.
      {R"(a~\para\b)", "ab", "16384@0+0>0 4@1+7>1 2i@8+0>1=1"},
      // A value that does not fit leaves the escape byte and the rest as text.
      {R"(a~\rate=5x\b)", "a~\\rate=5x\\b", "16384@0+0>0"},
      {"a~qqqqqqqqqqqqqqq", "a~qqqqqqqqqqqqqqq", "16384@0+0>0"},
      // An extension on anything but phonetic input is no sequence.
      {R"(~\toi=spell:alphanumeric\)", "~\\toi=spell:alphanumeric\\", "16384@0+0>0"},
  };
  for (const Case &c : cases) {
    Proc p;
    ASSERT_EQ(p.Run(c.in), 0u) << c.in;
    EXPECT_EQ(p.env.Text(), Esc(c.text)) << c.in;
    EXPECT_EQ(p.Markers(), c.markers) << c.in;
    EXPECT_EQ(p.Pos(), Pos((TAMR_U32)std::string(c.in).size(), (TAMR_U32)Esc(c.text).size())) << c.in;
  }
}

TEST(EscSeqProcess, ResetExpandsToTheDefaults) {
  Proc p;
  ASSERT_EQ(p.Run(R"(a~\rst\b)"), 0u);
  EXPECT_EQ(p.env.Text(), "ab");
  EXPECT_EQ(p.Markers(),
            "16384@0+0>0 13@1+6>1 7@7+0>1=15 16@7+0>1=100 18@7+0>1=100 24@7+0>1=80 25@7+0>1=2 31@7+0>1=200 "
            "12@7+0>1='normal' 21@7+0>1='normal' 36@7+0>1='normal'");
}

TEST(EscSeqProcess, IncompleteSequencesWaitForTheNextBlock) {
  struct Case {
    const char *in;
    const char *held;
  } cases[] = {
      {R"(ab~\rat)", R"(~\rat)"},
      {"ab~", "~"},
      {R"(ab~\mrk=a\)", R"(~\mrk=a\)"},             // could be an escaped backslash
      {R"(ab~\mrk=a\\)", R"(~\mrk=a\\)"},           // it is one
      {R"(ab~\audio="x\y")", R"(~\audio="x\y")"},   // no terminator after the quotes
      {R"(ab~\audio\x=)", R"(~\audio\x=)"},         // a backslash before the value is a character
      {R"(ab~\audio=\\)", R"(~\audio=\\)"},         // a pair outside quotes is ordinary
      {"ab~/", "~/"},
      {"ab~xyz", "~xyz"},
      {R"(ab~/+)", ""},
      {R"(ab~\rate=5\)", ""},
      {R"(ab~\mrk=a\\\ )", ""},
  };
  for (const Case &c : cases) {
    Proc p;
    ASSERT_EQ(p.Run(c.in), 0u) << c.in;
    EXPECT_EQ(p.env.Input(), Esc(c.held)) << c.in;
    const TAMR_U32 used = (TAMR_U32)(std::string(c.in).size() - std::string(c.held).size());
    EXPECT_EQ(p.Pos().first, used) << c.in;
  }

  // The next block completes the sequence; the positions run on.
  Proc p;
  ASSERT_EQ(p.Run(R"(ab~\rat)"), 0u);
  EXPECT_EQ(p.env.Text(), "ab");
  ASSERT_EQ(p.Run(R"(e=50\cd)"), 0u);
  EXPECT_EQ(p.env.Text(), "cd");
  EXPECT_EQ(p.Markers(), "16384@2+0>2 18@2+10>2=50");
  EXPECT_EQ(p.Pos(), Pos(14, 4));

  // At the end of the input nothing waits: the escape byte stays as text.
  Proc q;
  ASSERT_EQ(q.Run(R"(ab~\rat)", true), 0u);
  EXPECT_EQ(q.env.Text(), Esc(R"(ab~\rat)"));
  EXPECT_EQ(q.Markers(), "16384@0+0>0");
  EXPECT_EQ(q.env.Input(), "");
}

TEST(EscSeqProcess, AudioThatStartsTheBlockAsksForMoreInput) {
  Proc p;
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(p.env.Params(), "ppmarkersettypeofinput", 16), 0u);
  ASSERT_EQ(tts_kx_escseqs_SetPosInOut(p.env.Proc(), 5, 3), 0u);
  ASSERT_EQ(tts_kx_escseqs_SetReset(p.env.Proc()), 0u);
  EXPECT_EQ(p.Run(R"(~\audio="a\)"), KX_ESCSEQ_ERR_INCOMPLETE);
  EXPECT_EQ(p.Markers(), "16384@5+0>3 7i@5+0>3=16");
  EXPECT_EQ(p.env.Text(), "");
  EXPECT_EQ(p.env.Input(), Esc(R"(~\audio="a\)"));
  EXPECT_EQ(p.Pos(), Pos(5, 3));
  // More input is appended to the block and the call repeated.
  ASSERT_EQ(p.env.Feed(R"(b"\ go)"), 0u);
  ASSERT_EQ(p.env.Process(), 0u);
  EXPECT_EQ(p.env.Text(), " go");
  EXPECT_EQ(p.Markers(), "16384@5+0>3 7i@5+0>3=16 16384@5+0>3 26@5+14>3='a\\b'");
}

TEST(EscSeqProcess, SequencesCutAtTheBlockStartAreSkippedToTheirEnd) {
  // The parser clears the block and hands on the rest: dropped up to the
  // first backslash outside quotes.
  Proc p;
  ASSERT_EQ(p.Run(R"(~\mrk=abc)"), 0u);
  EXPECT_EQ(p.env.Input(), Esc(R"(~\mrk=abc)"));
  EXPECT_EQ(p.env.Proc()->skipToTerminator, 1u);
  p.env.Block(KX_ESCSEQS_BLOCK_IN)->u16Length = 0;
  ASSERT_EQ(p.Run(R"(de"f\g"h)"), 0u);  // no terminator yet: all dropped
  EXPECT_EQ(p.env.Text(), "");
  EXPECT_EQ(p.env.Proc()->skipToTerminator, 1u);
  ASSERT_EQ(p.Run(R"(i\ rest)"), 0u);
  EXPECT_EQ(p.env.Text(), " rest");
  EXPECT_EQ(p.env.Proc()->skipToTerminator, 0u);
  // The cleared bytes never reached the processor.
  EXPECT_EQ(p.Pos(), Pos(8 + 7, 5));

  // The parser keeps the block and appends: the sequence is read afresh.
  Proc q;
  ASSERT_EQ(q.Run(R"(~\mrk=abc)"), 0u);
  ASSERT_EQ(q.Run(R"(d\ x)"), 0u);
  EXPECT_EQ(q.env.Text(), " x");
  EXPECT_EQ(q.Markers(), "16384@0+0>0 29@0+11>0='abcd'");

  // A reset forgets the pending skip.
  Proc r;
  ASSERT_EQ(r.Run(R"(~\mrk=abc)"), 0u);
  r.env.Block(KX_ESCSEQS_BLOCK_IN)->u16Length = 0;
  ASSERT_EQ(tts_kx_escseqs_SetReset(r.env.Proc()), 0u);
  ASSERT_EQ(r.Run(R"(d\x)"), 0u);
  EXPECT_EQ(r.env.Text(), "d\\x");
}

TEST(EscSeqProcess, TypeOfInputRegions) {
  struct Case {
    const char *in;
    const char *markers;
  } cases[] = {
      // The second pinyin (or diacritized) escape closes the region.
      {R"(~/>ni~/>hao)", "16384@0+0>0 7@0+3>0=16 7@5+3>2=15"},
      {R"(~/^a~/^b~/^c)", "16384@0+0>0 7@0+3>0=60 7@4+3>1=15 7@8+3>2=60"},
      // The same type of input twice in one call: the repeat is dropped.
      {R"(~\toi=pyt\a~\toi=pyt\b)", "16384@0+0>0 7@0+10>0=16 999@11+10>1=16"},
      // Phonetic input with its orthography is a region of its own: the
      // orthographic setting after it is no repeat.
      {R"(~\toi=orth\a~\toi=wzp:x\b~\toi=orth\c)", "16384@0+0>0 7@0+11>0=15 7@12+12>1=43[x/1] 7@25+11>2=15"},
      // So is IPA input (type 71), like NTS input.
      {R"(~\toi=orth\a~\toi=ipa\b~\toi=orth\c)", "16384@0+0>0 7@0+11>0=15 7@12+10>1=71 7@23+11>2=15"},
      // Only type-of-input markers count as repeats.
      {R"(~\toi=pyt\a~\vol=16\b)", "16384@0+0>0 7@0+10>0=16 24@11+9>1=16"},
      // After a slash form nothing is dropped any more.
      {R"(~/+a~\toi=wzp\b~\toi=wzp\)", "16384@0+0>0 7@0+3>0=43 7@4+10>1=43 7@15+10>2=43"},
  };
  for (const Case &c : cases) {
    Proc p;
    ASSERT_EQ(p.Run(c.in), 0u) << c.in;
    EXPECT_EQ(p.Markers(), c.markers) << c.in;
  }

  // A SYNC marker inside an open phonetic region moves to its start.
  Proc p;
  ASSERT_EQ(p.Run(R"(~/+ab)"), 0u);
  EXPECT_EQ(p.env.Feed("cd"), 0u);  // the parser has not emptied the markers
  ASSERT_EQ(p.env.Process(), 0u);
  EXPECT_EQ(p.Markers(), "16384@0+0>0 16384@0+0>0 7@0+3>0=43");
}

TEST(EscSeqProcess, ReadoutSettingsAreAnnouncedAfterAReset) {
  Proc p;
  KxParamc *params = p.env.Params();
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(params, "ppmarkersettypeofinput", 16), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(params, "ppmarkersetspellpause", 300), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(params, "ppmarkersetlang", "ger"), 0u);
  ASSERT_EQ(p.Run("ab"), 0u);
  EXPECT_EQ(p.Markers(), "16384@0+0>0");  // no reset yet
  ASSERT_EQ(tts_kx_escseqs_SetReset(p.env.Proc()), 0u);
  ASSERT_EQ(p.Run("cd"), 0u);
  EXPECT_EQ(p.Markers(), "16384@2+0>2 7i@2+0>2=16 31i@2+0>2=300 36i@2+0>2='ger'");
  EXPECT_TRUE(p.log.HasText("[ESCSEQS] GET PARAM marker:36 param=ppmarkersetlang val=ger"));
  EXPECT_TRUE(p.log.HasText("[ESCSEQS] GET PARAM marker:7 param=ppmarkersettypeofinput val=16"));
  ASSERT_EQ(p.Run("ef"), 0u);
  EXPECT_EQ(p.Markers(), "16384@4+0>4");
  // A synchronisation point sets both positions and announces again.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(params, "ppmarkersettn", "spell"), 0u);
  ASSERT_EQ(tts_kx_escseqs_SetMarkerSyncPos(p.env.Proc(), 100), 0u);
  ASSERT_EQ(p.Run("g"), 0u);
  EXPECT_EQ(p.Markers(), "16384@100+0>100 7i@100+0>100=16 31i@100+0>100=300 36i@100+0>100='ger' 21i@100+0>100='spell'");
  TAMR_U32 out = 0;
  ASSERT_EQ(tts_kx_escseqs_GetPosOut(p.env.Proc(), &out), 0u);
  EXPECT_EQ(out, 101u);
}

TEST(EscSeqProcess, EqualStringsShareOnePoolEntry) {
  Proc p;
  ASSERT_EQ(p.Run(R"(~\lang=fra\~\lang=ger\a~\voice=ger\b~\lang=ger\)"), 0u);
  EXPECT_EQ(p.Markers(), "16384@0+0>0 36@0+11>0='fra' 36@11+11>0='ger' 22@23+12>1='ger' 36@36+11>2='ger'");
  std::vector<IntMarkerT> ms = p.env.Markers();
  EXPECT_EQ(ms[2].arg.number, 4u);
  EXPECT_EQ(ms[3].arg.number, 4u);
  EXPECT_EQ(ms[4].arg.number, 4u);
  EXPECT_EQ(p.env.Pooled(), 8u);
  // The pool lasts across calls.
  ASSERT_EQ(p.Run(R"(~\lang=fra\)"), 0u);
  EXPECT_EQ(p.env.Markers()[1].arg.number, 0u);
  EXPECT_EQ(p.env.Pooled(), 8u);
}

TEST(EscSeqProcess, StringTypesMappedToNumbersBecomeSync) {
  EscdBuilder b = EscdBuilder::Standard();
  b.enums.push_back({36, {{"ger", 5}}});
  Proc p(b);
  ASSERT_EQ(p.Run(R"(a~\lang=ger\b)"), 0u);
  EXPECT_EQ(p.Markers(), "16384@0+0>0 16384@1+11>1");
}

TEST(EscSeqProcess, InvalidTextStopsProcessing) {
  Proc p;
  ASSERT_EQ(p.Run("ab\xff cd"), 0u);
  EXPECT_EQ(p.env.Text(), "ab");
  EXPECT_EQ(p.env.Input(), "\xff cd");
  EXPECT_EQ(p.Pos(), Pos(2, 2));
  Proc q;
  ASSERT_EQ(q.Run("ab\xc3"), 0u);  // cut character
  EXPECT_EQ(q.env.Input(), "\xc3");
  Proc r;
  ASSERT_EQ(r.Run("ab\xc3\x1b" "cd"), 0u);  // a lead byte before an escape
  EXPECT_EQ(r.env.Text(), "ab");
}

TEST(EscSeqProcess, StartsAndPositions) {
  Proc p;
  ASSERT_EQ(p.Run("abc"), 0u);
  TAMR_U32 spellPause = 0;
  // Stop without reset: the positions stay, the parameter is cleared.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(p.env.Params(), "component_stop_not_reset", "yes"), 0u);
  ASSERT_EQ(tts_kx_escseqs_ProcessStart(p.env.Proc(), &spellPause), 0u);
  EXPECT_EQ(spellPause, 200u);
  EXPECT_EQ(p.Pos(), Pos(3, 3));
  const char *v = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(p.env.Params(), "component_stop_not_reset", &v), 0u);
  EXPECT_TRUE(v == nullptr || *v == 0);
  ASSERT_EQ(tts_kx_escseqs_ProcessStart(p.env.Proc(), nullptr), 0u);
  EXPECT_EQ(p.Pos(), Pos(0, 0));

  // Without a spell-pause default the value is left alone.
  EscdBuilder b = EscdBuilder::Standard();
  b.names.erase(b.names.begin() + 15);  // "spause"
  Proc q(b);
  spellPause = 77;
  ASSERT_EQ(tts_kx_escseqs_ProcessStart(q.env.Proc(), &spellPause), 0u);
  EXPECT_EQ(spellPause, 77u);
}

TEST(EscSeqProcess, RefusesMissingAndMismatchedBlocks) {
  Proc p;
  EXPECT_EQ(tts_kx_escseqs_Process(nullptr, p.env.Container()), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqs_Process(p.env.Proc(), nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_datac_ReleaseBlock(p.env.Container(), KX_ESCSEQS_BLOCK_POOL), 0u);
  EXPECT_EQ(p.env.Process(), KX_ESCSEQ_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_datac_RegisterBlock(p.env.Container(), KX_ESCSEQS_BLOCK_POOL, 2, 16), 0u);
  EXPECT_EQ(p.env.Process(), KX_ESCSEQ_ERR_INCOMPATIBLE);
  ASSERT_EQ(tts_kx_datac_ReleaseBlock(p.env.Container(), KX_ESCSEQS_BLOCK_POOL), 0u);
  ASSERT_EQ(tts_kx_datac_RegisterBlock(p.env.Container(), KX_ESCSEQS_BLOCK_POOL, 1, 16), 0u);

  // A pool that would pass 65,535 bytes is refused, not overrun.
  DatacBlockView *pool = nullptr;
  ASSERT_EQ(tts_kx_datac_RequestBlock(p.env.Container(), KX_ESCSEQS_BLOCK_POOL, 65500, &pool), 0u);
  std::memset(pool->pBuffer, 'x', 65499);
  pool->u16Length = 65500;
  EXPECT_EQ(p.Run(R"(~\lang=abcdefghijklmnopqrstuvwxyzabcdefghij\)"), KX_ESCSEQ_ERR_OUT_OF_RANGE);

  EXPECT_EQ(tts_kx_escseqs_ObjClose(nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqs_ProcessStart(nullptr, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqs_GetPosInOut(p.env.Proc(), nullptr, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  escseqs *none = nullptr;
  EXPECT_EQ(tts_kx_escseqs_ObjOpen(p.env.Handle(), p.env.Pcre(), nullptr, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqs_ObjOpen(KX_HRESOURCE{&none, 3}, p.env.Pcre(), &none, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
}

TEST(EscSeqProcess, FailedAllocationsLeaveNothingBehind) {
  const std::string form = EscdBuilder::Standard().Form();
  const std::vector<std::string> pieces = {
      Esc(R"(Hello ~\rate=50\wo)"), Esc(R"(rld ~\lang=ger\~\rst\a~\pa)"), Esc(R"(ra\ ~/+phon~/+ ~\mrk=x\ end)")};
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::EscSeqEnv env(heap);
    TAMR_ERROR e = env.OpenServices();
    if (e == 0) e = tts_kx_paramc_ParamSetStr(env.Params(), "ppmarkersetlang", "fra");
    if (e == 0) e = env.OpenProcessor();
    if (e == 0) e = env.Load(form);
    if (e == 0) e = env.OpenBlocks();
    if (e == 0) e = tts_kx_escseqs_ProcessStart(env.Proc(), nullptr);
    if (e == 0) e = tts_kx_escseqs_SetReset(env.Proc());
    for (size_t i = 0; e == 0 && i < pieces.size(); ++i) {
      env.ClearOutput();
      e = env.Feed(pieces[i], i + 1 == pieces.size());
      if (e == 0) e = env.Process();
    }
    return e;
  });
}
