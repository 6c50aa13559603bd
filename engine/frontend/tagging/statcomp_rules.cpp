// The compound rule file (RIFF form "SCMP", version 6.3.2 at most) and its
// rule set. Chunks, in any order (others are skipped):
//
//   "CFIG"  three u16
//   "SSET"  u16 n, then n x {u32 name, u32 value} string indices
//   "SMAP"  u16 m, then m maps of u16 k and k x {u32, u32} string indices
//   "CRUL"  u16 rule count, then per rule: u32 label, u32 lexicon name,
//           u16 n + n x u16 word types, the membership rules, the extra
//           membership rules and a third rule list (each a u16 count and
//           that many rules, rulefile.h), then the filter, POS and
//           prominence lists (each a u16 count and count x {u32 key,
//           u32 value} string indices)
//   "REGX", "STRS", "REST"  string tables (rulefile.h)
//
// Every index is checked against its table once all chunks are read.
#include <stdarg.h>
#include <stdint.h>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/statcomp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Trace names indexed by the domain number of a RuleDef; the matcher checks that the number is
// below 3 before using it.
const char *const STATCOMPDOMAIN2STRING[3] = {"_UNDEF", "_SINGLE_POS", "_MW_POS_OR_ORTH"};

namespace {

constexpr TAMR_U32 kScmpVersion = 0x00020306;  // 6.3.2
const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;

// A separate declaration carries the format attribute, which lets the compiler check the arguments
// against the format string; it cannot follow the parameter list of a definition.
void hlp_Trace(const StatCompRules *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const StatCompRules *r, const char *format, ...) {
  // Both tests come before the formatting, so a disabled trace costs no work on the arguments.
  if (!tts_kx_log_Accepts(r->owner->pLog, 5) || tts_kx_log_GetLogLevel(r->owner->pLog) < 5) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(r->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const StatCompRules *r) { return tts_kx_rulefile_NoMemory(kMod, r->owner->pLog); }

// Out of memory in the reader is turned into this module's own code and message; other reader
// errors pass through unchanged.
TAMR_ERROR hlp_ReaderCode(const StatCompRules *r, TAMR_ERROR e) {
  return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? hlp_NoMemory(r) : e;
}

char *hlp_DupN(KxHeap *heap, const char *s, size_t n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Reads a u16 count and that many pairs of eight bytes: a count of 2 takes 16 bytes, with the
// second pair at offsets 8 and 12. The bytes are claimed before anything is allocated, so a false
// count fails first. A count of zero leaves *pairs and *count untouched, so the caller must pass
// them in cleared.
TAMR_ERROR hlp_ReadPairs(const StatCompRules *r, KxByteReader &b, StatCompPair **pairs, TAMR_U16 *count) {
  const TAMR_U32 n = b.U16();
  const unsigned char *at = b.Bytes(n * 8u);
  if (!b.ok) return kMod->errFailed;
  if (n == 0) return 0;
  *pairs = static_cast<StatCompPair *>(tts_kx_heap_Alloc(r->owner->pHeap, n * sizeof(StatCompPair)));
  if (*pairs == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i)
    (*pairs)[i] = StatCompPair{tts_kx_byte_LeU32(at + 8 * i), tts_kx_byte_LeU32(at + 8 * i + 4)};
  *count = (TAMR_U16)n;
  return 0;
}

// Works on a rule that was read only in part, because rules start zeroed. Resetting it at the end
// leaves no pointer to freed lists.
void hlp_FreeRule(KxHeap *heap, StatCompRule *rule) {
  tts_kx_heap_Free(heap, rule->wordTypes);
  freeRULEREGEXES(heap, &rule->member);
  freeRULEREGEXES(heap, &rule->extra);
  freeRULEREGEXES(heap, &rule->third);
  tts_kx_heap_Free(heap, rule->filters.pairs);
  tts_kx_heap_Free(heap, rule->pos.pairs);
  tts_kx_heap_Free(heap, rule->prom.pairs);
  *rule = StatCompRule{};
}

void hlp_FreeRules(StatCompRules *r) {
  KxHeap *heap = r->owner->pHeap;
  for (TAMR_U16 i = 0; i < r->numRules; ++i) hlp_FreeRule(heap, &r->rules[i]);
  tts_kx_heap_Free(heap, r->rules);
  r->rules = nullptr;
  r->numRules = 0;
}

// Parses the CRUL chunk with a single byte reader, so the calls have to follow the field order of
// the file exactly. Rules from an earlier chunk of the same kind are released first: the last one
// replaces the others.
TAMR_ERROR hlp_ReadRules(StatCompRules *r, const unsigned char *data, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  KxLog *log = r->owner->pLog;
  hlp_FreeRules(r);
  KxByteReader b{data, size, 0, true};
  const TAMR_U32 n = b.U16();
  if (!b.ok) return kMod->errFailed;
  if (n == 0) return 0;
  r->rules = static_cast<StatCompRule *>(tts_kx_heap_Calloc(heap, n, sizeof(StatCompRule)));
  if (r->rules == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i) {
    StatCompRule &x = r->rules[i];
    // The count includes the rule about to be read, so one that breaks off in the middle is still
    // released by hlp_FreeRules; its unread members are zero.
    r->numRules = (TAMR_U16)(i + 1);  // what was read stays for the unload
    x.label = b.U32();
    x.lexicon = b.U32();
    const TAMR_U32 types = b.U16();
    const unsigned char *at = b.Bytes(types * 2u);
    // One test covers the label, the lexicon, the count and the type bytes, and it must come
    // before the bytes are read through the pointer.
    if (!b.ok) {
      hlp_Trace(r, "compound rule %u does not fit its chunk", i);
      return kMod->errFailed;
    }
    if (types > 0) {
      x.wordTypes = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, types * sizeof(TAMR_U16)));
      if (x.wordTypes == nullptr) return hlp_NoMemory(r);
      for (TAMR_U32 k = 0; k < types; ++k) x.wordTypes[k] = (TAMR_U16)tts_kx_byte_LeU16(at + 2 * k);
      x.numWordTypes = (TAMR_U16)types;
    }
    TAMR_ERROR e = readRULEREGEXES(heap, log, &b, &x.member);
    if (e == 0) e = readRULEREGEXES(heap, log, &b, &x.extra);
    if (e == 0) e = readRULEREGEXES(heap, log, &b, &x.third);
    if (e == 0) e = hlp_ReadPairs(r, b, &x.filters.pairs, &x.filters.count);
    if (e == 0) e = hlp_ReadPairs(r, b, &x.pos.pairs, &x.pos.count);
    if (e == 0) e = hlp_ReadPairs(r, b, &x.prom.pairs, &x.prom.count);
    if (e != 0) {
      // Only a parse failure is reported as not fitting the chunk; other codes, such as out of
      // memory, are returned without that message.
      if (e == kMod->errFailed) hlp_Trace(r, "compound rule %u does not fit its chunk", i);
      return e;
    }
  }
  return 0;
}

void hlp_FreeMaps(StatCompRules *r) {
  for (TAMR_U16 i = 0; i < r->numMaps; ++i) tts_kx_heap_Free(r->owner->pHeap, r->maps[i].pairs);
  tts_kx_heap_Free(r->owner->pHeap, r->maps);
  r->maps = nullptr;
  r->numMaps = 0;
}

// Follows the same pattern as the rules: release the old maps, allocate zeroed ones, and raise the
// count ahead of each read so that a failure can be cleaned up.
TAMR_ERROR hlp_ReadMaps(StatCompRules *r, const unsigned char *data, TAMR_U32 size) {
  hlp_FreeMaps(r);
  KxByteReader b{data, size, 0, true};
  const TAMR_U32 n = b.U16();
  if (!b.ok) return kMod->errFailed;
  if (n == 0) return 0;
  r->maps = static_cast<StatCompMap *>(tts_kx_heap_Calloc(r->owner->pHeap, n, sizeof(StatCompMap)));
  if (r->maps == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i) {
    r->numMaps = (TAMR_U16)(i + 1);
    const TAMR_ERROR e = hlp_ReadPairs(r, b, &r->maps[i].pairs, &r->maps[i].count);
    if (e != 0) {
      if (e == kMod->errFailed) hlp_Trace(r, "SMAP map %u does not fit its chunk", i);
      return e;
    }
  }
  return 0;
}

// Routes a chunk by its four-letter id. String tables are read straight from the reader, while the
// other known chunks are fetched as one block and parsed from memory. Unknown ids return 0 and are
// passed over. Because an id can occur again, each target is emptied before it is filled.
TAMR_ERROR hlp_ReadChunk(StatCompRules *r, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  RuleStrTable *table = tts_kx_cstdlib_strcmp(id, "REGX") == 0   ? &r->regx
                        : tts_kx_cstdlib_strcmp(id, "STRS") == 0 ? &r->strs
                        : tts_kx_cstdlib_strcmp(id, "REST") == 0 ? &r->rest
                                                                  : nullptr;
  if (table != nullptr) {
    const TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, table);
    if (e != 0) return e;
    return tts_kx_rulefile_ReadStrTable(kMod, heap, r->owner->pLog, reader, size,
                                        table == &r->regx ? RULE_TABLE_PATTERNS : RULE_TABLE_STRINGS, table);
  }
  const bool cfig = tts_kx_cstdlib_strcmp(id, "CFIG") == 0, sset = tts_kx_cstdlib_strcmp(id, "SSET") == 0;
  const bool smap = tts_kx_cstdlib_strcmp(id, "SMAP") == 0, crul = tts_kx_cstdlib_strcmp(id, "CRUL") == 0;
  if (!cfig && !sset && !smap && !crul) return 0;
  const void *raw = nullptr;
  // An empty chunk has no data to fetch, so the pointer stays null. For CFIG the length test below
  // fails before the pointer would be used.
  if (size > 0) {
    const TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &raw);
    if (e != 0) return hlp_ReaderCode(r, e);
  }
  const unsigned char *data = static_cast<const unsigned char *>(raw);
  if (cfig) {
    // Three u16 values need six bytes; anything after them is ignored.
    if (size < 6) {
      hlp_Trace(r, "CFIG of %u bytes is too short", size);
      return kMod->errFailed;
    }
    for (unsigned i = 0; i < 3; ++i) r->cfig[i] = (TAMR_U16)tts_kx_byte_LeU16(data + 2 * i);
    return 0;
  }
  if (sset) {
    tts_kx_heap_Free(heap, r->settings);
    // The pointer and the count have to be cleared here, as hlp_ReadPairs leaves them alone when
    // the new chunk holds no settings.
    r->settings = nullptr;
    r->numSettings = 0;
    KxByteReader b{data, size, 0, true};
    const TAMR_ERROR e = hlp_ReadPairs(r, b, &r->settings, &r->numSettings);
    if (e == kMod->errFailed) hlp_Trace(r, "settings do not fit their chunk");
    return e;
  }
  if (smap) return hlp_ReadMaps(r, data, size);
  return hlp_ReadRules(r, data, size);
}

bool hlp_PairsFit(const StatCompPair *pairs, TAMR_U16 count, TAMR_U16 strings) {
  for (TAMR_U16 i = 0; i < count; ++i)
    if (pairs[i].key >= strings || pairs[i].value >= strings) return false;
  return true;
}

bool hlp_ListFits(const StatCompRuleList &l, const StatCompRules *r) {
  for (TAMR_U16 i = 0; i < l.count; ++i)
    if (!tts_kx_rulefile_RuleFits(&l.rules[i], r->regx.count, r->defCount)) return false;
  return true;
}

// Can run only after the last chunk, since rules may come before the tables they refer to. Later
// code uses these string indices without testing them again, so a new index field in the file
// format needs a check here.
bool hlp_IndicesFit(const StatCompRules *r) {
  const TAMR_U16 strings = r->strs.count;
  if (!hlp_PairsFit(r->settings, r->numSettings, strings)) return false;
  for (TAMR_U16 i = 0; i < r->numMaps; ++i)
    if (!hlp_PairsFit(r->maps[i].pairs, r->maps[i].count, strings)) return false;
  for (TAMR_U16 i = 0; i < r->numRules; ++i) {
    const StatCompRule &x = r->rules[i];
    if (x.label >= strings || x.lexicon >= strings) return false;
    if (!hlp_ListFits(x.member, r) || !hlp_ListFits(x.extra, r) || !hlp_ListFits(x.third, r)) return false;
    if (!hlp_PairsFit(x.filters.pairs, x.filters.count, strings) || !hlp_PairsFit(x.pos.pairs, x.pos.count, strings) ||
        !hlp_PairsFit(x.prom.pairs, x.prom.count, strings))
      return false;
  }
  return true;
}

// Splits the fecfg value (cut at the separator) at every ','; empty pieces
// are dropped, since an empty ending would match inside every word.
TAMR_ERROR hlp_AbbrEndings(StatCompRules *r, KX_HSAFE hDct, const IFeDctLkp *dct) {
  if (dct == nullptr || dct->LookupUtf == nullptr) return 0;
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", "compoundabbrendingstrip", &results, &count, &separator);
  if (e != 0) return e;
  if (count == 0 || results == nullptr || results[0] == nullptr) return 0;
  const char *value = results[0];
  size_t n = 0;
  while (value[n] != 0 && (uint8_t)value[n] != separator) ++n;
  TAMR_U32 pieces = 1;
  for (size_t i = 0; i < n; ++i) pieces += value[i] == ',' ? 1 : 0;
  KxHeap *heap = r->owner->pHeap;
  r->abbrEndings = static_cast<char **>(tts_kx_heap_Calloc(heap, pieces, sizeof(char *)));
  if (r->abbrEndings == nullptr) return hlp_NoMemory(r);
  size_t start = 0;
  // The loop runs one step past the last character, so the final piece, which no comma follows, is
  // stored as well.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && value[i] != ',') continue;
    if (i > start) {
      char *piece = hlp_DupN(heap, value + start, i - start);
      if (piece == nullptr) return hlp_NoMemory(r);
      r->abbrEndings[r->numAbbrEndings++] = piece;
    }
    start = i + 1;
  }
  return 0;
}

// Reads the number of mappings and then the entries "0", "1" and so on up to that number. The
// number may be missing, which means no mappings, but every entry it promises must exist or the
// load fails.
TAMR_ERROR hlp_FeatureMap(StatCompRules *r, KX_HSAFE hDct, const IFeDctLkp *dct) {
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  TAMR_ERROR e = dct->LookupUtf(hDct, "compounds_feature_map", "numMappings", &results, &count, &separator);
  if (e != 0) return e;
  TAMR_U32 n = 0;
  if (count > 0 && results != nullptr && results[0] != nullptr)
    n = (TAMR_U32)tts_kx_cstdlib_strtoul(results[0], nullptr, 10);
  if (n > 0xFFFF) n = 0xFFFF;
  KxHeap *heap = r->owner->pHeap;
  if (n > 0) {
    r->mappings = static_cast<StatCompMapping *>(tts_kx_heap_Calloc(heap, n, sizeof(StatCompMapping)));
    if (r->mappings == nullptr) return hlp_NoMemory(r);
  }
  for (TAMR_U32 i = 0; i < n; ++i) {
    // Ten digits and a terminator are the most a 32-bit number needs, so twelve bytes are enough.
    char key[12];
    tts_kx_statcomp_Format(key, sizeof key, "%u", i);
    count = 0xFFFF;
    results = nullptr;
    if ((e = dct->LookupUtf(hDct, "compounds_feature_map", key, &results, &count, &separator)) != 0) return e;
    if (count == 0 || results == nullptr || results[0] == nullptr) {
      tts_kx_log_OutPublic(r->owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_NO_MAPPING, "%s%s", "key", key);
      return kMod->errFailed;
    }
    const char *value = results[0];
    size_t len = 0;
    while (value[len] != 0 && (uint8_t)value[len] != separator) ++len;
    size_t plus = 0;
    while (plus < len && value[plus] != '+') ++plus;
    StatCompMapping &m = r->mappings[i];
    // Counted before the two strings are copied, so the unload reaches the mapping even if only
    // one of them could be made.
    r->numMappings = (TAMR_U16)(i + 1);
    // Only the text up to the separator is used, split at the first '+': "N2_GEN+GENDER" gives the
    // name N2_GEN and the value GENDER.
    m.name = hlp_DupN(heap, value, plus);
    // Without '+' the mapping names no key: its value is empty and never a key name.
    m.value = plus < len ? hlp_DupN(heap, value + plus + 1, len - plus - 1) : hlp_DupN(heap, "", 0);
    if (m.name == nullptr || m.value == nullptr) return hlp_NoMemory(r);
  }
  r->mappingsLoaded = 1;
  return 0;
}

// Gives the three pair lists of a rule a number, so that counting and building in hlp_Trees visit
// them in the same order.
const StatCompPairList *hlp_Lists(const StatCompRule &x, unsigned i) {
  return i == 0 ? &x.filters : i == 1 ? &x.pos : &x.prom;
}

// Counts the IGTREE pairs of all rules first, then loads one tree for each. A tree's index is its
// place in that walk: rule by rule, and within a rule filters, POS, then prominence. The same
// model name used twice is loaded twice. Without such pairs the dictionary is not asked at all.
TAMR_ERROR hlp_Trees(KX_HRESOURCE hRsrc, StatCompRules *r, KX_HSAFE hDct, const IFeDctLkp *dct) {
  TAMR_U32 trees = 0;
  for (TAMR_U16 i = 0; i < r->numRules; ++i)
    for (unsigned l = 0; l < 3; ++l) {
      const StatCompPairList *p = hlp_Lists(r->rules[i], l);
      for (TAMR_U16 k = 0; k < p->count; ++k)
        trees += tts_kx_cstdlib_strcmp(tts_kx_statcomp_Str(r, p->pairs[k].key), "IGTREE") == 0 ? 1 : 0;
    }
  if (trees == 0) return 0;
  TAMR_S32 exists = 0;
  TAMR_ERROR e = 0;
  // If the dictionary interface has no existence query, both flags stay as they were and the
  // optional dictionaries are not read.
  if (dct->QueryDictExists != nullptr) {
    if ((e = dct->QueryDictExists(hDct, "compounds_feature_map", &exists)) != 0) return e;
    r->hasFeatureMap = exists != 0 ? 1 : 0;
    exists = 0;
    if ((e = dct->QueryDictExists(hDct, "compounds_feature_key", &exists)) != 0) return e;
    r->hasFeatureKey = exists != 0 ? 1 : 0;
  }
  // This has to come before the trees, because setIGTreeInfo resolves mapped features against the
  // finished list.
  if (r->hasFeatureMap != 0 && (e = hlp_FeatureMap(r, hDct, dct)) != 0) return e;
  if (trees > 0xFFFF) trees = 0xFFFF;
  r->trees = static_cast<StatCompTree *>(tts_kx_heap_Calloc(r->owner->pHeap, trees, sizeof(StatCompTree)));
  if (r->trees == nullptr) return hlp_NoMemory(r);
  // Set before any tree is built. The array is zeroed, so the unload can go over all slots even if
  // loading stops at the first.
  r->numTrees = (TAMR_U16)trees;
  TAMR_U16 index = 0;
  for (TAMR_U16 i = 0; i < r->numRules; ++i)
    for (unsigned l = 0; l < 3; ++l) {
      const StatCompPairList *p = hlp_Lists(r->rules[i], l);
      for (TAMR_U16 k = 0; k < p->count && index < trees; ++k) {
        if (tts_kx_cstdlib_strcmp(tts_kx_statcomp_Str(r, p->pairs[k].key), "IGTREE") != 0) continue;
        if ((e = setIGTreeInfo(hRsrc, r, index++, tts_kx_statcomp_Str(r, p->pairs[k].value), hDct, dct)) != 0)
          return e;
      }
    }
  // Level tables: the setting "IGTREE_<name>", a '_'-separated list of numbers.
  for (TAMR_U16 t = 0; t < r->numTrees; ++t) {
    StatCompTree &tree = r->trees[t];
    for (TAMR_U16 s = 0; s < r->numSettings; ++s) {
      const char *key = tts_kx_statcomp_Str(r, r->settings[s].key);
      // The part after the prefix of seven characters must equal the tree's name. The first
      // setting that fits is used and the rest are skipped.
      if (tts_kx_cstdlib_strncmp(key, "IGTREE_", 7) != 0 || tts_kx_cstdlib_strcmp(key + 7, tree.name) != 0) continue;
      const char *value = tts_kx_statcomp_Str(r, r->settings[s].value);
      // "2_0_1" gives levels 2, 0 and 1 for the first three words of a run; positions without a
      // number keep 0. A piece that does not start with a number ends the list, since strtol then
      // does not move forward.
      for (unsigned k = 0; k < STATCOMP_MAX_LEVELS && value != nullptr && *value != 0; ++k) {
        char *end = nullptr;
        tree.levels[k] = (TAMR_S16)tts_kx_cstdlib_strtol(value, &end, 10);
        if (end == value) break;
        value = *end == '_' ? end + 1 : end;
      }
      break;
    }
  }
  return 0;
}

// Loads in stages that depend on each other: language code, chunks, index check, rule classes,
// abbreviation endings, lexicon name buffers, and finally the trees. Counters and the window grow
// from their present values, so the rule set has to start out zeroed or freshly unloaded. Nothing
// is released on failure; that is left to the unload.
TAMR_ERROR hlp_Load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatCompRules *r, KX_HSAFE hDct, const IFeDctLkp *dct) {
  char name[128];
  TAMR_ERROR e = 0;
  {
    const char *lang = nullptr;
    if ((e = tts_kx_paramc_ParamGetStr(owner->pParamc, "langcode", &lang)) != 0) return e;
    char code[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 3 && lang[i] != 0; ++i) code[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lang[i]);
    // The code is cut to three letters and lowercased, so "ENU" becomes "enu" and the file item
    // "enu/statcomp". The parameter is written back because setIGTreeInfo reads it again and uses
    // it as it stands in the models' names.
    if (tts_kx_cstdlib_strcmp(code, lang) != 0 &&
        (e = tts_kx_paramc_ParamSetStr(owner->pParamc, "langcode", code)) != 0)
      return e;
    char item[16];
    tts_kx_cstdlib_memcpy(item, code, 4);
    tts_kx_auxil_strlcat(item, "/statcomp", sizeof item);
    if ((e = tts_kx_brokeraux_ComposeBrokerString(owner, item, KX_BRKAUX_FRONTEND, 1, code, nullptr, nullptr, name,
                                                  sizeof name)) != 0)
      return e;
  }
  KxBrkData *probe = nullptr;
  // Opened only to see whether the data exists and closed again at once. If it does not, the
  // broker's own error is returned and the reader is not tried.
  if ((e = tts_kx_brk_DataOpenEx(owner->pBroker, name, 1, &probe)) != 0) return e;
  tts_kx_brk_DataClose(owner->pBroker, probe);
  char form[8] = "SCMP";
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kScmpVersion, &reader)) != 0)
    return hlp_ReaderCode(r, e);
  TAMR_ERROR walk = 0;
  for (;;) {
    char id[8] = {0};
    TAMR_U32 size = 0;
    const TAMR_ERROR c = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (c != 0) {
      // Not found is how the reader reports the end of the chunks, so it ends the loop without an
      // error.
      if (tts_kx_err_Cause(c) != KX_ERR_NOT_FOUND) walk = hlp_ReaderCode(r, c);
      break;
    }
    walk = hlp_ReadChunk(r, reader, id, size);
    // The chunk is closed even if reading it failed, and the first error is the one that is kept.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (walk == 0) walk = closed;
    if (walk != 0) break;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (walk != 0) return walk;
  r->defOrt = STATCOMP_DEF_ORT;
  r->defPos = STATCOMP_DEF_POS;
  r->defTok = STATCOMP_DEF_TOK;
  // Everything below turns indices into strings, so this check must stay ahead of it.
  if (!hlp_IndicesFit(r)) {
    hlp_Trace(r, "compound rule file refers to strings, patterns or definitions it does not hold");
    return kMod->errFailed;
  }
  size_t longestLexicon = 0;
  for (TAMR_U16 i = 0; i < r->numRules; ++i) {
    const StatCompRule &x = r->rules[i];
    const size_t n = tts_kx_cstdlib_strlen(tts_kx_statcomp_Str(r, x.lexicon));
    if (n > longestLexicon) longestLexicon = n;
    const TAMR_U32 kind = tts_kx_statcomp_LabelKind(tts_kx_statcomp_Str(r, x.label));
    if (kind == 1) ++r->numHyphenRules;
    if (kind == 2) ++r->numOpenRules;
    if (x.numWordTypes > STATCOMP_MAX_WORDS) {
      tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_MAX_WORDS, "%s%s", "maximum words",
                           "16");
      return kMod->errFailed;
    }
    // The window ends up as the largest number of word types any rule has.
    if (x.numWordTypes > r->window) r->window = x.numWordTypes;
  }
  KxHeap *heap = owner->pHeap;
  if (r->numHyphenRules > 0 &&
      (r->hyphenRules = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, r->numHyphenRules * sizeof(TAMR_U16)))) ==
          nullptr)
    return hlp_NoMemory(r);
  if (r->numOpenRules > 0 &&
      (r->openRules = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(heap, r->numOpenRules * sizeof(TAMR_U16)))) == nullptr)
    return hlp_NoMemory(r);
  TAMR_U16 h = 0, o = 0;
  // Repeats the classification of the first pass to fill the arrays sized by it, so both passes
  // must use the same test. Labels COMPOUND1, HYPHEN_A, COMPOUND2 give open rules 0 and 2 and
  // hyphen rule 1; the order of the file is kept.
  for (TAMR_U16 i = 0; i < r->numRules; ++i) {
    const TAMR_U32 kind = tts_kx_statcomp_LabelKind(tts_kx_statcomp_Str(r, r->rules[i].label));
    if (kind == 1) r->hyphenRules[h++] = i;
    if (kind == 2) r->openRules[o++] = i;
  }
  hlp_Trace(r, "%d OPEN RULES", r->numOpenRules);
  for (TAMR_U16 i = 0; i < r->numOpenRules; ++i)
    hlp_Trace(r, "label=%s (%d words)", tts_kx_statcomp_Str(r, r->rules[r->openRules[i]].label),
              r->rules[r->openRules[i]].member.count);
  hlp_Trace(r, "%d HYPHENATED RULES", r->numHyphenRules);
  for (TAMR_U16 i = 0; i < r->numHyphenRules; ++i)
    hlp_Trace(r, "label=%s (%d words)", tts_kx_statcomp_Str(r, r->rules[r->hyphenRules[i]].label),
              r->rules[r->hyphenRules[i]].member.count);
  if ((e = hlp_AbbrEndings(r, hDct, dct)) != 0) return e;
  // Both buffers get the same size, derived from the longest lexicon name. If no rule names a
  // lexicon they are not allocated and stay null.
  if (longestLexicon > 0) {
    r->lexNameSize = (TAMR_U32)longestLexicon + 11;
    r->lexFirst = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, r->lexNameSize));
    r->lexLast = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, r->lexNameSize));
    if (r->lexFirst == nullptr || r->lexLast == nullptr) return hlp_NoMemory(r);
  }
  // Comes last because the trees are found through strings of the rules and settings, which are
  // valid only after the index check.
  return hlp_Trees(hRsrc, r, hDct, dct);
}

}  // namespace

size_t tts_kx_statcomp_Format(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = tts_kx_log_VFormat(buffer, size, format, args, false);
  va_end(args);
  return n;
}

const char *tts_kx_statcomp_Str(const StatCompRules *rules, TAMR_U32 index) {
  return tts_kx_rulefile_Str(&rules->strs, index);
}

// Sorts labels by prefix: 1 for HYPHEN, 2 for COMPOUND, 0 for the rest. The label has to be longer
// than the prefix, so "HYPHEN_A" gives 1 but a bare "HYPHEN" gives 0, and such a rule enters
// neither list. Case matters.
TAMR_U32 tts_kx_statcomp_LabelKind(const char *label) {
  if (label == nullptr) return 0;
  const size_t n = tts_kx_cstdlib_strlen(label);
  if (n > 6 && tts_kx_cstdlib_strncmp(label, "HYPHEN", 6) == 0) return 1;
  if (n > 8 && tts_kx_cstdlib_strncmp(label, "COMPOUND", 8) == 0) return 2;
  return 0;
}

// Appends nothing to an old list: it expects an empty one and overwrites the pointer. On failure
// the rules read so far, with the broken one, stay in the list and the caller frees them with
// freeRULEREGEXES.
TAMR_ERROR readRULEREGEXES(KxHeap *heap, KxLog *log, KxByteReader *bytes, StatCompRuleList *list) {
  const TAMR_U32 n = bytes->U16();
  if (!bytes->ok) return kMod->errFailed;
  if (n == 0) return 0;
  list->rules = static_cast<RULE_TRule *>(tts_kx_heap_Calloc(heap, n, sizeof(RULE_TRule)));
  if (list->rules == nullptr) return tts_kx_rulefile_NoMemory(kMod, log);
  for (TAMR_U32 i = 0; i < n; ++i) {
    list->count = (TAMR_U16)(i + 1);
    const TAMR_ERROR e = readRULE(kMod, heap, log, bytes, &list->rules[i]);
    if (e != 0) return e;
  }
  return 0;
}

void freeRULEREGEXES(KxHeap *heap, StatCompRuleList *list) {
  for (TAMR_U16 i = 0; i < list->count; ++i) freeSTATPOSRULE_TRule(heap, &list->rules[i]);
  tts_kx_heap_Free(heap, list->rules);
  list->rules = nullptr;
  list->count = 0;
}

// The owner is set first, since tracing and allocation go through it and the unload does nothing
// without it. The definition count is needed by the index check. After an error the caller still
// has to unload to release what was read.
TAMR_ERROR tts_kx_statcomp_rules_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatCompRules *rules, KX_HSAFE hDct,
                                      const IFeDctLkp *dct) {
  rules->owner = owner;
  rules->defCount = STATCOMP_DEF_COUNT;
  rules->wideScope = 1;
  hlp_Trace(rules, "loading StatCOMP rules");
  return hlp_Load(hRsrc, owner, rules, hDct, dct);
}

// Releases whatever a complete or partial load left behind. Each pointer and count is cleared
// after it is freed, so the call can be repeated, also after it stopped early with an error from a
// string table or a model. The owner stays set.
TAMR_ERROR tts_kx_statcomp_rules_unload(StatCompRules *rules) {
  if (rules->owner == nullptr) return 0;
  KxHeap *heap = rules->owner->pHeap;
  TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, &rules->rest);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->strs);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->regx);
  if (e != 0) return e;
  hlp_FreeRules(rules);
  tts_kx_heap_Free(heap, rules->hyphenRules);
  tts_kx_heap_Free(heap, rules->openRules);
  rules->hyphenRules = rules->openRules = nullptr;
  rules->numHyphenRules = rules->numOpenRules = 0;
  tts_kx_heap_Free(heap, rules->settings);
  rules->settings = nullptr;
  rules->numSettings = 0;
  hlp_FreeMaps(rules);
  for (TAMR_U16 i = 0; i < rules->numAbbrEndings; ++i) tts_kx_heap_Free(heap, rules->abbrEndings[i]);
  tts_kx_heap_Free(heap, rules->abbrEndings);
  rules->abbrEndings = nullptr;
  rules->numAbbrEndings = 0;
  tts_kx_heap_Free(heap, rules->lexFirst);
  tts_kx_heap_Free(heap, rules->lexLast);
  rules->lexFirst = rules->lexLast = nullptr;
  for (TAMR_U16 t = 0; t < rules->numTrees; ++t) {
    StatCompTree &tree = rules->trees[t];
    tts_kx_heap_Free(heap, tree.name);
    tree.name = nullptr;
    if (tree.model != nullptr) {
      // The model gives up its own contents before its memory is freed. If that fails, the pointer
      // is kept and the remaining trees stay loaded.
      if ((e = tts_kx_igtree_Deinit(rules->owner, tree.model)) != 0) return e;
      tts_kx_heap_Free(heap, tree.model);
      tree.model = nullptr;
    }
    // Only the counted names exist. The array is freed on its own below, as it can be there with a
    // count of zero.
    for (TAMR_U16 k = 0; k < tree.numKeyNames; ++k) tts_kx_heap_Free(heap, tree.keyNames[k]);
    tts_kx_heap_Free(heap, tree.keyNames);
    tts_kx_heap_Free(heap, tree.fieldOffsets);
    tts_kx_heap_Free(heap, tree.features);
    tree.keyNames = nullptr;
    tree.fieldOffsets = nullptr;
    tree.features = nullptr;
    tree.numKeyNames = tree.numFeatures = 0;
  }
  tts_kx_heap_Free(heap, rules->trees);
  rules->trees = nullptr;
  rules->numTrees = 0;
  for (TAMR_U16 i = 0; i < rules->numMappings; ++i) {
    tts_kx_heap_Free(heap, rules->mappings[i].name);
    tts_kx_heap_Free(heap, rules->mappings[i].value);
  }
  tts_kx_heap_Free(heap, rules->mappings);
  rules->mappings = nullptr;
  rules->numMappings = 0;
  rules->mappingsLoaded = 0;
  // Has to go back to zero, because a later load only ever raises it.
  rules->window = 0;
  return 0;
}

// Reads two trace levels and the scope switch. A parameter that is missing or empty is no error
// and leaves the trace level as it was; other lookup errors end the call.
TAMR_ERROR tts_kx_statcomp_setParams(RsrcRecord *owner, StatCompRules *rules) {
  struct {
    const char *name;
    TAMR_U16 *level;
  } levels[] = {{"statcompdetailtrace", &rules->detailTrace}, {"statcompsrctrace", &rules->srcTrace}};
  for (const auto &l : levels) {
    const char *text = nullptr;
    const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, l.name, &text);
    if (e != 0 && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
    if (e == 0 && text != nullptr && text[0] != 0) *l.level = (TAMR_U16)tts_kx_cstdlib_strtoul(text, nullptr, 10);
  }
  const char *text = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, "statcompwidescope", &text);
  if (e != 0 && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
  // Wide scope is on unless the parameter is present and reads as zero. "0" turns it off and an
  // empty text leaves it on; a text without digits also reads as zero and turns it off.
  rules->wideScope = e == 0 && text != nullptr && text[0] != 0 && tts_kx_cstdlib_strtol(text, nullptr, 10) == 0 ? 0 : 1;
  return 0;
}

// Appends text to a heap string that starts as null. It grows by at least 128 bytes, so many short
// pieces do not each reallocate: a first text of 10 characters gives a capacity of 129. The text
// must not lie inside the buffer, which may move.
TAMR_ERROR tts_kx_statcomp_add2Str(RsrcRecord *owner, char **buffer, TAMR_U16 *capacity, const char *text) {
  const size_t used = *buffer != nullptr ? tts_kx_cstdlib_strlen(*buffer) : 0;
  const size_t n = tts_kx_cstdlib_strlen(text);
  if (*buffer == nullptr || used + n + 1 > *capacity) {
    size_t missing = used + n + 1 - (*buffer != nullptr ? *capacity : 0);
    if (missing < 128) missing = 128;
    const size_t bigger = (size_t)(*buffer != nullptr ? *capacity : 0) + missing + 1;
    // The capacity is kept in 16 bits, so a larger size is refused as out of memory; the buffer
    // and its contents stay as they were.
    if (bigger > 0xFFFF) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(owner->pHeap, *buffer, bigger));
    if (grown == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
    if (*buffer == nullptr) grown[0] = 0;
    *buffer = grown;
    *capacity = (TAMR_U16)bigger;
  }
  tts_kx_cstdlib_memcpy(*buffer + used, text, n + 1);
  return 0;
}

// ---- Matching ----

namespace {

// The matcher sees the compound sentence through one string: the one the
// entry's domain and definition pick, handed over as the sentence text.
struct PickedString {
  // Borrowed from the model and valid only during one call of the matcher.
  const char *str;
};
const char *hlp_PickedText(const void *s) { return static_cast<const PickedString *>(s)->str; }
TAMR_U16 hlp_PickedWords(const void *) { return 0; }
// Filled by position. Only the word count, fixed at zero, and the sentence text are provided, so
// entries must not lead the matcher to the null slots; the definition ids and the masked flags set
// up in the context matcher serve this.
const RuleSentenceOps kPickedOps = {hlp_PickedWords, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,         hlp_PickedText, nullptr, nullptr};

const char *hlp_DefName(const StatCompRules *r, TAMR_U16 def) {
  const char *n = tts_kx_statcomp_Str(r, def);
  return n != nullptr ? n : "?";
}

void hlp_MatchTrace(const StatCompRules *r, TAMR_U16 level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void hlp_MatchTrace(const StatCompRules *r, TAMR_U16 level, const char *format, ...) {
  // The level is compared with the rule set's own detail setting, not with the log's level as
  // hlp_Trace does.
  if (r->detailTrace < level) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(r->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

}  // namespace

// Appends each entry as definition, pattern index and source text, with '!' in front if negated,
// such as "![POS 3(N.*)] ". It does not clear the buffer, so several contexts can be joined in one
// line. A null context adds nothing.
TAMR_ERROR logSTATCOMPCONTEXT_TRule(RuleTraceBuf *trace, const StatCompRules *rules, const RULECONTEXT_TRule *ctx) {
  TAMR_ERROR e = 0;
  for (TAMR_U16 i = 0; ctx != nullptr && e == 0 && i < ctx->count; ++i) {
    const REGEX_TRule &x = ctx->entries[i];
    const char *source = tts_kx_rulefile_Str(&rules->rest, x.regexIdx);
    char piece[256];
    tts_kx_statcomp_Format(piece, sizeof piece, "%s[%s %d(%s)] ", (x.flags & RULE_FLAG_NEGATE) != 0 ? "!" : "",
                      hlp_DefName(rules, x.defMapIdx), x.regexIdx, source != nullptr ? source : "");
    e = tts_kx_rulefile_Append(kMod, rules->owner->pHeap, rules->owner->pLog, trace, piece);
  }
  return e;
}

// All entries of a context must hold; the first that does not ends the test with matched at 0, and
// an empty context holds by itself. The domain of ruleDef decides which string an entry is
// compared with, and the two windows are reset on each call. The return value reports errors only,
// not a missed match.
TAMR_ERROR tts_kx_matchSTATCOMPCONTEXT_TRule(const char *name, RuleTraceBuf *trace, StatCompRules *rules,
                                             const StatCompModel *sent, const RULECONTEXT_TRule *ctx,
                                             RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex,
                                             TAMR_U32 contextType) {
  *matched = 0;
  ruleDef->left_window = ruleDef->right_window = 0;
  if (rules->detailTrace >= 1 && trace != nullptr) {
    if (trace->text != nullptr) trace->text[0] = 0;
    const TAMR_ERROR e = logSTATCOMPCONTEXT_TRule(trace, rules, ctx);
    if (e != 0) return e;
    hlp_MatchTrace(rules, 1, "         %s %s", name, trace->text != nullptr ? trace->text : "");
    if (trace->text != nullptr) trace->text[0] = 0;
  }
  if (ctx == nullptr || ctx->count == 0) {
    *matched = 1;
    return 0;
  }
  RuleMatchSet set{};
  set.module = kMod;
  set.heap = rules->owner->pHeap;
  set.log = rules->owner->pLog;
  set.traceLevel = rules->detailTrace;
  set.defOrt = set.defPos = set.defPhr = 0xFFFF;  // every entry reads the picked string
  set.strs = &rules->strs;
  set.rest = &rules->rest;
  set.regx = &rules->regx;
  set.pcre = rules->pcre;
  const TAMR_U32 w = ruleDef->wordIdx, n = sent != nullptr ? sent->numWords : 0;
  for (TAMR_U16 i = 0; i < ctx->count; ++i) {
    // A copy, so that masking the flags does not alter the loaded rule.
    REGEX_TRule entry = ctx->entries[i];
    entry.flags &= RULE_FLAG_NEGATE;  // no directives or flag tests in compound rules
    const TAMR_U16 def = entry.defMapIdx;
    const char *str = nullptr;
    bool miss = false;
    if (ruleDef->domain == STATCOMP_DOMAIN_SINGLE_POS) {
      // Picks the neighbour the context speaks of. In a sentence of three words with wordIdx 2,
      // LEFT looks at word 1, CUR at word 2, and RIGHT has no word to look at.
      TAMR_U32 target = w;
      if (contextType == RULE_TYPE_LEFT && w > 0) target = w - 1;
      else if (contextType == RULE_TYPE_RIGHT && w + 1 < n) target = w + 1;
      else if (contextType != RULE_TYPE_CUR || w >= n) {
        hlp_MatchTrace(rules, 1, "context not found. rule not applicable. RETURN WZ_FALSE");
        // Being outside the sentence fails the whole context, even for a negated entry. This
        // differs from a missing string, which negation turns into a match.
        return 0;
      }
      // In this domain an entry can only test the POS of one word; any other definition counts as
      // a miss.
      if (def != rules->defPos) {
        hlp_MatchTrace(rules, 1, "ERROR : expected POS(idx) rule");
        miss = true;
      } else if ((str = sent->words[target].pos) == nullptr) {
        hlp_MatchTrace(rules, 1, "ERROR : no POS string to match");
        miss = true;
      }
    } else if (ruleDef->domain == STATCOMP_DOMAIN_MW_POS_OR_ORTH) {
      const char *what = nullptr;
      // The definition selects one of three strings for the whole compound. The context type plays
      // no part in the choice here, so LEFT, CUR and RIGHT entries with the same definition read
      // the same text.
      if (def == rules->defOrt) str = sent->ort, what = "ORT";
      else if (def == rules->defPos) str = sent->posStr, what = "POS";
      else if (def == rules->defTok) str = sent->tokFlag, what = "TOK";
      if (what == nullptr) {
        hlp_MatchTrace(rules, 1, "NULL STR FOUND - no match");
        miss = true;
      } else if (str == nullptr) {
        hlp_MatchTrace(rules, 1, "ERROR : no %s string to match", what);
        miss = true;
      }
    } else {
      hlp_MatchTrace(rules, 1, "NULL STR FOUND - no match");
      miss = true;
    }
    hlp_MatchTrace(rules, 2,
                   "ruleDef[domain=%s(%d) wordIdx=%d left_window=%d right_window=%d] defMapIdx=%s(%d) "
                   "bNegateMatch=%d",
                   ruleDef->domain < 3 ? STATCOMPDOMAIN2STRING[ruleDef->domain] : "?", ruleDef->domain, w,
                   ruleDef->left_window, ruleDef->right_window, hlp_DefName(rules, def), def,
                   (entry.flags & RULE_FLAG_NEGATE) != 0 ? 1 : 0);
    TAMR_U32 ok = 0;
    if (miss) {
      // A missing string is a failed match, which a negated entry accepts.
      ok = (entry.flags & RULE_FLAG_NEGATE) != 0 ? 1 : 0;
      if (ok != 0) *matchedRegex = entry.regexIdx;
    } else {
      const PickedString picked{str};
      const RuleSentence s{&kPickedOps, &picked};
      // The matcher gets a RuleDef of its own with a domain it knows, as the compound domains are
      // this module's. The caller's ruleDef is not touched by it. The negate flag is still in the
      // entry, so negation is left to the matcher in this branch.
      RuleDef d{RULE_DOMAIN_PHRASETYPEPOSANDORT, ruleDef->wordIdx, 0, 0};
      const TAMR_ERROR e = matchREGEX_TRule(&set, &s, &entry, &d, &ok, matchedRegex, contextType);
      if (e != 0) return e;
    }
    if (ok == 0) return 0;
  }
  *matched = 1;
  return 0;
}

// A rule matches if its left, current and right contexts all hold, tried in that order and ended
// by the first failure. A rule with three empty contexts matches everywhere. On any error matched
// stays 0.
TAMR_ERROR tts_kx_statcomp_matchRule(TAMR_U32 traceSwitch, RuleTraceBuf *trace, StatCompRules *rules,
                                     const StatCompModel *sent, RuleDef *ruleDef, const RULE_TRule *rule,
                                     TAMR_U32 *matched) {
  *matched = 0;
  // The full rule is traced only if the caller asks for it as well as the detail level; the
  // individual contexts are traced by the detail level alone.
  if (rules->detailTrace >= 1 && trace != nullptr && traceSwitch != 0) {
    if (trace->text != nullptr) trace->text[0] = 0;
    static const char *const kSep = " _ ";
    TAMR_ERROR e = 0;
    for (unsigned c = 0; c < 3 && e == 0; ++c) {
      if (c > 0) e = tts_kx_rulefile_Append(kMod, rules->owner->pHeap, rules->owner->pLog, trace, kSep);
      if (e == 0) e = logSTATCOMPCONTEXT_TRule(trace, rules, &rule->ctx[c]);
    }
    if (e != 0) return e;
    hlp_MatchTrace(rules, 1, "       <%s>", trace->text != nullptr ? trace->text : "");
    if (trace->text != nullptr) trace->text[0] = 0;
  }
  struct Step {
    TAMR_U32 ctx, type;
    const char *name;
  };
  // Ties the index of each context in the rule to the type code the matcher expects and to the
  // name shown in the trace.
  constexpr Step kSteps[] = {{RULE_CTX_LEFT, RULE_TYPE_LEFT, "LEFT"},
                             {RULE_CTX_CUR, RULE_TYPE_CUR, "CUR"},
                             {RULE_CTX_RIGHT, RULE_TYPE_RIGHT, "RIGHT"}};
  // The context matcher needs a place for the pattern that matched; it is not passed on to the
  // caller.
  TAMR_U32 regex = 0;
  for (const Step &s : kSteps) {
    const RULECONTEXT_TRule &c = rule->ctx[s.ctx];
    // An empty context would hold anyway; skipping it also keeps it out of the trace.
    if (c.count == 0) continue;
    TAMR_U32 ok = 0;
    const TAMR_ERROR e = tts_kx_matchSTATCOMPCONTEXT_TRule(s.name, trace, rules, sent, &c, ruleDef, &ok, &regex, s.type);
    if (e != 0) return e;
    if (ok == 0) return 0;
  }
  *matched = 1;
  return 0;
}
