// Lexica of the morpho-syntax knowledge: the loader of the lexicon files
// and the walker that searches their key trees in place.
//
// File: a RIFF form (form type = the kind's chunk id, version at most
// 6.3.2) whose first chunk after the version list has that id too:
//   0   s16  kind, equal to the kind asked for
//   2   2    not read
//   4   s32  N, the number of entries
//   8   4    not read
//   12       N entries:
//            u32 compressed flag (low byte non-zero)
//            u32 back-link flag (low byte)
//            u32 S, the key-tree data size
//            S - S mod 4 + 4 bytes: the data, then 1..4 zero bytes
//            u32 end mark 1234567890
//
// Key-tree data (positions are offsets into it; 0 is none, the root is at 1):
//   varint   base 128, most significant group first, high bit on every
//            byte but the last; a link v points to (just after it) + v
//   node     flag byte: bits 0-1 label length L, 0x04 sibling link,
//            0x08 child link, 0x10 entry list follows, 0x20 entries carry
//            costs; L label bytes; the sibling link; with back links a
//            varint d (the parent is at this node's position - d, d equal
//            to the position for the top); the child link; the entry list
//   entries  varint constituent (non-zero), varint cost (with 0x20; 0
//            reads as 1), NUL-terminated value; a zero byte ends the list
// Siblings are ordered by their first label byte, unsigned.
#ifndef KX_FRONTEND_MORPHOSYNTAX_KBLEX_H
#define KX_FRONTEND_MORPHOSYNTAX_KBLEX_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"

enum : TAMR_U32 {
  KX_KBLEX_FLEX = 0,        // full forms
  KX_KBLEX_MLEX = 1,        // morphemes
  KX_KBLEX_SMLEX = 2,       // submorphemes
  KX_KBLEX_PHONTAB = 3,     // phone symbols
  KX_KBLEX_CONSTAB = 4,     // constituent symbols
  KX_KBLEX_ATOMTAB = 5,     // atom symbols
  KX_KBLEX_GRAPHTAB = 6,    // grapheme symbols
  KX_KBLEX_PROPTAB = 7,     // properties
  KX_KBLEX_KINDS = 8,
};

constexpr TAMR_U32 KX_KBLEX_VERSION = 0x66020306;
constexpr TAMR_U32 KX_KBLEX_END_MARK = 1234567890;

// The chunk id and broker base name of a kind (null above 7).
const char *tts_kx_kblex_ChunkId(TAMR_U32 kind);
const char *tts_kx_kblex_BaseName(TAMR_U32 kind);

struct zmitriff_chunkdata;

struct KbLexEntry {
  TAMR_U32 compressed;
  TAMR_U32 backLinks;
  TAMR_U32 size;         // key-tree data bytes
  const uint8_t *data;   // inside the lexicon's chunk data
  TAMR_S32 extIndex;     // always -1: values are stored inline
  zmitriff_chunkdata *chunk;
};

// A loaded lexicon; the null pointer is the nil lexicon. Only the first
// entry is searched.
struct KbLex {
  KxHeap *heap;
  TAMR_S32 count;
  KbLexEntry *entries;
  zmitriff_chunkdata *chunk;
};

// Caller-owned lookup state.
struct KbLexCursor {
  const KbLex *lex;
  TAMR_U32 node;
  TAMR_U32 labelIndex;
};
struct KbLexEntryHandle {
  const KbLex *lex;  // null for the nil entry
  TAMR_U32 entry;
  TAMR_U32 node;
};

// ---- loading ----
// *lex is null on failure and for an absent lexicon (a first chunk of
// another id), which is success.
TAMR_ERROR tts_kx_kblex_loadLex(KX_HRESOURCE hOwner, TAMR_U32 kind, KbLex **lex);
// As loadLex, but a missing full-form lexicon (kind 0) is no failure. The
// unused arguments are the caller's module value and dictionary service.
TAMR_ERROR tts_kx_kblex_InitLex(KX_HRESOURCE hOwner, const void *unused, KX_HSAFE hDct, const IFeDctLkp *dct,
                                TAMR_U32 kind, KbLex **lex);
// Releases the lexicon and empties the handle; a null handle pointer gives
// KX_MOSYNT_ERR_INVALID_ARG, an empty handle does nothing.
TAMR_ERROR tts_kx_kblex_FinishLex(KX_HRESOURCE hOwner, KbLex **lex);

// ---- walker ----
// Calling order for one key: StartLookup, LookupChar per key byte while
// found stays 1, GetFirstEntry, the entry accessors and GetNextEntry until
// found is 0, FinishEntrySearch. Malformed data finds nothing.
const KbLex *tts_kx_kblexXX_NilLexicon();
void tts_kx_kblexXX_StartLookup(const KbLex *lex, KbLexCursor *cursor);
void tts_kx_kblexXX_LookupChar(uint8_t c, KbLexCursor *cursor, uint8_t *found);
void tts_kx_kblexXX_GetFirstEntry(const KbLexCursor *cursor, uint8_t *found, KbLexEntryHandle *entry);
void tts_kx_kblexXX_GetNextEntry(uint8_t *found, KbLexEntryHandle *entry);
void tts_kx_kblexXX_FinishEntrySearch();
// The key, rebuilt through the back links ("???" without them), cut at
// its front to length - 1 characters.
void tts_kx_kblexXX_GetEntryGraph(const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length);
void tts_kx_kblexXX_GetEntryPhon(const KbLexEntryHandle *entry, char *buffer, TAMR_S32 length);
void tts_kx_kblexXX_GetEntryCost(const KbLexEntryHandle *entry, TAMR_S32 *cost);
void tts_kx_kblexXX_GetEntryCostAndConsList(const KbLexEntryHandle *entry, TAMR_S32 *cost, char *buffer,
                                            TAMR_S32 length);
void tts_kx_kblexXX_GetNilEntry(KbLexEntryHandle *entry);
bool tts_kx_kblexXX_IsValidEntry(const KbLexEntryHandle *entry);
bool tts_kx_kblexXX_IdenticalEntries(const KbLexEntryHandle *a, const KbLexEntryHandle *b);

// ---- the engine's facade: the same operations ----
const KbLex *tts_kx_mosyntkblex_NilLexicon();
void tts_kx_mosyntkblex_StartLookup(const KbLex *lex, KbLexCursor *cursor);
void tts_kx_mosyntkblex_LookupChar(uint8_t c, KbLexCursor *cursor, uint8_t *found);
void tts_kx_mosyntkblex_GetFirstEntry(const KbLexCursor *cursor, uint8_t *found, KbLexEntryHandle *entry);
void tts_kx_mosyntkblex_GetNextEntry(uint8_t *found, KbLexEntryHandle *entry);
void tts_kx_mosyntkblex_FinishEntrySearch();
void tts_kx_mosyntkblex_GetEntryGraph(MosyntContext *context, const KbLexEntryHandle *entry, char *buffer,
                                      TAMR_S32 length);
void tts_kx_mosyntkblex_GetEntryPhon(MosyntContext *context, const KbLexEntryHandle *entry, char *buffer,
                                     TAMR_S32 length);
void tts_kx_mosyntkblex_GetEntryCost(MosyntContext *context, const KbLexEntryHandle *entry, TAMR_S32 *cost);
void tts_kx_mosyntkblex_GetEntryCostAndConsList(MosyntContext *context, const KbLexEntryHandle *entry,
                                                TAMR_S32 *cost, char *buffer, TAMR_S32 length);
void tts_kx_mosyntkblex_GetNilEntry(KbLexEntryHandle *entry);
bool tts_kx_mosyntkblex_IsValidEntry(const KbLexEntryHandle *entry);
bool tts_kx_mosyntkblex_IdenticalEntries(const KbLexEntryHandle *a, const KbLexEntryHandle *b);

#endif
