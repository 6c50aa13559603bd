// The phonetic-text rewriter `towzp`: turns the text regions of a sentence
// portion that are written in NTS phonetic text or in Unicode IPA into W&Z+,
// by longest match against the sub-dictionaries "nts_" and "ipa_" followed
// by the language code, and moves the portion's markers with the text.
//
// A plain library of the preprocessing word parser: the parser opens the
// rewriter with its parts, calls tts_kx_towzp_RewritePhonTextInWzp once per
// portion on its data container and closes it with its parts. Its codes
// carry the word parser's module id (0x8d502xxx).
//
// The container holds (element size, content):
//   1020  1 byte        UTF-8 text of the portion
//   1021  64 bytes      IntMarkerT markers; marker 0 spans the whole text
//                       (current position = the text's base position)
//   1012  1 byte        NUL-terminated argument strings; a string-argument
//                       marker's argument is the offset of its string
//                       (0xFFFFFFFF: none)
// Regions are opened by SET_TYPE_OF_INPUT markers:
//   70                                 NTS text
//   71                                 Unicode IPA
//   43, extension with subtype 2 / 3   NTS / IPA text with its orthography
//   43 otherwise                       W&Z+ already; left alone
// A region runs from its marker to the next SET_TYPE_OF_INPUT or REF marker,
// or to the end of the text. SET_LANG markers ("normal" or a three-letter
// code) switch the dictionaries to another language for the rest of the
// rewriter's life.
#ifndef KX_FRONTEND_PRONUNCIATION_TOWZP_H
#define KX_FRONTEND_PRONUNCIATION_TOWZP_H

#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/errcodes.h"

// The word parser's module id, which the rewriter's codes and the block
// editors it opens carry.
constexpr TAMR_U16 KX_TOWZP_MODULE = 213;
constexpr TAMR_U32 KX_TOWZP_GROUP = 1;
// A dictionary that does not exist (not an error for the rewriter).
constexpr TAMR_ERROR KX_TOWZP_ERR_NO_DICTIONARY = tts_kx_err_Make(KX_TOWZP_MODULE, KX_TOWZP_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_TOWZP_ERR_INVALID_ARG = tts_kx_err_Make(KX_TOWZP_MODULE, KX_TOWZP_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_TOWZP_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_TOWZP_MODULE, KX_TOWZP_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_TOWZP_ERR_NO_MEMORY = tts_kx_err_Make(KX_TOWZP_MODULE, KX_TOWZP_GROUP, KX_ERR_NO_MEMORY);
static_assert(KX_TOWZP_ERR_NO_DICTIONARY == 0x8d502001u && KX_TOWZP_ERR_NO_MEMORY == 0x8d50200au);

// Blocks of the word parser's container that the rewriter edits.
enum : TAMR_U16 {
  KX_TOWZP_BLOCK_ARGS = 1012,
  KX_TOWZP_BLOCK_TEXT = 1020,
  KX_TOWZP_BLOCK_MARKERS = 1021,
};

// Subtypes (IntMarkerT::extValue) of a SET_TYPE_OF_INPUT 43 marker with an
// extension. A rewritten region's marker gets KX_TOWZP_SUBTYPE_WZP, so that
// it keeps its orthography and is never rewritten twice.
enum : TAMR_U32 {
  KX_TOWZP_SUBTYPE_WZP = 1,
  KX_TOWZP_SUBTYPE_NTS = 2,
  KX_TOWZP_SUBTYPE_IPA = 3,
};

// Dictionary keys: phonetic text of at most this many bytes, in which every
// blank is written as KX_DCT_BLANK.
constexpr TAMR_U32 KX_DCT_MAX_KEY = 10;
constexpr char KX_DCT_BLANK = 0x11;

// ---- longest-match dictionary ----

// One sub-dictionary of the shared object "FE_DCTLKP", held by name.
struct dct;

// Copies the name and asks "FE_DCTLKP" whether the sub-dictionary exists.
// One that does not, or no "FE_DCTLKP" object at all, gives
// KX_TOWZP_ERR_NO_DICTIONARY; other failures of the service are returned.
// Only a success leaves a record (*dictionary; close it with
// tts_kx_dct_ObjClose). Null arguments or a resource handle that does not
// resolve: KX_TOWZP_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_dct_ObjOpen(const char *name, KX_HRESOURCE hRsrc, dct **dictionary);
// Replaces the name; the sub-dictionary's existence is not checked again.
// Out of memory: KX_TOWZP_ERR_NO_MEMORY with the old name kept.
TAMR_ERROR tts_kx_dct_ObjReopen(dct *dictionary, const char *name);
// Releases "FE_DCTLKP" and frees the record.
TAMR_ERROR tts_kx_dct_ObjClose(dct *dictionary);
// The length in bytes of the longest key (of at most KX_DCT_MAX_KEY bytes)
// that begins the text, and in *value the first field of its first entry.
// The system dictionary is searched first (selector 1), the language's
// main dictionary (selector 0) only when the parameter "clcpppipelinemode"
// exists. 0 when no key matches or an argument is null. *value points
// into the dictionary service's buffer until its next lookup.
TAMR_U32 tts_kx_dct_FindLongestMatch(dct *dictionary, const char *text, const char **value);

// ---- rewriter ----

struct towzp;

// Reads "langcode" (a failure is returned) and opens the NTS and the IPA
// dictionary of its first three letters; missing ones stay absent. On
// failure nothing remains open. A null out pointer or a resource handle
// that does not resolve: KX_TOWZP_ERR_INVALID_ARG.
TAMR_ERROR tts_kx_towzp_ObjOpen(KX_HRESOURCE hRsrc, towzp **rewriter);
// Closes both dictionaries and frees the record.
TAMR_ERROR tts_kx_towzp_ObjClose(towzp *rewriter);
// Rewrites every phonetic region of the container into W&Z+: the region's
// text, its blanks at both ends included, is replaced by the conversion of
// the text between them; a region with a byte sequence no key matches, or
// without dictionary of its kind, is removed. The region's marker then
// reads 43, marker 0 takes the new text length, and the later markers move
// with the text (those inside the region to its start; a WORD marker there
// spans the new text). Out of memory: KX_TOWZP_ERR_NO_MEMORY, the regions
// done so far stay done. A portion that would outgrow the 16-bit text block
// is left as it is: KX_TOWZP_ERR_BUFFER_TOO_SMALL.
TAMR_ERROR tts_kx_towzp_RewritePhonTextInWzp(towzp *rewriter, datac *container);

// Converts one text with the NTS or the IPA dictionary; see towzp_Rewrite.
TAMR_ERROR towzp_RewriteNts(towzp *rewriter, char *text, char *output, TAMR_U32 *size);
TAMR_ERROR towzp_RewriteIpa(towzp *rewriter, char *text, char *output, TAMR_U32 *size);
// Converts `text` (its blanks are replaced by KX_DCT_BLANK in place) by
// longest matches from its start into the concatenation of their values.
// Without output: *size receives the length of the result. With output:
// *size is its capacity in bytes, the result is written NUL-terminated, and
// a result that does not fit gives KX_TOWZP_ERR_BUFFER_TOO_SMALL. A byte
// sequence no key matches makes the whole result empty (*size 0). An
// empty text or an absent dictionary gives an empty result.
TAMR_ERROR towzp_Rewrite(dct *dictionary, char *text, char *output, TAMR_U32 *size);

#endif
