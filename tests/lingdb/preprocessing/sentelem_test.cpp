// Golden table of element extraction: one row per case, the working blocks
// before the extraction, and after it the element (text and markers with
// positions of the input), what stays in the working blocks and the
// bookkeeping handed to the word parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frontend/lingdb/preprocessing/pp_sentscan.h"
#include "sentpar_fixture.h"

using sptest::ObjectRig;

namespace {

struct Row {
  const char *name;
  // Text and markers as they stand in the working blocks, with escape sequences already taken out
  // of the text and living on as markers. Reference positions therefore run ahead of text
  // positions: after a 12-byte escape, text offset 4 is input position 16.
  std::string text, markers;
  // The mode asked for: 1 reads by sentence, 2 by character, 3 by word, 4 by line.
  TAMR_S16 mode;
  // Handed to Open, so a limit such as maxinputlength is in place before the text is filled in.
  sptest::Params params;
  // Has to match the line built by Extract character for character, so a change to its format
  // touches each row of the table.
  std::string expected;
};

// Everything one extraction produced, in one line.
std::string Extract(ObjectRig &rig, TAMR_S16 mode, TAMR_ERROR *rc) {
  // Zeroed first, so a field that the extraction leaves alone prints as 0 or is left out, not as a
  // random value.
  SparserElement el{};
  // Goes in as the wanted mode and is printed again below, because a read-mode marker at the start
  // of the text can change it: one row goes in with 1 and comes out with 3.
  el.readMode = mode;
  *rc = tts_kx_sparser_GetTextElement(rig.parser->scanner, rig.parser->container, &el);
  std::ostringstream s;
  // The element is printed first and then the working blocks, so a row also shows that the text
  // taken out is gone from them and that the SYNC marker left behind has moved on to the new
  // start.
  s << "'" << rig.Text(SENTPAR_OUT_TXT_BLOCK) << "' [" << rig.Markers(SENTPAR_OUT_MRK_BLOCK) << "] rest '"
    << rig.Text() << "' [" << rig.Markers() << "] offset " << el.posRefOffset;
  // A marker type of 0 means that no reset took place. The part is then left out, which keeps the
  // other rows short.
  if (el.refResetMarker.type != 0)
    s << " reset " << el.refReset << " by " << el.refResetMarker.type << "@" << el.refResetMarker.refPos << "+"
      << el.refResetMarker.refLen;
  // The counts are linked. For " Hi. Ho" behind a 12-byte escape, one trimmed blank and 12 escape
  // bytes give the offset 13, the input position of "H". An escape inside the element counts in
  // "esc" but not in the offset: the language row has 11 and 0.
  s << " consumed " << el.inputMarkersConsumed << " trimmed " << el.numBlanksTrimmed << " esc " << el.adjustedEscLen
    << " mode " << el.readMode;
  if (el.endOnVoiceSwitch) s << " voice-end";
  // The voice is read back from the environment's parameters, not from the element, so the row
  // proves that the extraction has set it there.
  if (el.immediateVoiceSwitch) s << " voice-now '" << rig.env.Param("pipelineswitchvoice") << "'";
  // After a failure the element's length is not compared with the output block.
  if (*rc == 0) {
    EXPECT_EQ(el.textLength, rig.Text(SENTPAR_OUT_TXT_BLOCK).size());
  }
  return s.str();
}

}  // namespace

// In the reset row the input is two blanks, a 10-byte setting, a blank and "Hi.". The setting at 2
// becomes the new reference, so the element spans 2+14 up to 16, and the offset 11 is the 10
// escape bytes and one blank that follow it. The blanks before the setting still count among the
// three trimmed.
TEST(SentenceElement, GoldenTable) {
  // A boundary marker inside an element turns into a REF marker, while the one that ends it stays
  // in the rest. Settings are carried over as new markers of reference length 0 at the start of
  // the rest, the last of each kind deciding: 'ger' followed by 'normal' carries nothing, 'spell'
  // is carried. A voice switch behind text ends the element and waits in the rest; at the start it
  // is consumed and the voice is set at once.
  const Row rows[] = {
      // Sentences.
      {"up to the boundary", "Hi there. Next", "16384@0+0>0 2i@9+1>9:1=1", 1, {},
       "'Hi there.' [16384@0+9>0:9] rest ' Next' [16384@9+0>9 2i@9+1>9:1=1] offset 0 consumed 1 trimmed 0 esc 0 "
       "mode 1"},
      {"the whole text without a boundary", "Hi there", "16384@5+0>3", 1, {},
       "'Hi there' [16384@5+8>3:8] rest '' [16384@13+0>11] offset 0 consumed 1 trimmed 0 esc 0 mode 1"},
      {"leading blanks trimmed", "  Hi. Ho", "16384@0+0>0 2i@5+1>5:1=1", 1, {},
       "'Hi.' [16384@0+5>0:3 16384@0+2>0] rest ' Ho' [16384@5+0>5 2i@5+1>5:1=1] offset 2 consumed 1 trimmed 2 "
       "esc 0 mode 1"},
      {"an escape sequence before the blanks", " Hi. Ho", "16384@0+0>0 8@0+12>0=300 2i@16+1>4:1=1", 1, {},
       "'Hi.' [16384@0+16>0:3 8@0+12>0=300 16384@0+13>0] rest ' Ho' [16384@16+0>4 2i@16+1>4:1=1] offset 13 "
       "consumed 2 trimmed 1 esc 12 mode 1"},
      {"escape sequences at the start, before the blanks, counted once", " Hi", "16384@0+0>0 999@0+8>0 999@8+38>0", 1,
       {},
       "'Hi' [16384@0+49>0:2 999@0+8>0 16384@0+9>0 999@8+38>0] rest '' [16384@49+0>3] offset 47 consumed 3 trimmed 1 "
       "esc 46 mode 1"},
      {"an escape sequence among the blanks", "  Hi", "16384@0+0>0 29@1+6>1='m'", 1, {},
       "'Hi' [16384@0+10>0:2 16384@0+2>0 29@1+6>0='m'] rest '' [16384@10+0>4] offset 8 consumed 2 trimmed 2 esc 6 "
       "mode 1"},
      {"an escaped boundary inside becomes REF, the one at the end goes", "A b. C",
       "16384@0+0>0 3@2+7>2 3@11+7>4=1", 1, {},
       "'A b.' [16384@0+11>0:4 999@2+7>2] rest ' C' [16384@11+0>4 3@11+7>4=1] offset 0 consumed 2 trimmed 0 "
       "esc 7 mode 1"},
      {"a suppressed boundary is passed over", "Came.  He. So",
       "16384@0+0>0 2i@5+2>5:2=1 3@6+8>6 2i@18+1>10:1=1", 1, {},
       "'Came.  He.' [16384@0+18>0:10 999@6+8>6] rest ' So' [16384@18+0>10 2i@18+1>10:1=1] offset 0 consumed 2 "
       "trimmed 0 esc 8 mode 1"},
      {"a domain marker ends a sentence", "Ab cd", "16384@0+0>0 12@2+9>2='addr'", 1, {},
       "'Ab' [16384@0+2>0:2] rest ' cd' [16384@2+0>2 12@2+9>2='addr'] offset 0 consumed 1 trimmed 0 esc 0 mode 1"},
      // Markers only, between two boundaries in blank text.
      {"a bookmark between boundaries", "   Next.", "16384@0+0>0 3@0+5>0=1 29@5+6>1='b' 3@11+5>2=1", 1, {},
       "'' [16384@0+12>0 999@0+5>0 16384@0+7>0 29@5+6>0='b'] rest ' Next.' [16384@11+0>2 3@11+5>2=1] offset 13 "
       "consumed 3 trimmed 2 esc 11 mode 1"},
      // Read modes.
      {"word", "  one two", "16384@0+0>0", 3, {},
       "'one' [16384@0+5>0:3 16384@0+2>0] rest ' two' [16384@5+0>5] offset 2 consumed 1 trimmed 2 esc 0 mode 3"},
      {"word cut at the limit", "abcdef gh", "16384@0+0>0", 3, {{"maxinputlength", "3"}},
       "'abc' [16384@0+3>0:3] rest 'def gh' [16384@3+0>3] offset 0 consumed 1 trimmed 0 esc 0 mode 3"},
      {"word before a phoneme region", "abxy cd", "16384@0+0>0 7@2+3>2=43 7@7+3>4=43", 3, {},
       "'ab' [16384@0+2>0:2] rest 'xy cd' [16384@2+0>2 7@2+3>2=43 7@7+3>4=43] offset 0 consumed 1 trimmed 0 esc 0 "
       "mode 3"},
      {"word that is a phoneme region", "xy cd", "16384@2+0>2 7@2+3>2=43 7@7+3>4=43", 3, {},
       "'xy' [16384@2+8>2:2 7@2+3>2=43 7@7+3>4=43] rest ' cd' [16384@10+0>4] offset 3 consumed 3 trimmed 0 esc 6 "
       "mode 3"},
      {"character", "ab", "16384@0+0>0", 2, {},
       "'a' [16384@0+1>0:1] rest 'b' [16384@1+0>1] offset 0 consumed 1 trimmed 0 esc 0 mode 2"},
      {"multi-byte character", "\xc3\xa9t\xc3\xa9", "16384@0+0>0", 2, {},
       "'\xc3\xa9' [16384@0+2>0:2] rest 't\xc3\xa9' [16384@2+0>2] offset 0 consumed 1 trimmed 0 esc 0 mode 2"},
      {"character of blank text", "  ", "16384@0+0>0", 2, {},
       "'' [16384@0+2>0 16384@0+2>0] rest '' [16384@2+0>2] offset 2 consumed 1 trimmed 2 esc 0 mode 2"},
      // A marker at the end of blank text belongs to the element in every
      // read mode; left behind, it would stay there for ever.
      {"word of blank text before a marker at its end", " ", "16384@0+0>0 999@1+4>1", 3, {},
       "'' [16384@0+5>0 16384@0+1>0 999@1+4>0] rest '' [16384@5+0>1] offset 1 consumed 2 trimmed 1 esc 4 mode 3"},
      {"line of blank text before a marker at its end", " ", "16384@0+0>0 8@1+10>1=10", 4, {},
       "'' [16384@0+11>0 16384@0+1>0 8@1+10>0=10] rest '' [16384@11+0>1] offset 1 consumed 2 trimmed 1 esc 10 "
       "mode 4"},
      {"line", "one two\nthree", "16384@0+0>0", 4, {},
       "'one two' [16384@0+7>0:7] rest '\nthree' [16384@7+0>7] offset 0 consumed 1 trimmed 0 esc 0 mode 4"},
      {"line feed trimmed from the next line", "\nthree", "16384@7+0>7", 4, {},
       "'three' [16384@7+6>7:5 16384@7+1>7] rest '' [16384@13+0>13] offset 1 consumed 1 trimmed 1 esc 0 mode 4"},
      {"line cut at the limit, back to a blank", "ab cdef gh\nx", "16384@0+0>0", 4, {{"maxinputlength", "6"}},
       "'ab' [16384@0+2>0:2] rest ' cdef gh\nx' [16384@2+0>2] offset 0 consumed 1 trimmed 0 esc 0 mode 4"},
      {"line ended by a read-mode marker", "ab cd\nx", "16384@0+0>0 20@3+5>3=115", 4, {},
       "'ab ' [16384@0+3>0:3] rest 'cd\nx' [16384@3+0>3 20@3+5>3=115] offset 0 consumed 1 trimmed 0 esc 0 mode 4"},
      {"read mode from a marker at the start", "one two", "16384@0+0>0 20@0+5>0=119", 1, {},
       "'one' [16384@0+8>0:3 20@0+5>0=119] rest ' two' [16384@8+0>3] offset 5 consumed 2 trimmed 0 esc 5 mode 3"},
      // Voice switches.
      {"immediate", "Hello", "16384@0+0>0 22@0+12>0='anna'", 1, {},
       "'' [16384@0+12>0 22@0+12>0='anna'] rest 'Hello' [16384@12+0>0] offset 12 consumed 2 trimmed 0 esc 12 "
       "mode 1 voice-end voice-now 'anna'"},
      {"after text", "Hi there.", "16384@0+0>0 22@3+12>3='anna'", 1, {},
       "'Hi ' [16384@0+3>0:3] rest 'there.' [16384@3+0>3 22@3+12>3='anna'] offset 0 consumed 1 trimmed 0 esc 0 "
       "mode 1 voice-end"},
      {"on blank text", "  Hi", "16384@0+0>0 22@2+12>2='anna'", 1, {},
       "'' [16384@0+14>0 16384@0+2>0 22@2+12>0='anna'] rest 'Hi' [16384@14+0>2] offset 2 consumed 2 trimmed 2 "
       "esc 12 mode 1 voice-end voice-now 'anna'"},
      // An escape at the end of the leading blanks stands before the first
      // word: its bytes count in the word's reference offset.
      {"a bookmark at the end of the leading blanks", "  Hi.", "16384@0+0>0 29@2+6>2='m'", 1, {},
       "'Hi.' [16384@0+11>0:3 16384@0+2>0 29@2+6>0='m'] rest '' [16384@11+0>5] offset 8 consumed 2 trimmed 2 esc 6 "
       "mode 1"},
      {"on blank text with a bookmark", "  Hi", "16384@0+0>0 29@1+6>1='m' 22@8+12>2='anna'", 1, {},
       "'' [16384@0+8>0 16384@0+2>0 29@1+6>0='m'] rest 'Hi' [16384@8+0>2 22@8+12>2='anna'] offset 8 consumed 2 "
       "trimmed 2 esc 6 mode 1"},
      // Read-out settings carried over to the rest of the text.
      {"a language", "Hi there. Next", "16384@0+0>0 36@3+11>3='ger' 2i@20+1>9:1=1", 1, {},
       "'Hi there.' [16384@0+20>0:9 36@3+11>3='ger'] rest ' Next' [16384@20+0>9 36i@20+0>9='ger' 2i@20+1>9:1=1] "
       "offset 0 consumed 2 trimmed 0 esc 11 mode 1"},
      {"the last of each kind, defaults not", "Hi. Ho",
       "16384@0+0>0 36@0+11>0='ger' 36@11+14>0='normal' 21@25+10>0='spell' 7@35+5>0=43 2i@43+1>3:1=1", 1, {},
       "'Hi.' [16384@0+43>0:3 36@0+11>0='ger' 36@11+14>0='normal' 21@25+10>0='spell' 7@35+5>0=43] rest ' Ho' "
       "[16384@43+0>3 21i@43+0>3='spell' 2i@43+1>3:1=1] offset 40 consumed 5 trimmed 0 esc 40 mode 1"},
      // A read-out setting among the leading blanks resets the reference.
      {"reference reset", "   Hi. Ho", "16384@0+0>0 21@2+10>2='spell' 2i@16+1>6:1=1", 1, {},
       "'Hi.' [16384@2+14>0:3 16384@2+3>0 21@2+10>0='spell'] rest ' Ho' [16384@16+0>6 21i@16+0>6='spell' "
       "2i@16+1>6:1=1] offset 11 reset 2 by 21@2+10 consumed 2 trimmed 3 esc 10 mode 1"},
      // (REF markers before the deciding one become SYNC markers.)
      {"the last setting of the kind decides", "  Hi", "16384@0+0>0 36@0+11>0='ger' 999@11+4>0 36@16+11>1='fre'",
       1, {},
       "'Hi' [16384@16+14>0:2 16384@16+2>0 36@0+11>0='ger' 16384@11+4>0 36@16+11>0='fre'] rest '' "
       "[16384@30+0>4 36i@30+0>4='fre'] offset 12 reset 16 by 36@16+11 consumed 4 trimmed 2 esc 26 mode 1"},
      // The element's reference length when its last input marker lies
      // before the SYNC's reference position: bounded by the next input
      // marker, which may stand right at the SYNC's (a length of 0).
      {"bounded by the next input marker", "abcdef Z", "16384@10+0>0 29@2+0>5='b' 2i@10+1>6:1=1 29@10+3>8='c'", 1,
       {}, "'abcdef' [16384@10+0>0:6 29@2+0>5='b'] rest ' Z' [16384@10+0>6 2i@10+1>6:1=1 29@10+3>8='c'] offset 0 "
           "consumed 2 trimmed 0 esc 0 mode 1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // A new rig for each row, since an extraction leaves its rest in the working blocks and may
    // set parameters.
    ObjectRig rig;
    ASSERT_EQ(rig.Open(r.params), 0u);
    // Filled after Open, which the ASSERT above guarantees to have succeeded.
    ASSERT_EQ(rig.Fill(r.text, r.markers), 0u);
    TAMR_ERROR rc = 0;
    const std::string got = Extract(rig, r.mode, &rc);
    // An EXPECT, so that after an error the line is still compared and the difference shows how
    // far the extraction came.
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(got, r.expected);
  }
}

TEST(SentenceElement, ImpossibleReferenceLengthIsRefused) {
  ObjectRig rig;
  ASSERT_EQ(rig.Open(), 0u);
  // The last golden row with one change: the final marker refers to input 4 instead of 10. There
  // the element's length came out as 10 - 10 = 0; here it would be 4 - 10, below zero, and no
  // valid reference length exists.
  ASSERT_EQ(rig.Fill("abcdef Z", "16384@10+0>0 29@2+0>5='b' 2i@10+1>6:1=1 29@4+3>8='c'"), 0u);
  TAMR_ERROR rc = 0;
  // The returned line is dropped, as the status and the message are what this test is about.
  Extract(rig, 1, &rc);
  EXPECT_EQ(rc, KX_SENTPAR_ERR_INVALID_ARG);
  // The refusal has to be reported too, and once only.
  EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_BAD_REFERENCE), 1);
}

TEST(SentenceElement, OverLongWordAndLineAreReported) {
  ObjectRig rig;
  // A limit of 3 against six letters without a blank: neither a word nor a line can end inside it.
  ASSERT_EQ(rig.Open({{"maxinputlength", "3"}}), 0u);
  ASSERT_EQ(rig.Fill("abcdef", "16384@0+0>0"), 0u);
  TAMR_ERROR rc = 0;
  Extract(rig, 3, &rc);
  // Filled again because the word extraction has taken "abc" away. The remaining "def" is three
  // bytes long and would not exceed the limit in line mode.
  ASSERT_EQ(rig.Fill("abcdef", "16384@0+0>0"), 0u);
  Extract(rig, 4, &rc);
  // Both counts are taken at the end, so this one also shows that the line extraction does not
  // report an over-long word.
  EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_WORD_TOO_LONG), 1);
  EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_LINE_TOO_LONG), 1);
}
