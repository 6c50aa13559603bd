// The nested language front end: what its open sets up from the pipeline
// header, a component that cannot start, close after failures, and the
// runs over a fake nested component (escapes, trailing blanks, separators,
// word starts, language changes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clcml_env.h"
#include "platform/paramc.h"

namespace {

using kxtest::ClcmlEnv;
using kxtest::FakeComponents;
using kxtest::NestedFake;
using kxtest::NestedHeader;

// Reads the nested front end's own parameter store, not the pipeline's. A failed lookup comes back
// as "<unset>", so a parameter that is missing can be told from one that is set to "", as
// "fedataprefix" is.
std::string NestedParam(ClcmlLanguageFE *fe, const char *name) {
  const char *v = nullptr;
  return tts_kx_paramc_ParamGetStr(fe->rsrc->pParamc, name, &v) == 0 ? v : "<unset>";
}

// Runs the front end over the whole of `text` as one stretch, from 0 to its size in bytes. Without
// `code` an error fails the test here; with it the caller judges the error. The buffer belongs to
// the caller and is lent to one run after another.
std::string RunOn(ClcmlLanguageFE *fe, ClcmlBuffer *b, const std::string &text, const char *language = "ged",
                const char *type = "normal", TAMR_ERROR *code = nullptr) {
  const TAMR_ERROR e = tts_kx_clcml_Process(fe, b, text.c_str(), 0, (TAMR_U32)text.size(), language, type);
  if (code != nullptr)
    *code = e;
  else
    EXPECT_EQ(e, 0u);
  // Null data is turned into "" because a std::string cannot be built from a null pointer.
  return b->data != nullptr ? b->data : "";
}

// Members are destroyed in reverse order: `fake` is made from `fakes`, so it must stay below it,
// and the destructor body closes the front end while the environment and the fakes still exist.
struct Nested {
  kxtest::TestHeap &heap;
  FakeComponents fakes;
  NestedFake fake{fakes};
  ClcmlEnv env;
  ClcmlLanguageFE *fe = nullptr;
  ClcmlBuffer buffer{};
  explicit Nested(kxtest::TestHeap &h) : heap(h), env(h) {}
  // A test that closes the front end itself must set `fe` to null, or it would be closed twice.
  // After a failed open `fe` is null as well, so closing null has to return 0.
  ~Nested() {
    EXPECT_EQ(tts_kx_clcml_ObjClose(fe), 0u);
    tts_kx_heap_Free(heap.Engine(), buffer.data);
  }
  // The header has to be in place before ObjOpen looks for it. The front end is opened after
  // OpenBase has returned 0; otherwise the base's error is returned and `fe` stays null.
  TAMR_ERROR Open(const std::string &header, const kxtest::Params &params = {}, const char *archive = "ged",
                  const char *entry = "pipeline") {
    kxtest::AddNestedHeader(env.files, archive, header, entry);
    TAMR_ERROR e = env.OpenBase(fakes, params);
    return e != 0 ? e : tts_kx_clcml_ObjOpen(env.env.Handle(), "ged", &fe);
  }
};

}  // namespace

TEST(ClcmlFrontEnd, OpenSetsTheNestedParametersRegistryAndStartsEveryComponent) {
  kxtest::TestHeap heap;
  Nested n(heap);
  n.fakes.Add("fe/second");
  // The header's "nativetypeofchar" and "inputmimetype" differ from the values expected below,
  // which shows that the open overrides them. "noclmset" comes from the outer pipeline's
  // parameters instead.
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested", "fe/second"},
                                {{"langcode", "GED"}, {"nativetypeofchar", "latin-1"}, {"inputmimetype", "x"}}),
                   {{"noclmset", "yes"}}),
            0u);
  const std::vector<std::pair<const char *, const char *>> expected = {
      {"readmode", "1"},
      {"infiniteloopdetectlimit", "10000"},
      {"inputmimetype", "text/plain;charset=utf-8"},
      {"numberoutputtranscriptions", "1"},
      {"numberpartialorthvariants", "1"},
      {"clmvariants", "no"},
      {"norichtranscription", "false"},
      {"clcpppipelinemode", "internal"},
      {"fedatapackaging", "ged"},
      {"foreignpron", "yes"},
      {"fedataprefix", ""},
      {"feextcfgdataprefix", ""},
      {"noclmset", "yes"},
      {"datapackagename", "<unset>"},
      {"nativetypeofchar", "utf-8"}};
  for (const auto &[name, value] : expected) EXPECT_EQ(NestedParam(n.fe, name), value) << name;
  EXPECT_STREQ(n.fe->szLangcode, "ged");
  for (const char *object : {"SYNTHSTREAM", "LINGDB"}) {
    KxObjcEntry *entry = nullptr;
    EXPECT_EQ(tts_kx_objc_GetObject(n.fe->rsrc->pObjc, object, &entry), 0u) << object;
    tts_kx_objc_ReleaseObject(n.fe->rsrc->pObjc, object);
  }
  // The outer registry is not the nested one.
  KxObjcEntry *entry = nullptr;
  EXPECT_NE(tts_kx_objc_GetObject(n.env.env.Record()->pObjc, "LINGDB", &entry), 0u);
  // u16Active counts the components that started, here both of the header's.
  EXPECT_EQ(n.fe->u16Active, 2);
  EXPECT_EQ(n.fakes.Count("ProcessStart fe/nested"), 1);
  EXPECT_EQ(n.fakes.Count("ProcessStart fe/second"), 1);
}

TEST(ClcmlFrontEnd, HeaderNameWithDataPackageAndSeveralElements) {
  {
    kxtest::TestHeap heap;
    Nested n(heap);
    // With the data package "Pkg" the header is found in the archive "pkg", in lower case, and its
    // entry carries the language in front: "ged/pipeline" instead of "pipeline". The parameter
    // itself keeps its capital letter.
    ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested"}), {{"datapackagename", "Pkg"}}, "pkg", "ged/pipeline"), 0u);
    EXPECT_EQ(NestedParam(n.fe, "datapackagename"), "Pkg");
  }
  {
    kxtest::TestHeap heap;
    Nested n(heap);
    // Two header elements in one file. The open must fail, leave `fe` null, log message 60001 once
    // and close whatever it had opened by then.
    const std::string two = NestedHeader("ged", {"fe/nested"}) + kxtools::HeaderBuilder("other").Build();
    EXPECT_EQ(n.Open(two), 0x8c902007u);
    EXPECT_EQ(n.fe, nullptr);
    EXPECT_EQ(kxtest::CountPublic(n.env.env.log, 60001), 1);
    EXPECT_EQ(n.fakes.OpenObjects(), 0);
  }
  {
    kxtest::TestHeap heap;
    Nested n(heap);
    // The header lies in the archive "other", while the open without a data package looks for
    // "ged".
    EXPECT_NE(n.Open(NestedHeader("ged", {"fe/nested"}), {}, "other"), 0u);
    EXPECT_EQ(n.fe, nullptr);
  }
}

TEST(ClcmlFrontEnd, ComponentThatCannotStartEndsTheNestedPipelineBeforeIt) {
  kxtest::TestHeap heap;
  Nested n(heap);
  n.fakes.Add("fe/refuses").processStart = [](KX_HSAFE) -> TAMR_ERROR { return 0x8c902001; };
  n.fakes.Add("fe/after");
  // The refusal of the second component is not an error of the open: the pipeline is cut to the
  // components before it, so one of three is active.
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested", "fe/refuses", "fe/after"})), 0u);
  EXPECT_EQ(n.fe->u16Active, 1);
  EXPECT_EQ(n.fakes.Count("ProcessStart fe/after"), 0);
  RunOn(n.fe, &n.buffer, "eins");
  EXPECT_EQ(n.fakes.Count("Process fe/nested"), 1);
  EXPECT_EQ(n.fakes.Count("Process fe/refuses"), 0);
  EXPECT_EQ(n.fakes.Count("Process fe/after"), 0);
  // Closed by hand so that the counts can be read while the fixture lives. The refusing component
  // gets no ProcessEnd, as its start failed, but its object must still be closed.
  EXPECT_EQ(tts_kx_clcml_ObjClose(n.fe), 0u);
  n.fe = nullptr;
  EXPECT_EQ(n.fakes.Count("ProcessEnd fe/nested"), 1);
  EXPECT_EQ(n.fakes.Count("ProcessEnd fe/refuses"), 0);
  EXPECT_EQ(n.fakes.OpenObjects(), 0);
}

TEST(ClcmlFrontEnd, CloseRunsEveryStepAfterAFailure) {
  kxtest::TestHeap heap;
  Nested n(heap);
  n.fakes.Add("fe/second").processEnd = []() -> TAMR_ERROR { return 0x8c902011; };
  // Both components fail at their end with different codes. "fe/nested" stands first in the
  // header, so its code is the one the close returns.
  n.fake.endResult = 0x8c902005;
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested", "fe/second"})), 0u);
  EXPECT_EQ(tts_kx_clcml_ObjClose(n.fe), 0x8c902005u);  // the first failure
  n.fe = nullptr;
  EXPECT_EQ(n.fakes.Count("ProcessEnd fe/second"), 1);
  EXPECT_EQ(n.fakes.OpenObjects(), 0);
  // The heap's leak check at the end of the test covers the rest.
}

TEST(ClcmlFrontEnd, FaultSweepOverOpen) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        FakeComponents fakes;
        NestedFake fake(fakes);
        ClcmlEnv env(heap, 3);
        kxtest::AddNestedHeader(env.files, "ged", NestedHeader("ged", {"fe/nested"}));
        TAMR_ERROR e = env.OpenBase(fakes, {});
        if (e != 0) return e;
        ClcmlLanguageFE *fe = nullptr;
        e = tts_kx_clcml_ObjOpen(env.env.Handle(), "ged", &fe);
        // After a failed open there is nothing for the caller to close; the count of open objects
        // below then shows that the open undid its own steps.
        if (e == 0) {
          EXPECT_EQ(tts_kx_clcml_ObjClose(fe), 0u);
        }
        EXPECT_EQ(fakes.OpenObjects(), 0);
        return e;
      },
      100000, true);
}

TEST(ClcmlFrontEnd, RunWritesEscapesDropsTrailingBlanksAndCollectsTranscriptions) {
  kxtest::TestHeap heap;
  Nested n(heap);
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested"})), 0u);
  // "stumm" has a lone separator and "leer" nothing as transcription: both count as empty words,
  // but "stumm" is also listed as silent, which turns the separator before the next word into "#".
  n.fake.phon = {{"guten", "gu:t@n"}, {"tag", "ta:k"}, {"stumm", "_"}, {"leer", ""}, {"q", "\\TQ\\"}};
  n.fake.silent = {"tag", "stumm"};
  struct Case {
    const char *name;
    std::string text;
    const char *language, *type;
    std::string input, transcription;
  } cases[] = {
      {"language escape", "guten   \t\n", "ged", "normal", "\x1b\\lang=ged\\guten", "gu:t@n"},
      {"text type escape", "guten", nullptr, "spell", "\x1b\\tn=spell\\guten", "gu:t@n"},
      {"both", "guten", "ged_lid", "date", "\x1b\\lang=ged_lid\\\x1b\\tn=date\\guten", "gu:t@n"},
      {"normal language and mpthree write none", "guten", "normal", "mpthree", "guten", "gu:t@n"},
      {"# after a silent word", "guten tag guten", "ged", "normal", "", "gu:t@n_ta:k#gu:t@n"},
      {"silent empty word turns the separator", "guten stumm tag", "ged", "normal", "", "gu:t@n#ta:k#"},
      {"empty word without silence", "guten leer tag", "ged", "normal", "", "gu:t@n_ta:k#"},
      {"quote markers cleaned", "guten q tag", "ged", "normal", "", "gu:t@nta:k#"},
  };
  // The buffer is shared by all cases, so each run has to replace the text of the one before. An
  // empty `input` means that the text sent to the component is not compared.
  for (const Case &c : cases) {
    n.fake.inputs.clear();
    EXPECT_EQ(RunOn(n.fe, &n.buffer, c.text, c.language, c.type), c.transcription) << c.name;
    ASSERT_EQ(n.fake.inputs.size(), 1u) << c.name;
    if (!c.input.empty()) {
      EXPECT_EQ(n.fake.inputs[0], c.input) << c.name;
    }
  }
  // A stretch of blanks calls no component.
  n.fake.inputs.clear();
  // The buffer still holds the last case's transcription, so "" also shows that a run without
  // words clears it.
  EXPECT_EQ(RunOn(n.fe, &n.buffer, "  \t "), "");
  EXPECT_TRUE(n.fake.inputs.empty());
}

TEST(ClcmlFrontEnd, WordStartsAndSentenceTextOfTheRun) {
  kxtest::TestHeap heap;
  Nested n(heap);
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested"})), 0u);
  // A scripted answer replaces the word by word one: "22" is spoken as three words, and the
  // sentence text differs from the input.
  n.fake.answer = [](const std::string &) {
    return kxtest::NestedAnswer{"zwei und zwanzig", {{"zwei", "tsvaI", ""}, {"und", "Unt", ""}, {"zwanzig", "tsvantsIC", ""}}};
  };
  EXPECT_EQ(RunOn(n.fe, &n.buffer, "22"), "tsvaI_Unt_tsvantsIC");
  ASSERT_NE(n.fe->pSentenceText, nullptr);
  EXPECT_STREQ(n.fe->pSentenceText, "zwei und zwanzig");
  // Word starts are offsets into the sentence text, not into "22": "zwei " takes 5 characters and
  // "und " 4 more, which gives 0, 5 and 9.
  ASSERT_EQ(n.fe->u32WordStartCount, 3u);
  EXPECT_EQ(n.fe->pWordStarts[0], 0u);
  EXPECT_EQ(n.fe->pWordStarts[1], 5u);
  EXPECT_EQ(n.fe->pWordStarts[2], 9u);
  // A long sentence grows the lent buffer past its first size.
  n.fake.answer = nullptr;
  std::string many;
  for (int i = 0; i < 400; ++i) many += "wort ";
  // 400 transcriptions of 4 characters and 399 separators between them make 1999 characters.
  EXPECT_EQ(RunOn(n.fe, &n.buffer, many).size(), 400u * 5 - 1);
  EXPECT_GT(n.buffer.size, 1024u);
}

TEST(ClcmlFrontEnd, MpthreeRecordsLanguageChangesUpToSixtyFour) {
  kxtest::TestHeap heap;
  Nested n(heap);
  ASSERT_EQ(n.Open(NestedHeader("ged", {"fe/nested"})), 0u);
  n.fake.languages = {{"hello", "ENU"}, {"welt", "ged"}, {"world", "enu"}};
  RunOn(n.fe, &n.buffer, "welt hello world welt", nullptr, "mpthree");
  // Word 0 is in the front end's own language and makes no change. "ENU" at word 1 is stored in
  // lower case, so "enu" at word 2 is no change either; word 3 switches back.
  ASSERT_EQ(n.fe->u16ChangeCount, 2);
  EXPECT_EQ(n.fe->changes[0].u16Word, 1);
  EXPECT_STREQ(n.fe->changes[0].szLanguage, "enu");
  EXPECT_EQ(n.fe->changes[1].u16Word, 3);
  EXPECT_STREQ(n.fe->changes[1].szLanguage, "ged");
  // Only "mpthree" records changes.
  RunOn(n.fe, &n.buffer, "welt hello world welt", nullptr, "normal");
  // The two changes of the run before must be gone, not merely left alone.
  EXPECT_EQ(n.fe->u16ChangeCount, 0);
  // Every word switching: 100 changes, 64 recorded.
  std::string text;
  for (int i = 0; i < 50; ++i) text += "hello welt ";
  RunOn(n.fe, &n.buffer, text, nullptr, "mpthree");
  EXPECT_EQ(n.fe->u16ChangeCount, 64);
  // The text starts with a foreign word, so change i belongs to word i. Index 63 holding word 63
  // shows that the first 64 changes are kept and later ones dropped.
  EXPECT_EQ(n.fe->changes[63].u16Word, 63);
}
