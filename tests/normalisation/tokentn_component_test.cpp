// The token normaliser's component: its table and handle, the identifiers,
// the fecfg part counts, an object without the database services, the frame
// pool of a synthesis, the sentence loop over the basic tokens with its
// trigger types and the input-space tags, the string buffers, and fault
// sweeps over open, reopen and Process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/objc.h"
#include "tokn_fixture.h"

using kxtest::FeToken;
using kxtest::TestHeap;
using kxtools::BuildTokn;
using tntest::Basic;
using tntest::Component;

namespace {

std::string Image() { return BuildTokn(Basic()); }

// "abc 12 ." as the tokenizer leaves it.
const std::vector<FeToken> kTokens = {
    {TOKEN_ALPHA, 0, 3, "", "", "", ""}, {TOKEN_WSPACE, 3, 4, "", "", "", ""},
    {TOKEN_DIGIT, 4, 6, "", "", "", ""}, {TOKEN_WSPACE, 6, 7, "", "", "", ""},
    {TOKEN_PUNCT, 7, 8, "", "", "", ""},
};

// Writes a token as type:from-to, then "/tag" and "=input-space tag" where they are not empty. The
// first two of kTokens give "0:0-3 3:3-4 ".
std::string Show(const std::vector<FeToken> &tokens) {
  std::string out;
  for (const FeToken &t : tokens)
    out += std::to_string(t.type) + ":" + std::to_string(t.from) + "-" + std::to_string(t.to) +
           (t.tag.empty() ? "" : "/" + t.tag) + (t.inputSpaceTag.empty() ? "" : "=" + t.inputSpaceTag) + " ";
  return out;
}

// Stores a sentence with its tokens and runs Process over it. An error from the database comes
// back before Process is called, and *result is then untouched. Otherwise it is preset to 99, so a
// Process that leaves it unset shows.
TAMR_ERROR RunSentence(Component &c, const std::string &text, const std::vector<FeToken> &tokens,
                       TAMR_U32 *result) {
  TAMR_ERROR e = c.env.NewSentence(text);
  if (e == 0 && !tokens.empty()) e = c.env.AddTokens(tokens);
  if (e != 0) return e;
  *result = 99;
  return c.t->pfProcess(c.h, c.env.Db(), result);
}

TEST(TokenTn, InterfaceVersions) {
  for (TAMR_U32 version : {0u, 1u, 2u, 100u}) {
    // The pointer starts out non-null, so the test can tell that a refused version sets it to null
    // and does not merely leave it alone.
    const void *table = &version;
    const TAMR_ERROR e = tts_kx_tokentn_GetInterface(version, &table);
    EXPECT_EQ(e, version <= 1 ? 0u : 0x89602001u) << version;
    EXPECT_EQ(table != nullptr, version <= 1) << version;
  }
  EXPECT_EQ(tts_kx_tokentn_GetInterface(1, nullptr), KX_TOKENTN_ERR_INVALID_ARG);
}

TEST(TokenTn, HandlesAreChecked) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(Image()), 0u);
  EXPECT_EQ(c.t->pfObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), KX_TOKENTN_ERR_INVALID_ARG);
  // A handle is checked at two levels: the check value in the handle itself and the one in the
  // record it points to. This record has the right object and a wrong check value.
  TokenTnHandle wrongRecord{c.Object(), KX_TOKENTN_RECORD_CHECK + 1};
  // In turn: an empty handle, the real record under a wrong handle check, and a right handle check
  // over the wrong record. Each entry point has to refuse them before it uses the object.
  const KX_HSAFE bad[] = {KX_HSAFE{}, KX_HSAFE{c.h.pHandleData, KX_TOKENTN_HANDLE_CHECK + 1},
                          KX_HSAFE{&wrongRecord, KX_TOKENTN_HANDLE_CHECK}};
  for (const KX_HSAFE &h : bad) {
    TAMR_U32 result = 0;
    EXPECT_EQ(c.t->pfObjClose(h), 0x89602008u);
    EXPECT_EQ(c.t->pfObjReopen(h), 0x89602008u);
    EXPECT_EQ(c.t->pfProcessStart(h, KX_HSAFE{}), 0x89602008u);
    EXPECT_EQ(c.t->pfProcess(h, c.env.Db(), &result), 0x89602008u);
    EXPECT_EQ(c.t->pfProcessEnd(h), 0x89602008u);
  }
}

// The list runs from general to particular, "x", "enx", the language code, then the voice, and
// languageIndex is the position of the code. A voice "ENU" is lowered to "enu", found in the list
// and not added again.
TEST(TokenTn, Identifiers) {
  struct Case {
    const char *name;
    std::string langcode, voice;
    TAMR_ERROR result;
    std::vector<std::string> identifiers;
    int languageIndex;
  } cases[] = {
      {"lower case", "enu", "anna", 0, {"x", "enx", "enu", "anna"}, 2},
      {"capitals are lowered", "ENU", "Anna", 0, {"x", "enx", "enu", "anna"}, 2},
      {"a longer code is cut to three letters", "enus", "anna", 0, {"x", "enx", "enu", "anna"}, 2},
      {"a voice equal to an identifier is listed once", "enu", "ENU", 0, {"x", "enx", "enu"}, 2},
      {"a voice of 26 characters",
       "enu",
       std::string(26, 'v'),
       0,
       {"x", "enx", "enu", std::string(26, 'v')},
       2},
      {"a voice of 27 characters fails", "enu", std::string(27, 'v'), KX_TOKENTN_ERR_GENERAL, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Component comp(heap, 5);
    comp.env.files.Add("tokentn/enu", Image());
    ASSERT_EQ(comp.OpenEnvironment(), 0u);
    // Both parameters are set before the component opens, since the identifiers are built from
    // them at that point. The data file stays under "enu" in all cases, which the lowered and
    // shortened codes still find.
    ASSERT_EQ(comp.env.SetParam("voice", c.voice), 0u);
    ASSERT_EQ(comp.env.SetParam("langcode", c.langcode), 0u);
    // Drops the messages of opening the environment, so the check below sees those of the
    // component's open alone.
    comp.env.log.Clear();
    EXPECT_EQ(comp.OpenComponent(), c.result);
    if (c.result != 0) {
      // A voice that is too long fails the open with an error code but without a public message.
      EXPECT_TRUE(comp.env.log.Publics().empty());
      continue;
    }
    EXPECT_EQ(comp.Identifiers(), c.identifiers);
    EXPECT_EQ(comp.Object()->languageIndex, c.languageIndex);
    EXPECT_TRUE(comp.env.log.HasText("tokentn : identifier=\"enx\""));
  }
}

// Reopen replaces the old voice in the list instead of adding the new one behind it, and applies
// the same length limit as open: 27 characters fail.
TEST(TokenTn, ReopenFollowsTheVoice) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(Image()), 0u);
  ASSERT_EQ(c.env.SetParam("voice", "bert"), 0u);
  ASSERT_EQ(c.t->pfObjReopen(c.h), 0u);
  EXPECT_EQ(c.Identifiers(), (std::vector<std::string>{"x", "enx", "enu", "bert"}));
  ASSERT_EQ(c.env.SetParam("voice", std::string(27, 'v')), 0u);
  EXPECT_EQ(c.t->pfObjReopen(c.h), KX_TOKENTN_ERR_GENERAL);
}

TEST(TokenTn, PartCountsFromFecfg) {
  struct Case {
    const char *name;
    // One key, a tab and a count per line. A key that is not there leaves its count at 1, so the
    // last case gives 1 for g2p and 4 for tn.
    std::string fecfg;
    int g2p, tn;
  } cases[] = {
      {"absent", "", 1, 1},
      {"both", "nrpart_g2p\t3\nnrpart_tn\t2\n", 3, 2},
      {"one", "nrpart_tn\t4\n", 1, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(Image(), c.fecfg), 0u);
    EXPECT_EQ(comp.Object()->g2pParts, c.g2p);
    EXPECT_EQ(comp.Object()->tnParts, c.tn);
    // Reopen starts again from 1 and reads them anew.
    comp.Object()->g2pParts = comp.Object()->tnParts = 9;
    ASSERT_EQ(comp.t->pfObjReopen(comp.h), 0u);
    EXPECT_EQ(comp.Object()->g2pParts, c.g2p);
    EXPECT_EQ(comp.Object()->tnParts, c.tn);
  }
}

// Takes a shared object out of the registry for the test and puts it back.
class Withheld {
 public:
  // The entry's object is copied before the reference is given back and the name unregistered, as
  // the entry should not be used after that. The name is kept as a pointer, so the caller's string
  // has to outlive this object.
  Withheld(Component &c, const char *name) : registry_(c.env.Record()->pObjc), name_(name) {
    KxObjcEntry *entry = nullptr;
    EXPECT_EQ(tts_kx_objc_GetObject(registry_, name, &entry), 0u);
    object_ = entry->object;
    tts_kx_objc_ReleaseObject(registry_, name);
    EXPECT_EQ(tts_kx_objc_UnregisterObject(registry_, name), 0u);
  }
  // Puts the copy back under the same name, so the registry is complete again when the environment
  // is taken down.
  ~Withheld() { EXPECT_EQ(tts_kx_objc_RegisterObject(registry_, name_, &object_), 0u); }

 private:
  KxObjc *registry_;
  const char *name_;
  KxObjcObject object_{};
};

TEST(TokenTn, WithoutDatabaseServicesTheSentencePassesUntouched) {
  struct Case {
    const char *service;
    TAMR_U32 message;
  } cases[] = {{"FE_DCTLKP", KX_TOKENTN_MSG_NO_DCTLKP}, {"FE_DEPES", KX_TOKENTN_MSG_NO_DEPES}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.service);
    TestHeap heap;
    {
      Component comp(heap);
      // No data file either: nothing is loaded.
      ASSERT_EQ(comp.OpenEnvironment(), 0u);
      // Declared after the component and so destroyed before it: the service returns to the
      // registry while the registry still exists.
      Withheld away(comp, c.service);
      ASSERT_EQ(comp.OpenComponent(), 0u);
      EXPECT_TRUE(comp.Logged(c.message));
      EXPECT_EQ(comp.Object()->data, nullptr);
      // A component without the service still takes the whole order of calls, start, process, end
      // and reopen, and reports success for each. Only the message at open tells that it does
      // nothing.
      ASSERT_EQ(comp.t->pfProcessStart(comp.h, KX_HSAFE{}), 0u);
      TAMR_U32 result = 0;
      EXPECT_EQ(RunSentence(comp, "abc 12 .", kTokens, &result), 0u);
      EXPECT_EQ(result, KX_RESULTS_FULL);
      EXPECT_EQ(Show(comp.env.Tokens()), Show(kTokens));
      EXPECT_EQ(comp.t->pfProcessEnd(comp.h), 0u);
      EXPECT_EQ(comp.t->pfObjReopen(comp.h), 0u);
      // Closes the component while the service is still withheld, so closing must not depend on it
      // either.
      comp.Close();
    }
  }
}

// The two parameters are read at open and stored on the object, but the pool itself is built by
// ProcessStart. A frame count of 0 is therefore accepted at open and fails at the start of the
// synthesis.
TEST(TokenTn, ProcessStartSetsUpTheFramePool) {
  struct Case {
    const char *name;
    kxtest::FrontEndEnv::Params params;
    TAMR_ERROR result;
    TAMR_U16 blocks, frames;
  } cases[] = {
      {"defaults", {}, 0, 5, 20},
      {"parameters", {{"tokentnmaxpcreframeblocks", "3"}, {"tokentnnumframesinblock", "7"}}, 0, 3, 7},
      {"no frames per block", {{"tokentnnumframesinblock", "0"}}, KX_PCRE_ERR_INVALID_ARG, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(Image(), "", c.params), 0u);
    EXPECT_EQ(comp.Object()->frameBlocks, c.blocks);
    EXPECT_EQ(comp.Object()->framesPerBlock, c.frames);
    EXPECT_EQ(comp.t->pfProcessStart(comp.h, KX_HSAFE{}), c.result);
    const KxPcre *pool = static_cast<const KxPcre *>(comp.Object()->hPcre.pHandleData);
    // The pool has blocks exactly when the start succeeded, so a failed start leaves none behind.
    EXPECT_EQ(pool->numBlocks != 0, c.result == 0);
    EXPECT_EQ(comp.Logged(KX_TOKENTN_MSG_NO_FRAME_POOL), c.result != 0);
    // ProcessEnd has to succeed after a failed start as well, and it leaves the pool empty in both
    // cases.
    EXPECT_EQ(comp.t->pfProcessEnd(comp.h), 0u);
    EXPECT_EQ(pool->numBlocks, 0);
  }
}

TEST(TokenTn, TriggerTypes) {
  // Rows: trigger; columns: TOKEN_ALPHA, TOKEN_DIGIT, TOKEN_PUNCT, TOKEN_WSPACE.
  const int admits[][4] = {
      {1, 1, 1, 1},  // NOTDEFINED
      {0, 0, 1, 0},  // PUNCT
      {0, 1, 0, 0},  // DIGIT
      {1, 0, 0, 0},  // ALPHA
      {1, 1, 0, 0},  // ALPHANUM
      {1, 0, 1, 0},  // ALPHAORPUNCT
      {0, 1, 1, 0},  // DIGITORPUNCT
      {0, 0, 0, 0},  // unknown
  };
  // The trigger value is the row and the token type the column. Row 7 lies past the defined
  // triggers and admits nothing, so an unknown trigger switches a pattern off instead of opening
  // it to any token.
  for (TAMR_U32 trigger = 0; trigger < 8; ++trigger)
    for (TAMR_U32 type = 0; type < 4; ++type)
      EXPECT_EQ(tts_kx_filteredTriggerType(trigger, type), (TAMR_U32)admits[trigger][type])
          << "trigger " << trigger << " type " << type;
  // The undefined trigger also admits a type outside the four basic ones.
  EXPECT_EQ(tts_kx_filteredTriggerType(KX_TRIGGER_NOTDEFINED, TOKEN_INT_TN), 1u);
}

TEST(TokenTn, SentenceLoopLeavesTokensAloneWithoutDomains) {
  TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open(Image()), 0u);
  ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(RunSentence(c, "abc 12 .", kTokens, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(Show(c.env.Tokens()), Show(kTokens));
  EXPECT_TRUE(c.env.log.HasText("<LOGFE> processing sentence : _abc 12 ._"));
  // Basic tokens only: the blanks are passed over.
  EXPECT_TRUE(c.env.log.HasText("START basic token 0,3 ... 0 active domains"));
  EXPECT_TRUE(c.env.log.HasText("START basic token 7,8 ... 0 active domains"));
  EXPECT_FALSE(c.env.log.HasText("START basic token 3,4"));
  // "abc", "12" and "." are parted by blanks and make three input words; the full stop counts
  // because a blank stands before it.
  EXPECT_EQ(c.Object()->inputWordCount, 3);
  // The working buffers last for one sentence: after Process the object holds no pointer to them.
  EXPECT_EQ(c.Object()->scratch, nullptr);
  EXPECT_EQ(c.Object()->expansion.text, nullptr);
  c.t->pfProcessEnd(c.h);
}

TEST(TokenTn, SentencesWithoutTextOrTokens) {
  TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open(Image()), 0u);
  ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  TAMR_U32 result = 0;
  // An empty sentence counts as done and needs no token records, unlike the text without tokens
  // further down.
  EXPECT_EQ(RunSentence(c, "", {}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  // A sentence record without a text field (markers came alone).
  ASSERT_EQ(c.env.Ld()->LD_reset(c.env.Db()), 0u);
  // Preset again by hand, since this call does not go through RunSentence.
  result = 99;
  EXPECT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  // Text without any token record: the database's answer comes back.
  EXPECT_NE(RunSentence(c, "abc", {}, &result), 0u);
  EXPECT_TRUE(c.env.log.HasText("no basic token records to process"));
  c.t->pfProcessEnd(c.h);
}

TEST(TokenTn, InputWordCount) {
  // The count follows runs of blanks, not words: "  a  b c " has three words and gives 4. U+3000,
  // the bytes E3 80 80, is a blank too, and joins the ASCII blanks around it in one run. The
  // literal is split before "b" because b is a hex digit and would be read into the escape.
  const struct {
    const char *text;
    int words;
  } cases[] = {{"abc", 1},
               {"  a  b c ", 4},
               {"a\xE3\x80\x80"
                "b",
                2},
               {"a \xE3\x80\x80 b", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    TestHeap heap;
    Component comp(heap);
    ASSERT_EQ(comp.Open(Image()), 0u);
    TAMR_U32 result = 0;
    const std::string text = c.text;
    // One token over the whole text, blanks included, so the count cannot come from the number of
    // tokens.
    ASSERT_EQ(RunSentence(comp, text, {{TOKEN_ALPHA, 0, (TAMR_U16)text.size(), "", "", "", ""}}, &result),
              0u);
    EXPECT_EQ(comp.Object()->inputWordCount, c.words);
  }
}

TEST(TokenTn, InputSpaceTags) {
  // The tokens tagged "_PI1a_" are the ones that receive an input-space tag. The first, and one
  // directly behind another of its kind, get "none"; one that follows a comma or the token tagged
  // "other" gets "left". The rest keep an empty tag.
  const std::vector<FeToken> tokens = {
      {TOKEN_INT_TN, 0, 2, "_PI1a_", "", "", ""},   {TOKEN_PUNCT, 2, 3, "", "", "", ""},
      {TOKEN_INT_TN, 3, 5, "_PI1a_", "", "", ""},   {TOKEN_INT_TN, 5, 7, "_PI1a_", "", "", ""},
      {TOKEN_WSPACE, 7, 8, "", "", "", ""},         {TOKEN_INT_TN, 8, 10, "other", "", "", ""},
      {TOKEN_INT_TN, 10, 12, "_PI1a_", "", "", ""},
  };
  struct Case {
    // The value is compared without regard to case, and a parameter that is not set works like
    // "no".
    const char *setting;  // null: not set
    std::vector<std::string> tags;
  } cases[] = {
      {"YES", {"none", "", "left", "none", "", "", "left"}},
      {"yes", {"none", "", "left", "none", "", "", "left"}},
      {"no", {"", "", "", "", "", "", ""}},
      {nullptr, {"", "", "", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    TestHeap heap;
    Component comp(heap);
    kxtest::FrontEndEnv::Params params;
    if (c.setting != nullptr) params.push_back({"spaceInPYT", c.setting});
    ASSERT_EQ(comp.Open(Image(), "", params), 0u);
    TAMR_U32 result = 0;
    ASSERT_EQ(RunSentence(comp, "12,34567 8901", tokens, &result), 0u);
    const std::vector<FeToken> out = comp.env.Tokens();
    // An assertion, because the loop below indexes the output by the positions of the expected
    // tags.
    ASSERT_EQ(out.size(), tokens.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].inputSpaceTag, c.tags[i]) << i;
  }
}

TEST(TokenTn, StringBuffers) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(Image(), "", {{"tokentninitstrlen", "4"}}), 0u);
  TokenTnObject *o = c.Object();
  StrRes s{}, other{};
  ASSERT_EQ(tts_kx_initStrRes(o, &s), 0u);
  ASSERT_EQ(tts_kx_initStrRes(o, &other), 0u);
  // The starting capacity comes from the parameter and is kept small so that the appends below
  // have to grow the buffer.
  EXPECT_EQ(s.capacity, 4);
  // The object borrows this literal as its sentence for the slices below. The pointer is taken
  // away again at the end of the test.
  o->sentence = "hello world";
  o->sentenceLength = 11;
  EXPECT_EQ(tts_kx_add2StringV2(o, &s, "ab"), 0u);
  EXPECT_EQ(tts_kx_add2StringV2(o, &s, nullptr), 0u);
  // Appends bytes 6 to 11 of the sentence, "world", with an exclusive end. An end of 12 is past
  // the 11 bytes and adds nothing, yet is no error.
  EXPECT_EQ(tts_kx_add2StringV4(o, &s, 6, 11), 0u);
  EXPECT_EQ(tts_kx_add2StringV4(o, &s, 6, 12), 0u);  // past the sentence: nothing
  EXPECT_STREQ(s.text, "abworld");
  EXPECT_EQ(s.length, 7);
  // Seven characters and the NUL need 8 bytes.
  EXPECT_GE(s.capacity, 8);
  EXPECT_EQ(tts_kx_add2StringV5(o, &other, "x"), 0u);
  EXPECT_EQ(tts_kx_add2StringV5(o, &other, ""), 0u);
  EXPECT_EQ(tts_kx_add2StringV5(o, &other, "yz"), 0u);
  // Each piece keeps its own NUL and an empty piece adds nothing, so the length is 2 + 3 = 5. The
  // comparison goes by length because the text has a NUL inside.
  EXPECT_EQ(std::string(other.text, other.length), std::string("x\0yz\0", 5));
  // Appends by length and not up to the first NUL: 7 + 5 = 12.
  EXPECT_EQ(tts_kx_add2StringV3(o, &s, &other), 0u);
  EXPECT_EQ(s.length, 12);
  // Reset also gives back the grown memory and returns to the starting capacity, while clear
  // leaves no buffer at all.
  EXPECT_EQ(tts_kx_resetStrRes(o, &s), 0u);
  EXPECT_EQ(s.capacity, 4);
  EXPECT_STREQ(s.text, "");
  tts_kx_clearStrRes(o, &s);
  tts_kx_clearStrRes(o, &other);
  EXPECT_EQ(s.text, nullptr);
  o->sentence = nullptr;
  o->sentenceLength = 0;
}

// ---- fault sweeps ----

// The call of `body` with allocation n failing, over an open component
// with a sentence in the database.
template <typename Body>
void Sweep(Body body) {
  tntest::FaultSweep([&](TestHeap &heap, long n) {
    Component c(heap);
    EXPECT_EQ(c.Open(Image()), 0u);
    EXPECT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
    EXPECT_EQ(c.env.NewSentence("abc 12 ."), 0u);
    EXPECT_EQ(c.env.AddTokens(kTokens), 0u);
    // Armed after the setup, so n counts the allocations of the body alone, and disarmed before
    // ProcessEnd, which runs on both outcomes.
    heap.FailAt(n);
    const TAMR_ERROR e = body(c);
    heap.FailAt(0);
    if (!heap.Failed()) {
      EXPECT_EQ(e, 0u);
    }
    c.t->pfProcessEnd(c.h);
    return heap.Failed();
  });
}

TEST(TokenTn, FaultSweepOverReopen) {
  Sweep([](Component &c) {
    const TAMR_ERROR e = c.t->pfObjReopen(c.h);
    if (e == 0) {
      // A Reopen that reports success must have its one data block loaded.
      EXPECT_EQ(c.Blocks().count, 1);
    }
    return e;
  });
}

TEST(TokenTn, FaultSweepOverProcess) {
  Sweep([](Component &c) {
    TAMR_U32 result = 0;
    const TAMR_ERROR e = c.t->pfProcess(c.h, c.env.Db(), &result);
    // Holds on the failing runs too: the scratch memory has to be released on each way out of
    // Process.
    EXPECT_EQ(c.Object()->scratch, nullptr);
    return e;
  });
}

}  // namespace
