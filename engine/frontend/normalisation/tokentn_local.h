// Inside the token normaliser: the component object, the growing string
// buffers of a sentence, and the steps of the sentence loop that the
// matching and expansion stages fill in.
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_LOCAL_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_LOCAL_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/normalisation/tokentn.h"
#include "frontend/normalisation/tokn_data.h"
#include "frontend/normalisation/tokn_runtime.h"
#include "frontend/rules/depes.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"

// A growing NUL-terminated string on the caller's heap.
struct StrRes {
  char *text;
  TAMR_U16 capacity;  // bytes of text, the NUL included
  TAMR_U16 length;
  TAMR_U16 initialSize;
};

// What an expansion action reads and writes: set by the tree evaluation
// before each action and by the expansion step before each match.
struct TnActionContext {
  const char *input;  // borrowed: the node's argument, or a DEPES node's collected text
  StrRes *output;     // borrowed
  TnKey span;
  TnMatchData *match;       // borrowed from the runtime matches
  TAMR_U16 runningLength;   // bytes of the expansion before the current node's output
  TAMR_U16 submatch;
};

struct TnRegexState;

// Longest voice name taken into the identifiers.
constexpr TAMR_U32 KX_TOKENTN_MAX_VOICE = 26;
// Identifiers: "x", family, language, voice.
constexpr TAMR_U16 KX_TOKENTN_MAX_IDENTIFIERS = 4;

struct TokenTnObject {
  RsrcRecord *rsrc;  // borrowed from the instance
  KX_HRESOURCE hRsrc;
  const iLingDB *ld;  // "LINGDB"; the database handle is the one of each Process call
  KX_HSAFE hDb;
  const IFeDctLkp *dct;  // "FE_DCTLKP", held while open
  KX_HSAFE hDct;
  const IFeDepes *depes;  // "FE_DEPES", held while open
  KX_HSAFE hDepes;
  bool holdsLingdb;
  KX_HPCRE hPcre;
  bool pcreOpen;
  FEData *data;
  FEFunctionMap *functionMaps;  // owned: 0 checks, 1 actions
  TnRegexState *tokenizer;      // owned: the matcher state
  bool textNormaliserOpen;
  FERuntimeData *runtimeData;   // owned: domain ranges and matches
  char moduleName[8];  // "TOKENTN"
  TAMR_U16 initialStringSize;
  TAMR_U16 frameBlocks;
  TAMR_U16 framesPerBlock;
  char *defaultDomainName;  // owned; set by the load
  TAMR_U16 defaultBlock;
  TAMR_U16 defaultDomain;
  const char *sentence;  // the database's LD_SE_TEXT, during Process
  TAMR_U16 sentenceLength;
  TAMR_U16 inputWordCount;
  char *identifiers[KX_TOKENTN_MAX_IDENTIFIERS];  // owned
  TAMR_U16 identifierCount;
  uint8_t languageIndex;
  bool detailedLogging;
  char *scratch;  // sentenceLength + 1 bytes during Process
  StrRes expansion, languageMap, wordStarts, expandedPool, dictExpansion, searchWordCopy, searchWord;
  uint8_t g2pParts;
  uint8_t tnParts;
  // Per sentence (Process):
  SolutionList solutionList;
  MatchList matchList;
  AlignmentData alignment;
  TnCheckContext checkContext;
  TnActionContext actionContext;
};

// The handle points to this record.
struct TokenTnHandle {
  TokenTnObject *object;
  TAMR_U32 check;  // KX_TOKENTN_RECORD_CHECK
};

// ---- Log ----

void tokentn_loc_Trace(const TokenTnObject *o, TAMR_U32 level, const char *format, ...);
void tokentn_loc_Public(const TokenTnObject *o, TAMR_U32 id, const char *format = nullptr, ...);

// ---- Strings ----

TAMR_ERROR tts_kx_initStrRes(TokenTnObject *o, StrRes *s);
TAMR_ERROR tts_kx_resetStrRes(TokenTnObject *o, StrRes *s);
TAMR_ERROR tts_kx_growStrRes(TokenTnObject *o, StrRes *s, TAMR_U32 more);
void tts_kx_clearStrRes(TokenTnObject *o, StrRes *s);
TAMR_ERROR tts_kx_add2StringV2(TokenTnObject *o, StrRes *s, const char *text);
TAMR_ERROR tts_kx_add2StringV3(TokenTnObject *o, StrRes *s, const StrRes *other);
TAMR_ERROR tts_kx_add2StringV4(TokenTnObject *o, StrRes *s, TAMR_U16 from, TAMR_U16 to);
TAMR_ERROR tts_kx_add2StringV5(TokenTnObject *o, StrRes *s, const char *text);

// ---- Steps of the sentence loop ----

// Domain ranges of the sentence, from its TOKEN_USER_TN records.
TAMR_ERROR tokentn_loc_SetDomainRanges(TokenTnObject *o);
// The ranges containing [from, to): their count, at most `room`, in
// `ranges` (positions into the sentence's range list).
TAMR_ERROR tokentn_loc_ActiveDomains(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to, TAMR_U16 *ranges,
                                     TAMR_U16 room, TAMR_U16 *count);
// Range `range`: its start, end, block index and domain number.
TAMR_ERROR tokentn_loc_RangeInfo(TokenTnObject *o, TAMR_U16 range, TAMR_U16 *start, TAMR_U16 *end,
                                 TAMR_U16 *block, TAMR_U16 *domain);
// Runs one rule anchored at `from` within the domain range ending at `end`.
TAMR_ERROR tokentn_loc_RunRule(TokenTnObject *o, const TnRuleListElement *rule, const pcre *pattern,
                               TAMR_S16 submatchCount, const char *tokenName, TAMR_U16 block, TAMR_U16 domain,
                               TAMR_U16 from, TAMR_U16 end);
// Resolves the matches at the current token; *remaining tells whether any is left.
TAMR_ERROR tokentn_loc_ResolveMatches(TokenTnObject *o, TAMR_U32 *remaining);
// Expands the resolved matches into the database: the last record created (0: none).
TAMR_ERROR tokentn_loc_ExpandMatches(TokenTnObject *o, TAMR_U16 *lastRecord);
void tokentn_loc_FreeMatches(TokenTnObject *o);
void tokentn_loc_FreeDomainRanges(TokenTnObject *o);

// ---- Data blocks (tokn_data.cpp) ----

void tts_kx_FEData_FreeTree(KxHeap *heap, TnFunctionNode *node);
void tts_kx_FEData_FreeTreeContents(KxHeap *heap, TnFunctionNode *node);
// Releases the block's chunk data (its result) and frees its tables; the
// slot is left empty.
TAMR_ERROR tts_kx_FEData_FreeBlock(TokenTnObject *o, TnDataBlock *block);
// Frees every block and the block list.
void tts_kx_FEData_FreeBlocks(TokenTnObject *o);

// 1 plus the blank runs after the first non-blank character (blanks: U+0020
// and U+3000).
TAMR_U16 tokentn_loc_InputWords(const char *text, TAMR_U16 length);

// The sentence loop over the basic tokens.
TAMR_ERROR tts_kx_tokentn_AllInOneLoop(TokenTnObject *o);

#endif
