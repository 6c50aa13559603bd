// The records the morpho-syntax analyses pass to one another: phone lists
// with syllable, word and phrase boundaries; command lists; lexical items
// and shared trees of lexical elements with reference counts; readings and
// output items; terminal information, syntax nodes and trees; symbolic
// prosody values; and the per-sentence term data of accent phrasing. All
// memory comes from the context (zeroed blocks); lists are singly linked and
// built with a head and a tail handle. Operations return the first failing
// allocation or callee unchanged and leave what they had linked in place.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTDATA_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTDATA_H

#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntpal.h"

enum : TAMR_S32 { KX_BOUND_SYLL = 1, KX_BOUND_WORD = 2, KX_BOUND_PHRASE = 3 };
enum : TAMR_S32 {
  KX_CMD_PUNCT = 0,
  KX_CMD_SPEED,
  KX_CMD_PITCH,
  KX_CMD_VOLUME,
  KX_CMD_SYMBOLICSIL,
  KX_CMD_PROSDOMAIN,
};
constexpr TAMR_S32 KX_CMD_TEXT = 100;
constexpr TAMR_S32 KX_SENT_TERM_SLOTS = 5001;  // text positions 0..5000

struct PhonEle {
  PhonEle *next;
  TAMR_S16 workIdx[5];  // the first: the ordinal in the list it was read from
  uint8_t workMark[2];
  uint8_t isBound;
  TAMR_S16 phonId;
  TAMR_S16 origChar;  // the byte of a "{VOC}" phone, else -1
  TAMR_S32 boundKind;
  TAMR_S16 strength;  // -1 for syllable and word boundaries
  TAMR_S32 phraseType;
  TAMR_S16 accent;
};

struct Command {
  Command *next;
  TAMR_S32 type;
  TAMR_S32 value;
  char text[KX_CMD_TEXT];
};

struct LexItem {
  KbLexEntryHandle entry;
  TAMR_S32 consId;  // 0: no item
};

struct LexEle {
  LexEle *next;  // the element of the preceding morpheme
  KbLexEntryHandle entry;
  TAMR_S32 consFeat;
  TAMR_S16 length;
  TAMR_S32 refCount;
  LexEle *copy;  // work link of AddOutItem
};

struct Reading {
  Reading *next;
  TAMR_S32 consFeat;
  TAMR_S32 cost;
  LexEle *lexEles;
};

struct OutItem {
  OutItem *next;
  TAMR_S32 kind;  // 0: owns readings
  TAMR_S32 state;
  TAMR_S32 fromPos, toPos;
  Reading *readings;
};

struct TermInfo {
  Reading *reading;
  TAMR_S32 termId;
  const char *orthText;
  TAMR_S32 orthFirst, orthLast;
  const char *phonText;
  TAMR_S32 phonFirst, phonLast;
};

struct SyntNode {
  SyntNode *next;
  SyntNode *firstChild;
  TAMR_S32 consId;
  FeatList feats;
  TAMR_S32 score;
  TAMR_S32 startPos, endPos;
  uint8_t isTerminal;
  TermInfo *termInfo;
};

struct SentTermWord {
  TAMR_S32 id;
  TAMR_S32 endPos;
  PhonEle *phones;
  TAMR_S16 accLevel;
};
struct SentTermBound {
  Command *commands;
  TAMR_S32 strength;
  TAMR_S32 phraseType;
};
struct SentTermSlot {
  SentTermWord *word;
  SentTermBound *bound;
};
struct SentTermData {
  SentTermSlot slot[KX_SENT_TERM_SLOTS];
};

// ---- memory of the records: zeroed blocks from the context ----
template <class T>
TAMR_ERROR tts_kx_mosyntdata_New(MosyntContext *c, T **out) {
  void *block = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntpal_ALLOCATE(c, &block, sizeof(T));
  *out = static_cast<T *>(block);
  return e;
}
template <class T>
void tts_kx_mosyntdata_Free(MosyntContext *c, T **p) {
  void *block = *p;
  tts_kx_mosyntpal_DEALLOCATE(c, &block, sizeof(T));
  *p = nullptr;
}

// ---- phone lists ----
void tts_kx_mosyntdata_StartPhonList(PhonEle **head, PhonEle **tail);
TAMR_ERROR tts_kx_mosyntdata_AddPhonEle(MosyntContext *c, PhonEle **head, PhonEle **tail, bool atEnd,
                                        TAMR_S32 phonId);
TAMR_ERROR tts_kx_mosyntdata_AddBound(MosyntContext *c, PhonEle **head, PhonEle **tail, bool atEnd, TAMR_S32 kind,
                                      TAMR_S32 strength, TAMR_S32 phraseType, TAMR_S32 accent);
void tts_kx_mosyntdata_AppendPhonList(PhonEle **head, PhonEle **tail, PhonEle *otherHead, PhonEle *otherTail);
void tts_kx_mosyntdata_PrependPhonList(PhonEle **head, PhonEle **tail, PhonEle *otherHead, PhonEle *otherTail);
PhonEle *tts_kx_mosyntdata_LastPhonEle(PhonEle *list);
void tts_kx_mosyntdata_PopPhonEle(PhonEle **head, PhonEle **tail, PhonEle **out);
// A copy of one element, `next` empty.
TAMR_ERROR tts_kx_mosyntdata_CopyPhonEle(MosyntContext *c, const PhonEle *source, PhonEle **out);
TAMR_ERROR tts_kx_mosyntdata_CopyPhonList(MosyntContext *c, PhonEle **list);
void tts_kx_mosyntdata_DisposePhonEle(MosyntContext *c, PhonEle **ele);
void tts_kx_mosyntdata_DisposePhonEleList(MosyntContext *c, PhonEle **list);
bool tts_kx_mosyntdata_IsFinalPhraseBoundary(const PhonEle *ele);
TAMR_ERROR tts_kx_mosyntdata_GetAddPhon(MosyntContext *c, KbSymTab *t, TAMR_S32 consId, const FeatList *feats,
                                        bool atStart, PhonEle **head, PhonEle **tail);

// ---- command lists ----
TAMR_ERROR tts_kx_mosyntdata_NewCommand(MosyntContext *c, Command **out);
void tts_kx_mosyntdata_StartCommandList(Command **head, Command **tail);
void tts_kx_mosyntdata_AppendCommandList(Command **head, Command **tail, Command *first, Command *last);
Command *tts_kx_mosyntdata_LastCommand(Command *list);
TAMR_ERROR tts_kx_mosyntdata_CopyCommandList(MosyntContext *c, const Command *list, Command **head, Command **tail);
void tts_kx_mosyntdata_DisposeCommandList(MosyntContext *c, Command **list);
void tts_kx_mosyntdata_GetPunctFromCommandList(Command *list, TAMR_S32 *cls, Command **cmd);
void tts_kx_mosyntdata_SplitCommandList(Command *list, Command *at, Command **first, Command **firstLast,
                                        Command **second, Command **secondLast);

// ---- symbolic values ----
void tts_kx_mosyntdata_EncodeSymbolicValue(TAMR_S32 value, bool isEnd, TAMR_S32 *out);
void tts_kx_mosyntdata_DecodeSymbolicValue(TAMR_S32 x, TAMR_S32 *value, bool *isEnd, bool *isSymbolic);

// ---- lexical items, readings, output items ----
void tts_kx_mosyntdata_GetNilLexItem(LexItem *item);
bool tts_kx_mosyntdata_IsValidLexItem(const LexItem *item);
bool tts_kx_mosyntdata_IdenticalLexItems(const LexItem *a, const LexItem *b);
// The next backslash-separated field from *pos: digits are a constituent id,
// other text a constituent with features; a positive id takes `entry`.
TAMR_ERROR tts_kx_mosyntdata_GetFirstLexItem(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                             const KbLexEntryHandle *entry, TAMR_S32 *pos, bool *found,
                                             LexItem *item);
TAMR_ERROR tts_kx_mosyntdata_GetNextLexItem(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                            const KbLexEntryHandle *entry, TAMR_S32 *pos, bool *found,
                                            LexItem *item);
TAMR_ERROR tts_kx_mosyntdata_NewLexEle(MosyntContext *c, LexEle *next, const KbLexEntryHandle *entry,
                                       TAMR_S32 consFeat, TAMR_S32 length, LexEle **out);
TAMR_ERROR tts_kx_mosyntdata_NewReading(MosyntContext *c, TAMR_S32 consFeat, TAMR_S32 cost, LexEle *lexEles,
                                        Reading **out);
void tts_kx_mosyntdata_SetLexEleRefCounts(Reading *readings);
// Reverses a chain in place and returns its new head (a chain runs from the
// last morpheme; reversed, from the first).
LexEle *tts_kx_mosyntdata_ReverseLexEles(LexEle *chain);
void tts_kx_mosyntdata_PruneLexEleBranch(MosyntContext *c, LexEle **chain);
void tts_kx_mosyntdata_StartItemList(OutItem **head, OutItem **tail);
void tts_kx_mosyntdata_AppendItem(OutItem **head, OutItem **tail, OutItem *item);
TAMR_ERROR tts_kx_mosyntdata_AddOutItem(MosyntContext *c, OutItem **head, OutItem **tail, const OutItem *source);
void tts_kx_mosyntdata_DisposeItem(MosyntContext *c, OutItem **item);
void tts_kx_mosyntdata_DisposeItemList(MosyntContext *c, OutItem **list);
// Readings with their chains counted and pruned.
void tts_kx_mosyntdata_DisposeReadings(MosyntContext *c, Reading **readings);
TAMR_ERROR tts_kx_mosyntdata_LexEleListToPhonString(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat,
                                                    LexEle *lexEles, char *buffer, TAMR_S32 size);
TAMR_ERROR tts_kx_mosyntdata_LexEleListToPhonList(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat,
                                                  LexEle *lexEles, PhonEle **out);

// ---- terminals and syntax trees ----
TAMR_ERROR tts_kx_mosyntdata_NewTermInfo(MosyntContext *c, Reading *reading, TermInfo **out);
void tts_kx_mosyntdata_DisposeTermInfo(MosyntContext *c, TermInfo **info);
TAMR_ERROR tts_kx_mosyntdata_CopyTermInfo(MosyntContext *c, const TermInfo *source, TermInfo **out);
void tts_kx_mosyntdata_StartNodeList(SyntNode **head, SyntNode **tail);
TAMR_ERROR tts_kx_mosyntdata_NewSyntNode(MosyntContext *c, TAMR_S32 consId, const FeatList *feats, SyntNode **out);
void tts_kx_mosyntdata_AppendNode(SyntNode **head, SyntNode **tail, bool atEnd, SyntNode *node);
TAMR_ERROR tts_kx_mosyntdata_AddNode(MosyntContext *c, SyntNode **head, SyntNode **tail, bool atEnd,
                                     TAMR_S32 consId, const FeatList *feats);
TAMR_ERROR tts_kx_mosyntdata_CopySyntTree(MosyntContext *c, SyntNode **tree);
void tts_kx_mosyntdata_DisposeSyntTree(MosyntContext *c, SyntNode **tree);

// ---- sentence term data ----
TAMR_ERROR tts_kx_mosyntdata_CreateAndInitSentTermData(MosyntContext *c, SentTermData **out);
void tts_kx_mosyntdata_DisposeSentTermData(MosyntContext *c, SentTermData **data);
TAMR_ERROR tts_kx_mosyntdata_AssertBoundPosData(MosyntContext *c, SentTermData *data, TAMR_S32 pos);
// `phones` is taken over when the word is stored (and left to the caller
// when it is refused).
TAMR_ERROR tts_kx_mosyntdata_InsertSentTermWord(MosyntContext *c, SentTermData *data, TAMR_S32 startPos,
                                                TAMR_S32 endPos, TAMR_S32 id, PhonEle *phones);
TAMR_ERROR tts_kx_mosyntdata_InsertSentTermPunct(MosyntContext *c, SentTermData *data, TAMR_S32 pos, TAMR_S32 cls);
SentTermWord *tts_kx_mosyntdata_SentTermWordData(SentTermData *data, TAMR_S32 pos);
SentTermBound *tts_kx_mosyntdata_SentTermBoundData(SentTermData *data, TAMR_S32 pos);
PhonEle *tts_kx_mosyntdata_GetSentTermWordPhonList(SentTermData *data, TAMR_S32 pos);
Command *tts_kx_mosyntdata_GetSentTermCommList(SentTermData *data, TAMR_S32 pos);
TAMR_ERROR tts_kx_mosyntdata_SyntTreeToSentTermData(MosyntContext *c, KbSymTab *t, const SyntNode *tree,
                                                    SentTermData *data);
TAMR_ERROR tts_kx_mosyntdata_GenPhonoRepr(MosyntContext *c, KbSymTab *t, SentTermData *data, PhonEle **out);
TAMR_ERROR tts_kx_mosyntdata_GenWordPhono(MosyntContext *c, KbSymTab *t, const PhonEle *lexPhones,
                                          TAMR_S32 accLevel, PhonEle *lastBound, TAMR_S32 secLevel, PhonEle **head,
                                          PhonEle **tail);

// ---- string forms (mosyntdata_strings.cpp) ----
TAMR_ERROR tts_kx_mosyntdata_StringToLexPhonList(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                                 PhonEle **head, PhonEle **tail);
// Sentence mode is the only mode: `sentenceMode` 0 reads the same way.
TAMR_ERROR tts_kx_mosyntdata_StringToPhonoPhonList(MosyntContext *c, KbSymTab *t, bool sentenceMode,
                                                   const char *text, TAMR_S32 length, const char *stress,
                                                   TAMR_S32 stressLength, PhonEle **list);
// Mode 10 (`forOutput`) or mode 0; the text is cut to size - 1.
TAMR_ERROR tts_kx_mosyntdata_PhonListToString(MosyntContext *c, KbSymTab *t, bool forOutput, const PhonEle *list,
                                              char *buffer, TAMR_S32 size);
// One element appended at *position in mode 0, 1, 4, 5 or 10.
void tts_kx_mosyntdata_AppPhonEle(KbSymTab *t, const PhonEle *ele, TAMR_S32 mode, bool useOrig, bool isFirst,
                                  bool isLast, char *buffer, TAMR_S32 size, TAMR_S32 *position);
TAMR_ERROR tts_kx_mosyntdata_WritePhonEle(MosyntContext *c, KbSymTab *t, const PhonEle *ele, TAMR_S32 mode,
                                          bool useOrig, bool isFirst, bool isLast);
TAMR_ERROR tts_kx_mosyntdata_WriteFormattedPhonList(MosyntContext *c, KbSymTab *t, const PhonEle *list,
                                                    TAMR_S32 mode, bool useOrig);
TAMR_ERROR tts_kx_mosyntdata_WritePhonList(MosyntContext *c, KbSymTab *t, const PhonEle *list);
void tts_kx_mosyntdata_CommandListToString(const Command *list, char *buffer, TAMR_S32 size);
TAMR_ERROR tts_kx_mosyntdata_WriteCommandList(MosyntContext *c, const Command *list);
// The tree text; at most size - 1 characters, the rest dropped.
TAMR_ERROR tts_kx_mosyntdata_SyntTreeToString(MosyntContext *c, KbSymTab *t, const SyntNode *tree, char *buffer,
                                              TAMR_S32 size);
// One tree from the text; an empty text gives no tree. Problems are traced.
TAMR_ERROR tts_kx_mosyntdata_StringToSyntTree(MosyntContext *c, KbSymTab *t, const char *text, SyntNode **tree);
TAMR_ERROR tts_kx_mosyntdata_WriteSentTermData(MosyntContext *c, KbSymTab *t, SentTermData *data);
TAMR_ERROR tts_kx_mosyntdata_WriteTree(MosyntContext *c, KbSymTab *t, const SyntNode *tree, TAMR_S32 indent);
TAMR_ERROR tts_kx_mosyntdata_WriteReadingStruct(MosyntContext *c, KbSymTab *t, const Reading *reading,
                                                TAMR_S32 indent);
TAMR_ERROR tts_kx_mosyntdata_WriteReadingList(MosyntContext *c, KbSymTab *t, const OutItem *item);

#endif
