// Transcription records: one word or phonetic string with its word type,
// score and total score, the unit that lexica and their post-processors
// hand to each other. A plain record (no class record): constructors, a
// destructor, and PNEW_/PDELETE_ forms that also allocate the record.
#ifndef KX_FRONTEND_DICTIONARIES_LEXICON_TRANSCRIPTION_H
#define KX_FRONTEND_DICTIONARIES_LEXICON_TRANSCRIPTION_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/ooc.h"

// Word types are bit values, so that lexica can filter them with masks.
constexpr TAMR_S32 KX_TRANS_PHONETIC = 1;
constexpr TAMR_S32 KX_TRANS_ORTHOGRAPHIC = 4;

// `length` counts the string's bytes with its terminating NUL bytes. It is
// positive when the record owns the string (freed through `allocator`),
// minus that count when the record only borrows it, and 0 when there is no
// string. Phonetic strings built by joining end with two NUL bytes, every
// other string with one.
struct Transcription {
  OOCAllocator *allocator;
  char *string;
  TAMR_S32 length;
  TAMR_S32 wordType;
  TAMR_S32 score;
  TAMR_S32 totalScore;
};

// The external transcription record that transcriptions are made from and
// committed to.
struct WzTranscription {
  TAMR_S32 wordType;
  char *string;
  uint64_t length;
};

// Every constructor first sets every field (no string, total score 0), so
// a record whose constructor failed can still be destroyed. Failures are
// the object model's small codes: 1 out of memory, 3 bad argument, 7 a
// string longer than a signed 32-bit length can count.

// Copies `n` bytes into a new zeroed allocation. For word types 1 and 4 a
// NUL is added unless the last byte is one (n = 0 stores the empty string,
// length 1); other word types store exactly the n bytes (none for n = 0).
int tts_kx_Transcription_Con(Transcription *t, OOCAllocator *alloc, const char *bytes, size_t n, TAMR_S32 wordType,
                             TAMR_S32 score);
// Con with the external record's string, length and word type.
int tts_kx_Transcription_ConFromWzTrans(Transcription *t, OOCAllocator *alloc, const WzTranscription *wz,
                                        TAMR_S32 score);
// Borrows the external record's string (the record's length becomes
// minus the given length).
int tts_kx_Transcription_ConFromWzTransNoCopy(Transcription *t, OOCAllocator *alloc, const WzTranscription *wz,
                                              TAMR_S32 score);
// Stores `string` without copying it; a non-zero `owned` hands it to the
// record, which then frees it through `alloc`.
int tts_kx_Transcription_ConNoCopy(Transcription *t, OOCAllocator *alloc, char *string, size_t length,
                                   TAMR_S32 wordType, TAMR_S32 score, int owned);
// A new record joining first and second: orthographic strings with one
// space, phonetic strings with '_' (a trailing '#' of the first and a
// leading '#' of the second dropped, two NULs at the end); other word types
// get no string. Word type and score of the first; the total scores add up.
int tts_kx_Transcription_Con_Append(Transcription *t, OOCAllocator *alloc, const Transcription *first,
                                    const Transcription *second);
// Frees the string when the record owns it. Returns 0.
int tts_kx_Transcription_Des(Transcription *t);

// Joins other's string to this record's as Con_Append does and adds other's
// total score. An empty other (or "#" for phonetic records) leaves the
// string as it is. The data code 4 when this record's word type is neither
// 1 nor 4, or other's word type differs. On failure nothing changes. A
// borrowed string is never reallocated: the joined string is new and owned.
int tts_kx_Transcription_Append(Transcription *t, const Transcription *other);

// Hands the string over: *wz gets word type, string and its byte count, and
// the record keeps only a borrowed reference (so destroying it leaves the
// string alone). Returns the record's new (negative) length, or 0 when it
// has no string (then *wz is untouched).
int tts_kx_Transcription_CommitToWzTranscription(Transcription *t, WzTranscription *wz);

// 0 for the same record; else the difference of word types, then of
// scores, then of the absolute lengths (held within +-INT32_MAX, so that a
// difference of extreme scores keeps its sign).
int tts_kx_Transcription_Compare(const Transcription *a, const Transcription *b);

// The PNEW forms allocate the record from `objAlloc` and run the
// constructor; on failure the record is freed, *out is null and the
// constructor's code is returned.
int tts_kx_PNEW_Transcription_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, const char *bytes, size_t n,
                                  TAMR_S32 wordType, TAMR_S32 score, Transcription **out);
int tts_kx_PNEW_Transcription_ConNoCopy(OOCAllocator *objAlloc, OOCAllocator *alloc, char *string, size_t length,
                                        TAMR_S32 wordType, TAMR_S32 score, int owned, Transcription **out);
int tts_kx_PNEW_Transcription_ConFromWzTrans(OOCAllocator *objAlloc, OOCAllocator *alloc, const WzTranscription *wz,
                                             TAMR_S32 score, Transcription **out);
int tts_kx_PNEW_Transcription_ConFromWzTransNoCopy(OOCAllocator *objAlloc, OOCAllocator *alloc,
                                                   const WzTranscription *wz, TAMR_S32 score, Transcription **out);
int tts_kx_PNEW_Transcription_Con_Append(OOCAllocator *objAlloc, OOCAllocator *alloc, const Transcription *first,
                                         const Transcription *second, Transcription **out);
// Frees an owned string through the record's allocator, then the record
// through `objAlloc`. A null record is harmless. Returns 0.
int tts_kx_PDELETE_Transcription(OOCAllocator *objAlloc, Transcription *t);

#endif
