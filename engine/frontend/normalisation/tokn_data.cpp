// The token normaliser's data object: opening and closing its three parts,
// freeing blocks, and the accessors over the loaded blocks.
#include "frontend/normalisation/tokentn_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;

KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

// Null both when the data object is absent and when its block part is, so a caller tests one
// pointer for the two cases. The object itself must exist.
TnBlockData *hlp_Blocks(TokenTnObject *o) { return o->data != nullptr ? o->data->blockData : nullptr; }

TAMR_ERROR hlp_NoBlockData(const TokenTnObject *o) {
  tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
  return KX_TOKENTN_ERR_INVALID_ARG;
}

// Frees the strings first and the array last, because the array holds the only pointers to them.
// The loader stores the count before it reads the strings, so after a failed read this also walks
// entries that were not filled.
void hlp_FreeStrings(KxHeap *heap, char **strings, TAMR_U32 count) {
  if (strings == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_heap_Free(heap, strings[i]);
  tts_kx_heap_Free(heap, strings);
}

void hlp_FreeRuleTable(KxHeap *heap, TnRuleTable *t) {
  if (t == nullptr) return;
  // The loader reads ruleCount before it allocates the rules, so a failed allocation leaves a
  // count above zero with no array behind it. The count alone must not start the loop.
  if (t->rules != nullptr) {
    for (TAMR_U32 i = 0; i < t->ruleCount; ++i) {
      tts_kx_FEData_FreeTree(heap, t->rules[i].checkTree);
      tts_kx_FEData_FreeTree(heap, t->rules[i].expansionTree);
    }
  }
  tts_kx_heap_Free(heap, t->rules);
  tts_kx_heap_Free(heap, t->patterns);
  // poolCopy is the one pool the table owns. tokenPool, and patternPool when it runs in place,
  // point into the chunk data, which tts_kx_FEData_FreeBlock releases; freeing them here would hit
  // memory that is not theirs.
  tts_kx_heap_Free(heap, t->poolCopy);
  tts_kx_heap_Free(heap, t->name);
  tts_kx_heap_Free(heap, t);
}

void hlp_FreeDomainSet(KxHeap *heap, TnDomainSet *s) {
  if (s == nullptr) return;
  if (s->domains != nullptr)
    for (TAMR_U32 i = 0; i < s->domainCount; ++i) tts_kx_heap_Free(heap, s->domains[i].text);
  tts_kx_heap_Free(heap, s->domains);
  if (s->ruleLists != nullptr)
    for (TAMR_U32 i = 0; i < s->ruleListCount; ++i) tts_kx_heap_Free(heap, s->ruleLists[i].elements);
  tts_kx_heap_Free(heap, s->ruleLists);
  hlp_FreeStrings(heap, s->tableNames, s->tableNameCount);
  tts_kx_heap_Free(heap, s->name);
  tts_kx_heap_Free(heap, s);
}

// Walks two levels: each entry owns its marker and an alias array, and that array owns its
// strings. For a kind other than 0 the loader stops after the kind, so there are no entries and
// just the table goes.
void hlp_FreeRemap(KxHeap *heap, TnRemapTable *r) {
  if (r == nullptr) return;
  if (r->entries != nullptr) {
    for (TAMR_U32 i = 0; i < r->entryCount; ++i) {
      tts_kx_heap_Free(heap, r->entries[i].targetMarker);
      hlp_FreeStrings(heap, r->entries[i].aliases, r->entries[i].aliasCount);
    }
  }
  tts_kx_heap_Free(heap, r->entries);
  tts_kx_heap_Free(heap, r);
}

TAMR_ERROR hlp_CloseFunctionData(TokenTnObject *o) {
  FEData *d = o->data;
  tokentn_loc_Trace(o, kTrace, "functionData : ObjClose Begin");
  TAMR_ERROR e = 0;
  if (d->functionData == nullptr) {
    e = KX_TOKENTN_ERR_INVALID_HANDLE;
  } else {
    KxHeap *heap = hlp_Heap(o);
    if (d->functionData->trees != nullptr)
      for (TAMR_U32 i = 0; i < d->functionData->count; ++i)
        tts_kx_FEData_FreeTree(heap, d->functionData->trees[i]);
    tts_kx_heap_Free(heap, d->functionData->trees);
    tts_kx_heap_Free(heap, d->functionData);
    d->functionData = nullptr;
  }
  tokentn_loc_Trace(o, kTrace, "functionData : ObjClose End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR hlp_CloseBlockData(TokenTnObject *o) {
  FEData *d = o->data;
  tokentn_loc_Trace(o, kTrace, "blockData : ObjClose Begin");
  TAMR_ERROR e = 0;
  if (d->blockData == nullptr) {
    e = hlp_NoBlockData(o);
  } else {
    // The blocks must go before the record that holds them, since tts_kx_FEData_FreeBlocks reaches
    // them through o->data->blockData.
    tts_kx_FEData_FreeBlocks(o);
    tts_kx_heap_Free(hlp_Heap(o), d->blockData);
    d->blockData = nullptr;
  }
  tokentn_loc_Trace(o, kTrace, "blockData : ObjClose End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR hlp_CloseDomainDefs(TokenTnObject *o) {
  FEData *d = o->data;
  tokentn_loc_Trace(o, kTrace, "domainDefs : ObjClose Begin");
  TAMR_ERROR e = 0;
  if (d->domainDefs == nullptr) {
    e = hlp_NoBlockData(o);
  } else {
    tts_kx_heap_Free(hlp_Heap(o), d->domainDefs);
    d->domainDefs = nullptr;
  }
  tokentn_loc_Trace(o, kTrace, "domainDefs : ObjClose End (%x)", (unsigned)e);
  return e;
}

// Opens one part: a zeroed record of `size` bytes, traced under `name`.
template <typename T>
TAMR_ERROR hlp_OpenPart(TokenTnObject *o, const char *name, T **part) {
  tokentn_loc_Trace(o, kTrace, "%s : ObjOpen Begin", name);
  TAMR_ERROR e = 0;
  *part = tts_kx_heap_New<T>(hlp_Heap(o));
  if (*part == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
    e = KX_TOKENTN_ERR_NO_MEMORY;
  }
  tokentn_loc_Trace(o, kTrace, "%s : ObjOpen End (%x)", name, (unsigned)e);
  return e;
}

// The block and its rule in a reference the load checked.
const TnRuleTable *hlp_Table(TokenTnObject *o, const TnRuleListElement *rule) {
  // Nothing is checked here. Linking sets blockIndex to a block whose rule table has the wanted
  // name and refuses a ruleIndex past that table, but it does so just for domain sets in which
  // some domain has a rule list. An element built by hand, or taken before linking, must not be
  // passed in.
  return o->data->blockData->blocks[rule->blockIndex].ruleTable;
}

}  // namespace

// For a root that was allocated on its own. Child nodes lie inside their parent's array and have
// no allocation of their own, so they go through tts_kx_FEData_FreeTreeContents instead.
void tts_kx_FEData_FreeTree(KxHeap *heap, TnFunctionNode *node) {
  if (node == nullptr) return;
  tts_kx_FEData_FreeTreeContents(heap, node);
  tts_kx_heap_Free(heap, node);
}

// Empties the node but leaves its own memory alone, which suits both child nodes and a node the
// caller provides. It works on a half-read tree too: the loader clears the child array and sets
// childCount before reading the first child, so with 3 children and a failure in the second, the
// third is visited as an empty node. The recursion goes one level per tree level, which the loader
// bounds with KX_TOKN_MAX_TREE_DEPTH.
void tts_kx_FEData_FreeTreeContents(KxHeap *heap, TnFunctionNode *node) {
  if (node->children != nullptr)
    for (TAMR_U32 i = 0; i < node->childCount; ++i) tts_kx_FEData_FreeTreeContents(heap, &node->children[i]);
  tts_kx_heap_Free(heap, node->children);
  tts_kx_heap_Free(heap, node->argument);
  tts_kx_heap_Free(heap, node->moduleName);
  // Clearing the pointers and the count lets the same node be emptied again or refilled without
  // touching freed memory.
  node->children = nullptr;
  node->argument = node->moduleName = nullptr;
  node->childCount = 0;
}

// A failed chunk release does not stop the cleanup: the tables are freed and the slot is cleared
// regardless, and the error is returned afterwards. The cleared slot stays in the array, so a
// second call on it finds null pointers. The chunk may already be null when the data files were
// unloaded earlier.
TAMR_ERROR tts_kx_FEData_FreeBlock(TokenTnObject *o, TnDataBlock *b) {
  KxHeap *heap = hlp_Heap(o);
  TAMR_ERROR e = 0;
  if (b->chunk != nullptr) e = tts_kx_zmitriff_reader_ReleaseChunkData(b->chunk);
  hlp_FreeRuleTable(heap, b->ruleTable);
  hlp_FreeDomainSet(heap, b->domainSet);
  hlp_FreeRemap(heap, b->remap);
  *b = TnDataBlock{};
  return e;
}

// Chunk release errors are dropped here. A caller that needs them frees the blocks one by one
// first, as tts_kx_FEData_blockData_unloadUnusedDataFiles does, and then calls this for the array.
void tts_kx_FEData_FreeBlocks(TokenTnObject *o) {
  TnBlockData *bd = hlp_Blocks(o);
  if (bd == nullptr) return;
  if (bd->blocks != nullptr)
    for (TAMR_U32 i = 0; i < bd->count; ++i) tts_kx_FEData_FreeBlock(o, &bd->blocks[i]);
  tts_kx_heap_Free(hlp_Heap(o), bd->blocks);
  // The loader refuses to run unless the pointer is null and the count is 0, so both resets are
  // needed before data can be loaded again.
  bd->blocks = nullptr;
  bd->count = 0;
}

TAMR_ERROR tts_kx_FEData_ObjOpen(KX_HRESOURCE, TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "fe_data : ObjOpen Begin");
  TAMR_ERROR e = 0;
  o->data = tts_kx_heap_New<FEData>(hlp_Heap(o));
  if (o->data == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
    e = KX_TOKENTN_ERR_NO_MEMORY;
  }
  // Each part opens only if the steps before it succeeded, so the first failure decides the
  // returned code. The parts start empty; the blocks come later from
  // tts_kx_FEData_blockData_loadDataFiles.
  if (e == 0) e = hlp_OpenPart(o, "functionData", &o->data->functionData);
  if (e == 0) e = hlp_OpenPart(o, "domainDefs", &o->data->domainDefs);
  if (e == 0) e = hlp_OpenPart(o, "blockData", &o->data->blockData);
  if (e != 0 && o->data != nullptr) {
    // Parts that did not open are not reported as missing.
    if (o->data->functionData != nullptr) hlp_CloseFunctionData(o);
    if (o->data->blockData != nullptr) hlp_CloseBlockData(o);
    if (o->data->domainDefs != nullptr) hlp_CloseDomainDefs(o);
    tts_kx_heap_Free(hlp_Heap(o), o->data);
    o->data = nullptr;
  }
  tokentn_loc_Trace(o, kTrace, "fe_data : ObjOpen End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_FEData_ObjClose(TokenTnObject *o) {
  if (o == nullptr || o->data == nullptr) return KX_TOKENTN_ERR_INVALID_HANDLE;
  tokentn_loc_Trace(o, kTrace, "fe_data : ObjClose Begin");
  TAMR_ERROR e = 0;
  // Every part is closed even when an earlier one reports an error, and the last error wins. With
  // both functionData and blockData missing, the invalid-handle code from the first is replaced by
  // the invalid-argument code from the second.
  TAMR_ERROR r = hlp_CloseFunctionData(o);
  if (r != 0) e = r;
  r = hlp_CloseBlockData(o);
  if (r != 0) e = r;
  r = hlp_CloseDomainDefs(o);
  if (r != 0) e = r;
  tts_kx_heap_Free(hlp_Heap(o), o->data);
  // The null pointer is what makes a second close end at the check on entry.
  o->data = nullptr;
  tokentn_loc_Trace(o, kTrace, "fe_data : ObjClose End (%x)", (unsigned)e);
  return e;
}

// ---- Accessors ----

TAMR_ERROR tts_kx_FEData_blockData_newGetDomainDefBlockInfo(TokenTnObject *o, TAMR_U16 blockIndex,
                                                            TnDomainSet **domainSet) {
  *domainSet = nullptr;
  TnBlockData *bd = hlp_Blocks(o);
  if (bd == nullptr) return hlp_NoBlockData(o);
  if (blockIndex >= bd->count) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_BLOCK_INDEX, "%s%d%s%d", "domain", (int)blockIndex, "max",
                       (int)bd->count);
    return KX_TOKENTN_ERR_INDEX;
  }
  *domainSet = bd->blocks[blockIndex].domainSet;
  // Success does not promise a domain set: a block that holds just a rule table gives null here,
  // and the caller has to test for it.
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_newGetDomainEntry(TokenTnObject *o, TAMR_U16 blockIndex,
                                                     TAMR_U16 domainIndex, TnDomain **domain) {
  *domain = nullptr;
  TnDomainSet *set = nullptr;
  const TAMR_ERROR e = tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, blockIndex, &set);
  if (e != 0) return e;
  // A block without a domain set counts as having 0 domains, so any index is refused and the set
  // is not dereferenced below. With 3 domains, index 2 passes and index 3 is refused; the "max" in
  // the message is the count, not the last valid index.
  const TAMR_U16 count = set != nullptr ? set->domainCount : 0;
  if (domainIndex >= count) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_DOMAIN_INDEX, "%s%d%s%d", "domain", (int)domainIndex, "max",
                       (int)count);
    return KX_TOKENTN_ERR_INDEX;
  }
  *domain = &set->domains[domainIndex];
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_newGetPriorityList(TokenTnObject *o, TAMR_U16 blockIndex,
                                                      TAMR_U16 listIndex, TnRuleList **list) {
  *list = nullptr;
  TnDomainSet *set = nullptr;
  const TAMR_ERROR e = tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, blockIndex, &set);
  if (e != 0) return e;
  // As with domains, a missing set means 0 lists. The index is normally a domain's ruleListIndex,
  // which the load stores without comparing it to the number of lists, so this check is the one
  // that catches a bad value.
  const TAMR_U16 count = set != nullptr ? set->ruleListCount : 0;
  if (listIndex >= count) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_LIST_INDEX, "%s%d%s%d", "priorityListIndex", (int)listIndex, "max",
                       (int)count);
    return KX_TOKENTN_ERR_INDEX;
  }
  *list = &set->ruleLists[listIndex];
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_getDomains2SearchIn(TokenTnObject *o, TAMR_U16 identifierCount,
                                                       char *const *identifiers, TAMR_U16 *indices,
                                                       TAMR_U16 *n, TAMR_U32 all) {
  TnBlockData *bd = hlp_Blocks(o);
  if (bd == nullptr) return hlp_NoBlockData(o);
  auto append = [&](TAMR_U16 index) {
    // The caller sets *n before the call, and earlier entries are kept. With *n at 498 one more
    // index fits in the last slot; at 499 further ones are dropped silently and the call still
    // returns 0.
    if (*n <= KX_TOKN_MAX_SEARCH_DOMAINS - 1) indices[(*n)++] = index;
  };
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    const TnDomainSet *set = bd->blocks[i].domainSet;
    if (set == nullptr) continue;
    if (all != 0) {
      append((TAMR_U16)i);
      continue;
    }
    // No break after a match: an identifier listed twice adds the block twice. Null identifiers
    // are skipped.
    for (TAMR_U32 k = 0; k < identifierCount; ++k)
      if (identifiers[k] != nullptr && tts_kx_cstdlib_strcmp(identifiers[k], set->name) == 0)
        append((TAMR_U16)i);
  }
  return 0;
}

// Searches blocks, entries and aliases in stored order and stops at the first exact match. Each
// output may be null if the caller does not want it, and none is written when the result is 0.
TAMR_U32 tts_kx_FEData_blockData_IsRemappable(TokenTnObject *o, const char *text, const char **targetMarker,
                                              TAMR_U16 *targetDomain, TAMR_U16 *targetBlock) {
  TnBlockData *bd = hlp_Blocks(o);
  if (bd == nullptr) {
    // The result is a yes or no, so missing block data is reported through the message and
    // otherwise looks like "not remappable".
    hlp_NoBlockData(o);
    return 0;
  }
  if (text == nullptr) return 0;
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    const TnRemapTable *r = bd->blocks[i].remap;
    if (r == nullptr || r->kind != 0) continue;
    for (TAMR_U32 k = 0; k < r->entryCount; ++k) {
      const TnRemapEntry &entry = r->entries[k];
      for (TAMR_U32 a = 0; a < entry.aliasCount; ++a) {
        if (tts_kx_cstdlib_strcmp(entry.aliases[a], text) != 0) continue;
        if (targetMarker != nullptr) *targetMarker = entry.targetMarker;
        if (targetDomain != nullptr) *targetDomain = entry.targetDomain;
        // Linking has pointed this at the last block with a domain of the target marker; without
        // such a block it is still the number read from the file.
        if (targetBlock != nullptr) *targetBlock = entry.targetBlock;
        return 1;
      }
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_getTokenData(TokenTnObject *o, const TnRuleListElement *rule,
                                                const char **tokenName) {
  // The name is not copied: it points into the token pool in the block's chunk data, so that chunk
  // must still be held while the name is used.
  const TnRuleTable *t = hlp_Table(o, rule);
  *tokenName = t->tokenPool + t->rules[rule->ruleIndex].tokenNameOffset;
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_getTokenAndCheckData(TokenTnObject *o, const TnRuleListElement *rule,
                                                        const char **tokenName, TAMR_U16 *hasCheckTree,
                                                        const TnFunctionNode **checkTree) {
  const TnRuleTable *t = hlp_Table(o, rule);
  const TnRule &r = t->rules[rule->ruleIndex];
  *tokenName = t->tokenPool + r.tokenNameOffset;
  // This output is optional, unlike the others. The tree handed out below still belongs to the
  // rule and must not be freed by the caller.
  if (hasCheckTree != nullptr) *hasCheckTree = r.hasCheckTree;
  *checkTree = r.hasCheckTree != 0 ? r.checkTree : nullptr;
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_getTokenAndExpansionData(TokenTnObject *o, const TnRuleListElement *rule,
                                                            const char **tokenName,
                                                            TAMR_U16 *hasExpansionTree,
                                                            const TnFunctionNode **expansionTree) {
  // Here the flag output is required, in contrast to the check-tree accessor.
  const TnRuleTable *t = hlp_Table(o, rule);
  const TnRule &r = t->rules[rule->ruleIndex];
  *tokenName = t->tokenPool + r.tokenNameOffset;
  *hasExpansionTree = r.hasExpansionTree;
  *expansionTree = r.hasExpansionTree != 0 ? r.expansionTree : nullptr;
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_getTokenAndRegexData(TokenTnObject *o, const TnRuleListElement *rule,
                                                        const pcre **pattern, TAMR_S16 *submatchCount,
                                                        const char **tokenName, TAMR_U32 *triggerType) {
  const TnRuleTable *t = hlp_Table(o, rule);
  const TnRule &r = t->rules[rule->ruleIndex];
  // The rule names its pattern by index, and the pattern gives the offset in the pool:
  // patternIndex 2 with a patternOffset of 96 yields patternPool + 96. The load has checked both
  // steps and the compiled pattern itself, and has refused submatch counts above
  // KX_TN_MAX_SUBMATCHES. The pattern is used where it lies, so the caller must not free it.
  const TnPattern &p = t->patterns[r.patternIndex];
  *pattern = reinterpret_cast<const pcre *>(t->patternPool + p.patternOffset);
  *submatchCount = p.submatchCount;
  *tokenName = t->tokenPool + r.tokenNameOffset;
  *triggerType = p.triggerType;
  return 0;
}
