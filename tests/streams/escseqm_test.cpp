// Escape-sequence definitions: loading ESCD (and refusing bad tables and
// bad compiled patterns), matching one sequence, defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/brkcalls.h"
#include "platform/datac.h"
#include "platform/extdata.h"
#include "platform/paramc.h"
#include "streams/escseqm.h"
#include "test_datastream.h"
#include "test_escseq.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/escd_builder.h"
#include "tools/header_builder.h"

using kxtest::Esc;
using kxtools::EscdBuilder;

namespace {

// What one match gave, comparable in tables.
struct Got {
  TAMR_ERROR rc = 0;
  TAMR_U32 type = 0;
  uint64_t number = 0;
  std::string str = "-";  // "-" for a numeric argument
  TAMR_U32 refLen = 0;
  std::string ext = "-";
};

Got MatchText(escseqm *d, const std::string &text) {
  Got g;
  IntMarkerT m{};
  TAMR_U32 isString = 0;
  g.rc = tts_kx_escseqm_MatchEx(d, text.data(), (TAMR_U16)text.size(), &m, &isString);
  if (g.rc != 0) return g;
  g.type = m.type;
  g.refLen = m.refLen;
  if (isString) {
    g.str = m.arg.str ? m.arg.str : "<null>";
  } else {
    g.number = m.arg.number;
  }
  if (m.ext) g.ext = m.ext;
  KxHeap *heap = d->rsrc->pHeap;
  if (isString) tts_kx_heap_Free(heap, m.arg.str);
  tts_kx_heap_Free(heap, m.ext);
  return g;
}

struct Defs {
  kxtest::TestHeap heap;
  kxtest::TestLog log{4};
  kxtest::EscSeqEnv env{heap, &log};
  explicit Defs(const EscdBuilder &b = EscdBuilder::Standard()) { EXPECT_EQ(env.OpenAll(b, false), 0u); }
  Got Match(const std::string &text) { return MatchText(env.Defs(), Esc(text)); }
};

struct MatchCase {
  const char *text;
  TAMR_U32 type;
  uint64_t number;
  const char *str;
  TAMR_U32 refLen;
  const char *ext;
};

void ExpectCases(Defs &d, const std::vector<MatchCase> &cases) {
  for (const MatchCase &c : cases) {
    const Got g = d.Match(c.text);
    ASSERT_EQ(g.rc, 0u) << c.text;
    EXPECT_EQ(g.type, c.type) << c.text;
    EXPECT_EQ(g.str, c.str) << c.text;
    if (std::string(c.str) == "-") {
      EXPECT_EQ(g.number, c.number) << c.text;
    }
    EXPECT_EQ(g.refLen, c.refLen) << c.text;
    EXPECT_EQ(g.ext, c.ext) << c.text;
  }
}

}  // namespace

TEST(EscSeqMatch, NumericValuesAreCheckedAndClamped) {
  Defs d;
  ExpectCases(d, {
                     {R"(~\rate=50\)", MARKER_SET_RATE_100, 50, "-", 10, "-"},
                     {R"(~\RATE=50\ and text)", MARKER_SET_RATE_100, 50, "-", 10, "-"},
                     {R"(~\ rate=60\)", MARKER_SET_RATE_100, 60, "-", 11, "-"},
                     {R"(~\rate=1000\)", MARKER_SET_RATE_100, 400, "-", 12, "-"},
                     {R"(~\rate=10\)", MARKER_SET_RATE_100, 50, "-", 10, "-"},
                     {R"(~\rate=9999999999\)", MARKER_SET_RATE_100, 400, "-", 18, "-"},
                     {R"(~\rate=70  \)", MARKER_SET_RATE_100, 70, "-", 12, "-"},
                     {R"(~\rate=\)", MARKER_SET_RATE_100, 100, "-", 8, "-"},
                     {R"(~\rate\)", MARKER_SET_RATE_100, 100, "-", 7, "-"},
                     {R"(~\rate=   \)", MARKER_SET_RATE_100, 100, "-", 11, "-"},
                     {R"(~\vol:30\)", MARKER_SET_VOLUME_100, 30, "-", 9, "-"},
                     // Pitch is held to 50..200 whatever the data allows.
                     {R"(~\pitch=300\)", MARKER_SET_PITCH_100, 200, "-", 12, "-"},
                     {R"(~\pitch=20\)", MARKER_SET_PITCH_100, 50, "-", 11, "-"},
                     // Sentence ends: clamped to 0..1 and retyped.
                     {R"(~\eos=5\)", MARKER_ESC_SENTENCE_BOUNDARY, 1, "-", 8, "-"},
                     {R"(~\eos=0\)", MARKER_ESC_SENTENCE_BOUNDARY, 0, "-", 8, "-"},
                     {R"(~\eos\)", MARKER_ESC_SENTENCE_BOUNDARY, 1, "-", 6, "-"},
                     {R"(~\pause\)", MARKER_INSERT_PAUSE, 200, "-", 8, "-"},
                 });
  // 11 digits, a sign, a blank inside, a letter, no terminator, an escape
  // inside: no sequence.
  for (const char *bad : {R"(~\rate=12345678901\)", R"(~\rate=-5\)", R"(~\rate=+5\)", R"(~\rate=5 0\)",
                          R"(~\rate=5x\)", R"(~\rate=50)", "~\\rate=5~\\", "~", "~x", R"(~/x)"}) {
    EXPECT_EQ(d.Match(bad).rc, KX_ESCSEQ_ERR_NO_SEQUENCE) << bad;
  }
}

TEST(EscSeqMatch, NamesWithoutMarkersAndSpecialEscapes) {
  Defs d;
  ExpectCases(d, {
                     // Unknown names, entries of another kind and escapes
                     // producing nothing are recognised without a marker.
                     {R"(~\xyz=5\)", 0, 0, "-", 8, "-"},
                     {R"(~\speed=50\)", 0, 0, "-", 11, "-"},
                     {R"(~\nop\)", 0, 0, "-", 6, "-"},
                     {R"(~\para\)", MARKER_PARAGRAPH_BOUNDARY, 0, "-", 7, "-"},
                     {R"(~\rst\)", MARKER_SET_DEFAULT, 0, "-", 6, "-"},
                     {R"(~\rst=all\)", MARKER_SET_DEFAULT, 0, "-", 10, "-"},
                     {R"(~\rst= \)", MARKER_SET_DEFAULT, 0, "-", 8, "-"},
                     {R"(~\readmode=w\)", MARKER_SET_READ_MODE, 'w', "-", 13, "-"},
                     // A value failing validation keeps the EMAP default.
                     {R"(~\toi=bogus\)", MARKER_SET_TYPE_OF_INPUT, 15, "-", 12, "-"},
                 });
  // Without a default a failed validation rejects the sequence.
  EXPECT_EQ(d.Match(R"(~\readmode=x\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);
  EXPECT_EQ(d.Match(R"(~\readmode=sw\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);
}

TEST(EscSeqMatch, StringValues) {
  Defs d;
  ExpectCases(d, {
                     {R"(~\lang=ger\)", MARKER_SET_LANG, 0, "ger", 11, "-"},
                     {R"(~\lang\)", MARKER_SET_LANG, 0, "normal", 7, "-"},
                     {R"(~\lang= \)", MARKER_SET_LANG, 0, "normal", 9, "-"},
                     {R"(~\voice=anna\)", MARKER_SET_VOICE, 0, "anna", 13, "-"},
                     // No default string for the voice: no marker.
                     {R"(~\voice\)", 0, 0, "-", 8, "-"},
                     // Bookmarks: \" and \\ are escapes, removed in the argument.
                     {R"(~\mrk=a\"b\\c\ rest)", MARKER_INSERT_BOOKMARK, 0, R"(a"b\c)", 14, "-"},
                     // Audio: a backslash inside quotes is a character; the quotes go.
                     {R"(~\audio="C:\snd\a.wav"\)", MARKER_INSERT_AUDIO, 0, R"(C:\snd\a.wav)", 23, "-"},
                     {R"(~\audio=x.wav\)", MARKER_INSERT_AUDIO, 0, "x.wav", 14, "-"},
                 });
  EXPECT_EQ(d.Match(R"(~\audio="a" "b"\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);  // two quoted parts
  EXPECT_EQ(d.Match(R"(~\audio="a\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);       // quote never closed
}

TEST(EscSeqMatch, TypeOfInputWithExtensionsAndTheShortForm) {
  Defs d;
  ExpectCases(d, {
                     {R"(~\toi=pyt\)", MARKER_SET_TYPE_OF_INPUT, 16, "-", 10, "-"},
                     {R"(~\toi=spell:alphanumeric\)", MARKER_SET_TYPE_OF_INPUT, 14, "-", 25, "alphanumeric"},
                     {R"(~\toi=ipa:  "x y"\)", MARKER_SET_TYPE_OF_INPUT, 71, "-", 18, "x y"},
                     // "ipa:" with nothing after the colon fails validation: default.
                     {R"(~\toi=ipa:  \)", MARKER_SET_TYPE_OF_INPUT, 15, "-", 13, "-"},
                     // An extension that is empty once unquoted produces no marker.
                     {R"(~\toi=ipa:""\)", 0, 0, "-", 13, "-"},
                     {R"(~/+ text)", MARKER_SET_TYPE_OF_INPUT, 43, "-", 3, "-"},
                     {R"(~/>)", MARKER_SET_TYPE_OF_INPUT, 16, "-", 3, "-"},
                     {R"(~/^)", MARKER_SET_TYPE_OF_INPUT, 60, "-", 3, "-"},
                 });
  // Without enumerations the short form sets the numbers directly, and a
  // validated string that no enumeration maps gives no marker.
  EscdBuilder b = EscdBuilder::Standard();
  b.omit = {"EENU"};
  Defs plain(b);
  ExpectCases(plain, {
                         {R"(~/+)", MARKER_SET_TYPE_OF_INPUT, 43, "-", 3, "-"},
                         {R"(~/^)", MARKER_SET_TYPE_OF_INPUT, 60, "-", 3, "-"},
                         {R"(~\toi=pyt\)", 0, 0, "-", 10, "-"},
                     });
  // An enumeration without the string rejects the marker.
  EscdBuilder small = EscdBuilder::Standard();
  small.enums = {{7, {{"orth", 15}}}};
  Defs narrow(small);
  ExpectCases(narrow, {{R"(~/+)", 0, 0, "-", 3, "-"}, {R"(~\toi=orth\)", MARKER_SET_TYPE_OF_INPUT, 15, "-", 11, "-"}});
}

TEST(EscSeqMatch, MultiWordToggles) {
  Defs d;
  ExpectCases(d, {
                     {R"(~\mw\)", MARKER_MULTIWORD, 1, "-", 5, "-"},
                     {R"(~\mw\)", MARKER_MULTIWORD, 0, "-", 5, "-"},
                     {R"(~\mw\)", MARKER_MULTIWORD, 1, "-", 5, "-"},
                 });
  ASSERT_EQ(tts_kx_escseqm_ProcessStart(d.env.Defs()), 0u);
  ExpectCases(d, {{R"(~\mw\)", MARKER_MULTIWORD, 1, "-", 5, "-"}, {R"(~\mw=x\)", 0, 0, "-", 7, "-"}});
}

TEST(EscSeqMatch, LongSequencesAndTheSubjectLimit) {
  const std::string longMark = "~\\mrk=" + std::string(2000, 'a') + "\\";
  {
    Defs d;
    EXPECT_EQ(d.Match(longMark).rc, KX_ESCSEQ_ERR_NO_SEQUENCE);
  }
  {
    kxtest::TestHeap heap;
    kxtest::EscSeqEnv env(heap);
    ASSERT_EQ(env.OpenServices(), 0u);
    ASSERT_EQ(tts_kx_paramc_ParamSetUInt(env.Params(), "ppescseqmaxlength", 4000), 0u);
    ASSERT_EQ(env.OpenDefs(), 0u);
    ASSERT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u);
    const Got g = MatchText(env.Defs(), Esc(longMark));
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.refLen, longMark.size());
    EXPECT_EQ(g.str.size(), 2000u);
  }
  {
    // A limit of 32 bytes that falls inside a two-byte character: the
    // subject ends before that character and the sequence still matches.
    kxtest::TestHeap heap;
    kxtest::EscSeqEnv env(heap);
    ASSERT_EQ(env.OpenServices(), 0u);
    ASSERT_EQ(tts_kx_paramc_ParamSetUInt(env.Params(), "ppescseqmaxlength", 0), 0u);
    ASSERT_EQ(env.OpenDefs(), 0u);
    ASSERT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u);
    std::string text = Esc(R"(~\rate=50 \)");
    for (int i = 0; i < 20; ++i) text += "\xc3\xa9";
    const Got g = MatchText(env.Defs(), text);
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.number, 50u);
    // A huge limit is held to the 16-bit maximum.
    ASSERT_EQ(tts_kx_paramc_ParamSetUInt(env.Params(), "ppescseqmaxlength", 0xFFFFFFF0u), 0u);
    escseqm *other = nullptr;
    ASSERT_EQ(tts_kx_escseqm_ObjOpen(env.Handle(), env.Pcre(), &other, nullptr), 0u);
    EXPECT_EQ(other->maxSubject, 0xFFFF);
    EXPECT_EQ(tts_kx_escseqm_ObjClose(other), 0u);
  }
}

TEST(EscSeqMatch, BadTextAfterTheSequenceDoesNotHideIt) {
  // The subject ends at the first malformed character: what follows the
  // sequence does not matter, what lies inside it rejects it, and neither
  // is reported as a matcher failure.
  Defs d;
  const Got g = d.Match(std::string(R"(~\rate=50\ )") + "\xff\xfe tail");
  EXPECT_EQ(g.rc, 0u);
  EXPECT_EQ(g.number, 50u);
  EXPECT_EQ(d.Match(std::string(R"(~\lang=)") + "\xed\xa0\x80" + R"(\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);  // surrogate
  EXPECT_EQ(d.Match(std::string(R"(~\lang=)") + "\xc0\xaf" + R"(\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);  // overlong
  EXPECT_EQ(d.Match(std::string(R"(~\lang=)") + "\xf4\x90\x80\x80" + R"(\)").rc, KX_ESCSEQ_ERR_NO_SEQUENCE);
  const Got ok = d.Match(std::string(R"(~\lang=)") + "\xf0\x9f\x98\x80\xe2\x82\xac" + R"(\)");
  EXPECT_EQ(ok.str, "\xf0\x9f\x98\x80\xe2\x82\xac");
  EXPECT_EQ(d.log.CountPublic(KX_ESCSEQ_MSG_PCRE_FAILED), 0u);
}

TEST(EscSeqMatch, ArgumentsAndUnloadedDefinitions) {
  kxtest::TestHeap heap;
  kxtest::TestLog log;
  kxtest::EscSeqEnv env(heap, &log);
  ASSERT_EQ(env.OpenServices(), 0u);
  ASSERT_EQ(env.OpenDefs(), 0u);
  IntMarkerT m{};
  const std::string text = Esc(R"(~\rate=5\)");
  EXPECT_EQ(tts_kx_escseqm_Match(env.Defs(), text.data(), (TAMR_U16)text.size(), &m), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(log.CountPublic(KX_ESCSEQ_MSG_NOT_LOADED), 1u);
  EXPECT_EQ(tts_kx_escseqm_Match(nullptr, text.data(), 1, &m), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqm_Match(env.Defs(), text.data(), 0, &m), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqm_Match(env.Defs(), nullptr, 3, &m), KX_ESCSEQ_ERR_INVALID_ARG);
  escseqm *none = nullptr;
  EXPECT_EQ(tts_kx_escseqm_ObjOpen(env.Handle(), env.Pcre(), nullptr, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqm_ObjOpen(KX_HRESOURCE{&none, 1}, env.Pcre(), &none, nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_escseqm_ObjClose(nullptr), KX_ESCSEQ_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_freeESCDefs(env.Defs()), 0u);  // nothing loaded: nothing to do
  // A pool that was never set up fails inside matching as out of memory.
  ASSERT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u);
  ASSERT_EQ(tts_kx_tamrek_pcre_DeInit(env.Pcre()), 0u);
  EXPECT_EQ(tts_kx_err_Cause(tts_kx_escseqm_Match(env.Defs(), text.data(), (TAMR_U16)text.size(), &m)),
            KX_ERR_NO_MEMORY);
  EXPECT_EQ(log.CountPublic(KX_ESCSEQ_MSG_PCRE_NO_MEMORY), 1u);
}

TEST(EscSeqDefaults, OneRecordPerType) {
  Defs d;
  IntMarkerT *defs = nullptr;
  ASSERT_EQ(tts_kx_escseqm_GetDefaults(d.env.Defs(), &defs), 0u);
  struct Want {
    TAMR_U32 type;
    uint64_t number;
    const char *str;
  } wants[] = {
      {MARKER_SET_TYPE_OF_INPUT, 15, nullptr},  // ESTR "orth" through the enumeration
      {MARKER_SET_PITCH_100, 100, nullptr},     {MARKER_SET_RATE_100, 100, nullptr},
      {MARKER_SET_VOLUME_100, 80, nullptr},     {MARKER_SET_WAIT_FACTOR, 2, nullptr},
      {MARKER_SET_SPELL_PAUSE, 200, nullptr},   {MARKER_SET_DOMAIN, 0, "normal"},
      {MARKER_SET_TN, 0, "normal"},             {MARKER_SET_LANG, 0, "normal"},
  };
  for (TAMR_U32 i = 0; i < KX_ESCSEQ_DEFAULT_COUNT; ++i) {
    const Want *w = nullptr;
    for (const Want &x : wants)
      if (x.type == i) w = &x;
    if (w == nullptr) {
      EXPECT_EQ(defs[i].type, 0u) << i;  // paragraph, pause, reset and the rest: none
      continue;
    }
    EXPECT_EQ(defs[i].type, i);
    EXPECT_EQ(defs[i].internal, 1u);
    if (w->str) {
      EXPECT_STREQ(defs[i].arg.str, w->str) << i;
    } else {
      EXPECT_EQ(defs[i].arg.number, w->number) << i;
    }
  }
  tts_kx_escseqm_FreeDefaults(d.env.Defs(), defs);

  // Without ESTR the language-like types still default to "normal".
  EscdBuilder b = EscdBuilder::Standard();
  b.omit = {"ESTR"};
  Defs plain(b);
  ASSERT_EQ(tts_kx_escseqm_GetDefaults(plain.env.Defs(), &defs), 0u);
  EXPECT_STREQ(defs[MARKER_SET_TN].arg.str, "normal");
  EXPECT_EQ(defs[MARKER_SET_TYPE_OF_INPUT].arg.number, 15u);  // the EMAP default
  EXPECT_EQ(defs[MARKER_SET_VOICE].type, 0u);
  tts_kx_escseqm_FreeDefaults(plain.env.Defs(), defs);
}

// ---- Loading ----

namespace {

// A copy of the EPAT contents with the first stored pattern's magic
// damaged.
std::string DamagedMagic(const EscdBuilder &b) {
  std::string epat = b.SubChunk("EPAT");
  const uint32_t magic = 0x50435245;
  std::string m(reinterpret_cast<const char *>(&magic), 4);
  const size_t at = epat.find(m);
  if (at != std::string::npos) epat[at] ^= 0x01;
  return epat;
}

}  // namespace

TEST(EscSeqLoad, RefusesBadPatternsAndTables) {
  struct Case {
    const char *what;
    EscdBuilder b;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, auto change) {
    EscdBuilder b = EscdBuilder::Standard();
    change(b);
    cases.push_back({what, b});
  };
  add("named pattern past the area", [](EscdBuilder &b) { b.patterns[0].offsetOverride = 100000; });
  add("named pattern inside another", [](EscdBuilder &b) { b.patterns[1].offsetOverride = 8; });
  add("validation past the area", [](EscdBuilder &b) { b.validations[0].offsetOverride = 0xFFFFFFF8u; });
  add("validation at a misaligned offset", [](EscdBuilder &b) { b.validations[1].offsetOverride = 4; });
  add("stored size beyond the area", [](EscdBuilder &b) { b.areaTrim = 8; });
  add("damaged magic", [](EscdBuilder &b) { b.raw["EPAT"] = DamagedMagic(b); });
  add("validations without patterns", [](EscdBuilder &b) { b.omit = {"EPAT"}; });
  add("pattern area past the chunk", [](EscdBuilder &b) { b.raw["EPAT"] = std::string("\xff\x00\x00\x00\0\0\0\0", 8); });
  add("names cut short", [](EscdBuilder &b) { b.raw["EMAP"] = b.SubChunk("EMAP").substr(0, 30); });
  add("empty names chunk", [](EscdBuilder &b) { b.raw["EMAP"] = ""; });
  add("ranges cut short", [](EscdBuilder &b) { b.raw["ENRG"] = b.SubChunk("ENRG").substr(0, 9); });
  add("validations cut short", [](EscdBuilder &b) { b.raw["EVDN"] = b.SubChunk("EVDN").substr(0, 5); });
  add("enumeration items missing", [](EscdBuilder &b) { b.raw["EENU"] = std::string("\x01\x00\x07\x00\xe8\x03", 6); });
  add("default string types missing", [](EscdBuilder &b) { b.raw["ESTR"] = b.SubChunk("ESTR").substr(0, 12); });
  add("name longer than the chunk", [](EscdBuilder &b) { b.raw["EMAP"] = std::string("\x01\x00\x01\x00\xff\xffrate", 10); });

  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestLog log(3);
    kxtest::EscSeqEnv env(heap, &log);
    ASSERT_EQ(env.OpenServices(), 0u);
    ASSERT_EQ(env.OpenDefs(), 0u);
    EXPECT_EQ(env.Load(c.b.Form()), KX_ESCSEQ_ERR_DATA) << c.what;
    EXPECT_EQ(env.Defs()->loaded, 0u) << c.what;
    EXPECT_EQ(env.Defs()->names, nullptr) << c.what;
    EXPECT_EQ(env.Defs()->patternChunk, nullptr) << c.what;
    EXPECT_TRUE(log.HasText("[ESCSEQM]")) << c.what;
    // Refused data can be replaced by good data.
    EXPECT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u) << c.what;
    EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\rate=50\)")).number, 50u) << c.what;
  }
}

TEST(EscSeqLoad, AcceptsVariantsOfGoodData) {
  // The pattern area at an odd address is copied; unknown sub-chunks are
  // skipped; a repeated sub-chunk replaces the earlier one; a second load
  // of loaded definitions does nothing.
  EscdBuilder odd = EscdBuilder::Standard();
  odd.leadExtra = 1;
  EscdBuilder quick;
  quick.names = {{"quick", 18, 120}};
  odd.extra = {{"XTRA", "junk"}, {"EMAP", quick.SubChunk("EMAP")}};
  kxtest::TestHeap heap;
  kxtest::EscSeqEnv env(heap);
  ASSERT_EQ(env.OpenServices(), 0u);
  ASSERT_EQ(env.OpenDefs(), 0u);
  ASSERT_EQ(env.Load(odd.Form()), 0u);
  EXPECT_NE(env.Defs()->patternCopy, nullptr);
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\quick=70\)")).number, 70u);
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\quick\)")).number, 120u);
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\rate=70\)")).type, 0u);  // the first EMAP is gone
  ASSERT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u);
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\rate=70\)")).type, 0u);  // still the first data
  ASSERT_EQ(tts_kx_freeESCDefs(env.Defs()), 0u);
  ASSERT_EQ(env.Load(EscdBuilder::Standard().Form()), 0u);
  EXPECT_EQ(env.Defs()->patternCopy, nullptr);  // aligned in place
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\rate=70\)")).number, 70u);

  // Definitions without the named patterns load but recognise nothing.
  EscdBuilder bare = EscdBuilder::Standard();
  bare.validations.clear();
  bare.patterns.clear();
  ASSERT_EQ(tts_kx_freeESCDefs(env.Defs()), 0u);
  ASSERT_EQ(env.Load(bare.Form()), 0u);
  EXPECT_EQ(MatchText(env.Defs(), Esc(R"(~\rate=70\)")).rc, KX_ESCSEQ_ERR_NO_SEQUENCE);
}

namespace {

// The language data behind a broker: data class over in-memory files,
// parameters with the language code, broker and PCRE handle. Built inside
// a fault sweep, so Open reports failures instead of asserting.
struct LanguageData {
  kxtest::TestHeap &heap;
  kxtest::TestDataStreams files;
  kxtest::TestDataClass data;
  KX_HRESOURCE h{};
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;
  KX_HPCRE pcre{};
  bool pcreOpen = false;

  explicit LanguageData(kxtest::TestHeap &hp) : heap(hp), data(hp, files) {}
  TAMR_ERROR Open() {
    TAMR_ERROR e = data.rc() != 0 ? data.rc() : data.OpenResource(&h);
    if (e == 0) e = tts_kx_InitRsrcFunction(h, &rec);
    if (e == 0) e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc);
    if (e == 0) e = tts_kx_paramc_ParamSetStr(rec->pParamc, "langcode", "enu");
    const IBroker *table = nullptr;
    if (e == 0) e = tts_kx_engbrk_GetInterface(1, &table);
    const std::string header = kxtools::HeaderBuilder("voice/x").Build();
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, header.c_str()};
    if (e == 0) e = tts_kx_brk_ClassOpen(h, table, &info, &cls);
    if (e == 0) e = tts_kx_brk_ObjOpen("t", cls, &rec->pBroker);
    if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(h, &pcre);
    if (e == 0) pcreOpen = true;
    if (e == 0) e = tts_kx_tamrek_pcre_Init(pcre, 30, 50);
    return e;
  }
  ~LanguageData() {
    if (pcreOpen) tts_kx_tamrek_pcre_ObjClose(pcre);
    if (rec && rec->pBroker) tts_kx_brk_ObjClose(rec->pBroker);
    if (cls) tts_kx_brk_ClassClose(cls);
    if (rec && rec->pParamc) tts_kx_paramc_ObjClose(rec->pParamc);
  }
};

}  // namespace

TEST(EscSeqLoad, LoadsThroughThePreprocessingDataLoader) {
  kxtest::TestHeap heap;
  LanguageData lang(heap);
  lang.files.Add("pp/text/parser/enu", EscdBuilder::Standard().Form("PPTE", "5.0.0", {{"BRKD", "b"}}));
  ASSERT_EQ(lang.Open(), 0u);
  KxExtData *x = nullptr;
  ASSERT_EQ(tts_kx_extdata_ObjOpen(lang.h, &x, 211), 0u);
  escseqm *defs = nullptr;
  ASSERT_EQ(tts_kx_escseqm_ObjOpen(lang.h, lang.pcre, &defs, x), 0u);
  ASSERT_EQ(tts_kx_extdata_LoadData(x, "PPTE", "pp/text/parser"), 0u);
  EXPECT_EQ(defs->loaded, 1u);
  EXPECT_EQ(MatchText(defs, Esc(R"(~\pitch=300\)")).number, 200u);
  // The registry frees the tables; the definitions close afterwards.
  ASSERT_EQ(tts_kx_extdata_ObjClose(x), 0u);
  EXPECT_EQ(defs->loaded, 0u);
  ASSERT_EQ(tts_kx_escseqm_ObjClose(defs), 0u);

  // Refused data fails the load.
  EscdBuilder bad = EscdBuilder::Standard();
  bad.patterns[0].offsetOverride = 3;
  lang.files.Add("pp/text/parser/enu", bad.Form());
  lang.files.Add("pp/text/parser", bad.Form());
  ASSERT_EQ(tts_kx_extdata_ObjOpen(lang.h, &x, 211), 0u);
  ASSERT_EQ(tts_kx_escseqm_ObjOpen(lang.h, lang.pcre, &defs, x), 0u);
  EXPECT_EQ(tts_kx_extdata_LoadData(x, "PPTE", "pp/text/parser"), KX_ESCSEQ_ERR_DATA);
  ASSERT_EQ(tts_kx_extdata_ObjClose(x), 0u);
  ASSERT_EQ(tts_kx_escseqm_ObjClose(defs), 0u);
}

TEST(EscSeqLoad, OpeningLoadingAndProcessingSurviveFailedAllocations) {
  const std::string form = EscdBuilder::Standard().Form();
  const std::string text = Esc(R"(Hi ~\rate=50\there~\rst\.)");
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    LanguageData lang(heap);
    lang.files.Add("pp/text/parser/enu", form);
    TAMR_ERROR e = lang.Open();
    KxExtData *x = nullptr;
    escseqs *proc = nullptr;
    datac *c = nullptr;
    if (e == 0) e = tts_kx_extdata_ObjOpen(lang.h, &x, 211);
    if (e == 0) e = tts_kx_escseqs_ObjOpen(lang.h, lang.pcre, &proc, x);
    if (e == 0) e = tts_kx_extdata_LoadData(x, "PPTE", "pp/text/parser");
    if (e == 0) e = tts_kx_escseqs_ProcessStart(proc, nullptr);
    if (e == 0) e = tts_kx_datac_ObjOpen(lang.h, &c, 211);
    const TAMR_U16 ids[] = {KX_ESCSEQS_BLOCK_IN, KX_ESCSEQS_BLOCK_TEXT, KX_ESCSEQS_BLOCK_MARKERS,
                            KX_ESCSEQS_BLOCK_POOL};
    const TAMR_U16 sizes[] = {1, 1, sizeof(IntMarkerT), 1};
    for (int i = 0; e == 0 && i < 4; ++i) e = tts_kx_datac_RegisterBlock(c, ids[i], sizes[i], 16);
    DatacBlockView *in = nullptr;
    if (e == 0) e = tts_kx_datac_RequestBlock(c, KX_ESCSEQS_BLOCK_IN, (TAMR_U16)(text.size() + 1), &in);
    if (e == 0) {
      std::memcpy(in->pBuffer, text.data(), text.size());
      in->u16Length = (TAMR_U16)text.size();
      in->u32User = 1;
      e = tts_kx_escseqs_Process(proc, c);
    }
    // The text parser's order: container, registry (frees the data), processor.
    if (c) tts_kx_datac_ObjClose(c);
    if (x) tts_kx_extdata_ObjClose(x);
    if (proc) tts_kx_escseqs_ObjClose(proc);
    return e;
  }, 100000, true);
}

TEST(EscSeqLoad, FailedAllocationsLeaveNothingBehind) {
  const std::string form = EscdBuilder::Standard().Form();
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::EscSeqEnv env(heap);
    TAMR_ERROR e = env.OpenServices();
    if (e == 0) e = env.OpenDefs();
    if (e == 0) e = env.Load(form);
    for (const char *t : {R"(~\lang=ger\)", R"(~\toi=spell:alpha\)", R"(~/+)", R"(~\rate=50\)"}) {
      if (e != 0) break;
      const std::string text = Esc(t);
      IntMarkerT m{};
      TAMR_U32 isString = 0;
      e = tts_kx_escseqm_MatchEx(env.Defs(), text.data(), (TAMR_U16)text.size(), &m, &isString);
      if (isString) tts_kx_heap_Free(heap.Engine(), m.arg.str);
      tts_kx_heap_Free(heap.Engine(), m.ext);
    }
    IntMarkerT *d = nullptr;
    if (e == 0) e = tts_kx_escseqm_GetDefaults(env.Defs(), &d);
    if (d) tts_kx_escseqm_FreeDefaults(env.Defs(), d);
    return e;
  });
}

// Every byte of the pattern area of a good form changed: each of its bits
// flipped, all bits set or cleared, or made one of the opcodes that steer
// the matcher (ALT, KET, BRA, CBRA). The loader refuses the form with its
// format error, or the definitions it keeps match escape sequences (with
// the glue's bounds) and stop. The glue's own sweep tries every value of
// every byte of single patterns, watching the reads.
TEST(EscSeqLoad, EveryOneByteChangeOfThePatternAreaIsRefusedOrMatchesSafely) {
  const EscdBuilder standard = EscdBuilder::Standard();
  const std::string good = standard.Form();
  const std::vector<uint8_t> area = standard.PatternArea(nullptr);
  const size_t start = good.find(std::string(area.begin(), area.end()));
  ASSERT_NE(start, std::string::npos);
  const char *texts[] = {R"(~\rate=50\)", R"(~\toi=spell:alpha\)", R"(~/+)", R"(~\readmode=w\)",
                         R"(~\mrk="a\"b"\)", R"(~\vol=\)"};
  kxtest::TestHeap heap;
  kxtest::EscSeqEnv env(heap);
  ASSERT_EQ(env.OpenServices(), 0u);
  ASSERT_EQ(env.OpenDefs(), 0u);
  long refused = 0, loaded = 0;
  std::string form = good;
  for (size_t i = 0; i < area.size(); ++i) {
    std::vector<int> values = {0x00, 0xff, 119, 120, 131, 133};
    for (int bit = 0; bit < 8; ++bit) values.push_back(area[i] ^ (1 << bit));
    for (int value : values) {
      if (value == area[i]) continue;
      form[start + i] = (char)value;
      const TAMR_ERROR rc = env.Load(form);
      if (rc != 0) {
        ASSERT_EQ(rc, KX_ESCSEQ_ERR_DATA) << "byte " << i << " = " << value;
        ++refused;
        continue;
      }
      ++loaded;
      for (const char *t : texts) {
        const Got g = MatchText(env.Defs(), Esc(t));
        EXPECT_TRUE(g.rc == 0 || g.rc == KX_ESCSEQ_ERR_NO_SEQUENCE || tts_kx_err_Module(g.rc) == KX_MOD_PCRE)
            << "byte " << i << " = " << value << ": " << std::hex << g.rc;
      }
      ASSERT_EQ(tts_kx_freeESCDefs(env.Defs()), 0u);
    }
    form[start + i] = (char)area[i];
  }
  // Changes to characters, counts, padding and unread header fields load.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}
