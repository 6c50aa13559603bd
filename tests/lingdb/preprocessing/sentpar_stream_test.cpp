// The text parser and the sentence parser at stream level: one element per
// call, text held back after a full stop and a blank, unfinished and
// markers-only input, boundaries kept across calls, resets of the read
// state, the hand-over and read-out parameters, voice switches, and input
// that gives the sentence parser nothing to work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sentpar_fixture.h"
#include "streams/marker.h"

using kxtest::PpMarker;
using sptest::Chain;
using sptest::Esc;
using sptest::Step;

namespace {

std::string Markers(const Step &s) { return kxtest::PpMarkersText(s.markers); }

std::vector<std::string> Strings(std::initializer_list<const char *> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace

TEST(SentenceParserStream, OneElementPerCall) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> steps = c.Run("One. Two!  Three? Four");
  EXPECT_EQ(Chain::Texts(steps), Strings({"One.", "Two!", "Three?", "Four"}));
  // Each run opens with a SYNC marker at the offset of its text in the
  // output stream, spanning the element's input.
  const std::vector<Step> el = Chain::Elements(steps);
  ASSERT_EQ(el.size(), 4u);
  EXPECT_EQ(Markers(el[0]), "16384@0+4>0:4");
  // (Without input markers left, the SYNC marker is the parser's own.)
  EXPECT_EQ(Markers(el[1]), "16384i@4+5>4:4");
  EXPECT_EQ(Markers(el[2]), "16384i@9+8>8:6");
  EXPECT_EQ(Markers(el[3]), "16384i@17+5>14:4");
  EXPECT_EQ(steps.back().result, (TAMR_U32)KX_RESULTS_FULL);
  EXPECT_EQ(steps.back().rc, 0u);
  EXPECT_EQ(c.env.OutputEnded(0), 1u);
  EXPECT_EQ(c.env.OutputEnded(1), 1u);
}

TEST(SentenceParserStream, FullStopAndBlankAtTheEndWaitForMoreText) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.env.Feed("Hello there. "), 0u);
  // Nothing is handed on while the text ends in a full stop and a blank.
  std::vector<Step> steps = c.Drive({}, 6, false);
  EXPECT_TRUE(Chain::Elements(steps).empty());
  for (const Step &s : steps) EXPECT_EQ(s.result, (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
  steps = c.Drive({"General Kenobi"});
  EXPECT_EQ(Chain::Texts(steps), Strings({"Hello there.", "General Kenobi"}));
}

TEST(SentenceParserStream, FullStopAndBlankAtTheEndOfTheInput) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(Chain::Texts(c.Run("Hello there. ")), Strings({"Hello there."}));
}

TEST(SentenceParserStream, UnfinishedLastSentenceIsHandedOn) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(Chain::Texts(c.Run("Done. And then")), Strings({"Done.", "And then"}));
}

TEST(SentenceParserStream, TextInPiecesAcrossCalls) {
  // The text parser hands the text on in pieces of 128 bytes; sentences
  // cross them.
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string s = "Sentence number " + std::to_string(i) + " has a few words in it.";
    input += s + " ";
    expected.push_back(s);
  }
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> steps = c.Run(input);
  EXPECT_EQ(Chain::Texts(steps), expected);
  // Positions of the runs follow the output text and the input.
  size_t out = 0;
  for (const Step &s : Chain::Elements(steps)) {
    ASSERT_FALSE(s.markers.empty());
    EXPECT_EQ(s.markers[0].curPos, out);
    EXPECT_EQ(s.markers[0].curLen, s.text.size());
    EXPECT_EQ(input.substr(s.markers[0].refPos + std::stoul(s.params.at("pp_sentpar_posrefoffset")), s.text.size()),
              s.text);
    out += s.text.size();
  }
}

TEST(SentenceParserStream, MarkersOnlyInputYieldsAnElement) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> el = Chain::Elements(c.Run(Esc("~\\mrk=only\\")));
  ASSERT_EQ(el.size(), 1u);
  EXPECT_EQ(el[0].text, "");
  EXPECT_EQ(Markers(el[0]), "16384@0+11>0 29@0+11>0='only'");
  EXPECT_TRUE(el[0].markers[1].owned);
}

TEST(SentenceParserStream, EmptyInputEndsAtOnce) {
  // Input the text parser hands nothing of: no text, or only settings that
  // change nothing. The parser ends rather than waiting for a SYNC marker.
  for (const std::string &input : {std::string(), Esc("~\\tn=normal\\")}) {
    Chain c;
    ASSERT_EQ(c.Open(), 0u);
    const std::vector<Step> steps = c.Run(input);
    EXPECT_TRUE(Chain::Elements(steps).empty());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(steps.back().rc, 0u);
    EXPECT_EQ(c.env.OutputEnded(0), 1u);
  }
}

TEST(SentenceParserStream, NoSyncMarkerYetIsReported) {
  // Called before the text parser has written anything: message 1931 and a
  // request for input.
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const Step s = c.CallSentenceParser();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
  int reported = 0;
  for (const auto &p : c.env.log.Publics()) reported += p.id == KX_SENTPAR_MSG_NO_SYNC;
  EXPECT_EQ(reported, 1);
}

TEST(SentenceParserStream, BoundaryFoundEarlierSurvivesTheRebuild) {
  // The second boundary lies before the scan position of the next call:
  // only the kept boundary ends the second sentence there.
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(Chain::Texts(c.Run("A. B. Cccccccccc")), Strings({"A.", "B.", "Cccccccccc"}));
}

TEST(SentenceParserStream, ReadStateResetsAfterTheReadDirectSize) {
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    expected.push_back("Short sentence " + std::to_string(i) + ".");
    input += Esc("~\\mrk=m" + std::to_string(i) + "\\") + expected.back() + " ";
  }
  Chain c(5);
  ASSERT_EQ(c.Open({{"ppreaddirectsize", "256"}}), 0u);
  const std::vector<Step> steps = c.Run(input);
  EXPECT_EQ(Chain::Texts(steps), expected);
  int resets = 0;
  for (const auto &t : c.env.log.Texts())
    resets += t.text.find("> pSentPar->cReadDirectSize 256 - RESET") != std::string::npos;
  // Bookmark, sentence and blank take 27 input bytes in the first ten
  // elements, 29 later: a reset after the 10th, 19th and 28th.
  EXPECT_EQ(resets, 3);
  // Every bookmark is handed on once, with its own element.
  const std::vector<Step> el = Chain::Elements(steps);
  for (size_t i = 0; i < el.size(); ++i) {
    const Step &s = el[i];
    ASSERT_EQ(s.markers.size(), 2u);
    EXPECT_EQ(s.markers[1].text, "m" + std::to_string(i));
  }
}

TEST(SentenceParserStream, HandOverParametersOfEveryElement) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> el =
      Chain::Elements(c.Run(Esc("  One. ~\\pause=100\\ Two.  ~\\spause=300\\ Three.")));
  ASSERT_EQ(el.size(), 3u);
  struct Want {
    const char *offset, *reset, *tag, *posRef, *lenRef;
  } want[] = {
      {"2", "0", "0", "0", "0"},
      // The pause sequence and the blanks before "Two".
      {"14", "0", "0", "0", "0"},
      // The spell-pause setting among the blanks resets the reference.
      {"14", "2", "31", "26", "13"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(el[i].params.at("pp_sentpar_posrefoffset"), want[i].offset);
    EXPECT_EQ(el[i].params.at("pp_sentpar_refreset"), want[i].reset);
    EXPECT_EQ(el[i].params.at("pp_sentpar_refreset_mrk_tag"), want[i].tag);
    EXPECT_EQ(el[i].params.at("pp_sentpar_refreset_mrk_posref"), want[i].posRef);
    EXPECT_EQ(el[i].params.at("pp_sentpar_refreset_mrk_lenref"), want[i].lenRef);
  }
  // The first character of each element lies at the SYNC's reference
  // position plus the offset.
  const std::string input = Esc("  One. ~\\pause=100\\ Two.  ~\\spause=300\\ Three.");
  for (const Step &s : el)
    EXPECT_EQ(input.substr(s.markers[0].refPos + std::stoul(s.params.at("pp_sentpar_posrefoffset")), 1),
              s.text.substr(0, 1));
  // All input handed on: the parameters are gone.
  EXPECT_EQ(c.env.Param("pp_sentpar_posrefoffset"), "<missing>");
}

TEST(SentenceParserStream, ReadOutSettingsCarryOverUntilTheirDefault) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> el = Chain::Elements(
      c.Run(Esc("~\\lang=ger\\~\\tn=spell\\Eins. Zwei. ~\\lang=normal\\Drei. ~\\tn=normal\\Vier.")));
  ASSERT_EQ(el.size(), 4u);
  EXPECT_EQ(el[0].params.at("pp_sentpar_setlang"), "ger");
  EXPECT_EQ(el[0].params.at("pp_sentpar_settn"), "spell");
  // The next element begins with the settings as internal markers.
  EXPECT_EQ(Markers(el[1]), "16384i@27+6>5:5 36i@27+0>5='ger' 21i@27+0>5='spell'");
  EXPECT_EQ(el[1].params.at("pp_sentpar_setlang"), "ger");
  // A default removes its parameter rather than storing it.
  EXPECT_EQ(el[2].params.at("pp_sentpar_setlang"), "<missing>");
  EXPECT_EQ(el[2].params.at("pp_sentpar_settn"), "spell");
  EXPECT_EQ(el[3].params.at("pp_sentpar_settn"), "<missing>");
  EXPECT_EQ(Markers(el[3]).find("36i"), std::string::npos);
}

TEST(SentenceParserStream, TypeOfInputAndSpellPauseSettings) {
  // Numeric settings are kept as numbers; the spell-pause default of the
  // escape definitions (200) and orthographic input (15) are defaults.
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> el =
      Chain::Elements(c.Run(Esc("~\\spause=300\\~\\toi=spell\\A. B. ~\\spause=200\\~\\toi=orth\\C.")));
  ASSERT_EQ(el.size(), 3u);
  EXPECT_EQ(el[0].params.at("pp_sentpar_setspellpause"), "300");
  EXPECT_EQ(el[0].params.at("pp_sentpar_settypeofinput"), "14");
  EXPECT_EQ(el[1].params.at("pp_sentpar_setspellpause"), "300");
  EXPECT_EQ(el[2].params.at("pp_sentpar_setspellpause"), "<missing>");
  EXPECT_EQ(el[2].params.at("pp_sentpar_settypeofinput"), "<missing>");
}

TEST(SentenceParserStream, ImmediateVoiceSwitch) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> steps = c.Run(Esc("Hi. ~\\voice=anna\\Ho. Yes."));
  const std::vector<Step> el = Chain::Elements(steps);
  ASSERT_EQ(el.size(), 4u);
  EXPECT_EQ(el[0].text, "Hi.");
  // The switch itself: a pipeline reset, nothing written, the voice named.
  EXPECT_EQ(el[1].result, (TAMR_U32)KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(el[1].text, "");
  EXPECT_TRUE(el[1].markers.empty());
  EXPECT_EQ(el[1].params.at("pipelineswitchvoice"), "anna");
  EXPECT_EQ(el[1].params.at("ppmarkersetlang"), "normal");
  // The parser goes on where the switch left it.
  EXPECT_EQ(el[2].text, "Ho.");
  EXPECT_EQ(el[2].markers[0].refPos, 17u);
  EXPECT_EQ(el[3].text, "Yes.");
}

TEST(SentenceParserStream, VoiceMarkerAfterTextEndsTheElementFirst) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  const std::vector<Step> el = Chain::Elements(c.Run(Esc("One two ~\\voice=anna\\three.")));
  ASSERT_EQ(el.size(), 3u);
  EXPECT_EQ(el[0].text, "One two ");
  EXPECT_EQ(el[0].result, (TAMR_U32)KX_RESULTS_PARTIAL);
  EXPECT_EQ(el[1].result, (TAMR_U32)KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(el[2].text, "three.");
}

TEST(SentenceParserStream, StoredSyncSurvivesOnlyItsOwnSwitch) {
  // ProcessEnd keeps the SYNC marker where the unconsumed input starts only
  // across a switch this parser asked for.
  struct Case {
    const char *switcher;  // null: the parameter is missing
    const char *stop;
    bool kept;
  } cases[] = {
      {"pp/sent_parser", nullptr, true}, {"pp/sent_parser", "", true},   {"pp/text_parser", nullptr, false},
      {nullptr, nullptr, false},         {"pp/sent_parser", "yes", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.switcher ? k.switcher : "-") << " " << (k.stop ? k.stop : "-"));
    sptest::ObjectRig rig;
    ASSERT_EQ(rig.Open(), 0u);
    if (k.switcher) {
      ASSERT_EQ(rig.env.SetParam("pipelineswitchcomponent", k.switcher), 0u);
    }
    if (k.stop) {
      ASSERT_EQ(rig.env.SetParam("component_stop", k.stop), 0u);
    }
    rig.parser->lastOutSyncMrk.type = MARKER_SYNC;
    rig.parser->lastOutSyncMrk.refPos = 17;
    ASSERT_EQ(tts_kx_sentpar_ProcessEnd(rig.parser), 0u);
    EXPECT_EQ(rig.parser->lastOutSyncMrk.type != 0, k.kept);
    if (k.stop) {
      EXPECT_EQ(rig.env.Param("component_stop"), "");
    }
  }
}

TEST(SentenceParserStream, MarkersBeforeTheStoredSyncAreReported) {
  sptest::Direct d;
  ASSERT_EQ(d.Open(), 0u);
  ASSERT_EQ(d.WriteText("Ab. Cd."), 0u);
  ASSERT_EQ(d.WriteMarkers("16384@0+0>0"), 0u);
  Step s = d.Call();
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(s.text, "Ab.");
  // A run whose second marker lies before where the first element ended:
  // message 1932, and the parser goes on.
  ASSERT_EQ(d.WriteMarkers("16384@0+0>0 29@1+6>1='early'"), 0u);
  ASSERT_EQ(d.EndInputs(), 0u);
  for (int i = 0; i < 10 && s.rc == 0 && s.result != KX_RESULTS_FULL; ++i) s = d.Call();
  EXPECT_EQ(s.result, (TAMR_U32)KX_RESULTS_FULL);
  EXPECT_GE(d.Messages(KX_SENTPAR_MSG_SYNC_BEHIND), 1);
}

TEST(SentenceParserStream, WriterWithNothingNewIsNotTheEndOfTheInput) {
  // A piece of the input that holds only settings that change nothing makes
  // the text parser write nothing in that call; the sentence parser still
  // waits for the rest of the sentence instead of ending the input there.
  std::string input = "Hello ";
  for (int i = 0; i < 30; ++i) input += Esc("~\\tn=normal\\");
  input += "world. Bye.";
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(Chain::Texts(c.Run(input)), Strings({"Hello world.", "Bye."}));
}

TEST(SentenceParserStream, NoDetectionHandsOnTheWholeText) {
  Chain c;
  ASSERT_EQ(c.Open({{"eosdetection", "0"}}), 0u);
  EXPECT_EQ(Chain::Texts(c.Run(Esc("One. Two. ~\\eos\\Three."))), Strings({"One. Two. ", "Three."}));
}

TEST(SentenceParserStream, ReadModesFromTheParameterAndFromMarkers) {
  Chain words;
  ASSERT_EQ(words.Open({{"readmode", "3"}}), 0u);
  EXPECT_EQ(Chain::Texts(words.Run("one  two three")), Strings({"one", "two", "three"}));
  Chain chars;
  ASSERT_EQ(chars.Open({{"readmode", "2"}}), 0u);
  EXPECT_EQ(Chain::Texts(chars.Run("a b\xc3\xa9")), Strings({"a", "b", "\xc3\xa9"}));
  Chain lines;
  ASSERT_EQ(lines.Open({{"readmode", "4"}}), 0u);
  EXPECT_EQ(Chain::Texts(lines.Run("one. two\nthree")), Strings({"one. two", "three"}));
  Chain marked;
  ASSERT_EQ(marked.Open(), 0u);
  EXPECT_EQ(Chain::Texts(marked.Run(Esc("One. Two ~\\readmode=w\\three four"))),
            Strings({"One.", "Two ", "three", "four"}));
}

TEST(SentenceParserStream, NestedPipelineHandsOnOneTextPerCall) {
  Chain c;
  ASSERT_EQ(c.Open({{"clcpppipelinemode", "yes"}}), 0u);
  ASSERT_EQ(c.env.Feed("Just one sentence."), 0u);
  ASSERT_EQ(c.env.EndInput(), 0u);
  c.CallTextParser();
  const Step s = c.CallSentenceParser();
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.result, (TAMR_U32)KX_RESULTS_FULL);
  EXPECT_EQ(s.text, "Just one sentence.");
  // Nothing is left behind for a later call.
  const Step next = c.CallSentenceParser();
  EXPECT_EQ(next.rc, 0u);
  EXPECT_EQ(next.text, "");
  EXPECT_TRUE(next.markers.empty());
}
