// Header-file parser: turns header documents (a strict subset of XML) into
// tag maps, one per HEADER element of a root.
#ifndef KX_PLATFORM_HDRPARS_H
#define KX_PLATFORM_HDRPARS_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"

// One tag of a header. Stored records live in one heap block with their
// text; `text` is never null ("" for empty elements and elements with
// children). `attributes` maps names to values (strings), `children` is the
// tag map of nested elements; each is null when there is none.
struct HdrTag {
  const char *text;
  zmitmap *attributes;
  zmitmap *children;
};

// Element interfaces: tag maps (string keys, duplicates kept in document
// order, HdrTag values moved in) and attribute maps (strings to strings).
extern const IElem HDRPARS_TAG_MAP_IELEM;
extern const IElem tts_kx_HDRPARS_ATTR_MAP_IELEM;

constexpr TAMR_U32 KX_HDRPARS_GROUP = 3;
constexpr TAMR_ERROR KX_HDRPARS_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_HDRPARS, KX_HDRPARS_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_HDRPARS_ERR_FILE_OPEN = tts_kx_err_Make(KX_MOD_HDRPARS, KX_HDRPARS_GROUP, KX_ERR_FILE_OPEN);
constexpr TAMR_ERROR KX_HDRPARS_ERR_FORMAT = tts_kx_err_Make(KX_MOD_HDRPARS, KX_HDRPARS_GROUP, KX_ERR_READ);
constexpr TAMR_ERROR KX_HDRPARS_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_HDRPARS, KX_HDRPARS_GROUP, KX_ERR_NO_MEMORY);

// Deepest element nesting a header text may have, its root counted as 1.
// Deeper text is refused with KX_HDRPARS_ERR_FORMAT, so the parser's
// recursion is bounded, and so are the tag maps it builds (the root and
// HEADER make no level of them): freeing a tag map and walking it recurse
// at most KX_HDRPARS_MAX_DEPTH - 2 levels.
constexpr TAMR_U32 KX_HDRPARS_MAX_DEPTH = 256;

// Parses the named file when `fileName` is non-empty, else `text`. One
// header gives its tag map in *tagMap and a null *tagMaps; two or more give
// a null *tagMap and a vector of tag-map pointers in document order. Maps
// read from a file also get the tag "HDRFILE" holding the file name. The
// caller owns the results: tts_kx_hdrpars_FreeHeader on each map, then
// tts_kx_vector_ObjClose on the vector. On failure both are null.
TAMR_ERROR tts_kx_hdrpars_ReadHeader(KX_HRESOURCE rsrc, const char *fileName, const char *text, zmitmap **tagMap,
                                     vector **tagMaps);
TAMR_ERROR tts_kx_hdrpars_FreeHeader(zmitmap *tagMap);
// A tag map holding only BROKERSTRING and FULLPATHCOMPONENT.
TAMR_ERROR tts_kx_hdrpars_CreateSurrogateTagMap(KxHeap *heap, const char *brokerString, const char *fileName,
                                                zmitmap **tagMap);

// Parses a text with an explicit heap (no resource record needed); the
// same rules and results as tts_kx_hdrpars_ReadHeader's text form.
TAMR_ERROR tts_kx_hdrpars_ReadHeaderText(KxHeap *heap, const char *text, zmitmap **tagMap, vector **tagMaps);

#endif
