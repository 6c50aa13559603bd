// The linguistic database: one sentence with its tokens, words and the
// sub-item layers below words, reached by every front-end component through
// the iLingDB operation table.
#ifndef KX_FRONTEND_LINGDB_LINGDB_H
#define KX_FRONTEND_LINGDB_LINGDB_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

// ---- Records -------------------------------------------------------------------

// Record types; each type's records hang below a record of the parent type
// (LD_ChildParentD); type 0 names no record.
enum : uint8_t {
  LD_SENTENCE_REC = 1,
  LD_WORD_REC = 2,
  LD_TOKEN_REC = 3,
  LD_SI_LAYER_REC = 4,
  LD_SI_TOKEN_REC = 5,
};
constexpr unsigned LD_RECORD_TYPE_COUNT = 6;
extern const uint8_t LD_ChildParentD[LD_RECORD_TYPE_COUNT];

// Field ids, per record type.
enum : uint8_t {  // sentence
  LD_SE_TEXT = 0,        // u8 array: UTF-8 text with its zero byte
  LD_SE_MARKERS = 1,     // MarkerT array
  LD_SE_SYNTAX = 2,      // u8 array
  LD_SE_EOS = 3,         // one u32: last sentence of the input
  LD_SE_INPUTTEXT = 4,   // u8 array
};
enum : uint8_t {  // word
  LD_W_TYPE = 0,         // one u32: word type
  LD_W_FROMPOS = 1,      // one u16
  LD_W_TOPOS = 2,        // one u16
  LD_W_PHON = 3,
  LD_W_TNTAG = 4,
  LD_W_POS = 5,
  LD_W_CGN = 6,
  LD_W_PRIORITY = 7,     // one u16
  LD_W_SILDUR = 8,       // one u16
  LD_W_LNG = 9,
  LD_W_HEXA = 10,
  LD_W_MULTIPHON = 11,
  LD_W_ORILNG = 12,
  LD_W_PRM = 13,
  LD_W_NLU = 14,
  LD_W_SPTCHK = 15,
  LD_W_SGT = 16,         // u32 array
  LD_W_OOV = 17,         // one u16
  LD_W_SILTYPE = 18,
  LD_W_INPUTSPACETAG = 19,
};
enum : uint8_t {  // token
  LD_T_TYPE = 0,         // one u32: token type
  LD_T_FROMPOS = 1,      // one u16
  LD_T_TOPOS = 2,        // one u16
  LD_T_NORM = 3,
  LD_T_TNTAG = 4,
  LD_T_MRK = 5,          // u16 array
  LD_T_LANGMAP = 6,
  LD_T_INPUTSPACETAG = 7,
};
enum : uint8_t {  // si-layer
  SI_W_START_POS = 0,
  SI_W_END_POS = 1,
};
enum : uint8_t {  // si-token
  SYMBOL = 0,            // u8 array, depes code page
  EXCLUDE = 1,           // one u16
};
// Fields not listed with another element are u8 arrays (byte strings).

// Token types (LD_T_TYPE).
enum : TAMR_U32 {
  TOKEN_ALPHA = 0,
  TOKEN_DIGIT = 1,
  TOKEN_PUNCT = 2,
  TOKEN_WSPACE = 3,
  TOKEN_DCT = 4,
  TOKEN_USER_TN = 5,
  TOKEN_INT_TN = 6,
  TOKEN_CASEGENDER = 7,
};
constexpr unsigned LD_TOKEN_TYPE_COUNT = 8;

// Word types (LD_W_TYPE).
enum : TAMR_U32 {
  WORD_ALPHA = 0,
  WORD_DIGIT = 1,
  WORD_PUNCT = 2,
  WORD_WSPACE = 3,
  WORD_DCT = 4,
  WORD_USER_TN = 5,
  WORD_INT_TN = 6,
  WORD_CASEGENDER = 7,
  WORD_MDE = 8,
  WORD_CROSSTOKEN = 9,
  WORD_USER = 10,
  WORD_PROMPT = 11,
  WORD_REC_PROMPT = 12,
  WORD_BEG_PROMPT = 13,
  WORD_BEG_REC_PROMPT = 14,
  WORD_PHRASE = 15,
  WORD_VAR = 16,
};
constexpr unsigned LD_WORD_TYPE_COUNT = 17;

// Lexical words: the ones that are spoken and written out.
bool LD_isWordTypeRecord(TAMR_U32 wordType);

extern const char *const LD_RECORDTYPE_LOOKUP[LD_RECORD_TYPE_COUNT];
extern const char *const LD_TOKENTYPE_LOOKUP[LD_TOKEN_TYPE_COUNT];
extern const char *const LD_WORDTYPE_LOOKUP[LD_WORD_TYPE_COUNT];

// ---- Module, handle, errors ----------------------------------------------------------

extern const ModInfo tts_kx_LingDBModule;  // "LINGDB", "5.0", 146

constexpr TAMR_U32 LD_HANDLE_CHECK = 0xB2C2;

constexpr TAMR_U32 LD_ERR_GROUP = 1;
constexpr TAMR_ERROR LD_Err(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_LINGDB, LD_ERR_GROUP, cause); }

constexpr TAMR_ERROR LD_ERR_NOT_SUPPORTED = LD_Err(KX_ERR_NOT_SUPPORTED);    // 0x89202001
constexpr TAMR_ERROR LD_ERR_NULL_ARG = LD_Err(KX_ERR_NULL_ARG);              // 0x89202006
constexpr TAMR_ERROR LD_ERR_INVALID_ARG = LD_Err(KX_ERR_INVALID_ARG);        // 0x89202007
constexpr TAMR_ERROR LD_ERR_INVALID_HANDLE = LD_Err(KX_ERR_INVALID_HANDLE);  // 0x89202008
constexpr TAMR_ERROR LD_ERR_NO_MEMORY = LD_Err(KX_ERR_NO_MEMORY);            // 0x8920200a
// The module's own causes.
constexpr TAMR_ERROR LD_ERR_RESET_NOT_EMPTY = LD_Err(0x1e00);        // reset with more than the sentence
constexpr TAMR_ERROR LD_ERR_CHILD_TYPE = LD_Err(0x1e02);             // child type 0 or 1
constexpr TAMR_ERROR LD_ERR_PARENT_TYPE = LD_Err(0x1e03);            // parent not of the child's parent type
constexpr TAMR_ERROR LD_ERR_NEXT_OF_SENTENCE = LD_Err(0x1e04);       // create-next on the sentence
constexpr TAMR_ERROR LD_ERR_PREV_OF_SENTENCE = LD_Err(0x1e05);       // create-previous on the sentence
constexpr TAMR_ERROR LD_ERR_NO_PARENT = LD_Err(0x1e06);              // no previous sibling and no parent
constexpr TAMR_ERROR LD_ERR_FIND_PARENT_TYPE = LD_Err(0x1e07);       // find/enquire child: wrong parent type
constexpr TAMR_ERROR LD_ERR_NO_CHILD = LD_Err(0x1e08);               // find child: none of that type
constexpr TAMR_ERROR LD_ERR_RECORD_TYPE = LD_Err(0x1e09);            // record type not allowed here
constexpr TAMR_ERROR LD_ERR_FIELD_ID = LD_Err(0x1e0d);               // field id not below the field count
constexpr TAMR_ERROR LD_ERR_FIELD_NOT_SET = LD_Err(0x1e0e);          // read of a field never written
constexpr TAMR_ERROR LD_ERR_NOT_IN_LIST = LD_Err(0x1e0f);            // delete: record heads no list
constexpr TAMR_ERROR LD_ERR_RECORD_LIMIT = LD_Err(0x1e10);           // record limit reached
constexpr TAMR_ERROR LD_ERR_NO_RECORD = LD_Err(0x1e11);              // no record with this id
constexpr TAMR_ERROR LD_ERR_LISTS_FULL = LD_Err(0x1e1b);             // both child lists hold other types
// A traversal callback returning a code with this cause ends the walk early.
constexpr TAMR_U32 LD_CAUSE_STOP_TRAVERSAL = 0x1e1c;

// ---- Callbacks -----------------------------------------------------------------------

// Traversal step: may change the current word id (0 ends the walk).
typedef TAMR_ERROR (*LD_TraverseFn)(KX_HSAFE hDb, TAMR_U16 *wordId, void *userData);
// Receives the dump text one zero-terminated fragment after the other.
typedef void (*LD_OutputFn)(void *userData, const char *text);

// ---- Operations ----------------------------------------------------------------------
// Every operation takes the database handle {object, 0xB2C2} first. Record
// ids are u16 (0 = no record), counts are in elements. Out-parameters may be
// null where they only report a result; they are cleared first.

TAMR_ERROR tts_kx_LD_createChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *newId);
TAMR_ERROR tts_kx_LD_createNext(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *newId);
TAMR_ERROR tts_kx_LD_findChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId);
TAMR_ERROR tts_kx_LD_findNextCommonParent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId);
TAMR_ERROR tts_kx_LD_nextInSent(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId);
TAMR_ERROR tts_kx_LD_findDirect(KX_HSAFE hDb, uint8_t recType, TAMR_U16 ordinal, TAMR_U16 *recId);
TAMR_ERROR tts_kx_LD_enquireChild(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId);
// Stores a copy of `count` elements; inline fields keep at most their own
// count. Marker arrays get copies of their string arguments.
TAMR_ERROR tts_kx_LD_writeField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 count, const void *data,
                                TAMR_U16 *written);
TAMR_ERROR tts_kx_LD_readField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 capacity, void *buffer,
                               TAMR_U16 *count);
// The pointer stays valid until the database is cleared; it is the
// database's storage, not a copy.
TAMR_ERROR tts_kx_LD_readDirectField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, void **data,
                                     TAMR_U16 *count);
TAMR_ERROR tts_kx_LD_enquireField(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 *isSet);
TAMR_ERROR tts_kx_LD_dumpDB(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged);
TAMR_ERROR tts_kx_LD_dumpDBNew(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged);
TAMR_ERROR tts_kx_LD_getDBChangedStatus(KX_HSAFE hDb, TAMR_U32 *changed);
TAMR_ERROR tts_kx_LD_resetDBChangedStatus(KX_HSAFE hDb);
TAMR_ERROR tts_kx_LD_loadXML(KX_HSAFE hDb);
TAMR_ERROR tts_kx_LD_getPronMethod(KX_HSAFE hDb);
TAMR_ERROR tts_kx_LD_getWordClass(KX_HSAFE hDb);
// Names are static strings; an unknown type gives LD_ERR_INVALID_ARG and null.
TAMR_ERROR tts_kx_LD_getRecordType(KX_HSAFE hDb, uint8_t recType, const char **name);
TAMR_ERROR tts_kx_LD_getTokenType(KX_HSAFE hDb, TAMR_U32 tokenType, const char **name);
TAMR_ERROR tts_kx_LD_getWordType(KX_HSAFE hDb, TAMR_U32 wordType, const char **name);
// `errorText`, when given, holds at least LD_BE_ERROR_TEXT_SIZE bytes.
constexpr unsigned LD_BE_ERROR_TEXT_SIZE = 100;
TAMR_ERROR tts_kx_LD_checkBEConsistency(KX_HSAFE hDb, TAMR_U32 checks, TAMR_U32 repairs, TAMR_U16 *recId,
                                        char *errorText);
TAMR_ERROR tts_kx_LD_traverseWordRecsFromTokenRec(KX_HSAFE hDb, TAMR_U16 *wordId, LD_TraverseFn step,
                                                  void *userData);
TAMR_ERROR tts_kx_LD_traverseWordRecs(KX_HSAFE hDb, TAMR_U16 sentenceId, LD_TraverseFn start, LD_TraverseFn each,
                                      LD_TraverseFn afterStep, LD_TraverseFn end, void *userData);
TAMR_ERROR tts_kx_LD_serialize(KX_HSAFE hDb, LD_OutputFn output, void *userData);

// ---- The operation table ------------------------------------------------------------

// Slots 1 to 4 are empty (class open and close are not offered); the rest
// follow in this order in versions 0 and 1.
struct iLingDB {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*pfClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*pfClassClose)(KX_HSAFE hClass);
  TAMR_ERROR (*LD_objOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phDb);
  TAMR_ERROR (*LD_objClose)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_objReopen)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_reset)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_clear)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_createChild)(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *newId);
  TAMR_ERROR (*LD_createNext)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *newId);
  TAMR_ERROR (*LD_createPrev)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *newId);
  TAMR_ERROR (*LD_findParent)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *parentId);
  TAMR_ERROR (*LD_findChild)(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId);
  TAMR_ERROR (*LD_findNextCommonParent)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId);
  TAMR_ERROR (*LD_nextInSent)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *nextId);
  TAMR_ERROR (*LD_findPrevCommonParent)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *prevId);
  TAMR_ERROR (*LD_prevInSent)(KX_HSAFE hDb, TAMR_U16 recId, TAMR_U16 *prevId);
  TAMR_ERROR (*LD_findDirect)(KX_HSAFE hDb, uint8_t recType, TAMR_U16 ordinal, TAMR_U16 *recId);
  TAMR_ERROR (*LD_enquireChild)(KX_HSAFE hDb, uint8_t childType, TAMR_U16 parentId, TAMR_U16 *childId);
  TAMR_ERROR (*LD_writeField)(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 count, const void *data,
                              TAMR_U16 *written);
  TAMR_ERROR (*LD_readField)(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 capacity, void *buffer,
                             TAMR_U16 *count);
  TAMR_ERROR (*LD_readDirectField)(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, void **data, TAMR_U16 *count);
  TAMR_ERROR (*LD_enquireField)(KX_HSAFE hDb, TAMR_U16 recId, uint8_t fieldId, TAMR_U16 *isSet);
  TAMR_ERROR (*LD_deleteRec)(KX_HSAFE hDb, TAMR_U16 recId);
  TAMR_ERROR (*LD_dumpDB)(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged);
  TAMR_ERROR (*LD_dumpDBNew)(KX_HSAFE hDb, TAMR_U16 moduleId, const char *header, TAMR_U32 onlyIfChanged);
  TAMR_ERROR (*LD_getDBChangedStatus)(KX_HSAFE hDb, TAMR_U32 *changed);
  TAMR_ERROR (*LD_resetDBChangedStatus)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_loadXML)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_getPronMethod)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_getWordClass)(KX_HSAFE hDb);
  TAMR_ERROR (*LD_getRecordType)(KX_HSAFE hDb, uint8_t recType, const char **name);
  TAMR_ERROR (*LD_getTokenType)(KX_HSAFE hDb, TAMR_U32 tokenType, const char **name);
  TAMR_ERROR (*LD_checkBEConsistency)(KX_HSAFE hDb, TAMR_U32 checks, TAMR_U32 repairs, TAMR_U16 *recId,
                                      char *errorText);
  TAMR_ERROR (*LD_traverseWordRecsFromTokenRec)(KX_HSAFE hDb, TAMR_U16 *wordId, LD_TraverseFn step,
                                                void *userData);
  TAMR_ERROR (*LD_traverseWordRecs)(KX_HSAFE hDb, TAMR_U16 sentenceId, LD_TraverseFn start, LD_TraverseFn each,
                                    LD_TraverseFn afterStep, LD_TraverseFn end, void *userData);
  TAMR_ERROR (*LD_getWordType)(KX_HSAFE hDb, TAMR_U32 wordType, const char **name);
  TAMR_ERROR (*LD_serialize)(KX_HSAFE hDb, LD_OutputFn output, void *userData);
  TAMR_ERROR (*LD_checkIfIsInPrompt)(KX_HSAFE hDb, TAMR_U16 textPos, TAMR_U32 *inPrompt);
  TAMR_ERROR (*LD_setPhonInDepes)(KX_HSAFE hDb, TAMR_U32 flag);
};

// Stores the table for versions 0 and 1; otherwise LD_ERR_NOT_SUPPORTED and
// *table untouched.
TAMR_ERROR tts_kx_lingdb_GetInterface(TAMR_U32 version, const void **table);

#endif
