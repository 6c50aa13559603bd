// The pipeline component "fe/tokentn", the token normaliser: at every basic
// token of a sentence it tries the rules of the text domains active there
// and replaces the tokens that the winning match covers by one TOKEN_INT_TN
// record with their speakable expansion. Its rules, domains and remap tables
// come from the language's TOKN data (tokn_data.h).
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_TOKENTN = 150;
extern const ModInfo tts_kx_modInfoTokenTn;  // "TOKENTN", "5.0", 150

// Check words of the component handle and of the record it points to.
constexpr TAMR_U32 KX_TOKENTN_HANDLE_CHECK = 58764;
constexpr TAMR_U32 KX_TOKENTN_RECORD_CHECK = 58765;

constexpr TAMR_U32 KX_TOKENTN_GROUP = 1;
constexpr TAMR_ERROR tts_kx_TOKENTNERROR(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_TOKENTN, KX_TOKENTN_GROUP, cause);
}
constexpr TAMR_ERROR KX_TOKENTN_ERR_GENERAL = tts_kx_TOKENTNERROR(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_TOKENTN_ERR_NOT_SUPPORTED = tts_kx_TOKENTNERROR(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_TOKENTN_ERR_FILE_OPEN = tts_kx_TOKENTNERROR(KX_ERR_FILE_OPEN);
constexpr TAMR_ERROR KX_TOKENTN_ERR_INVALID_ARG = tts_kx_TOKENTNERROR(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_TOKENTN_ERR_INVALID_HANDLE = tts_kx_TOKENTNERROR(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_TOKENTN_ERR_NO_MEMORY = tts_kx_TOKENTNERROR(KX_ERR_NO_MEMORY);
// An index past its table (block, domain, rule list).
constexpr TAMR_ERROR KX_TOKENTN_ERR_INDEX = tts_kx_TOKENTNERROR(KX_ERR_INCOMPATIBLE);
static_assert(KX_TOKENTN_ERR_GENERAL == 0x89602000u && KX_TOKENTN_ERR_INDEX == 0x89602019u);

// Public messages (module "TOKENTN").
enum : TAMR_U32 {
  KX_TOKENTN_MSG_NO_HANDLE_MEMORY = 21000,
  KX_TOKENTN_MSG_NO_PCRE = 24021,
  KX_TOKENTN_MSG_NO_DCTLKP = 24022,
  KX_TOKENTN_MSG_NO_DEPES = 24023,
  KX_TOKENTN_MSG_NO_IDENTIFIERS = 24024,
  KX_TOKENTN_MSG_BAD_DOMAIN = 24028,  // "domain", number, "numDomains", count
  KX_TOKENTN_MSG_EXPANSION = 24029,
  KX_TOKENTN_MSG_BLOCK_INDEX = 24041,   // "domain", index, "max", count
  KX_TOKENTN_MSG_DOMAIN_INDEX = 24042,  // "domain", index, "max", count
  KX_TOKENTN_MSG_LIST_INDEX = 24043,    // "priorityListIndex", index, "max", count
  KX_TOKENTN_MSG_BLOCK_FAILED = 24044,
  KX_TOKENTN_MSG_NO_RULE_TABLE = 24045,
  KX_TOKENTN_MSG_NO_MEMORY = 24048,
  KX_TOKENTN_MSG_NO_BLOCK_DATA = 24049,
  KX_TOKENTN_MSG_NO_FRAME_POOL = 24051,
  KX_TOKENTN_MSG_READ = 24052,
  KX_TOKENTN_MSG_DEFAULT_CLASH = 24053,  // "first assigned", marker, "clashes with", marker
  KX_TOKENTN_MSG_NO_DEFAULT = 24054,
  KX_TOKENTN_MSG_LOADED = 24055,
  KX_TOKENTN_MSG_LANGUAGE_INDEX = 24056,  // "invalid language identifier index", index, "max=", count
  KX_TOKENTN_MSG_MISSING_FILE = 24057,    // "Missing broker header file", broker string
  KX_TOKENTN_MSG_PAIRS_WITHOUT_RULES = 24062,
};

// Trigger types of a rule's pattern: which basic tokens the rule is tried at.
enum : TAMR_U32 {
  KX_TRIGGER_NOTDEFINED = 0,
  KX_TRIGGER_PUNCT = 1,
  KX_TRIGGER_DIGIT = 2,
  KX_TRIGGER_ALPHA = 3,
  KX_TRIGGER_ALPHANUM = 4,
  KX_TRIGGER_ALPHAORPUNCT = 5,
  KX_TRIGGER_DIGITORPUNCT = 6,
};
constexpr unsigned KX_TRIGGER_COUNT = 7;
// Names for the log, by trigger type; token type names by TOKEN_ type.
extern const char *const TRIGGERSTR[KX_TRIGGER_COUNT];
extern const char *const TOKENTSTR[8];

// 1 when a rule of this trigger type is tried at a basic token of this
// token type, else 0 (also for unknown triggers).
TAMR_U32 tts_kx_filteredTriggerType(TAMR_U32 trigger, TAMR_U32 tokenType);

// Slots: ObjOpen, ObjClose, ObjReopen, ProcessStart, Process, ProcessEnd;
// every other slot is empty.
typedef IPipelineModule ITokenizer;

// Versions 0 and 1; others give KX_TOKENTN_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_tokentn_GetInterface(TAMR_U32 version, const void **table);

#endif
