// Two small containers over the caller's heap: `vector`, a growable array of
// fixed-size elements with optional copy and free operations, and
// `zmitstring`, a growable NUL-terminated byte string.
#ifndef KX_PLATFORM_VECTOR_H
#define KX_PLATFORM_VECTOR_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

// ---- vector: every function returns 1 for success and 0 for failure ----

// Element operations, both given or both absent. Copy runs after an element
// has been copied byte by byte so that it can take copies of what it points
// to (1 success, 0 failure); free releases what an element owns, not the
// element's own bytes.
typedef int (*VectorElemCopyFn)(const void *src, KxHeap *heap, void *dst);
typedef void (*VectorElemFreeFn)(void *elem, KxHeap *heap);

struct VectorElemDesc {
  TAMR_U16 u16ElemSize;
  VectorElemCopyFn pfCopy;
  VectorElemFreeFn pfFree;
};

struct vector {
  unsigned char *pData;  // null until the first element
  VectorElemDesc desc;
  TAMR_U32 u32Capacity;
  TAMR_U32 u32Count;
  TAMR_U16 u16Step;  // at least 1
  KxHeap *pHeap;
};

// Storage grows to the next multiple of `growthStep` above the count and
// never shrinks. A step of 0 is taken as 1; an element size of 0 is refused.
int tts_kx_vector_ObjOpen(KxHeap *heap, TAMR_U16 growthStep, vector **vec, VectorElemDesc desc);
int tts_kx_vector_ObjClose(vector *vec);
// On failure *clone is null and nothing is left allocated.
int tts_kx_vector_ObjClone(const vector *vec, vector **clone);
// Address of a new, uninitialised last element.
int tts_kx_vector_AddGet(vector *vec, void **ptr);
// `elem` may point at an element of the same vector.
int tts_kx_vector_Add(vector *vec, const void *elem);
int tts_kx_vector_AddElemAt(vector *vec, TAMR_U32 index, const void *elem);
int tts_kx_vector_Remove(vector *vec, TAMR_U32 index);
int tts_kx_vector_RemoveAddress(vector *vec, const void *ptr);
int tts_kx_vector_Clear(vector *vec);
TAMR_U32 tts_kx_vector_GetSize(const vector *vec);
// Element addresses stay valid until the next addition or removal.
int tts_kx_vector_GetElemAt(const vector *vec, TAMR_U32 index, void **ptr);
int tts_kx_vector_StackPop(vector *vec);
int tts_kx_vector_StackTop(const vector *vec, void **ptr);

// ---- zmitstring: engine result codes ----

constexpr TAMR_ERROR KX_ZMITSTRING_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_ZMITSTRING, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ZMITSTRING_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_ZMITSTRING, 1, KX_ERR_NO_MEMORY);

struct zmitstring {
  KxHeap *pHeap;
  TAMR_U32 u32Capacity;  // bytes including the terminator
  TAMR_U32 u32Length;
  char *pBuffer;  // null until the first reservation
};

TAMR_ERROR tts_kx_zmitstring_ObjOpen(KxHeap *heap, zmitstring **str);
TAMR_ERROR tts_kx_zmitstring_ObjClose(zmitstring *str);
// Null for a null string and before the first reservation.
const char *tts_kx_zmitstring_CStr(const zmitstring *str);
char *tts_kx_zmitstring_CStrWritable(zmitstring *str);
// Hands the buffer to the caller, who frees it with tts_kx_heap_Free on the
// string's heap; the string is left without buffer.
char *tts_kx_zmitstring_CStrDetach(zmitstring *str);
TAMR_U32 tts_kx_zmitstring_Size(const zmitstring *str);
// Room for n bytes plus the terminator; exact size, no rounding up.
TAMR_ERROR tts_kx_zmitstring_Reserve(zmitstring *str, TAMR_U32 n);
TAMR_ERROR tts_kx_zmitstring_Clear(zmitstring *str);
TAMR_ERROR tts_kx_zmitstring_Assign(zmitstring *dst, const zmitstring *src);
// A null text assigns the empty string.
TAMR_ERROR tts_kx_zmitstring_AssignCStr(zmitstring *str, const char *text);
TAMR_ERROR tts_kx_zmitstring_Append(zmitstring *str, const zmitstring *other);
TAMR_ERROR tts_kx_zmitstring_AppendChar(zmitstring *str, char byte);
TAMR_ERROR tts_kx_zmitstring_AppendCStr(zmitstring *str, const char *text);
// Appends exactly n bytes: the text, padded with NUL bytes when shorter.
TAMR_ERROR tts_kx_zmitstring_AppendCStrN(zmitstring *str, const char *text, TAMR_U32 n);
// On failure *copy is null.
TAMR_ERROR tts_kx_zmitstring_ObjClone(const zmitstring *str, zmitstring **copy);
TAMR_ERROR tts_kx_zmitstring_ObjCloneCStr(KxHeap *heap, const char *text, zmitstring **str);
// -1, 0 or 1; a null string or one without buffer orders first.
long tts_kx_zmitstring_Compare(const zmitstring *a, const zmitstring *b);
long tts_kx_zmitstring_CompareCStr(const zmitstring *a, const char *text);
// Replaces every occurrence of `oldText` by `newText`, left to right;
// replacements are not searched again.
TAMR_ERROR tts_kx_zmitstring_ReplaceAllCStrByCStr(zmitstring *str, const char *oldText, const char *newText);
TAMR_ERROR tts_kx_zmitstring_ReplaceAllBy(zmitstring *str, const zmitstring *oldStr, const zmitstring *newStr);

#endif
