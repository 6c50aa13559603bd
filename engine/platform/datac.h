// Data container `datac`: numbered, growable blocks of fixed-size elements;
// and the block editor `bed`: a cursor over one block with predicate walks,
// insertion and removal. The preprocessing parsers keep text, markers and
// argument strings in them.
#ifndef KX_PLATFORM_DATAC_H
#define KX_PLATFORM_DATAC_H

#include "kx_tts.h"
#include "platform/errcodes.h"

// Failures carry the module id given at open:
//   0x80002000 | (module id << 20) | cause
// with the causes KX_ERR_INVALID_ARG, KX_ERR_NO_MEMORY, KX_ERR_OUT_OF_RANGE,
// KX_ERR_NOT_FOUND and KX_ERR_ALREADY_DEFINED. A null container or editor
// has no module id of its own and gives KX_DATAC_ERR_NULL, coded with the
// text parser's module id (211), the containers' first user.
constexpr TAMR_U16 KX_DATAC_NULL_MODULE = 211;
constexpr TAMR_ERROR KX_DATAC_ERR_NULL =
    tts_kx_err_Make(KX_DATAC_NULL_MODULE, 1, KX_ERR_INVALID_ARG);  // 0x8d302007

constexpr TAMR_ERROR tts_kx_datac_Error(TAMR_U16 moduleId, TAMR_U32 cause) {
  return tts_kx_err_Make(moduleId, 1, cause);
}

// What callers hold of a block. They read buffer and element size and set
// length and user word themselves (a parser empties a block by setting the
// length to 0). Valid until a block is registered or released in the same
// container.
struct DatacBlockView {
  TAMR_U16 u16BlockId;
  TAMR_U16 u16ElemSize;
  void *pBuffer;         // element storage; null until the first request
  TAMR_U16 u16Length;    // elements in use
  TAMR_U16 u16Capacity;  // elements allocated
  TAMR_U32 u32User;      // the users' word; 0 at registration
};

struct datac;
struct bed;

TAMR_ERROR tts_kx_datac_ObjOpen(KX_HRESOURCE hRsrc, datac **container, TAMR_U16 moduleId);
// Frees every block's buffer and the container.
TAMR_ERROR tts_kx_datac_ObjClose(datac *container);
TAMR_ERROR tts_kx_datac_RegisterBlock(datac *container, TAMR_U16 blockId, TAMR_U16 elemSize,
                                      TAMR_U16 quantum);
// Grows the block to hold at least `minCount` elements (capacity the next
// multiple of the quantum above it; new room zeroed). The length stays.
TAMR_ERROR tts_kx_datac_RequestBlock(datac *container, TAMR_U16 blockId, TAMR_U16 minCount,
                                     DatacBlockView **view);
TAMR_ERROR tts_kx_datac_ReleaseBlock(datac *container, TAMR_U16 blockId);

// Predicate of the editor walks: non-zero for a matching element.
typedef int (*BedPredicate)(void *userData, const void *element, TAMR_U16 elemSize);

// The editor must not outlive the container nor span a RegisterBlock or
// ReleaseBlock on it. Cursor 0 at open; a cursor equal to the length stands
// past the last element.
TAMR_ERROR tts_kx_bed_ObjOpen(KX_HRESOURCE hRsrc, datac *container, TAMR_U16 blockId, bed **editor,
                              TAMR_U16 moduleId);
// Frees the editor, never the block.
TAMR_ERROR tts_kx_bed_ObjClose(bed *editor);
// A negative index counts from the end (-1 is the last element).
TAMR_ERROR tts_kx_bed_Goto(bed *editor, TAMR_S32 index);
TAMR_ERROR tts_kx_bed_GoForward(bed *editor, BedPredicate predicate, void *userData);
TAMR_ERROR tts_kx_bed_GoBackward(bed *editor, BedPredicate predicate, void *userData);
TAMR_ERROR tts_kx_bed_FindForward(bed *editor, BedPredicate predicate, void *userData, TAMR_U16 *index);
TAMR_ERROR tts_kx_bed_FindBackward(bed *editor, BedPredicate predicate, void *userData, TAMR_U16 *index);
TAMR_ERROR tts_kx_bed_GetcElem(bed *editor, TAMR_U16 *count);
TAMR_ERROR tts_kx_bed_GetiElem(bed *editor, TAMR_U16 *index);
// KX_BED_CURSOR stands for the element at the cursor.
constexpr TAMR_U16 KX_BED_CURSOR = 0xFFFF;
TAMR_ERROR tts_kx_bed_GetpElem(bed *editor, TAMR_U16 index, void **element);
TAMR_ERROR tts_kx_bed_GetpBlock(bed *editor, DatacBlockView **view);
TAMR_ERROR tts_kx_bed_IsCursorAtEnd(bed *editor, TAMR_U32 *atEnd);
// `elements` must not point into the edited block (it may move).
TAMR_ERROR tts_kx_bed_Insert(bed *editor, const void *elements, TAMR_U16 count);
TAMR_ERROR tts_kx_bed_Remove(bed *editor, TAMR_U16 index, TAMR_U16 count);

#endif
