// Helpers shared by the edct store and its archive code: allocation,
// string copies and the walk over one key's items in an archive.
#ifndef KX_FRONTEND_DICTIONARIES_EDCT_LOCAL_H
#define KX_FRONTEND_DICTIONARIES_EDCT_LOCAL_H

#include "frontend/dictionaries/edct.h"
#include "platform/bytereader.h"
#include "platform/cstdlib.h"

// A copy of `text` (null stays null); false when the allocation fails.
bool edct_loc_CopyString(OOCAllocator *alloc, const char *text, char **out);
// A 129-byte block: up to 128 bytes of `text`, NUL-padded (null stays null).
bool edct_loc_CopyLangModel(OOCAllocator *alloc, const char *text, char **out);
// Bytes of text in a language-model block (up to its NUL, at most 128).
size_t edct_loc_LangModelLength(const char *text);
// Strings equal, both null counting as equal.
bool edct_loc_SameString(const char *a, const char *b);
// Language-model blocks equal in their first 128 bytes (null rule as above).
bool edct_loc_SameLangModel(const char *a, const char *b);
// Unsigned byte order of two NUL-terminated keys.
int edct_loc_CompareKeys(const char *a, const char *b);
// Whether a modifiable sub-dictionary holds the key (its DICT's chain
// cursor is left clear).
bool edct_loc_HasKey(SubDct *sub, const char *key);

// Where key j's items lie in a view's data area (relative to the data
// base); `several` for the length-prefixed layout. The view was checked at
// open, so these never fail there.
inline TAMR_S32 edct_loc_DataOffset(const ROSUBDCT *s, TAMR_U32 j) {
  return (TAMR_S32)tts_kx_byte_LeU32(s->dataOffsets + 4 * (uint64_t)j);
}
inline int64_t edct_loc_Abs(TAMR_S32 v) { return v < 0 ? -(int64_t)v : (int64_t)v; }
inline const char *edct_loc_Key(const ROSUBDCT *s, TAMR_U32 j) {
  return s->keyArea + tts_kx_byte_LeU32(s->keyOffsets + 4 * (uint64_t)j);
}

// Calls f(data, length) for each item of key j; false when the layout
// leaves the key's range (only the open's checks see that).
template <typename F>
bool edct_loc_ForItems(const ROSUBDCT *s, TAMR_U32 j, F &&f) {
  const TAMR_S32 v = edct_loc_DataOffset(s, j);
  const int64_t start = edct_loc_Abs(v);
  const int64_t end = edct_loc_Abs(edct_loc_DataOffset(s, j + 1));
  if (v >= 0) return f(s->dataBase + start, (TAMR_U32)(end - start));
  int64_t pos = start;
  while (pos < end) {
    if ((s->baseAt + pos) & 1) ++pos;
    if (pos + 2 > end) return false;
    const TAMR_U32 len = tts_kx_byte_LeU16(s->dataBase + pos);
    pos += 2;
    if (pos + len > end) return false;
    if (!f(s->dataBase + pos, len)) return false;
    pos += len;
    if ((s->baseAt + pos) & 1) ++pos;
  }
  return true;
}

// Counts of the store's results.
inline TAMR_U32 edct_loc_ItemCount(const ROSUBDCT *s, TAMR_U32 j) {
  TAMR_U32 n = 0;
  edct_loc_ForItems(s, j, [&](const unsigned char *, TAMR_U32) {
    ++n;
    return true;
  });
  return n;
}

// An entry of a view: fields from the sub-dictionary header, strings into
// the archive, data into the archive.
void edct_loc_ViewEntry(const ROSUBDCT *s, const unsigned char *data, TAMR_U32 length, EntryData *entry);

// Builds the view's descriptors (every offset and length checked). A view
// reads every key as UTF-8; with `wideKeys` sub-dictionaries whose key
// encoding is not 0 have UTF-16 keys (for the copy into a modifiable store).
int edct_loc_OpenView(OOCAllocator *alloc, const unsigned char *archive, TAMR_U32 size, EdctDct *dct,
                      bool wideKeys = false);
void edct_loc_FreeView(EdctDct *dct);

#endif
