// The phrasing tests' component and sentence helpers.
#include "phrasing_fixture.h"

#include "mosynt_env.h"

#include "frontend/rules/depes.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "tools/depes_builder.h"

namespace phrtest {

// Records come out in their stored order. A phrase record prints its silence whatever it is, while
// a word prints one only above 0, so a word with -1 and one with 0 look the same here. A test that
// must tell them apart has to read silDur itself.
std::string Show(const std::string &text, const std::vector<FeWord> &words) {
  std::string out;
  for (const FeWord &w : words) {
    if (w.type == WORD_PHRASE) {
      out += "|" + w.tntag + std::to_string(w.priority) + "/" + std::to_string(w.silDur) + "(" +
             std::to_string(w.from) + "-" + std::to_string(w.to) + ") ";
    } else if (phrasing_loc_IsRealWord(w.type)) {
      // A range that is reversed or runs past the text prints "?" instead of reaching substr,
      // which would throw for a start beyond the end.
      out += w.from <= w.to && w.to <= text.size() ? text.substr(w.from, w.to - w.from) : "?";
      if (w.silDur > 0) out += ":" + std::to_string(w.silDur);
      if (w.silType == "external") out += "x";
      out += " ";
    }
  }
  // Each shown record ends with a blank, so the last one is dropped; with no shown records the
  // string stays empty.
  if (!out.empty()) out.pop_back();
  return out;
}

TAMR_ERROR Component::OpenEnvironment(const std::string &fecfg, const kxtest::FrontEndEnv::Params &params) {
  // The symbol table the component loads when "mosynt_usemosynt" is on.
  kxtest::AddMosyntKnowledge(env.files);
  // The boundary models of PandP are named after the "fecfg" parameter.
  kxtest::FrontEndEnv::Params all = {{"fecfg", "std"}};
  all.insert(all.end(), params.begin(), params.end());
  return env.OpenStandard(fecfg, all);
}

TAMR_ERROR Component::UseGrammar(const std::string &source) {
  std::string image, error;
  if (!kxtools::CompileDepesSource(source, &image, &error)) {
    ADD_FAILURE() << error;
    return 0x80000007;
  }
  env.files.Add("depes/enu", image);
  // The handle goes straight into the member, so Close releases the service even when a later step
  // here fails.
  TAMR_ERROR e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &hDepes);
  if (e != 0) return e;
  const void *table = nullptr;
  if ((e = tts_kx_fe_depes_GetInterface(1, &table)) != 0) return e;
  // The fake leaves the registry; the environment unregisters the name at its end.
  KxObjc *objc = env.Record()->pObjc;
  if ((e = tts_kx_objc_UnregisterObject(objc, "FE_DEPES")) != 0) return e;
  const KxObjcObject object{KX_OBJC_KIND_INTERFACE, table, hDepes, 0};
  e = tts_kx_objc_RegisterObject(objc, "FE_DEPES", &object);
  // The result of putting the fake back is not looked at: the caller gets the error of the
  // registration that failed.
  if (e != 0) {
    // (A fault sweep's single failure: the fake goes back under its name.)
    const KxObjcObject fake = env.depes.Object();
    tts_kx_objc_RegisterObject(objc, "FE_DEPES", &fake);
  }
  return e;
}

TAMR_ERROR Component::OpenComponent() {
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_fe_phrasing_GetInterface(1, &table);
  if (e != 0) return e;
  t = static_cast<const IFePhrasing *>(table);
  return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
}

// The phrasing component closes before the grammar service it was opened over. Both handles are
// cleared, so the destructor may follow an explicit Close without closing twice.
void Component::Close() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
  h = KX_HSAFE{};
  if (hDepes.pHandleData != nullptr) {
    EXPECT_EQ(tts_kx_fe_depes_ObjClose(hDepes), 0u);
  }
  hDepes = KX_HSAFE{};
}

// The dictionary service reopens first, because the component's own reopen then reads the new
// "fecfg" through it; if the first fails the component is not reopened.
TAMR_ERROR Component::Change(const std::string &fecfg) {
  kxtest::AddDctLkpFiles(env.files, "[ntscfg]\nnts_enu\tx\n", fecfg);
  const TAMR_ERROR e = env.Dct()->ObjReopen(env.DctHandle());
  return e != 0 ? e : t->pfObjReopen(h);
}

TAMR_ERROR Component::Sentence(const std::string &text, const std::vector<FeWord> &words,
                               const std::vector<MarkerT> &markers, bool eos) {
  TAMR_ERROR e = env.NewSentence(text, markers);
  if (e == 0) e = env.AddWords(words);
  if (e == 0 && eos) {
    const TAMR_U32 one = 1;
    TAMR_U16 n = 0;
    e = env.Ld()->LD_writeField(env.Db(), 1, LD_SE_EOS, 1, &one, &n);
  }
  return e;
}

TAMR_ERROR Component::Run(const std::string &text, const std::vector<FeWord> &words,
                          const std::vector<MarkerT> &markers, bool eos) {
  TAMR_ERROR e = Sentence(text, words, markers, eos);
  if (e != 0) return e;
  // 99 is a placeholder that shows whether Process set the result. The check comes before the
  // error is returned, so even a failing Process has to report KX_RESULTS_FULL.
  TAMR_U32 result = 99;
  e = t->pfProcess(h, env.Db(), &result);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  return e;
}

// Needs an open component and a sentence already written by Sentence. A failed read is recorded as
// a test failure, but the structure is still returned.
PhrasingSentence Component::Passes() {
  PhrasingSentence s{};
  EXPECT_EQ(phrasing_loc_ReadSentence(Record(), env.Db(), &s), 0u);
  return s;
}

int Component::PrmigActive() const {
  TAMR_S32 v = 0;
  if (tts_kx_paramc_ParamGetInt(env.Record()->pParamc, "prmigactive", &v) != 0) return -1;
  return v;
}

}  // namespace phrtest
