// Transcription records: construction by copying or borrowing, joining of
// orthographic and phonetic strings, hand-over to external records.
#include "frontend/dictionaries/lexicon/transcription.h"

#include "platform/cstdlib.h"

namespace {

// Builds, joins, hands over and compares records that pair a counted string with a word type and
// scores. The sign of `length` carries ownership: positive means the record frees its string with
// its allocator, negative means the string is borrowed, and the absolute value is the size in
// bytes, terminators included. This limit keeps every size within a signed 32-bit value that can
// be negated. Constructors reset the record before checking their other arguments, so one that
// fails can still be destroyed, and the heap variants at the end depend on that.
constexpr uint64_t transcription_loc_MaxLength = 0x7fffffff;

// Leaves a record without a string, which the destructor accepts. `totalScore` starts at 0, not at
// `score`.
void transcription_loc_Init(Transcription *t, OOCAllocator *alloc, TAMR_S32 wordType, TAMR_S32 score) {
  t->allocator = alloc;
  t->string = nullptr;
  t->length = 0;
  t->wordType = wordType;
  t->score = score;
  t->totalScore = 0;
}

// Only these two types get a terminator added on copying and can be joined; text of other types is
// stored byte for byte.
bool transcription_loc_IsJoinable(TAMR_S32 wordType) {
  return wordType == KX_TRANS_PHONETIC || wordType == KX_TRANS_ORTHOGRAPHIC;
}

TAMR_S32 transcription_loc_Abs(TAMR_S32 length) { return length < 0 ? -length : length; }

// Bytes of the record's text before its first NUL, never beyond its length.
size_t transcription_loc_TextLength(const Transcription *t) {
  // Covers records without a string, so the search below never gets a null pointer.
  if (t->string == nullptr || t->length == 0) return 0;
  const size_t max = (size_t)transcription_loc_Abs(t->length);
  // The search is bounded, so a borrowed string needs no terminator. A stored "ab" NUL NUL of
  // length 4 gives 2.
  const void *nul = tts_kx_cstdlib_memchr(t->string, 0, max);
  return nul ? (size_t)(static_cast<const char *>(nul) - t->string) : max;
}

// Totals add with wrap-around: a sum of scores is never worth undefined behaviour.
TAMR_S32 transcription_loc_AddScores(TAMR_S32 a, TAMR_S32 b) { return (TAMR_S32)((TAMR_U32)a + (TAMR_U32)b); }

// Builds the joined string of f and s for word type 1 or 4 in a new zeroed
// allocation:
//   4   f ' ' s NUL
//   1   f (without a trailing '#') '_' s (without a leading '#') NUL NUL
int transcription_loc_Join(OOCAllocator *alloc, TAMR_S32 wordType, const char *f, size_t lf, const char *s,
                           size_t ls, char **out, TAMR_S32 *outLength) {
  *out = nullptr;
  *outLength = 0;
  // For type 1, "ab#" and "#cd" shrink to two bytes each and give "ab_cd" with two NULs, 2 + 1 + 2
  // + 2 = 7 bytes. For type 4, "ab" and "cd" give "ab cd" with one NUL, 6 bytes.
  const bool phonetic = wordType == KX_TRANS_PHONETIC;
  if (phonetic) {
    // At most one '#' goes from each side, so "a##" keeps one. The length test comes first because
    // the string may be null.
    if (lf > 0 && f[lf - 1] == '#') --lf;
    if (ls > 0 && s[0] == '#') {
      ++s;
      --ls;
    }
  }
  // Summed in 64 bits so that the total cannot wrap before the limit check where size_t has 32
  // bits.
  const uint64_t total = (uint64_t)lf + 1 + ls + (phonetic ? 2 : 1);
  if (total > transcription_loc_MaxLength) return tts_kx_err_GenerateErrorLimit("Transcription too long");
  int code = KX_OOC_OK;
  // The zeroed memory supplies the closing NULs; just the text and the separator are written
  // below.
  auto *p = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, (size_t)total, &code));
  if (p == nullptr) return code;
  if (lf) tts_kx_cstdlib_memcpy(p, f, lf);
  p[lf] = phonetic ? '_' : ' ';
  if (ls) tts_kx_cstdlib_memcpy(p + lf + 1, s, ls);
  *out = p;
  *outLength = (TAMR_S32)total;
  return KX_OOC_OK;
}

}  // namespace

int tts_kx_Transcription_Con(Transcription *t, OOCAllocator *alloc, const char *bytes, size_t n, TAMR_S32 wordType,
                             TAMR_S32 score) {
  if (t == nullptr) return tts_kx_err_GenerateErrorArg("pTrans");
  transcription_loc_Init(t, alloc, wordType, score);
  if (bytes == nullptr && n > 0) return tts_kx_err_GenerateErrorArg("pString");
  uint64_t stored = n;
  // For a joinable type, "abc" with n = 3 is stored as 4 bytes, but with its own NUL and n = 4 it
  // stays at 4. An empty text becomes a single NUL. Testing n == 0 first keeps `bytes[n - 1]` from
  // being read when there are no bytes.
  if (transcription_loc_IsJoinable(wordType) && (n == 0 || bytes[n - 1] != 0)) ++stored;
  // Reached with 0 just for empty text of other types, which leaves the record without a string.
  if (stored == 0) return KX_OOC_OK;
  if (stored > transcription_loc_MaxLength) return tts_kx_err_GenerateErrorLimit("Transcription too long");
  int code = KX_OOC_OK;
  // Zeroed, so that the added byte is the terminator.
  auto *p = static_cast<char *>(tts_kx_OOCAllocator_Calloc(alloc, 1, (size_t)stored, &code));
  if (p == nullptr) return code;
  if (n) tts_kx_cstdlib_memcpy(p, bytes, n);
  // The string is attached after the allocation has succeeded, so a failed construction leaves
  // nothing to free.
  t->string = p;
  t->length = (TAMR_S32)stored;
  return KX_OOC_OK;
}

int tts_kx_Transcription_ConFromWzTrans(Transcription *t, OOCAllocator *alloc, const WzTranscription *wz,
                                        TAMR_S32 score) {
  if (wz == nullptr) {
    if (t) transcription_loc_Init(t, alloc, 0, score);
    return tts_kx_err_GenerateErrorArg("pWzTrans");
  }
  // Catches lengths that the cast to size_t would cut short on a 32-bit platform; the real limit
  // is applied by the constructor called below.
  if (wz->length > SIZE_MAX) {
    if (t) transcription_loc_Init(t, alloc, wz->wordType, score);
    return tts_kx_err_GenerateErrorLimit("Transcription too long");
  }
  return tts_kx_Transcription_Con(t, alloc, wz->string, (size_t)wz->length, wz->wordType, score);
}

int tts_kx_Transcription_ConNoCopy(Transcription *t, OOCAllocator *alloc, char *string, size_t length,
                                   TAMR_S32 wordType, TAMR_S32 score, int owned) {
  if (t == nullptr) return tts_kx_err_GenerateErrorArg("pTrans");
  transcription_loc_Init(t, alloc, wordType, score);
  if (string == nullptr && length > 0) return tts_kx_err_GenerateErrorArg("pString");
  if (length > transcription_loc_MaxLength) return tts_kx_err_GenerateErrorLimit("Transcription too long");
  t->string = string;
  // An owned string must come from `alloc`, since the destructor frees it there. After an error
  // the record has not taken the string, so it remains the caller's.
  t->length = owned ? (TAMR_S32)length : -(TAMR_S32)length;
  return KX_OOC_OK;
}

int tts_kx_Transcription_ConFromWzTransNoCopy(Transcription *t, OOCAllocator *alloc, const WzTranscription *wz,
                                              TAMR_S32 score) {
  if (wz == nullptr) {
    if (t) transcription_loc_Init(t, alloc, 0, score);
    return tts_kx_err_GenerateErrorArg("pWzTrans");
  }
  // An oversized length becomes the limit plus one, which the called constructor refuses. A plain
  // cast to a 32-bit size_t could turn 0x100000005 into an acceptable 5.
  const size_t length = wz->length > transcription_loc_MaxLength ? (size_t)transcription_loc_MaxLength + 1
                                                                 : (size_t)wz->length;
  // The record borrows the string, so `wz->string` must stay valid as long as the record uses it.
  return tts_kx_Transcription_ConNoCopy(t, alloc, wz->string, length, wz->wordType, score, 0);
}

int tts_kx_Transcription_Con_Append(Transcription *t, OOCAllocator *alloc, const Transcription *first,
                                    const Transcription *second) {
  if (t == nullptr) return tts_kx_err_GenerateErrorArg("pTrans");
  if (first == nullptr || second == nullptr) {
    transcription_loc_Init(t, alloc, 0, 0);
    return tts_kx_err_GenerateErrorArg(first == nullptr ? "pFirst" : "pSecond");
  }
  // Word type and score come from `first`; those of `second` are not consulted.
  transcription_loc_Init(t, alloc, first->wordType, first->score);
  t->totalScore = transcription_loc_AddScores(first->totalScore, second->totalScore);
  // For other word types the result has scores but no string, and that counts as success.
  if (!transcription_loc_IsJoinable(first->wordType)) return KX_OOC_OK;
  // The separator is written even if `second` is empty: "ab" of type 1 becomes "ab_".
  return transcription_loc_Join(alloc, first->wordType, first->string, transcription_loc_TextLength(first),
                                second->string, transcription_loc_TextLength(second), &t->string, &t->length);
}

int tts_kx_Transcription_Des(Transcription *t) {
  if (t == nullptr) return KX_OOC_OK;
  // A borrowed string has a negative length and is left to its owner. Clearing the fields below
  // makes a second call do nothing.
  if (t->length > 0) tts_kx_OOCAllocator_Free(t->allocator, t->string);
  t->string = nullptr;
  t->length = 0;
  return KX_OOC_OK;
}

int tts_kx_Transcription_Append(Transcription *t, const Transcription *other) {
  if (t == nullptr || other == nullptr) return tts_kx_err_GenerateErrorArg(t == nullptr ? "pTrans" : "pOther");
  if (!transcription_loc_IsJoinable(t->wordType)) return tts_kx_err_GenerateErrorData("Invalid word type of self");
  if (other->wordType != t->wordType) return tts_kx_err_GenerateErrorData("Invalid word type of pTrans");
  const size_t ls = transcription_loc_TextLength(other);
  // Joining an empty text, or a lone '#' that the join would strip, would leave a separator with
  // nothing after it. The string is then left alone, but the total score is still added.
  const bool nothing = ls == 0 || (t->wordType == KX_TRANS_PHONETIC && ls == 1 && other->string[0] == '#');
  if (!nothing) {
    // A new string rather than a reallocation: the old one may be borrowed,
    // or be other's own string when a record is appended to itself.
    char *joined = nullptr;
    TAMR_S32 length = 0;
    int code = transcription_loc_Join(t->allocator, t->wordType, t->string, transcription_loc_TextLength(t),
                                      other->string, ls, &joined, &length);
    // Nothing in the record has changed yet, so after a failure the old string and total are
    // intact.
    if (code != KX_OOC_OK) return code;
    // Freed only now because `other` may be the same record, whose text the join has just read.
    // The positive length set below makes the record owner of the new string, even if the old one
    // was borrowed.
    if (t->length > 0) tts_kx_OOCAllocator_Free(t->allocator, t->string);
    t->string = joined;
    t->length = length;
  }
  t->totalScore = transcription_loc_AddScores(t->totalScore, other->totalScore);
  return KX_OOC_OK;
}

int tts_kx_Transcription_CommitToWzTranscription(Transcription *t, WzTranscription *wz) {
  // With nothing to hand over, the result is 0 and `wz` is left untouched.
  if (t == nullptr || wz == nullptr || t->string == nullptr || t->length == 0) return 0;
  const TAMR_S32 length = transcription_loc_Abs(t->length);
  wz->wordType = t->wordType;
  wz->string = t->string;
  wz->length = (uint64_t)length;
  // The negative length turns the record into a borrower: it can still read the string, but
  // destroying it no longer frees it. An owned string of 5 bytes gives `wz` length 5 and returns
  // -5, and from then on freeing it is up to the receiver. A string that was already borrowed
  // stays borrowed.
  t->length = -length;
  return t->length;
}

// Orders by word type, then score, then stored size, with null before any record. The text and the
// total score are not compared, so 0 does not mean equal strings.
int tts_kx_Transcription_Compare(const Transcription *a, const Transcription *b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  // The 64-bit differences cannot overflow. Scores 2000000000 and -2000000000 differ by
  // 4000000000, which is cut to INT32_MAX below instead of wrapping to the wrong sign.
  int64_t d = (int64_t)a->wordType - b->wordType;
  if (d == 0) d = (int64_t)a->score - b->score;
  if (d == 0) d = (int64_t)transcription_loc_Abs(a->length) - transcription_loc_Abs(b->length);
  if (d > INT32_MAX) return INT32_MAX;
  if (d < -INT32_MAX) return -INT32_MAX;
  return (int)d;
}

// ---------------------------------------------------------------------------
// Heap records

namespace {

// Allocates the record, runs `construct` on it and frees it again when that fails.
template <typename Construct>
int transcription_loc_PNew(OOCAllocator *objAlloc, Transcription **out, Construct construct) {
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppTrans");
  *out = nullptr;
  int code = KX_OOC_OK;
  auto *t = tts_kx_OOC_AllocInstance<Transcription>(objAlloc, &code);
  if (t == nullptr) return code;
  code = construct(t);
  if (code != KX_OOC_OK) {
    // Works on a half-built record because the constructors reset it before they can fail. `*out`
    // stays null on this path.
    tts_kx_Transcription_Des(t);
    tts_kx_OOCAllocator_Free(objAlloc, t);
    return code;
  }
  *out = t;
  return KX_OOC_OK;
}

}  // namespace

// `objAlloc` provides the record and `alloc` its text. The record remembers just `alloc`, so
// whoever deletes it must pass the same `objAlloc` again.
int tts_kx_PNEW_Transcription_Con(OOCAllocator *objAlloc, OOCAllocator *alloc, const char *bytes, size_t n,
                                  TAMR_S32 wordType, TAMR_S32 score, Transcription **out) {
  return transcription_loc_PNew(objAlloc, out, [&](Transcription *t) {
    return tts_kx_Transcription_Con(t, alloc, bytes, n, wordType, score);
  });
}

// If this fails, `string` has not been freed, even with `owned` set, and remains the caller's.
int tts_kx_PNEW_Transcription_ConNoCopy(OOCAllocator *objAlloc, OOCAllocator *alloc, char *string, size_t length,
                                        TAMR_S32 wordType, TAMR_S32 score, int owned, Transcription **out) {
  return transcription_loc_PNew(objAlloc, out, [&](Transcription *t) {
    return tts_kx_Transcription_ConNoCopy(t, alloc, string, length, wordType, score, owned);
  });
}

int tts_kx_PNEW_Transcription_ConFromWzTrans(OOCAllocator *objAlloc, OOCAllocator *alloc, const WzTranscription *wz,
                                             TAMR_S32 score, Transcription **out) {
  return transcription_loc_PNew(objAlloc, out, [&](Transcription *t) {
    return tts_kx_Transcription_ConFromWzTrans(t, alloc, wz, score);
  });
}

int tts_kx_PNEW_Transcription_ConFromWzTransNoCopy(OOCAllocator *objAlloc, OOCAllocator *alloc,
                                                   const WzTranscription *wz, TAMR_S32 score, Transcription **out) {
  return transcription_loc_PNew(objAlloc, out, [&](Transcription *t) {
    return tts_kx_Transcription_ConFromWzTransNoCopy(t, alloc, wz, score);
  });
}

// The joined text is a new allocation, so neither source has to outlive the new record.
int tts_kx_PNEW_Transcription_Con_Append(OOCAllocator *objAlloc, OOCAllocator *alloc, const Transcription *first,
                                         const Transcription *second, Transcription **out) {
  return transcription_loc_PNew(objAlloc, out, [&](Transcription *t) {
    return tts_kx_Transcription_Con_Append(t, alloc, first, second);
  });
}

int tts_kx_PDELETE_Transcription(OOCAllocator *objAlloc, Transcription *t) {
  if (t == nullptr) return KX_OOC_OK;
  // Must come before the record is freed, because it reads the text's allocator and ownership from
  // the record.
  tts_kx_Transcription_Des(t);
  tts_kx_OOCAllocator_Free(objAlloc, t);
  return KX_OOC_OK;
}
