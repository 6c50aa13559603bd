// The symbol table of the morpho-syntax knowledge: names and ids of the
// phones, constituents, atoms and graphemes, the special symbols, symbol
// properties (integers and accent patterns), the W&Z+ phone reader and the
// text notation of constituents with features. Five lexica hold it
// (name -> id, ":" id -> name, property keys -> values).
//
// A table is built once per loading module and then only read, except for
// its result slots and work buffer, which every lookup overwrites: one
// lookup at a time, and a lookup's values are gone with the next one.
#ifndef KX_FRONTEND_MORPHOSYNTAX_KBSYMTAB_H
#define KX_FRONTEND_MORPHOSYNTAX_KBSYMTAB_H

#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "frontend/pronunciation/wzp/wzp.h"
#include "kx_tts.h"

// Symbol names and looked-up values hold at most this many characters.
constexpr TAMR_S32 KX_KBSYMTAB_NAME = 100;
constexpr TAMR_S32 KX_KBSYMTAB_SLOTS = 1000;
constexpr TAMR_S32 KX_KBSYMTAB_WORK = 1000;
constexpr TAMR_S32 KX_KBSYMTAB_GRAPH_CODES = 100;   // one-character names cached by code
constexpr TAMR_S32 KX_KBSYMTAB_GRAPH_IDS = 1000;    // names cached by id
constexpr TAMR_S32 KX_KBSYMTAB_GRAPH_SHORT = 7;     // longest cached name

// A feature list: a count and values; -a is the atom of id a, v >= 0 the
// variable v. Room for 11; lists read from text hold at most 9.
constexpr TAMR_S32 KX_FEATLIST_ROOM = 11;
constexpr TAMR_S32 KX_FEATLIST_TEXT_MAX = 9;
struct FeatList {
  TAMR_S16 count;
  TAMR_S16 v[KX_FEATLIST_ROOM];
};

// A node of an accent pattern, allocated on the table's heap.
struct AccPatNode {
  AccPatNode *next;   // sibling
  AccPatNode *child;  // first child
  TAMR_S16 symbol;    // constituent id, 0 when none
  TAMR_S16 number;
};

// Property indexes.
enum : TAMR_S32 {
  KX_PROP_BEGADDPHON = 0,
  KX_PROP_ENDADDPHON,
  KX_PROP_MAXACC,
  KX_PROP_ACCPAT,
  KX_PROP_NOACCSHIFT,
  KX_PROP_LEFTBOUND2FATHER,
  KX_PROP_QUESTTYPE,
  KX_PROP_USELEFTPHRASEACC,
  KX_PROP_AVOIDPOSTCYCPHRDEL,
  KX_PROP_USECORRACCENTUATION,
  KX_PROP_COUNT,
};

// The five tables, in load order.
enum : TAMR_S32 { KX_SYMTAB_PHON = 0, KX_SYMTAB_CONS, KX_SYMTAB_ATOM, KX_SYMTAB_GRAPH, KX_SYMTAB_PROP, KX_SYMTAB_N };

// Ids of the special symbols (0 when the table lacks the symbol).
enum : TAMR_S32 {
  KX_SPECIAL_GRAPHTERM = 0,
  KX_SPECIAL_FSTDEFAULT,
  KX_SPECIAL_PHONSTART,
  KX_SPECIAL_PHONTERM,
  KX_SPECIAL_ACC0,  // ... ACC4 follow
  KX_SPECIAL_SYLLSEP = KX_SPECIAL_ACC0 + 5,
  KX_SPECIAL_PRIMACC,
  KX_SPECIAL_SECACC,
  KX_SPECIAL_WORDSEP,
  KX_SPECIAL_WORDSEP2,
  KX_SPECIAL_PHRSEPPAUSE,
  KX_SPECIAL_PHRSEPPAUSE2,
  KX_SPECIAL_PHRSEPNOPAUSE,
  KX_SPECIAL_PHRSEPNOPAUSE2,
  KX_SPECIAL_IPABEGIN,
  KX_SPECIAL_IPAEND,
  KX_SPECIAL_IPASYLLSEP,
  KX_SPECIAL_IPAWORDSEP,
  KX_SPECIAL_IPAPRIMACC,
  KX_SPECIAL_STARCONS,
  KX_SPECIAL_STAR2CONS,
  KX_SPECIAL_WILDCONS,
  KX_SPECIAL_WILD2CONS,
  KX_SPECIAL_COUNT,
};

struct KbSymTab {
  KxHeap *heap;  // of the module that loaded it
  TAMR_U32 wzPlusMode;
  TAMR_S32 special[KX_SPECIAL_COUNT];
  TAMR_U32 graphCache;
  TAMR_S32 graphIdByCode[KX_KBSYMTAB_GRAPH_CODES];
  char graphNameById[KX_KBSYMTAB_GRAPH_IDS][KX_KBSYMTAB_GRAPH_SHORT + 1];
  char *work;                    // KX_KBSYMTAB_WORK + 1 characters
  Wzpu *unit;                    // the W&Z+ reader's work unit
  char (*slots)[KX_KBSYMTAB_NAME + 1];  // result slots, allocated at load
  KbLex *tables[KX_SYMTAB_N];    // null for an absent table
};

// Iterators, owned by the caller; a fresh one has valueIndex -1.
struct KbAccPatIter {
  KbSymTab *table;
  TAMR_S32 symbol, property, valueIndex;
};
struct KbIntPropIter {
  KbSymTab *table;
  TAMR_S32 symbol;
  const FeatList *features;  // borrowed; null for none
  TAMR_S32 property, valueIndex;
  TAMR_S32 plain;  // 1 once the featured values ran out
};

// ---- loading ----
// Loads the five tables (kinds 3..7), the work buffer and the W&Z+ unit;
// with `graphCache` fills the grapheme caches. Any failure releases
// everything: *table is null.
TAMR_ERROR tts_kx_kbsymtab_LoadData(KX_HRESOURCE hOwner, KbSymTab **table, TAMR_U32 graphCache);
// Releases it all and empties the handle; null gives KX_MOSYNT_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_kbsymtab_UnloadData(KbSymTab **table);

// ---- lookups (a missing symbol gives 0 or an empty name) ----
TAMR_S32 tts_kx_kbsymtab_KnownPhonId(KbSymTab *table, const char *name);
TAMR_S32 tts_kx_kbsymtab_KnownConsId(KbSymTab *table, const char *name);
TAMR_S32 tts_kx_kbsymtab_KnownAtomId(KbSymTab *table, const char *name);
TAMR_S32 tts_kx_kbsymtab_KnownGraphId(KbSymTab *table, const char *name);
void tts_kx_kbsymtab_PhonSymString(KbSymTab *table, TAMR_S32 id, char *buffer, TAMR_S32 length);
void tts_kx_kbsymtab_ConsSymString(KbSymTab *table, TAMR_S32 id, char *buffer, TAMR_S32 length);
void tts_kx_kbsymtab_AtomSymString(KbSymTab *table, TAMR_S32 id, char *buffer, TAMR_S32 length);
void tts_kx_kbsymtab_GraphSymString(KbSymTab *table, TAMR_S32 id, char *buffer, TAMR_S32 length);

TAMR_U32 tts_kx_kbsymtab_WZPlusMode(const KbSymTab *table);
// The accessors of the special ids, each as tts_kx_kbsymtab_<Name>(table)
// and as tts_kx_mosyntkbsymtab_<Name>(context, table, out id).
#define KX_KBSYMTAB_SPECIALS(X) \
  X(GraphTermId, KX_SPECIAL_GRAPHTERM) \
  X(FSTDefaultId, KX_SPECIAL_FSTDEFAULT) \
  X(PhonStartId, KX_SPECIAL_PHONSTART) \
  X(PhonTermId, KX_SPECIAL_PHONTERM) \
  X(SyllSepId, KX_SPECIAL_SYLLSEP) \
  X(PrimAccId, KX_SPECIAL_PRIMACC) \
  X(SecAccId, KX_SPECIAL_SECACC) \
  X(WordSepId, KX_SPECIAL_WORDSEP) \
  X(WordSep2Id, KX_SPECIAL_WORDSEP2) \
  X(PhrSepPauseId, KX_SPECIAL_PHRSEPPAUSE) \
  X(PhrSepPause2Id, KX_SPECIAL_PHRSEPPAUSE2) \
  X(PhrSepNoPauseId, KX_SPECIAL_PHRSEPNOPAUSE) \
  X(PhrSepNoPause2Id, KX_SPECIAL_PHRSEPNOPAUSE2) \
  X(IPABeginId, KX_SPECIAL_IPABEGIN) \
  X(IPAEndId, KX_SPECIAL_IPAEND) \
  X(IPASyllSepId, KX_SPECIAL_IPASYLLSEP) \
  X(IPAWordSepId, KX_SPECIAL_IPAWORDSEP) \
  X(IPAPrimAccId, KX_SPECIAL_IPAPRIMACC) \
  X(StarConsId, KX_SPECIAL_STARCONS) \
  X(Star2ConsId, KX_SPECIAL_STAR2CONS) \
  X(WildConsId, KX_SPECIAL_WILDCONS) \
  X(Wild2ConsId, KX_SPECIAL_WILD2CONS)
#define KX_KBSYMTAB_DECLARE(name, index) \
  TAMR_S32 tts_kx_kbsymtab_##name(const KbSymTab *table); \
  TAMR_ERROR tts_kx_mosyntkbsymtab_##name(MosyntContext *context, KbSymTab *table, TAMR_S32 *id);
KX_KBSYMTAB_SPECIALS(KX_KBSYMTAB_DECLARE)
#undef KX_KBSYMTAB_DECLARE
// Levels below 0 read as 0, above 4 as 4.
TAMR_S32 tts_kx_kbsymtab_AccId(const KbSymTab *table, TAMR_S32 level);

// ---- properties ----
// The name of a property index ("" outside 0..9).
const char *tts_kx_kbsymtab_PropName(TAMR_S32 property);
bool tts_kx_kbsymtab_PropTabAvailable(const KbSymTab *table);
// The first value of (symbol, no features, property), -1 when none.
TAMR_S32 tts_kx_kbsymtab_IntPropValue(KbSymTab *table, TAMR_S32 symbol, TAMR_S32 property);
bool tts_kx_kbsymtab_HasIntPropValue(KbSymTab *table, TAMR_S32 symbol, TAMR_S32 property, TAMR_S32 value);
// The values of the featured key, then those of the plain key; -1 at the end.
void tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(KbSymTab *table, TAMR_S32 symbol, const FeatList *features,
                                                   TAMR_S32 property, KbIntPropIter *iter, TAMR_S32 *value);
void tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(KbIntPropIter *iter, TAMR_S32 *value);
// Each value parsed into a new tree (the caller disposes it); null at the end.
void tts_kx_kbsymtab_GetFirstAccPatVal(KbSymTab *table, TAMR_S32 symbol, TAMR_S32 property, KbAccPatIter *iter,
                                       AccPatNode **pattern);
void tts_kx_kbsymtab_GetNextAccPatVal(KbAccPatIter *iter, AccPatNode **pattern);
void tts_kx_kbsymtab_DisposeAccPat(KbSymTab *table, AccPatNode **pattern);

// The next phone of a W&Z+ phone string at *position: a complex phone
// "{...}" (at most 14 characters) known to the phone table, else the
// extent of the next W&Z+ symbol. *ok 1 when it fitted the buffer.
void tts_kx_kbsymtab_GetWzPlusPhone(KbSymTab *table, const char *text, TAMR_S32 length, TAMR_S32 *position,
                                    char *buffer, TAMR_S32 size, uint8_t *ok);

// ---- the engine's facade (context first; 0 unless a writer fails) ----
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownGraphId(MosyntContext *c, KbSymTab *t, const char *name, TAMR_S32 *id);
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownPhonId(MosyntContext *c, KbSymTab *t, const char *name, TAMR_S32 *id);
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownAtomId(MosyntContext *c, KbSymTab *t, const char *name, TAMR_S32 *id);
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownConsId(MosyntContext *c, KbSymTab *t, const char *name, TAMR_S32 *id);
TAMR_ERROR tts_kx_mosyntkbsymtab_GraphSymString(MosyntContext *c, KbSymTab *t, TAMR_S32 id, char *buffer,
                                                TAMR_S32 length);
TAMR_ERROR tts_kx_mosyntkbsymtab_PhonSymString(MosyntContext *c, KbSymTab *t, TAMR_S32 id, char *buffer,
                                               TAMR_S32 length);
TAMR_ERROR tts_kx_mosyntkbsymtab_AtomSymString(MosyntContext *c, KbSymTab *t, TAMR_S32 id, char *buffer,
                                               TAMR_S32 length);
TAMR_ERROR tts_kx_mosyntkbsymtab_ConsToString(MosyntContext *c, KbSymTab *t, TAMR_S32 id, char *buffer,
                                              TAMR_S32 length);
TAMR_ERROR tts_kx_mosyntkbsymtab_WZPlusMode(MosyntContext *c, KbSymTab *t, TAMR_U32 *mode);
TAMR_ERROR tts_kx_mosyntkbsymtab_AccId(MosyntContext *c, KbSymTab *t, TAMR_S32 level, TAMR_S32 *id);
TAMR_ERROR tts_kx_mosyntkbsymtab_PropTabAvailable(MosyntContext *c, KbSymTab *t, uint8_t *available);
TAMR_ERROR tts_kx_mosyntkbsymtab_IntPropValue(MosyntContext *c, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                              TAMR_S32 *value);
TAMR_ERROR tts_kx_mosyntkbsymtab_HasIntPropValue(MosyntContext *c, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                                 TAMR_S32 value, uint8_t *has);
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFirstAccPatVal(MosyntContext *c, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                                   KbAccPatIter *iter, AccPatNode **pattern);
TAMR_ERROR tts_kx_mosyntkbsymtab_GetNextAccPatVal(MosyntContext *c, KbAccPatIter *iter, AccPatNode **pattern);
TAMR_ERROR tts_kx_mosyntkbsymtab_DisposeAccPat(MosyntContext *c, KbSymTab *t, AccPatNode **pattern);
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFeatMatchedFirstIntPropVal(MosyntContext *c, KbSymTab *t, TAMR_S32 symbol,
                                                               const FeatList *features, TAMR_S32 property,
                                                               KbIntPropIter *iter, TAMR_S32 *value);
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFeatMatchedNextIntPropVal(MosyntContext *c, KbIntPropIter *iter,
                                                              TAMR_S32 *value);
TAMR_ERROR tts_kx_mosyntkbsymtab_GetWzPlusPhone(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                                TAMR_S32 *position, char *buffer, TAMR_S32 size, uint8_t *ok);

// Notation writers.
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteGraphSym(MosyntContext *c, KbSymTab *t, TAMR_S32 id);
TAMR_ERROR tts_kx_mosyntkbsymtab_WritePhonSym(MosyntContext *c, KbSymTab *t, TAMR_S32 id);
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteCons(MosyntContext *c, KbSymTab *t, TAMR_S32 id);
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteFeatList(MosyntContext *c, KbSymTab *t, const FeatList *features);
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteConsAndFeat(MosyntContext *c, KbSymTab *t, TAMR_S32 cons,
                                                  const FeatList *features);
// Appends the constituent name and the feature-list text at *position.
TAMR_ERROR tts_kx_mosyntkbsymtab_AppConsFeatToString(MosyntContext *c, KbSymTab *t, TAMR_S32 cons,
                                                     const FeatList *features, char *buffer, TAMR_S32 size,
                                                     TAMR_S32 *position);
// Appends the expanded form of a compressed constituent's name.
TAMR_ERROR tts_kx_mosyntkbsymtab_AppDecomprConsToString(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat,
                                                        char *buffer, TAMR_S32 size, TAMR_S32 *position);
// NAME(A,B) <-> NAME:A:B: and NAME() <-> NAME, in place within `length`.
void tts_kx_mosyntkbsymtab_ConsFeatToComprConsFeatStr(char *buffer, TAMR_S32 length);
void tts_kx_mosyntkbsymtab_ComprConsFeatToConsFeatStr(char *buffer, TAMR_S32 length);
// Parses NAME [ "(" items ")" ]; problems are traced and parsing goes on.
TAMR_ERROR tts_kx_mosyntkbsymtab_GetConsFeatFromString(MosyntContext *c, KbSymTab *t, uint8_t variablesAllowed,
                                                       const char *text, TAMR_S32 length, TAMR_S32 *position,
                                                       TAMR_S32 *cons, FeatList *features);
// Splits a compressed constituent into its plain id and feature list.
TAMR_ERROR tts_kx_mosyntkbsymtab_DecompressCons(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat, TAMR_S32 *cons,
                                                FeatList *features);

#endif
