// Prosodic-word rules of the Mandarin prosodic-word component: the rule file
// "PWDT" read into groups keyed by one character, the lookup of a
// character's group, and the weighted graph of rule matches over a
// sentence's words whose best path gives the prosodic words.
#ifndef KX_FRONTEND_PROSODY_PW_RULES_H
#define KX_FRONTEND_PROSODY_PW_RULES_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_FE_PW = 0x1a1;
extern const ModInfo tts_kx_modInfoFePw;  // "FE_PW", "5.0", 0x1a1

constexpr TAMR_ERROR tts_kx_fe_pw_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_PW, 1, cause); }
constexpr TAMR_ERROR KX_FE_PW_ERR_NO_POS = tts_kx_fe_pw_Code(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_FE_PW_ERR_NOT_SUPPORTED = tts_kx_fe_pw_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_FE_PW_ERR_NULL_ARG = tts_kx_fe_pw_Code(KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_FE_PW_ERR_INVALID_ARG = tts_kx_fe_pw_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_FE_PW_ERR_INVALID_HANDLE = tts_kx_fe_pw_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_FE_PW_ERR_NO_MEMORY = tts_kx_fe_pw_Code(KX_ERR_NO_MEMORY);
// The rule file contradicts itself or its limits (cause 0x01c).
constexpr TAMR_ERROR KX_FE_PW_ERR_RULES = tts_kx_fe_pw_Code(0x01c);
static_assert(KX_FE_PW_ERR_NO_POS == 0x9a102000u && KX_FE_PW_ERR_NOT_SUPPORTED == 0x9a102001u &&
              KX_FE_PW_ERR_NULL_ARG == 0x9a102006u && KX_FE_PW_ERR_INVALID_ARG == 0x9a102007u &&
              KX_FE_PW_ERR_INVALID_HANDLE == 0x9a102008u && KX_FE_PW_ERR_NO_MEMORY == 0x9a10200au &&
              KX_FE_PW_ERR_RULES == 0x9a10201cu);

// Public message of an allocation failure (no arguments).
constexpr TAMR_U32 KX_FE_PW_MSG_NO_MEMORY = 37000;

// Limits of the strings of the rule file (bytes without the NUL).
constexpr TAMR_U32 KX_PW_HEADER_LIMIT = 255;
constexpr TAMR_U32 KX_PW_LINE_LIMIT = 31;
// Prompt spans kept per sentence; later prompts do not guide the grouping.
constexpr TAMR_U32 KX_PW_MAX_PROMPTS = 128;
// Bytes kept of a word's text, part of speech and language (NUL included).
constexpr TAMR_U32 KX_PW_ORTH_SIZE = 128;
constexpr TAMR_U32 KX_PW_POS_SIZE = 64;
constexpr TAMR_U32 KX_PW_LANG_SIZE = 32;

// One rule line: "pos-pos-KEY-pos<TAB>weight".
struct PwRule {
  char pattern[KX_PW_LINE_LIMIT + 1];  // the line up to its tab
  TAMR_U32 weight;
  TAMR_U16 nBefore, nAfter;  // context tokens before and after the key
};

struct PwRuleGroup {
  char key[5];  // one UTF-8 character
  TAMR_U16 numRules;
  PwRule *rules;  // in file order; owned by the group
  TAMR_U16 maxBefore, maxAfter;
};

// One auxiliary character (UTF-8, NUL-terminated).
struct PwAuxChar {
  char ch[5];
};

// One lexical word of the sentence, in text order.
struct PwWordInfo {
  char orth[KX_PW_ORTH_SIZE];
  char pos[KX_PW_POS_SIZE];
  char lang[KX_PW_LANG_SIZE];
  TAMR_U16 tid;   // the word record
  TAMR_U16 nSyl;  // syllables; 11 for a "comma" transcription
  TAMR_U32 fromPos, toPos;
};

struct PromptSpans {
  TAMR_U32 from[KX_PW_MAX_PROMPTS];
  TAMR_U32 to[KX_PW_MAX_PROMPTS];
  TAMR_U32 count;
};

// One prosodic word: the record ids of its lexical words in order.
struct ProsodicWord {
  TAMR_U16 *tids;  // owned
  TAMR_U16 ntok;
  TAMR_U16 isCscGroup;
};

// Reads the strings of a "DSTR" chunk (`data`, `size` bytes, mapped from
// `reader`). Outputs are cleared first; on failure everything read is
// freed. The groups and the auxiliary list belong to the caller
// (tts_kx_pw_FreeRules). A header line without its two tabs gives no rules
// and no auxiliary characters, and success. A string longer than its
// limit, a byte that starts no UTF-8 character, a rule line with no or two
// key characters, or a group whose rules name different keys give
// KX_FE_PW_ERR_RULES.
TAMR_ERROR tts_kx_GetRulesFromRiffData(RsrcRecord *rsrc, zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                       PwRuleGroup **groups, TAMR_U16 *groupCount, TAMR_U32 *longestPattern,
                                       TAMR_U32 *weightSum, TAMR_U32 *minWeight, PwAuxChar **aux,
                                       TAMR_U16 *auxCount);
void tts_kx_pw_FreeRules(KxHeap *heap, PwRuleGroup *groups, TAMR_U16 groupCount, PwAuxChar *aux);

// The group whose key is the first character of `text`, or null.
const PwRuleGroup *tts_kx_pw_get_rules(const PwRuleGroup *groups, TAMR_U16 groupCount, const char *text);

// Sets *inPrompt when the word lies inside one of the spans.
void tts_kx_pw_weather_word_in_prompt(const PromptSpans *spans, const PwWordInfo *word, TAMR_U32 *inPrompt);

// The graph over `words` and its best path: *out receives `*outCount`
// prosodic words covering the words in order (allocated; free with
// tts_kx_pw_FreePws). The graph holds at most the word count plus one edge
// per (word, rule of its group) pair.
TAMR_ERROR tts_kx_pw_dag_process(RsrcRecord *rsrc, const PwRuleGroup *groups, TAMR_U16 groupCount,
                                 TAMR_U32 longestPattern, TAMR_U32 weightSum, TAMR_U32 minWeight,
                                 const PromptSpans *spans, const PwWordInfo *words, TAMR_U16 wordCount,
                                 const TAMR_U32 *separators, TAMR_U32 separatorCount, ProsodicWord **out,
                                 TAMR_U16 *outCount);
void tts_kx_pw_FreePws(KxHeap *heap, ProsodicWord *pws, TAMR_U16 count);

// The ids of a prosodic word for its traces, each followed by '-' ("4-5-"),
// as many as fit.
constexpr TAMR_U32 KX_PW_IDS_SIZE = 256;
void tts_kx_pw_FormatIds(const ProsodicWord *pw, char *ids, TAMR_U32 size);

#endif
