// Records and matching shared by the tagging and phrasing rule files: the
// string tables, regex entries, contexts, rules and tagged rules read from
// their chunks, and the matcher that runs one rule against a sentence seen
// through a table of accessors. One implementation serves every rule file;
// RuleFileModule binds it to the owning module's log name and error codes.
#ifndef KX_FRONTEND_TAGGING_RULEFILE_H
#define KX_FRONTEND_TAGGING_RULEFILE_H

#include "kx_tts.h"
#include "platform/bytereader.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/pcreglue.h"
#include "platform/riffreader.h"

// The module a rule file belongs to: its log name and the codes its readers
// and matchers return.
struct RuleFileModule {
  const ModInfo *mod;
  TAMR_U32 msgNoMemory;      // public message of an allocation failure
  TAMR_ERROR errNoMemory;    // ...200a
  TAMR_ERROR errFailed;      // ...2000: malformed data, a phrase that does not end
  TAMR_ERROR errInvalidArg;  // ...2007: an empty subject string
};

// Bound to "FE_POS" (statistical POS and compound rules).
extern const RuleFileModule tts_kx_ruleFileFePos;

TAMR_ERROR tts_kx_rulefile_NoMemory(const RuleFileModule *m, KxLog *log);
// A level-5 trace line through the module's log.
void tts_kx_rulefile_Trace(const RuleFileModule *m, KxLog *log, const char *format, ...);

// ---- String tables ("STRS", "REST", "REGX") ----
//
//   offset      size  field
//   0           4     S: bytes of string data
//   4           4     L: only when S != 0; bytes between this field and the data
//   8 + L       S     data
//   8 + L + S   2     N (at 4 when S == 0)
//   ... + 2     4 N   offset of each element inside the data
//
// Loading checks every offset against S: a string element must hold its NUL
// before the end of the data, a pattern element must pass the PCRE glue's
// check of stored patterns. A data area that does not lie at a pointer-
// aligned address is copied into an aligned heap block first.
struct RuleStrTable {
  zmitriff_chunkdata *chunk;  // detached chunk data, owned
  const unsigned char *data;  // S bytes, in the chunk or in `copy`
  unsigned char *copy;        // aligned heap copy of the data, or null
  TAMR_U32 size;
  TAMR_U32 *offsets;          // heap array of `count` offsets
  TAMR_U16 count;
};

enum RuleTableKind : TAMR_U16 { RULE_TABLE_STRINGS = 0, RULE_TABLE_PATTERNS = 1 };

// Reads the innermost open chunk (of `size` bytes) into *table, which must
// be empty. Malformed data gives m->errFailed with a trace, memory
// m->errNoMemory; what was made stays in *table for FreeStrTable.
TAMR_ERROR tts_kx_rulefile_ReadStrTable(const RuleFileModule *m, KxHeap *heap, KxLog *log, zmitriff_reader *reader,
                                        TAMR_U32 size, RuleTableKind kind, RuleStrTable *table);
// Frees the offsets and copy and releases the chunk data; the release's
// failure is returned. The table is empty afterwards.
TAMR_ERROR tts_kx_rulefile_FreeStrTable(KxHeap *heap, RuleStrTable *table);
// Element i, or null when the table holds no such element.
const char *tts_kx_rulefile_Str(const RuleStrTable *table, TAMR_U32 index);

// ---- Records ----

enum : uint8_t {
  RULE_FLAG_NEGATE = 0x01,
  RULE_FLAG_HASCOMMA = 0x02,
  RULE_FLAG_MOVE2NEXT = 0x04,  // DIRECTIVE_MOVE2NEXT
  RULE_FLAG_ISLASTINPHR = 0x08,
  RULE_FLAG_ISFIRSTINPHR = 0x10,
};

// Regex entry: three u16 in the file, the flags' low byte kept.
struct REGEX_TRule {
  TAMR_U16 defMapIdx;
  TAMR_U16 regexIdx;
  uint8_t flags;
};

// Context: u16 count m, then m entries. Count 0: the context is absent.
struct RULECONTEXT_TRule {
  REGEX_TRule *entries;  // heap array, null when absent
  TAMR_U16 count;
};
typedef RULECONTEXT_TRule STATPOSCONTEXT_TRule;
typedef RULECONTEXT_TRule PANDPCONTEXT_TRule;
typedef RULECONTEXT_TRule STATCOMPCONTEXT_TRule;

enum : TAMR_U32 { RULE_CTX_LEFT = 0, RULE_CTX_CUR = 1, RULE_CTX_RIGHT = 2 };  // order in the file
// Context types handed to the entry matcher.
enum : TAMR_U32 { RULE_TYPE_CUR = 0, RULE_TYPE_LEFT = 1, RULE_TYPE_RIGHT = 2 };

// Rule: LEFT, CUR and RIGHT contexts in this order.
struct RULE_TRule {
  RULECONTEXT_TRule ctx[3];
};
typedef RULE_TRule STATPOSRULE_TRule;
typedef RULE_TRule PANDPRULE_TRule;

// Tagged rule: u32 string index of the tag, then one rule.
struct MAPRULE2STR_TRule {
  TAMR_U32 tagIdx;
  RULE_TRule rule;
};

// Reads one context at *offset of the bytes and advances the offset.
TAMR_ERROR readCONTEXT(const RuleFileModule *m, KxHeap *heap, KxLog *log, KxByteReader *bytes,
                       RULECONTEXT_TRule *ctx);
// Three contexts; stops at the first failure.
TAMR_ERROR readRULE(const RuleFileModule *m, KxHeap *heap, KxLog *log, KxByteReader *bytes, RULE_TRule *rule);
void freeSTATPOSRULE_TRule(KxHeap *heap, RULE_TRule *rule);
// A list chunk of tagged rules: u16 count, then the rules. *rules is a heap
// array of *count records; on failure the records read so far stay there.
TAMR_ERROR tts_kx_rulefile_ReadTaggedRules(const RuleFileModule *m, KxHeap *heap, KxLog *log, const void *data,
                                           TAMR_U32 size, MAPRULE2STR_TRule **rules, TAMR_U16 *count);
void tts_kx_rulefile_FreeTaggedRules(KxHeap *heap, MAPRULE2STR_TRule **rules, TAMR_U16 *count);
// Every regex and definition index of the rule inside the tables' counts.
bool tts_kx_rulefile_RuleFits(const RULE_TRule *rule, TAMR_U16 regexCount, TAMR_U16 defCount);

// ---- Matching ----

// Domains of a rule application, chosen by its caller.
enum : TAMR_U32 {
  RULE_DOMAIN_UNDEF = 0,
  RULE_DOMAIN_SINGLEWORD = 1,
  RULE_DOMAIN_SINGLEWORDSPAN = 2,
  RULE_DOMAIN_SINGLEWORDANDPOSWINDOW = 3,
  RULE_DOMAIN_PHRASE = 4,
  RULE_DOMAIN_PHRASETYPEPOSANDORT = 5,
  RULE_DOMAIN_SINGLEPOS = 6,
};
extern const char *const DOMAIN2STRING[7];

struct RuleDef {
  TAMR_U32 domain;
  TAMR_U16 wordIdx;
  TAMR_U16 left_window;
  TAMR_U16 right_window;
};

// A word's span of one definition.
struct RuleSpan {
  TAMR_U32 bStart, bEnd;
  TAMR_U16 fromWordIdx, toWordIdx;
  const char *label;
};

// The sentence as the matcher sees it. Every accessor may be null (the
// string is then missing, the flag 0); word indices are below NumWords.
struct RuleSentenceOps {
  TAMR_U16 (*NumWords)(const void *sent);
  const char *(*WordString)(const void *sent, TAMR_U16 word, TAMR_U16 def);
  // False when the word has no span of the definition.
  bool (*Span)(const void *sent, TAMR_U16 word, TAMR_U16 def, RuleSpan *span);
  const char *(*PosWindow)(const void *sent, TAMR_U16 word);
  const char *(*DefList)(const void *sent, TAMR_U16 word, TAMR_U16 def);
  const char *(*PosString)(const void *sent);
  const char *(*Text)(const void *sent);
  const char *(*CurPOS)(const void *sent);
  // bHasComma, bIsLastInPhr, bIsFirstInPhr by their entry flag.
  TAMR_U32 (*Flag)(const void *sent, TAMR_U16 word, uint8_t flag);
};

struct RuleSentence {
  const RuleSentenceOps *ops;
  const void *sent;
};

// What the matcher reads of a rule set.
struct RuleMatchSet {
  const RuleFileModule *module;
  KxHeap *heap;
  KxLog *log;
  TAMR_U16 traceLevel;
  TAMR_U16 defOrt, defPos, defPhr;
  // Names of the definitions: STRS[defNames[i]], or STRS[i] when null.
  const TAMR_U32 *defNames;
  TAMR_U16 defNameCount;
  bool pandp;  // tests ISLASTINPHR and ISFIRSTINPHR
  const RuleStrTable *strs, *rest, *regx;
  KX_HPCRE pcre;
};

// Growable trace text owned by the caller (grown by at least 128 bytes).
struct RuleTraceBuf {
  char *text;
  TAMR_U32 capacity;
};
TAMR_ERROR tts_kx_rulefile_Append(const RuleFileModule *m, KxHeap *heap, KxLog *log, RuleTraceBuf *buf,
                                  const char *text);
void tts_kx_rulefile_FreeTrace(KxHeap *heap, RuleTraceBuf *buf);

TAMR_ERROR matchREGEX_TRule(const RuleMatchSet *set, const RuleSentence *sent, const REGEX_TRule *entry,
                            RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex, TAMR_U32 contextType);
TAMR_ERROR tts_kx_matchSTATPOSCONTEXT_TRule(const char *name, RuleTraceBuf *trace, const RuleMatchSet *set,
                                            const RuleSentence *sent, const RULECONTEXT_TRule *ctx,
                                            RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex,
                                            TAMR_U32 contextType);
TAMR_ERROR tts_kx_matchSTATPOSRULE_TRule(TAMR_U32 traceSwitch, RuleTraceBuf *trace, const RuleMatchSet *set,
                                         const RuleSentence *sent, const RULE_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched);
// Text forms appended to the trace buffer.
TAMR_ERROR logSTATPOSCONTEXT_TRule(RuleTraceBuf *trace, const RuleMatchSet *set, const RULECONTEXT_TRule *ctx);
TAMR_ERROR tts_kx_logSTATPOSRULE_TRule(RuleTraceBuf *trace, const RuleMatchSet *set, const RULE_TRule *rule);

#endif
