// The word walk: the positions of a sentence with their pauses and marker
// counts, the rewriting of transcriptions, the segment layer, prompts and
// their prescribed units.
#include <cstring>
#include <string>
#include <vector>

#include "featext_fixture.h"

namespace featest {
namespace {

// Runs small hand-built sentences through the extraction and checks what the walk leaves per
// position. Each test builds its words and markers, sets caller, voice or log level where it
// matters, calls Run, and then reads back the phoneme string, the feature layers, the prescribed
// units or the log. The phoneme string, with "#" for a pause, fixes the indexes: a layer has one
// value per character and the unit list has two. Results belong to the latest Run, so settings
// must come before it and checks after it.
class Walk : public Extraction {
 protected:
  void SetUp() override {
    // GoogleTest calls just the overriding SetUp, so without this call the base fixture would not
    // be set up before the voice is chosen.
    Extraction::SetUp();
    UseVoice(kxtools::UselMinimalVoice());  // phones "#aist", no Diff
  }
};

// Positions, pause lengths and marker counts of small sentences.
TEST_F(Walk, PositionsOfSmallSentences) {
  // Both vectors run parallel to the phoneme string. In "#ai#st#" index 3 is the inserted pause,
  // so a silence of 200 appears there and nowhere else.
  struct Row {
    const char *name;
    LdSentence sentence;
    std::string phonemes;
    std::vector<TAMR_U32> pauses, markers;
  };
  LdSentence markersOnly;
  // The text is absent here rather than empty. Both markers then count on the first of the two
  // edge pauses, which also takes the 250 as its length.
  markersOnly.text.reset();
  markersOnly.markers = {kxtest::PauseMarker(0, 250), kxtest::NumberMarker(MARKER_SET_VOLUME_100, 0, 80)};
  // Marker positions count from the sentence's first marker.
  const LdMarker start = kxtest::NumberMarker(MARKER_WORD, 0);
  // The start marker is counted itself, on the leading pause. Audio at position 3 without a pause
  // marker inserts a pause of 5 and counts on "s", the phone after it. With a pause marker beside
  // it no "#" is inserted, the 40 shows up in no pause, and both markers count on "s". Pause
  // markers at one edge add up: 100 and 20 give 120. Where a word already has a silence of 60,
  // markers of 500 and 10 raise the count to 2 but leave the 60 as it is.
  const Row rows[] = {
      {"one word of one phone", Sentence({Word("a")}), "#a#", {0, 0, 0}, {0, 0, 0}},
      {"a silence of 200 between words", Sentence({Silent(Word("ai"), 200), Word("st", 3)}), "#ai#st#",
       {0, 0, 0, 200, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {"audio at a word boundary without a pause marker",
       Sentence({Word("ai"), Word("st", 3)}, {start, kxtest::AudioMarker(3, "a.wav")}), "#ai#st#",
       {0, 0, 0, 5, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0}},
      {"audio with a pause marker inserts no pause",
       Sentence({Word("ai"), Word("st", 3)}, {start, kxtest::AudioMarker(3, "a.wav"), kxtest::PauseMarker(3, 40)}),
       "#aist#", {0, 0, 0, 0, 0, 0}, {1, 0, 0, 2, 0, 0}},
      {"pause markers at the start and the end",
       Sentence({Word("a", 0), Word("i", 2)},
                {kxtest::PauseMarker(0, 100), kxtest::PauseMarker(0, 20), kxtest::PauseMarker(9, 300)}),
       "#ai#", {120, 0, 0, 300}, {2, 0, 0, 1}},
      {"markers attach to the word they stand at", Sentence({Word("a", 0), Word("is", 5)},
                                                           {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 0, "b1"),
                                                            kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 5, "b2"),
                                                            kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 9, "b3")}),
       "#ais#", {0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}},
      {"pause markers before a silence go to the inserted pause",
       Sentence({Silent(Word("a"), 60), Word("s", 4)}, {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 0, "b"),
                                                         kxtest::PauseMarker(4, 500), kxtest::PauseMarker(4, 10)}),
       "#a#s#", {0, 0, 60, 0, 0}, {1, 0, 2, 0, 0}},
      {"tags are skipped", Sentence({Word("a\\TQ\\i")}), "#ai#", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"non-lexical records place nothing", Sentence({Word("xx", 0, WORD_ALPHA), Phrase(2), Word("t")}), "#t#",
       {0, 0, 0}, {0, 0, 0}},
      {"a sentence of markers only", markersOnly, "##", {250, 0}, {2, 0}},
      {"a sentence without words", Sentence({}), "##", {0, 0}, {0, 0}},
  };
  for (const Row &row : rows) {
    // The row's name is attached to failures inside the loop. A failing ASSERT_EQ leaves the whole
    // test, so later rows would not run.
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Run(row.sentence), 0u);
    EXPECT_EQ(Phonemes(), row.phonemes);
    EXPECT_EQ(Layer(US_F_PAUSE), row.pauses);
    EXPECT_EQ(Layer(US_F_MARKERS), row.markers);
  }
}

// Only the feature-vector component, and voices named for the parametric
// back end, take pause lengths from markers.
TEST_F(Walk, PauseLengthsFromMarkersDependOnTheCaller) {
  // One pause marker for each kind of place: the leading pause, the inserted one, which also has a
  // silence of 60, and the final one.
  const LdSentence s = Sentence({Silent(Word("a"), 60), Word("s", 4)},
                                {kxtest::PauseMarker(0, 100), kxtest::PauseMarker(4, 500), kxtest::PauseMarker(9, 7)});
  caller.u16ModuleId = 300;
  ASSERT_EQ(Run(s), 0u);
  EXPECT_EQ(Phonemes(), "#a#s#");
  // The marker at position 4 suppresses the word's own silence of 60 as well, yet its 500 is not
  // taken over. The markers are still counted, as the next check shows.
  EXPECT_EQ(Layer(US_F_PAUSE), (std::vector<TAMR_U32>{0, 0, 0, 0, 0}));
  EXPECT_EQ(Layer(US_F_MARKERS), (std::vector<TAMR_U32>{1, 0, 1, 0, 1}));
  // Without a pause marker the silence stays.
  ASSERT_EQ(Run(Sentence({Silent(Word("a"), 60), Word("s", 4)})), 0u);
  EXPECT_EQ(Layer(US_F_PAUSE), (std::vector<TAMR_U32>{0, 0, 60, 0, 0}));
  // A voice of the parametric back end gets them from any caller.
  kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
  UseVoice(spec);
  // The name is changed after UseVoice and before Run, so that this run meets it. The test does
  // not set the module id back, and the lengths 100 and 7 now appear although the sentence is the
  // same.
  std::strncpy(voice->szVoiceName, "voice_bet3", sizeof voice->szVoiceName);
  ASSERT_EQ(Run(s), 0u);
  EXPECT_EQ(Layer(US_F_PAUSE), (std::vector<TAMR_U32>{100, 0, 60, 0, 7}));
}

TEST_F(Walk, StarsInsideTranscriptionsBecomeHyphensInTheDatabase) {
  std::vector<TAMR_U16> ids;
  // Run also hands back the record ids in word order, which lets the test read the transcriptions
  // from the database after the walk. In the first word the star between "a" and "i" is rewritten,
  // while the one behind the hyphen stays.
  ASSERT_EQ(Run(Sentence({Word("a*i-*s"), Word("*t", 8)}), &ids), 0u);
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[0], LD_W_PHON), "a-i-*s");
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[1], LD_W_PHON), "*t");
  EXPECT_EQ(Phonemes(), "#aist#");
  // The "*" after "-" is passed over with message 19016; the leading one is
  // an unknown character.
  EXPECT_EQ(Messages(KX_USEXT_MSG_STAR_AFTER_HYPHEN), 1u);
  EXPECT_EQ(Messages(KX_USEXT_MSG_BAD_PHONEME), 1u);
  EXPECT_EQ(Layer(US_F_BOUNDARY), (std::vector<TAMR_U32>{0, 1, 1, 2, 3, 0}));
}

TEST_F(Walk, EmptyTranscriptions) {
  env.SetLogLevel(5);
  LdWord recorded = Word("", 0, WORD_BEG_REC_PROMPT);
  // Here the transcription field is missing, whereas the word before it has an empty one. The two
  // cases take different paths: the missing one of a recorded prompt is walked as "M".
  recorded.phon.reset();
  ASSERT_EQ(Run(Sentence({Word("a"), Word("", 2), recorded})), 0u);
  // "M" is no phone of this voice: nothing is placed for the prompt.
  EXPECT_EQ(Phonemes(), "#a#");
  EXPECT_TRUE(env.log.HasText("Word record with empty phonetization, eTokenType=4"));
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEXT_MSG_BAD_PHONEME);
  ASSERT_NE(m, nullptr);
  // The message carries the character's code in decimal, "77" for "M", not the letter.
  EXPECT_EQ(m->Value("phoneme"), std::to_string('M'));
}

// The segment layer gives exclusion flags to the phones and pauses whose
// symbols match, in order.
TEST_F(Walk, ExclusionFlagsFollowTheSegmentLayer) {
  // The layer has to be requested, with byte storage, before the run that fills it.
  voice->au8FeatureNeed[US_F_EXCLUDE] = US_STORE_U8;
  LdWord first = Silent(Word("ai"), 50);
  // "x" matches no phone and is passed over without using up a position, so its 7 appears nowhere
  // and "i" still gets its 0. In the second word "s1" matches the phone "s", which gets the 4.
  first.segments = {{"a", 1}, {"x", 7}, {"i", 0}, {"#", 3}};
  LdWord second = Word("st", 3);
  second.segments = {{"#", 2}, {"s1", 4}, {"t", 5}, {"#", 6}};
  ASSERT_EQ(Run(Sentence({first, second})), 0u);
  EXPECT_EQ(Phonemes(), "#ai#st#");
  // The first word's trailing "#" is never reached; the second word's
  // leading "#" falls on the inserted pause; the last "#" on the final one.
  EXPECT_EQ(Layer(US_F_EXCLUDE), (std::vector<TAMR_U32>{0, 1, 0, 2, 4, 5, 6}));
}

// ---------------------------------------------------------------------------
// Prompts.

LdWord Prompt(const std::string &phon, TAMR_U16 from, const std::string &sptchk, std::vector<TAMR_U32> ids,
              TAMR_U32 type = WORD_BEG_PROMPT) {
  LdWord w = Word(phon, from, type);
  // The walk compares the word's own transcription with this one. The ids belong to this one, two
  // per symbol with "#" included, so "ais" needs six and "#is" does too.
  w.sptchk = sptchk;
  w.sgt = std::move(ids);
  return w;
}

TEST_F(Walk, PhoneticPromptsPrescribeTheirUnits) {
  struct Row {
    const char *name;
    LdSentence sentence;
    std::vector<TAMR_S32> units;
  };
  const std::vector<TAMR_U32> ids = {10, 11, 12, 13, 14, 15};
  // Each position has two entries, -1 where no unit is prescribed. In the first row "a" gets 10
  // and 11, "i" 12 and 13, "s" just 14: its second half borders on "t", a phone outside the
  // prompt, and stays free. Before a pause the 15 is kept. The same holds at the front, where "a"
  // after "t" loses the 10. Passing over a prompt phoneme uses up its two ids, so "is" against
  // "ais" starts at 12. When "ait" meets "ais", "i" is the last match and keeps 12 but not 13.
  const Row rows[] = {
      {"matched after the leading pause",
       Sentence({Prompt("ais", 0, "ais", ids), Word("t", 5)}),
       {-1, -1, 10, 11, 12, 13, 14, -1, -1, -1, -1, -1}},
      {"a word phoneme passed over",
       Sentence({Prompt("tais", 0, "ais", ids)}),
       {-1, -1, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1}},
      {"a prompt phoneme passed over",
       Sentence({Prompt("is", 0, "ais", ids)}),
       {-1, -1, 12, 13, 14, 15, -1, -1}},
      {"after a phone the first unit stays free",
       Sentence({Word("t"), Prompt("ais", 2, "ais", ids)}),
       {-1, -1, -1, -1, -1, 11, 12, 13, 14, 15, -1, -1}},
      {"a prompt word of its own with a pause passed over",
       Sentence({Prompt("a", 0, "a", {1, 2}), Prompt("is", 2, "#is", {20, 21, 22, 23, 24, 25}, WORD_PROMPT)}),
       {-1, -1, 1, 2, 22, 23, 24, 25, -1, -1}},
      {"a prompt word without fields goes on with the prompt's",
       Sentence({Prompt("a", 0, "a", {1, 2}), Word("is", 2, WORD_PROMPT)}), {-1, -1, 1, -1, -1, -1, -1, -1, -1, -1}},
      {"conflicting phonetics", Sentence({Prompt("ais", 0, "tts", ids)}), std::vector<TAMR_S32>(10, -1)},
      {"incoherent unit count", Sentence({Prompt("ais", 0, "ais", {1, 2, 3, 4, 5})}), std::vector<TAMR_S32>(10, -1)},
      {"a late disagreement keeps what matched", Sentence({Prompt("ait", 0, "ais", ids)}),
       {-1, -1, 10, 11, 12, -1, -1, -1, -1, -1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    env.log.Clear();
    ASSERT_EQ(Run(row.sentence), 0u);
    EXPECT_EQ(Units(), row.units);
  }
}

TEST_F(Walk, MismatchedPromptsAreReported) {
  env.SetLogLevel(3);
  LdWord p = Prompt("ais", 0, "tts", {1, 2, 3, 4, 5, 6});
  // The range from 0 to 3 covers the text "ais" set below, which is what the report prints as the
  // carrier.
  p.to = 3;
  LdSentence s = Sentence({p});
  s.text = "ais";
  ASSERT_EQ(Run(s), 0u);
  EXPECT_TRUE(env.log.HasText("    Warning: no match, conflicting phonetics"));
  EXPECT_TRUE(env.log.HasText("    Carrier:  ais"));
  EXPECT_TRUE(env.log.HasText("    Phonemes: tts"));
  // Cleared so that the next message can come from the second run alone. Three phones need six
  // ids, and five are given.
  env.log.Clear();
  ASSERT_EQ(Run(Sentence({Prompt("ais", 0, "ais", {1, 2, 3, 4, 5})})), 0u);
  EXPECT_TRUE(env.log.HasText("Warning (incoherent prompt): 5 segment ids for 3 valid phones"));
}

TEST_F(Walk, PromptTracesGoToTraceSubscribers) {
  env.SetLogLevel(5);
  ASSERT_EQ(Run(Sentence({Prompt("ais", 0, "ais", {1, 2, 3, 4, 5, 6})})), 0u);
  std::vector<std::string> seen;
  for (const kxtest::TestLog::Trace &t : env.log.Traces()) {
    std::string line = std::to_string(t.id);
    // Each trace becomes one line of its id and its key=value pairs in order, so a pair with an
    // empty value shows as "BEG=".
    for (const auto &kv : t.pairs) line += " " + kv.first + "=" + kv.second;
    seen.push_back(line);
  }
  // This must be an assertion that stops the test, since the lines below index four entries. They
  // nest: 301 opens, 302 opens and closes, 301 closes.
  ASSERT_EQ(seen.size(), 4u);
  // Eleven characters cover the id and the first pair; what follows them is left unchecked.
  EXPECT_EQ(seen[0].substr(0, 11), "301 BEG=IN ");
  EXPECT_EQ(seen[1], "302 BEG= TAPSCURSTPTAP=ais TAPSREFSTPTAP=");
  EXPECT_EQ(seen[2], "302 END= RES=MATCH");
  EXPECT_EQ(seen[3].substr(0, 11), "301 END=OUT");
}

// A recorded prompt in the middle of a sentence collapses into a pause of
// length 1; the markers of its positions go to the position after it.
TEST_F(Walk, RecordedPromptsAreRemoved) {
  struct Row {
    const char *name;
    LdSentence sentence;
    std::string phonemes;
    std::vector<TAMR_U32> pauses, markers;
  };
  const LdMarker start = kxtest::NumberMarker(MARKER_WORD, 0);
  // Placed at position 2, where the recorded prompt begins, so it has to move when the prompt's
  // phones go.
  const LdMarker audio = kxtest::AudioMarker(2, "x-parlovane-speechbase://base#7");
  // In "#a#a#" the pause of 1 stands at index 2 and the audio marker counts at index 3, on the
  // following "a". At either end of the sentence the edge pause serves and no further one is
  // added; at the end it takes the marker too. After a silence of 30 that pause is kept with its
  // length instead of becoming 1.
  const Row rows[] = {
      {"in the middle after a phoneme",
       Sentence({Word("a"), Word("is", 2, WORD_BEG_REC_PROMPT), Word("t", 5, WORD_REC_PROMPT), Word("a", 7)},
                {start, audio}),
       "#a#a#", {0, 0, 1, 0, 0}, {1, 0, 0, 1, 0}},
      // The normaliser's token records sort between a prompt's words; the
      // walk skips them and the prompt goes on.
      {"with token records between its words",
       Sentence({Word("a"), Word("is", 2, WORD_BEG_REC_PROMPT), Word("", 2, WORD_INT_TN), Word("", 2, WORD_USER_TN),
                 Word("t", 5, WORD_REC_PROMPT), Word("a", 7)},
                {start, audio}),
       "#a#a#", {0, 0, 1, 0, 0}, {1, 0, 0, 1, 0}},
      {"at the start", Sentence({Word("is", 0, WORD_BEG_REC_PROMPT), Word("a", 3)}), "#a#", {0, 0, 0}, {0, 0, 0}},
      {"at the end", Sentence({Word("a"), Word("is", 2, WORD_BEG_REC_PROMPT)}, {start, audio}), "#a#", {0, 0, 0},
       {1, 0, 1}},
      {"after a pause", Sentence({Silent(Word("a"), 30), Word("is", 2, WORD_BEG_REC_PROMPT), Word("t", 5)}),
       "#a#t#", {0, 0, 30, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Run(row.sentence), 0u);
    EXPECT_EQ(Phonemes(), row.phonemes);
    EXPECT_EQ(Layer(US_F_PAUSE), row.pauses);
    EXPECT_EQ(Layer(US_F_MARKERS), row.markers);
    // The removed words must not leave prescribed units behind on the positions that remain.
    for (TAMR_S32 u : Units()) EXPECT_EQ(u, US_UNIT_FREE);
  }
}

}  // namespace
}  // namespace featest
