// Runtime state of the token normaliser for one sentence: the domain ranges
// (which text domain is active over which bytes), the matches found at the
// current basic token in a sorted, doubly linked list over a small block
// pool, and the maps from function ids to check functions and actions.
#ifndef KX_FRONTEND_NORMALISATION_TOKN_RUNTIME_H
#define KX_FRONTEND_NORMALISATION_TOKN_RUNTIME_H

#include "frontend/normalisation/tokn_data.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"

struct TokenTnObject;

// Public messages of the runtime data and the sentence operations.
enum : TAMR_U32 {
  KX_TOKENTN_MSG_CHECK_UNKNOWN = 24001,    // "argstr", joined child results
  KX_TOKENTN_MSG_CHECK_DOMAIN = 24002,     // match's domain beyond its domain set
  KX_TOKENTN_MSG_CHECK_ENTRY = 24003,      // "dictionaryStr", entry, "fieldSeparator", separator
  KX_TOKENTN_MSG_CHECK_EXPANSION = 24004,  // "argStr", argument, "dictStr", entry
  KX_TOKENTN_MSG_CHECK_NULL = 24005,       // number of an absent submatch
  KX_TOKENTN_MSG_CHECK_NUMBER = 24006,     // "string", text
  KX_TOKENTN_MSG_CHECK_ARGS = 24007,       // "string", argument
  KX_TOKENTN_MSG_CHECK_SECOND = 24008,     // "string", argument; "index", index
  KX_TOKENTN_MSG_FROMPOS = 24030,
  KX_TOKENTN_MSG_TOPOS = 24031,
  KX_TOKENTN_MSG_TYPE = 24032,
  KX_TOKENTN_MSG_DELETE = 24033,     // "tokenRecId", id
  KX_TOKENTN_MSG_SENTENCE = 24034,
  KX_TOKENTN_MSG_NO_POOL = 24035,
  KX_TOKENTN_MSG_MAX_BLOCKS = 24036,   // "maxBlocks", 50
  KX_TOKENTN_MSG_RANGE_INDEX = 24037,  // "domainIndex", index
  KX_TOKENTN_MSG_RANGE_FIELDS = 24038,  // "iDomainIndexID", index
  KX_TOKENTN_MSG_NO_MAP = 24039,
  KX_TOKENTN_MSG_REMAP_UNDEFINED = 24041,  // "skipping undefined remapped domain:", name
  KX_TOKENTN_MSG_BAD_SPAN = 24055,         // "fromPos=", start, " toPos=", end / "toPos=", end, " sentLen=", length
};

// ---- Matches ----

constexpr TAMR_U16 KX_TN_MAX_SUBMATCHES = 10;
constexpr TAMR_U16 KX_TN_MAX_EXPANDED = 10;

// A span of sentence bytes, end exclusive; (-1,-1) for a group that did not
// take part.
struct TnKey {
  TAMR_S16 from;
  TAMR_S16 to;
};

struct TnExpandedOrth {
  TAMR_U16 submatch;  // 0: the whole match
  TAMR_U16 offset;    // in the component's expanded-orthography pool
};

// What one rule matched: its submatches, the dictionary expansions its
// token checks found, and where it ran.
struct TnMatchData {
  TnExpandedOrth expanded[KX_TN_MAX_EXPANDED];
  TAMR_U16 expandedCount;
  TnKey submatches[KX_TN_MAX_SUBMATCHES];  // groups 1 to submatchCount
  uint8_t submatchCount;
  const TnRuleListElement *rule;  // borrowed from the data
  TAMR_U16 blockIndex;
  TAMR_U16 domainNumber;
};

struct TnMatchNode {
  TnMatchNode *next;  // toward larger keys
  TnMatchNode *previous;
  TnKey key;
  TnMatchData match;
};

struct TnPoolBlock {
  unsigned char *storage;
  TAMR_U32 capacity;
  TAMR_U32 used;
};

constexpr TAMR_U16 KX_TN_POOL_TABLE = 51;
constexpr TAMR_U16 KX_TN_POOL_LIMIT = 50;
constexpr TAMR_U16 KX_TN_MATCHES_PER_BLOCK = 5;
constexpr TAMR_U16 KX_TN_NODE_SIZE = 128;
static_assert(sizeof(TnMatchNode) <= KX_TN_NODE_SIZE, "a match node fits its pool slot");
// Most active domain ranges looked at per token or merge.
constexpr TAMR_U16 KX_TN_MAX_ACTIVE_DOMAINS = 500;

// One active domain occurrence over [start, end).
struct TnDomainRange {
  TAMR_S16 start;
  TAMR_S16 end;
  TAMR_U16 domainNumber;
  TAMR_U16 blockIndex;
  TAMR_U32 active;  // 0: removed by the next prune
};

struct FERuntimeData {
  vector *ranges;  // TnDomainRange, grows by 5
  TnMatchNode *first;
  TAMR_U16 matchCount;  // stored since the last free; deletions do not lower it
  TnPoolBlock blocks[KX_TN_POOL_TABLE];
  TAMR_U16 blockCount;
  TAMR_U16 matchesPerBlock;
  TAMR_U16 nodeSize;
  TAMR_U16 currentBlock;
  TAMR_U16 blockLimit;
};

TAMR_ERROR tts_kx_FERuntimeData_ObjOpen(TokenTnObject *component);
TAMR_ERROR tts_kx_FERuntimeData_ObjClose(TokenTnObject *component);
// Stores copies of the key and the whole record, in key order.
TAMR_ERROR tts_kx_FERuntimeData_AddMatch(TokenTnObject *component, const TnKey *key, const TnMatchData *match);
TAMR_U16 tts_kx_FERuntimeData_GetNumMatches(TokenTnObject *component);
TAMR_ERROR tts_kx_FERuntimeData_FreeMatches(TokenTnObject *component, TAMR_U32 clearDomains);
// The outputs point into the list and stay valid until the matches are freed.
TAMR_ERROR tts_kx_FERuntimeData_GetKeyAtPos(TokenTnObject *component, TAMR_S16 position, TnKey *key,
                                            TnMatchData **match);
TAMR_ERROR tts_kx_FERuntimeData_FindLongestMatch(TokenTnObject *component, const TnKey *key, TAMR_S16 *end);
TAMR_ERROR tts_kx_FERuntimeData_DeleteSubsumedkeys(TokenTnObject *component, const TnKey *key, TAMR_S16 end);
TAMR_ERROR tts_kx_FERuntimeData_GetAllMatchesAtKey(TokenTnObject *component, const TnKey *key);
TAMR_ERROR tts_kx_FERuntimeData_DeleteMatch(TokenTnObject *component, const TnKey *key, const TnMatchData *match);
TAMR_ERROR tts_kx_FERuntimeData_DumpMatches(TokenTnObject *component, const char *title, TAMR_U32 withPrefix);
TAMR_ERROR tts_kx_FERuntimeData_DumpMatch(TokenTnObject *component, const TnMatchData *match, const TnKey *key,
                                          TAMR_U32 withPrefix);

// ---- Per-sentence lists ----

struct TnSolution {
  TAMR_U16 match;  // chosen match index; 999: none
  TAMR_U32 domainType;
};
constexpr TAMR_U16 KX_TN_NO_SOLUTION = 999;

// Both lists keep one spare entry beyond their capacity.
struct SolutionList {
  TnSolution *entries;
  TAMR_U16 capacity;
  TAMR_U16 count;
};

// The match records that share one span (borrowed from the match list).
struct MatchList {
  TnMatchData **entries;
  TAMR_U16 capacity;
  TAMR_U16 count;
};

// Input word starts of the span being expanded and, per input word, its
// start in the expansion; room for the input word count plus one each.
struct AlignmentData {
  TAMR_U16 *inputStarts;
  TAMR_U16 inputCount;
  TAMR_U16 *outputStarts;
  TAMR_U16 outputCount;
  TAMR_U16 room;
};

// What a check function reads: filled by the evaluator before each call.
struct StrRes;
struct TnCheckContext {
  const char *argument;   // borrowed
  StrRes *result;         // the function appends "TRUE" or "FALSE"
  TnKey span;             // the whole match
  TnMatchData *match;     // borrowed; token checks add expansions to it
  const char *domain;     // borrowed; null for AND and OR
  TAMR_U16 submatch;      // 0: the whole match
};

// ---- Domain ranges ----

// A zeroed range appended; *range points into the array until the next add.
TAMR_ERROR tts_kx_FERuntimeData_AddDomainRange(TokenTnObject *component, TnDomainRange **range);
TAMR_ERROR tts_kx_FERuntimeData_GetDomainRange(TokenTnObject *component, TAMR_U16 index, TnDomainRange **range);
TAMR_ERROR tts_kx_FERuntimeData_UpdateDomainRange(TokenTnObject *component, TAMR_U16 index, TAMR_S16 end);
TAMR_ERROR tts_kx_FERuntimeData_GetDomainBlockIndex(TokenTnObject *component, TAMR_U16 index,
                                                    TAMR_U16 *blockIndex, TAMR_U16 *domainNumber);
// Appends to `indices` (KX_TN_MAX_ACTIVE_DOMAINS entries) from *n on.
TAMR_ERROR tts_kx_FERuntimeData_GetActiveDomains(TokenTnObject *component, TAMR_U16 *indices, TAMR_U16 *n,
                                                 TAMR_S16 start, TAMR_S16 end, TAMR_U32 all);
TAMR_U16 tts_kx_FERuntimeData_GetNumDomainRanges(const TokenTnObject *component);
TAMR_ERROR tts_kx_FERuntimeData_PruneAndDumpActiveDomains(TokenTnObject *component);

// ---- Function maps ----

// A check function reads the component's check context and appends "TRUE"
// or "FALSE" to its result. Actions share the type.
typedef TAMR_ERROR (*TnFunction)(TokenTnObject *component, TAMR_U32 *flag);

constexpr TAMR_U32 KX_TN_MAP_CHECKS = 0;
constexpr TAMR_U32 KX_TN_MAP_ACTIONS = 1;

struct FEFunctionMap {
  zmitmap *slots[2];  // owned
};

TAMR_ERROR tts_kx_FEFunctionMap_ObjOpen(TokenTnObject *component);
TAMR_ERROR tts_kx_FEFunctionMap_ObjClose(TokenTnObject *component);
// A new empty map keyed by pointers to integer ids (the pointers are kept).
TAMR_ERROR tts_kx_FEFunctionMap_GetMap(TokenTnObject *component, zmitmap **map);
// The slot owns the map from here on.
TAMR_ERROR tts_kx_FEFunctionMap_AddFunctionMap(TokenTnObject *component, TAMR_U32 slot, zmitmap *map);
// *function is null when the id is not registered.
TAMR_ERROR tts_kx_FEFunctionMap_GetFunction(TokenTnObject *component, TAMR_U32 slot, const TAMR_U32 *id,
                                            TnFunction *function);
// Inserts `function` under the id behind `id` (which must outlive the map).
TAMR_ERROR tts_kx_FEFunctionMap_Insert(zmitmap *map, const TAMR_U32 *id, TnFunction function);

#endif
