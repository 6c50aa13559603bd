// Reading, parameters and freeing of the PandP rule set. Chunks of form
// "PANP", in any order (others are skipped); numbers little-endian, fields
// unaligned; "2n" is a two-part number (u16 integer part, u16 fraction
// digits), "rx" a regex entry (three u16), "rule" three contexts, "map" a
// typed map list (u16 n, n u16 types, then per item: type 1 rx + u32
// target, else u32 source + u32 target):
//
//   "CFIG"  3 x u16
//   "STSE"  u16 n; n x {u32 key, u32 value}
//   "PAUD"  u16 n; n x {u32 name, 2n}
//   "DEFM"  u16 t; u16 w; w x u32 name; (t - w) x {u32 key, u32 name}
//   "RTAG", "STAG", "TPOS"  tagged rules (rulefile.h)
//   "TDEF", "CMPD"  map
//   "GENR"  u16 n; n x {rule, 2n}
//   "TOKR"  u16 weight; u16 n; n x {rule; u16 k; k x {rule, 2n};
//           u16 k; k x {rule, u16 operator, 2n}}
//   "PWGT"  u16 n; n x {u32, 2n, u16 first, u16 end}; u16 n; n x {rule, 2n};
//           2n; u16 n; n x {rx, 2n}; 2n; u16 n; n x {2n key, 2n value, u16 op}
//   "NUMS"  u16 n; n x {u32 name, 2n}
//   "PROM"  u16 n; n x u32 tag; u16 m; m x rule
//   "MSDF"  u16 flag; 3 x map
//   "PHRT"  u16 n; n x u32 name; n x {u16 m; m x rule}
//   "REGX", "STRS", "REST"  string tables (rulefile.h)
//
// Every string, pattern, definition and rule index is checked against its
// table once all chunks are read; a file whose indices do not fit is refused.
#include "frontend/prosody/pandp_rules.h"

#include <stdint.h>

#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Finds, reads, checks and releases the rule set that the PandP passes work from. tts_kx_usePandP
// merely probes for a file, while tts_kx_readPandPRules opens it, hands its chunks to the readers,
// resolves the well-known definitions, checks the indices and then takes over thresholds and
// compound settings. tts_kx_setParams comes after that, since it overrides values from the file.
// All tables hang off one PandPRules, whose owner supplies heap and log. After a failed read the
// tables filled so far remain there until tts_kx_freePandPRules releases them.
const RuleFileModule tts_kx_ruleFileFePhrasing = {&tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY,
                                                  KX_PHRASING_ERR_NO_MEMORY, KX_PHRASING_ERR_FAILED,
                                                  KX_PHRASING_ERR_INVALID_ARG};

// The position in this list is the index into thresholds and defaultThresholds, and the parameter
// names in tts_kx_setParams follow the same order. A change in one place has to be made in all of
// them.
const char *const kPandPThresholdNames[PANDP_THRESHOLD_COUNT] = {
    "threshold_weak_bnd", "threshold_bnd_val_weak", "threshold_bnd_val_strong", "threshold_weak_frag",
    "prevFactor",         "nextFactor",             "bndFactor"};

namespace {

constexpr TAMR_U32 kPanpVersion = 0x00020306;  // 6.3.2
const RuleFileModule *const kMod = &tts_kx_ruleFileFePhrasing;
// hlp_Name gets a bare pointer and takes this as its size, so a buffer passed for a name must be
// this long.
constexpr TAMR_U32 kBrokerSize = 128;

void hlp_Trace(const PandPRules *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const PandPRules *r, const char *format, ...) {
  if (!tts_kx_log_Accepts(r->owner->pLog, 5)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(r->owner->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const PandPRules *r) { return tts_kx_rulefile_NoMemory(kMod, r->owner->pLog); }
// Gives the failure code its trace line; hlp_ReadChunkData sends the failures of the single
// readers through here.
TAMR_ERROR hlp_Malformed(const PandPRules *r, const char *id) {
  hlp_Trace(r, "PandP chunk %s does not fit its bytes", id);
  return kMod->errFailed;
}

template <typename T>
T *hlp_Array(const PandPRules *r, TAMR_U32 n) {
  // Null stands for both an empty table and a failed allocation, so callers have to look at n as
  // well. The memory is zeroed, which lets a half-filled table be freed: entries not yet read hold
  // null pointers and zero counts.
  if (n == 0) return nullptr;
  return static_cast<T *>(tts_kx_heap_Calloc(r->owner->pHeap, n, sizeof(T)));
}

FLOATSUR readTWOPARTNUM(KxByteReader *b) {
  FLOATSUR v;
  // The integer part is read in its own statement. Two reads inside one argument list could run in
  // either order and swap the parts.
  const TAMR_U32 i = b->U16();
  tts_kx_FLOATSUR_SET_INT(&v, i, b->U16());
  return v;
}

REGEX_TRule readREGEX(KxByteReader *b) {
  REGEX_TRule x;
  x.defMapIdx = (TAMR_U16)b->U16();
  x.regexIdx = (TAMR_U16)b->U16();
  // The field takes two bytes in the file, but only the low byte is kept.
  x.flags = (uint8_t)(b->U16() & 0xFF);
  return x;
}

// A count followed by at least `minSize` bytes per element.
bool hlp_Count(KxByteReader *b, TAMR_U32 minSize, TAMR_U32 *n) {
  *n = b->U16();
  // Refuses a count that the rest of the chunk can't hold before memory is taken for it: 3
  // elements of at least 8 bytes need 24 bytes left. For elements of varying length this is a
  // lower bound, so later reads must still be checked.
  return b->ok && (uint64_t)*n * minSize <= (uint64_t)b->size - b->pos;
}

TAMR_ERROR hlp_ReadMapList(PandPRules *r, KxByteReader *b, PandPMapList *list) {
  TAMR_U32 n = 0;
  // Ten bytes are two for the type and eight for the shorter kind of item, a source and a target.
  if (!hlp_Count(b, 10, &n)) return kMod->errFailed;
  // The types stand together ahead of the items, so they are fetched as one block and looked up
  // while the items are read.
  const unsigned char *types = b->Bytes(2 * n);
  if (n == 0) return 0;
  if ((list->items = hlp_Array<PandPMapItem>(r, n)) == nullptr) return hlp_NoMemory(r);
  list->count = (TAMR_U16)n;
  for (TAMR_U32 i = 0; i < n; ++i) {
    PandPMapItem &item = list->items[i];
    item.type = (TAMR_U16)tts_kx_byte_LeU16(types + 2 * i);
    if (item.type == 1) {
      item.regex.entry = readREGEX(b);
      item.regex.target = b->U32();
    } else {
      item.str.source = b->U32();
      item.str.target = b->U32();
    }
  }
  return b->ok ? 0 : kMod->errFailed;
}

// Items hold indices and no memory of their own, so one free is enough. The reset lets the list be
// read again.
void hlp_FreeMapList(KxHeap *heap, PandPMapList *list) {
  tts_kx_heap_Free(heap, list->items);
  *list = PandPMapList{};
}

// Expects an empty table and a count of zero, since the count is raised in steps.
TAMR_ERROR hlp_ReadRules(PandPRules *r, KxByteReader *b, RULE_TRule **rules, TAMR_U16 *count) {
  TAMR_U32 n = 0;
  if (!hlp_Count(b, 6, &n)) return kMod->errFailed;
  if (n == 0) return 0;
  if ((*rules = hlp_Array<RULE_TRule>(r, n)) == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i) {
    // Counted before it is read, so that a rule that fails halfway is still covered by
    // hlp_FreeRules.
    ++*count;
    const TAMR_ERROR e = readRULE(kMod, r->owner->pHeap, r->owner->pLog, b, &(*rules)[i]);
    if (e != 0) return e;
  }
  return 0;
}

void hlp_FreeRules(KxHeap *heap, RULE_TRule **rules, TAMR_U16 *count) {
  for (TAMR_U16 i = 0; *rules != nullptr && i < *count; ++i) freeSTATPOSRULE_TRule(heap, &(*rules)[i]);
  tts_kx_heap_Free(heap, *rules);
  *rules = nullptr;
  *count = 0;
}

// {rule, 2n} records.
TAMR_ERROR hlp_ReadNumRules(PandPRules *r, KxByteReader *b, MAPRULE2NUM_TRule **rules, TAMR_U16 *count) {
  TAMR_U32 n = 0;
  // Six bytes for the smallest rule and four for the number.
  if (!hlp_Count(b, 10, &n)) return kMod->errFailed;
  if (n == 0) return 0;
  if ((*rules = hlp_Array<MAPRULE2NUM_TRule>(r, n)) == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i) {
    // Raised first for the same reason as in hlp_ReadRules: the contexts of a partly read rule
    // must be found when freeing.
    ++*count;
    const TAMR_ERROR e = readRULE(kMod, r->owner->pHeap, r->owner->pLog, b, &(*rules)[i].rule);
    if (e != 0) return e;
    (*rules)[i].value = readTWOPARTNUM(b);
  }
  return b->ok ? 0 : kMod->errFailed;
}

void hlp_FreeNumRules(KxHeap *heap, MAPRULE2NUM_TRule **rules, TAMR_U16 *count) {
  for (TAMR_U16 i = 0; *rules != nullptr && i < *count; ++i) tts_kx_freeMAPRULE2NUM_TRule(heap, &(*rules)[i]);
  tts_kx_heap_Free(heap, *rules);
  *rules = nullptr;
  *count = 0;
}

// {u32 name, 2n} records.
TAMR_ERROR hlp_ReadNamed(PandPRules *r, KxByteReader *b, PandPNamedNumber **out, TAMR_U16 *count) {
  TAMR_U32 n = 0;
  // Records have a fixed size of eight bytes, so this one test covers the whole loop.
  if (!hlp_Count(b, 8, &n)) return kMod->errFailed;
  if (n == 0) return 0;
  if ((*out = hlp_Array<PandPNamedNumber>(r, n)) == nullptr) return hlp_NoMemory(r);
  *count = (TAMR_U16)n;
  for (TAMR_U32 i = 0; i < n; ++i) {
    (*out)[i].name = b->U32();
    (*out)[i].value = readTWOPARTNUM(b);
  }
  return 0;
}

// Each set nests two further tables. The set is counted before its parts are read, and the word
// weights are counted one by one, so freeing after a failure reaches everything allocated so far.
TAMR_ERROR hlp_ReadTokenRuleSets(PandPRules *r, KxByteReader *b) {
  r->tokenEndWordBndWeight = (TAMR_U16)b->U16();
  TAMR_U32 n = 0;
  // Six bytes for the selection rule and two for each of the two inner counts.
  if (!hlp_Count(b, 10, &n)) return kMod->errFailed;
  if (n == 0) return 0;
  if ((r->tokenRuleSets = hlp_Array<PandPTokenRuleSet>(r, n)) == nullptr) return hlp_NoMemory(r);
  KxHeap *heap = r->owner->pHeap;
  for (TAMR_U32 i = 0; i < n; ++i) {
    PandPTokenRuleSet &set = r->tokenRuleSets[i];
    ++r->numTokenRuleSets;
    TAMR_ERROR e = readRULE(kMod, heap, r->owner->pLog, b, &set.selection);
    if (e == 0) e = hlp_ReadNumRules(r, b, &set.tokenRules, &set.numTokenRules);
    if (e != 0) return e;
    TAMR_U32 k = 0;
    // Six bytes for the rule, two for the operator and four for the number.
    if (!hlp_Count(b, 12, &k)) return kMod->errFailed;
    if (k == 0) continue;
    if ((set.wordWeights = hlp_Array<MAPRULE2NUMANDOPERATOR_TRule>(r, k)) == nullptr) return hlp_NoMemory(r);
    for (TAMR_U32 j = 0; j < k; ++j) {
      MAPRULE2NUMANDOPERATOR_TRule &w = set.wordWeights[j];
      ++set.numWordWeights;
      if ((e = readRULE(kMod, heap, r->owner->pLog, b, &w.rule)) != 0) return e;
      w.op = (TAMR_U16)b->U16();
      w.value = readTWOPARTNUM(b);
    }
  }
  return b->ok ? 0 : kMod->errFailed;
}

// Reads four tables and two factors in file order. The tables other than the weight rules own no
// nested memory, so their counts are set at once.
TAMR_ERROR hlp_ReadPhraseWeights(PandPRules *r, KxByteReader *b) {
  TAMR_U32 n = 0;
  if (!hlp_Count(b, 12, &n)) return kMod->errFailed;
  if (n != 0) {
    if ((r->weightGroups = hlp_Array<PandPWeightGroup>(r, n)) == nullptr) return hlp_NoMemory(r);
    r->numWeightGroups = (TAMR_U16)n;
    for (TAMR_U32 i = 0; i < n; ++i) {
      PandPWeightGroup &g = r->weightGroups[i];
      g.id = b->U32();
      g.factor = readTWOPARTNUM(b);
      // first and end select a half-open range of the weight rules. Those follow later in the
      // chunk, so the range is checked in hlp_IndicesFit.
      g.first = (TAMR_U16)b->U16();
      g.end = (TAMR_U16)b->U16();
    }
  }
  TAMR_ERROR e = hlp_ReadNumRules(r, b, &r->weightRules, &r->numWeightRules);
  if (e != 0) return e;
  r->posWeightFactor = readTWOPARTNUM(b);
  if (!hlp_Count(b, 10, &n)) return kMod->errFailed;
  if (n != 0) {
    if ((r->posWeightRules = hlp_Array<MMAPREGEX2NUM_TRule>(r, n)) == nullptr) return hlp_NoMemory(r);
    r->numPosWeightRules = (TAMR_U16)n;
    for (TAMR_U32 i = 0; i < n; ++i) {
      r->posWeightRules[i].entry = readREGEX(b);
      r->posWeightRules[i].value = readTWOPARTNUM(b);
    }
  }
  r->syllWeightFactor = readTWOPARTNUM(b);
  if (!hlp_Count(b, 10, &n)) return kMod->errFailed;
  if (n != 0) {
    if ((r->syllWeightRules = hlp_Array<MAPNUMNUM_TRule>(r, n)) == nullptr) return hlp_NoMemory(r);
    r->numSyllWeightRules = (TAMR_U16)n;
    for (TAMR_U32 i = 0; i < n; ++i) {
      MAPNUMNUM_TRule &s = r->syllWeightRules[i];
      s.key = readTWOPARTNUM(b);
      s.value = readTWOPARTNUM(b);
      s.op = (TAMR_U16)b->U16();
    }
  }
  return b->ok ? 0 : kMod->errFailed;
}

TAMR_ERROR hlp_ReadDefinitions(PandPRules *r, KxByteReader *b) {
  const TAMR_U32 t = b->U16(), w = b->U16();
  // The test w > t comes before the subtraction, which would wrap otherwise. With t 5 and w 3, the
  // names take 12 bytes and the two mappings 16, so 28 must be left.
  if (!b->ok || w > t || (uint64_t)w * 4 + (uint64_t)(t - w) * 8 > (uint64_t)b->size - b->pos)
    return kMod->errFailed;
  if (t == 0) return 0;
  if ((r->defNames = hlp_Array<TAMR_U32>(r, t)) == nullptr) return hlp_NoMemory(r);
  if (t > w && (r->defMappings = hlp_Array<PandPDefMapping>(r, t - w)) == nullptr) return hlp_NoMemory(r);
  // The counts are set once both arrays exist, so no count speaks for a missing array.
  r->numDefs = (TAMR_U16)t;
  r->numWordDefs = (TAMR_U16)w;
  for (TAMR_U32 i = 0; i < w; ++i) r->defNames[i] = b->U32();
  for (TAMR_U32 i = w; i < t; ++i) {
    r->defMappings[i - w].key = b->U32();
    // A mapped definition has its name in both tables, which lets defNames be indexed by all t
    // definitions.
    r->defMappings[i - w].name = r->defNames[i] = b->U32();
  }
  return 0;
}

TAMR_ERROR hlp_ReadPhraseTypes(PandPRules *r, KxByteReader *b) {
  TAMR_U32 n = 0;
  if (!hlp_Count(b, 6, &n)) return kMod->errFailed;
  if (n == 0) return 0;
  if ((r->phraseTypes = hlp_Array<PandPPhraseType>(r, n)) == nullptr) return hlp_NoMemory(r);
  // All types are counted before their rules are read; the zeroed ones not yet reached have no
  // rules to free.
  r->numPhraseTypes = (TAMR_U16)n;
  // The names of all types come first in the chunk and the rule lists after them, hence two loops.
  for (TAMR_U32 i = 0; i < n; ++i) r->phraseTypes[i].name = b->U32();
  for (TAMR_U32 i = 0; i < n; ++i) {
    const TAMR_ERROR e = hlp_ReadRules(r, b, &r->phraseTypes[i].rules, &r->phraseTypes[i].count);
    if (e != 0) return e;
  }
  return 0;
}

// Picks the reader by chunk id. A repeated chunk either replaces the earlier table, which is freed
// first, or is refused where the table is built up from nested parts.
TAMR_ERROR hlp_ReadChunkData(PandPRules *r, const char *id, const unsigned char *data, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  KxLog *log = r->owner->pLog;
  KxByteReader b{data, size, 0, true};
  auto is = [id](const char *name) { return tts_kx_cstdlib_strcmp(id, name) == 0; };
  TAMR_ERROR e = 0;
  if (is("CFIG")) {
    for (TAMR_U16 &v : r->cfig) v = (TAMR_U16)b.U16();
  } else if (is("STSE")) {
    TAMR_U32 n = 0;
    if (!hlp_Count(&b, 8, &n)) return hlp_Malformed(r, id);
    tts_kx_heap_Free(heap, r->settings);
    r->settings = hlp_Array<PandPSetting>(r, n);
    // Zeroed while there is no array, so that a failed allocation leaves an empty table behind.
    r->numSettings = 0;
    if (n != 0 && r->settings == nullptr) return hlp_NoMemory(r);
    r->numSettings = (TAMR_U16)n;
    // Braces fix the order from left to right, so the key is read before the value.
    for (TAMR_U32 i = 0; i < n; ++i) r->settings[i] = PandPSetting{b.U32(), b.U32()};
  } else if (is("PAUD") || is("NUMS")) {
    const bool paud = is("PAUD");
    PandPNamedNumber **table = paud ? &r->pausingDefs : &r->numbers;
    TAMR_U16 *count = paud ? &r->numPausingDefs : &r->numNumbers;
    tts_kx_heap_Free(heap, *table);
    *table = nullptr;
    *count = 0;
    e = hlp_ReadNamed(r, &b, table, count);
  } else if (is("DEFM")) {
    // A second definition chunk is refused once names are present.
    if (r->defNames != nullptr) return hlp_Malformed(r, id);
    e = hlp_ReadDefinitions(r, &b);
  } else if (is("RTAG") || is("STAG") || is("TPOS")) {
    MAPRULE2STR_TRule **rules = is("RTAG") ? &r->retagRules : is("STAG") ? &r->subtagRules : &r->tokenPosRules;
    TAMR_U16 *count = is("RTAG") ? &r->numRetagRules : is("STAG") ? &r->numSubtagRules : &r->numTokenPosRules;
    tts_kx_rulefile_FreeTaggedRules(heap, rules, count);
    // The shared reader takes the raw bytes and makes its own way through them, so the check of b
    // at the end does not apply and the result is returned directly.
    return tts_kx_rulefile_ReadTaggedRules(kMod, heap, log, data, size, rules, count);
  } else if (is("TDEF") || is("CMPD")) {
    PandPMapList *list = is("TDEF") ? &r->tokenTags : &r->compounds;
    hlp_FreeMapList(heap, list);
    e = hlp_ReadMapList(r, &b, list);
  } else if (is("GENR")) {
    hlp_FreeNumRules(heap, &r->generalRules, &r->numGeneralRules);
    e = hlp_ReadNumRules(r, &b, &r->generalRules, &r->numGeneralRules);
  } else if (is("TOKR") || is("PWGT") || is("PROM") || is("MSDF") || is("PHRT")) {
    // Read once: a repeated chunk would leave the first one's records behind.
    const bool seen = is("TOKR")   ? r->tokenRuleSets != nullptr
                      : is("PWGT") ? r->weightGroups != nullptr || r->weightRules != nullptr ||
                                         r->posWeightRules != nullptr || r->syllWeightRules != nullptr
                      : is("PROM") ? r->promPos != nullptr || r->promRules != nullptr
                      : is("MSDF") ? r->ms[0].items != nullptr || r->ms[1].items != nullptr || r->ms[2].items != nullptr
                                   : r->phraseTypes != nullptr;
    if (seen) return hlp_Malformed(r, id);
    if (is("TOKR")) {
      e = hlp_ReadTokenRuleSets(r, &b);
    } else if (is("PWGT")) {
      e = hlp_ReadPhraseWeights(r, &b);
    } else if (is("PROM")) {
      TAMR_U32 n = 0;
      if (!hlp_Count(&b, 4, &n)) return hlp_Malformed(r, id);
      if (n != 0 && (r->promPos = hlp_Array<TAMR_U32>(r, n)) == nullptr) return hlp_NoMemory(r);
      r->numPromPos = (TAMR_U16)n;
      for (TAMR_U32 i = 0; i < n; ++i) r->promPos[i] = b.U32();
      e = hlp_ReadRules(r, &b, &r->promRules, &r->numPromRules);
    } else if (is("MSDF")) {
      r->msFlag = (TAMR_U16)b.U16();
      // The three lists follow one another. After a failure the remaining ones are left empty,
      // because the position in the chunk is no longer known.
      for (PandPMapList &list : r->ms)
        if (e == 0) e = hlp_ReadMapList(r, &b, &list);
    } else {
      e = hlp_ReadPhraseTypes(r, &b);
    }
  } else {
    // Other ids are passed over without an error.
    return 0;
  }
  // Reads past the end are noticed here even if a reader returned 0. Other errors, such as lack of
  // memory, keep their own code.
  if (e == kMod->errFailed || (e == 0 && !b.ok)) return hlp_Malformed(r, id);
  return e;
}

TAMR_ERROR hlp_ReadChunk(PandPRules *r, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  RuleStrTable *table = tts_kx_cstdlib_strcmp(id, "REGX") == 0   ? &r->regx
                        : tts_kx_cstdlib_strcmp(id, "STRS") == 0 ? &r->strs
                        : tts_kx_cstdlib_strcmp(id, "REST") == 0 ? &r->rest
                                                                  : nullptr;
  if (table != nullptr) {
    // A repeated string table replaces the earlier one. These tables are read straight from the
    // chunk reader, while other chunks are fetched whole.
    const TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, table);
    if (e != 0) return e;
    return tts_kx_rulefile_ReadStrTable(kMod, heap, r->owner->pLog, reader, size,
                                        table == &r->regx ? RULE_TABLE_PATTERNS : RULE_TABLE_STRINGS, table);
  }
  const void *raw = nullptr;
  if (size > 0) {
    const TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &raw);
    // Lack of memory in the chunk reader is turned into this module's own error; other errors pass
    // through.
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? hlp_NoMemory(r) : e;
  }
  // An empty chunk is parsed like any other, from a valid pointer with size 0, so the readers need
  // no null test.
  static const unsigned char kEmpty[1] = {0};
  return hlp_ReadChunkData(r, id, raw != nullptr ? static_cast<const unsigned char *>(raw) : kEmpty, size);
}

// ---- index checks ----

struct Fit {
  const PandPRules *r;
  // Once false it stays false, so the checks can run on and the result is read at the end.
  bool ok = true;
  void Str(TAMR_U32 i) { ok = ok && i < r->strs.count; }
  void Entry(const REGEX_TRule &x) {
    const uint8_t keyword = RULE_FLAG_MOVE2NEXT | RULE_FLAG_HASCOMMA | RULE_FLAG_ISLASTINPHR | RULE_FLAG_ISFIRSTINPHR;
    // An entry with one of these flags stands for a keyword, so its pattern and definition numbers
    // are not checked.
    if ((x.flags & keyword) != 0) return;
    ok = ok && x.regexIdx < r->regx.count && x.defMapIdx < r->numDefs;
  }
  void Rule(const RULE_TRule &rule) {
    for (const RULECONTEXT_TRule &c : rule.ctx)
      for (TAMR_U16 i = 0; i < c.count; ++i) Entry(c.entries[i]);
  }
  void Map(const PandPMapList &list) {
    for (TAMR_U16 i = 0; i < list.count; ++i) {
      const PandPMapItem &m = list.items[i];
      if (m.type == 1) {
        // The definition number is not tested for map items. The node maps, for one, are matched
        // against a label that the caller passes in.
        ok = ok && m.regex.entry.regexIdx < r->regx.count;
        Str(m.regex.target);
      } else {
        Str(m.str.source);
        Str(m.str.target);
      }
    }
  }
};

// Runs after the last chunk because chunks may come in any order and an index can point to a table
// that is read later.
bool hlp_IndicesFit(const PandPRules *r) {
  Fit f{r};
  for (TAMR_U16 i = 0; i < r->numSettings; ++i) {
    f.Str(r->settings[i].key);
    f.Str(r->settings[i].value);
  }
  for (TAMR_U16 i = 0; i < r->numPausingDefs; ++i) f.Str(r->pausingDefs[i].name);
  for (TAMR_U16 i = 0; i < r->numNumbers; ++i) f.Str(r->numbers[i].name);
  for (TAMR_U16 i = 0; i < r->numDefs; ++i) f.Str(r->defNames[i]);
  // The mappings are numbered from 0 while their definitions start at numWordDefs: with 5
  // definitions and 3 for words, i runs over 0 and 1. Their names were checked with defNames in
  // the line before.
  for (TAMR_U16 i = 0; i + r->numWordDefs < r->numDefs; ++i) f.Str(r->defMappings[i].key);
  const MAPRULE2STR_TRule *tagged[3] = {r->retagRules, r->subtagRules, r->tokenPosRules};
  const TAMR_U16 taggedCounts[3] = {r->numRetagRules, r->numSubtagRules, r->numTokenPosRules};
  for (unsigned l = 0; l < 3; ++l)
    for (TAMR_U16 i = 0; i < taggedCounts[l]; ++i) {
      f.Str(tagged[l][i].tagIdx);
      f.Rule(tagged[l][i].rule);
    }
  f.Map(r->tokenTags);
  f.Map(r->compounds);
  for (const PandPMapList &list : r->ms) f.Map(list);
  for (TAMR_U16 i = 0; i < r->numGeneralRules; ++i) f.Rule(r->generalRules[i].rule);
  for (TAMR_U16 i = 0; i < r->numTokenRuleSets; ++i) {
    const PandPTokenRuleSet &s = r->tokenRuleSets[i];
    f.Rule(s.selection);
    for (TAMR_U16 j = 0; j < s.numTokenRules; ++j) f.Rule(s.tokenRules[j].rule);
    for (TAMR_U16 j = 0; j < s.numWordWeights; ++j) f.Rule(s.wordWeights[j].rule);
  }
  // A group from 2 to 5 needs at least 5 weight rules; first equal to end is an empty group and
  // fits.
  for (TAMR_U16 i = 0; i < r->numWeightGroups; ++i)
    f.ok = f.ok && r->weightGroups[i].first <= r->weightGroups[i].end &&
           r->weightGroups[i].end <= r->numWeightRules;
  for (TAMR_U16 i = 0; i < r->numWeightRules; ++i) f.Rule(r->weightRules[i].rule);
  for (TAMR_U16 i = 0; i < r->numPosWeightRules; ++i) f.Entry(r->posWeightRules[i].entry);
  for (TAMR_U16 i = 0; i < r->numPromPos; ++i) f.Str(r->promPos[i]);
  for (TAMR_U16 i = 0; i < r->numPromRules; ++i) f.Rule(r->promRules[i]);
  for (TAMR_U16 i = 0; i < r->numPhraseTypes; ++i) {
    f.Str(r->phraseTypes[i].name);
    for (TAMR_U16 j = 0; j < r->phraseTypes[i].count; ++j) f.Rule(r->phraseTypes[i].rules[j]);
  }
  return f.ok;
}

// ---- finding the file ----

// The language cut to three lower-case letters and written back when changed.
TAMR_ERROR hlp_Language(RsrcRecord *owner, char code[4]) {
  // Clearing all four bytes keeps the code terminated for names shorter than three letters too.
  code[0] = code[1] = code[2] = code[3] = 0;
  const char *lang = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, "langcode", &lang);
  if (e != 0) return e;
  if (lang == nullptr) return KX_PHRASING_ERR_INVALID_ARG;
  for (unsigned i = 0; i < 3 && lang[i] != 0; ++i) code[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lang[i]);
  // "ENU" is written back as "enu", so later readers of the parameter see the short form. An
  // unchanged value is not set again.
  if (tts_kx_cstdlib_strcmp(code, lang) != 0) e = tts_kx_paramc_ParamSetStr(owner->pParamc, "langcode", code);
  return e;
}

// The three places a rule file may have, in the order in which hlp_Find tries them.
enum BrokerKind { kVoice, kLegacy, kLanguage };

// "pandp/<lang>/<voice>", "pandp/ms/<lang>/<voice>" or "pandp/<lang>".
TAMR_ERROR hlp_Name(RsrcRecord *owner, BrokerKind kind, char *buffer) {
  // Left empty when the language or the voice can't be had.
  buffer[0] = 0;
  char code[4];
  TAMR_ERROR e = hlp_Language(owner, code);
  if (e != 0) return e;
  const char *voice = nullptr;
  // The voice is required for the two voice-dependent forms and not even asked for with kLanguage.
  if (kind != kLanguage && (tts_kx_paramc_ParamGetStr(owner->pParamc, "voice", &voice) != 0 || voice == nullptr))
    return KX_PHRASING_ERR_INVALID_ARG;
  char item[kBrokerSize] = "pandp/";
  if (kind == kLegacy) tts_kx_auxil_strlcat(item, "ms/", sizeof item);
  tts_kx_auxil_strlcat(item, code, sizeof item);
  if (kind != kLanguage) {
    tts_kx_auxil_strlcat(item, "/", sizeof item);
    tts_kx_auxil_strlcat(item, voice, sizeof item);
  }
  return tts_kx_brokeraux_ComposeBrokerString(owner, item, kind == kLegacy ? KX_BRKAUX_EXTRA_CONFIG : KX_BRKAUX_FRONTEND,
                                              1, code, kind != kLanguage ? voice : nullptr, nullptr, buffer,
                                              kBrokerSize);
}

// The voice-dependent (withVoice) or voice-independent name; file-local,
// apart from the statistical POS function of the same name.
TAMR_ERROR tts_kx_getBrokerString(RsrcRecord *owner, bool withVoice, char *buffer) {
  return hlp_Name(owner, withVoice ? kVoice : kLanguage, buffer);
}
TAMR_ERROR getLegacyBrokerString(RsrcRecord *owner, char *buffer) { return hlp_Name(owner, kLegacy, buffer); }

// Opens the data and closes it again at once; what counts is whether opening worked.
TAMR_ERROR hlp_Probe(RsrcRecord *owner, const char *name) {
  KxBrkData *data = nullptr;
  if (owner->pBroker == nullptr) return KX_PHRASING_ERR_NOT_SUPPORTED;
  const TAMR_ERROR e = tts_kx_brk_DataOpenEx(owner->pBroker, name, 1, &data);
  if (e != 0) return e;
  if (data != nullptr) tts_kx_brk_DataClose(owner->pBroker, data);
  return 0;
}

// A parameter that is unset or holds anything but "yes" leaves the voice-dependent files in play.
bool hlp_BasicProsody(RsrcRecord *owner) {
  const char *basic = nullptr;
  return tts_kx_paramc_ParamGetStr(owner->pParamc, "basicclcprosody", &basic) == 0 && basic != nullptr &&
         tts_kx_cstdlib_strcmp(basic, "yes") == 0;
}

// The first name with data; the last probe's failure when none has.
TAMR_ERROR hlp_Find(RsrcRecord *owner, bool trace, char *name) {
  // With trace set the attempts are logged, as when loading; without it the misses are, as when
  // probing. On success the name is left in the caller's buffer.
  auto log = [owner](const char *text) { tts_kx_log_OutText(owner->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", text); };
  if (!hlp_BasicProsody(owner)) {
    if (trace) log("trying to load voice-dependent PandP rules");
    // A name that can't be composed counts as a miss, so a missing voice leads on to the next form
    // and not to an error.
    if (tts_kx_getBrokerString(owner, true, name) == 0 && hlp_Probe(owner, name) == 0) return 0;
    if (!trace) log("Voice-dependent PandP rules not found or disabled");
    if (trace) log("trying to load legacy voice-dependent PandP MS rules");
    if (getLegacyBrokerString(owner, name) == 0 && hlp_Probe(owner, name) == 0) return 0;
    if (!trace) log("Voice-dependent legacy PandP MS rules not found or disabled");
  } else if (!trace) {
    tts_kx_log_OutText(owner->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "<%s> disables voice-dependent pandp rules",
                       "basicclcprosody");
  }
  if (trace) log("trying to load voice-independent PandP rules");
  TAMR_ERROR e = tts_kx_getBrokerString(owner, false, name);
  if (e == 0) e = hlp_Probe(owner, name);
  if (e != 0 && !trace) log("Voice-independent PandP rules not found");
  return e;
}

// The seven thresholds and factors and the compound settings.
TAMR_ERROR hlp_Settings(PandPRules *r) {
  for (FLOATSUR &t : r->thresholds) t = FLOATSUR{0, 0};
  TAMR_U32 seen = 0;
  for (TAMR_U16 i = 0; i < r->numNumbers; ++i) {
    // The index must have passed hlp_IndicesFit by now, as the name is compared without a null
    // test.
    const char *name = tts_kx_pandp_Str(r, r->numbers[i].name);
    for (TAMR_U32 k = 0; k < PANDP_THRESHOLD_COUNT; ++k)
      if (tts_kx_cstdlib_strcmp(name, kPandPThresholdNames[k]) == 0) {
        // The value is kept twice: thresholds may be overridden by parameters, and
        // defaultThresholds brings the file's value back. A later entry of the same name wins.
        r->thresholds[k] = r->defaultThresholds[k] = r->numbers[i].value;
        // One bit per threshold, so a repeated name can't stand in for a missing one.
        seen |= 1u << k;
      }
    if (tts_kx_cstdlib_strcmp(name, "mapfromBIO") == 0 && !tts_kx_FLOATSUR_EQUAL_INT(&r->numbers[i].value, 0, 0))
      tts_kx_log_OutText(r->owner->pLog, &tts_kx_modInfoFePhrasing, 1, 0, "mapfromBIO PandP setting is no longer honored");
  }
  // All seven must be there, which makes the mask 127.
  if (r->numNumbers == 0 || seen != (1u << PANDP_THRESHOLD_COUNT) - 1) {
    tts_kx_log_OutPublic(r->owner->pLog, &tts_kx_modInfoFePhrasing, KX_PANDP_MSG_NUMS, nullptr);
    return kMod->errFailed;
  }
  const char *feature = tts_kx_getStrSetting(r, "COMPOUND_FEATURE_STR");
  // Borrowed from the settings: tts_kx_freePandPRules does not free it on its own, and it must not
  // be used after the string table is gone.
  r->compoundStartTag = tts_kx_getStrSetting(r, "COMPOUND_START_TAG");
  if (feature == nullptr || r->compoundStartTag == nullptr) {
    tts_kx_log_OutPublic(r->owner->pLog, &tts_kx_modInfoFePhrasing, KX_PANDP_MSG_COMPOUND, nullptr);
    return kMod->errFailed;
  }
  KxHeap *heap = r->owner->pHeap;
  const size_t n = tts_kx_cstdlib_strlen(feature);
  // Two commas and the terminator. A feature "abc" gives the pattern ",abc,", so it matches as a
  // whole item between commas and not inside a longer one.
  char *pattern = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 3));
  if (pattern == nullptr) return hlp_NoMemory(r);
  pattern[0] = ',';
  tts_kx_cstdlib_memcpy(pattern + 1, feature, n);
  pattern[n + 1] = ',';
  pattern[n + 2] = 0;
  const char *why = nullptr;
  int at = 0;
  // Needs hPcre to be open already, since nothing in this reading path opens it.
  r->compoundPattern = tts_kx_tamrek_pcre_compile(r->hPcre, pattern, 0, &why, &at, nullptr);
  TAMR_ERROR e = 0;
  if (r->compoundPattern == nullptr) {
    // A failure without a message is taken as lack of memory; one with a message is a faulty
    // pattern and is reported with its position.
    if (why == nullptr) {
      e = hlp_NoMemory(r);
    } else {
      tts_kx_log_OutPublic(r->owner->pLog, &tts_kx_modInfoFePhrasing, KX_PANDP_MSG_REGEX, "%s%s%s%s%s%d",
                           "regularExpression", pattern, "message", why, "characterPosition", at);
      e = kMod->errFailed;
    }
  }
  // Freed after the report, which still prints it.
  tts_kx_heap_Free(heap, pattern);
  return e;
}

// A numeric parameter as a whole number; false when it is not set.
bool hlp_ParamNumber(RsrcRecord *owner, const char *name, TAMR_U32 *value) {
  const char *text = nullptr;
  // An empty value counts as not set. Otherwise the number is cut to 16 bits: 70000 becomes 4464.
  if (tts_kx_paramc_ParamGetStr(owner->pParamc, name, &text) != 0 || text == nullptr || text[0] == 0) return false;
  *value = (TAMR_U32)tts_kx_cstdlib_strtoul(text, nullptr, 10) & 0xFFFF;
  return true;
}

}  // namespace

const char *tts_kx_pandp_Str(const PandPRules *rules, TAMR_U32 index) {
  return tts_kx_rulefile_Str(&rules->strs, index);
}

const char *tts_kx_pandp_DefName(const PandPRules *rules, TAMR_U32 d) {
  // Gives null for an index outside the definitions, so callers can pass an unchecked one.
  return d < rules->numDefs ? tts_kx_pandp_Str(rules, rules->defNames[d]) : nullptr;
}

const char *tts_kx_getStrSetting(const PandPRules *rules, const char *name) {
  // The first setting with this key wins, and an unknown name gives null.
  for (TAMR_U16 i = 0; i < rules->numSettings; ++i) {
    const char *key = tts_kx_pandp_Str(rules, rules->settings[i].key);
    if (key != nullptr && tts_kx_cstdlib_strcmp(key, name) == 0) return tts_kx_pandp_Str(rules, rules->settings[i].value);
  }
  return nullptr;
}

TAMR_U32 tts_kx_isStrSetting(const PandPRules *rules, const char *name, const char *value) {
  const char *v = tts_kx_getStrSetting(rules, name);
  // A missing setting equals nothing, not even a null value.
  return v != nullptr && value != nullptr && tts_kx_cstdlib_strcmp(v, value) == 0;
}

TAMR_ERROR tts_kx_usePandP(RsrcRecord *owner, TAMR_U32 *found) {
  *found = 0;
  char name[kBrokerSize];
  // Finding no file is not an error: the function returns 0 either way and the answer is in found.
  if (hlp_Find(owner, false, name) == 0) *found = 1;
  return 0;
}

TAMR_ERROR tts_kx_readPandPRules(KX_HRESOURCE hRsrc, RsrcRecord *owner, PandPRules *rules) {
  // Set before anything else because the trace, the allocations and the release all go through the
  // owner.
  rules->owner = owner;
  char name[kBrokerSize];
  TAMR_ERROR e = hlp_Find(owner, true, name);
  if (e != 0) return e;
  char form[8] = "PANP";
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kPanpVersion, &reader)) != 0)
    return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? hlp_NoMemory(rules) : e;
  TAMR_ERROR walk = 0;
  for (;;) {
    char id[8] = {0};
    TAMR_U32 size = 0;
    const TAMR_ERROR c = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (c != 0) {
      // Not finding another chunk is the normal end of the file and leaves walk at 0.
      if (tts_kx_err_Cause(c) != KX_ERR_NOT_FOUND) walk = tts_kx_err_Cause(c) == KX_ERR_NO_MEMORY ? hlp_NoMemory(rules) : c;
      break;
    }
    walk = hlp_ReadChunk(rules, reader, id, size);
    // The chunk is closed even when reading it failed, and the reading error takes precedence over
    // one from closing.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (walk == 0) walk = closed;
    if (walk != 0) break;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (walk != 0) return walk;
  // A later equal name wins; an absent name leaves index 0.
  for (TAMR_U16 i = 0; i < rules->numWordDefs; ++i) {
    const char *def = tts_kx_pandp_Str(rules, rules->defNames[i]);
    // The indices are not checked until below, so a name may be missing at this point.
    if (def == nullptr) continue;
    if (tts_kx_cstdlib_strcmp(def, "ORT") == 0) rules->defOrt = i;
    if (tts_kx_cstdlib_strcmp(def, "POS") == 0) rules->defPos = i;
    if (tts_kx_cstdlib_strcmp(def, "TOK") == 0) rules->defTok = i;
    if (tts_kx_cstdlib_strcmp(def, "TOKT") == 0) rules->defTokt = i;
    if (tts_kx_cstdlib_strcmp(def, "PHR") == 0) rules->defPhr = i;
  }
  // Has to come before hlp_Settings, which uses the names without testing them.
  if (!hlp_IndicesFit(rules)) {
    hlp_Trace(rules, "PandP rule file refers to strings, patterns or definitions it does not hold");
    return kMod->errFailed;
  }
  return hlp_Settings(rules);
}

// Expects rules that have been read: a parameter that is not set leaves the value from the file in
// place.
TAMR_ERROR tts_kx_setParams(RsrcRecord *owner, KX_HSAFE hDct, const IFeDctLkp *dct, PandPRules *rules) {
  TAMR_U32 v = 0;
  if (hlp_ParamNumber(owner, "pandpdetailtrace", &v)) rules->detailTrace = (TAMR_U16)v;
  static const char *const kParams[PANDP_THRESHOLD_COUNT] = {
      "pandpthresholdweakbnd", "pandpthresholdbndvalweak", "pandpthresholdbndvalstrong", "pandpthresholdweakfrag",
      "pandpprevfactor",       "pandpnextfactor",          "pandpbndfactor"};
  for (TAMR_U32 k = 0; k < PANDP_THRESHOLD_COUNT; ++k)
    if (hlp_ParamNumber(owner, kParams[k], &v)) tts_kx_FLOATSUR_SET_INT(&rules->thresholds[k], v, 0);
  const char *size = nullptr;
  if (tts_kx_paramc_ParamGetStr(owner->pParamc, "pandpphrasesize", &size) == 0 && size != nullptr) {
    if (tts_kx_cstdlib_strcmp(size, "min") == 0) {
      // Zeroes two of the thresholds, also when their own parameters were set just above.
      rules->thresholds[PANDP_THRESHOLD_BND_VAL_WEAK] = FLOATSUR{0, 0};
      rules->thresholds[PANDP_THRESHOLD_WEAK_FRAG] = FLOATSUR{0, 0};
    } else if (tts_kx_cstdlib_strcmp(size, "default") == 0) {
      // Brings back all seven values from the file and so undoes the threshold parameters applied
      // above.
      for (TAMR_U32 k = 0; k < PANDP_THRESHOLD_COUNT; ++k) rules->thresholds[k] = rules->defaultThresholds[k];
    }
  }
  char fecfg[8] = {0};
  if (dct != nullptr) {
    char **results = nullptr;
    TAMR_U16 count = 0;
    uint8_t separator = 0;
    const TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", "usecompound", &results, &count, &separator);
    // A failed lookup ends the function, with the thresholds already changed.
    if (e != 0) return e;
    if (count != 0 && results != nullptr && results[0] != nullptr) {
      TAMR_U32 n = 0;
      // Takes the first result up to the separator, or whole if there is none, and at most 7
      // characters so that the zeroed buffer stays terminated.
      while (results[0][n] != 0 && (separator == 0 || (uint8_t)results[0][n] != separator) && n + 1 < sizeof fecfg) {
        fecfg[n] = results[0][n];
        ++n;
      }
      // A longer value is neither "yes" nor "YES".
      if (results[0][n] != 0 && (separator == 0 || (uint8_t)results[0][n] != separator)) fecfg[0] = 0;
    }
  }
  const char *scope = nullptr;
  if (tts_kx_paramc_ParamGetStr(owner->pParamc, "statcompwidescope", &scope) == 0 && scope != nullptr && scope[0] != 0) {
    // A set parameter outranks the dictionary; any number other than 0 turns the wide scope on.
    rules->compoundWideScope = tts_kx_cstdlib_strtoul(scope, nullptr, 10) != 0;
    return 0;
  }
  rules->compoundWideScope = tts_kx_cstdlib_strcmp(fecfg, "yes") == 0 || tts_kx_cstdlib_strcmp(fecfg, "YES") == 0;
  // The dictionary's answer is stored as the parameter, so a later call finds it set and takes the
  // branch above. Without a dictionary the answer is "0".
  return tts_kx_paramc_ParamSetStr(owner->pParamc, "statcompwidescope", rules->compoundWideScope ? "1" : "0");
}

void tts_kx_freeMAPRULE2STR_TRule(KxHeap *heap, MAPRULE2STR_TRule *rule) { freeSTATPOSRULE_TRule(heap, &rule->rule); }
void tts_kx_freeMAPRULE2NUM_TRule(KxHeap *heap, MAPRULE2NUM_TRule *rule) { freeSTATPOSRULE_TRule(heap, &rule->rule); }

TAMR_ERROR tts_kx_freePandPRules(PandPRules *rules) {
  // Without an owner there is no heap to free from and nothing was read, so just the pattern
  // handle is closed.
  if (rules->owner == nullptr) {
    if (rules->hPcre.pHandleData != nullptr) tts_kx_tamrek_pcre_ObjClose(rules->hPcre);
    *rules = PandPRules{};
    return 0;
  }
  KxHeap *heap = rules->owner->pHeap;
  TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, &rules->regx);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->strs);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->rest);
  // On an error the owner stays set and the tables below are not touched.
  if (e != 0) return e;
  tts_kx_rulefile_FreeTaggedRules(heap, &rules->retagRules, &rules->numRetagRules);
  tts_kx_rulefile_FreeTaggedRules(heap, &rules->subtagRules, &rules->numSubtagRules);
  tts_kx_rulefile_FreeTaggedRules(heap, &rules->tokenPosRules, &rules->numTokenPosRules);
  hlp_FreeMapList(heap, &rules->tokenTags);
  hlp_FreeMapList(heap, &rules->compounds);
  for (PandPMapList &list : rules->ms) hlp_FreeMapList(heap, &list);
  hlp_FreeNumRules(heap, &rules->generalRules, &rules->numGeneralRules);
  // The counts include an entry whose reading failed, so its parts are freed too. The inner arrays
  // go before the array that holds their pointers.
  for (TAMR_U16 i = 0; rules->tokenRuleSets != nullptr && i < rules->numTokenRuleSets; ++i) {
    PandPTokenRuleSet &s = rules->tokenRuleSets[i];
    freeSTATPOSRULE_TRule(heap, &s.selection);
    hlp_FreeNumRules(heap, &s.tokenRules, &s.numTokenRules);
    for (TAMR_U16 j = 0; s.wordWeights != nullptr && j < s.numWordWeights; ++j)
      freeSTATPOSRULE_TRule(heap, &s.wordWeights[j].rule);
    tts_kx_heap_Free(heap, s.wordWeights);
  }
  tts_kx_heap_Free(heap, rules->tokenRuleSets);
  tts_kx_heap_Free(heap, rules->weightGroups);
  hlp_FreeNumRules(heap, &rules->weightRules, &rules->numWeightRules);
  tts_kx_heap_Free(heap, rules->posWeightRules);
  tts_kx_heap_Free(heap, rules->syllWeightRules);
  tts_kx_heap_Free(heap, rules->settings);
  tts_kx_heap_Free(heap, rules->pausingDefs);
  tts_kx_heap_Free(heap, rules->numbers);
  tts_kx_heap_Free(heap, rules->defNames);
  tts_kx_heap_Free(heap, rules->defMappings);
  tts_kx_heap_Free(heap, rules->promPos);
  hlp_FreeRules(heap, &rules->promRules, &rules->numPromRules);
  // The rules belong to the types, so they are released before the type array.
  for (TAMR_U16 i = 0; rules->phraseTypes != nullptr && i < rules->numPhraseTypes; ++i)
    hlp_FreeRules(heap, &rules->phraseTypes[i].rules, &rules->phraseTypes[i].count);
  tts_kx_heap_Free(heap, rules->phraseTypes);
  tts_kx_heap_Free(heap, rules->compoundPattern);
  // Comes last among the releases. The reset that follows clears the owner, so a second call takes
  // the short way at the top.
  if (rules->hPcre.pHandleData != nullptr) {
    tts_kx_tamrek_pcre_DeInit(rules->hPcre);
    tts_kx_tamrek_pcre_ObjClose(rules->hPcre);
  }
  *rules = PandPRules{};
  return 0;
}
