// Prompt insertion (the back-end check that ends it puts a phrase record in
// front of the first word and gives phrase records the spans of the words
// after them): prompt words with their fields, unit ids of add-on
// databases, pauses and phrase words, "external" silences, NLU features,
// text alignment with and without ALV tables, the chunk split, recorded
// prompts, user prompts and the prompt-id event.
#include <gtest/gtest.h>

#include "activeprompt_env.h"
#include "backend/waveform/audioinsertion/audiofetch.h"
#include "platform/paramc.h"

namespace {

using aptest::Sentence;
using kxtest::LdWord;
using kxtools::ApdbPrompt;
using kxtools::ApdbSpec;
using kxtools::ApdbWord;

// An empty list adds no group, so the position of a group depends on the arguments: with recorded
// prompts alone, the recorded group is number 0, which is why those tests also insert from group
// 0.
ApdbSpec Spec(const std::vector<ApdbPrompt> &text, const std::vector<ApdbPrompt> &recorded = {},
              std::vector<std::pair<std::string, std::string>> attrs = {}) {
  ApdbSpec s = aptest::BaseSpec();
  s.attributes.emplace_back("AllPunctuation", ".,");
  for (const auto &a : attrs) s.attributes.push_back(a);
  if (!text.empty()) s.groups.push_back({false, text});
  if (!recorded.empty()) s.groups.push_back({true, recorded});
  return s;
}

// Prompt "P" with one word per transcription (units k, pauses as given).
ApdbPrompt Prompt(const std::string &system, const std::vector<std::string> &phons,
                  const std::vector<uint16_t> &pauses = {}) {
  ApdbPrompt p;
  p.name = "P";
  p.system = system;
  p.user = system;
  std::string phonetic;
  for (size_t k = 0; k < phons.size(); ++k) {
    ApdbWord w;
    w.phonetic = phons[k];
    // Word k owns exactly one unit, at index k, whose id is 5 + k: the first word gets unit 5, the
    // second unit 6.
    w.firstUnit = (uint16_t)k;
    w.unitCount = 1;
    // Words beyond the end of `pauses` get 0xFFFF, the unspecified pause, which is different from
    // an explicit pause of 0.
    w.pause = k < pauses.size() ? pauses[k] : 0xFFFF;
    p.words.push_back(w);
    p.units.push_back((uint32_t)(5 + k));
  }
  p.phonetic = "";
  return p;
}

// Gives each word the transcription "x", so a word the insertion left alone shows up as phon='x'
// in the expected strings. A null `nlu` leaves that field unset.
LdWord Dct(TAMR_U16 from, TAMR_U16 to, const char *nlu = nullptr) {
  LdWord w = kxtest::Word("x", from);
  w.to = to;
  if (nlu != nullptr) w.nlu = nlu;
  return w;
}

// Calls the insertion directly, without any matching, so the caller names the region by start and
// length. It takes the first prompt of the group and passes the SYNC marker's position along as
// the base.
TAMR_ERROR Insert(Sentence &st, TAMR_U32 group, TAMR_U32 start, TAMR_U32 length, TAMR_S16 *shift) {
  ActivePrompt p = st.Prompt(group, 0);
  return tts_kx_activeprompt_Insert(&p, start, length, st.markers[0].curPos, &st.text, &st.markers, &st.count, 1,
                                    st.chunks, &st.lingdb, shift);
}

TEST(PromptInsert, AlignmentWithoutTables) {
  struct Case {
    const char *what;
    std::string system, text;
    TAMR_U32 length;
    std::vector<std::string> phons;
    std::vector<LdWord> words;
    std::string textAfter, wordsAfter, chunks;
    TAMR_S16 shift;
  };
  // Expected words read type@from-to. Phrase records have type 15, the first prompt word 13, later
  // prompt words 11 and untouched words 4. In the second case each placeholder is a space and a
  // two-byte character, 3 bytes, so two of them give a shift of 6: the text grows from 5 to 11
  // bytes, the inactive chunk is 2 + 6 = 8 long and "x" moves from 4 to 10. The full stop, part of
  // the replaced word, ends up in the last prompt word, 6-9.
  const Case cases[] = {
      {"three words to two: the first two joined",
       "aa bb cc",
       "aa bb cc.",
       8,
       {"p1", "p2"},
       {Dct(0, 2), Dct(3, 5), Dct(6, 9)},
       "aa-bb cc.",
       "15@0-9{tntag='T' sil=200 prio=0} 13@0-5{phon='p1' pos='*' sil=0} 11@6-9{phon='p2' pos='*' sil=0}",
       "i[0,8)a[8,1)",
       0},
      {"one word to three: two placeholders before the full stop",
       "ab",
       "ab. x",
       2,
       {"p1", "p2", "p3"},
       {Dct(0, 3), Dct(4, 5)},
       "ab \xC2\xA7 \xC2\xA7. x",
       "15@0-11{tntag='T' sil=200 prio=0} 13@0-2{phon='p1' pos='*' sil=0} 11@3-5{phon='p2' pos='*' sil=0} "
       "11@6-9{phon='p3' pos='*' sil=0} 4@10-11{phon='x'}",
       "i[0,8)a[8,3)",
       6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({Prompt(c.system, c.phons)})), 0u);
    st.Set(c.text, {}, c.words);
    TAMR_S16 shift = 0;
    // Taken before the insertion, which changes the text in place of the old one.
    const size_t before = st.Text().size();
    ASSERT_EQ(Insert(st, 0, 0, c.length, &shift), 0u);
    EXPECT_EQ(st.Text(), c.textAfter);
    EXPECT_EQ(st.Words(), c.wordsAfter);
    EXPECT_EQ(st.Chunks(), c.chunks);
    EXPECT_EQ(shift, c.shift);
    // Both sizes are made signed first, since a shrinking text would wrap around in an unsigned
    // subtraction.
    EXPECT_EQ((long)st.Text().size() - (long)before, shift) << "the shift counts the bytes added";
  }
}

TEST(PromptInsert, AlignmentFromTables) {
  Sentence st;
  ApdbPrompt p = Prompt("aa bb cc", {"p1", "p2"});
  // Without a table, three words to two joins the first two, as in the test above. Here "bb" and
  // "cc" are joined instead, which shows that the alignment came from the table.
  p.alignment = std::vector<uint8_t>{1, 1};
  ASSERT_EQ(st.OpenDb(Spec({p})), 0u);
  st.Set("aa bb cc", {}, {Dct(0, 2), Dct(3, 5), Dct(6, 8)});
  TAMR_S16 shift = 0;
  ASSERT_EQ(Insert(st, 0, 0, 8, &shift), 0u);
  EXPECT_EQ(st.Text(), "aa bb-cc");
  EXPECT_EQ(st.Words(), "15@0-8{tntag='T' sil=200 prio=0} 13@0-2{phon='p1' pos='*' sil=0} 11@3-8{phon='p2' pos='*' sil=0}");
}

TEST(PromptInsert, PromptWordFieldsAndAddonUnits) {
  Sentence st;
  ApdbPrompt p = Prompt("ab", {"\"{b"});
  p.units = {5};
  // The add-on name is also the suffix of the two voice parameters set below, and the second
  // attribute makes index 0 of `u8v` the WordPrm column.
  ApdbSpec s = Spec({p}, {}, {{"AddonName", "Extra"}, {"IdxU8V:WordPrm", "0"}});
  s.groups[0].prompts[0].words[0].u8v = {3};
  // Has to agree with the three units assigned next, since the word's units are found by first
  // index and count.
  s.groups[0].prompts[0].words[0].unitCount = 3;
  // Three kinds of unit: 5 gets the add-on offset and becomes 5 + 1000 = 1005, 0xFFFFFFFF passes
  // through unchanged, and 0x80000001 comes out as 0xFFFFFFFF.
  s.groups[0].prompts[0].units = {5, 0xFFFFFFFFu, 0x80000001u};
  ASSERT_EQ(st.OpenDb(s), 0u);
  // Set after the database is open, so the expected 1005 also shows that the offset is not fixed
  // at opening time.
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(st.env.Paramc(), "voiceaddonoffset.Extra", 1000), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(st.env.Paramc(), "voiceaddonusage.Extra", 1), 0u);
  st.Set("ab", {}, {Dct(0, 2)});
  TAMR_S16 shift = 0;
  ASSERT_EQ(Insert(st, 0, 0, 2, &shift), 0u);
  const TAMR_U16 w = st.WordId(1);  // after the phrase record the check puts first
  EXPECT_EQ(st.Units(w), (std::vector<TAMR_U32>{1005, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  // The number 3 from the `u8v` column is stored as text.
  EXPECT_EQ(st.Field(w, LD_W_PRM), "3");
  EXPECT_EQ(st.Field(w, LD_W_CGN), "*");
  EXPECT_EQ(st.Field(w, LD_W_SPTCHK), "\"{b");
  EXPECT_EQ(st.Field(w, LD_W_PHON), "\"{b");
  // Event 14 names the prompt.
  ASSERT_FALSE(st.env.log.Events().empty());
  const auto &e = st.env.log.Events().back();
  EXPECT_EQ(e.id, 14u);
  ASSERT_EQ(e.pairs.size(), 1u);
  EXPECT_EQ(e.pairs[0].first, "APID");
  EXPECT_EQ(e.pairs[0].second, "weather::P");
}

TEST(PromptInsert, PausesAndPhraseWords) {
  struct Case {
    const char *what;
    std::vector<uint16_t> pauses;
    std::vector<uint8_t> phraseBoundaries;  // empty: no column
    LdWord lastReplaced;
    bool phraseAfter;
    std::string words;
  };
  // The two candidates for the last replaced word cover the same span but differ in silence, 300
  // against 120, so the expected value tells whether the prompt's pause or the replaced word's
  // silence won.
  LdWord external = Dct(3, 5);
  external.silence = 300;
  external.siltype = "external";
  LdWord plain = Dct(3, 5);
  plain.silence = 120;
  // The prompt replaces "ab cd" in "ab cd ef". In the first case the pause of 200 after "ab"
  // splits the phrase: the first record ends at 3 and a new one starts there with sil=200 prio=1.
  // In the fourth, the last pause of 40 turns the following phrase record from sil=0 prio=3 into
  // sil=40 prio=1. The external silence of 300 outranks that same 40 and leaves the following
  // record as it was. In these strings the closing phrase is tagged T and the ones before it P.
  const Case cases[] = {
      {"a pause makes a phrase word of priority 1", {200, 0}, {}, plain, false,
       "15@0-3{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=200} 15@3-8{tntag='T' sil=200 prio=1} "
       "11@3-5{phon='b' pos='*' sil=0} 4@6-8{phon='x'}"},
      {"no pause on the last word deletes the phrase word after", {0, 0}, {}, plain, true,
       "15@0-8{tntag='T' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 11@3-5{phon='b' pos='*' sil=0} 4@6-8{phon='x'}"},
      {"an unspecified last pause keeps the replaced word's", {0, 0xFFFF}, {}, plain, true,
       "15@0-6{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 11@3-5{phon='b' pos='*' sil=120} "
       "15@6-8{tntag='T' sil=0 prio=3} 4@6-8{phon='x'}"},
      {"the phrase word after takes the last word's boundary", {0, 40}, {}, plain, true,
       "15@0-6{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 11@3-5{phon='b' pos='*' sil=40} "
       "15@6-8{tntag='T' sil=40 prio=1} 4@6-8{phon='x'}"},
      {"an external silence stays on the last word", {0, 40}, {}, external, true,
       "15@0-6{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 11@3-5{phon='b' pos='*' sil=300} "
       "15@6-8{tntag='T' sil=0 prio=3} 4@6-8{phon='x'}"},
      {"boundary 2 without a pause", {500, 0}, {2, 0}, plain, false,
       "15@0-3{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 15@3-6{tntag='P' sil=0 prio=2} "
       "11@3-5{phon='b' pos='*' sil=1} 15@6-8{tntag='T' sil=1 prio=1} 4@6-8{phon='x'}"},
      {"boundary 4 keeps the pause", {0, 0}, {4, 1}, plain, false,
       "15@0-3{tntag='P' sil=200 prio=0} 13@0-2{phon='a' pos='*' sil=0} 15@3-6{tntag='P' sil=0 prio=4} "
       "11@3-5{phon='b' pos='*' sil=1} 15@6-8{tntag='T' sil=1 prio=1} 4@6-8{phon='x'}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    std::vector<std::pair<std::string, std::string>> attrs;
    ApdbPrompt p = Prompt("ab cd", {"a", "b"}, c.pauses);
    // The column is declared only for cases that fill it. The loop reads one boundary for each
    // prompt word, so a case that gives any must give two.
    if (!c.phraseBoundaries.empty()) {
      attrs.emplace_back("IdxU8V:PhrsBnd", "0");
      for (size_t k = 0; k < p.words.size(); ++k) p.words[k].u8v = {c.phraseBoundaries[k]};
    }
    ASSERT_EQ(st.OpenDb(Spec({p}, {}, attrs)), 0u);
    std::vector<LdWord> words = {Dct(0, 2), c.lastReplaced};
    if (c.phraseAfter) {
      // Stands between the replaced words and the last word, because the order of this list is the
      // order in the sentence. Its priority of 3 and silence of 0 make any change by the insertion
      // visible.
      LdWord ph = kxtest::Phrase(3);
      ph.from = 6;
      ph.to = 8;
      ph.silence = 0;
      words.push_back(ph);
    }
    words.push_back(Dct(6, 8));
    st.Set("ab cd ef", {}, words);
    TAMR_S16 shift = 0;
    ASSERT_EQ(Insert(st, 0, 0, 5, &shift), 0u);
    EXPECT_EQ(st.Words(), c.words);
    // Word 2 is the last prompt word, after the leading phrase record and the first prompt word.
    // The silence type has to survive together with the silence.
    if (c.lastReplaced.siltype) {
      EXPECT_EQ(st.Field(st.WordId(2), LD_W_SILTYPE), "external");
    }
  }
}

TEST(PromptInsert, NluFeaturesFollowThePromptWords) {
  {
    SCOPED_TRACE("one word to two: an open range continues");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({Prompt("ab", {"a", "b"})})), 0u);
    // The range S_city starts on the single word, so the first prompt word keeps S_ and the second
    // continues it with I_. The plain feature k=1 is copied to both.
    st.Set("ab", {}, {Dct(0, 2, "S_city=x;k=1")});
    TAMR_S16 shift = 0;
    ASSERT_EQ(Insert(st, 0, 0, 2, &shift), 0u);
    EXPECT_EQ(st.Field(st.WordId(1), LD_W_NLU), "S_city=x;k=1");
    EXPECT_EQ(st.Field(st.WordId(2), LD_W_NLU), "I_city=x;k=1");
  }
  {
    SCOPED_TRACE("three words to one: ranges purged");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({Prompt("ab cd ef", {"a"})})), 0u);
    // All three words collapse into one, which must both open and close the range: S_a and E_a
    // stay, the inner I_a is dropped, and the plain feature x=1 moves to the front.
    st.Set("ab cd ef", {}, {Dct(0, 2, "S_a;x=1"), Dct(3, 5, "I_a"), Dct(6, 8, "E_a")});
    TAMR_S16 shift = 0;
    ASSERT_EQ(Insert(st, 0, 0, 8, &shift), 0u);
    EXPECT_EQ(st.Text(), "ab-cd-ef");
    EXPECT_EQ(st.Field(st.WordId(1), LD_W_NLU), "x=1;S_a;E_a");
  }
}

TEST(PromptInsert, RecordedPrompts) {
  struct Case {
    const char *what;
    bool speechBase;
    std::string markers;
    std::string words;
    std::string chunks;
  };
  const Case cases[] = {
      {"speech base: prefix and unit", true, "26@2+0:x-parlovane-speechbase://apdb/cs/Demovox/weather/f22#4",
       "4@0 14@2 12@5 4@9", "a[0,2)i[2,5)a[7,2)"},
      {"no fetcher: nothing inserted", false, "", "4@0 4@2 4@5 4@9", "a[0,9)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    if (c.speechBase) {
      // The stream and the frequency are in place before the database is opened. The stream name
      // is lower case, while the URI expected in the marker keeps the capital in "Demovox".
      st.files.Add("apdb/cs/demovox/weather/f22", "x");
      ASSERT_EQ(tts_kx_paramc_ParamSetStr(st.env.Paramc(), "frequencyhz", "22050"), 0u);
    }
    ApdbPrompt r;
    r.name = "R";
    r.system = "ab cd";
    // Becomes the number after the # in the expected marker.
    r.recording = 4;
    ASSERT_EQ(st.OpenDb(Spec({}, {r}), "", "apdb/x"), 0u);
    // Words with nothing but a start, so that Words() prints just type@from and the change of type
    // from 4 to 14 and 12 stands out.
    auto bare = [](TAMR_U16 from) {
      LdWord w;
      w.from = from;
      return w;
    };
    st.Set("x ab cd y", {}, {bare(0), bare(2), bare(5), bare(9)});
    TAMR_S16 shift = 0;
    // Bytes 2 to 6 are "ab cd", which splits the nine-byte chunk into a[0,2), i[2,5) and a[7,2).
    // The marker sits at the start of the region with length 0, and the text itself is not
    // altered.
    ASSERT_EQ(Insert(st, 0, 2, 5, &shift), 0u);
    EXPECT_EQ(st.Markers(), c.markers);
    EXPECT_EQ(st.Words(), c.words);
    EXPECT_EQ(st.Chunks(), c.chunks);
    EXPECT_EQ(st.Text(), "x ab cd y");
    ASSERT_FALSE(st.env.log.Events().empty());
    // The event is logged in both cases, even when no audio could be inserted.
    EXPECT_EQ(st.env.log.Events().back().pairs[0].second, "weather::R");
  }
}

// A fetcher that answers every URI with one task name.
struct FakeFetcher {
  // The handle carries the address of the fake. The URI is stored before the failure branch so
  // that the test can check it for both outcomes, and a failure leaves `task` untouched.
  static TAMR_ERROR Fetch(KX_HSAFE h, const char *uri, const char *, KX_HSAFE, const char **task) {
    FakeFetcher *f = static_cast<FakeFetcher *>(h.pHandleData);
    f->uri = uri;
    if (f->fail) return 0x80000001u;
    *task = "__TAMR_1_chime";
    return 0;
  }
  std::string uri;
  bool fail = false;
};

TEST(PromptInsert, RecordedPromptsThroughTheFetcher) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed fetch" : "fetched");
    Sentence st;
    ApdbPrompt r;
    r.name = "Chime";
    r.system = "ab";
    // The prefix and suffix in the content type are put around the prompt's name to form the URI
    // checked below.
    ASSERT_EQ(st.OpenDb(Spec({}, {r}), "t;uriprefix=http://h/;urisuffix=.wav", "apdb/x"), 0u);
    ITFAudioUri table{};
    table.Fetch = FakeFetcher::Fetch;
    FakeFetcher fetcher;
    fetcher.fail = fail;
    // The owner holds only the addresses of these locals, so they have to live through the
    // insertion.
    st.env.owner.pAudioFetcher = &table;
    st.env.owner.hAudioFetcher = KX_HSAFE{&fetcher, 0};
    st.Set("ab", {}, {Dct(0, 2)});
    TAMR_S16 shift = 0;
    // A failed fetch is not an error of the insertion: the code is still 0 and only the marker is
    // absent.
    ASSERT_EQ(Insert(st, 0, 0, 2, &shift), 0u);
    EXPECT_EQ(fetcher.uri, "http://h/Chime.wav");
    EXPECT_EQ(st.Markers(), fail ? "" : "26@0+0:__TAMR_1_chime");
  }
}

TEST(PromptInsert, UserPromptRegionFromItsPrWord) {
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec({Prompt("ab", {"a"})})), 0u);
  LdWord pr = kxtest::Word("", 2, WORD_INT_TN);
  pr.to = 4;
  pr.tntag = "_PR_";
  LdWord ab = Dct(2, 4);
  st.Set("x ab, y", {}, {Dct(0, 1), pr, ab, Dct(6, 7)});
  TAMR_S16 shift = 0;
  // The length of 0 names no region, so it has to come from the _PR_ word at position 2. The
  // inactive chunk then runs four bytes from there and leaves "y" at 6 active. The _PR_ word stays
  // in the sentence, behind the prompt word.
  ASSERT_EQ(Insert(st, 0, 2, 0, &shift), 0u);
  EXPECT_EQ(st.Chunks(), "a[0,2)i[2,4)a[6,1)");
  EXPECT_EQ(st.Words(), "15@0-7{tntag='T' sil=200 prio=0} 4@0-1{phon='x'} 13@2-5{phon='a' pos='*' sil=0} 6@2-4{phon='' tntag='_PR_'} 4@6-7{phon='x'}");
}

}  // namespace

namespace {

// Every allocation of an insertion failing in turn: a clean code, never a
// crash or a leak.
TEST(PromptInsert, FaultSweep) {
  bool completed = false;
  // Each round rebuilds everything and fails a later allocation. The sweep ends at the first n
  // that is never reached, which means every allocation of the call has had its turn; `completed`
  // guards against stopping at the limit of 400 instead.
  for (long n = 1; n < 400 && !completed; ++n) {
    SCOPED_TRACE(n);
    Sentence st;
    // One word becomes three, with a pause and an NLU range, so that the text, the words, the
    // phrase records and the features all have to change in one call.
    ApdbPrompt p = Prompt("ab", {"p1", "p2", "p3"}, {100, 0, 0});
    ASSERT_EQ(st.OpenDb(Spec({p})), 0u);
    st.Set("ab. x", {}, {Dct(0, 3, "S_a"), Dct(4, 5)});
    ActivePrompt ap = st.Prompt(0, 0);
    TAMR_S16 shift = 0;
    // Armed only now, so that building the sentence and opening the database cannot be what fails.
    st.heap.FailAt(n);
    const TAMR_ERROR rc = tts_kx_activeprompt_Consult(&ap, "*", &st.text, &st.markers, &st.count, st.chunks,
                                                      &st.lingdb, &shift);
    // Read before the heap is disarmed, and disarmed before the checks and the destructor of `st`
    // use it again.
    const bool failed = st.heap.Failed();
    st.heap.FailAt(0);
    if (!failed) {
      EXPECT_EQ(rc, 0u);
      completed = true;
    } else {
      // A call may also succeed despite a failed allocation. Otherwise the masks compare only the
      // low bits of the code, so the higher bits are free to differ.
      EXPECT_TRUE(rc == 0 || (rc & 0x1fffu) == 0x0a || (rc & 0xffffu) == 0x200a) << std::hex << rc;
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace

namespace {

TEST(PromptInsert, SpeechBaseWithoutPrefixInsertsNothing) {
  Sentence st;
  ApdbPrompt r;
  r.name = "R";
  r.system = "ab";
  ASSERT_EQ(st.OpenDb(Spec({}, {r}), "", "apdb/x"), 0u);
  st.db->u32UriMode = KX_APDB_URI_SPEECHBASE;
  // The state is forced by hand after opening. The prefix goes back to the heap and its pointer
  // becomes null, so closing the database does not meet a freed block.
  tts_kx_heap_Free(st.env.Heap(), st.db->pUriPrefix);
  st.db->pUriPrefix = nullptr;
  st.Set("ab cd", {}, {Dct(0, 2), Dct(3, 5)});
  TAMR_S16 shift = 0;
  // The missing prefix is not reported as an error: the sentence keeps its single chunk, its words
  // and its length, yet the prompt event is still logged.
  ASSERT_EQ(Insert(st, 0, 0, 2, &shift), 0u);
  EXPECT_EQ(st.Markers(), "");
  EXPECT_EQ(st.Chunks(), "a[0,5)");
  EXPECT_EQ(st.Words(), "4@0-2{phon='x'} 4@3-5{phon='x'}");
  EXPECT_EQ(shift, 0);
  ASSERT_FALSE(st.env.log.Events().empty());
  EXPECT_EQ(st.env.log.Events().back().id, 14u);
}

}  // namespace
