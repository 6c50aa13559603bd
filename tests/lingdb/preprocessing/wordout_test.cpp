// What the word parser writes for a portion: phonetic input with its
// orthography (golden table), the words of NTS and IPA input, and the
// finishing of every portion (settings at the portion's start, clipping,
// closing of phonetic regions, NLU markers, empty portions, the MarkerT
// records of the stream).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "streams/marker.h"
#include "wordpar_fixture.h"

namespace {

struct OutCase {
  const char *name;
  std::string text;
  const char *markers;
  std::string expectedText;
  const char *expectedMarkers;
};

void RunTable(const OutCase *cases, size_t n, const std::string &system = "") {
  for (size_t i = 0; i < n; ++i) {
    const OutCase &k = cases[i];
    SCOPED_TRACE(k.name);
    wptest::Direct d;
    ASSERT_EQ(d.Open({}, system), 0u);
    const wptest::Out o = d.Portion(k.text, k.markers);
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(o.text, k.expectedText);
    EXPECT_EQ(o.markers, k.expectedMarkers);
  }
}

const std::string kPlaceholder = " \xC2\xA7";

}  // namespace

TEST(WordParserOutput, PhoneticInputWithOrthography) {
  const OutCase cases[] = {
      {"three phonetic words under one orthographic word", "a#b#c", "16384@0+5>0:5 7@0+0>0=43[cat/1]",
       "cat" + kPlaceholder + kPlaceholder, "16384@0+5>0:9 34@0+0>0='a#b#c' 1@0+5>0:3 21@5+0>9='normal'"},
      {"one phonetic word under three: joined by '-'", "a", "16384@0+1>0:1 7@0+0>0=43[ New York City /1]",
       "New-York-City", "16384@0+1>0:13 34@0+0>0='a' 1@0+1>0:13 21@1+0>13='normal'"},
      {"subtype 0: the orthography alone, the marker gone", "a#b", "16384@0+3>0:3 7@0+0>0=43[cat/0]", "cat",
       "16384@0+3>0:3 1@0+3>0:3"},
      {"subtype 0 over two words: one word over their input", "a b", "16384@0+3>0:3 7@0+0>0=43[cat/0]", "cat",
       "16384@0+3>0:3 1@0+3>0:3"},
      {"glued to the previous word: a space, and a word of its own", "xa#b", "16384@0+4>0:4 7@1+0>1=43[cat dog/1]",
       "x cat dog", "16384@0+4>0:9 1@0+1>0:1 34@1+0>2='a#b' 1@1+3>2:3 21@1+0>9='normal'"},
      {"glued, with a setting inside the input: it moves with the input", "xa#b",
       "16384@0+4>0:4 21@1+0>1='spell' 7@1+0>1=43[cat/1] 21@2+0>2='normal'", "x cat" + kPlaceholder,
       "16384@0+4>0:8 1@0+1>0:1 21@1+0>1='spell' 34@1+0>2='a#b' 1@1+3>2:3 21@2+0>2='normal' 21@2+0>8='spell'"},
      {"region closed by the orthographic marker", "a#b sat", "16384@0+7>0:7 7@0+0>0=43[cat/1] 7@3+0>3=15",
       "cat" + kPlaceholder + " sat",
       "16384@0+7>0:10 34@0+0>0='a#b' 1@0+3>0:3 21@3+0>6='normal' 7@3+0>6=15 1@4+3>7:3"},
      {"the reading restored is the last SET_TN before", "a#b", "16384@0+3>0:3 21@0+0>0='spell' 7@0+0>0=43[cat/1]",
       "cat" + kPlaceholder, "16384@0+3>0:6 21@0+0>0='spell' 34@0+0>0='a#b' 1@0+3>0:3 21@3+0>6='spell'"},
      {"a SET_TN already after the input is kept", "a#b x",
       "16384@0+5>0:5 7@0+0>0=43[cat/1] 21@3+0>3='spell' 7@3+0>3=15", "cat" + kPlaceholder + " x",
       "16384@0+5>0:8 34@0+0>0='a#b' 1@0+3>0:3 21@3+0>6='spell' 7@3+0>6=15 1@4+1>7:1"},
      {"W&Z+ input without orthography is left alone", "a#b", "16384@0+3>0:3 7@0+0>0=43", "a#b",
       "16384@0+3>0:3 7@0+0>0=43 1@0+3>0:3"},
      {"a portion without phonetic input is written unchanged", "the cat", "16384@0+7>0:7", "the cat",
       "16384@0+7>0:7 1@0+3>0:3 1@4+3>4:3"},
  };
  RunTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(WordParserOutput, WordsOfNtsAndIpaInputAreOneWord) {
  // NTS and IPA text is rewritten into W&Z+ as a whole: its words become
  // one word over the new text.
  const std::string system =
      "[nts_enu]\nsh\tS\na\tA\nk\tk\no\tO\n\\x11\t_\n"
      "[ipa_enu]\n\xca\x83\tS\ni\ti\np\tp\n\\x11\t_\n";
  const OutCase cases[] = {
      {"NTS", "sha ko", "16384@0+6>0:6 7@0+0>0=70", "SA_kO", "16384@0+6>0:5 7@0+0>0=43 1@0+6>0:5"},
      {"IPA, then orthographic text", "\xca\x83i pi end", "16384@0+10>0:10 7@0+0>0=71 7@6+0>6=15",
       "Si_pi end", "16384@0+10>0:9 7@0+0>0=43 1@0+6>0:5 7@6+0>5=15 1@7+3>6:3"},
      {"NTS input glued between two words: a word of its own", "xshako", "16384@0+6>0:6 7@1+0>1=70 7@4+0>4=15",
       "xSAko", "16384@0+6>0:5 1@0+1>0:1 7@1+0>1=43 1@1+3>1:2 7@4+0>3=15 1@4+2>3:2"},
  };
  RunTable(cases, sizeof cases / sizeof cases[0], system);
}

TEST(WordParserOutput, LastSettingWinsAtThePortionStart) {
  const OutCase cases[] = {
      {"SET_TN and SET_TYPE_OF_INPUT pairs", "ab",
       "16384@0+2>0:2 21@0+0>0='spell' 999@0+4>0 21@0+0>0='normal' 7@0+0>0=16 7@0+0>0=15", "ab",
       "16384@0+2>0:2 21@0+0>0='normal' 7@0+0>0=15 1@0+2>0:2"},
      {"inside the portion both stay, REF goes", "ab cd",
       "16384@0+5>0:5 21@3+0>3='spell' 21@3+0>3='normal' 999@4+2>4", "ab cd",
       "16384@0+5>0:5 1@0+2>0:2 21@3+0>3='spell' 21@3+0>3='normal' 1@3+2>3:2"},
  };
  RunTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(WordParserOutput, ClippingAndClosingOfRegions) {
  const OutCase cases[] = {
      {"SET_LANG reaching beyond the portion is cut", "ab cd", "16384@0+5>0:5 36@0+0>0:9='deu'", "ab cd",
       "16384@0+5>0:5 1@0+2>0:2 36@0+0>0:5='deu' 1@3+2>3:2"},
      {"SET_TYPE_OF_INPUT after the text moves to its end", "ab", "16384@0+2>0:2 7@1+0>8=16", "ab",
       "16384@0+2>0:2 1@0+2>0:2 7@1+0>2=16"},
      {"phonetic region closed before a new type", "ab cd", "16384@0+5>0:5 7@0+0>0=43 7@3+0>3=16", "ab cd",
       "16384@0+5>0:5 7@0+0>0=43 1@0+2>0:2 7@3+0>3=15 7@3+0>3=16 1@3+2>3:2"},
      {"closed by an orthographic marker: nothing added", "ab cd", "16384@0+5>0:5 7@0+0>0=43 7@3+0>3=15",
       "ab cd", "16384@0+5>0:5 7@0+0>0=43 1@0+2>0:2 7@3+0>3=15 1@3+2>3:2"},
  };
  RunTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(WordParserOutput, NluMarkers) {
  const OutCase cases[] = {
      {"BEGIN, END, NEW and BRK", "aa bb cc",
       "16384@0+8>0:8 55@0+0>0='x' 56@3+0>3='x' 57@6+0>6='a:b' 54@8+0>8='p'", "aa bb cc",
       "16384@0+8>0:8 55@0+0>0='x' 51@0+0>0='S_x' 51@0+2>0:2='E_x' 1@0+2>0:2 56@3+0>3='x' 51@3+2>3:2='R_a' "
       "1@3+2>3:2 57@6+0>6='a:b' 51@6+0>6='S_a:b' 51@6+2>6:2='BND:p' 1@6+2>6:2 54@8+0>8='p'"},
      {"END and NEW before any word: only the NEW's own range", "aa", "16384@0+2>0:2 56@0+0>0='x' 57@0+0>0='n'",
       "aa", "16384@0+2>0:2 56@0+0>0='x' 57@0+0>0='n' 51@0+0>0='S_n' 1@0+2>0:2"},
      {"NEW without ':' is its own range name", "aa bb", "16384@0+5>0:5 57@3+0>3='n'", "aa bb",
       "16384@0+5>0:5 51@0+2>0:2='R_n' 1@0+2>0:2 57@3+0>3='n' 51@3+0>3='S_n' 1@3+2>3:2"},
  };
  RunTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(WordParserOutput, EmptyPortions) {
  wptest::Direct d;
  ASSERT_EQ(d.Open(), 0u);
  // A SYNC marker alone and no text: nothing at all.
  wptest::Out o = d.Portion("", "16384@5+0>0");
  EXPECT_EQ(o.rc, 0u);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.markers, "");
  // With one marker more both markers are written.
  o = d.Portion("", "16384@5+8>0 29@5+8>0='m'");
  EXPECT_EQ(o.rc, 0u);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.markers, "16384@5+8>0 29@5+8>0='m'");
  // Positions follow the output stream from portion to portion.
  o = d.Portion("ab", "16384@13+2>0:2");
  EXPECT_EQ(o.markers, "16384@13+2>0:2 1@13+2>0:2");
  o = d.Portion("c", "16384@15+1>2:1");
  EXPECT_EQ(o.markers, "16384@15+1>2:1 1@15+1>2:1");
}

TEST(WordParserOutput, MarkerRecordsOfTheStream) {
  static_assert(sizeof(MarkerT) == 32 && offsetof(MarkerT, type) == 0 && offsetof(MarkerT, refPos) == 4 &&
                offsetof(MarkerT, refLen) == 8 && offsetof(MarkerT, curPos) == 12 && offsetof(MarkerT, curLen) == 16 &&
                offsetof(MarkerT, arg) == 24);
  wptest::Direct d;
  ASSERT_EQ(d.Open({{"pp_sentpar_posrefoffset", "7"}}), 0u);
  ASSERT_EQ(d.WriteText("hi"), 0u);
  ASSERT_EQ(d.WriteMarkers("16384@0+9>0:2 29@0+7>0='mark7'"), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(d.env.Process(0, &result), 0u);
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(d.env.Ss()->ReadDirectStart(d.env.Reader(1), &p, &n), 0u);
  ASSERT_EQ(n, 3 * 32u);
  const auto *b = static_cast<const unsigned char *>(p);
  auto u32 = [&](size_t at) {
    TAMR_U32 v = 0;
    std::memcpy(&v, b + at, 4);
    return v;
  };
  // SYNC, bookmark, word: type, reference span, current span, zero padding.
  const TAMR_U32 expected[3][6] = {{16384, 0, 9, 0, 2, 0}, {29, 0, 7, 0, 0, 0}, {1, 7, 2, 0, 2, 0}};
  for (int r = 0; r < 3; ++r)
    for (int f = 0; f < 6; ++f) EXPECT_EQ(u32(32 * r + 4 * f), expected[r][f]) << "record " << r << " field " << f;
  const char *arg = nullptr;
  std::memcpy(&arg, b + 32 + 24, sizeof arg);
  ASSERT_NE(arg, nullptr);
  EXPECT_STREQ(arg, "mark7");
  EXPECT_TRUE(d.heap.IsLive(arg));  // the stream's own copy
  ASSERT_EQ(d.env.Ss()->ReadDirectEnd(d.env.Reader(1), n), 0u);
}

TEST(WordParserOutput, PhoneticInputThroughTheThreeParsers) {
  // Two sentences with phonetic input and its orthography: the input spans
  // of the escape sequences go to SET_PHON, those of the phonetic text to
  // the word of its orthography, and the second input is closed like the
  // first.
  wptest::Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<wptest::Out> outs =
      c.Run("The \x1b\\toi=wzp:big cat\\k{t#x#y\x1b\\toi=orth\\ sat.  A \x1b\\toi=wzp:dog\\dOg\x1b\\toi=orth\\. ");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].text, "The big cat" + kPlaceholder + " sat.");
  EXPECT_EQ(outs[0].markers,
            "16384@0+45>0:19 1@0+3>0:3 34@4+18>4='k{t#x#y' 1@22+7>4:3 21@29+0>14='normal' 7@29+11>14=15 "
            "1@41+4>15:4");
  EXPECT_EQ(outs[1].text, "A dog .");
  EXPECT_EQ(outs[1].markers,
            "16384@45+33>19:7 1@47+1>19:1 34@49+14>21='dOg' 1@63+3>21:3 21@66+0>24='normal' 7@66+11>25=15 "
            "1@77+1>25:1");
}

TEST(WordParserOutput, IpaInputComesOutAsTheSameWzpAsWzpInput) {
  // The demo's language data and dictionaries: IPA input is rewritten into
  // W&Z+ and leaves the parsers as the same text and markers as the word
  // typed in W&Z+; only the reference spans of the phonetic text and of
  // what follows it tell the inputs apart (the IPA word has two more bytes).
  auto run = [](const std::string &input) {
    wptest::Chain c;
    EXPECT_EQ(c.OpenDemo(KX_DEMO_DIR), 0u);
    return c.Run(input);
  };
  const std::vector<wptest::Out> ipa =
      run("\x1b\\toi=orth\\Say \x1b\\toi=ipa\\h\xc9\x99\xcb\x88lo\xca\x8a\x1b\\toi=orth\\ now.");  // həˈloʊ
  const std::vector<wptest::Out> wzp = run("\x1b\\toi=orth\\Say \x1b\\toi=wzp\\h@'lo&U\x1b\\toi=orth\\ now.");
  ASSERT_EQ(ipa.size(), 1u);
  ASSERT_EQ(wzp.size(), 1u);
  EXPECT_EQ(ipa[0].text, "Say h@'lo&U now.");
  EXPECT_EQ(ipa[0].text, wzp[0].text);
  EXPECT_EQ(ipa[0].markers, "16384@0+50>0:16 7@0+11>0=15 1@11+3>0:3 7@15+10>4=43 1@25+9>4:7 7@34+11>11=15 1@46+4>12:4");
  EXPECT_EQ(wzp[0].markers, "16384@0+48>0:16 7@0+11>0=15 1@11+3>0:3 7@15+10>4=43 1@25+7>4:7 7@32+11>11=15 1@44+4>12:4");
  const std::regex reference("@[0-9]+\\+[0-9]+");
  EXPECT_EQ(std::regex_replace(ipa[0].markers, reference, ""), std::regex_replace(wzp[0].markers, reference, ""));
}

TEST(WordParserOutput, TraceTuningDataOfEachWrite) {
  // A trace-tuning subscriber gets the text and the marker records of each
  // portion as they were written; an empty text is reported without data,
  // and nothing of a portion that writes no markers.
  wptest::Direct d;
  ASSERT_EQ(d.Open(), 0u);
  ASSERT_EQ(d.WriteText("the cat"), 0u);
  ASSERT_EQ(d.WriteMarkers("16384@0+7>0:7"), 0u);
  d.env.log.Clear();
  TAMR_U32 result = 0;
  ASSERT_EQ(d.env.Process(0, &result), 0u);
  EXPECT_EQ(d.env.TakeBytes(0), "the cat");
  void *p = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(d.env.Ss()->ReadDirectStart(d.env.Reader(1), &p, &n), 0u);
  const std::string records(static_cast<const char *>(p), n);
  ASSERT_EQ(d.env.Ss()->ReadDirectEnd(d.env.Reader(1), n), 0u);
  EXPECT_EQ(records.size(), 3 * sizeof(MarkerT));  // SYNC and two words
  const auto &traces = d.env.log.Traces();
  ASSERT_EQ(traces.size(), 2u);
  for (const auto &t : traces) {
    EXPECT_TRUE(t.binary);
    EXPECT_EQ(t.id, 34u);
  }
  EXPECT_EQ(traces[0].data, "the cat");
  EXPECT_EQ(traces[1].data, records);

  d.env.log.Clear();
  wptest::Out o = d.Portion("", "16384@7+3>0 29@7+3>0='m'");
  EXPECT_EQ(o.markers, "16384@7+3>7 29@7+3>7='m'");
  ASSERT_EQ(d.env.log.Traces().size(), 2u);
  EXPECT_EQ(d.env.log.Traces()[0].data, "");
  EXPECT_EQ(d.env.log.Traces()[1].data.size(), 2 * sizeof(MarkerT));
  d.env.log.Clear();
  o = d.Portion("", "16384@10+0>0");
  EXPECT_EQ(o.markers, "");
  ASSERT_EQ(d.env.log.Traces().size(), 1u);
  EXPECT_EQ(d.env.log.Traces()[0].data, "");
}
