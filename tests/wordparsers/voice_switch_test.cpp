// The component "voice_switch": escape-sequence lengths, voice
// descriptions, and Process over voice escape sequences (switch, sentence
// end, language escape for an unknown language), the held-back end of the
// text, sentence-final escapes and the alternative escape sequence.
#include "frontend/wordparsers/voice_switch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_voicequery.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

using kxtest::FakeVoiceQuery;
using kxtest::TestHeap;

// The escape character is a string of its own, so a letter that follows it in a literal cannot be
// read as another digit of the hex escape.
const std::string E = "\x1b";

TEST(VoiceSwitchEscapes, LengthsOverATable) {
  struct Case {
    std::string text;
    TAMR_U32 limit;  // 0: the whole text
    TAMR_U32 length;
  };
  const Case cases[] = {
      {E + "x", 0, 1},                              // short form: the escape character alone
      {E + "  x", 0, 1},                            // blanks before it
      {E + "/+", 0, 3},        {E + "/>", 0, 3},   {E + "/^", 0, 3},
      {E + " /+", 0, 4},                            // blanks count
      {E + "/x", 0, 1},        {E + "/", 0, 0},    // "/" last before the limit
      {E + "  ", 0, 0},                             // nothing after the blanks
      {E + "\\pause=300\\ rest", 0, 12},            // long form
      {E + "\\ voice = x\\", 0, 13},
      {E + "\\pause=300", 0, 0},                    // no closing backslash
      {E + "\\pause=300\\", 8, 0},                  // closing backslash beyond the limit
      {E + "\\mrk=a\\\\b\\ x", 0, 11},              // doubled backslash after "=" stands for one
      {E + "\\MRK=a\\\\b\\", 0, 11},
      {E + "\\mrk\\\\=a\\", 0, 6},                  // before "=" it ends the sequence
      {E + "\\audio=\"a\\b\"\\ x", 0, 14},          // a backslash inside quotes does not end it
      {E + "\\audio=\"a\\\"b\"\\", 0, 15},          // an escaped quote does not close the quotes
      {E + "\\audio=\"a\\\\b\"\\", 0, 15},          // an escaped backslash in quotes
      {E + "\\audio=a\\\\b", 0, 11},                // outside quotes the second of two ends it
      {E + "\\audio=a\\\\\\b\\", 0, 14},            // unless a third follows
      {E + "\\audio=\"a\\b", 0, 0},                 // quotes never closed
  };
  for (const Case &c : cases) {
    const TAMR_U32 limit = c.limit != 0 ? c.limit : static_cast<TAMR_U32>(c.text.size());
    // The message leaves out the first character, so a failure does not print a raw escape
    // character to the terminal.
    EXPECT_EQ(findLengthOfEscapeSequence(c.text.data(), limit), c.length) << c.text.substr(1);
  }
}

TEST(VoiceSwitchEscapes, DescriptionsFillOnlyTheFieldsTheyGive) {
  struct Case {
    std::string description, key, before, after;
  };
  // The two long descriptions bracket the accepted length: 13 + 115 + 1 = 129 characters yield no
  // field, while 13 + 113 + 1 = 127 are still parsed. The asserts guard this arithmetic, since a
  // miscounted filler would test another length.
  const std::string long128 = "{gender:male," + std::string(115, 'a') + "}";
  ASSERT_EQ(long128.size(), 129u);
  const std::string long127 = "{gender:male," + std::string(113, 'a') + "}";
  ASSERT_EQ(long127.size(), 127u);
  const Case cases[] = {
      {"{gender:male,age:adult}", "gender", "", "male"},
      {"{gender:male,age:adult}", "age", "", "adult"},
      {"(lang:enu);model:tessel", "lang", "x", "enu"},
      {"{lang:unknown}", "model", "kept", "kept"},          // absent
      {"{gender:,age:child}", "gender", "kept", "kept"},    // empty value
      {"{ gender:male}", "gender", "kept", "kept"},         // a blank before the key
      {"{ietf:en-US:x}", "ietf", "", "en-US:x"},            // after the first ":"
      {"{model:" + std::string(40, 'm') + "}", "model", "", std::string(15, 'm')},  // cut to the field
      {long128, "gender", "kept", "kept"},                  // too long: no fields
      {long127, "gender", "", "male"},
  };
  for (const Case &c : cases) {
    // Sixteen bytes hold 15 characters and the terminator, which is why the model of 40 letters
    // comes back as 15.
    char field[16];
    // The field is filled beforehand so that one left untouched can be told from one that was
    // emptied.
    snprintf(field, sizeof field, "%s", c.before.c_str());
    VoiceParamExtract(c.description.c_str(), c.key.c_str(), field, sizeof field);
    EXPECT_EQ(std::string(field), c.after) << c.description << " " << c.key;
  }
}

// The component between the input writer and a text reader, with a voice
// query that knows the demo voices.
class VoiceSwitch {
 public:
  explicit VoiceSwitch(TestHeap &heap) : env(heap) {
    // Each voice is name, language, gender. With "demovox" as the usual current voice, a request
    // for a male English voice leads to "demovox2" and one for the German group to "gervox".
    query.voices = {{"demovox", "enu", "female"}, {"demovox2", "enu", "male"}, {"gervox", "ged", "male"}};
  }
  ~VoiceSwitch() {
    // The components are closed while the voice query is still registered, and the query is
    // withdrawn while both members still exist. The heap given to the constructor must outlive
    // this object.
    env.CloseComponents();
    if (registered_) FakeVoiceQuery::Unregister(env.Record());
  }

  // Each step runs only if all before it succeeded, and the first error is returned. Parameters
  // and query are in place before the component is added. With add false the caller adds it later,
  // as the fault sweep does to make just that step fail.
  TAMR_ERROR Open(const std::vector<std::pair<std::string, std::string>> &params = {{"voice", "demovox"}},
                  bool withQuery = true, bool add = true) {
    TAMR_ERROR e = env.Open();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0 && withQuery) {
      e = query.Register(env.Record());
      // Set from the result of the registration alone, so the destructor withdraws the query even
      // when adding the component fails afterwards, and does not withdraw one that was refused.
      registered_ = e == 0;
    }
    if (e == 0 && add) e = env.AddComponent(&tts_kx_voice_switch_GetInterface);
    return e;
  }
  TAMR_ERROR Start() { return env.Start({"text/plain;charset=utf-8"}); }

  // One call: its code, result and output.
  struct Step {
    TAMR_ERROR code;
    TAMR_U32 result;
    std::string out;
  };
  // The output is taken after each call, so a step holds just what that call wrote and the tests
  // can compare successive calls separately.
  Step Call() {
    Step s{};
    s.code = env.Process(0, &s.result);
    s.out = env.TakeBytes(0);
    return s;
  }
  // Feeds `text` (and ends the input when asked), then calls once.
  Step Feed(const std::string &text, bool end) {
    EXPECT_EQ(env.Feed(text), 0u);
    // The end is signalled before the call, so the component already knows that no more text
    // follows. With end false it must reckon with more and holds back the tail.
    if (end) {
      EXPECT_EQ(env.EndInput(), 0u);
    }
    return Call();
  }

  // Members are destroyed in reverse order, the query before the environment, so the destructor
  // body has to undo the registration first.
  kxtest::PpEnv env;
  FakeVoiceQuery query;

 private:
  bool registered_ = false;
};

// A handled sequence is overwritten with blanks byte for byte, so the text after it keeps its
// position; the expected outputs are built from this.
std::string Spaces(size_t n) { return std::string(n, ' '); }

// The first call stops in front of the sequence and hands out the text before it. The switch
// parameter must still be missing then, as "Hello " belongs to the old voice. The second call
// blanks the sequence, sets the parameter and asks for the reset, leaving " there." unwritten.
TEST(VoiceSwitchProcess, WordThenVoiceEscapeSwitchesOnTheSecondCall) {
  TestHeap heap;
  VoiceSwitch vs(heap);
  ASSERT_EQ(vs.Open(), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  const std::string seq = E + "\\voice= demovox2 \\";
  auto s = vs.Feed("Hello " + seq + " there.", true);
  EXPECT_EQ(s.code, 0u);
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  EXPECT_EQ(s.out, "Hello ");
  EXPECT_EQ(vs.env.Param("pipelineswitchvoice"), "<missing>");
  s = vs.Call();
  EXPECT_EQ(s.code, 0u);
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(s.out, Spaces(seq.size()));
  EXPECT_EQ(vs.env.Param("pipelineswitchvoice"), "demovox2");
  EXPECT_TRUE(vs.query.calls.empty());  // a name needs no query
}

TEST(VoiceSwitchProcess, ThePatternAllowsBlanksAroundItsPartsAndTrimsTheValue) {
  struct Case {
    std::string seq;
    bool matches;
  };
  const Case cases[] = {
      {E + " \t\\ VOICE \n=\r demovox2 \t\\", true},
      {E + "\\voice=\tdemovox2\n\\", true},
      {E + "x\\voice=demovox2\\", false},  // only blanks between the escape character and the backslash
      {E + "\\voices=demovox2\\", false},
      {E + "\\voice=\\", false},            // no value
  };
  for (const Case &c : cases) {
    TestHeap heap;
    VoiceSwitch vs(heap);
    ASSERT_EQ(vs.Open(), 0u);
    ASSERT_EQ(vs.Start(), 0u);
    auto s = vs.Feed(c.seq + " x", true);
    // The sequence stands at the start, so a match is handled in the first call already. Without a
    // match the whole text passes unchanged in that call, and the ended input makes the result
    // full.
    EXPECT_EQ(s.result, c.matches ? KX_RESULTS_PIPELINE_RESET : KX_RESULTS_FULL) << c.seq;
    EXPECT_EQ(vs.env.Param("pipelineswitchvoice"), c.matches ? "demovox2" : "<missing>") << c.seq;
    EXPECT_EQ(s.out, c.matches ? Spaces(c.seq.size()) : c.seq + " x") << c.seq;
  }
}

TEST(VoiceSwitchProcess, VoiceRequestsOverATable) {
  struct Case {
    const char *name;
    std::string value;
    TAMR_U32 result;        // of the call that handles the sequence
    std::string start;      // what the blanked sequence begins with
    std::string switchVoice;  // "pipelineswitchvoice" afterwards
    std::string tag;          // "vsvoicetagwithlangunknow" afterwards
  };
  // A request that ends at the current voice gives a sentence end instead of a switch, and one
  // that no voice answers leaves only blanks. The unknown language sets the switch parameter to
  // the current voice but asks for no reset.
  const Case cases[] = {
      {"current voice in other letter case", "DemoVox", KX_RESULTS_PARTIAL, E + "\\eos=1\\", "<missing>", "<missing>"},
      {"description of the other voice", "{gender:male,lang:enu}", KX_RESULTS_PIPELINE_RESET, "", "demovox2",
       "<missing>"},
      {"description of the current voice", "{gender:female}", KX_RESULTS_PARTIAL, E + "\\eos=1\\", "<missing>",
       "<missing>"},
      {"language only by its group", "{lang:gea}", KX_RESULTS_PIPELINE_RESET, "", "gervox", "<missing>"},
      {"no voice answers", "{lang:fra}", KX_RESULTS_PARTIAL, "", "<missing>", "<missing>"},
      {"unknown language", "{lang:unknown,gender:male,age:adult}", KX_RESULTS_PARTIAL,
       E + "\\lang=vceunkn,gender:male,age:adult\\", "demovox", E + "\\lang=vceunkn,gender:male,age:adult\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    VoiceSwitch vs(heap);
    ASSERT_EQ(vs.Open(), 0u);
    ASSERT_EQ(vs.Start(), 0u);
    const std::string seq = E + "\\Voice=" + c.value + "\\";
    auto s = vs.Feed(seq + " Good evening.", true);
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(s.result, c.result);
    ASSERT_EQ(s.out.size(), seq.size());
    // The replacement is padded to the old length. For "DemoVox" the sequence has 16 bytes and the
    // sentence end 8, leaving 8 blanks; for the unknown language it is 45 less 37, again 8.
    EXPECT_EQ(s.out, c.start + Spaces(seq.size() - c.start.size()));
    EXPECT_EQ(vs.env.Param("pipelineswitchvoice"), c.switchVoice);
    EXPECT_EQ(vs.env.Param("vsvoicetagwithlangunknow"), c.tag);
    // After a reset the case ends. Otherwise the next call must deliver the rest of the text,
    // beginning with the blank behind the sequence.
    if (c.result != KX_RESULTS_PIPELINE_RESET) {
      s = vs.Call();
      EXPECT_EQ(s.out, " Good evening.");
      EXPECT_EQ(s.result, KX_RESULTS_FULL);
    }
  }
}

TEST(VoiceSwitchProcess, GroupRetryClearsTheLanguage) {
  TestHeap heap;
  VoiceSwitch vs(heap);
  ASSERT_EQ(vs.Open(), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  vs.Feed(E + "\\voice={lang:gea,gender:male}\\ x", true);
  // The exact language "gea" finds no voice, so a second request follows that empties the code,
  // carries the group "gex" and keeps the gender.
  ASSERT_EQ(vs.query.calls.size(), 2u);
  EXPECT_TRUE(vs.query.calls[0].ex);
  EXPECT_STREQ(vs.query.calls[0].request.szLanguageCode, "gea");
  EXPECT_STREQ(vs.query.calls[0].request.szGender, "male");
  EXPECT_STREQ(vs.query.calls[1].request.szLanguageCode, "");
  EXPECT_STREQ(vs.query.calls[1].request.szLanguageGroup, "gex");
  EXPECT_STREQ(vs.query.calls[1].request.szGender, "male");
}

TEST(VoiceSwitchProcess, DescriptionWithoutCurrentVoiceOrQueryDropsTheSequence) {
  // One pass has a query but no current voice, the other a current voice but no query. Either lack
  // is enough to blank the sequence without a switch or a sentence end, although "demovox2" would
  // fit the description.
  for (bool withVoice : {false, true}) {
    TestHeap heap;
    VoiceSwitch vs(heap);
    ASSERT_EQ(vs.Open(withVoice ? std::vector<std::pair<std::string, std::string>>{{"voice", "demovox"}}
                                : std::vector<std::pair<std::string, std::string>>{},
                      /*withQuery=*/withVoice ? false : true),
              0u);
    ASSERT_EQ(vs.Start(), 0u);
    const std::string seq = E + "\\voice={gender:male}\\";
    auto s = vs.Feed(seq + "x", true);
    EXPECT_EQ(s.out, Spaces(seq.size())) << withVoice;
    EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
    EXPECT_EQ(vs.env.Param("pipelineswitchvoice"), "<missing>");
  }
}

TEST(VoiceSwitchProcess, OverlongNamesAreRefusedAndNothingIsConsumed) {
  TestHeap heap;
  VoiceSwitch vs(heap);
  ASSERT_EQ(vs.Open(), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  auto s = vs.Feed(E + "\\voice=" + std::string(128, 'v') + "\\ x", true);
  EXPECT_EQ(s.code, 0x9b002009u);
  EXPECT_EQ(s.out, "");
  // The refused sequence stays in the input, so calling again meets it again and returns the same
  // error.
  s = vs.Call();
  EXPECT_EQ(s.code, 0x9b002009u);

  TestHeap heap2;
  VoiceSwitch ok(heap2);
  ASSERT_EQ(ok.Open(), 0u);
  ASSERT_EQ(ok.Start(), 0u);
  // A name of 127 characters is the longest accepted. No voice of the query bears it, yet the
  // reset is asked for, because a plain name is passed on without being looked up.
  s = ok.Feed(E + "\\voice=" + std::string(127, 'v') + "\\ x", true);
  EXPECT_EQ(s.code, 0u);
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
}

TEST(VoiceSwitchProcess, UnendedInputHoldsBackItsLastCharacterAndIncompleteEscapes) {
  struct Case {
    std::string text, out;
    TAMR_U32 result;
  };
  // The held-back part reaches from the last character that is neither blank nor part of an
  // incomplete sequence to the end of the text. "Hello world" with three blanks therefore stops
  // after "worl", and text of one letter or only blanks yields nothing. A complete sequence is no
  // obstacle: with "x" behind it, just the "x" waits.
  const Case cases[] = {
      {"Hello wor", "Hello wo", KX_RESULTS_PARTIAL},
      {"Hello world   ", "Hello worl", KX_RESULTS_PARTIAL},
      {"Hi \xc3\xa9t\xc3\xa9", "Hi \xc3\xa9t", KX_RESULTS_PARTIAL},  // a whole character
      {"Hi " + E + "\\voi", "H", KX_RESULTS_PARTIAL},                 // the sequence and the letter before it
      {"Hi " + E + "\\pause=1\\ x", "Hi " + E + "\\pause=1\\ ", KX_RESULTS_PARTIAL},
      {"x", "", KX_RESULTS_NONE_NEED_MORE_INPUT},
      {"   ", "", KX_RESULTS_NONE_NEED_MORE_INPUT},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    VoiceSwitch vs(heap);
    ASSERT_EQ(vs.Open(), 0u);
    ASSERT_EQ(vs.Start(), 0u);
    auto s = vs.Feed(c.text, false);
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(s.out, c.out) << c.text;
    EXPECT_EQ(s.result, c.result) << c.text;
    // Once the input ends, the rest comes through.
    ASSERT_EQ(vs.env.EndInput(), 0u);
    s = vs.Call();
    // Both outputs joined must equal the input, so the held-back part is neither lost nor written
    // twice.
    EXPECT_EQ(c.out + s.out, c.text);
    EXPECT_EQ(s.result, KX_RESULTS_FULL);
  }
}

TEST(VoiceSwitchProcess, SentenceFinalEscapesMoveBeforeTrailingBlanksAndEscapes) {
  struct Case {
    std::string text, out;
  };
  // The sequence moves to directly behind the last text, past blanks and other escapes, whose
  // order stays the same. In the first case the two blanks that stood before it join the one after
  // it, giving three before "x". Letter case does not matter, but the name must be complete:
  // "newline" does not count as "new".
  const Case cases[] = {
      {"Hello  " + E + "\\new=para\\ x", "Hello" + E + "\\new=para\\   x"},
      {"Hello " + E + "\\mrk=1\\ " + E + "\\End=x\\", "Hello" + E + "\\End=x\\ " + E + "\\mrk=1\\ "},
      {"Hello" + E + "\\eos=1\\ " + E + "\\new=p\\", "Hello" + E + "\\new=p\\" + E + "\\eos=1\\ "},
      {"Hello" + E + "\\new=p\\", "Hello" + E + "\\new=p\\"},  // already in place
      {E + "\\new=p\\ x", E + "\\new=p\\ x"},                   // at the start: not searched
      {"a " + E + "\\newline\\", "a " + E + "\\newline\\"},      // not sentence-final
  };
  for (const Case &c : cases) {
    TestHeap heap;
    VoiceSwitch vs(heap);
    ASSERT_EQ(vs.Open(), 0u);
    ASSERT_EQ(vs.Start(), 0u);
    auto s = vs.Feed(c.text, true);
    EXPECT_EQ(s.out, c.out) << c.text;
    EXPECT_EQ(s.result, KX_RESULTS_FULL);
  }
}

TEST(VoiceSwitchProcess, AlternativeEscapeSequenceComesBackInTheOutput) {
  TestHeap heap;
  VoiceSwitch vs(heap);
  // The parameter doubles its backslashes.
  ASSERT_EQ(vs.Open({{"voice", "demovox"}, {"__TAMR_alternative_esc_seq__", "\\\\e"}}), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  const std::string seq = "\\e\\voice=demovox\\";
  auto s = vs.Feed("Hi " + seq + " there \\e\\pause=1\\", true);
  EXPECT_EQ(s.out, "Hi ");
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  // The sequence has 17 bytes, but 16 once its two-byte escape is taken as one character. The
  // sentence end takes 8 of these, which leaves 8 blanks; written back with the two-byte form, the
  // output has 17 bytes again.
  s = vs.Call();
  // The sentence end replacing the sequence is written in the alternative form.
  EXPECT_EQ(s.out, "\\e\\eos=1\\" + Spaces(seq.size() - 1 - 8));
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  s = vs.Call();
  // Sequences that the component does not handle also come back in the alternative form.
  EXPECT_EQ(s.out, " there \\e\\pause=1\\");
  EXPECT_EQ(s.result, KX_RESULTS_FULL);
}

TEST(VoiceSwitchProcess, EmptyInputAndInvalidUtf8) {
  TestHeap heap;
  VoiceSwitch vs(heap);
  ASSERT_EQ(vs.Open(), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  auto s = vs.Call();
  EXPECT_EQ(s.result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  // Text the matcher refuses passes unchanged, with the failure logged.
  s = vs.Feed("a \xff " + E + "\\voice=demovox2\\ b", true);
  EXPECT_EQ(s.code, 0u);
  EXPECT_EQ(s.out, "a \xff " + E + "\\voice=demovox2\\ b");
  // The error is visible only in the log: the call itself succeeds, and the voice sequence stays
  // in the text as it was.
  EXPECT_NE(vs.env.log.FindPublic(11027), nullptr);
  s = vs.Call();
  EXPECT_EQ(s.result, KX_RESULTS_FULL);
  EXPECT_EQ(vs.env.OutputEnded(0), 1u);
}

TEST(VoiceSwitchFaults, SweepOverOpenAndProcess) {
  // Stage 0 fails allocations while the component is added, stage 1 while it processes text.
  for (int stage = 0; stage < 2; ++stage) {
    bool succeeded = false;
    // Each round fails a later allocation on a fresh heap, until one round runs through without
    // reaching it. The bound of 500 keeps the loop finite, and the check after it reports a sweep
    // that did not get that far.
    for (long n = 1; n < 500 && !succeeded; ++n) {
      TestHeap heap;
      TAMR_ERROR e = 0;
      {
        // The inner block destroys the component and its environment before the live blocks are
        // counted; counted earlier, memory still in use would look like a leak.
        VoiceSwitch vs(heap);
        ASSERT_EQ(vs.Open({{"voice", "demovox"}, {"__TAMR_alternative_esc_seq__", "##"}}, true, stage != 0), 0u);
        if (stage == 0) {
          heap.FailAt(n);
          e = vs.env.AddComponent(&tts_kx_voice_switch_GetInterface);
          heap.FailAt(0);
        } else {
          ASSERT_EQ(vs.Start(), 0u);
          // The text holds the alternative escape sequence and a voice description, so both the
          // conversion and the voice query run under failing allocations.
          ASSERT_EQ(vs.env.Feed("a ## " + E + "\\voice={gender:male}\\ b"), 0u);
          TAMR_U32 result = 0;
          heap.FailAt(n);
          e = vs.env.Process(0, &result);
          // The first call stops before the voice sequence, so a second is needed to reach its
          // handling.
          if (e == 0) e = vs.env.Process(0, &result);
          heap.FailAt(0);
        }
        // A zero code alone does not end the sweep, since a failed allocation may have been
        // absorbed; the heap must also report that none failed.
        succeeded = e == 0 && !heap.Failed();
      }
      EXPECT_EQ(heap.LiveBlocks(), 0u) << "stage " << stage << " failing allocation " << n;
    }
    EXPECT_TRUE(succeeded) << "stage " << stage;
  }
}

}  // namespace
