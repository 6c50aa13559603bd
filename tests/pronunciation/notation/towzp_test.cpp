// The phonetic-text rewriter: longest matches in the dictionary service,
// the conversion of one text, and the rewriting of NTS and IPA regions of
// a portion with the markers that move with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/pronunciation/notation/towzp.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "test_install.h"
#include "towzp_fixture.h"

namespace {

using twtest::Env;
using twtest::Mk;

class Towzp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.OpenRewriter(), 0u);
  }
  std::string Convert(const std::string &text, bool ipa = false) { return env.Convert(text, ipa); }
  kxtest::TestHeap heap;
  Env env{heap};
};

TEST_F(Towzp, ConvertsByLongestMatchesOfAtMostTenBytes) {
  struct Row {
    const char *text;
    const char *nts;
  };
  const Row rows[] = {
      {"sh", "S"},                  // the longer key wins over s + h
      {"s h", "s_h"},               // a blank is the key 0x11
      {"shosh", "SOS"},
      {"abcdefghijk", "Zk"},        // the eleven-byte key is never tried
      {"sha", "SA"},
      {"shq", ""},                  // one byte no key matches empties the result
      {"q", ""},
      {"", ""},
      {"x", ""},                    // only in the main dictionary
  };
  for (const Row &r : rows) EXPECT_EQ(Convert(r.text), r.nts) << r.text;
  EXPECT_EQ(Convert("\xca\x83i\xcb\x90p", true), "Si:p");
  EXPECT_EQ(Convert("\xca\x83i p", true), "Si_p");
  EXPECT_EQ(Convert("\xca", true), "");  // a character cut in half
}

TEST_F(Towzp, TheMainDictionaryAnswersOnlyInANestedPipeline) {
  EXPECT_EQ(Convert("xs"), "");
  ASSERT_EQ(env.pp.SetParam("clcpppipelinemode", "yes"), 0u);
  // The system dictionary still goes first: "s" is found there, "x" only
  // in the main dictionary.
  EXPECT_EQ(Convert("xs"), "Xs");
}

TEST_F(Towzp, OutputThatDoesNotFitIsRefused) {
  std::string text = "shosh";
  char out[4] = {'#', '#', '#', '#'};
  TAMR_U32 room = 3;  // "SOS" needs four bytes with its NUL
  EXPECT_EQ(towzp_RewriteNts(env.rewriter, text.data(), out, &room), KX_TOWZP_ERR_BUFFER_TOO_SMALL);
  room = 0;  // nothing may be written at all
  EXPECT_EQ(towzp_RewriteNts(env.rewriter, text.data(), out, &room), KX_TOWZP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(out[3], '#');
  TAMR_U32 size = 7;
  EXPECT_EQ(towzp_Rewrite(nullptr, text.data(), nullptr, &size), 0u);  // no dictionary: empty
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(towzp_RewriteNts(nullptr, text.data(), nullptr, &size), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(towzp_Rewrite(nullptr, text.data(), nullptr, nullptr), KX_TOWZP_ERR_INVALID_ARG);
}

TEST_F(Towzp, LongestMatchArguments) {
  dct *d = nullptr;
  ASSERT_EQ(tts_kx_dct_ObjOpen("nts_enu", env.pp.Handle(), &d), 0u);
  const char *value = "stale";
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, "shx", &value), 2u);
  EXPECT_STREQ(value, "S");
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, "qq", &value), 0u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(nullptr, "sh", &value), 0u);
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, nullptr, &value), 0u);
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, "sh", nullptr), 0u);
  // A new, longer name is stored without asking the service again.
  ASSERT_EQ(tts_kx_dct_ObjReopen(d, "nts_deu_and_more"), 0u);
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, "a", &value), 0u);
  ASSERT_EQ(tts_kx_dct_ObjReopen(d, "nts_deu"), 0u);
  EXPECT_EQ(tts_kx_dct_FindLongestMatch(d, "a", &value), 1u);
  EXPECT_STREQ(value, "Y");
  EXPECT_EQ(tts_kx_dct_ObjClose(d), 0u);
  EXPECT_EQ(tts_kx_dct_ObjClose(nullptr), KX_TOWZP_ERR_INVALID_ARG);

  d = reinterpret_cast<dct *>(1);
  EXPECT_EQ(tts_kx_dct_ObjOpen("nts_fra", env.pp.Handle(), &d), KX_TOWZP_ERR_NO_DICTIONARY);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(tts_kx_dct_ObjOpen(nullptr, env.pp.Handle(), &d), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_dct_ObjOpen("nts_enu", KX_HRESOURCE{&d, 1}, &d), KX_TOWZP_ERR_INVALID_ARG);
}

// One row per case: the text and markers of a portion before and after.
struct RegionRow {
  const char *name;
  std::string text;
  std::vector<Mk> markers;
  std::string wantText;
  std::string wantMarkers;
};

TEST_F(Towzp, RewritesPhoneticRegions) {
  using namespace twtest;
  const RegionRow rows[] = {
      {"an NTS region between words; its blanks go with it",
       "ab sh o cd",
       {Sync(100, 10), Word(100, 2), Toi(102, 70), Word(103, 4), Toi(107, 15), Word(108, 2)},
       "abS_O cd",
       "S@100:8 W@100:2 T@102=43 W@102:3 T@105=15 W@106:2"},
      {"an IPA region to the end of the text, trailing tab and no-break space trimmed",
       "x \xca\x83i\xcb\x90p\t\xc2\xa0",
       {Sync(0, 11), Toi(1, 71), Word(2, 5)},
       "xSi:p",
       "S@0:5 T@1=43 W@1:4"},
      {"a region ends at a REF marker",
       "shoo",
       {Sync(0, 4), Toi(0, 70), Ref(2), Word(2, 2)},
       "Soo",
       "S@0:3 T@0=43 R@1 W@1:2"},
      {"a byte no key matches removes the region; its markers move to its start",
       "go shq now",
       {Sync(0, 10), Word(0, 2), Toi(2, 70), Word(3, 3), Toi(6, 15), Word(7, 3)},
       "go now",
       "S@0:6 W@0:2 T@2=43 W@2:0 T@2=15 W@3:3"},
      {"a NUL inside the region is a byte no key matches",
       std::string("go s\0h now", 10),
       {Sync(0, 10), Toi(2, 70), Toi(6, 15)},
       "go now",
       "S@0:6 T@2=43 T@2=15"},
      {"phonetic input with orthography: NTS and IPA subtypes, the marker then says W&Z+",
       "sh|\xca\x83",
       {Sync(0, 5), ToiExt(0, 2), Ref(2), ToiExt(3, 3)},
       "S|S",
       "S@0:3 T@0=43[1] R@1 T@2=43[1]"},
      {"W&Z+ input is left alone, with or without orthography",
       "sh sh",
       {Sync(0, 5), Toi(0, 43), Toi(2, 43), ToiExt(3, 1), ToiExt(4, 0)},
       "sh sh",
       "S@0:5 T@0=43 T@2=43 T@3=43[1] T@4=43[0]"},
      {"other region types are passed over",
       "sh",
       {Sync(0, 2), Toi(0, 15), Toi(1, 16)},
       "sh",
       "S@0:2 T@0=15 T@1=16"},
      {"a region of blanks only disappears",
       "a   b",
       {Sync(7, 5), Toi(8, 70), Toi(11, 15)},
       "ab",
       "S@7:2 T@8=43 T@8=15"},
      {"a region is found inside the text when positions lie outside it",
       "sh",
       {Sync(50, 2), Toi(10, 70), Word(60, 1)},
       "S",
       "S@50:1 T@10=43 W@59:1"},
  };
  for (const RegionRow &r : rows) {
    std::string text, markers;
    EXPECT_EQ(env.Rewrite(r.text, r.markers, &text, &markers), 0u) << r.name;
    EXPECT_EQ(text, r.wantText) << r.name;
    EXPECT_EQ(markers, r.wantMarkers) << r.name;
  }
}

TEST_F(Towzp, TextWithoutPhoneticMarkersIsUnchanged) {
  using namespace twtest;
  std::string text, markers;
  EXPECT_EQ(env.Rewrite("sh o", {Sync(3, 4), Word(3, 2), Ref(5), Word(6, 1)}, &text, &markers), 0u);
  EXPECT_EQ(text, "sh o");
  EXPECT_EQ(markers, "S@3:4 W@3:2 R@5 W@6:1");
  EXPECT_EQ(env.Rewrite("", {}, &text, &markers), 0u);
  EXPECT_EQ(markers, "");
  // A rewritten portion rewritten again stays as it is.
  ASSERT_EQ(env.Rewrite("sh", {Sync(0, 2), ToiExt(0, 2)}, &text, &markers), 0u);
  EXPECT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, env.portion->Container()), 0u);
  EXPECT_EQ(env.portion->Text(), "S");
  EXPECT_EQ(env.portion->MarkersText(), "S@0:1 T@0=43[1]");
}

TEST_F(Towzp, SetLangSwitchesTheDictionariesForTheRestOfItsLife) {
  using namespace twtest;
  std::string text, markers;
  // Two- and four-letter codes, a marker without string and one whose
  // offset lies past the strings are ignored; "deu" switches both kinds.
  ASSERT_EQ(env.Rewrite("a|a|a|\xca\x83",
                        {Sync(0, 8), Toi(0, 70), Lang(1, "de"), Lang(1, "deut"), LangAt(1, 0xFFFFFFFFu),
                         LangAt(1, 999), Ref(1), Lang(2, "deu"), Toi(2, 70), Ref(3), Lang(4, "normal"),
                         Toi(4, 70), Ref(5), Lang(6, "deu"), Toi(6, 71)},
                        &text, &markers),
            0u);
  EXPECT_EQ(text, "A|Y|A|SS");
  // The next portion starts with the language of the last SET_LANG.
  ASSERT_EQ(env.Rewrite("a", {Sync(0, 1), Toi(0, 70)}, &text, &markers), 0u);
  EXPECT_EQ(text, "Y");
  // A language without an NTS dictionary removes NTS regions; its IPA
  // dictionary still converts.
  ASSERT_EQ(env.Rewrite("a|\xca\x83", {Sync(0, 4), Lang(0, "fra"), Toi(0, 70), Ref(1), Toi(2, 71)}, &text, &markers),
            0u);
  EXPECT_EQ(text, "|Sf");
}

TEST(TowzpOpen, MissingDictionariesAreAccepted) {
  using namespace twtest;
  kxtest::TestHeap heap;
  {
    // Only IPA for English: NTS regions go, IPA regions are converted.
    Env env(heap);
    ASSERT_EQ(env.Open("[ipa_enu]\np\tp\n", ""), 0u);
    ASSERT_EQ(env.OpenRewriter(), 0u);
    std::string text;
    ASSERT_EQ(env.Rewrite("a|p", {Sync(0, 3), Toi(0, 70), Ref(1), Toi(2, 71)}, &text, nullptr), 0u);
    EXPECT_EQ(text, "|p");
  }
  {
    // No dictionary service at all: nothing to convert with.
    Env env(heap);
    ASSERT_EQ(env.Open(SystemSource(), MainSource(), false), 0u);
    ASSERT_EQ(env.OpenRewriter(), 0u);
    std::string text;
    ASSERT_EQ(env.Rewrite("go sh", {Sync(0, 5), Toi(3, 70)}, &text, nullptr), 0u);
    EXPECT_EQ(text, "go ");
  }
}

TEST(TowzpOpen, Failures) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  towzp *t = reinterpret_cast<towzp *>(1);
  EXPECT_EQ(tts_kx_towzp_ObjOpen(env.pp.Handle(), nullptr), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_towzp_ObjOpen(KX_HRESOURCE{&t, 3}, &t), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(env.pp.RemoveParam("langcode"), 0u);
  EXPECT_EQ(tts_kx_towzp_ObjOpen(env.pp.Handle(), &t), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_towzp_ObjClose(nullptr), KX_TOWZP_ERR_INVALID_ARG);
  ASSERT_EQ(env.pp.SetParam("langcode", "enu"), 0u);
  ASSERT_EQ(env.OpenRewriter(), 0u);
  EXPECT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, nullptr), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_towzp_RewritePhonTextInWzp(nullptr, reinterpret_cast<datac *>(1)), KX_TOWZP_ERR_INVALID_ARG);
  // A container without the text block.
  datac *c = nullptr;
  ASSERT_EQ(tts_kx_datac_ObjOpen(env.pp.Handle(), &c, KX_TOWZP_MODULE), 0u);
  EXPECT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, c), tts_kx_datac_Error(KX_TOWZP_MODULE, KX_ERR_NOT_FOUND));
  // Markers of the wrong size.
  ASSERT_EQ(tts_kx_datac_RegisterBlock(c, KX_TOWZP_BLOCK_TEXT, 1, 16), 0u);
  ASSERT_EQ(tts_kx_datac_RegisterBlock(c, KX_TOWZP_BLOCK_MARKERS, 32, 8), 0u);
  EXPECT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, c), KX_TOWZP_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_datac_ObjClose(c), 0u);
}

TEST(TowzpOpen, APortionThatWouldOutgrowItsTextBlockStaysAsItIs) {
  using namespace twtest;
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open("[nts_enu]\na\t" + std::string(1000, 'A') + "\n", ""), 0u);
  ASSERT_EQ(env.OpenRewriter(), 0u);
  std::string text, markers;
  EXPECT_EQ(env.Rewrite("a", {Sync(0, 1), Toi(0, 70)}, &text, nullptr), 0u);
  EXPECT_EQ(text.size(), 1000u);
  const std::string many(70, 'a');  // 70,000 bytes of W&Z+
  EXPECT_EQ(env.Rewrite(many, {Sync(0, 70), Toi(0, 70), Word(0, 70)}, &text, &markers),
            KX_TOWZP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(text, many);
  EXPECT_EQ(markers, "S@0:70 T@0=70 W@0:70");
}

// Every allocation of the open and of a rewrite failing in turn: an error
// or success, nothing leaked, and a portion that is either the old one or
// consistent (marker 0 spans the text).
TEST(TowzpOpen, FaultSweep) {
  using namespace twtest;
  std::unique_ptr<Env> env;
  const long runs = kxtest::CallFaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        env = std::make_unique<Env>(heap);
        TAMR_ERROR e = env->Open();
        if (e == 0) {
          env->portion = std::make_unique<Portion>(env->pp.Handle());
          e = env->portion->Fill("ab sh|p", {Sync(0, 7), Toi(2, 70), Word(3, 2), Ref(5), Lang(6, "deu"),
                                             Toi(6, 71), Word(6, 1)});
        }
        return e;
      },
      [&](kxtest::TestHeap &) -> TAMR_ERROR {
        TAMR_ERROR e = env->OpenRewriter();
        if (e == 0) e = tts_kx_towzp_RewritePhonTextInWzp(env->rewriter, env->portion->Container());
        if (e == 0) {
          EXPECT_EQ(env->portion->Text(), "abS|");
          EXPECT_EQ(env->portion->MarkersText(), "S@0:4 T@2=43 W@2:1 R@3 L@4='deu' T@4=43 W@4:0");
        }
        const std::vector<Mk> after = env->portion->Markers();
        EXPECT_EQ(after[0].len, env->portion->Text().size());
        return e;
      },
      [&](kxtest::TestHeap &) -> TAMR_ERROR {
        const TAMR_ERROR e = env->Close();
        env.reset();
        return e;
      });
  EXPECT_GT(runs, 10);
}

}  // namespace
