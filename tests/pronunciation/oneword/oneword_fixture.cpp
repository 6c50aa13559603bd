// Dictionaries, the opened component and sentence runs of the one-word tests.
#include "oneword_fixture.h"

#include <sstream>

#include "dctlkp_env.h"
#include "mosynt_env.h"

namespace owtest {

// Only type, bounds and tag are set here. A test that needs another field fills it in on the
// returned token before the run.
FeToken Span(TAMR_U16 from, TAMR_U16 to, const std::string &tag) {
  FeToken t;
  t.type = TOKEN_USER_TN;
  t.from = from;
  t.to = to;
  t.tag = tag;
  return t;
}

// Names are searched for as substrings of `fields`, so the separator between them is free. A new
// name must not be contained in an existing one, or asking for the longer would also print the
// shorter.
std::string Describe(const std::vector<FeWord> &words, const std::string &fields) {
  std::ostringstream s;
  auto has = [&](const char *f) { return fields.find(f) != std::string::npos; };
  for (const FeWord &w : words) {
    if (s.tellp() > 0) s << "; ";
    s << w.type << " " << w.from << "-" << w.to;
    if (w.hasPhon) s << " [" << w.phon << "]";
    if (has("tag") && w.hasTag) s << " tag=" << w.tntag;
    if (has("pos") && w.hasPos) s << " pos=" << w.pos;
    if (has("cgn") && !w.cgn.empty()) s << " cgn=" << w.cgn;
    if (has("lng") && w.hasLng) s << " lng=" << w.lng;
    // Numeric fields without a "has" flag count as unwritten when negative, so a priority of 0 is
    // still printed.
    if (has("prio") && w.priority >= 0) s << " prio=" << w.priority;
    if (has("multi") && !w.multiphon.empty()) s << " multi=" << w.multiphon;
    if (has("sil") && w.silDur >= 0) s << " sil=" << w.silDur;
    if (has("space") && !w.inputSpaceTag.empty()) s << " space=" << w.inputSpaceTag;
    if (has("nlu") && w.hasNlu) s << " nlu=" << w.nlu;
    if (has("hexa") && !w.hexa.empty()) s << " hexa=" << w.hexa;
    if (has("ori") && w.hasOrilng) s << " ori=" << w.orilng;
    if (has("oov") && w.oov >= 0) s << " oov=" << w.oov;
  }
  return s.str();
}

void AddFiles(kxtest::TestDataStreams &files, const std::string &source) {
  kxtest::AddDctLkpFiles(files, "[ntscfg]\nnts_enu\tx\n", source);
  files.Add("phonmap/enu/anna", kxtest::FrontEndEnv::PhonemeMap());
  // The knowledge bases the component loads when "mosynt_usemosynt" is on.
  kxtest::AddMosyntKnowledge(files);
}

namespace {
// Takes the place of the record's pfProcessNTokens: it reports success and leaves the word records
// and its output arguments untouched.
TAMR_ERROR ChainOnly(FeOneword *, MosyntWS *, char **, const char *, KX_HSAFE, TAMR_U16, TAMR_U16, MarkerT *,
                     TAMR_U16 *, TAMR_U16 *, TAMR_U32, int) {
  return 0;
}
}  // namespace

// The caller's parameters are appended after the defaults, and the files are added before the
// surroundings open.
TAMR_ERROR Component::OpenEnvironment(const std::string &source, const kxtest::FrontEndEnv::Params &params,
                                      kxtest::FakeInet *inet) {
  AddFiles(env.files, source);
  kxtest::FrontEndEnv::Params all = kxtest::FrontEndEnv::DefaultParams();
  all.insert(all.end(), params.begin(), params.end());
  return env.Open(all, inet);
}

// Needs the surroundings opened first, since the component is created from their handle. The
// replacement step goes in after pfObjOpen because the record exists only then, so changing
// `chainOnly` later has no effect until the next open.
TAMR_ERROR Component::OpenComponent() {
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_fe_oneword_GetInterface(1, &table);
  if (e != 0) return e;
  t = static_cast<const IFeOneword *>(table);
  e = t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
  if (e == 0 && chainOnly) Record()->pfProcessNTokens = &ChainOnly;
  return e;
}

TAMR_ERROR Component::Open(const std::string &source, const kxtest::FrontEndEnv::Params &params,
                           kxtest::FakeInet *inet) {
  TAMR_ERROR e = OpenEnvironment(source, params, inet);
  return e != 0 ? e : OpenComponent();
}

// Clearing the handle makes a second call do nothing, so a test may close explicitly before the
// destructor does.
void Component::Close() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
  h = KX_HSAFE{};
}

TAMR_ERROR Component::Run(const std::string &text, const std::vector<FeToken> &tokens,
                          const std::vector<MarkerT> &markers) {
  TAMR_ERROR e = env.NewSentence(text, markers);
  if (e == 0) e = env.AddTokens(tokens);
  if (e != 0) return e;
  // 99 is a marker: if Process leaves the result unwritten, the check for 1 fails. That check also
  // runs when Process returns an error.
  TAMR_U32 result = 99;
  e = t->pfProcess(h, env.Db(), &result);
  EXPECT_EQ(result, 1u);
  return e;
}

TAMR_ERROR Component::RunSpan(const std::string &text, const std::string &tag) {
  return Run(text, {Span(0, (TAMR_U16)text.size(), tag)});
}

}  // namespace owtest
