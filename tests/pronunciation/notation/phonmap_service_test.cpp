// The phoneme-map service's table: versions and layout, open and close,
// symbol and sample lookups by selector and language, reverse lookups,
// alphabet and version queries, the voice-map languages, the W&Z+ filter,
// IPA and SAPI5 texts, the relabelled codes, and fault sweeps.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "core/kxapi.h"
#include "phonmap_fixture.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/safeh.h"
#include "test_install.h"

namespace {

using pmtest::Env;
using PhonmapOpened = pmtest::Opened;

// The engine core reads the service through its own declaration of the
// leading slots; both must agree slot by slot.
#define KX_SAME_SLOT(core, service)                                                                   \
  static_assert(offsetof(KxApiPhonmap, core) == offsetof(IPhonmap, service), #core " moved");         \
  static_assert(std::is_same_v<decltype(KxApiPhonmap::core), decltype(IPhonmap::service)>, #core " type")
// Each line checks one slot twice, by offset and by function pointer type. The offset alone would
// let a changed signature through, and the core would then call the slot with the wrong arguments.
KX_SAME_SLOT(pfObjOpen, pfObjOpen);
KX_SAME_SLOT(pfObjClose, pfObjClose);
KX_SAME_SLOT(pfObjReopen, pfObjReopen);
KX_SAME_SLOT(pfWzPToWzTtsSym, pfWzPToWzTtsSym);
KX_SAME_SLOT(pfWzTtsToWzPSym, pfWzTtsToWzPSym);
KX_SAME_SLOT(pfGetLanguagesInVoiceMaps, pfGetLanguagesInVoiceMaps);
// The service is also opened and reopened as a pipeline module, so these two slots have to sit
// where the general module table has them.
static_assert(offsetof(IPhonmap, pfObjOpen) == offsetof(IPipelineModule, pfObjOpen));
static_assert(offsetof(IPhonmap, pfObjReopen) == offsetof(IPipelineModule, pfObjReopen));
// The table is function pointers without padding, 24 in number. Adding or removing a slot stops
// the build here, even behind the slots compared above.
static_assert(sizeof(IPhonmap) == 24 * sizeof(void (*)(void)));

// Versions 0 to 2 are accepted and give a table with the same entries checked here. 0x102 has 2 in
// its low byte and is still refused, so the version has to be compared as a whole.
TEST(PhonmapService, InterfaceVersions) {
  const void *table = nullptr;
  for (TAMR_U32 v : {0u, 1u, 2u}) {
    ASSERT_EQ(tts_kx_phonmap_GetInterface(v, &table), 0u);
    const auto *t = static_cast<const IPhonmap *>(table);
    EXPECT_EQ(t->pfClassOpen, nullptr);
    EXPECT_EQ(t->pfGetLanguagesInVoiceMaps, &tts_kx_phonmap_GetLanguagesInVoiceMaps);
  }
  EXPECT_EQ(tts_kx_phonmap_GetInterface(3, &table), KX_PHONMAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_phonmap_GetInterface(0x102, &table), KX_PHONMAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_phonmap_GetInterface(1, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
}

TEST(PhonmapService, OpenAndCloseFailures) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  Env env(heap, files);
  ASSERT_EQ(env.OpenEnvironment({{"langcode", "enu"}}), 0u);
  // The handle starts with a non-null pointer, so the null checks below prove that a failed open
  // clears it and does not merely leave it alone.
  KX_HSAFE h{&env, 1};
  EXPECT_EQ(env.t->pfObjOpen(KX_HSAFE{}, env.Resource(), &h), KX_PARAMC_ERR_NOT_FOUND);  // no "voice"
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(env.t->pfObjOpen(KX_HSAFE{}, env.Resource(), nullptr), KX_PHONMAP_ERR_NULL_ARG);
  EXPECT_NE(env.t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  // The second handle points at real memory but carries the check value 1 instead of
  // KX_PHONMAP_CHECK. It has to be refused by that value, before the memory is used as a service
  // object.
  for (KX_HSAFE bad : {KX_HSAFE{}, KX_HSAFE{&env, 1}}) {
    EXPECT_EQ(env.t->pfObjClose(bad), KX_SAFEH_ERR_INVALID_HANDLE);
    EXPECT_EQ(env.t->pfObjReopen(bad), KX_SAFEH_ERR_INVALID_HANDLE);
    const char *out = nullptr;
    EXPECT_EQ(env.t->pfWzPToWzTtsSym(bad, 0, "a", &out), KX_SAFEH_ERR_INVALID_HANDLE);
    TAMR_U16 count = 0, size = 0;
    EXPECT_EQ(env.t->pfGetLanguagesInVoiceMaps(bad, &count, &size, nullptr), KX_SAFEH_ERR_INVALID_HANDLE);
  }
  // "voice" set later: the open succeeds; a reopen after it is removed fails
  // and keeps the object.
  ASSERT_EQ(env.SetParam("voice", "anna"), 0u);
  ASSERT_EQ(env.OpenService(), 0u);
  EXPECT_EQ(env.h.u32Check, KX_PHONMAP_CHECK);
  ASSERT_EQ(tts_kx_paramc_ParamRemove(env.Record()->pParamc, "voice"), 0u);
  EXPECT_EQ(env.t->pfObjReopen(env.h), KX_PARAMC_ERR_NOT_FOUND);
  // The maps read by the first open still answer: a reopen that fails on its parameters must not
  // have dropped them.
  EXPECT_EQ(env.Tts(0, "a", "enu"), "a");
}

// One row type serves three tables. In forward and sample rows the symbol is W&Z+; in reverse rows
// it is TTS text and the value is the W&Z+ symbol. On failure the value is "".
struct LookupRow {
  TAMR_S32 selector;
  const char *symbol;
  const char *language;
  const char *value;  // expected on success
  TAMR_ERROR code;
};

TEST_F(PhonmapOpened, ForwardLookupsBySelectorAndLanguage) {
  // Without a language, selector 0 tries the voice maps in order until one has the symbol: "a"
  // stops at "deu" with "A", while "t&S" is missing there and comes from "enu" as "C". A named
  // language limits the search to its own map, with no fallback: "Y" with "enu" is not found.
  // Forward values keep the duration shares after '|'.
  const LookupRow rows[] = {
      {0, "a", nullptr, "A", 0},  // "deu" sorts before "enu"
      {0, "a", "", "A", 0},
      {0, "a", "enu", "a", 0},
      {0, "a", "ENU", "a", 0},
      {0, "Y", nullptr, "y", 0},  // only in the second map
      {0, "t&S", nullptr, "C", 0},
      {0, "a&I", "enu", "aIx|30:40:30", 0},
      {0, "Y", "enu", "", KX_PHONMAP_ERR_NOT_FOUND},
      {0, "a", "fra", "", KX_PHONMAP_ERR_NOT_FOUND},
      {0, "zz", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND},
      {1, "t&S", nullptr, "tS|50:50", 0},
      {1, "a", "deu", "a", 0},  // the language is ignored
      {2, "o", nullptr, "O", 0},
      {2, "o", "enu", "", KX_PHONMAP_ERR_NOT_FOUND},  // the second voice map is "deu"'s
      {2, "o", "deu", "O", 0},
      {3, "a", nullptr, "A2", 0},
      {3, "b", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND},
      {4, "a", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
      {-1, "a", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
      {0, "", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
  };
  for (const LookupRow &r : rows) {
    SCOPED_TRACE(testing::Message() << r.selector << " " << r.symbol << " " << (r.language ? r.language : "-"));
    TAMR_ERROR rc = 0;
    EXPECT_EQ(env.Tts(r.selector, r.symbol, r.language, &rc), r.value);
    EXPECT_EQ(rc, r.code);
    // Rows without a language run again through the slot that has no language argument, which must
    // give the same code.
    if (r.language == nullptr) {
      const char *out = nullptr;
      EXPECT_EQ(env.t->pfWzPToWzTtsSym(env.h, r.selector, r.symbol, &out), r.code);
    }
  }
  EXPECT_EQ(env.t->pfWzPToWzTtsSym(env.h, 0, "a", nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfWzPToWzTtsSym(env.h, 0, nullptr, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
}

TEST(PhonmapService, ReverseLookupsAndSamples) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  // This adds a language map for "deu" beside the voice's own files. Reverse lookups with selector
  // 1 do respect the language, unlike forward ones: "y" is found as "Y" under "deu", and "b" is
  // not found there.
  kxtools::PhmpBuilder deu;
  deu.Map("LANG", {{"Y", "y"}});
  files.Add("phonmap/deu", deu.Build());
  Env env(heap, files, true, 4);  // level 4: the trace converts the TTS text
  ASSERT_EQ(env.Open(), 0u);
  // A reverse lookup compares the whole phoneme text before the '|'. "tS" matches the value
  // "tS|50:50" and gives "t&S", while "t" alone matches nothing. Selectors 2 and 3 work forwards
  // only and are refused as arguments, not reported as missing.
  const LookupRow reverse[] = {
      {0, "A", nullptr, "a", 0},   {0, "a", "enu", "a", 0},     {0, "C", nullptr, "t&S", 0},
      {0, "X", "DEU", "x", 0},     {0, "X", "enu", "", KX_PHONMAP_ERR_NOT_FOUND},
      {0, "q", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND},
      {1, "b", nullptr, "b", 0},   {1, "y", "deu", "Y", 0},     {1, "b", "deu", "", KX_PHONMAP_ERR_NOT_FOUND},
      {2, "O", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},     {3, "A2", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
      {0, "", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
      // Values with duration shares after '|' are found by their phonemes.
      {0, "aIx", nullptr, "a&I", 0},  {1, "tS", nullptr, "t&S", 0},   {1, "aI", nullptr, "a&I", 0},
      {1, "aIx", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND}, {1, "t", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND},
  };
  for (const LookupRow &r : reverse) {
    SCOPED_TRACE(testing::Message() << "reverse " << r.selector << " " << r.symbol);
    TAMR_ERROR rc = 0;
    EXPECT_EQ(env.Wzp(r.selector, r.symbol, r.language, &rc), r.value);
    EXPECT_EQ(rc, r.code);
  }
  bool traced = false;
  for (const auto &t : env.log.Texts()) traced |= t.text == "PHONMAP WzTtsToWzPSym : Begin (C)";
  EXPECT_TRUE(traced);

  // The search for a sample passes over a map that knows the symbol but has no sample of it. "a"
  // is in the "deu" map, yet without a language the answer is "apple" from another map; with "deu"
  // named, it is not found.
  const LookupRow samples[] = {
      {0, "a", nullptr, "apple", 0},  // "deu" has no sample of "a"
      {0, "Y", nullptr, "tuer", 0},   {0, "a", "deu", "", KX_PHONMAP_ERR_NOT_FOUND},
      {1, "a", nullptr, "father", 0}, {2, "o", nullptr, "boot", 0},
      {3, "a", "xx", "second", 0},    {3, "o", nullptr, "", KX_PHONMAP_ERR_NOT_FOUND},
      {5, "a", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
  };
  for (const LookupRow &r : samples) {
    SCOPED_TRACE(testing::Message() << "sample " << r.selector << " " << r.symbol);
    const char *out = nullptr;
    EXPECT_EQ(env.t->pfGetWzPSampleEx(env.h, r.selector, r.symbol, &out, r.language), r.code);
    EXPECT_STREQ(out != nullptr ? out : "", r.value);
  }
  const char *out = nullptr;
  EXPECT_EQ(env.t->pfGetWzPSample(env.h, 1, "a", &out), 0u);
  EXPECT_STREQ(out, "father");
  EXPECT_EQ(env.t->pfGetWzPSample(env.h, 1, "a", nullptr), KX_PHONMAP_ERR_INVALID_ARG);
}

// The alphabet or version text through slot 16 with a buffer of `size`.
std::string Info(Env &env, TAMR_S32 selector, const char *item, TAMR_U16 size, const char *language,
                 TAMR_ERROR *rc, TAMR_U16 *sizeOut = nullptr) {
  // The buffer has one byte more than the service is told about, filled with a marker. If the
  // marker has changed after the call, the service wrote past the given size. With size 0 a null
  // pointer is passed instead, which makes the call a query for the size.
  std::string buf(size + 1, '\x7f');
  TAMR_U16 s = size;
  *rc = env.t->pfGetWzPAlphabetInfoEx(env.h, selector, item, &s, size ? buf.data() : nullptr, language);
  if (sizeOut) *sizeOut = s;
  EXPECT_EQ(buf[size], '\x7f');
  return size ? std::string(buf.c_str()) : std::string();
}

TEST_F(PhonmapOpened, AlphabetAndVersionQueries) {
  struct Row {
    TAMR_S32 selector;
    const char *item;
    const char *language;
    const char *text;
    TAMR_ERROR code;
  };
  // The text is the "deu" symbols "Y a x" followed by the "enu" ones, each symbol with a blank
  // after it. The maps are joined without removing duplicates, so "a" appears twice.
  const std::string voiceAll = "Y a x # _ a a&I b e t&S ";
  const Row rows[] = {
      {1, "alphabet", nullptr, "@ a a&I b t&S ", 0},
      {1, "ALPHABET", "deu", "@ a a&I b t&S ", 0},
      {0, "alphabet", nullptr, voiceAll.c_str(), 0},
      {0, "alphabet", "enu", "# _ a a&I b e t&S ", 0},
      {0, "alphabet", "fra", "", KX_PHONMAP_ERR_NOT_FOUND},
      {2, "Alphabet", nullptr, "o ", 0},
      {3, "alphabet", nullptr, "a ", 0},
      {0, "version", nullptr, "I1", 0},  // the IPA file's LINF is the voice-map version
      {2, "version", nullptr, "I1", 0},
      {1, "Version", nullptr, "V1", 0},
      {3, "version", nullptr, "V1", 0},
      {0, "languages", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
      {4, "version", nullptr, "", KX_PHONMAP_ERR_INVALID_ARG},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.selector << " " << r.item << " " << (r.language ? r.language : "-"));
    TAMR_ERROR rc = 0;
    const std::string text = Info(env, r.selector, r.item, 100, r.language, &rc);
    EXPECT_EQ(rc, r.code);
    if (r.code != 0) continue;
    EXPECT_EQ(text, r.text);
    // Size 0 asks for the size and writes nothing; one byte short is refused.
    TAMR_U16 need = 0;
    Info(env, r.selector, r.item, 0, r.language, &rc, &need);
    EXPECT_EQ(rc, 0u);
    // The size counts the terminating zero. For "a " it is 3, so the call with 2 is refused and
    // the call with exactly 3 succeeds.
    EXPECT_EQ(need, strlen(r.text) + 1);
    Info(env, r.selector, r.item, (TAMR_U16)(need - 1), r.language, &rc);
    EXPECT_EQ(rc, KX_PHONMAP_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Info(env, r.selector, r.item, need, r.language, &rc), r.text);
    EXPECT_EQ(rc, 0u);
  }
  TAMR_U16 size = 10;
  char buf[10];
  // A null buffer is accepted only together with size 0. Here the size is 10, so it is a bad
  // argument.
  EXPECT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, 1, "alphabet", &size, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, 1, nullptr, &size, buf), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, 1, "alphabet", nullptr, buf), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, 3, "alphabet", &size, buf), 0u);
  EXPECT_STREQ(buf, "a ");
}

TEST(PhonmapService, AlphabetOfAWideVoiceMapIsEmptyAndNotSupported) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtools::PhmpBuilder b;
  // A map of 16-bit strings opens without error, but symbol lookups and the alphabet work on 8-bit
  // text. The code is "not supported" and not "not found", so a caller can tell an unusable map
  // from a missing symbol.
  b.WideMap("VOIC", {{u"a", u"b"}});
  files.Add("phonmap/enu/anna", b.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  TAMR_ERROR rc = 0;
  EXPECT_EQ(Info(env, 0, "alphabet", 20, nullptr, &rc), "");
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_SUPPORTED);
  env.Tts(0, "a", nullptr, &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_SUPPORTED);
}

TEST_F(PhonmapOpened, LanguagesInVoiceMaps) {
  TAMR_U16 count = 0, size = 0;
  // A null buffer asks for the count and the size alone. "deu,enu" has 7 characters, and the
  // terminating zero makes 8.
  ASSERT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, &count, &size, nullptr), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(size, 8);
  struct Row {
    TAMR_U16 size;
    TAMR_ERROR code;
    const char *text;
    TAMR_U16 used;
  };
  // Only whole names are written. Size 7 lacks room for the zero after "enu", so the text ends
  // after "deu" and the used size is 4. Size 3 cannot hold even "deu" with its zero: the text is
  // empty and the size stays as given. The count is still the full 2 when the buffer is too small.
  const Row rows[] = {
      {8, 0, "deu,enu", 8},
      {20, 0, "deu,enu", 8},
      {7, KX_PHONMAP_ERR_BUFFER_TOO_SMALL, "deu", 4},
      {4, KX_PHONMAP_ERR_BUFFER_TOO_SMALL, "deu", 4},
      {3, KX_PHONMAP_ERR_BUFFER_TOO_SMALL, "", 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.size);
    char buf[32];
    memset(buf, 0, sizeof buf);
    // The size is both input and output, so each row sets it anew. The count is cleared to show
    // that the call writes it even when it fails.
    size = r.size;
    count = 0;
    EXPECT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, &count, &size, buf), r.code);
    EXPECT_STREQ(buf, r.text);
    EXPECT_EQ(size, r.used);
    EXPECT_EQ(count, 2);
  }
  char buf[8];
  EXPECT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, nullptr, &size, buf), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, &count, nullptr, buf), KX_PHONMAP_ERR_INVALID_ARG);

  // No voice maps: an empty text of size 1.
  kxtest::TestDataStreams none;
  // This voice has a language map only. Language maps do not count here, so the call succeeds with
  // no languages.
  kxtools::PhmpBuilder b;
  b.Map("LANG", {{"a", "a"}});
  none.Add("phonmap/enu/anna", b.Build());
  Env env2(heap, none);
  ASSERT_EQ(env2.Open(), 0u);
  size = sizeof buf;
  ASSERT_EQ(env2.t->pfGetLanguagesInVoiceMaps(env2.h, &count, &size, buf), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(buf, "");
}

TEST_F(PhonmapOpened, FilterKeepsKnownSymbolsBoundariesAndSeparators) {
  struct Row {
    TAMR_S32 selector;
    const char *language;
    const char *in;
    const char *out;
    TAMR_ERROR code;
  };
  // A dropped symbol takes its prosody bracket and its blank with it: "z[10]" vanishes whole from
  // the first row. The byte 0x12 is kept as a separator, but the blank in front of it goes, as do
  // trailing blanks. In "aI" with selector 1 the "a" is a known symbol and stays, while the "I" is
  // dropped. Rows that fail leave the text as it was.
  const Row rows[] = {
      {0, nullptr, "a b z[10] _ \x12 e  ", "a b _\x12 e", 0},
      {0, "enu", "a Y x[+5 (1,2)] b", "a b", 0},
      {0, nullptr, "a Y x[+5 (1,2)] b", "a Y x[+5 (1,2)] b", 0},
      {0, nullptr, "a%% b", "a b", 0},
      {0, nullptr, "a[10 b", " b", 0},  // no unit at "a[": one byte at a time goes
      {0, nullptr, "\x12\x12", "\x12\x12", 0},
      {0, nullptr, "   ", "", 0},
      {0, nullptr, "", "", 0},
      {1, "deu", "@ a x", "@ a", 0},
      {1, nullptr, "t&S[100] Y a&I aI", "t&S[100] a&I a", 0},
      {0, "fra", "a", "a", KX_PHONMAP_ERR_NOT_FOUND},
      {2, nullptr, "o", "o", KX_PHONMAP_ERR_INVALID_ARG},
      {3, nullptr, "a", "a", KX_PHONMAP_ERR_INVALID_ARG},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    // The filter edits the text in place, so it gets a writable copy of the row.
    std::string buf = r.in;
    EXPECT_EQ(env.t->pfWzPToWzPSequenceEx(env.h, r.selector, buf.data(), r.language), r.code);
    // The string object keeps its old length after the filter shortens the text, so the comparison
    // goes through c_str() to stop at the new terminating zero.
    EXPECT_EQ(std::string(buf.c_str()), r.out);
  }
  std::string buf = "a z";
  EXPECT_EQ(env.t->pfWzPToWzPSequence(env.h, 0, buf.data()), 0u);
  EXPECT_EQ(std::string(buf.c_str()), "a");
  EXPECT_EQ(env.t->pfWzPToWzPSequence(env.h, 0, nullptr), KX_PHONMAP_ERR_INVALID_ARG);

  // Without a language map nothing is known: the string stays and the call fails.
  kxtest::TestDataStreams other;
  other.Add("phonmap/enu/anna", pmtest::StandardIpa());
  Env env2(heap, other);
  ASSERT_EQ(env2.Open(), 0u);
  buf = "a b";
  EXPECT_EQ(env2.t->pfWzPToWzPSequence(env2.h, 1, buf.data()), KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env2.t->pfWzPToWzPSequence(env2.h, 0, buf.data()), KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(buf, "a b");
}

std::u16string Ipa(Env &env, const std::string &in, TAMR_U16 size, TAMR_ERROR *rc, bool sapi = false) {
  std::u16string text = pmtest::U16(in);
  // The size counts 16-bit units. One extra unit holds a marker that reveals a write past the end,
  // and the first unit is set to zero so that a call that fails before writing reads as an empty
  // text.
  std::vector<TAMR_U16> out(size + 1, 0x7f7f);
  out[0] = 0;
  const auto *p = reinterpret_cast<const TAMR_U16 *>(text.c_str());
  *rc = sapi ? env.t->pfSapi5ToWzPSequence(env.h, p, size, out.data())
             : env.t->pfIpaToWzPSequence(env.h, p, size, out.data(), nullptr, nullptr);
  EXPECT_EQ(out[size], 0x7f7f);
  return std::u16string(reinterpret_cast<const char16_t *>(out.data()));
}

TEST_F(PhonmapOpened, IpaAndSapi5Texts) {
  struct Row {
    bool sapi;
    const char *in;
    TAMR_U16 size;
    const char *out;
    TAMR_ERROR code;
  };
  // "t&Sa&I_@" takes 3 + 3 + 1 + 1 = 8 units and a zero, so 9 is the smallest size that works.
  // With 8 the last symbol is left out and the text before it is kept and terminated. An unknown
  // character likewise ends the conversion after the symbols already written: "tx" gives "t".
  const Row rows[] = {
      {false, "t\xca\x83" "a\xc9\xaa \xc9\x99", 16, "t&Sa&I_@", 0},  // longest keys, a blank gives "_"
      {false, "t\xca\x83" "a\xc9\xaa \xc9\x99", 9, "t&Sa&I_@", 0},   // exactly fits
      {false, "t\xca\x83" "a\xc9\xaa \xc9\x99", 8, "t&Sa&I_", KX_PHONMAP_ERR_BUFFER_TOO_SMALL},
      {false, "ta ", 8, "ta_", 0},
      {false, "tx", 8, "t", KX_PHONMAP_ERR_NOT_FOUND},
      {false, "", 8, "", KX_PHONMAP_ERR_INVALID_ARG},
      {true, "aat", 8, "at", 0},
      {true, "aa t", 8, "a", KX_PHONMAP_ERR_NOT_FOUND},  // no blank rule for SAPI5
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " " << r.size);
    TAMR_ERROR rc = 0;
    EXPECT_EQ(Ipa(env, r.in, r.size, &rc, r.sapi), pmtest::U16(r.out));
    EXPECT_EQ(rc, r.code);
  }
  TAMR_U16 out[4];
  const TAMR_U16 t[] = {'t', 0};
  EXPECT_EQ(env.t->pfIpaToWzPSequence(env.h, t, 0, out, nullptr, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfIpaToWzPSequence(env.h, t, 4, nullptr, nullptr, nullptr), KX_PHONMAP_ERR_INVALID_ARG);

  const TAMR_U16 *sym = nullptr;
  const std::u16string tS = u"t&S", a = u"a", zz = u"zz";
  // The lookup the other way returns a pointer to the map's text and does not fill a buffer. The
  // strings are 16-bit on both sides, unlike those of the TTS symbol lookups.
  EXPECT_EQ(env.t->pfWzPToIpaSym(env.h, reinterpret_cast<const TAMR_U16 *>(tS.c_str()), &sym), 0u);
  EXPECT_EQ(pmtest::U8(sym), "t\xca\x83");
  EXPECT_EQ(env.t->pfWzPToIpaSym(env.h, reinterpret_cast<const TAMR_U16 *>(zz.c_str()), &sym),
            KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.t->pfWzPToSapi5Sym(env.h, reinterpret_cast<const TAMR_U16 *>(a.c_str()), &sym), 0u);
  EXPECT_EQ(pmtest::U8(sym), "aa");
  EXPECT_EQ(env.t->pfWzPToSapi5Sym(env.h, reinterpret_cast<const TAMR_U16 *>(tS.c_str()), &sym),
            KX_PHONMAP_ERR_NOT_FOUND);  // the SAPI map answers when there is one
  EXPECT_EQ(env.t->pfWzPToIpaSym(env.h, reinterpret_cast<const TAMR_U16 *>(a.c_str()), nullptr),
            KX_PHONMAP_ERR_INVALID_ARG);

  // Without a SAPI map the IPA map serves SAPI5; without either nothing does.
  kxtest::TestDataStreams ipaOnly;
  kxtools::PhmpBuilder b;
  // The key is the IPA text and the value the W&Z+ symbol. With no SAPI map in this file, both the
  // SAPI5 text conversion and the SAPI5 symbol lookup have to be answered from here.
  b.WideMap("IPA ", {{u"\xca\x83", u"S"}, {u"a", u"a"}});
  b.Map("VOIC", {{"a", "a"}});
  ipaOnly.Add("phonmap/enu/anna", b.Build());
  Env env2(heap, ipaOnly);
  ASSERT_EQ(env2.Open(), 0u);
  TAMR_ERROR rc = 0;
  EXPECT_EQ(Ipa(env2, "a", 8, &rc, true), u"a");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(env2.t->pfWzPToSapi5Sym(env2.h, reinterpret_cast<const TAMR_U16 *>(a.c_str()), &sym), 0u);
  kxtest::TestDataStreams neither;
  // With a voice map alone, the calls report "not supported", as against the "not found" of a map
  // that lacks the symbol.
  neither.Add("phonmap/enu/anna", kxtools::PhmpBuilder().Map("VOIC", {{"a", "a"}}).Build());
  Env env3(heap, neither);
  ASSERT_EQ(env3.Open(), 0u);
  EXPECT_EQ(Ipa(env3, "a", 8, &rc, true), u"");
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Ipa(env3, "a", 8, &rc, false), u"");
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(env3.t->pfWzPToIpaSym(env3.h, reinterpret_cast<const TAMR_U16 *>(a.c_str()), &sym),
            KX_PHONMAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(env3.t->pfWzPToSapi5Sym(env3.h, reinterpret_cast<const TAMR_U16 *>(a.c_str()), &sym),
            KX_PHONMAP_ERR_NOT_SUPPORTED);
}

// Runs ObjOpen (and then ObjReopen) with each allocation failing in turn:
// every run fails cleanly or succeeds, and nothing leaks.
TEST(PhonmapService, FaultSweepsOverOpenAndReopen) {
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  // The environment lives outside the lambdas because setup, the call under test and teardown are
  // separate functions that share it. Setup replaces it for each run, and teardown destroys it
  // while that run's heap is still there.
  std::unique_ptr<Env> env;
  auto setup = [&](kxtest::TestHeap &heap) {
    env = std::make_unique<Env>(heap, files);
    return env->OpenEnvironment();
  };
  auto teardown = [&](kxtest::TestHeap &) {
    env.reset();
    return TAMR_ERROR{0};
  };
  const long opens = kxtest::CallFaultSweep(setup, [&](kxtest::TestHeap &) { return env->OpenService(); }, teardown);
  // The lower bound catches a sweep that ends after a few allocations and so tests next to
  // nothing.
  EXPECT_GT(opens, 20);
  std::vector<TAMR_ERROR> reopenCodes;
  // The service is opened in the setup step here, so the call under test is the reopen of a
  // working object.
  const long reopens = kxtest::CallFaultSweep(
      [&](kxtest::TestHeap &heap) {
        TAMR_ERROR e = setup(heap);
        return e != 0 ? e : env->OpenService();
      },
      [&](kxtest::TestHeap &) {
        TAMR_ERROR e = env->t->pfObjReopen(env->h);
        reopenCodes.push_back(e);
        // The object stays usable whatever the reopen gave.
        const char *out = nullptr;
        // The result is ignored on purpose, since a failed reopen need not leave "a" available.
        // What counts is that the lookup can run on the object at all.
        env->t->pfWzPToWzTtsSym(env->h, 0, "a", &out);
        return e;
      },
      teardown);
  EXPECT_GT(reopens, 20);
  // Most failed reopens report memory; the RIFF reader reports a form whose
  // version list it could not read for lack of memory as bad data.
  long memory = 0;
  for (TAMR_ERROR e : reopenCodes) {
    // Each code has to be success or carry the failure marking; a plain status such as the 1 for
    // dropped symbols would not pass.
    EXPECT_TRUE(e == 0 || tts_kx_err_Failed(e)) << std::hex << e;
    memory += e != 0 && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY;
  }
  EXPECT_GT(memory, reopens / 2);
}

TEST(PhonmapService, StreamFaultSweepOverOpen) {
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  kxtest::StreamFaultSweep(
      files,
      [](kxtest::TestHeap &heap, kxtest::TestDataStreams &f) {
        // The environment is built inside the swept function, so read faults also reach its own
        // setup. As a local it is destroyed before the function returns, on the error path too.
        Env env(heap, f);
        TAMR_ERROR e = env.Open();
        if (e == 0) {
          const char *out = nullptr;
          // One lookup after a successful open uses the maps that were read. Its result does not
          // matter, as the open's code is what the sweep gets back.
          env.t->pfWzPToWzTtsSym(env.h, 0, "a", &out);
        }
        return e;
      },
      10000, true);
}

}  // namespace
