// The rewrite-grammar service: interface table, choice of the language
// and voice grammars by composed data names, layers (layer 0 resets the
// others, growth, the 10000-byte cap), markers, the two counters, module
// lookup and execution across both grammars, bad handles, reopen and
// failed allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depes_fixture.h"
#include "platform/objc.h"
#include "test_heap.h"

namespace {

using depestest::kLangFile;
using depestest::kVoiceFile;
using depestest::OneGram;
using depestest::Service;
using kxtools::DepesFile;
using kxtools::DepesGrammarBuilder;

// A one-layer grammar with module `module` rewriting 'a' to `to`.
std::string Grammar(const char *module, const char *to, uint32_t layers = 1) {
  // The layer count goes to the builder, so tests can make grammars whose counts agree or differ.
  DepesGrammarBuilder b(layers);
  uint32_t g = b.Gram();
  // The quotes are part of the rule text: both the pattern and the replacement are quoted
  // literals.
  b.Rule(g, 5, "\"a\"", "", "", (std::string("\"") + to + "\"").c_str());
  b.Module(module, {(uint8_t)g});
  return DepesFile(b.Section());
}

TEST(DepesService, InterfaceTable) {
  const void *t = nullptr;
  // 0, 1 and 0x101 are accepted while 2 is refused below, so the version is not simply compared
  // against an upper limit.
  for (TAMR_U32 v : {0u, 1u, 0x101u}) {
    ASSERT_EQ(tts_kx_fe_depes_GetInterface(v, &t), 0u) << v;
    ASSERT_NE(t, nullptr);
  }
  const IFeDepes *i = static_cast<const IFeDepes *>(t);
  EXPECT_EQ(i->pfReserved1, nullptr);
  EXPECT_EQ(i->pfReserved4, nullptr);
  EXPECT_EQ(i->pfObjOpen, &tts_kx_fe_depes_ObjOpen);
  EXPECT_EQ(i->pfExecModule, &tts_kx_fe_depes_ExecModule);
  EXPECT_EQ(i->pfGetNrLayers, &tts_kx_fe_depes_GetNrLayers);
  EXPECT_EQ(tts_kx_fe_depes_GetInterface(2, &t), KX_DEPES_ERR_NOT_SUPPORTED);
  EXPECT_EQ(KX_DEPES_ERR_NOT_SUPPORTED, 0x89702001u);
}

// Which files are opened for which parameters, in the order tried.
TEST(DepesService, ChoosesGrammarsByComposedNames) {
  // `langModule` and `voiceModule` are null where no grammar of that kind should load; `tried`
  // holds the opens in order, including those that found no file.
  struct C {
    const char *name;
    std::vector<std::pair<std::string, std::string>> params;  // value "" removes
    std::vector<std::string> files;
    const char *langModule, *voiceModule;  // module names found in each
    std::vector<std::string> tried;
  };
  // The language candidates come before the voice candidates, and within each group the name with
  // fecfg comes before the one without. The search in a group stops at the first hit, so in the
  // first case "depes/eng" exists but is not opened.
  const C cases[] = {
      {"configuration grammars first",
       {{"fecfg", "normal"}},
       {"depes/eng/normal", "depes/eng", "depes/eng/anna/normal", "depes/eng/anna"},
       "depes/eng/normal",
       "depes/eng/anna/normal",
       {"depes/eng/normal", "depes/eng/anna/normal"}},
      {"fallback without the configuration",
       {{"fecfg", "normal"}},
       {"depes/eng", "depes/eng/anna"},
       "depes/eng",
       "depes/eng/anna",
       {"depes/eng/normal", "depes/eng", "depes/eng/anna/normal", "depes/eng/anna"}},
      {"no fecfg: those candidates are skipped",
       {},
       {"depes/eng/anna"},
       nullptr,
       "depes/eng/anna",
       {"depes/eng", "depes/eng/anna"}},
      {"voice model candidate, then without",
       {{"voicemodel", "bet2"}},
       {"depes/eng"},
       "depes/eng",
       nullptr,
       {"depes/eng", "depes/eng/anna", "depes/eng/anna"}},
      {"names are lower case", {{"langcode", "ENG"}, {"voice", "Anna"}}, {"depes/eng"}, "depes/eng", nullptr,
       {"depes/eng", "depes/eng/anna"}},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    for (const auto &[k, v] : c.params) ASSERT_EQ(s.env.SetParam(k, v), 0u);
    // Each file's module is named after the file.
    for (const std::string &f : c.files) s.env.files.Add(f, Grammar(f.c_str(), "x"));
    // Reset after the files are added and before the open, so that the log compared below holds
    // what ObjOpen did.
    s.env.files.ResetCounts();
    ASSERT_EQ(s.Open(), 0u);
    std::vector<std::string> tried;
    for (const auto &[name, mode] : s.env.files.OpenLog()) tried.push_back(name);
    EXPECT_EQ(tried, c.tried);
    if (c.langModule) {
      // ExistModule answers 2 for a module of the language grammar and 1 for one of the voice
      // grammar. As each module bears its file's name, this shows which file was loaded and in
      // which role.
      EXPECT_EQ(tts_kx_fe_depes_ExistModule(s.h, c.langModule), 2);
    }
    if (c.voiceModule) {
      EXPECT_EQ(tts_kx_fe_depes_ExistModule(s.h, c.voiceModule), 1);
    }
    for (const std::string &f : c.files) {
      // Files that were available but lost to an earlier candidate must not have contributed a
      // module.
      if ((!c.langModule || f != c.langModule) && (!c.voiceModule || f != c.voiceModule)) {
        EXPECT_EQ(tts_kx_fe_depes_ExistModule(s.h, f.c_str()), 0) << f;
      }
    }
  }
}

TEST(DepesService, OpenFailures) {
  {
    SCOPED_TRACE("no grammar data");
    Service s;
    EXPECT_EQ(s.Open(), KX_DEPES_ERR_NO_DATA);
    // A failed open must not leave a handle behind that a caller could go on to use.
    EXPECT_EQ(s.h.pHandleData, nullptr);
    EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_NO_DATA), nullptr);
  }
  {
    SCOPED_TRACE("missing language code");
    Service s;
    s.env.files.Add(kLangFile, Grammar("main", "x"));
    ASSERT_EQ(s.env.RemoveParam("langcode"), 0u);
    // The mask keeps the low 13 bits, the error number itself, so the check does not depend on
    // which component's code is in the upper bits.
    EXPECT_EQ(s.Open() & 0x1fff, 0x014u);
  }
  {
    SCOPED_TRACE("missing voice");
    Service s;
    s.env.files.Add(kLangFile, Grammar("main", "x"));
    ASSERT_EQ(s.env.RemoveParam("voice"), 0u);
    // The voice parameter is required even though a language grammar is present and would be
    // enough by itself.
    EXPECT_EQ(s.Open() & 0x1fff, 0x014u);
  }
  {
    SCOPED_TRACE("bad voice header");
    Service s;
    s.env.files.Add(kLangFile, Grammar("main", "x"));
    kxtools::DepesFileOptions o;
    o.tag = "DORIVANX";
    s.env.files.Add(kVoiceFile, kxtools::DepesFile({{"fe_depes", DepesGrammarBuilder().Section()}}, o));
    // A missing voice file is tolerated, but one that exists with a wrong tag fails the whole
    // open, although the language grammar is good.
    EXPECT_EQ(s.Open(), KX_DEPES_ERR_BAD_DATA);
    EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_BAD_HEADER), nullptr);
  }
  {
    SCOPED_TRACE("layer counts differ");
    Service s;
    s.env.files.Add(kLangFile, Grammar("main", "x", 1));
    s.env.files.Add(kVoiceFile, Grammar("main", "x", 2));
    // Both grammars work on the same layers, so 1 against 2 layers is refused when opening, not
    // when a module runs.
    EXPECT_EQ(s.Open(), KX_DEPES_ERR_BAD_DATA);
    EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_LAYER_MISMATCH), nullptr);
  }
  {
    SCOPED_TRACE("no dictionary service registered");
    kxtest::TestHeap heap;
    kxtest::DepesEnv env(heap);
    // The environment is built by hand here because the dictionary service has to be left out.
    ASSERT_EQ(env.Open(false), 0u);
    env.files.Add(kLangFile, Grammar("main", "x"));
    KX_HSAFE h{};
    // The registry's own error comes back unchanged. The service is needed at open even though
    // this grammar names no dictionary.
    EXPECT_EQ(tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h), KX_OBJC_ERR_NOT_FOUND);
  }
  {
    SCOPED_TRACE("null handle out and bad resource");
    Service s;
    s.env.files.Add(kLangFile, Grammar("main", "x"));
    EXPECT_EQ(tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, s.env.Handle(), nullptr), KX_DEPES_ERR_INVALID_ARG);
    KX_HSAFE h{};
    // The record pointer is real and just the second field of the handle is wrong, so the check
    // value is what gets the handle refused.
    EXPECT_EQ(tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{s.env.Record(), 1}, &h), KX_DEPES_ERR_INVALID_ARG);
  }
}

TEST(DepesService, TracesEntryAndExit) {
  Service s;
  ASSERT_EQ(s.OpenWith(OneGram([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"b\""); })),
            0u);
  EXPECT_TRUE(s.env.log.HasText("Entering fe_depes_ObjOpen"));
  EXPECT_TRUE(s.env.log.HasText("Leaving fe_depes_ObjOpen"));
  // Run writes layer 0 and then executes "main", which is why both traces are expected after one
  // call.
  s.Run({"a"});
  EXPECT_TRUE(s.env.log.HasText("Entering fe_depes_SetLayer"));
  EXPECT_TRUE(s.env.log.HasText("Entering fe_depes_ExecModule for main"));
}

TEST(DepesService, LayerZeroResetsTheOthers) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x", 2));
  ASSERT_EQ(s.Open(), 0u);
  TAMR_S16 n = 0;
  ASSERT_EQ(tts_kx_fe_depes_GetNrLayers(s.h, &n), 0u);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(s.Set(1, "xyz"), 0u);
  EXPECT_EQ(s.Layer(1), "xyz");
  // Writing layer 0 sets the text length anew, here from 3 to 2, and blanks the other layers to
  // that length; "xyz" is gone, not cut to "xy".
  ASSERT_EQ(s.Set(0, "ab"), 0u);
  EXPECT_EQ(s.Layer(1), "  ");
  // Other layers lengthen the text, never shorten it.
  ASSERT_EQ(s.Set(1, "q"), 0u);
  EXPECT_EQ(s.Layer(0), "ab");
  // Four characters in layer 1 stretch the text from 2 to 4, and layer 0 is filled up with spaces
  // so that all layers stay the same length.
  ASSERT_EQ(s.Set(1, "qrst"), 0u);
  EXPECT_EQ(s.Layer(0), "ab  ");
  // The buffer continues with spaces and is not terminated.
  ASSERT_EQ(s.Set(0, "ab"), 0u);
  char *text = nullptr;
  TAMR_S16 bytes = 0;
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &bytes), 0u);
  EXPECT_EQ(bytes, 2);
  // The length is given explicitly because there is no NUL to stop at; the four bytes after "ab"
  // are spaces.
  EXPECT_EQ(std::string(text, 6), "ab    ");
  // The byte length counts bytes of characters.
  ASSERT_EQ(s.Set(0, "äö"), 0u);
  // Two characters of two bytes each give 4, so callers can't take the returned length as a
  // character count.
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &bytes), 0u);
  EXPECT_EQ(bytes, 4);
}

TEST(DepesService, LayersGrowForLongTexts) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x", 2));
  ASSERT_EQ(s.Open(), 0u);
  char *text = nullptr;
  TAMR_S16 bytes = 0;
  // A text needs three times its length in bytes. 3 * 1057 = 3171 still fits the 3172 bytes the
  // layers start with, so nothing grows.
  ASSERT_EQ(s.Set(0, std::string(1057, 'a')), 0u);
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &bytes), 0u);
  EXPECT_EQ(s.heap.SizeOf(text), 3172u);
  // 3 * 1058 = 3174 is past 3172, so the buffers grow to exactly that size.
  ASSERT_EQ(s.Set(0, std::string(1058, 'a')), 0u);
  // Setting layer 0 must grow layer 1 as well. Index 3173 is the last byte of the new buffer, so
  // this shows the spaces reach its end.
  for (TAMR_U16 l = 0; l < 2; ++l) {
    ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, l, &text, &bytes), 0u);
    EXPECT_EQ(s.heap.SizeOf(text), 3174u);
    EXPECT_EQ(text[3173], ' ');
  }
  uint8_t *m = nullptr;
  ASSERT_EQ(tts_kx_fe_depes_GetMarker(s.h, &m, &bytes), 0u);
  // The marker buffer grows with the layers, but its unused part is filled with 0, not with
  // spaces.
  EXPECT_EQ(s.heap.SizeOf(m), 3174u);
  EXPECT_EQ(m[3173], 0);
  // Past 10000 bytes the text is cut.
  ASSERT_EQ(s.Set(0, std::string(12000, 'b')), 0u);
  EXPECT_EQ(s.Layer(0), std::string(10000, 'b'));
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &bytes), 0u);
  // The size follows the cut text, 3 * 10000, and not the 12000 bytes passed in.
  EXPECT_EQ(s.heap.SizeOf(text), 30000u);
  // A grown service still runs modules over the whole text.
  EXPECT_EQ(s.Run({std::string(5000, 'a')}), std::string(5000, 'x'));
}

TEST(DepesService, FailedGrowthKeepsTheOldCapacity) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x", 2));
  ASSERT_EQ(s.Open(), 0u);
  // 2000 bytes need 6000, so each round has to grow the buffers, and `n` picks the allocation that
  // fails. If a failed call recorded the new capacity, a later round would not allocate and would
  // not fail.
  for (long n = 1; n <= 5; ++n) {
    ASSERT_EQ(s.Set(0, "abc"), 0u);
    s.heap.FailAt(n);
    EXPECT_EQ(s.Set(0, std::string(2000, 'a')), KX_DEPES_ERR_NO_MEMORY) << n;
    s.heap.FailAt(0);
    EXPECT_EQ(s.Layer(0), "abc");
    // Running a module after the failure shows that the working buffers, not just the visible
    // text, are still usable at the old size.
    EXPECT_EQ(s.Run({"abc"}), "xbc");
  }
  EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_NO_MEMORY), nullptr);
  EXPECT_EQ(s.Set(0, std::string(2000, 'a')), 0u);
  EXPECT_EQ(s.Run({std::string(2000, 'a')}), std::string(2000, 'x'));
}

TEST(DepesService, LayerIndexChecks) {
  Service s(5);
  s.env.files.Add(kLangFile, Grammar("main", "x", 2));
  ASSERT_EQ(s.Open(), 0u);
  // The Ex form ignores a layer the grammar lacks and still returns 0, leaving a log line. Indexes
  // start at 0 but the message counts from 1, so index 2 is reported as layer 3.
  EXPECT_EQ(tts_kx_fe_depes_SetLayerExUtf8(s.h, 2, "a", 1), 0u);
  EXPECT_TRUE(s.env.log.HasText("Layer 3 not defined in depes grammar"));
  EXPECT_EQ(tts_kx_fe_depes_SetLayerExUtf8(s.h, 0, nullptr, 1), 0u);
  // The plain form is strict: the same two arguments that Ex lets pass are errors here.
  EXPECT_EQ(tts_kx_fe_depes_SetLayerUtf8(s.h, 2, "a", 1), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_SetLayerUtf8(s.h, 0, nullptr, 1), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_INVALID_ARG), nullptr);
  char *text = nullptr;
  TAMR_S16 n = 0;
  EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 2, &text, &n), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, nullptr, &n), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_GetNrLayers(s.h, nullptr), KX_DEPES_ERR_INVALID_ARG);
}

TEST(DepesService, Markers) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x"));
  ASSERT_EQ(s.Open(), 0u);
  // The text comes first because its length, 3, bounds the markers that may follow.
  ASSERT_EQ(s.Set(0, "abc"), 0u);
  EXPECT_EQ(s.SetMarkers({1, 0, 2}), 0u);
  EXPECT_EQ(s.Markers(), (std::vector<int>{1, 0, 2}));
  // A shorter list replaces all markers: the positions it does not cover become 0 instead of
  // keeping the earlier 0 and 2.
  EXPECT_EQ(s.SetMarkers({7}), 0u);
  EXPECT_EQ(s.Markers(), (std::vector<int>{7, 0, 0}));
  // Four markers for three bytes of text are refused as a whole, not cut to fit.
  EXPECT_EQ(s.SetMarkers({1, 1, 1, 1}), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_SetMarker(s.h, nullptr, 1), KX_DEPES_ERR_INVALID_ARG);
  uint8_t *m = nullptr;
  TAMR_S16 n = 0;
  EXPECT_EQ(tts_kx_fe_depes_GetMarker(s.h, nullptr, &n), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_GetMarker(s.h, &m, nullptr), KX_DEPES_ERR_INVALID_ARG);
}

TEST(DepesService, InsertMarkerCounters) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x"));
  ASSERT_EQ(s.Open(), 0u);
  // A nonzero start shows that the getter really writes the 0.
  TAMR_U32 v = 99;
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(s.h, &v, 1), 0u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(tts_kx_fe_depes_SetcbInsMrk(s.h, 11, 1), 0u);
  // Storing 22 under selector 0 must not disturb the 11 under selector 1.
  EXPECT_EQ(tts_kx_fe_depes_SetcbInsMrk(s.h, 22, 0), 0u);
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(s.h, &v, 1), 0u);
  EXPECT_EQ(v, 11u);
  // Every selector but 1 names the second value.
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(s.h, &v, 7), 0u);
  EXPECT_EQ(v, 22u);
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(s.h, nullptr, 0), KX_DEPES_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fe_depes_ObjReopen(s.h), 0u);
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(s.h, &v, 1), 0u);
  // `v` held 22 before the call, so this 0 was written by the getter: reopening clears the stored
  // value.
  EXPECT_EQ(v, 0u);
}

TEST(DepesService, ModulesAcrossBothGrammars) {
  // `exists` uses ExistModule's numbers: 1 for the voice grammar, 2 for the language grammar, 0
  // for neither. `result` is the letter that 'a' turns into, which tells whose rule ran.
  struct C {
    const char *name;
    bool lang, voice;
    const char *module;
    TAMR_S32 exists;
    TAMR_ERROR rc;
    const char *result;
  };
  // The language grammar has "main" and "lang", the voice grammar "main"
  // and "voice".
  const C cases[] = {
      {"voice only", false, true, "main", 1, 0, "v"},
      {"language only", true, false, "main", 2, 0, "l"},
      {"both: the voice grammar wins", true, true, "main", 1, 0, "v"},
      {"only the language grammar has it", true, true, "lang", 2, 0, "l"},
      {"letter case is ignored", true, true, "VOICE", 1, 0, "v"},
      {"neither", true, true, "other", 0, KX_DEPES_ERR_NOT_FOUND, "a"},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    // "main" and the grammar's own module share one gram, so any module of a grammar writes the
    // same letter.
    auto make = [](const char *own, const char *to) {
      DepesGrammarBuilder b;
      uint32_t g = b.Gram();
      b.Rule(g, 5, "\"a\"", "", "", (std::string("\"") + to + "\"").c_str());
      b.Module("main", {(uint8_t)g});
      b.Module(own, {(uint8_t)g});
      return DepesFile(b.Section());
    };
    if (c.lang) s.env.files.Add(kLangFile, make("lang", "l"));
    if (c.voice) s.env.files.Add(kVoiceFile, make("voice", "v"));
    ASSERT_EQ(s.Open(), 0u);
    EXPECT_EQ(tts_kx_fe_depes_ExistModule(s.h, c.module), c.exists);
    ASSERT_EQ(s.Set(0, "a"), 0u);
    EXPECT_EQ(s.Exec(c.module), c.rc);
    // When the module is in neither grammar the layer must still read "a": the failed lookup
    // leaves the text alone.
    EXPECT_EQ(s.Layer(0), c.result);
    if (c.exists == 0) {
      EXPECT_TRUE(s.env.log.HasText("Module sequence not found"));
    }
  }
}

TEST(DepesService, BadHandles) {
  Service s;
  s.env.files.Add(kLangFile, Grammar("main", "x"));
  ASSERT_EQ(s.Open(), 0u);
  // The pointer belongs to a live object and just the check value is wrong, so every entry point
  // has to compare the check value, not merely test for null.
  KX_HSAFE bad{s.h.pHandleData, 1};
  TAMR_U16 u16 = 0;
  TAMR_S16 s16 = 0;
  TAMR_U32 u32 = 0;
  char *text = nullptr;
  uint8_t *m = nullptr;
  const TAMR_ERROR e = KX_DEPES_ERR_INVALID_HANDLE;
  // Close must refuse before releasing anything, since the calls below and `s` still use the same
  // object.
  EXPECT_EQ(tts_kx_fe_depes_ObjClose(bad), e);
  EXPECT_EQ(tts_kx_fe_depes_ObjReopen(bad), e);
  EXPECT_EQ(tts_kx_fe_depes_InitModule(bad, "fe_depes", &u16), e);
  EXPECT_EQ(tts_kx_fe_depes_ExitModule(bad), e);
  // This function returns a number and not an error code, so a bad handle looks the same as a
  // module that was not found.
  EXPECT_EQ(tts_kx_fe_depes_ExistModule(bad, "main"), 0);
  EXPECT_EQ(tts_kx_fe_depes_ExecModule(bad, "main"), e);
  EXPECT_EQ(tts_kx_fe_depes_SetMarker(bad, m, 0), e);
  EXPECT_EQ(tts_kx_fe_depes_GetMarker(bad, &m, &s16), e);
  EXPECT_EQ(tts_kx_fe_depes_SetcbInsMrk(bad, 1, 1), e);
  EXPECT_EQ(tts_kx_fe_depes_GetcbInsMrk(bad, &u32, 1), e);
  EXPECT_EQ(tts_kx_fe_depes_SetLayerUtf8(bad, 0, "a", 1), e);
  EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(bad, 0, &text, &s16), e);
  EXPECT_EQ(tts_kx_fe_depes_SetLayerExUtf8(bad, 0, "a", 1), e);
  EXPECT_EQ(tts_kx_fe_depes_GetNrLayers(bad, &s16), e);
  // Closing a null handle counts as success, with or without the proper check value.
  EXPECT_EQ(tts_kx_fe_depes_ObjClose(KX_HSAFE{nullptr, 0}), 0u);
  EXPECT_EQ(tts_kx_fe_depes_ObjClose(KX_HSAFE{nullptr, KX_DEPES_CHECK}), 0u);
}

TEST(DepesService, ReopenFollowsTheParameters) {
  Service s;
  s.env.files.Add("depes/eng/one", Grammar("main", "1"));
  // This grammar has three layers against one in the other, so the reopen has to rebuild the
  // layers and not just swap the rules.
  s.env.files.Add("depes/eng/two", Grammar("main", "2", 3));
  ASSERT_EQ(s.env.SetParam("fecfg", "one"), 0u);
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_EQ(s.Run({"a"}), "1");
  ASSERT_EQ(s.env.SetParam("fecfg", "two"), 0u);
  ASSERT_EQ(tts_kx_fe_depes_ObjReopen(s.h), 0u);
  TAMR_S16 n = 0;
  ASSERT_EQ(tts_kx_fe_depes_GetNrLayers(s.h, &n), 0u);
  EXPECT_EQ(n, 3);
  // The text written before the reopen is dropped along with the old layers.
  EXPECT_EQ(s.Layer(0), "");
  EXPECT_EQ(s.Run({"a"}), "2");
  EXPECT_TRUE(s.env.log.HasText("Leaving fe_depes_ObjReopen"));
  // A reopen that finds nothing fails; the object stays closable.
  ASSERT_EQ(s.env.SetParam("langcode", "fra"), 0u);
  EXPECT_EQ(tts_kx_fe_depes_ObjReopen(s.h), KX_DEPES_ERR_NO_DATA);
  // NOT_FOUND and not INVALID_HANDLE: the handle is still good, but the grammar loaded before the
  // failed reopen is gone.
  EXPECT_EQ(s.Exec(), KX_DEPES_ERR_NOT_FOUND);
}

TEST(DepesService, ExitAndInitModule) {
  Service s;
  // One data file can hold several sections. InitModule picks one by name, which the calls below
  // use to switch between them.
  s.env.files.Add(kLangFile, kxtools::DepesFile({{"other", DepesGrammarBuilder().Section()},
                                                 {"fe_depes", DepesGrammarBuilder().Section()}}));
  ASSERT_EQ(s.Open(), 0u);
  // This unloads the grammar but keeps the object: the handle still works and reports 0 layers.
  EXPECT_EQ(tts_kx_fe_depes_ExitModule(s.h), 0u);
  TAMR_S16 n = 5;
  ASSERT_EQ(tts_kx_fe_depes_GetNrLayers(s.h, &n), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s.Exec(), KX_DEPES_ERR_NOT_FOUND);
  // With no layers at all, even index 0 is undefined, and the Ex form ignores it as it does any
  // other missing layer.
  EXPECT_EQ(tts_kx_fe_depes_SetLayerExUtf8(s.h, 0, "a", 1), 0u);
  TAMR_U16 layers = 9;
  EXPECT_EQ(tts_kx_fe_depes_InitModule(s.h, "missing", &layers), KX_DEPES_ERR_NOT_FOUND);
  // The output is written on failure too: 9 becomes 0, so a caller does not read an old count.
  EXPECT_EQ(layers, 0);
  // Section names are matched without regard to letter case.
  EXPECT_EQ(tts_kx_fe_depes_InitModule(s.h, "OTHER", &layers), 0u);
  EXPECT_EQ(layers, 1);
  // Loading again over a loaded grammar replaces it.
  EXPECT_EQ(tts_kx_fe_depes_InitModule(s.h, "fe_depes", &layers), 0u);
  EXPECT_EQ(tts_kx_fe_depes_InitModule(s.h, nullptr, &layers), KX_DEPES_ERR_INVALID_ARG);
}

// Every allocation of opening, writing, running and closing may fail; the
// service answers with an error and leaks nothing.
TEST(DepesService, FailedAllocationsLeaveNothingBehind) {
  // The first function prepares the data and the second is the run in which allocations are made
  // to fail, so the second must return an error instead of asserting on one.
  depestest::ServiceFaultSweep(
      [](kxtest::DepesEnv &env) {
        // Dictionary, set, pairs, call and plain rewrite are combined so that the failures reach
        // more than the simplest path through a module.
        env.dictionary.Add("dict", "ab", "XY|z");
        DepesGrammarBuilder b(2);
        uint32_t g = b.Gram();
        b.Gram();
        b.Gram(3, "dict");
        b.SetA("aeiou");
        b.PairB("ab", "xy");
        b.Rule(g, 5, "\"ab\"", "", "", "call 3");
        b.Rule(g, 5, "A1", "", "", "\"V\"");
        b.Module("main", {(uint8_t)g});
        env.files.Add(kLangFile, DepesFile(b.Section()));
        // The same section serves as both grammars, so the layer counts agree and the open gets
        // past that check.
        env.files.Add(kVoiceFile, DepesFile(b.Section()));
      },
      [](kxtest::DepesEnv &env) -> TAMR_ERROR {
        KX_HSAFE h{};
        TAMR_ERROR e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h);
        // A failed open has given out no object, so there is nothing to close on this path.
        if (e != 0) return e;
        e = tts_kx_fe_depes_SetLayerUtf8(h, 0, "cabe", 4);
        // 3 * 1200 = 3600 exceeds the starting 3172 bytes, which brings the growth allocations
        // into the sweep. The next call returns to the short text before the module runs.
        if (e == 0) e = tts_kx_fe_depes_SetLayerUtf8(h, 0, std::string(1200, 'a').c_str(), 1200);
        if (e == 0) e = tts_kx_fe_depes_SetLayerUtf8(h, 0, "cabe", 4);
        if (e == 0) e = tts_kx_fe_depes_ExecModule(h, "main");
        if (e == 0) e = tts_kx_fe_depes_ObjReopen(h);
        // Close runs whether or not an earlier step failed, and has to succeed each time. Its
        // result is checked apart from `e`, so the first error is the one returned.
        EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u);
        return e;
      });
}

// Failed mapping and reading of the grammar data.
TEST(DepesService, FailedDataAccessLeavesNothingBehind) {
  // The files live outside the run and are handed to each new environment, so that failures can be
  // set on the same streams from run to run.
  kxtest::TestDataStreams files;
  DepesGrammarBuilder b;
  uint32_t g = b.Gram();
  b.Rule(g, 5, "\"a\"", "", "", "\"b\"");
  b.Module("main", {(uint8_t)g});
  files.Add(kLangFile, DepesFile(b.Section()));
  kxtest::StreamFaultSweep(
      files,
      [](kxtest::TestHeap &heap, kxtest::TestDataStreams &f) -> TAMR_ERROR {
        kxtest::DepesEnv env(heap, 4, &f);
        TAMR_ERROR e = env.Open();
        // The environment may itself fail to open under the injected failures; returning its error
        // lets the sweep count that as an ordinary failed run.
        if (e != 0) return e;
        KX_HSAFE h{};
        e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h);
        if (e == 0) {
          EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u);
        }
        return e;
      },
      10000, true);
}

}  // namespace
