// The token normaliser tests' data files and component.
#include "tokn_fixture.h"

#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/objc.h"

namespace tntest {

// Tests reach into this table by index and by text offset, so the order counts: with the names in
// rule order the token text is "NUMBER\0WORD\0", which puts WORD at offset 7. Rule 1 has neither
// check nor expansion.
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
  // An element is a table index followed by a rule index: {0, 1} is rule 1 of tables[0], which is
  // WORD.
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

// The handle stays empty when the interface cannot be had, so Close then has nothing to do.
TAMR_ERROR Component::OpenComponent() {
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_tokentn_GetInterface(1, &table);
  if (e != 0) return e;
  t = static_cast<const ITokenizer *>(table);
  return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
}

// The data file is registered first because opening the component already loads it. An error from
// the surroundings is returned without trying the component.
TAMR_ERROR Component::Open(const std::string &tokn, const std::string &fecfg,
                           const kxtest::FrontEndEnv::Params &params) {
  env.files.Add("tokentn/enu", tokn);
  TAMR_ERROR e = OpenEnvironment(fecfg, params);
  return e != 0 ? e : OpenComponent();
}

// Clearing the handle makes a second call harmless, which matters because the destructor calls
// this again after an explicit Close.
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

// The component must already be open, since the object is used unchecked. The database handle has
// to be set before the sentence is read, and the read gives the length that sizes the scratch
// text. An early return leaves its error in result, and the destructor still runs.
SentenceScope::SentenceScope(Component &c) : o_(c.Object()) {
  o_->hDb = c.env.Db();
  result = tts_kx_tokentn_ReadSentence(o_);
  if (result != 0) return;
  o_->scratch = static_cast<char *>(tts_kx_heap_Alloc(o_->rsrc->pHeap, (size_t)o_->sentenceLength + 1));
  if (o_->scratch == nullptr) {
    result = KX_TOKENTN_ERR_NO_MEMORY;
    return;
  }
  o_->inputWordCount = tokentn_loc_InputWords(o_->sentence, o_->sentenceLength);
  StrRes *all[7] = {&o_->expansion,     &o_->languageMap,    &o_->wordStarts, &o_->expandedPool,
                    &o_->dictExpansion, &o_->searchWordCopy, &o_->searchWord};
  for (StrRes *s : all)
    if ((result = tts_kx_initStrRes(o_, s)) != 0) return;
  if ((result = tts_kx_initAlignmentData(o_)) != 0) return;
  if ((result = tts_kx_initMatchList(o_)) != 0) return;
  result = tts_kx_initSolutionList(o_);
}

SentenceScope::~SentenceScope() {
  // Must name the same buffers as the constructor's list, or one of them would leak.
  StrRes *all[7] = {&o_->expansion,     &o_->languageMap,    &o_->wordStarts, &o_->expandedPool,
                    &o_->dictExpansion, &o_->searchWordCopy, &o_->searchWord};
  for (StrRes *s : all) tts_kx_clearStrRes(o_, s);
  tts_kx_freeAlignmentData(o_);
  tts_kx_freeMatchList(o_);
  tts_kx_freeSolutionList(o_);
  tts_kx_FERuntimeData_FreeMatches(o_, 1);
  tts_kx_heap_Free(o_->rsrc->pHeap, o_->scratch);
  // The object outlives this scope, so its pointers are reset rather than left on freed memory.
  o_->scratch = nullptr;
  o_->sentence = nullptr;
  o_->checkContext = TnCheckContext{};
}

std::vector<ToknChunk> Replace(std::vector<ToknChunk> chunks, const std::string &id, const std::string &data,
                               int skip) {
  for (ToknChunk &c : chunks) {
    // skip counts down on chunks with a matching id alone, because the id test comes first: skip 1
    // passes over one match and replaces the second.
    if (c.id != id || skip-- > 0) continue;
    c.data = data;
    // A chunk may carry a function that makes its bytes for a given position; it is dropped so
    // that the fixed data stands.
    c.make = nullptr;
    return chunks;
  }
  ADD_FAILURE() << "no chunk " << id;
  return chunks;
}

}  // namespace tntest
