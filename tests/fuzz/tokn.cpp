// Fuzz target of the TOKN loader: the input is loaded as the language's
// token-normalisation data through the component's open. A file that loads
// is walked through every accessor (domain sets to search, every domain and
// its rule list, every rule's token, pattern and trees, every remap alias),
// every stored pattern is run once, a sentence goes through Process, the
// data is reloaded by reopen, and every allocation must come back.
#include <pcre.h>

#include <cstdint>
#include <string>

#include "fe_env.h"
#include "frontend/normalisation/tokentn_local.h"
#include "test_heap.h"

namespace {

// A failed expectation traps, which ends the process at once so that the fuzzer keeps the input as
// a crash.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Recurses through the children, with the root at depth 0: a tree of KX_TOKN_MAX_TREE_DEPTH levels
// passes and one level more traps. A null node counts as an empty tree, which a rule without one
// may give.
void Walk(const TnFunctionNode *node, TAMR_U32 depth) {
  if (node == nullptr) return;
  Check(depth < KX_TOKN_MAX_TREE_DEPTH && node->functionId < KX_TNFN_COUNT);
  // The sum is never used; volatile keeps the compiler from dropping the loops, so each string is
  // really read up to its NUL.
  volatile size_t length = 0;
  for (const char *p = node->argument; p != nullptr && *p; ++p) length = length + 1;
  for (const char *p = node->moduleName; p != nullptr && *p; ++p) length = length + 1;
  for (TAMR_U32 i = 0; i < node->childCount; ++i) Walk(&node->children[i], depth + 1);
}

void Exercise(TokenTnObject *o) {
  TAMR_U16 indices[KX_TOKN_MAX_SEARCH_DOMAINS];
  TAMR_U16 n = 0;
  Check(tts_kx_FEData_blockData_getDomains2SearchIn(o, o->identifierCount, o->identifiers, indices, &n, 1) ==
        0);
  const TnBlockData &bd = *o->data->blockData;
  for (TAMR_U32 b = 0; b < bd.count; ++b) {
    // The set may stay null although the lookup succeeds. The aliases are therefore checked before
    // the null test further down skips the rest of the block.
    TnDomainSet *set = nullptr;
    Check(tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, (TAMR_U16)b, &set) == 0);
    if (bd.blocks[b].remap != nullptr) {
      const TnRemapTable &r = *bd.blocks[b].remap;
      // An alias must be reported as remappable (1) exactly when its table has kind 0; with
      // another kind the expected answer is 0.
      for (TAMR_U32 k = 0; k < r.entryCount; ++k)
        for (TAMR_U32 a = 0; a < r.entries[k].aliasCount; ++a)
          Check(tts_kx_FEData_blockData_IsRemappable(o, r.entries[k].aliases[a], nullptr, nullptr, nullptr) ==
                (r.kind == 0 ? 1u : 0u));
    }
    if (set == nullptr) continue;
    for (TAMR_U32 d = 0; d < set->domainCount; ++d) {
      TnDomain *domain = nullptr;
      Check(tts_kx_FEData_blockData_newGetDomainEntry(o, (TAMR_U16)b, (TAMR_U16)d, &domain) == 0);
      volatile size_t lengths = 0;
      for (const char *p = tts_kx_FEData_DomainMarker(domain); *p; ++p) lengths = lengths + 1;
      for (const char *p = tts_kx_FEData_DomainTag(domain); *p; ++p) lengths = lengths + 1;
      if (domain->hasRuleList == 0) continue;
      TnRuleList *list = nullptr;
      // Unlike the set and domain lookups, a rule list that can't be fetched is accepted, and the
      // walk goes on with the next domain.
      if (tts_kx_FEData_blockData_newGetPriorityList(o, (TAMR_U16)b, domain->ruleListIndex, &list) != 0)
        continue;
      for (TAMR_U32 k = 0; k < list->count; ++k) {
        const TnRuleListElement *rule = &list->elements[k];
        const pcre *code = nullptr;
        TAMR_S16 sub = 0;
        const char *token = nullptr;
        TAMR_U32 trigger = 0;
        TAMR_U16 has = 0;
        const TnFunctionNode *tree = nullptr;
        tts_kx_FEData_blockData_getTokenAndRegexData(o, rule, &code, &sub, &token, &trigger);
        volatile size_t length = 0;
        for (const char *p = token; *p; ++p) length = length + 1;
        int ov[30];
        // The subject is 17 characters long, and PCRE_ANCHORED allows a match only at its start.
        // Of the 30 ints, PCRE returns up to 10 offset pairs in the first 20 and uses the rest as
        // workspace. The result is ignored, since a pattern need not match.
        tts_kx_tamrek_pcre_exec(o->hPcre, code, nullptr, "12:30 ab 1/2/2026", 17, 0, PCRE_ANCHORED, ov, 30);
        tts_kx_FEData_blockData_getTokenAndCheckData(o, rule, &token, &has, &tree);
        Walk(tree, 0);
        tts_kx_FEData_blockData_getTokenAndExpansionData(o, rule, &token, &has, &tree);
        Walk(tree, 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  // The fixed files are static, so they are built on the first run and reused; only tokentn/enu
  // changes with the input.
  static const std::string mainDct = kxtest::DctImage("[fecfg]\npunc\t.,;:!?\"()\n");
  static const std::string systemDct = kxtest::DctImage("[ntscfg]\nnts_enu\tx\n");
  static const std::string lid = kxtest::DctImage("[lidcfg]\nlangs\tenu\n");
  static const std::string phonemes = kxtest::FrontEndEnv::PhonemeMap();
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::FrontEndEnv env(heap, 3);
    env.files.Add("sysdct/enu", mainDct);
    env.files.Add("sysdct", systemDct);
    env.files.Add("lid", lid);
    env.files.Add("phonmap/enu/anna", phonemes);
    env.files.Add("tokentn/enu", data, size);
    Check(env.Open() == 0);
    const void *table = nullptr;
    Check(tts_kx_tokentn_GetInterface(1, &table) == 0);
    const ITokenizer *t = static_cast<const ITokenizer *>(table);
    KX_HSAFE h{};
    // Refusing the input is a normal outcome. The block is then skipped, but the allocation check
    // at the end still applies.
    if (t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) == 0) {
      TokenTnObject *o = static_cast<TokenTnHandle *>(h.pHandleData)->object;
      Check(t->pfProcessStart(h, KX_HSAFE{}) == 0);
      Exercise(o);
      // The offsets are half-open and cover the sentence without gaps: "abc" is 0 to 3, the space
      // 3 to 4, "12" 4 to 6. What Process returns is not checked.
      if (env.NewSentence("abc 12") == 0 && env.AddTokens({{TOKEN_ALPHA, 0, 3, "", "", "", ""},
                                                           {TOKEN_WSPACE, 3, 4, "", "", "", ""},
                                                           {TOKEN_DIGIT, 4, 6, "", "", "", ""}}) == 0) {
        TAMR_U32 result = 0;
        t->pfProcess(h, env.Db(), &result);
      }
      Check(t->pfProcessEnd(h) == 0);
      // The same bytes load again.
      Check(t->pfObjReopen(h) == 0);
      // The pointer taken before the reopen is used again, so a reopen must keep the object at the
      // same address.
      Exercise(o);
      Check(t->pfObjClose(h) == 0);
    }
  }
  // Checked outside the inner scope, because the environment has to be destroyed before its blocks
  // can count as returned.
  Check(heap.LiveBlocks() == 0);
  return 0;
}
