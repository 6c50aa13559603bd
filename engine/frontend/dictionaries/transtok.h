// Transcriptions as the user-dictionary objects hand them out: the
// TranscriptionTokenizer that expands the phonetic multiples of stored
// transcriptions into separate items, the StringTokenizer that does the
// expanding and splits W&Z+ texts into symbols, the checks of transcription
// specs, and the logging of lookup results.
//
// Phonetic multiples inside a stored transcription text:
//   ( ... )      a group of alternatives; groups may nest
//   |            separates the alternatives of the innermost open group
//   %)           a ')' that closes nothing
//   %" ... "     an annotation: '(', ')' and '|' inside it are plain bytes
// a(b|c)d stands for abd and acd; a(b|c)(d|e) for abd, abe, acd and ace.
#ifndef KX_FRONTEND_DICTIONARIES_TRANSTOK_H
#define KX_FRONTEND_DICTIONARIES_TRANSTOK_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/ooc.h"

// Transcription types of the items.
constexpr TAMR_S32 KX_TRANSITEM_PHONETIC = 1;
constexpr TAMR_S32 KX_TRANSITEM_ORTHOGRAPHIC = 4;

// Most expansions one stored transcription gives.
constexpr TAMR_U32 KX_TRANSTOK_MAX_EXPANSIONS = 16;

// Message id under which the dictionary objects log their lookup results.
constexpr int KX_TRANSTOK_LOG_MESSAGE_ID = 0x3E62B2CD;

// One transcription: type 1 phonetic, 2, 4 orthographic or 8; `length` is
// the data's byte count (for phonetic items the text and its NUL).
struct TranscriptionItem {
  TAMR_S32 type;
  char *data;
  uint64_t length;
};

// A list the tokenizer hands out is one allocation: a u64 item count, then
// the items; the list pointer points at the first item. Every item's data
// belongs to the list.

// Language (3-letter codes joined by '|'), language-model information and
// engine version of a dictionary; each may be null. Borrowed strings.
struct TranscriptionSpec {
  const char *szLangInfo;
  const char *szLangModelInfo;
  const char *szEngineVersion;
};

// Flags of tts_kx_wzi_TranscriptionSpecIsCompatible.
constexpr uint64_t KX_TRANSSPEC_LANGUAGE = 1;
constexpr uint64_t KX_TRANSSPEC_LANGMODEL = 2;
constexpr uint64_t KX_TRANSSPEC_ENGINE = 4;

// ---------------------------------------------------------------------------
// StringTokenizer

struct StringTokenizer {
  Object object;
  OOCAllocator *allocator;
  char *result;
  size_t resultCapacity;
  char *work;
  size_t workCapacity;
  size_t resultLength;  // of the last TokenizeWZString result
};

extern const OOCClass tts_kx___StringTokenizer;
const OOCClass *tts_kx_GetStringTokenizerClass(void);
// Allocates both buffers (50 bytes each) from `alloc`.
int tts_kx_StringTokenizer_Con(StringTokenizer *tok, OOCAllocator *alloc);
int tts_kx_PNEW_StringTokenizer_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, StringTokenizer **out);
// Frees both buffers. Returns 0.
int tts_kx_StringTokenizer_Des(void *tok);

// The expansions of one NUL-terminated text, in order, at most 16: *out is
// an array of *count strings from `alloc`, each followed by a second NUL,
// which the caller frees (each string, then the array). Count 0 (and a null
// array) means the text is to be used as it stands: it holds a '|' but no
// group, or a group or annotation inside a group is not closed. A text
// without groups and '|' gives one expansion, its copy. Out of memory: code
// 1, nothing handed out.
int tts_kx_StringTokenizer_ExpandPhoneticMultiples(StringTokenizer *tok, OOCAllocator *alloc, const char *text,
                                                   char ***out, TAMR_U32 *count);
// Splits a W&Z+ text into its symbols, each followed by one space, with
// every stress mark (' '2 'K 'F) moved to stand right before the next
// vowel symbol. *result stays with the tokenizer until its next call. A
// text with bytes outside 0x20..0x7e, or that is no sequence of W&Z+
// symbols, gives a null result and 0.
int tts_kx_StringTokenizer_TokenizeWZString(StringTokenizer *tok, const char *text, const char **result);

// ---------------------------------------------------------------------------
// TranscriptionTokenizer

struct TranscriptionTokenizer {
  Object object;
  OOCAllocator *allocator;
  StringTokenizer *stringTokenizer;
};

extern const OOCClass tts_kx___TranscriptionTokenizer;
const OOCClass *tts_kx_GetTranscriptionTokenizerClass(void);
// Creates its StringTokenizer from `alloc`.
int tts_kx_TranscriptionTokenizer_Con(TranscriptionTokenizer *tok, OOCAllocator *alloc);
int tts_kx_PNEW_TranscriptionTokenizer_Con(OOCAllocator *objAlloc, OOCAllocator *alloc,
                                           TranscriptionTokenizer **out);
// Deletes its StringTokenizer.
int tts_kx_TranscriptionTokenizer_Des(void *tok);

// Builds the caller's list from a dictionary's items: every phonetic item
// becomes its expansions (or, without any, a copy of its text with its
// NUL); every other item a copy of its data with its stored length. No
// items give a null list and count 0. On failure no list is handed out.
int tts_kx_TranscriptionTokenizer_FetchTranscriptions(TranscriptionTokenizer *tok, const TranscriptionItem *items,
                                                      uint64_t count, TranscriptionItem **list,
                                                      uint64_t *listCount);
// Frees every item's data and the list; a null list is ignored.
int tts_kx_TranscriptionTokenizer_ReturnTranscriptions(TranscriptionTokenizer *tok, TranscriptionItem *list);

// ---------------------------------------------------------------------------
// Transcription specs and logging

// 1 for 3-letter codes joined by '|' (only the separators are checked),
// else 0.
int tts_kx_wzi_IsValidLanguageString(const char *text);
// Sets *flags: KX_TRANSSPEC_LANGUAGE when `other` has no language or names
// a code that `spec` lacks (letters compared case-insensitively),
// KX_TRANSSPEC_LANGMODEL and KX_TRANSSPEC_ENGINE when both give that field
// and they differ. An invalid language string (or none in `spec` while
// `other` has one) is the data code 4.
int tts_kx_wzi_TranscriptionSpecIsCompatible(const TranscriptionSpec *spec, const TranscriptionSpec *other,
                                             uint64_t *flags);
// The flags as one data code 4 ("Invalid language", "Invalid language
// version", "Invalid engine version", first of them that holds); 0 when
// compatible.
int tts_kx_wzi_TranscriptionSpecCheckCompatibility(const TranscriptionSpec *spec, const TranscriptionSpec *other);
// When the logger has `messageId` enabled, logs "Found %d transcriptions
// for '%s': %s" with the count, the key and the items (phonetic data, else
// "<non-phonetic>") joined by spaces and cut at 2047 bytes. Returns the
// logger's result, or 0 when nothing is logged.
int tts_kx_wzi_LogPhoneticTranscriptions(KxLoggerRef logger, int messageId, const char *key,
                                         const TranscriptionItem *list, uint64_t count);

#endif
