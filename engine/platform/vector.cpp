// Growable element array and growable byte string over the caller's heap.
#include "platform/vector.h"

#include <stdint.h>

#include "platform/cstdlib.h"

namespace {

// Length of s, looking at no more than n bytes.
size_t hlp_StrNLen(const char *s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != '\0') ++i;
  return i;
}

// ---- vector ----

size_t vec_loc_Bytes(const vector *v, uint64_t count) { return (size_t)(count * v->desc.u16ElemSize); }

// Byte offset of `p` inside the used storage, or -1 when it points elsewhere.
int64_t vec_loc_OffsetOf(const vector *v, const void *p) {
  if (v->pData == nullptr) return -1;
  uintptr_t b = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(v->pData);
  // Only the elements in use count; an address in the spare capacity is treated as foreign.
  if (b < base || b - base >= vec_loc_Bytes(v, v->u32Count)) return -1;
  return (int64_t)(b - base);
}

// Makes room for one more element; the vector is unchanged on failure.
int vec_loc_Grow(vector *v) {
  if ((uint64_t)v->u32Count + 1 <= v->u32Capacity) return 1;
  // Rounds up to the next multiple of the step: with step 8, a full vector of 8 grows to 16. The
  // division relies on tts_kx_vector_ObjOpen never storing a step of 0.
  uint64_t cap = (uint64_t)v->u16Step * (v->u32Count / v->u16Step + 1);
  if (cap > UINT32_MAX) return 0;
  void *p = v->pData == nullptr ? tts_kx_heap_Calloc(v->pHeap, (size_t)cap, v->desc.u16ElemSize)
                                : tts_kx_heap_Realloc(v->pHeap, v->pData, vec_loc_Bytes(v, cap));
  // The result is held in p until it is known to be good, so a failure does not lose the old
  // storage. After success, element pointers handed out earlier may be stale.
  if (p == nullptr) return 0;
  v->pData = static_cast<unsigned char *>(p);
  v->u32Capacity = (TAMR_U32)cap;
  return 1;
}

void vec_loc_FreeElem(vector *v, TAMR_U32 index) {
  if (v->desc.pfFree != nullptr) v->desc.pfFree(v->pData + vec_loc_Bytes(v, index), v->pHeap);
}

// Takes element `index` out without running free on it.
void vec_loc_Unlink(vector *v, TAMR_U32 index) {
  unsigned char *at = v->pData + vec_loc_Bytes(v, index);
  // Closes the gap: removing index 1 of 4 moves two elements down. The index must be below the
  // count. Capacity stays as it was.
  tts_kx_cstdlib_memmove(at, at + v->desc.u16ElemSize, vec_loc_Bytes(v, v->u32Count - index - 1));
  --v->u32Count;
}

}  // namespace

int tts_kx_vector_ObjOpen(KxHeap *heap, TAMR_U16 growthStep, vector **vec, VectorElemDesc desc) {
  if (vec == nullptr) return 0;
  *vec = nullptr;
  // Copy and free come as a pair or not at all: the vector frees what it copied, so one without
  // the other would leak or free elements it does not own.
  if ((desc.pfCopy == nullptr) != (desc.pfFree == nullptr)) return 0;
  // A zero size would make the division in tts_kx_vector_RemoveAddress fail.
  if (desc.u16ElemSize == 0) return 0;
  vector *v = tts_kx_heap_New<vector>(heap);
  if (v == nullptr) return 0;
  // pData, the count and the capacity are not set here, so the new object must already start with
  // them null and zero.
  v->desc = desc;
  v->u16Step = growthStep == 0 ? 1 : growthStep;
  v->pHeap = heap;
  *vec = v;
  return 1;
}

int tts_kx_vector_ObjClose(vector *vec) {
  if (vec == nullptr) return 0;
  // The elements go first, since pfFree needs both the storage and the heap. The heap pointer is
  // then saved because vec itself is released last.
  tts_kx_vector_Clear(vec);
  KxHeap *heap = vec->pHeap;
  tts_kx_heap_Free(heap, vec->pData);
  tts_kx_heap_Free(heap, vec);
  return 1;
}

int tts_kx_vector_ObjClone(const vector *vec, vector **clone) {
  if (clone == nullptr) return 0;
  *clone = nullptr;
  if (vec == nullptr) return 0;
  vector *c = tts_kx_heap_New<vector>(vec->pHeap);
  if (c == nullptr) return 0;
  *c = *vec;
  // The struct copy brought over the source's storage pointer; it is cleared so that the two
  // vectors never share storage.
  c->pData = nullptr;
  // A vector that never held an element has no storage to copy.
  if (vec->u32Capacity != 0) {
    c->pData = static_cast<unsigned char *>(tts_kx_heap_Alloc(c->pHeap, vec_loc_Bytes(vec, vec->u32Capacity)));
    if (c->pData == nullptr) {
      tts_kx_heap_Free(c->pHeap, c);
      return 0;
    }
    // The raw bytes go in first, and pfCopy then replaces each slot with an element of its own.
    // Without pfCopy the raw bytes are the final result.
    tts_kx_cstdlib_memcpy(c->pData, vec->pData, vec_loc_Bytes(vec, vec->u32Count));
    if (vec->desc.pfCopy != nullptr) {
      for (TAMR_U32 i = 0; i < vec->u32Count; ++i) {
        size_t at = vec_loc_Bytes(vec, i);
        if (vec->desc.pfCopy(vec->pData + at, c->pHeap, c->pData + at) == 0) {
          // Slots from i on still hold raw bytes that refer to the source's resources, so the
          // count is cut before closing. A failure at element 3 of 5 frees only 0, 1 and 2. pfCopy
          // must leave nothing behind to free when it returns 0.
          c->u32Count = i;
          tts_kx_vector_ObjClose(c);
          return 0;
        }
      }
    }
  }
  *clone = c;
  return 1;
}

// Hands out the new slot without running pfCopy. The caller must fill it, since it may hold bytes
// of a removed element, and any pfFree will later run on it like on the others.
int tts_kx_vector_AddGet(vector *vec, void **ptr) {
  if (vec == nullptr || ptr == nullptr) return 0;
  if (vec_loc_Grow(vec) == 0) return 0;
  *ptr = vec->pData + vec_loc_Bytes(vec, vec->u32Count);
  ++vec->u32Count;
  return 1;
}

int tts_kx_vector_Add(vector *vec, const void *elem) {
  return tts_kx_vector_AddElemAt(vec, vec == nullptr ? 0 : vec->u32Count, elem);
}

int tts_kx_vector_AddElemAt(vector *vec, TAMR_U32 index, const void *elem) {
  if (vec == nullptr || elem == nullptr) return 0;
  // The source may be one of our own elements: follow it across the
  // reallocation and the shift below.
  int64_t srcOffset = vec_loc_OffsetOf(vec, elem);
  if (vec_loc_Grow(vec) == 0) return 0;
  TAMR_U32 oldCount = vec->u32Count;
  ++vec->u32Count;
  // An index past the end means append, so it is never an error.
  TAMR_U32 at = index < oldCount ? index : oldCount;
  size_t size = vec->desc.u16ElemSize;
  unsigned char *slot = vec->pData + vec_loc_Bytes(vec, at);
  if (at < oldCount) {
    // Opens a gap of one element at the insertion point; the ranges overlap, hence memmove.
    tts_kx_cstdlib_memmove(slot + size, slot, vec_loc_Bytes(vec, oldCount - at));
    // A source at or after the gap has moved up with the rest. With 4-byte elements, inserting
    // element 2 at index 1 turns offset 8 into 12.
    if (srcOffset >= (int64_t)vec_loc_Bytes(vec, at)) srcOffset += (int64_t)size;
  }
  const void *src = srcOffset >= 0 ? vec->pData + srcOffset : elem;
  tts_kx_cstdlib_memmove(slot, src, size);
  // The slot already holds the raw bytes when pfCopy runs. If it fails, the slot is taken out
  // without pfFree, because those bytes still refer to the source's resources. The order of
  // elements is restored, though the capacity may have grown.
  if (vec->desc.pfCopy != nullptr && vec->desc.pfCopy(src, vec->pHeap, slot) == 0) {
    vec_loc_Unlink(vec, at);
    return 0;
  }
  return 1;
}

int tts_kx_vector_Remove(vector *vec, TAMR_U32 index) {
  if (vec == nullptr || index >= vec->u32Count) return 0;
  // Must come before the unlink, which overwrites the element's bytes.
  vec_loc_FreeElem(vec, index);
  vec_loc_Unlink(vec, index);
  return 1;
}

int tts_kx_vector_RemoveAddress(vector *vec, const void *ptr) {
  if (vec == nullptr || ptr == nullptr) return 0;
  int64_t off = vec_loc_OffsetOf(vec, ptr);
  // Only the exact start of an element is accepted: with 12-byte elements, offset 24 is index 2
  // and offset 30 is refused.
  if (off < 0 || off % vec->desc.u16ElemSize != 0) return 0;
  return tts_kx_vector_Remove(vec, (TAMR_U32)(off / vec->desc.u16ElemSize));
}

int tts_kx_vector_Clear(vector *vec) {
  if (vec == nullptr) return 0;
  for (TAMR_U32 i = 0; i < vec->u32Count; ++i) vec_loc_FreeElem(vec, i);
  // The storage and capacity are kept for later additions; only tts_kx_vector_ObjClose releases
  // them.
  vec->u32Count = 0;
  return 1;
}

TAMR_U32 tts_kx_vector_GetSize(const vector *vec) { return vec == nullptr ? 0 : vec->u32Count; }

// The pointer leads into the vector's own storage, so it holds only until an addition reallocates,
// or an insertion or removal shifts the elements.
int tts_kx_vector_GetElemAt(const vector *vec, TAMR_U32 index, void **ptr) {
  if (vec == nullptr || ptr == nullptr || index >= vec->u32Count) return 0;
  *ptr = vec->pData + vec_loc_Bytes(vec, index);
  return 1;
}

// Runs pfFree on the top element, so anything needed from tts_kx_vector_StackTop must be used
// before popping.
int tts_kx_vector_StackPop(vector *vec) {
  if (vec == nullptr || vec->u32Count == 0) return 0;
  return tts_kx_vector_Remove(vec, vec->u32Count - 1);
}

int tts_kx_vector_StackTop(const vector *vec, void **ptr) {
  if (vec == nullptr || ptr == nullptr || vec->u32Count == 0) return 0;
  *ptr = vec->pData + vec_loc_Bytes(vec, vec->u32Count - 1);
  return 1;
}

// ---- zmitstring ----

namespace {

// Offset of `p` inside the string's buffer, or -1. Texts taken from the
// string itself must be followed across a reallocation.
int64_t str_loc_OffsetOf(const zmitstring *s, const char *p) {
  if (s->pBuffer == nullptr) return -1;
  uintptr_t b = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(s->pBuffer);
  // Tested against the capacity rather than the length, so a pointer to the terminator also counts
  // as inside.
  if (b < base || b - base >= s->u32Capacity) return -1;
  return (int64_t)(b - base);
}

// Appends n bytes: the first `take` bytes of `text`, then NUL bytes.
TAMR_ERROR str_loc_AppendBytes(zmitstring *s, const char *text, uint64_t take, uint64_t n) {
  uint64_t want = (uint64_t)s->u32Length + n;
  // Reserve needs one byte more for the terminator, and that total must still fit 32 bits.
  if (want >= UINT32_MAX) return KX_ZMITSTRING_ERR_NO_MEMORY;
  // Taken before Reserve, which may move the buffer and leave text pointing at the old one. This
  // is what lets a string be appended to itself.
  int64_t off = str_loc_OffsetOf(s, text);
  TAMR_ERROR e = tts_kx_zmitstring_Reserve(s, (TAMR_U32)want);
  if (e != 0) return e;
  if (off >= 0) text = s->pBuffer + off;
  char *end = s->pBuffer + s->u32Length;
  tts_kx_cstdlib_memmove(end, text, (size_t)take);
  // The padding counts towards the length, so u32Length can exceed what strlen would report.
  for (uint64_t i = take; i < n; ++i) end[i] = '\0';
  s->u32Length = (TAMR_U32)want;
  s->pBuffer[s->u32Length] = '\0';
  return 0;
}

// Replaces the text by n bytes from `text`.
TAMR_ERROR str_loc_AssignBytes(zmitstring *s, const char *text, TAMR_U32 n) {
  int64_t off = str_loc_OffsetOf(s, text);
  TAMR_ERROR e = tts_kx_zmitstring_Reserve(s, n);
  if (e != 0) return e;
  if (off >= 0) text = s->pBuffer + off;
  // The text may be a later part of this same buffer, so the ranges can overlap.
  tts_kx_cstdlib_memmove(s->pBuffer, text, n);
  s->u32Length = n;
  s->pBuffer[n] = '\0';
  return 0;
}

// Null sorts before any text, even an empty one, and two nulls are equal. Otherwise the comparison
// ends at the first NUL byte, whatever the stored lengths are.
long str_loc_Compare(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return tts_kx_cstdlib_strcmp(a, b);
}

}  // namespace

TAMR_ERROR tts_kx_zmitstring_ObjOpen(KxHeap *heap, zmitstring **str) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  *str = tts_kx_heap_New<zmitstring>(heap);
  if (*str == nullptr) return KX_ZMITSTRING_ERR_NO_MEMORY;
  (*str)->pHeap = heap;
  return 0;
}

TAMR_ERROR tts_kx_zmitstring_ObjClose(zmitstring *str) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  KxHeap *heap = str->pHeap;
  tts_kx_heap_Free(heap, str->pBuffer);
  tts_kx_heap_Free(heap, str);
  return 0;
}

const char *tts_kx_zmitstring_CStr(const zmitstring *str) { return str == nullptr ? nullptr : str->pBuffer; }

// Writing through this pointer does not update u32Length, and the pointer may go stale whenever
// the string grows.
char *tts_kx_zmitstring_CStrWritable(zmitstring *str) { return str == nullptr ? nullptr : str->pBuffer; }

// Ownership of the buffer passes to the caller, who must release it on the string's heap. The
// string stays open without a buffer and can be filled again.
char *tts_kx_zmitstring_CStrDetach(zmitstring *str) {
  if (str == nullptr) return nullptr;
  char *b = str->pBuffer;
  str->pBuffer = nullptr;
  str->u32Capacity = 0;
  str->u32Length = 0;
  return b;
}

TAMR_U32 tts_kx_zmitstring_Size(const zmitstring *str) { return str == nullptr ? 0 : str->u32Length; }

TAMR_ERROR tts_kx_zmitstring_Reserve(zmitstring *str, TAMR_U32 n) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // n leaves out the terminator, so a capacity of 6 serves n up to 5. The 64-bit sum keeps n + 1
  // from wrapping, and a smaller request never shrinks the buffer.
  if ((uint64_t)str->u32Capacity >= (uint64_t)n + 1) return 0;
  if (n == UINT32_MAX) return KX_ZMITSTRING_ERR_NO_MEMORY;
  if (str->pBuffer == nullptr) {
    char *b = static_cast<char *>(tts_kx_heap_Alloc(str->pHeap, (size_t)n + 1));
    if (b == nullptr) return KX_ZMITSTRING_ERR_NO_MEMORY;
    // Makes the fresh buffer a valid empty text, matching the length of 0.
    b[0] = '\0';
    str->pBuffer = b;
  } else {
    char *b = static_cast<char *>(tts_kx_heap_Realloc(str->pHeap, str->pBuffer, (size_t)n + 1));
    if (b == nullptr) return KX_ZMITSTRING_ERR_NO_MEMORY;
    str->pBuffer = b;
  }
  // Grows to exactly what was asked, with no slack, so a run of single appends reallocates each
  // time unless the caller reserves ahead.
  str->u32Capacity = n + 1;
  return 0;
}

TAMR_ERROR tts_kx_zmitstring_Clear(zmitstring *str) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  if (str->pBuffer != nullptr) {
    str->pBuffer[0] = '\0';
    str->u32Length = 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_zmitstring_Assign(zmitstring *dst, const zmitstring *src) {
  if (dst == nullptr || src == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // Assigning from a string without a buffer still gives dst one, so its text becomes empty rather
  // than null.
  if (src->pBuffer == nullptr) return str_loc_AssignBytes(dst, "", 0);
  return str_loc_AssignBytes(dst, src->pBuffer, src->u32Length);
}

TAMR_ERROR tts_kx_zmitstring_AssignCStr(zmitstring *str, const char *text) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // Null assigns the empty text here, whereas tts_kx_zmitstring_AppendCStr rejects it.
  if (text == nullptr) text = "";
  size_t n = tts_kx_cstdlib_strlen(text);
  if (n >= UINT32_MAX) return KX_ZMITSTRING_ERR_NO_MEMORY;
  return str_loc_AssignBytes(str, text, (TAMR_U32)n);
}

TAMR_ERROR tts_kx_zmitstring_Append(zmitstring *str, const zmitstring *other) {
  if (str == nullptr || other == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  if (other->pBuffer == nullptr) return 0;
  return str_loc_AppendBytes(str, other->pBuffer, other->u32Length, other->u32Length);
}

TAMR_ERROR tts_kx_zmitstring_AppendChar(zmitstring *str, char byte) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // A zero byte is appended like any other and adds one to the length.
  return str_loc_AppendBytes(str, &byte, 1, 1);
}

TAMR_ERROR tts_kx_zmitstring_AppendCStr(zmitstring *str, const char *text) {
  if (str == nullptr || text == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  size_t len = tts_kx_cstdlib_strlen(text);
  return str_loc_AppendBytes(str, text, len, len);
}

TAMR_ERROR tts_kx_zmitstring_AppendCStrN(zmitstring *str, const char *text, TAMR_U32 n) {
  if (str == nullptr || text == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // The text is cut at n bytes or padded to n with NUL bytes.
  return str_loc_AppendBytes(str, text, hlp_StrNLen(text, n), n);
}

TAMR_ERROR tts_kx_zmitstring_ObjClone(const zmitstring *str, zmitstring **copy) {
  if (copy == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  *copy = nullptr;
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  zmitstring *c = nullptr;
  TAMR_ERROR e = tts_kx_zmitstring_ObjOpen(str->pHeap, &c);
  if (e != 0) return e;
  if (str->pBuffer != nullptr) {
    // The capacity already includes the terminator, so subtracting 1 gives the copy the same
    // capacity. A string without a buffer is cloned without one.
    e = tts_kx_zmitstring_Reserve(c, str->u32Capacity - 1);
    if (e != 0) {
      tts_kx_zmitstring_ObjClose(c);
      return e;
    }
    tts_kx_cstdlib_memcpy(c->pBuffer, str->pBuffer, (size_t)str->u32Length + 1);
    c->u32Length = str->u32Length;
  }
  *copy = c;
  return 0;
}

TAMR_ERROR tts_kx_zmitstring_ObjCloneCStr(KxHeap *heap, const char *text, zmitstring **str) {
  if (str == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_zmitstring_ObjOpen(heap, str);
  if (e != 0) return e;
  e = tts_kx_zmitstring_AssignCStr(*str, text);
  if (e != 0) {
    // A failed assignment closes the new string and nulls the result, so the caller never receives
    // a half-built one.
    tts_kx_zmitstring_ObjClose(*str);
    *str = nullptr;
  }
  return e;
}

long tts_kx_zmitstring_Compare(const zmitstring *a, const zmitstring *b) {
  return str_loc_Compare(a == nullptr ? nullptr : a->pBuffer, b == nullptr ? nullptr : b->pBuffer);
}

long tts_kx_zmitstring_CompareCStr(const zmitstring *a, const char *text) {
  return str_loc_Compare(a == nullptr ? nullptr : a->pBuffer, text);
}

TAMR_ERROR tts_kx_zmitstring_ReplaceAllCStrByCStr(zmitstring *str, const char *oldText, const char *newText) {
  // An empty oldText would match at every position without moving cur forward, so the loop below
  // would not end.
  if (str == nullptr || oldText == nullptr || *oldText == '\0' || newText == nullptr)
    return KX_ZMITSTRING_ERR_INVALID_ARG;
  if (str->pBuffer == nullptr) return 0;
  const char *hit = tts_kx_cstdlib_strstr(str->pBuffer, oldText);
  if (hit == nullptr) return 0;

  // The result is built in a separate string because hit and cur point into str's buffer, and
  // oldText or newText may do so too. Until the final assignment str is unchanged, so any error
  // leaves the old text in place.
  zmitstring *work = nullptr;
  TAMR_ERROR e = tts_kx_zmitstring_ObjClone(str, &work);
  if (e != 0) return e;
  // Empties the clone but keeps its capacity, so a result no longer than the original needs no
  // reallocation.
  tts_kx_zmitstring_Clear(work);
  size_t oldLen = tts_kx_cstdlib_strlen(oldText);
  const char *cur = str->pBuffer;
  while (e == 0 && hit != nullptr) {
    e = tts_kx_zmitstring_AppendCStrN(work, cur, (TAMR_U32)(hit - cur));
    if (e == 0) e = tts_kx_zmitstring_AppendCStr(work, newText);
    // The search resumes in the original text behind the match, so inserted text is never searched
    // again. Replacing "aa" by "b" in "aaa" gives "ba".
    cur = hit + oldLen;
    hit = tts_kx_cstdlib_strstr(cur, oldText);
  }
  // cur is now just behind the last match; the remaining tail completes the result.
  if (e == 0) e = tts_kx_zmitstring_AppendCStr(work, cur);
  if (e == 0) e = tts_kx_zmitstring_Assign(str, work);
  tts_kx_zmitstring_ObjClose(work);
  return e;
}

// An oldStr without a buffer passes null on and is rejected, just like an empty search text.
TAMR_ERROR tts_kx_zmitstring_ReplaceAllBy(zmitstring *str, const zmitstring *oldStr, const zmitstring *newStr) {
  if (str == nullptr || oldStr == nullptr || newStr == nullptr) return KX_ZMITSTRING_ERR_INVALID_ARG;
  // A replacement string without buffer stands for the empty text.
  return tts_kx_zmitstring_ReplaceAllCStrByCStr(str, oldStr->pBuffer,
                                                newStr->pBuffer == nullptr ? "" : newStr->pBuffer);
}
