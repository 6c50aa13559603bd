// The object record of "fe/fe_oneword" and the routines its source files
// share: oneword.cpp (life cycle, configuration, resources), oneword_dt.cpp
// (decision-tree data), oneword_process.cpp (the sentence call),
// oneword_words.cpp (word records), oneword_lookup.cpp (the lookup chain),
// oneword_g2p.cpp (dictionary step and entry validation), oneword_phon.cpp
// (result strings, acronyms, phonetic input, rule layers), oneword_lid.cpp
// (the per-word language choice), oneword_ntokens.cpp (a word's final
// cross-token record), mde_stemafx.cpp, mde_dict.cpp and
// oneword_mdesplit.cpp (decompositions) and oneword_stubs.cpp (steps whose
// work is not built yet).
#ifndef KX_FRONTEND_PRONUNCIATION_ONEWORD_LOCAL_H
#define KX_FRONTEND_PRONUNCIATION_ONEWORD_LOCAL_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/pronunciation/crosslanguage/clm.h"
#include "frontend/pronunciation/oneword/oneword.h"
#include "frontend/pronunciation/notation/phonmap.h"
#include "frontend/rules/depes.h"
#include "platform/inet.h"
#include "platform/ooc.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"
#include "streams/marker.h"

// A heap string with its capacity in bytes (terminator included).
struct OnewordString {
  char *text;
  uint64_t capacity;
};

// Morphological-decomposition settings of one text-normalisation tag.
struct OnewordMdeSettings {
  uint8_t minWordLen;
  uint8_t maxWordLen;
  uint8_t firstLetterUpper;
  uint8_t maxMorphemes;
  uint8_t stemAffix;
  TAMR_U32 emptyAffix;
  TAMR_U32 nonDctDecomposition;
  TAMR_U32 ruleDecomposition;
};

// The result strings: a scratch text, then the transcription and its three
// parallel strings (one byte per character of the transcription).
enum : TAMR_U32 {
  ONEWORD_RES_SCRATCH = 0,
  ONEWORD_RES_PHON = 1,
  ONEWORD_RES_POS = 2,
  ONEWORD_RES_CLASS = 3,
  ONEWORD_RES_FOURTH = 4,
  ONEWORD_RES_COUNT = 5,
};
constexpr TAMR_U32 ONEWORD_LAYER_COUNT = 4;
constexpr TAMR_U32 ONEWORD_STRING_INITIAL = 128;
constexpr TAMR_U32 ONEWORD_NLU_INITIAL = 64;
// Text-normalisation tags longer than this keep no name of their own (the
// current tag name is "long") and read the general MDE keys alone: the
// longest tag-specific key is "mdefirstletter_" + tag in 264 bytes.
constexpr TAMR_U32 ONEWORD_TAG_NAME_SIZE = 256;
constexpr TAMR_U32 ONEWORD_MDE_KEY_SIZE = 264;
constexpr TAMR_U32 ONEWORD_MDE_TAG_MAX = 248;

// Registry names held by the record (bits of FeOneword::held).
enum : TAMR_U32 {
  ONEWORD_HELD_INET = 1,
  ONEWORD_HELD_LINGDB = 2,
  ONEWORD_HELD_DCTLKP = 4,
  ONEWORD_HELD_DEPES = 8,
  ONEWORD_HELD_CLM = 16,
  ONEWORD_HELD_PHONMAP = 32,
};

struct FeOneword;

// The multi-token step of the lookup chain (see tts_kx_oneword_ProcessNTokens);
// the record calls it through this pointer.
typedef TAMR_ERROR (*OnewordNTokensFn)(FeOneword *o, MosyntWS *ws, char **text, const char *tntag, KX_HSAFE hDb,
                                       TAMR_U16 first, TAMR_U16 last, MarkerT *markers, TAMR_U16 *markerIndex,
                                       TAMR_U16 *markerCount, TAMR_U32 markerBase, int runDetection);

// One per engine instance; allocated zeroed.
struct FeOneword {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;  // passed on to every data loader
  MosyntContext *mosynt;
  MosyntWS *lookupWs;  // the dictionary walk's work space, made on first use
  MosyntWordAnaDesc *ntAnalysis;  // the token runs' analysis record, made on first use
  bool ntAnalysisBusy;

  // Shared objects of the instance's registry (see `held`).
  const IInetspi *inet;
  KX_HSAFE hInet;
  const iLingDB *ld;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  KX_HSAFE hDepes;
  const IFeDepes *depes;
  KX_HSAFE hClm;
  const ICLM *clm;
  KX_HSAFE hPhonmap;
  const IPhonmap *phonmap;
  TAMR_U32 held;

  OnewordString layers[ONEWORD_LAYER_COUNT];  // scratch texts of the rule layers
  TAMR_U16 repairCursor;  // first word whose positions the text shift has not moved
  OnewordMdeSettings mde;
  TAMR_S16 textShift;     // bytes the chain has added to the sentence text (negative: removed)
  OnewordString results[ONEWORD_RES_COUNT];
  char tagName[ONEWORD_TAG_NAME_SIZE];  // tag whose MDE settings are loaded
  TAMR_U32 tagNameLong;                 // that tag was longer than 255 bytes
  TAMR_U32 partCount;                   // "nrpart_g2p"
  TAMR_U32 versioned;                   // the system dictionary carries a supported version

  zmitmap *dtMap;  // tag -> decision-tree entry
  TAMR_U32 mapTreePhones;
  TAMR_U32 mapPhonPhones;
  TAMR_U32 noRich;
  TAMR_U32 clmVariants;
  TAMR_U32 extraMainMl;
  TAMR_U32 extraMain;
  OOCAllocatorFunctions heapTable;
  OOCAllocator alloc;

  TAMR_U32 lidEnx;
  TAMR_U32 prevEnglish;
  const char *currentWord;  // the word a rule segment transcribes (borrowed for the segment), or null
  char enxChars[256];
  uint8_t multiTrans;
  uint8_t outTrans;
  TAMR_U32 mlSet;
  char langCode[16];  // "langcode" at open time
  char *escTags;      // "esctn" with its last character made '|', or null
  TAMR_U32 splitG2P;
  char splitSuffix[256][3];
  TAMR_U32 useCompound;
  TAMR_U32 posActive;
  void *posParser;

  TAMR_U32 useMosynt;
  TAMR_U32 kbLoaded;  // the knowledge bases below were loaded and are to be unloaded
  KbSymTab *symtab;  // loaded with the morpho-syntax on, else null
  KbLex *lex[3];     // full forms (may stay null), morphemes, submorphemes
  WGram *wgram;
  FstSeqs *fst;
  TAMR_U32 subMorphAna;
  TAMR_U32 graphSymCache;

  OnewordString nluCarry;
  OnewordString nluSentence;

  OnewordNTokensFn pfProcessNTokens;
};

// State of one Process call.
struct OnewordCall {
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  char *text;           // working copy of the sentence text (heap)
  MarkerT *markers;     // the sentence's markers, in the database
  TAMR_U16 markerCount;
  TAMR_U16 markerCursor;
  TAMR_U32 base;        // current position of the first marker
  TAMR_U32 ruleOffset;
  char nativeTag[ONEWORD_TAG_NAME_SIZE];
  TAMR_U32 useConversion;
  TAMR_U16 posGroup[128];
  uint8_t posGroupCount;
  // Language markers for the tokenizer (versioned dictionaries only).
  MarkerT *langMarkers;
  TAMR_U16 langCount;
  TAMR_U16 langCapacity;
  char langState;       // 'N' native, 'L' Latin
};

// The word the lookup chain is working on, as the dictionary step and the
// decompositions see it.
struct OnewordWordCtx {
  MosyntWS *ws;
  char *text;                 // the sentence text (the text shift applies)
  const char *tntag;
  const char *inputSpaceTag;  // or null
  KX_HSAFE hDb;
  TAMR_U16 start;             // text position of the word or token
  TAMR_U16 record;            // results are inserted before this record
  TAMR_S32 *coveredEnd;
  int wordHasLang;
};

// ---- oneword.cpp ----

TAMR_ERROR oneword_loc_NoMemory(const FeOneword *o);
// A canonical-form call failed for lack of memory: the pass ends with that
// code. Any other failure means the text has no canonical form.
inline bool oneword_loc_CanonNoMemory(TAMR_ERROR e) { return e != 0 && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY; }
TAMR_ERROR oneword_loc_InvalidArg(const FeOneword *o);
// Level-5 trace of the module.
void oneword_loc_Trace(const FeOneword *o, const char *format, ...);
// A "fecfg" key: *present when the lookup reports a value; the first value,
// cut at the reported separator unless `whole`, is copied into `value` (cut
// to size - 1 bytes; *length, when given, gets its uncut length). A failing
// lookup is returned.
TAMR_ERROR oneword_loc_Fecfg(const FeOneword *o, const char *key, char *value, TAMR_U32 size, bool *present,
                             TAMR_U32 *length = nullptr, bool whole = false);
// Fields of word and token records (the type is one u32, positions u16;
// strings are written with their terminator).
TAMR_ERROR oneword_loc_ReadType(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, TAMR_U32 *type);
TAMR_ERROR oneword_loc_ReadU16(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, TAMR_U16 *value);
TAMR_ERROR oneword_loc_WriteU16(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, TAMR_U16 value);
TAMR_ERROR oneword_loc_WriteString(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field,
                                   const char *text);
// A parameter's text, or null when it is not set.
const char *oneword_loc_Param(const FeOneword *o, const char *name);
bool oneword_loc_TagIs(const char *tag, const char *name);
// Grows a string to hold at least `needed` bytes (terminator included).
bool oneword_loc_Reserve(FeOneword *o, OnewordString *s, uint64_t needed);
// Sets a string to `n` bytes of `text`.
TAMR_ERROR oneword_loc_Assign(FeOneword *o, OnewordString *s, const char *text, size_t n);

// Appends all of `text`, or its first n bytes, to a heap string whose
// capacity is recorded; when the joined length is not below the capacity
// the string first grows to the joined length plus 128. Returns the string,
// or null (the string unchanged) when memory runs out.
char *tts_kx_dynamic_strcat(char **string, const char *text, uint64_t *capacity, KxHeap *heap);
char *tts_kx_dynamic_strncat(char **string, const char *text, size_t n, uint64_t *capacity, KxHeap *heap);

// ---- oneword_dt.cpp: decision-tree data ----

TAMR_ERROR oneword_dt_OpenMap(FeOneword *o);
void oneword_dt_CloseMap(FeOneword *o);
// Refreshes the settings the loader owns and loads the trees.
TAMR_ERROR oneword_loc_LoadDTData(FeOneword *o);
void oneword_loc_UnLoadDTData(FeOneword *o);
// Hands the pruning parameters of the call to every tree of the map.
TAMR_ERROR oneword_dt_SetParamList(FeOneword *o);
struct LexDT;
// The tree of a text-normalisation tag, or null.
LexDT *oneword_dt_Find(const FeOneword *o, const char *tag);
// tts_kx_dt_Main over the record's layer strings for the word in layer
// string 0: the best result goes to the result strings, further ones to
// the word record (0: none).
TAMR_ERROR oneword_dt_Transcribe(FeOneword *o, LexDT *lexicon, TAMR_U16 wordId, KX_HSAFE hDb, const char *tag);

// ---- oneword_lid.cpp ----

// Whether the current word (the record's currentWord) reads as English (1)
// or in the native language (0); a failing lookup is returned.
TAMR_ERROR tts_kx_oneword_Lid(FeOneword *o, TAMR_U32 *isEnglish);

// ---- oneword_process.cpp ----

TAMR_ERROR tts_kx_fe_oneword_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);

// ---- oneword_words.cpp ----

TAMR_ERROR oneword_BuildWordRecords(FeOneword *o, OnewordCall *call);

// ---- oneword_lookup.cpp ----

TAMR_ERROR tts_kx_oneword_G2PLookup(FeOneword *o, char **text, TAMR_U16 start, TAMR_U16 *end, const char *tntag,
                                    TAMR_U16 *cursor, KX_HSAFE hDb, MarkerT *markers, TAMR_U16 *markerIndex,
                                    TAMR_U16 *markerCount, TAMR_U32 markerBase, int wordHasLang);
TAMR_ERROR oneword_ReplaceUnderscoreWithDot(char *text);
TAMR_ERROR oneword_read_LD_W_INPUTSPACETAG(const iLingDB *ld, KX_HSAFE hDb, TAMR_U32 type, TAMR_U16 record,
                                           const char **tag);
// Inserts the placeholder of a digit or punctuation token that no
// dictionary knows before `record`.
TAMR_ERROR oneword_loc_Placeholder(FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, TAMR_U16 start, TAMR_U16 length);

// ---- oneword_g2p.cpp ----

// One G2P entry split into its eight fields (absent fields are null).
constexpr TAMR_U32 ONEWORD_ENTRY_FIELDS = 8;
struct OnewordEntry {
  const char *field[ONEWORD_ENTRY_FIELDS];
};
// Splits the copy `buffer` in place at `separator`.
void oneword_loc_SplitEntry(char *buffer, uint8_t separator, OnewordEntry *entry);
// The dictionary-lookup of a key in the G2P family: split sub-dictionaries
// or the partial lookup.
TAMR_ERROR oneword_loc_G2PDictLookup(FeOneword *o, const char *key, char ***results, TAMR_U16 *count,
                                     uint8_t *separator);
bool oneword_loc_LangMatchesTag(const char *lang, const char *tntag);
bool oneword_loc_IsEscapeLang(const FeOneword *o, const char *lang, const char *tntag);
TAMR_ERROR oneword_Lookup(FeOneword *o, MosyntWS *ws, char *text, const char *key, const char *orthography,
                          const char *tntag, const char *inputSpaceTag, TAMR_U16 start, TAMR_U16 anchor,
                          KX_HSAFE hDb, TAMR_S32 *coveredEnd, int tokenLookup, int wordHasLang, TAMR_U32 useMosynt);

// ---- oneword_phon.cpp ----

TAMR_ERROR tts_kx_oneword_GetMdeSettings(FeOneword *o, const char *tag);
// Loads the MDE settings of `tag` unless they are the loaded ones.
TAMR_ERROR oneword_loc_UseTag(FeOneword *o, const char *tag);
TAMR_ERROR tts_kx_oneword_AppendPhon(FeOneword *o, const char *part, const char *pos, const char *secondClass,
                                     char languageChar, int separateWord);
TAMR_ERROR tts_kx_oneword_TranscribeAcronym(FeOneword *o, const char *tag, const char *spelled, char *languageChar,
                                            char *languageTag);
TAMR_ERROR tts_kx_oneword_ConvertPhon(FeOneword *o, const char *sentenceText, const char *transcription,
                                      TAMR_U16 start, TAMR_U16 end, TAMR_U16 *cursor, KX_HSAFE hDb, MarkerT *markers,
                                      TAMR_U16 *markerIndex, TAMR_U16 *markerCount, TAMR_U32 markerBase);
TAMR_ERROR tts_kx_getDepesLayersForWordAndPOS(FeOneword *o, const char *tag, char *word, const char *pos,
                                              const void *spare, const MarkerT *markers);

// ---- oneword_ntokens.cpp: the word's final record ----

TAMR_ERROR tts_kx_oneword_ProcessNTokens(FeOneword *o, MosyntWS *ws, char **text, const char *tntag, KX_HSAFE hDb,
                                         TAMR_U16 first, TAMR_U16 last, MarkerT *markers, TAMR_U16 *markerIndex,
                                         TAMR_U16 *markerCount, TAMR_U32 markerBase, int runDetection);

// ---- mde_stemafx.cpp ----

// Decomposes the word (a 128-byte buffer the canonical conversion
// rewrites) into layer strings 0 to 2; an undecomposed word leaves itself
// and one blank per character.
TAMR_ERROR tts_kx_mde_stemafx_Main(FeOneword *o, const char *tag, char *word);

// States of a decomposition search known to fail, so that a word is
// decomposed in time polynomial in its length: a state is the position,
// the morph count, the paradigm context (null for none) and the class
// sequence so far, which is all that decides how the rest of the search
// ends. At most ONEWORD_MDE_MEMO_STATES are kept (about 1 KB of text
// each at most); a state that finds no room, or no memory, is simply
// searched again. Owned by one search; free with oneword_loc_MemoFree.
constexpr TAMR_U32 ONEWORD_MDE_MEMO_STATES = 4096;
struct OnewordMdeMemoEntry {
  TAMR_U32 hash;
  TAMR_U16 position, morphs;
  char *text;
};
struct OnewordMdeMemo {
  KxHeap *heap;
  OnewordMdeMemoEntry *entries;
  TAMR_U32 count, capacity;
};
// `classes` is read up to its NUL with the bytes of `skip` left out.
bool oneword_loc_MemoFailed(const OnewordMdeMemo *memo, size_t position, TAMR_U32 morphs, const char *paradigm,
                            const char *classes, const char *skip);
void oneword_loc_MemoAdd(OnewordMdeMemo *memo, size_t position, TAMR_U32 morphs, const char *paradigm,
                         const char *classes, const char *skip);
void oneword_loc_MemoFree(OnewordMdeMemo *memo);
// The word begins with A to Z or one of the capitals Ä Å Æ Ç É Ñ Ö Ü.
bool oneword_loc_UpperInitial(const char *word);

// ---- mde_dict.cpp, oneword_mdesplit.cpp: decompositions ----
// Each reports success by inserting records before the context's record
// and raising its covered end. NonDctDpsMde only splits letter tokens
// (the first record it made goes to *newRecord).
TAMR_ERROR tts_kx_oneword_NonDctDpsMde(FeOneword *o, const OnewordWordCtx *w, const char *wordText,
                                       TAMR_U16 *newRecord);
TAMR_ERROR tts_kx_mde_MosyntMorphAna(FeOneword *o, const OnewordWordCtx *w, const char *canonical,
                                     const char *orthography, int wholeWord);
TAMR_ERROR tts_kx_oneword_DpsMde(FeOneword *o, const OnewordWordCtx *w, const char *canonical,
                                 const char *orthography, const char *dictionary);
TAMR_ERROR tts_kx_mde_Main(FeOneword *o, const OnewordWordCtx *w, const char *canonical, const char *orthography);
// A record before `record`: type, span, transcription, class and the
// second class A "!" B (with `pad`, the transcription padded with '~' and
// the classes with blanks to the longest of the three), priority and an
// empty language. A failure is returned and the record taken out again.
TAMR_ERROR tts_kx_hlp_WriteWordRec(FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, int pad, TAMR_U32 type,
                                   TAMR_U16 from, TAMR_U16 to, const char *phon, const char *cls,
                                   const char *secondA, const char *secondB, const char *ignored, TAMR_U16 priority);

// ---- oneword_stubs.cpp: steps whose work is not built yet ----

// The passes over the word records after the transcription pass.
TAMR_ERROR oneword_AnnotateWords(FeOneword *o, OnewordCall *call);
TAMR_ERROR oneword_MultipleTranscriptions(FeOneword *o, OnewordCall *call);
TAMR_ERROR oneword_ExtraMainVariants(FeOneword *o, OnewordCall *call);
TAMR_ERROR oneword_CrossLanguageConversion(FeOneword *o, OnewordCall *call);
TAMR_ERROR tts_kx_fe_oneword_SplitMW(FeOneword *o, KX_HSAFE hDb);
TAMR_ERROR tts_kx_fe_oneword_MosyntCleanup(FeOneword *o, KX_HSAFE hDb);
TAMR_ERROR oneword_NluItems(FeOneword *o, OnewordCall *call);
// Frees what the passes kept for the call.
void oneword_FreePassBuffers(FeOneword *o, OnewordCall *call);
// (oneword_annotate.cpp, oneword_variants.cpp, oneword_split.cpp and
// oneword_nlu.cpp hold the passes.) A string field of a record: null when
// it was never written, else the stored text (borrowed from the database
// until the record is written again).
TAMR_ERROR oneword_loc_ReadText(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, const char **text);
// The "fecfg" value of a morpho-syntax setting up to its separator (cut to
// size - 1 bytes), or the default when the key is absent or empty.
TAMR_ERROR tts_kx_fe_oneword_MosyntGetMosyntParamVal(FeOneword *o, const char *key, const char *fallback, char *out,
                                                     TAMR_U32 size);
// The Arabic part-of-speech parser; it stays inactive.
TAMR_ERROR tts_kx_oneword_posparser_Open(FeOneword *o);
TAMR_ERROR tts_kx_oneword_posparser_Close(FeOneword *o);
TAMR_ERROR tts_kx_oneword_posparser_Reopen(FeOneword *o);
TAMR_ERROR tts_kx_oneword_posparser_Start(FeOneword *o);
TAMR_ERROR tts_kx_oneword_posparser_End(FeOneword *o);
TAMR_ERROR tts_kx_oneword_posparser_Process(FeOneword *o, KX_HSAFE hDb);

#endif
