// The statistical POS rule file (RIFF form "PANP", version 6.3.2 at most)
// and the operations on its rule set: settings, the mapping and retagging
// of candidate tags, the list of admissible tags and the per-word tag
// records. Chunks, in any order (others are skipped):
//
//   "CFIG"  three u16
//   "STSE"  u16 count, then count x {u32 key, u32 value} string indices
//   "RTAG"  retagging rules: u16 count, then {u32 tag, rule} (rulefile.h)
//   "MRTG"  mapping rules, the same layout
//   "LISP"  u16 count, then count u32 string indices: the admissible tags
//   "REGX", "STRS", "REST"  string tables (rulefile.h)
//
// Every string, regex and definition index is checked against its table
// once all chunks are read; a file whose indices do not fit is refused.
#include <stdint.h>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/statpos.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/utf8.h"

namespace {

// The bytes from low to high read major, minor and patch: 0x06, 0x03 and 0x02 give 6.3.2. The
// reader receives this value when the file is opened.
constexpr TAMR_U32 kPanpVersion = 0x00020306;  // 6.3.2
const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;

void hlp_Trace(const StatPosRules *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Needs r->owner, so it can be used only after tts_kx_statpos_rules_load has stored it. The level
// is tested before any formatting, which keeps unused traces cheap. The finished line goes out
// through "%s", so a percent sign in a tag or word is not read as a format a second time.
void hlp_Trace(const StatPosRules *r, const char *format, ...) {
  if (!tts_kx_log_Accepts(r->owner->pLog, 5)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  tts_kx_log_OutText(r->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

TAMR_ERROR hlp_NoMemory(const StatPosRules *r) { return tts_kx_rulefile_NoMemory(kMod, r->owner->pLog); }

// The copy includes the terminating zero and belongs to the caller, who frees it on the same heap.
// Null means the allocation failed.
char *hlp_Dup(KxHeap *heap, const char *s) {
  const size_t n = tts_kx_cstdlib_strlen(s);
  char *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

// Turns a helper library's out-of-memory error into this module's own one through hlp_NoMemory;
// other codes pass through unchanged.
TAMR_ERROR hlp_ReaderCode(const StatPosRules *r, TAMR_ERROR e) {
  return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? hlp_NoMemory(r) : e;
}

TAMR_ERROR hlp_ReadSettings(StatPosRules *r, const unsigned char *data, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  // The old array goes first and the count drops to 0, so a second STSE chunk replaces the first
  // and a failed read leaves an empty set rather than a stale one.
  tts_kx_heap_Free(heap, r->settings);
  r->settings = nullptr;
  r->numSettings = 0;
  KxByteReader b{data, size, 0, true};
  const TAMR_U32 n = b.U16();
  // The count is a u16, so n * 8 is at most 524280 and cannot overflow. The single test of b.ok
  // below covers both the count and the entries.
  const unsigned char *at = b.Bytes(n * 8u);
  if (!b.ok) {
    hlp_Trace(r, "settings of %u entries do not fit their chunk", n);
    return kMod->errFailed;
  }
  if (n == 0) return 0;
  r->settings = static_cast<StatPosSetting *>(tts_kx_heap_Alloc(heap, n * sizeof(StatPosSetting)));
  if (r->settings == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i)
    r->settings[i] = StatPosSetting{tts_kx_byte_LeU32(at + 8 * i), tts_kx_byte_LeU32(at + 8 * i + 4)};
  // The count is set only once the array is filled, so it never promises entries that are not
  // there.
  r->numSettings = (TAMR_U16)n;
  return 0;
}

// Works like hlp_ReadSettings but with 4 bytes per entry, and also opens the lookup map. The map
// stays empty here, because the string table may come in a later chunk; tts_kx_statpos_rules_load
// fills it after the walk.
TAMR_ERROR hlp_ReadListOfPos(StatPosRules *r, const unsigned char *data, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  tts_kx_heap_Free(heap, r->listOfPos);
  r->listOfPos = nullptr;
  r->numListOfPos = 0;
  KxByteReader b{data, size, 0, true};
  const TAMR_U32 n = b.U16();
  const unsigned char *at = b.Bytes(n * 4u);
  if (!b.ok) {
    hlp_Trace(r, "LISTOFPOS of %u entries does not fit its chunk", n);
    return kMod->errFailed;
  }
  if (n == 0) return 0;
  r->listOfPos = static_cast<TAMR_U32 *>(tts_kx_heap_Alloc(heap, n * sizeof(TAMR_U32)));
  if (r->listOfPos == nullptr) return hlp_NoMemory(r);
  for (TAMR_U32 i = 0; i < n; ++i) r->listOfPos[i] = tts_kx_byte_LeU32(at + 4 * i);
  r->numListOfPos = (TAMR_U16)n;
  // A repeated LISP chunk reuses the map that is already open instead of opening another over it.
  // Keys are strings and values are u32 string indices, copied and freed by tts_kx_loc_CopyValue
  // and tts_kx_loc_FreeValue.
  if (r->listOfPosMap == nullptr) {
    const IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                     tts_kx_zmitmap_ElemCompareKeysString, tts_kx_loc_CopyValue, tts_kx_loc_FreeValue};
    const TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(heap, 0, &r->listOfPosMap, elem);
    if (e != 0) return hlp_ReaderCode(r, e);
  }
  return 0;
}

// Dispatches on the chunk id. String tables are read straight from the reader, while the other
// known chunks are fetched whole and parsed from memory. An unknown id returns 0, which lets the
// walk go on.
TAMR_ERROR hlp_ReadChunk(StatPosRules *r, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  KxHeap *heap = r->owner->pHeap;
  KxLog *log = r->owner->pLog;
  RuleStrTable *table = tts_kx_cstdlib_strcmp(id, "REGX") == 0   ? &r->regx
                        : tts_kx_cstdlib_strcmp(id, "STRS") == 0 ? &r->strs
                        : tts_kx_cstdlib_strcmp(id, "REST") == 0 ? &r->rest
                                                                  : nullptr;
  if (table != nullptr) {
    // Freeing the table before reading makes a repeated chunk replace the earlier one.
    TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, table);
    if (e != 0) return e;
    return tts_kx_rulefile_ReadStrTable(kMod, heap, log, reader, size,
                                        table == &r->regx ? RULE_TABLE_PATTERNS : RULE_TABLE_STRINGS, table);
  }
  const bool cfig = tts_kx_cstdlib_strcmp(id, "CFIG") == 0, stse = tts_kx_cstdlib_strcmp(id, "STSE") == 0;
  const bool rtag = tts_kx_cstdlib_strcmp(id, "RTAG") == 0, mrtg = tts_kx_cstdlib_strcmp(id, "MRTG") == 0;
  const bool lisp = tts_kx_cstdlib_strcmp(id, "LISP") == 0;
  if (!cfig && !stse && !rtag && !mrtg && !lisp) return 0;
  // Stays null for an empty chunk, so the parsers below must look at size before they touch data,
  // as the CFIG length test does.
  const void *raw = nullptr;
  if (size > 0) {
    const TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &raw);
    if (e != 0) return hlp_ReaderCode(r, e);
  }
  const unsigned char *data = static_cast<const unsigned char *>(raw);
  if (cfig) {
    if (size < 6) {
      hlp_Trace(r, "CFIG of %u bytes is too short", size);
      return kMod->errFailed;
    }
    for (unsigned i = 0; i < 3; ++i) r->cfig[i] = (TAMR_U16)tts_kx_byte_LeU16(data + 2 * i);
    return 0;
  }
  if (stse) return hlp_ReadSettings(r, data, size);
  if (lisp) return hlp_ReadListOfPos(r, data, size);
  // RTAG and MRTG share one layout, so only the destination differs: the list and its count must
  // be chosen as a pair.
  MAPRULE2STR_TRule **rules = rtag ? &r->retagRules : &r->mapRules;
  TAMR_U16 *count = rtag ? &r->numRetagRules : &r->numMapRules;
  tts_kx_rulefile_FreeTaggedRules(heap, rules, count);
  return tts_kx_rulefile_ReadTaggedRules(kMod, heap, log, data, size, rules, count);
}

// Every index of the file inside its table.
bool hlp_IndicesFit(const StatPosRules *r) {
  // Indices run from 0 to strings - 1. With a count of 10, index 9 fits and 10 is refused; with a
  // count of 0, a single setting, tag or rule is enough to refuse the file.
  const TAMR_U16 strings = r->strs.count;
  for (TAMR_U16 i = 0; i < r->numSettings; ++i)
    if (r->settings[i].key >= strings || r->settings[i].value >= strings) return false;
  for (TAMR_U16 i = 0; i < r->numListOfPos; ++i)
    if (r->listOfPos[i] >= strings) return false;
  const MAPRULE2STR_TRule *lists[2] = {r->retagRules, r->mapRules};
  const TAMR_U16 counts[2] = {r->numRetagRules, r->numMapRules};
  for (unsigned l = 0; l < 2; ++l)
    for (TAMR_U16 i = 0; i < counts[l]; ++i) {
      if (lists[l][i].tagIdx >= strings) return false;
      // Beyond the rule's tag, its body refers to patterns and column definitions. The limit for
      // the latter is defCount, which load sets before it reads anything.
      if (!tts_kx_rulefile_RuleFits(&lists[l][i].rule, r->regx.count, r->defCount)) return false;
    }
  return true;
}

// Turns the raw settings into the fields the tagger uses. It looks strings up by index, so it must
// run after hlp_IndicesFit has accepted the file.
TAMR_ERROR hlp_Settings(StatPosRules *r) {
  KxHeap *heap = r->owner->pHeap;
  const char *sep = tts_kx_statpos_getStrSetting(r, "POSsep");
  if (sep == nullptr) {
    hlp_Trace(r, "Warning : POSsep not defined in data file, using default '/'");
    r->posSep = '/';
  } else {
    // Only the first byte of the value counts as separator: a value of "|x" gives '|'.
    r->posSep = sep[0];
  }
  // This and the two punctuation pointers are kept as the lookup returns them or point to
  // literals. They are not owned here and must not be freed; unload just clears them.
  r->hyphenChar = tts_kx_statpos_getStrSetting(r, "HYPHEN_CHAR");
  if (r->hyphenChar == nullptr) {
    hlp_Trace(r, "Warning : HYPHEN_CHAR not defined in data file, using default '-'");
    r->hyphenChar = "-";
  }
  r->punctChar = tts_kx_statpos_getStrSetting(r, "PUNCT_CHAR");
  if (r->punctChar == nullptr) r->punctChar = "";
  r->termPunctChar = tts_kx_statpos_getStrSetting(r, "TERMPUNCT_CHAR");
  if (r->termPunctChar == nullptr) r->termPunctChar = "";
  // A switch is on only if its value parses to exactly 1. A missing key, "0" and "2" all leave it
  // off.
  r->applyRetaggingToOOV = statpos_getStrSettingAsNumber(r, "ApplyRetaggingToOOV") == 1 ? 1 : 0;
  r->applyRetaggingToKnownAmbiguous = statpos_getStrSettingAsNumber(r, "ApplyRetaggingToKnownAmbiguous") == 1 ? 1 : 0;
  r->noOOVModel = statpos_getStrSettingAsNumber(r, "NOOOVMODEL") == 1 ? 1 : 0;
  r->domsMappingBeforeListOfPos = statpos_getStrSettingAsNumber(r, "DOMSMAPPINGBEFORELISTOFPOS") == 1 ? 1 : 0;
  r->reEstimateEachWord = statpos_getStrSettingAsNumber(r, "ReEstimateEachWord") == 1 ? 1 : 0;
  // The order fixes the meaning of each poiToPos slot: 0 is ns, 1 nt, 2 nz, 3 nx and 4 nr. The
  // trace at the end of this function relies on the same order.
  static const char *const kPoi[STATPOS_POI_COUNT] = {"POITOPOS_ns", "POITOPOS_nt", "POITOPOS_nz", "POITOPOS_nx",
                                                      "POITOPOS_nr"};
  for (unsigned i = 0; i < STATPOS_POI_COUNT; ++i) {
    const char *value = tts_kx_statpos_getStrSetting(r, kPoi[i]);
    // The former value is released and the slot cleared before the new one is built, so a missing
    // setting or a failed format leaves null and not a dangling pointer.
    tts_kx_heap_Free(heap, r->poiToPos[i]);
    r->poiToPos[i] = nullptr;
    if (value == nullptr) continue;
    const TAMR_ERROR e = statpos_format_POI_param(heap, r->owner->pLog, value, &r->poiToPos[i]);
    if (e != 0) return e;
  }
  hlp_Trace(r,
            "statpos data file : ambigPOSSep=%c ApplyRetaggingToOOV=%d ApplyRetaggingToKnownAmbiguous=%d "
            "NOOOVMODEL=%d ReEstimateEachWord=%d, poi_ns=%s,poi_nt=%s,poi_nz=%s,poi_nx=%s,poi_nr=%s",
            r->posSep, r->applyRetaggingToOOV, r->applyRetaggingToKnownAmbiguous, r->noOOVModel,
            r->reEstimateEachWord, r->poiToPos[0] ? r->poiToPos[0] : "", r->poiToPos[1] ? r->poiToPos[1] : "",
            r->poiToPos[2] ? r->poiToPos[2] : "", r->poiToPos[3] ? r->poiToPos[3] : "",
            r->poiToPos[4] ? r->poiToPos[4] : "");
  return 0;
}

// Builds a view of the rules for the shared matcher. It holds pointers into r and owns nothing, so
// it must not outlive r. Since it is rebuilt for each match, a changed detailTrace takes effect at
// the next one.
RuleMatchSet hlp_MatchSet(const StatPosRules *r) {
  RuleMatchSet s{};
  s.module = kMod;
  s.heap = r->owner->pHeap;
  s.log = r->owner->pLog;
  s.traceLevel = r->detailTrace;
  s.defOrt = r->defOrt;
  s.defPos = r->defPos;
  s.defPhr = r->defPhr;
  s.strs = &r->strs;
  s.rest = &r->rest;
  s.regx = &r->regx;
  s.pcre = r->pcre;
  return s;
}

TAMR_U16 hlp_NumWords(const void *s) { return static_cast<const StatPosSentence *>(s)->numWords; }
// Together with the functions below, this lets the shared matcher read a StatPosSentence through
// an untyped pointer. A word or column out of range yields null, so the matcher can probe
// neighbours beyond either end of the sentence.
const char *hlp_Column(const void *s, TAMR_U16 w, TAMR_U16 def) {
  const StatPosSentence *p = static_cast<const StatPosSentence *>(s);
  return w < p->numWords && def < STATPOS_DEF_COUNT ? p->words[w].columns[def] : nullptr;
}
bool hlp_Span(const void *s, TAMR_U16 w, TAMR_U16 def, RuleSpan *span) {
  const StatPosSentence *p = static_cast<const StatPosSentence *>(s);
  // A word without span data reports false and leaves *span untouched.
  if (w >= p->numWords || def >= STATPOS_DEF_COUNT || p->words[w].spans == nullptr) return false;
  const StatPosSpan &x = p->words[w].spans[def];
  *span = RuleSpan{x.bStart, x.bEnd, x.startIdx, x.endIdx, x.label};
  return true;
}
const char *hlp_CurPOS(const void *s) { return static_cast<const StatPosSentence *>(s)->curPOS; }
// Only the comma flag is kept for this sentence type; another flag, or a word out of range, reads
// as 0.
TAMR_U32 hlp_Flag(const void *s, TAMR_U16 w, uint8_t flag) {
  const StatPosSentence *p = static_cast<const StatPosSentence *>(s);
  return flag == RULE_FLAG_HASCOMMA && w < p->numWords ? p->words[w].bHasComma : 0;
}
// The entries are positional, so their order must follow the members of RuleSentenceOps. The null
// slots are operations this sentence type does not provide.
const RuleSentenceOps kSentOps = {hlp_NumWords, hlp_Column, hlp_Span, nullptr, nullptr,
                                  nullptr,      nullptr,    hlp_CurPOS, hlp_Flag};

// The first rule of the list that fires for word w (domain _SINGLEPOS), or
// -1. A matcher error is returned.
TAMR_ERROR hlp_FirstFiring(StatPosRules *r, StatPosSentence *s, const MAPRULE2STR_TRule *rules, TAMR_U16 count,
                           TAMR_U16 w, TAMR_S32 *fired) {
  *fired = -1;
  for (TAMR_U16 i = 0; i < count; ++i) {
    // The definition and the result are set afresh for each rule because the matcher receives both
    // by pointer; nothing written for one rule can leak into the next.
    RuleDef def{RULE_DOMAIN_SINGLEPOS, w, 0, 0};
    TAMR_U32 matched = 0;
    const TAMR_ERROR e = tts_kx_statPOSMatchMAPRULE2STR_TRule(r, s, &rules[i], &def, &matched);
    if (e != 0) return e;
    // The order of rules in the file is their priority: once one fires, later ones are not tried.
    if (matched == 1) {
      *fired = i;
      return 0;
    }
  }
  return 0;
}

TAMR_ERROR hlp_Grow(KxHeap *heap, void **array, TAMR_U16 used, TAMR_U16 *capacity, TAMR_U16 first, size_t elem) {
  // Growth starts while one slot is still free. With first = 5, the capacity goes from 0 to 5 at
  // the first use, stays for used = 3 (4 < 5) and becomes 10 at used = 4. The slot at index used
  // is therefore valid after success.
  if ((TAMR_U32)used + 1 < *capacity) return 0;
  const TAMR_U32 bigger = *capacity == 0 ? first : (TAMR_U32)*capacity + 5;
  // The capacity is stored in 16 bits, so a larger size is reported as lack of memory instead of
  // being cut. On failure, the caller's array and capacity are unchanged.
  if (bigger > 0xFFFF) return KX_POS_ERR_NO_MEMORY;
  void *grown = tts_kx_heap_Realloc(heap, *array, bigger * elem);
  if (grown == nullptr) return KX_POS_ERR_NO_MEMORY;
  // Only the new tail is cleared. New tag records depend on this: they must start with no word
  // records, a count of 0 and a capacity of 0.
  tts_kx_cstdlib_memset(static_cast<char *>(grown) + (size_t)*capacity * elem, 0, (bigger - *capacity) * elem);
  *array = grown;
  *capacity = (TAMR_U16)bigger;
  return 0;
}

}  // namespace

const char *tts_kx_statpos_Str(const StatPosRules *rules, TAMR_U32 index) {
  return tts_kx_rulefile_Str(&rules->strs, index);
}

// Builds the broker name of the rule data for the current language. It has a side effect: the
// language code parameter is rewritten in its short, lower-case form when it differs.
TAMR_ERROR statpos::tts_kx_getBrokerString(RsrcRecord *owner, char *buffer, TAMR_U32 size) {
  if (size > 0) buffer[0] = 0;
  const char *lang = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, "langcode", &lang);
  if (e != 0) return e;
  char code[4] = {0, 0, 0, 0};
  // Takes at most three characters, and the fourth byte of code stays 0 as terminator. "ENGX"
  // becomes "eng", which then gives the name "eng/statpos".
  for (unsigned i = 0; i < 3 && lang[i] != 0; ++i) code[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lang[i]);
  if (tts_kx_cstdlib_strcmp(code, lang) != 0 && (e = tts_kx_paramc_ParamSetStr(owner->pParamc, "langcode", code)) != 0)
    return e;
  char name[16];
  tts_kx_cstdlib_memcpy(name, code, 4);
  tts_kx_auxil_strlcat(name, "/statpos", sizeof name);
  return tts_kx_brokeraux_ComposeBrokerString(owner, name, KX_BRKAUX_FRONTEND, 1, code, nullptr, nullptr, buffer,
                                              size < 128 ? size : 128);
}

TAMR_ERROR tts_kx_statpos_rules_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosRules *rules) {
  // The owner must be set first, as the trace and the heap are reached through it. On failure,
  // whatever has been read stays in rules until tts_kx_statpos_rules_unload is called.
  rules->owner = owner;
  rules->defCount = STATPOS_DEF_COUNT;
  hlp_Trace(rules, "loading MS StatPOS rules");
  char name[128];
  TAMR_ERROR e = statpos::tts_kx_getBrokerString(owner, name, sizeof name);
  if (e != 0) return e;
  KxBrkData *probe = nullptr;
  // Opens the data once and closes it again, so that data which cannot be opened ends the load
  // with the broker's own error before a RIFF reader exists.
  if ((e = tts_kx_brk_DataOpenEx(owner->pBroker, name, 1, &probe)) != 0) return e;
  tts_kx_brk_DataClose(owner->pBroker, probe);
  char form[8] = "PANP";
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kPanpVersion, &reader)) != 0)
    return hlp_ReaderCode(rules, e);
  TAMR_ERROR walk = 0;
  for (;;) {
    char id[8] = {0};
    TAMR_U32 size = 0;
    TAMR_ERROR c = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (c != 0) {
      // Not found is how the reader says that there are no more chunks, so it ends the walk
      // without an error.
      if (tts_kx_err_Cause(c) == KX_ERR_NOT_FOUND) break;
      walk = tts_kx_err_Cause(c) == KX_ERR_NO_MEMORY ? hlp_NoMemory(rules) : c;
      break;
    }
    walk = hlp_ReadChunk(rules, reader, id, size);
    // The chunk is closed even if reading it failed, and the first error wins: a close error is
    // kept only when the read succeeded.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (walk == 0) walk = closed;
    if (walk != 0) break;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  // Only lack of memory stops here. After another chunk error, the part already read is still
  // checked and set up, and walk is returned at the very end.
  if (tts_kx_err_Cause(walk) == KX_ERR_NO_MEMORY) return walk;
  rules->defOrt = STATPOS_DEF_ORT;
  rules->defTok = STATPOS_DEF_TOK;
  rules->defTokt = STATPOS_DEF_TOKT;
  rules->defPos = STATPOS_DEF_POS;
  rules->defPhr = STATPOS_DEF_PHR;
  // This must come before the first string lookup below, since the map and the settings both use
  // the indices from the file.
  if (!hlp_IndicesFit(rules)) {
    hlp_Trace(rules, "statpos rule file refers to strings, patterns or definitions it does not hold");
    return walk != 0 ? walk : kMod->errFailed;
  }
  for (TAMR_U16 i = 0; i < rules->numListOfPos; ++i) {
    const TAMR_U32 index = rules->listOfPos[i];
    // Maps the tag text to its index in the string table. Passing the address of a local is fine
    // because tts_kx_loc_CopyValue copies the four bytes.
    e = tts_kx_zmitmap_Insert(rules->listOfPosMap, tts_kx_statpos_Str(rules, index), &index);
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? hlp_NoMemory(rules) : e;
  }
  if ((e = hlp_Settings(rules)) != 0) return e;
  return walk;
}

TAMR_ERROR tts_kx_statpos_rules_unload(StatPosRules *rules) {
  // Without an owner, nothing was ever loaded and there is no heap to free with.
  if (rules->owner == nullptr) return 0;
  KxHeap *heap = rules->owner->pHeap;
  TAMR_ERROR e = tts_kx_rulefile_FreeStrTable(heap, &rules->rest);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->strs);
  if (e == 0) e = tts_kx_rulefile_FreeStrTable(heap, &rules->regx);
  // A table that fails to free ends the unload here, with the rest of the rule set still in place.
  if (e != 0) return e;
  for (char *&p : rules->poiToPos) {
    tts_kx_heap_Free(heap, p);
    p = nullptr;
  }
  tts_kx_rulefile_FreeTaggedRules(heap, &rules->retagRules, &rules->numRetagRules);
  tts_kx_rulefile_FreeTaggedRules(heap, &rules->mapRules, &rules->numMapRules);
  tts_kx_heap_Free(heap, rules->listOfPos);
  rules->listOfPos = nullptr;
  rules->numListOfPos = 0;
  if (rules->listOfPosMap != nullptr) tts_kx_zmitmap_ObjClose(rules->listOfPosMap);
  rules->listOfPosMap = nullptr;
  tts_kx_heap_Free(heap, rules->settings);
  rules->settings = nullptr;
  rules->numSettings = 0;
  // These pointers are dropped without a free because they were borrowed in hlp_Settings; the
  // tables freed above must not be reached through them.
  rules->hyphenChar = rules->punctChar = rules->termPunctChar = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_statpos_setParams(RsrcRecord *owner, StatPosRules *rules) {
  const char *text = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(owner->pParamc, "statposdetailtrace", &text);
  // The parameter is optional: if it is absent or empty, detailTrace keeps its present value. A
  // value above 0 switches on the rule trace in tts_kx_statPOSMatchMAPRULE2STR_TRule.
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;
  if (text != nullptr && text[0] != 0) rules->detailTrace = (TAMR_U16)tts_kx_cstdlib_strtoul(text, nullptr, 10);
  return 0;
}

// Searches linearly with an exact, case-sensitive comparison. If a key occurs twice, the first
// entry wins. Null means that the key is not defined.
const char *tts_kx_statpos_getStrSetting(const StatPosRules *rules, const char *name) {
  for (TAMR_U16 i = 0; i < rules->numSettings; ++i) {
    const char *key = tts_kx_statpos_Str(rules, rules->settings[i].key);
    if (key != nullptr && tts_kx_cstdlib_strcmp(key, name) == 0)
      return tts_kx_statpos_Str(rules, rules->settings[i].value);
  }
  return nullptr;
}

TAMR_U32 statpos_getStrSettingAsNumber(const StatPosRules *rules, const char *name) {
  const char *value = tts_kx_statpos_getStrSetting(rules, name);
  if (value == nullptr) {
    hlp_Trace(rules, "Warning : key=%s not defined, setting to 0", name);
    return 0;
  }
  return (TAMR_U32)tts_kx_cstdlib_strtoul(value, nullptr, 10);
}

// Puts a comma on both sides of each item and folds runs of commas: "a,,b" becomes ",a,b,". An
// empty value stays empty. The caller owns the result.
TAMR_ERROR statpos_format_POI_param(KxHeap *heap, KxLog *log, const char *value, char **result) {
  *result = nullptr;
  const size_t n = tts_kx_cstdlib_strlen(value);
  // The worst case adds a leading comma, a trailing comma and the terminator, hence the 3 extra
  // bytes.
  char *out = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 3));
  if (out == nullptr) return tts_kx_rulefile_NoMemory(kMod, log);
  size_t k = 0;
  if (n > 0) {
    out[k++] = ',';
    for (size_t i = 0; i < n; ++i) {
      // The test looks at the last byte written, which exists since the leading comma is already
      // there. It also swallows a comma at the start of the value.
      if (value[i] == ',' && out[k - 1] == ',') continue;
      out[k++] = value[i];
    }
    if (out[k - 1] != ',') out[k++] = ',';
  }
  out[k] = 0;
  *result = out;
  return 0;
}

TAMR_ERROR tts_kx_statPOSMatchMAPRULE2STR_TRule(StatPosRules *rules, StatPosSentence *sent,
                                                const MAPRULE2STR_TRule *rule, RuleDef *ruleDef, TAMR_U32 *matched) {
  const RuleMatchSet set = hlp_MatchSet(rules);
  const RuleSentence s{&kSentOps, sent};
  RuleTraceBuf trace{};
  const TAMR_ERROR e = tts_kx_matchSTATPOSRULE_TRule(rules->detailTrace > 0 ? 1 : 0, &trace, &set, &s, &rule->rule,
                                                     ruleDef, matched);
  // The trace buffer is freed on every outcome, including a matcher error.
  tts_kx_rulefile_FreeTrace(set.heap, &trace);
  return e;
}

TAMR_ERROR tts_kx_statPOSMatchMMAPREGEX2STR_TRule(StatPosRules *rules, StatPosSentence *sent,
                                                  const REGEX_TRule *entry, RuleDef *ruleDef, TAMR_U32 *matched,
                                                  TAMR_U32 *matchedRegex) {
  const RuleMatchSet set = hlp_MatchSet(rules);
  const RuleSentence s{&kSentOps, sent};
  return matchREGEX_TRule(&set, &s, entry, ruleDef, matched, matchedRegex, RULE_TYPE_CUR);
}

// Works in two stages: a mapping rule replaces the current tag, then a retagging rule may replace
// the result. If no mapping rule fires, curPOS and *tagIndex stay as they were, so the caller must
// initialise *tagIndex. The word index is not checked here and must be below numWords.
TAMR_ERROR tts_kx_statpos_retagPOS(StatPosModel *, StatPosRules *rules, StatPosSentence *sent, TAMR_U16 word,
                                   TAMR_S32 *tagIndex) {
  TAMR_S32 fired = -1;
  TAMR_ERROR e = hlp_FirstFiring(rules, sent, rules->mapRules, rules->numMapRules, word, &fired);
  if (e != 0) return e;
  if (fired < 0) {
    if (rules->numListOfPos == 0) hlp_Trace(rules, "ERROR? NO MS1 RETAGGING OF %s", sent->curPOS ? sent->curPOS : "");
    return 0;
  }
  const MAPRULE2STR_TRule &m = rules->mapRules[fired];
  const char *tag = tts_kx_statpos_Str(rules, m.tagIdx);
  const StatPosWord &w = sent->words[word];
  hlp_Trace(rules, "FIRED MS1 RETAGGING RULE %d RETAG POS %s to %s on word[%d]=%s", fired,
            sent->curPOS ? sent->curPOS : "", tag, word, w.columns[0] ? w.columns[0] : "");
  // The mapped tag has to be stored before the second stage, because the retagging rules read it
  // through hlp_CurPOS. The pointer is borrowed from the rules and must not outlive them.
  sent->curPOS = tag;
  *tagIndex = (TAMR_S32)m.tagIdx;
  // Each kind of word has its own switch: a word with bOOV 1 needs applyRetaggingToOOV, one with
  // bOOV 0 needs applyRetaggingToKnownAmbiguous.
  const bool apply = (w.bOOV == 1 && rules->applyRetaggingToOOV != 0) ||
                     (w.bOOV == 0 && rules->applyRetaggingToKnownAmbiguous != 0);
  if (!apply || rules->numRetagRules == 0) return 0;
  if ((e = hlp_FirstFiring(rules, sent, rules->retagRules, rules->numRetagRules, word, &fired)) != 0) return e;
  if (fired < 0) return 0;
  const MAPRULE2STR_TRule &t = rules->retagRules[fired];
  const char *retagged = tts_kx_statpos_Str(rules, t.tagIdx);
  hlp_Trace(rules, "RETAGGING MS1 %s to %s", tag, retagged);
  sent->curPOS = retagged;
  *tagIndex = (TAMR_S32)t.tagIdx;
  return 0;
}

// Applies the retagging rules alone, without the mapping stage or the two switches. The result
// goes to the word's retag field as a heap copy, and curPOS is left unchanged.
TAMR_ERROR tts_kx_statpos_retagREFPOS(StatPosModel *, StatPosRules *rules, StatPosSentence *sent, TAMR_U16 word) {
  TAMR_S32 fired = -1;
  const TAMR_ERROR e = hlp_FirstFiring(rules, sent, rules->retagRules, rules->numRetagRules, word, &fired);
  if (e != 0 || fired < 0) return e;
  const char *tag = tts_kx_statpos_Str(rules, rules->retagRules[fired].tagIdx);
  StatPosWord &w = sent->words[word];
  hlp_Trace(rules, "REFRETAG : FIRED RETAGGING RULE %d RETAG REF POS %s to %s on word[%d]=%s", fired,
            sent->curPOS ? sent->curPOS : "", tag, word, w.columns[0] ? w.columns[0] : "");
  // The copy is made before the old value is freed, so a failed allocation keeps the former retag
  // intact.
  char *copy = hlp_Dup(rules->owner->pHeap, tag);
  if (copy == nullptr) return hlp_NoMemory(rules);
  tts_kx_heap_Free(rules->owner->pHeap, w.retag);
  w.retag = copy;
  return 0;
}

// The result is an index into the string table, not a position in the list: with a list of {40,
// 7}, the tag stored as string 7 gives 7, not 1. A tag outside the list, or no list at all, gives
// -1 with a return of 0.
TAMR_ERROR tts_kx_statpos_getPOSOffset(StatPosModel *, StatPosRules *rules, const char *tag, TAMR_S32 *tagIndex) {
  *tagIndex = -1;
  if (rules->numListOfPos == 0 || rules->listOfPosMap == nullptr) return 0;
  void *value = nullptr;
  const TAMR_ERROR e = tts_kx_zmitmap_Find(rules->listOfPosMap, tag, &value);
  if (e == 0) {
    TAMR_U32 index = 0;
    // Reads back the four bytes that tts_kx_loc_CopyValue stored, without assuming that the block
    // is aligned for a u32.
    tts_kx_cstdlib_memcpy(&index, value, sizeof index);
    *tagIndex = (TAMR_S32)index;
    return 0;
  }
  if (e == KX_ZMITMAP_ERR_NOT_FOUND) {
    hlp_Trace(rules, "ERROR? NO LISTOFPOS RETAGGING OF %s", tag != nullptr ? tag : "");
    return 0;
  }
  return e;
}

TAMR_ERROR statPOSAddWordRec(KxHeap *heap, KxLog *log, StatPosSentence *sent, const char *curOrigPOS, TAMR_U16 word,
                             TAMR_U16 tagRec, TAMR_U16 lingdbWordRec) {
  StatPosTagRec &t = sent->words[word].uniqueTagRecs[tagRec];
  void *refs = t.wordRecs;
  if (hlp_Grow(heap, &refs, t.numWordRecs, &t.wordRecCapacity, 5, sizeof(StatPosWordRecRef)) != 0)
    return tts_kx_rulefile_NoMemory(kMod, log);
  // Growing may have moved the array, so the new address is stored at once, before the next step
  // that can fail.
  t.wordRecs = static_cast<StatPosWordRecRef *>(refs);
  StatPosWordRecRef &r = t.wordRecs[t.numWordRecs];
  r = StatPosWordRecRef{};
  r.lingdbWordRec = lingdbWordRec;
  r.origPOS = hlp_Dup(heap, curOrigPOS != nullptr ? curOrigPOS : "");
  if (r.origPOS == nullptr) return tts_kx_rulefile_NoMemory(kMod, log);
  // Counted only after the copy of the tag text succeeded, so a counted record has an origPOS that
  // is not null. A slot left by a failure is reset at the next call.
  ++t.numWordRecs;
  return 0;
}

// Keeps one tag record per distinct tag and hangs the dictionary records below it. Adding tags 12,
// 30 and 12 gives two tag records, the first with two word records. A negative index, as
// tts_kx_statpos_getPOSOffset gives for an unlisted tag, is ignored.
TAMR_ERROR tts_kx_statPOSAddUniqueTagOffset2Word(StatPosModel *model, StatPosSentence *sent, TAMR_U16 word,
                                                 TAMR_S32 tagIndex, TAMR_U16 lingdbWordRec) {
  if (tagIndex < 0) return 0;
  KxHeap *heap = model->owner->pHeap;
  KxLog *log = model->owner->pLog;
  StatPosWord &w = sent->words[word];
  for (TAMR_U16 i = 0; i < w.numTagRecs; ++i)
    if (w.uniqueTagRecs[i].tagOffset == (TAMR_U32)tagIndex)
      return statPOSAddWordRec(heap, log, sent, sent->curOrigPOS, word, i, lingdbWordRec);
  void *recs = w.uniqueTagRecs;
  if (hlp_Grow(heap, &recs, w.numTagRecs, &w.tagRecCapacity, 10, sizeof(StatPosTagRec)) != 0)
    return tts_kx_rulefile_NoMemory(kMod, log);
  w.uniqueTagRecs = static_cast<StatPosTagRec *>(recs);
  w.uniqueTagRecs[w.numTagRecs].tagOffset = (TAMR_U32)tagIndex;
  // Writes into the slot just past the counted ones, which hlp_Grow has made valid. The count
  // rises only on success, so after a failure the next new tag takes the same slot.
  const TAMR_ERROR e = statPOSAddWordRec(heap, log, sent, sent->curOrigPOS, word, w.numTagRecs, lingdbWordRec);
  if (e == 0) ++w.numTagRecs;
  return e;
}

// Returns 1 if the charLen bytes at pos match a character listed in the named setting. Unlike
// tts_kx_statpos_getStrSetting, it goes on through further entries with the same key.
TAMR_U32 tts_kx_statpos_charCheck(const StatPosRules *rules, const char *text, TAMR_U32 pos, TAMR_U32 charLen,
                                  const char *settingName) {
  const size_t textLen = tts_kx_cstdlib_strlen(text);
  // The sum is made in 64 bits: in 32 bits, pos 0xFFFFFFFF plus 1 would wrap to 0 and pass the
  // test.
  if ((uint64_t)pos + charLen > textLen) return 0;
  for (TAMR_U16 i = 0; i < rules->numSettings; ++i) {
    const char *key = tts_kx_statpos_Str(rules, rules->settings[i].key);
    if (key == nullptr || tts_kx_cstdlib_strcmp(key, settingName) != 0) continue;
    const char *v = tts_kx_statpos_Str(rules, rules->settings[i].value);
    while (v != nullptr && *v != 0) {
      const unsigned char lead = (unsigned char)*v;
      // Takes the UTF-8 length from the lead byte, for example 3 for 0xE3, so that comparisons
      // start only at character boundaries. A stray continuation byte counts as one character.
      TAMR_U32 len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // A sequence cut off by the end of the string is shortened to the bytes present, which keeps
      // the step below from jumping over the terminator.
      for (TAMR_U32 k = 1; k < len; ++k)
        if (v[k] == 0) len = k;
      // The length test keeps the comparison inside the listed character, so two short characters
      // in a row cannot match one longer one.
      if (len >= charLen && tts_kx_cstdlib_memcmp(v, text + pos, charLen) == 0) return 1;
      v += len;
    }
  }
  return 0;
}

// Gives the map its own copy of a u32 index, in a zeroed block of 5 bytes whose last byte stays 0.
// The map releases it through tts_kx_loc_FreeValue.
TAMR_ERROR tts_kx_loc_CopyValue(const void *value, KxHeap *heap, void **copy) {
  *copy = tts_kx_heap_Alloc(heap, 5);
  if (*copy == nullptr) return KX_ZMITMAP_ERR_NO_MEMORY;
  tts_kx_cstdlib_memset(*copy, 0, 5);
  tts_kx_cstdlib_memcpy(*copy, value, sizeof(TAMR_U32));
  return 0;
}

void tts_kx_loc_FreeValue(void *value, KxHeap *heap) { tts_kx_heap_Free(heap, value); }
