// The token normaliser tests' data files and component.
#include "tokn_fixture.h"

#include "platform/objc.h"

namespace tntest {

kxtools::ToknRuleTable Rules(const std::string &name) {
  kxtools::ToknRuleTable t;
  t.name = name;
  t.patterns.resize(2);
  t.patterns[0].regex = "[0-9]+";
  t.patterns[0].trigger = KX_TRIGGER_DIGIT;
  t.patterns[0].submatches = 1;
  t.patterns[1].regex = "[a-z]+";
  t.patterns[1].trigger = KX_TRIGGER_ALPHA;
  t.rules.resize(2);
  t.rules[0].token = "NUMBER";
  t.rules[0].pattern = 0;
  t.rules[0].hasCheck = true;
  t.rules[0].check.kind = KX_TNFN_LESSTHAN;
  t.rules[0].check.argument = "1000";
  t.rules[0].check.value = 1;
  t.rules[0].hasExpansion = true;
  t.rules[0].expansion.kind = KX_TNFN_MATCH;
  t.rules[1].token = "WORD";
  t.rules[1].pattern = 1;
  return t;
}

kxtools::ToknDomainSet Domains(const std::string &name) {
  kxtools::ToknDomainSet s;
  s.name = name;
  s.type = 1;
  s.tables = {"enu_rules"};
  s.domains = {Domain("normal", true, 0), Domain("number", false, 1)};
  s.ruleLists = {{{0, 1}, {0, 0}}, {{0, 0}}};
  return s;
}

ToknFile Basic() {
  ToknFile f;
  ToknBlock b;
  b.type = 2;
  b.rules = Rules();
  b.domains = Domains();
  f.blocks.push_back(b);
  return f;
}

TAMR_ERROR Component::OpenComponent() {
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_tokentn_GetInterface(1, &table);
  if (e != 0) return e;
  t = static_cast<const ITokenizer *>(table);
  return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
}

TAMR_ERROR Component::Open(const std::string &tokn, const std::string &fecfg,
                           const kxtest::FrontEndEnv::Params &params) {
  env.files.Add("tokentn/enu", tokn);
  TAMR_ERROR e = OpenEnvironment(fecfg, params);
  return e != 0 ? e : OpenComponent();
}

void Component::Close() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
  h = KX_HSAFE{};
}

std::vector<std::string> Component::Identifiers() const {
  std::vector<std::string> out;
  const TokenTnObject *o = Object();
  for (TAMR_U32 i = 0; o != nullptr && i < o->identifierCount; ++i) out.push_back(o->identifiers[i]);
  return out;
}

std::vector<ToknChunk> Replace(std::vector<ToknChunk> chunks, const std::string &id, const std::string &data,
                               int skip) {
  for (ToknChunk &c : chunks) {
    if (c.id != id || skip-- > 0) continue;
    c.data = data;
    c.make = nullptr;
    return chunks;
  }
  ADD_FAILURE() << "no chunk " << id;
  return chunks;
}

}  // namespace tntest
