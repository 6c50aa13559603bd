// The pipeline component "fe/fe_wordseg": hands each Mandarin sentence to
// the rewrite grammar "word_segmentation" as parallel text layers (the
// words' hexadecimal character codes or characters, their syllables, parts
// of speech and attributes), and carries the grammar's corrected word
// boundaries and syllables back into the text and its WORD and SET_HEXA
// markers. A result that cannot be applied leaves the sentence as it was.
#ifndef KX_FRONTEND_WORDPARSERS_FE_WORDSEG_H
#define KX_FRONTEND_WORDPARSERS_FE_WORDSEG_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/rules/depes.h"
#include "platform/errcodes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_FE_WORDSEG = 202;
constexpr TAMR_U32 KX_WORDSEG_GROUP = 1;
constexpr TAMR_ERROR KX_WORDSEG_ERR_FAILED =
    tts_kx_err_Make(KX_MOD_FE_WORDSEG, KX_WORDSEG_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_WORDSEG_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_FE_WORDSEG, KX_WORDSEG_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_WORDSEG_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_FE_WORDSEG, KX_WORDSEG_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_WORDSEG_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_WORDSEG, KX_WORDSEG_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_WORDSEG_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_FE_WORDSEG, KX_WORDSEG_GROUP, KX_ERR_NO_MEMORY);
static_assert(KX_WORDSEG_ERR_FAILED == 0x8ca02000u && KX_WORDSEG_ERR_NOT_SUPPORTED == 0x8ca02001u &&
              KX_WORDSEG_ERR_INVALID_ARG == 0x8ca02007u && KX_WORDSEG_ERR_INVALID_HANDLE == 0x8ca02008u &&
              KX_WORDSEG_ERR_NO_MEMORY == 0x8ca0200au);

extern const ModInfo tts_kx_modInfoFeWordSeg;  // "FE_WORDSEG", id 202

constexpr TAMR_U32 KX_WORDSEG_CHECK = 86237;

// Public messages.
enum : TAMR_U32 {
  KX_WORDSEG_MSG_NO_MEMORY = 61000,
  KX_WORDSEG_MSG_BAD_UNIT = 61002,
  KX_WORDSEG_MSG_RESTORE = 61005,
  KX_WORDSEG_MSG_GRAMMAR_FAILED = 61006,
  KX_WORDSEG_MSG_LAYER_LENGTH = 61008,
  KX_WORDSEG_MSG_LAYER_SEPARATOR = 61009,
  KX_WORDSEG_MSG_APPLY = 61010,
  KX_WORDSEG_MSG_TOO_LONG = 61011,
  KX_WORDSEG_MSG_NOT_FOUND = 61012,
  KX_WORDSEG_MSG_BAD_ANNOTATION = 61013,
};

// The syllable parser records at most this many unit ends; a unit is at
// most kMaxUnit bytes.
constexpr TAMR_U32 KX_WORDSEG_MAX_UNITS = 64;
constexpr TAMR_U32 KX_WORDSEG_MAX_UNIT_BYTES = 63;
constexpr TAMR_U32 KX_WORDSEG_MAX_JOIN = 64;

struct IWordSeg {
  IPipelineModule base;
};

// One word of the sentence that starts in a normal-text region.
struct WordSegEntry {
  TAMR_U32 marker;   // index of its MARKER_WORD in the working markers
  char *text;        // the word proper (annotations cut off once removed)
  char *hex;         // SET_HEXA argument copy, or null
  char *pos, *attr;  // annotations, or null
  TAMR_U16 units;
  TAMR_U32 bopomofo, single;
  TAMR_U16 *ends;  // `units` byte end offsets into `text`
  TAMR_U32 refPos, refLen;
};

struct FeWordSeg {
  RsrcRecord *rsrc;
  const ISynthStream *ss;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  // Input layers 1 to 4 (heap, kept NUL-terminated) and the grammar's
  // output layers 1 and 2 (the service's buffers, borrowed until the next
  // layer write).
  char *in[4];
  TAMR_U32 inLen[4];
  TAMR_U32 inCap;
  const char *out1, *out2;
  TAMR_U32 out1Len, out2Len;
  // The sentence: orthography, and one region letter and one hex-string
  // letter per character of it (all three NUL-terminated).
  char *orth, *region, *hex;
  TAMR_U32 orthLen, orthCap;
  MarkerT *mk;
  TAMR_U32 nMk, mkCap;
  WordSegEntry *entries;
  TAMR_U32 nEntries;
  // Hexadecimal strings of the SET_HEXA markers made for the sentence.
  char **hexStrings;
  TAMR_U16 nHexStrings, capHexStrings;
  TAMR_U16 ends[KX_WORDSEG_MAX_UNITS];
  TAMR_U32 trace;
  TAMR_U32 grammar;
  char toneLimit;
  TAMR_U32 charMode;
};

TAMR_ERROR tts_kx_fe_word_seg_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_word_seg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_word_seg_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_word_seg_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_word_seg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet);
TAMR_ERROR tts_kx_fe_word_seg_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_word_seg_ProcessEnd(KX_HSAFE hObj);

// Units of `text` (its first `length` bytes): in character mode one per
// UTF-8 character, else pinyin syllables (lower-case letters ending in a
// tone digit "1" up to the tone limit, or in an apostrophe after "r"; a
// lone digit is a syllable). 0 when the text is no such sequence. The end
// offsets of the first KX_WORDSEG_MAX_UNITS units go to c->ends; the count
// returned may be larger.
TAMR_U32 wordSeg_GetOrthPinyinWords(FeWordSeg *c, const char *text, TAMR_U32 length);

// Compares the grammar's output layers with the input layers and applies
// the differences to the sentence. *failed set with a 0 result: the result
// cannot be applied and the caller restores its backup.
TAMR_ERROR wordSeg_processDepesOutput(FeWordSeg *c, TAMR_U32 *failed);

// Helpers shared by the two halves.
// -1, 0 or 1: each letter of `a` over the length of `b` equals b's letter
// or its lower-case form.
int tts_kx_wordSeg_stricmp(const char *a, const char *b);
// Number of UTF-8 characters in the first `n` bytes of `s`.
TAMR_U32 wordseg_loc_Chars(const char *s, TAMR_U32 n);
// A marker's current position relative to marker 0's (0 when before it).
TAMR_U32 wordseg_loc_Rel(const FeWordSeg *c, TAMR_U32 index);
// Character index of byte offset `byte` of the orthography, and back.
TAMR_U32 wordseg_loc_CharIndex(const FeWordSeg *c, TAMR_U32 byte);
TAMR_U32 wordseg_loc_ByteOffset(const FeWordSeg *c, TAMR_U32 index);
TAMR_ERROR wordseg_loc_NoMemory(const FeWordSeg *c);
void wordseg_loc_Trace(const FeWordSeg *c, const char *format, ...);
// Room for `extra` more bytes in the orthography, region and hex strings.
TAMR_ERROR wordseg_loc_Reserve(FeWordSeg *c, TAMR_U32 extra);
// Traces the working markers under a title.
void wordseg_loc_TraceMarkers(const FeWordSeg *c, const char *title);

#endif
