// The token normaliser's language data in memory (FEData): the data blocks
// of a TOKN file with their rule tables, domain sets and remap tables, the
// loader that fills them from the file, and the accessors through which the
// sentence loop, matching and expansion read them.
#ifndef KX_FRONTEND_NORMALISATION_TOKN_DATA_H
#define KX_FRONTEND_NORMALISATION_TOKN_DATA_H

#include <pcre.h>

#include "frontend/normalisation/tokentn.h"
#include "platform/riffreader.h"

struct TokenTnObject;

// ---- Records ----

// Function ids of tree nodes (the keys of the check and action maps).
enum : TAMR_U32 {
  KX_TNFN_NONE = 0,
  KX_TNFN_STRING_TTS = 1,
  KX_TNFN_MATCH = 2,
  KX_TNFN_DEPES = 3,
  KX_TNFN_LESSTHAN = 4,
  KX_TNFN_GREATERTHAN = 5,
  KX_TNFN_EQUALTO = 6,
  KX_TNFN_ISTOKEN = 7,
  KX_TNFN_AND = 8,
  KX_TNFN_OR = 9,
  KX_TNFN_NOTNULL = 10,
  KX_TNFN_ISEXACTTOKEN = 11,
};
constexpr TAMR_U32 KX_TNFN_COUNT = 12;

// Deepest function tree the loader accepts: the reader and every walk over
// a tree recurse once a level.
constexpr TAMR_U32 KX_TOKN_MAX_TREE_DEPTH = 64;

struct TnFunctionNode {
  TAMR_U32 functionId;  // KX_TNFN_*
  TAMR_U16 value;
  uint8_t childCount;
  TnFunctionNode *children;  // childCount nodes, owned
  char *argument;            // owned, null without argument
  char *moduleName;          // owned, kind 3 only
};

struct TnRule {
  TAMR_U16 tokenNameOffset;  // in the token-name pool
  TAMR_U16 patternIndex;
  TAMR_U16 hasCheckTree;
  TAMR_U16 hasExpansionTree;
  TnFunctionNode *checkTree;      // owned, may be null
  TnFunctionNode *expansionTree;  // owned, may be null
};

struct TnPattern {
  TAMR_U32 patternOffset;  // in the pattern pool
  TAMR_S16 submatchCount;  // declared
  TAMR_U32 triggerType;    // KX_TRIGGER_*
};

struct TnRuleTable {
  char *name;  // owned
  TAMR_U16 ruleCount;
  TAMR_U16 patternCount;
  TAMR_U32 tokenPoolOffset;  // in the kept chunk data
  TAMR_U32 tokenPoolSize;
  const char *tokenPool;       // borrowed from the chunk data
  TAMR_U32 patternPoolOffset;  // in the kept chunk data
  TAMR_U32 patternPoolSize;
  const unsigned char *patternPool;  // the chunk data, or poolCopy when that sat unaligned
  unsigned char *poolCopy;           // owned, null while the pool runs in place
  TnRule *rules;
  TnPattern *patterns;
};

struct TnDomain {
  TAMR_U16 markerOffset;  // marker text: text + markerOffset
  TAMR_U16 tagOffset;     // domain tag: text + tagOffset
  TAMR_U32 hasRuleList;
  TAMR_U16 ruleListIndex;
  TAMR_U16 pairCount;
  char *text;  // owned, textLength bytes and a NUL
  TAMR_U16 textLength;
  TAMR_U32 remappedToNormal;
  TAMR_U32 isDefault;
};

// A rule reference: one element of a rule list. Its position in the list is
// its priority (first is best).
struct TnRuleListElement {
  TAMR_U16 nameIndex;   // into the domain set's rule-table names
  TAMR_U16 blockIndex;  // the block holding that rule table, set at load
  TAMR_U16 ruleIndex;
};

struct TnRuleList {
  TAMR_U16 count;
  TnRuleListElement *elements;
};

struct TnDomainSet {
  char *name;  // owned
  TAMR_U32 domainType;
  TnDomain *domains;
  TAMR_U16 domainCount;
  TnRuleList *ruleLists;
  TAMR_U16 ruleListCount;
  TAMR_U16 tableNameCount;
  char **tableNames;  // owned
};

struct TnRemapEntry {
  char *targetMarker;  // owned
  TAMR_U16 targetDomain;
  TAMR_U16 targetBlock;
  TAMR_U16 aliasCount;
  char **aliases;  // owned
};

struct TnRemapTable {
  TAMR_U32 kind;  // 0: entries take part in lookups; others none
  TAMR_U16 entryCount;
  TnRemapEntry *entries;
};

struct TnDataBlock {
  TAMR_U32 type;
  TnRuleTable *ruleTable;     // types 0, 2, 3, 5
  TnDomainSet *domainSet;     // types 1, 2, 4, 5
  TnRemapTable *remap;        // types 3, 4, 5
  zmitriff_chunkdata *chunk;  // keeps the rule table's pools
  const unsigned char *chunkData;
  bool loaded;  // false for a slot a failed load left empty
};

struct TnBlockData {
  TAMR_U16 count;
  TnDataBlock *blocks;
};

struct TnFunctionData {
  TAMR_U16 count;
  TnFunctionNode **trees;
};

struct TnDomainDefs {
  TAMR_U16 count;
};

struct FEData {
  TnFunctionData *functionData;
  TnDomainDefs *domainDefs;
  TnBlockData *blockData;
};

// Room of the caller's array for getDomains2SearchIn.
constexpr TAMR_U16 KX_TOKN_MAX_SEARCH_DOMAINS = 499;

// ---- Data object ----

TAMR_ERROR tts_kx_FEData_ObjOpen(KX_HRESOURCE hRsrc, TokenTnObject *component);
// 0x89602008 without a data object; also the second close.
TAMR_ERROR tts_kx_FEData_ObjClose(TokenTnObject *component);

// ---- Loading ----

// Loads the TOKN data of the component's language identifier (with the
// "fecfg" variant tried first) into the empty block data.
TAMR_ERROR tts_kx_FEData_blockData_loadDataFiles(TokenTnObject *component, TAMR_U16 identifierCount,
                                                 char *const *identifiers);
// Reads one function tree at *position of `data` (`size` bytes) into the
// cleared node, advancing the position.
TAMR_ERROR tts_kx_FEData_readFunctionDataFromBinaryFile(TokenTnObject *component, zmitriff_reader *reader,
                                                        RsrcRecord *rsrc, TnFunctionNode *node,
                                                        const void *data, TAMR_U32 *position, TAMR_U32 size);
// Releases the kept chunk data of every block; the tables stay.
TAMR_ERROR tts_kx_FEData_blockData_unloadDataFiles(TokenTnObject *component);
// Removes every block, whatever the identifiers.
TAMR_ERROR tts_kx_FEData_blockData_unloadUnusedDataFiles(TokenTnObject *component, TAMR_U16 identifierCount,
                                                         char *const *identifiers);

// ---- Accessors ----
// Borrowed results stay valid until the block is removed.

TAMR_ERROR tts_kx_FEData_blockData_newGetDomainDefBlockInfo(TokenTnObject *component, TAMR_U16 blockIndex,
                                                            TnDomainSet **domainSet);
TAMR_ERROR tts_kx_FEData_blockData_newGetDomainEntry(TokenTnObject *component, TAMR_U16 blockIndex,
                                                     TAMR_U16 domainIndex, TnDomain **domain);
TAMR_ERROR tts_kx_FEData_blockData_newGetPriorityList(TokenTnObject *component, TAMR_U16 blockIndex,
                                                      TAMR_U16 listIndex, TnRuleList **list);
// Appends block indices to `indices` (KX_TOKN_MAX_SEARCH_DOMAINS entries)
// from *n on: with `all` every block with a domain set, else each block
// once for every identifier equal to its domain-set name.
TAMR_ERROR tts_kx_FEData_blockData_getDomains2SearchIn(TokenTnObject *component, TAMR_U16 identifierCount,
                                                       char *const *identifiers, TAMR_U16 *indices,
                                                       TAMR_U16 *n, TAMR_U32 all);
// 1 with the target of the first kind-0 remap entry that has `text` among
// its aliases, else 0.
TAMR_U32 tts_kx_FEData_blockData_IsRemappable(TokenTnObject *component, const char *text,
                                              const char **targetMarker, TAMR_U16 *targetDomain,
                                              TAMR_U16 *targetBlock);
// The rule accessors take a reference that the load resolved and checked.
TAMR_ERROR tts_kx_FEData_blockData_getTokenData(TokenTnObject *component, const TnRuleListElement *rule,
                                                const char **tokenName);
TAMR_ERROR tts_kx_FEData_blockData_getTokenAndCheckData(TokenTnObject *component,
                                                        const TnRuleListElement *rule, const char **tokenName,
                                                        TAMR_U16 *hasCheckTree,
                                                        const TnFunctionNode **checkTree);
TAMR_ERROR tts_kx_FEData_blockData_getTokenAndExpansionData(TokenTnObject *component,
                                                            const TnRuleListElement *rule,
                                                            const char **tokenName,
                                                            TAMR_U16 *hasExpansionTree,
                                                            const TnFunctionNode **expansionTree);
TAMR_ERROR tts_kx_FEData_blockData_getTokenAndRegexData(TokenTnObject *component,
                                                        const TnRuleListElement *rule, const pcre **pattern,
                                                        TAMR_S16 *submatchCount, const char **tokenName,
                                                        TAMR_U32 *triggerType);

// Marker text and domain tag of a domain.
inline const char *tts_kx_FEData_DomainMarker(const TnDomain *d) { return d->text + d->markerOffset; }
inline const char *tts_kx_FEData_DomainTag(const TnDomain *d) { return d->text + d->tagOffset; }

#endif
