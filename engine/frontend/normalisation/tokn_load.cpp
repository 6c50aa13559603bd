// Loading and unloading the TOKN data: the RIFF form "TOKN" (version 6.3.2
// at most) under "tokentn/" + language [+ "/" + fecfg], read into the data
// blocks of FEData, then linked: default domain, rule-list elements to the
// blocks of their rule tables, remap entries to the blocks of their targets.
//
// All integers are little-endian and unaligned. A counted string is u16 n,
// n bytes, then a NUL at position n.
//
//   "CFIG" (optional)  u16 n, then n u16 options: [0] wide pattern offsets,
//                      [1] compact domains (each on when 1)
//   "FILE"             u16 number of blocks
//   per block, searched forward from the chunk read before:
//   "HEAD"             u16 type: 0 TDAT, 1 DDAT, 2 TDAT DDAT, 3 REMP TDAT,
//                      4 REMP DDAT, 5 REMP TDAT DDAT, 6 and above nothing
//   "REMP"             u16 kind; for kind 0: u16 entries, each: counted
//                      target marker, u16 target domain, u16 target block,
//                      u16 alias count, counted aliases
//   "TDAT"             counted name, u16 rules, u16 patterns, u32 S1, u32 S2,
//                      token-name pool (S1), u32 S3, skipped area (S3),
//                      pattern pool (S2: compiled patterns), rules, patterns
//     rule             u16 -, u16 token-name offset, u16 pattern index,
//                      u16 has check tree, u16 has expansion tree, u16 -,
//                      check tree, expansion tree (when present)
//     pattern          u16 (u32 wide) pool offset, u16 -, s16 declared
//                      submatches, u16 -, u16 trigger type
//     function tree    u16 kind (0..11, other: 0), counted module name (kind
//                      3 only), u16 argument length a, a bytes and a NUL
//                      (a > 0 only), u16 value, u16 children (low byte),
//                      the children
//   "DDAT"             counted name, u16 domain type, u16 domains, u16 names,
//                      counted rule-table names, domains, u16 rule lists,
//                      rule lists
//     domain           u16 t, t bytes of text (no NUL), u16 marker offset,
//                      u16 tag offset, u16 remapped to normal, u16 default,
//                      u16 has rule list, [u16 -, u16 rule-list index],
//                      [u16 pairs, pairs x (u16, u16)] (not compact)
//     rule list        u16 elements, each: name index, rule index (u8
//                      compact, else u16)
//
// Every reference is checked before it is kept: token names inside their
// pool and terminated there, pattern indices and pool offsets inside their
// tables, every stored pattern through the PCRE glue's check, rule indices
// of rule-list elements, domain marker and tag offsets inside their text,
// and remap targets inside the target's domain set.
#include "frontend/normalisation/tokentn_local.h"
#include "platform/brkcalls.h"
#include "platform/bytereader.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

namespace {

constexpr TAMR_U32 kToknVersion = 0x00020306;  // 6.3.2
constexpr size_t kBrokerStringSize = 128;

struct Options {
  bool widePatternOffsets;
  bool compactDomains;
};

// One chunk's bytes being parsed, and where a fault sends the load.
struct Parse {
  TokenTnObject *o;
  KxByteReader r;
  TAMR_ERROR e;  // first failure
};

KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

TAMR_ERROR hlp_NoMemory(const TokenTnObject *o) {
  tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
  return KX_TOKENTN_ERR_NO_MEMORY;
}

// A reference of the file that points outside what it refers to.
TAMR_ERROR hlp_Refused(const TokenTnObject *o, const char *what, TAMR_U32 value) {
  tokentn_loc_Trace(o, 1, "tokentn : TOKN data refused: %s (%u)", what, (unsigned)value);
  return KX_TOKENTN_ERR_GENERAL;
}

bool hlp_Fail(Parse *p, TAMR_ERROR e) {
  if (p->e == 0) p->e = e;
  return false;
}

// Values read past the chunk's end fail the parse with the reader's code.
TAMR_U32 hlp_U16(Parse *p) {
  const TAMR_U32 v = p->r.U16();
  if (!p->r.ok) hlp_Fail(p, KX_RIFF_ERR_DATA);
  return v;
}
TAMR_U32 hlp_U32(Parse *p) {
  const TAMR_U32 v = p->r.U32();
  if (!p->r.ok) hlp_Fail(p, KX_RIFF_ERR_DATA);
  return v;
}
bool hlp_Ok(const Parse *p) { return p->e == 0 && p->r.ok; }

// A counted string copied out. Its NUL must stand at its stated length: a
// text running past it fails like a reader's short buffer, one ending
// before it fails as bad data (`shortCode`).
bool hlp_String(Parse *p, char **out, TAMR_ERROR longCode, TAMR_ERROR shortCode) {
  *out = nullptr;
  const TAMR_U32 n = hlp_U16(p);
  if (!hlp_Ok(p)) return false;
  const unsigned char *text = p->r.Bytes(n + 1);
  if (text == nullptr) return hlp_Fail(p, KX_RIFF_ERR_DATA);
  if (text[n] != 0) return hlp_Fail(p, longCode);
  if (tts_kx_cstdlib_memchr(text, 0, n) != nullptr) return hlp_Fail(p, shortCode);
  *out = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p->o), (size_t)n + 1));
  if (*out == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
  tts_kx_cstdlib_memcpy(*out, text, (size_t)n + 1);
  return true;
}
bool hlp_FileString(Parse *p, char **out) {
  return hlp_String(p, out, KX_RIFF_ERR_BUFFER_TOO_SMALL, KX_TOKENTN_ERR_GENERAL);
}

template <typename T>
bool hlp_Array(Parse *p, size_t count, T **out) {
  *out = nullptr;
  if (count == 0) return true;
  *out = tts_kx_heap_New<T>(hlp_Heap(p->o), count);
  if (*out == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
  return true;
}

// ---- function trees ----

bool hlp_Tree(Parse *p, TnFunctionNode *node, TAMR_U32 depth) {
  if (depth >= KX_TOKN_MAX_TREE_DEPTH)
    return hlp_Fail(p, hlp_Refused(p->o, "function tree deeper than", depth));
  TAMR_U32 kind = hlp_U16(p);
  if (!hlp_Ok(p)) return false;
  if (kind >= KX_TNFN_COUNT) kind = KX_TNFN_NONE;
  node->functionId = kind;
  // Bad strings inside a tree are bad data whatever way they are bad.
  if (kind == KX_TNFN_DEPES &&
      !hlp_String(p, &node->moduleName, KX_TOKENTN_ERR_GENERAL, KX_TOKENTN_ERR_GENERAL))
    return false;
  const TAMR_U32 a = hlp_U16(p);
  if (!hlp_Ok(p)) return false;
  if (a != 0) {
    const unsigned char *text = p->r.Bytes(a + 1);
    if (text == nullptr) return hlp_Fail(p, KX_RIFF_ERR_DATA);
    if (text[a] != 0 || tts_kx_cstdlib_memchr(text, 0, a) != nullptr)
      return hlp_Fail(p, KX_TOKENTN_ERR_GENERAL);
    node->argument = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p->o), (size_t)a + 1));
    if (node->argument == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
    tts_kx_cstdlib_memcpy(node->argument, text, (size_t)a + 1);
  }
  node->value = (TAMR_U16)hlp_U16(p);
  const TAMR_U32 children = hlp_U16(p) & 0xFF;
  if (!hlp_Ok(p)) return false;
  if (children == 0) return true;
  node->children =
      static_cast<TnFunctionNode *>(tts_kx_heap_Calloc(hlp_Heap(p->o), children, sizeof(TnFunctionNode)));
  if (node->children == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
  node->childCount = (uint8_t)children;
  for (TAMR_U32 i = 0; i < children; ++i)
    if (!hlp_Tree(p, &node->children[i], depth + 1)) return false;
  return true;
}

bool hlp_NewTree(Parse *p, TnFunctionNode **tree) {
  *tree = static_cast<TnFunctionNode *>(tts_kx_heap_Calloc(hlp_Heap(p->o), 1, sizeof(TnFunctionNode)));
  if (*tree == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
  return hlp_Tree(p, *tree, 0);
}

// ---- tables ----

bool hlp_Remap(Parse *p, TnRemapTable **out) {
  TnRemapTable *t = nullptr;
  if (!hlp_Array(p, 1, &t)) return false;
  *out = t;
  t->kind = hlp_U16(p);
  if (!hlp_Ok(p) || t->kind != 0) return hlp_Ok(p);
  const TAMR_U32 count = hlp_U16(p);
  if (!hlp_Ok(p) || !hlp_Array(p, count, &t->entries)) return false;
  t->entryCount = (TAMR_U16)count;
  for (TAMR_U32 i = 0; i < count; ++i) {
    TnRemapEntry &entry = t->entries[i];
    if (!hlp_FileString(p, &entry.targetMarker)) return false;
    entry.targetDomain = (TAMR_U16)hlp_U16(p);
    entry.targetBlock = (TAMR_U16)hlp_U16(p);
    const TAMR_U32 aliases = hlp_U16(p);
    if (!hlp_Ok(p) || !hlp_Array(p, aliases, &entry.aliases)) return false;
    entry.aliasCount = (TAMR_U16)aliases;
    for (TAMR_U32 k = 0; k < aliases; ++k)
      if (!hlp_FileString(p, &entry.aliases[k])) return false;
  }
  return true;
}

// The token name at `offset` must end inside the pool.
bool hlp_TokenNameInPool(const TnRuleTable *t, TAMR_U32 offset) {
  return offset < t->tokenPoolSize &&
         tts_kx_cstdlib_memchr(t->tokenPool + offset, 0, t->tokenPoolSize - offset) != nullptr;
}

// Patterns run in place, from a pointer-aligned pool: a pool that sits
// unaligned in the chunk data is copied.
bool hlp_PatternPool(Parse *p, TnRuleTable *t, const unsigned char *chunk) {
  const unsigned char *pool = chunk + t->patternPoolOffset;
  if (t->patternPoolSize != 0 && ((uintptr_t)pool % alignof(void *)) != 0) {
    t->poolCopy = static_cast<unsigned char *>(tts_kx_heap_Alloc(hlp_Heap(p->o), t->patternPoolSize));
    if (t->poolCopy == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
    tts_kx_cstdlib_memcpy(t->poolCopy, pool, t->patternPoolSize);
    pool = t->poolCopy;
  }
  t->patternPool = pool;
  for (TAMR_U32 i = 0; i < t->patternCount; ++i) {
    const TAMR_U32 at = t->patterns[i].patternOffset;
    if (at >= t->patternPoolSize) return hlp_Fail(p, hlp_Refused(p->o, "pattern offset past the pool", at));
    if (tts_kx_tamrek_pcre_CheckCompiled(pool + at, t->patternPoolSize - at, nullptr) != 0)
      return hlp_Fail(p, hlp_Refused(p->o, "stored pattern refused by the check, pattern", i));
  }
  return true;
}

// The rule table over the kept chunk data `chunk` of `size` bytes.
bool hlp_RuleTable(Parse *p, const Options &opt, const unsigned char *chunk, TnRuleTable **out) {
  TnRuleTable *t = nullptr;
  if (!hlp_Array(p, 1, &t)) return false;
  *out = t;
  if (!hlp_FileString(p, &t->name)) return false;
  t->ruleCount = (TAMR_U16)hlp_U16(p);
  t->patternCount = (TAMR_U16)hlp_U16(p);
  t->tokenPoolSize = hlp_U32(p);
  t->patternPoolSize = hlp_U32(p);
  if (!hlp_Ok(p)) return false;
  t->tokenPoolOffset = p->r.pos;
  p->r.Skip(t->tokenPoolSize);
  const TAMR_U32 skipped = hlp_U32(p);
  p->r.Skip(skipped);
  t->patternPoolOffset = p->r.pos;
  p->r.Skip(t->patternPoolSize);
  if (!p->r.ok) return hlp_Fail(p, KX_RIFF_ERR_DATA);
  if (!hlp_Ok(p)) return false;
  t->tokenPool = reinterpret_cast<const char *>(chunk + t->tokenPoolOffset);
  if (!hlp_Array(p, t->ruleCount, &t->rules) || !hlp_Array(p, t->patternCount, &t->patterns)) return false;
  for (TAMR_U32 i = 0; i < t->ruleCount; ++i) {
    TnRule &rule = t->rules[i];
    hlp_U16(p);
    rule.tokenNameOffset = (TAMR_U16)hlp_U16(p);
    rule.patternIndex = (TAMR_U16)hlp_U16(p);
    rule.hasCheckTree = (TAMR_U16)hlp_U16(p);
    rule.hasExpansionTree = (TAMR_U16)hlp_U16(p);
    hlp_U16(p);
    if (!hlp_Ok(p)) return false;
    if (!hlp_TokenNameInPool(t, rule.tokenNameOffset))
      return hlp_Fail(p, hlp_Refused(p->o, "token name outside the pool, rule", i));
    if (rule.patternIndex >= t->patternCount)
      return hlp_Fail(p, hlp_Refused(p->o, "pattern index past the patterns, rule", i));
    if (rule.hasCheckTree != 0 && !hlp_NewTree(p, &rule.checkTree)) return false;
    if (rule.hasExpansionTree != 0 && !hlp_NewTree(p, &rule.expansionTree)) return false;
  }
  for (TAMR_U32 i = 0; i < t->patternCount; ++i) {
    TnPattern &pattern = t->patterns[i];
    pattern.patternOffset = opt.widePatternOffsets ? hlp_U32(p) : hlp_U16(p);
    hlp_U16(p);
    pattern.submatchCount = (TAMR_S16)(TAMR_U16)hlp_U16(p);
    hlp_U16(p);
    pattern.triggerType = hlp_U16(p);
    // A match record holds ten submatches.
    if (hlp_Ok(p) && pattern.submatchCount > (TAMR_S16)KX_TN_MAX_SUBMATCHES)
      return hlp_Fail(p, hlp_Refused(p->o, "more than ten submatches declared, pattern", i));
  }
  if (!hlp_Ok(p)) return false;
  return hlp_PatternPool(p, t, chunk);
}

bool hlp_Domain(Parse *p, const Options &opt, TnDomain *d) {
  const TAMR_U32 t = hlp_U16(p);
  if (!hlp_Ok(p)) return false;
  const unsigned char *text = p->r.Bytes(t);
  if (text == nullptr) return hlp_Fail(p, KX_RIFF_ERR_DATA);
  d->text = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p->o), (size_t)t + 1));
  if (d->text == nullptr) return hlp_Fail(p, hlp_NoMemory(p->o));
  tts_kx_cstdlib_memcpy(d->text, text, t);
  d->text[t] = 0;
  d->textLength = (TAMR_U16)t;
  d->markerOffset = (TAMR_U16)hlp_U16(p);
  d->tagOffset = (TAMR_U16)hlp_U16(p);
  d->remappedToNormal = hlp_U16(p) == 1 ? 1 : 0;
  d->isDefault = hlp_U16(p) == 1 ? 1 : 0;
  d->hasRuleList = hlp_U16(p) == 1 ? 1 : 0;
  if (d->hasRuleList != 0) {
    hlp_U16(p);
    d->ruleListIndex = (TAMR_U16)hlp_U16(p);
  }
  if (!opt.compactDomains) {
    d->pairCount = (TAMR_U16)hlp_U16(p);
    if (hlp_Ok(p)) p->r.Skip((uint64_t)d->pairCount * 4);
    if (!p->r.ok) return hlp_Fail(p, KX_RIFF_ERR_DATA);
  }
  if (!hlp_Ok(p)) return false;
  // The terminator the load added closes both texts.
  if (d->markerOffset > t)
    return hlp_Fail(p, hlp_Refused(p->o, "marker offset past the domain text", d->markerOffset));
  if (d->tagOffset > t)
    return hlp_Fail(p, hlp_Refused(p->o, "tag offset past the domain text", d->tagOffset));
  return true;
}

bool hlp_DomainSet(Parse *p, const Options &opt, TnDomainSet **out) {
  TnDomainSet *s = nullptr;
  if (!hlp_Array(p, 1, &s)) return false;
  *out = s;
  if (!hlp_FileString(p, &s->name)) return false;
  s->domainType = hlp_U16(p);
  const TAMR_U32 domains = hlp_U16(p);
  const TAMR_U32 names = hlp_U16(p);
  if (!hlp_Ok(p) || !hlp_Array(p, names, &s->tableNames)) return false;
  s->tableNameCount = (TAMR_U16)names;
  for (TAMR_U32 i = 0; i < names; ++i)
    if (!hlp_FileString(p, &s->tableNames[i])) return false;
  if (!hlp_Array(p, domains, &s->domains)) return false;
  s->domainCount = (TAMR_U16)domains;
  for (TAMR_U32 i = 0; i < domains; ++i) {
    s->domains[i] = TnDomain{};
    if (!hlp_Domain(p, opt, &s->domains[i])) return false;
  }
  const TAMR_U32 lists = hlp_U16(p);
  if (!hlp_Ok(p) || !hlp_Array(p, lists, &s->ruleLists)) return false;
  s->ruleListCount = (TAMR_U16)lists;
  for (TAMR_U32 i = 0; i < lists; ++i) {
    TnRuleList &list = s->ruleLists[i];
    list = TnRuleList{};
    const TAMR_U32 count = hlp_U16(p);
    if (!hlp_Ok(p) || !hlp_Array(p, count, &list.elements)) return false;
    list.count = (TAMR_U16)count;
    for (TAMR_U32 k = 0; k < count; ++k) {
      TnRuleListElement &element = list.elements[k];
      if (opt.compactDomains) {
        const unsigned char *b = p->r.Bytes(2);
        if (b == nullptr) return hlp_Fail(p, KX_RIFF_ERR_DATA);
        element.nameIndex = b[0];
        element.ruleIndex = b[1];
      } else {
        element.nameIndex = (TAMR_U16)hlp_U16(p);
        element.ruleIndex = (TAMR_U16)hlp_U16(p);
      }
      element.blockIndex = 0;
    }
  }
  return hlp_Ok(p);
}

// ---- chunks ----

// Finds the chunk after the one read before and parses it with `parse`.
template <typename F>
TAMR_ERROR hlp_Chunk(TokenTnObject *o, zmitriff_reader *reader, const char *id, F parse) {
  TAMR_U32 size = 0;
  const void *data = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader, id, KX_RIFF_FIND_NEXT_FIRST, &size, &data);
  if (e != 0) return e;
  Parse p{o, KxByteReader{static_cast<const unsigned char *>(data), size, 0, true}, 0};
  e = parse(&p);
  const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
  return e != 0 ? e : c;
}

TAMR_ERROR hlp_ReadBlock(TokenTnObject *o, zmitriff_reader *reader, const Options &opt, TnDataBlock *b) {
  TAMR_ERROR e = hlp_Chunk(o, reader, "HEAD", [&](Parse *p) {
    b->type = hlp_U16(p);
    return p->e;
  });
  if (e != 0) return e;
  const bool remap = b->type >= 3 && b->type <= 5;
  const bool rules = b->type == 0 || b->type == 2 || b->type == 3 || b->type == 5;
  const bool domains = b->type == 1 || b->type == 2 || b->type == 4 || b->type == 5;
  if (remap) {
    e = hlp_Chunk(o, reader, "REMP", [&](Parse *p) {
      hlp_Remap(p, &b->remap);
      return p->e;
    });
    if (e != 0) return e;
  }
  if (rules) {
    // The pools stay in the chunk's bytes, handed over to a handle of their own.
    TAMR_U32 size = 0;
    e = tts_kx_zmitriff_reader_FindChunk(reader, "TDAT", KX_RIFF_FIND_NEXT_FIRST, &size, nullptr);
    if (e != 0) return e;
    const void *kept = nullptr;
    e = tts_kx_zmitriff_reader_DetachChunkData(reader, &b->chunk, &kept);
    if (e == 0) {
      b->chunkData = static_cast<const unsigned char *>(kept);
      Parse p{o, KxByteReader{b->chunkData, size, 0, true}, 0};
      hlp_RuleTable(&p, opt, b->chunkData, &b->ruleTable);
      e = p.e;
    } else {
      b->chunk = nullptr;
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) e = hlp_NoMemory(o);
    }
    const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = c;
    if (e != 0) return e;
  }
  if (domains) {
    e = hlp_Chunk(o, reader, "DDAT", [&](Parse *p) {
      hlp_DomainSet(p, opt, &b->domainSet);
      return p->e;
    });
  }
  return e;
}

TAMR_ERROR hlp_ReadOptions(TokenTnObject *o, zmitriff_reader *reader, Options *opt) {
  *opt = Options{false, false};
  TAMR_U32 size = 0;
  const void *data = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader, "CFIG", KX_RIFF_FIND_FROM_FIRST, &size, &data);
  if (e == KX_RIFF_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  Parse p{o, KxByteReader{static_cast<const unsigned char *>(data), size, 0, true}, 0};
  const TAMR_U32 n = hlp_U16(&p);
  if (n >= 1) opt->widePatternOffsets = hlp_U16(&p) == 1;
  if (n >= 2) opt->compactDomains = hlp_U16(&p) == 1;
  const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
  return p.e != 0 ? p.e : c;
}

TAMR_ERROR hlp_ReadBlockCount(TokenTnObject *o, zmitriff_reader *reader, TAMR_U32 *count) {
  TAMR_U32 size = 0;
  const void *data = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader, "FILE", KX_RIFF_FIND_FROM_FIRST, &size, &data);
  if (e != 0) return e;
  Parse p{o, KxByteReader{static_cast<const unsigned char *>(data), size, 0, true}, 0};
  *count = hlp_U16(&p);
  const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
  return p.e != 0 ? p.e : c;
}

// ---- opening ----

TAMR_ERROR hlp_Compose(TokenTnObject *o, const char *identifier, const char *config, const char *language,
                       char *name) {
  char item[kBrokerStringSize];
  item[0] = 0;
  tts_kx_auxil_strlcat(item, "tokentn/", sizeof item);
  tts_kx_auxil_strlcat(item, identifier, sizeof item);
  if (config != nullptr) {
    tts_kx_auxil_strlcat(item, "/", sizeof item);
    tts_kx_auxil_strlcat(item, config, sizeof item);
  }
  const TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(o->rsrc, item, KX_BRKAUX_FRONTEND, 1, language,
                                                            nullptr, nullptr, name, kBrokerStringSize);
  return e != 0 ? e | KX_TOKENTN_ERR_GENERAL : 0;
}

// The "fecfg" variant quietly, else the language's own data loudly.
TAMR_ERROR hlp_Open(TokenTnObject *o, const char *identifier, zmitriff_reader **reader) {
  *reader = nullptr;
  KxParamc *params = o->rsrc->pParamc;
  const char *language = nullptr, *config = nullptr;
  if (params == nullptr || tts_kx_paramc_ParamGetStr(params, "langcode", &language) != 0 ||
      language == nullptr)
    language = "";
  if (params != nullptr &&
      (tts_kx_paramc_ParamGetStr(params, "fecfg", &config) != 0 || config == nullptr || config[0] == 0))
    config = nullptr;
  char name[kBrokerStringSize];
  char form[8] = "TOKN";
  TAMR_ERROR e = 0;
  if (config != nullptr) {
    if ((e = hlp_Compose(o, identifier, config, language, name)) != 0) return e;
    if (tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kToknVersion,
                                       reader) == 0)
      return 0;
    tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "tokentn : no data %s", name);
    *reader = nullptr;
  }
  if ((e = hlp_Compose(o, identifier, nullptr, language, name)) != 0) return e;
  if (tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kToknVersion, reader) == 0)
    return 0;
  *reader = nullptr;
  tokentn_loc_Public(o, KX_TOKENTN_MSG_MISSING_FILE, "%s%s", "Missing broker header file", name);
  return KX_TOKENTN_ERR_FILE_OPEN;
}

// ---- linking ----

TAMR_ERROR hlp_SetDefault(TokenTnObject *o, const TnDomain &d, TAMR_U16 block, TAMR_U16 domain) {
  const char *marker = tts_kx_FEData_DomainMarker(&d);
  if (o->defaultDomainName == nullptr) {
    const size_t n = tts_kx_cstdlib_strlen(marker);
    o->defaultDomainName = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), n + 1));
    if (o->defaultDomainName == nullptr) return hlp_NoMemory(o);
    tts_kx_cstdlib_memcpy(o->defaultDomainName, marker, n + 1);
    o->defaultBlock = block;
    o->defaultDomain = domain;
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(o->defaultDomainName, marker) == 0) return 0;
  tokentn_loc_Public(o, KX_TOKENTN_MSG_DEFAULT_CLASH, "%s%s%s%s", "first assigned", o->defaultDomainName,
                     "clashes with", marker);
  return KX_TOKENTN_ERR_GENERAL;
}

TAMR_ERROR hlp_ResolveLists(TokenTnObject *o, TnDomainSet *set) {
  const TnBlockData *bd = o->data->blockData;
  for (TAMR_U32 l = 0; l < set->ruleListCount; ++l) {
    for (TAMR_U32 k = 0; k < set->ruleLists[l].count; ++k) {
      TnRuleListElement &element = set->ruleLists[l].elements[k];
      const TnRuleTable *table = nullptr;
      if (element.nameIndex < set->tableNameCount) {
        for (TAMR_U32 j = 0; j < bd->count && table == nullptr; ++j) {
          const TnRuleTable *t = bd->blocks[j].ruleTable;
          if (t != nullptr && tts_kx_cstdlib_strcmp(t->name, set->tableNames[element.nameIndex]) == 0) {
            table = t;
            element.blockIndex = (TAMR_U16)j;
          }
        }
      }
      if (table == nullptr) {
        tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_RULE_TABLE);
        return KX_TOKENTN_ERR_GENERAL;
      }
      if (element.ruleIndex >= table->ruleCount) {
        tokentn_loc_Public(o, KX_TOKENTN_MSG_READ);
        return hlp_Refused(o, "rule index past its rule table, list", l);
      }
    }
  }
  return 0;
}

TAMR_ERROR hlp_Link(TokenTnObject *o) {
  TnBlockData *bd = o->data->blockData;
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    TnDomainSet *set = bd->blocks[i].domainSet;
    if (set == nullptr) continue;
    bool resolved = false;
    for (TAMR_U32 d = 0; d < set->domainCount; ++d) {
      const TnDomain &domain = set->domains[d];
      TAMR_ERROR e = domain.isDefault != 0 ? hlp_SetDefault(o, domain, (TAMR_U16)i, (TAMR_U16)d) : 0;
      if (e == 0 && domain.hasRuleList != 0 && !resolved) {
        e = hlp_ResolveLists(o, set);
        resolved = true;
      }
      if (e != 0) return e;
    }
    // Remap entries aimed at a marker of this block's domains point here
    // (a later block with such a domain takes over).
    for (TAMR_U32 j = 0; j < bd->count; ++j) {
      TnRemapTable *remap = bd->blocks[j].remap;
      if (remap == nullptr) continue;
      for (TAMR_U32 k = 0; k < remap->entryCount; ++k)
        for (TAMR_U32 d = 0; d < set->domainCount; ++d)
          if (tts_kx_cstdlib_strcmp(remap->entries[k].targetMarker,
                                    tts_kx_FEData_DomainMarker(&set->domains[d])) == 0)
            remap->entries[k].targetBlock = (TAMR_U16)i;
    }
  }
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    const TnDomainSet *set = bd->blocks[i].domainSet;
    if (set == nullptr) continue;
    for (TAMR_U32 d = 0; d < set->domainCount; ++d) {
      const TnDomain &domain = set->domains[d];
      if (domain.pairCount > 0 && (domain.hasRuleList == 0 || set->ruleListCount == 0))
        tokentn_loc_Public(o, KX_TOKENTN_MSG_PAIRS_WITHOUT_RULES);
    }
  }
  // A remap target must name a domain of its block's set.
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    const TnRemapTable *remap = bd->blocks[i].remap;
    if (remap == nullptr) continue;
    for (TAMR_U32 k = 0; k < remap->entryCount; ++k) {
      const TnRemapEntry &entry = remap->entries[k];
      const TnDomainSet *target =
          entry.targetBlock < bd->count ? bd->blocks[entry.targetBlock].domainSet : nullptr;
      if (target != nullptr && entry.targetDomain >= target->domainCount) {
        tokentn_loc_Public(o, KX_TOKENTN_MSG_READ);
        return hlp_Refused(o, "remap target past its domain set, entry", k);
      }
    }
  }
  if (o->defaultDomainName == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_DEFAULT);
    return KX_TOKENTN_ERR_GENERAL;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_FEData_readFunctionDataFromBinaryFile(TokenTnObject *o, zmitriff_reader *, RsrcRecord *,
                                                        TnFunctionNode *node, const void *data,
                                                        TAMR_U32 *position, TAMR_U32 size) {
  Parse p{o, KxByteReader{static_cast<const unsigned char *>(data), size, *position, *position <= size}, 0};
  if (!p.r.ok) return KX_RIFF_ERR_DATA;
  hlp_Tree(&p, node, 0);
  *position = p.r.pos;
  return p.e;
}

TAMR_ERROR tts_kx_FEData_blockData_loadDataFiles(TokenTnObject *o, TAMR_U16 identifierCount,
                                                 char *const *identifiers) {
  TnBlockData *bd = o->data != nullptr ? o->data->blockData : nullptr;
  if (bd == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  if (bd->count != 0 || bd->blocks != nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_LOADED);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  if (o->languageIndex >= identifierCount) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_LANGUAGE_INDEX, "%s%d%s%d", "invalid language identifier index",
                       (int)o->languageIndex, "max=", (int)identifierCount);
    return KX_TOKENTN_ERR_GENERAL;
  }
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = hlp_Open(o, identifiers[o->languageIndex], &reader);
  if (e != 0) return e;
  Options opt{};
  TAMR_U32 count = 0;
  e = hlp_ReadOptions(o, reader, &opt);
  if (e == 0) e = hlp_ReadBlockCount(o, reader, &count);
  if (e != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_READ);
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  if (count != 0) {
    bd->blocks = static_cast<TnDataBlock *>(tts_kx_heap_Calloc(hlp_Heap(o), count, sizeof(TnDataBlock)));
    if (bd->blocks == nullptr) {
      tts_kx_zmitriff_reader_ObjClose(reader);
      return hlp_NoMemory(o);
    }
  }
  bd->count = (TAMR_U16)count;
  for (TAMR_U32 i = 0; i < count; ++i) {
    TnDataBlock *b = &bd->blocks[i];
    e = hlp_ReadBlock(o, reader, opt, b);
    if (e != 0) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_READ);
      tts_kx_FEData_FreeBlock(o, b);
      tokentn_loc_Public(o, KX_TOKENTN_MSG_BLOCK_FAILED);
      tokentn_loc_Public(o, KX_TOKENTN_MSG_READ);
      tts_kx_zmitriff_reader_ObjClose(reader);
      return e;
    }
    b->loaded = true;
    tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "loaded data block %d", (int)i);
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  return hlp_Link(o);
}

TAMR_ERROR tts_kx_FEData_blockData_unloadDataFiles(TokenTnObject *o) {
  TnBlockData *bd = o->data != nullptr ? o->data->blockData : nullptr;
  if (bd == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    TnDataBlock &b = bd->blocks[i];
    if (b.chunk == nullptr) continue;
    const TAMR_ERROR e = tts_kx_zmitriff_reader_ReleaseChunkData(b.chunk);
    b.chunk = nullptr;
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_FEData_blockData_unloadUnusedDataFiles(TokenTnObject *o, TAMR_U16, char *const *) {
  TnBlockData *bd = o->data != nullptr ? o->data->blockData : nullptr;
  if (bd == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = 0;
  for (TAMR_U32 i = 0; i < bd->count; ++i) {
    TnDataBlock &b = bd->blocks[i];
    tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "removing block %s ...",
                      b.ruleTable != nullptr ? b.ruleTable->name : "");
    e = tts_kx_FEData_FreeBlock(o, &b);
    if (e != 0) return e;
  }
  tts_kx_FEData_FreeBlocks(o);
  return e;
}
