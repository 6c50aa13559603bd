// The text parser at stream level: pieces on character boundaries, escape
// sequences completed across pieces, SYNC-anchored runs at output offsets,
// owned string arguments, calls that write nothing, the spell-pause
// hand-over, read-out settings and re-synchronised positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/marker.h"
#include "textpar_fixture.h"
#include "tools/escd_builder.h"

using kxtest::PpMarker;
using pptest::Esc;
using pptest::Rig;
using pptest::Step;

TEST(TextParserStream, PiecesEndOnCharacterBoundaries) {
  struct Case {
    size_t before;
    const char *character;
    size_t firstPiece;
  } cases[] = {
      {127, "\xc3\xa9", 127},          // 2 bytes over the limit by one
      {126, "\xe2\x82\xac", 126},      // 3 bytes
      {127, "\xe2\x82\xac", 127},      //
      {125, "\xf0\x9f\x98\x80", 125},  // 4 bytes
      {126, "\xc3\xa9", 128},          // ends exactly on the limit
      {127, "a", 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << std::string(c.character).size());
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    const std::string input = std::string(c.before, 'a') + c.character + std::string(300, 'b');
    const std::vector<Step> steps = rig.Run(input);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0].text.size(), c.firstPiece);
    EXPECT_EQ(steps[0].result, (TAMR_U32)KX_RESULTS_PARTIAL);
    for (const Step &s : steps) EXPECT_LE(s.text.size(), KX_TEXTPAR_PIECE_BYTES);
    EXPECT_EQ(Rig::AllText(steps), input);
    EXPECT_EQ(steps.back().result, (TAMR_U32)KX_RESULTS_FULL);
  }
}

TEST(TextParserStream, EscapeAcrossPiecesIsCompletedBeforeAnyOfItIsEmitted) {
  // The first piece ends inside the sequence: its text comes first, the
  // marker with the next piece.
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  const std::vector<Step> steps = rig.Run(std::string(120, 'a') + Esc("~\\pause=300\\tail"));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].text, std::string(120, 'a'));
  EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), "16384@0+0>0");
  EXPECT_EQ(steps[1].text, "tail");
  EXPECT_EQ(kxtest::PpMarkersText(steps[1].markers), "16384@120+0>120 8@120+12>120=300");
}

TEST(TextParserStream, SequenceLongerThanAPieceAtTheBlockStartIsReadWhole) {
  // An audio sequence at the front of the block that runs past it: more
  // pieces are appended within one call until it is complete.
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  const std::string name = std::string(300, 'n') + ".wav";
  const std::vector<Step> steps = rig.Run(std::string(127, 'x') + Esc("~\\audio=\"" + name + "\"\\ end"));
  EXPECT_EQ(Rig::AllText(steps), std::string(127, 'x') + " end");
  int audio = 0;
  for (const Step &s : steps) {
    EXPECT_EQ(s.text.find('\x1b'), std::string::npos);
    for (const PpMarker &m : s.markers) {
      if (m.type != MARKER_INSERT_AUDIO) continue;
      ++audio;
      EXPECT_EQ(m.text, name);
      EXPECT_EQ(m.refPos, 127u);
      EXPECT_EQ(m.curPos, 127u);
    }
  }
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(steps.size(), 2u) << "the sequence is read in the call that reaches it";
}

TEST(TextParserStream, RunsStartWithSyncAndCarryOutputOffsets) {
  // Bookmarks spread over many pieces: each marker's current position is
  // where its sequence stood in the output text, its reference position
  // where it stood in the input.
  std::string input, expected;
  struct Mark {
    std::string name;
    TAMR_U32 in, out;
  };
  std::vector<Mark> marks;
  for (int i = 0; i < 40; ++i) {
    const std::string words = "Word " + std::to_string(i) + " of a sentence with some length, ";
    input += words;
    expected += words;
    const std::string name = "b" + std::to_string(i);
    marks.push_back({name, (TAMR_U32)input.size(), (TAMR_U32)expected.size()});
    input += Esc("~\\mrk=" + name + "\\");
    if (i % 3 == 0) input += Esc("~\\pause=50\\");
  }
  input += "The end.";
  expected += "The end.";
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  const std::vector<Step> steps = rig.Run(input);
  EXPECT_EQ(Rig::AllText(steps), expected);
  size_t textBefore = 0, found = 0;
  for (const Step &s : steps) {
    if (!s.markers.empty()) {
      EXPECT_EQ(s.markers[0].type, (TAMR_U32)MARKER_SYNC);
      EXPECT_EQ(s.markers[0].curPos, textBefore);
      for (size_t i = 1; i < s.markers.size(); ++i) EXPECT_NE(s.markers[i].type, (TAMR_U32)MARKER_SYNC);
    }
    for (const kxtest::PpMarker &m : s.markers) {
      EXPECT_LE(m.curPos, expected.size());
      if (m.type != MARKER_INSERT_BOOKMARK) continue;
      ASSERT_LT(found, marks.size());
      const Mark &want = marks[found++];
      EXPECT_EQ(m.text, want.name);
      EXPECT_TRUE(m.owned) << "the stream holds its own copy of " << m.text;
      EXPECT_EQ(m.refPos, want.in) << want.name;
      EXPECT_EQ(m.curPos, want.out) << want.name;
    }
    textBefore += s.text.size();
  }
  EXPECT_EQ(found, marks.size());
}

TEST(TextParserStream, BookmarkEndingTheInputIsDelivered) {
  // A bookmark's closing backslash at the very end of the text could start
  // an escaped backslash; the end of the input settles it.
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  const std::vector<Step> steps = rig.Run(Esc("Hello~\\mrk=last\\"));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].text, "Hello");
  EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), "16384@0+0>0 29@5+11>5='last'");
  EXPECT_TRUE(rig.TextEnded());
}

TEST(TextParserStream, CallsThatChangeNothingWriteNothing) {
  struct Case {
    const char *input;
    const char *markers;  // empty: nothing written to either stream
  } cases[] = {
      {"~\\tn=normal\\", ""},
      {"~\\lang=normal\\", ""},
      {"~\\toi=orth\\", ""},
      {"~\\spause=200\\", ""},
      {"~\\tn=normal\\~\\toi=orth\\", ""},
      {"~\\spause=100\\", "16384@0+0>0 31@0+13>0=100"},
      {"~\\tn=spell\\", "16384@0+0>0 21@0+11>0='spell'"},
      {"~\\pause=300\\", "16384@0+0>0 8@0+12>0=300"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    const std::vector<Step> steps = rig.Run(Esc(c.input));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rc, 0u);
    EXPECT_EQ(steps[0].result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(steps[0].text, "");
    EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), c.markers);
  }
}

TEST(TextParserStream, SpellPauseDefaultIsHandedOverAtProcessStart) {
  {
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    EXPECT_EQ(rig.env.Param("ppspellpausevalue"), "200");
  }
  // Definitions without a spell-pause default hand over 0.
  kxtools::EscdBuilder defs = kxtools::EscdBuilder::Standard();
  for (auto &n : defs.names)
    if (n.type == MARKER_SET_SPELL_PAUSE) n.def = 9999;
  Rig rig;
  ASSERT_EQ(rig.Open({{"ppspellpausevalue", "7"}}, defs.Form("PPTE")), 0u);
  EXPECT_EQ(rig.env.Param("ppspellpausevalue"), "0");
}

TEST(TextParserStream, ReadOutSettingsOpenTheFirstRun) {
  // Settings the sentence parser left behind come back as internal
  // markers after the SYNC marker of the first run.
  Rig rig;
  ASSERT_EQ(rig.Open({{"ppmarkersettn", "spell"}, {"ppmarkersetlang", "ger"}}), 0u);
  const std::vector<Step> steps = rig.Run("Hi");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].text, "Hi");
  EXPECT_EQ(kxtest::PpMarkersText(steps[0].markers), "16384@0+0>0 36i@0+0>0='ger' 21i@0+0>0='spell'");
  for (const PpMarker &m : steps[0].markers) {
    if (m.hasString) {
      EXPECT_TRUE(m.owned) << m.text;
    }
  }
}

TEST(TextParserStream, ResetLengthSynchronisesPositionsToTheInputStream) {
  // Nested calls each take the text written since the last one. With
  // "ppresetlen" the positions follow the input stream; without it every
  // call counts from 0 (current positions are stream offsets either way).
  for (const bool resetLen : {false, true}) {
    SCOPED_TRACE(resetLen);
    pptest::Params params = {{"clcpppipelinemode", "yes"}};
    if (resetLen) params.push_back({"ppresetlen", "1"});
    Rig rig;
    ASSERT_EQ(rig.Open(params), 0u);
    ASSERT_EQ(rig.env.Feed("abc"), 0u);
    Step first = rig.Call();
    EXPECT_EQ(first.result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(kxtest::PpMarkersText(first.markers), "16384@0+0>0");
    ASSERT_EQ(rig.env.Feed(Esc("de~\\pause=10\\f")), 0u);
    Step second = rig.Call();
    EXPECT_EQ(second.text, "def");
    EXPECT_EQ(kxtest::PpMarkersText(second.markers),
              resetLen ? "16384@3+0>3 8@5+11>5=10" : "16384@0+0>3 8@2+11>5=10");
  }
}

TEST(TextParserStream, AStartDuringAPipelineSwitchCountsSourcePositionsFromWhereTheTextWasTakenUp) {
  // The engine names where the new pipeline took up the text; source
  // positions go on from there while output positions start at 0.
  Rig rig;
  ASSERT_EQ(rig.Open({{"pipelineswitchtextpos", "40"}}), 0u);
  const std::vector<Step> steps = rig.Run(Esc("ab~\\pause=10\\c"));
  EXPECT_EQ(Rig::AllText(steps), "abc");
  EXPECT_EQ(kxtest::PpMarkersText(Rig::AllMarkers(steps)), "16384@40+0>0 8@42+11>2=10");
}
