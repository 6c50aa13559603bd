// RETTT rule sets: named lists of regular-expression rewrite rules with a
// language and a text-normalisation type, loaded from their line-oriented
// text form or their binary RIFF form "USRT", and the test whether a rule set
// is enabled for a language.
#ifndef KX_FRONTEND_NORMALISATION_RETTT_H
#define KX_FRONTEND_NORMALISATION_RETTT_H

#include "frontend/normalisation/resubst.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/pcreglue.h"
#include "platform/vector.h"

constexpr TAMR_U32 KX_RETTT_GROUP = 1;
constexpr TAMR_ERROR KX_RETTT_ERR_FAILED =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_FAILED);  // 0x88602000
constexpr TAMR_ERROR KX_RETTT_ERR_APPEND =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_NULL_ARG);  // 0x88602006
constexpr TAMR_ERROR KX_RETTT_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_INVALID_ARG);  // 0x88602007
constexpr TAMR_ERROR KX_RETTT_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_NO_MEMORY);  // 0x8860200a
constexpr TAMR_ERROR KX_RETTT_ERR_STATE =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_INVALID_STATE);  // 0x88602011
constexpr TAMR_ERROR KX_RETTT_ERR_END_OF_DATA =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_NO_MORE_INPUT);  // 0x88602017
// Codes of the rewriting component "ttt/re", which shares the module.
constexpr TAMR_ERROR KX_RETTT_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x88602001
constexpr TAMR_ERROR KX_RETTT_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_INVALID_HANDLE);  // 0x88602008
constexpr TAMR_ERROR KX_RETTT_ERR_ALREADY_LOADED =
    tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_ALREADY_DEFINED);  // 0x88602018
constexpr TAMR_ERROR KX_RETTT_ERR_RESOURCE_NOT_FOUND = tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, 0x40d);  // 0x8860240d

// Public messages of rule-set loading (module "RETTT").
enum : TAMR_U32 {
  KX_RETTT_MSG_NO_MEMORY = 11002,
  KX_RETTT_MSG_COMPILE = 11006,
  KX_RETTT_MSG_LINE_TOO_LONG = 11008,
  KX_RETTT_MSG_SEPARATOR = 11011,
  KX_RETTT_MSG_DELIMITER = 11015,
  KX_RETTT_MSG_OPTION = 11016,
  KX_RETTT_MSG_TRAILING = 11018,
  KX_RETTT_MSG_NO_HEADER = 11020,
  KX_RETTT_MSG_SECOND_LANGUAGE = 11021,
  KX_RETTT_MSG_NO_LANGUAGE = 11022,
  KX_RETTT_MSG_APPEND = 11023,
  KX_RETTT_MSG_REMOVE = 11024,
  KX_RETTT_MSG_RULE_INDEX = 11025,
  KX_RETTT_MSG_STRUCTURE = 11026,
  KX_RETTT_MSG_NO_SOURCE = 11029,
};

// Content types of the binary form; any other content type is the text form.
constexpr const char KX_RETTT_BINARY_TYPE[] = "application/x-parlovane-rettt+bin";
constexpr const char KX_RETTT_BINARY_BROKER_TYPE[] = "application/x-parlovane-rettt+bin;loader=broker";
// Name of a rule set loaded without one.
constexpr const char KX_RETTT_DEFAULT_NAME[] = "in-memory RETT";
// Parameter (and rule-set name) of the alternative-escape rule set.
constexpr const char KX_RETTT_ALT_ESCAPE[] = "__TAMR_alternative_esc_seq__";
// A text line holds at most this many bytes, its line feed included.
constexpr TAMR_U32 KX_RETTT_MAX_LINE = 1023;
// Newest USRT form version read (6.3.2).
constexpr TAMR_U32 KX_RETTT_USRT_VERSION = 0x00020306;

// One rule: the compiled expression (PCRE's compiled block) and the
// translation as written, both owned by the rule.
struct RulesetRule {
  pcre *code;
  char *translation;
};
// Element operations of the rule vector: CopyParts copies both parts (the
// block's size from PCRE's size information) and returns 1, or 0 with
// nothing left allocated; FreeParts frees both.
int rule_CopyParts(const void *src, KxHeap *heap, void *dst);
void rule_FreeParts(void *elem, KxHeap *heap);

// A rule set, kept by value by its owner. Strings are owned heap copies.
struct Ruleset {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;   // borrowed from hRsrc
  SubObject *sub;     // the owner's substitution object, not owned
  char *name;         // null: not loaded
  char *absName;      // name the fetcher resolved, when fetched
  int enabled;        // 1 after open
  int altEscape;      // 1 for the alternative-escape rule set
  char *language;     // lower-cased in place by the first language test
  char *type;         // lower-cased in the text form
  char *typeOut;      // text form only
  vector *rules;      // RulesetRule elements, growth step 8
  KX_HPCRE matcher;   // compiles the rules and runs the line patterns
  pcre *lineComment;  // line patterns, compiled at open
  pcre *lineBlank;
  pcre *lineLanguage;
};

// Order: ObjOpen, LoadRules, rewrites, UnloadRules (or ObjClose directly).
TAMR_ERROR tts_kx_ruleset_ObjOpen(KX_HRESOURCE hResource, SubObject *sub, Ruleset *set);
// `data` is borrowed for the call; nothing refers to it afterwards.
TAMR_ERROR tts_kx_ruleset_LoadRules(Ruleset *set, const char *name, const char *absName,
                                    const char *contentType, const void *data, TAMR_U32 size);
TAMR_ERROR tts_kx_ruleset_UnloadRules(Ruleset *set);
TAMR_ERROR tts_kx_ruleset_ObjClose(Ruleset *set);
const char *tts_kx_ruleset_GetName(const Ruleset *set);
const char *tts_kx_ruleset_GetAbsName(const Ruleset *set);
void tts_kx_ruleset_SetEnabled(Ruleset *set, int enabled);
int tts_kx_ruleset_GetEnabled(const Ruleset *set);
// 1 when the rule set is enabled for `code` (at most 7 bytes are used).
int tts_kx_ruleset_GetEnabledForLng(Ruleset *set, const char *code);

// Text-normalisation regions: a TN escape is ESC, backslash, "tn=", a type
// name and a backslash. The text is cut before every escape head after its
// first byte; a rule set with a type rewrites only the segments that begin
// with an escape of its type (for "normal" also a first segment without
// escape) and then relabels those escapes with its type_out or drops them.
// A rule set without a type rewrites the whole text.
constexpr const char KX_RETTT_ESC_TN[] = "\x1b\\tn";  // the escape's 4-byte head
constexpr TAMR_U32 KX_RETTT_ESC_TN_SIZE = 4;

// Rewrites `text` with every rule of a loaded rule set. *output is null or a
// heap buffer of an earlier call (reallocated); on success it holds the
// result, owned by the caller (tts_kx_heap_Free); on failure it is as it was.
TAMR_ERROR tts_kx_ruleset_Rewrite(Ruleset *set, const char *text, char **output);

#endif
