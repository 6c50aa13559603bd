// Stream set of one synthesis: byte streams named by content type, each
// written at one pipeline position and read by later positions, keeping
// only the bytes some reader still needs.
#ifndef KX_STREAMS_SYNTHSTREAM_H
#define KX_STREAMS_SYNTHSTREAM_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

// Check words of the set handle and of stream handles.
constexpr TAMR_U32 KX_SYNTHSTREAM_SET_CHECK = 18397;
constexpr TAMR_U32 KX_SYNTHSTREAM_STREAM_CHECK = 18398;

constexpr TAMR_U32 KX_SYNTHSTREAM_GROUP = 1;
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x88f02001
// A writer of this type already stands at this position.
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_ALREADY_PRESENT =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_NOT_INITIALISED);  // 0x88f02002
// The read position lies before the data still held.
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_READ_POSITION =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_READ);  // 0x88f02004
// The write position lies before the buffer (internal inconsistency).
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_WRITE_POSITION =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_WRITE);  // 0x88f02005
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_NULL_ARG =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_NULL_ARG);  // 0x88f02006
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_INVALID_ARG);  // 0x88f02007
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_NO_MEMORY);  // 0x88f0200a
// A reader found no writer of its type.
constexpr TAMR_ERROR KX_SYNTHSTREAM_ERR_NO_WRITER =
    tts_kx_err_Make(KX_MOD_SYNTHSTREAM, KX_SYNTHSTREAM_GROUP, KX_ERR_NOT_FOUND);  // 0x88f02014

// Public log messages of the module "SYNTHSTREAM".
enum : TAMR_U32 {
  KX_SYNTHSTREAM_MSG_NO_MEMORY = 22000,
  KX_SYNTHSTREAM_MSG_STILL_OPEN = 22001,
  KX_SYNTHSTREAM_MSG_NOT_ENTERED = 22002,
  KX_SYNTHSTREAM_MSG_READER_UNKNOWN = 22003,
  KX_SYNTHSTREAM_MSG_OVERCONSUMED = 22004,
  KX_SYNTHSTREAM_MSG_OVERWRITTEN = 22005,
  KX_SYNTHSTREAM_MSG_INVALID_ARGS = 22006,
  KX_SYNTHSTREAM_MSG_INVALID_MODE = 22007,
  KX_SYNTHSTREAM_MSG_WRITE_ON_READER = 22008,
  KX_SYNTHSTREAM_MSG_READ_ON_WRITER = 22009,
  KX_SYNTHSTREAM_MSG_READ_BEFORE_BUFFER = 22011,
  KX_SYNTHSTREAM_MSG_WRITE_BEFORE_BUFFER = 22012,
  KX_SYNTHSTREAM_MSG_READ_ON_ELEMENTS = 22014,
};

// Open modes of StreamOpen.
enum : TAMR_U32 {
  KX_SYNTHSTREAM_READ = 0,
  KX_SYNTHSTREAM_WRITE = 1,
  KX_SYNTHSTREAM_WRITE_KEEPALL = 2,  // the stream never drops consumed data
};

// Content types of the two marker records; their streams get the element
// interface automatically.
#define KX_CONTENT_TYPE_MARKERS "application/x-maltovine-markers-pp;version=4.0"
#define KX_CONTENT_TYPE_INT_MARKERS "application/x-maltovine-int-markers-pp;version=4.0"

// Element interface of a stream whose fixed-size elements own parts (the
// strings of markers). CopyParts runs after the element's bytes have been
// copied and replaces the owned pointers in `dst` by copies of those in
// `src` (src may equal dst); it returns 1, or 0 when memory runs out, in
// which case `dst` is left as it was. FreeParts frees the owned parts and
// clears the pointers. Both accept a null element (CopyParts then gives 1).
struct ISynthStreamElem {
  TAMR_U16 u16ElemSize;
  int (*pfCopyParts)(const void *src, KxHeap *heap, void *dst);
  void (*pfFreeParts)(void *elem, KxHeap *heap);
};

extern const ISynthStreamElem IElemMarkerT;     // MarkerT, 32 bytes
extern const ISynthStreamElem IElemIntMarkerT;  // IntMarkerT, 64 bytes

// Interface table of the stream set; the slots marked empty are null.
// All handles are safe handles: the set's carries KX_SYNTHSTREAM_SET_CHECK,
// a stream's KX_SYNTHSTREAM_STREAM_CHECK.
//
// Ownership: a stream handle stays valid until its StreamClose or the set's
// ObjClose. Pointers handed out by ReadDirectStart point into the stream's
// buffer and stay valid, with the bytes they show, until the same reader
// starts another direct read or closes; strings inside element streams
// belong to the stream (a reader copies what it keeps). The caller of
// WriteDirectEnd keeps and frees its own strings; the stream takes copies.
struct ISynthStream {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfReserved3)(void);
  void (*pfReserved4)(void);
  // hClass is ignored (callers pass the null handle).
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hResource, KX_HSAFE *phSet);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hSet);
  void (*pfReserved5)(void);
  TAMR_ERROR (*SetPipelinePos)(KX_HSAFE hSet, TAMR_U16 position);
  // `elem` may be null; one with element size 0 counts as none.
  TAMR_ERROR (*StreamOpen)(KX_HSAFE hSet, TAMR_U16 moduleId, const char *contentType,
                           const ISynthStreamElem *elem, TAMR_U32 openMode, KX_HSAFE *phStream);
  TAMR_ERROR (*StreamClose)(KX_HSAFE hStream);
  TAMR_ERROR (*Read)(KX_HSAFE hStream, void *buffer, TAMR_U32 size, TAMR_U32 *bytesRead);
  TAMR_ERROR (*ReadDirectStart)(KX_HSAFE hStream, void **data, TAMR_U32 *bytesAvailable);
  TAMR_ERROR (*ReadDirectEnd)(KX_HSAFE hStream, TAMR_U32 bytesConsumed);
  TAMR_ERROR (*Write)(KX_HSAFE hStream, const void *data, TAMR_U32 size);
  TAMR_ERROR (*WriteDirectStart)(KX_HSAFE hStream, void **data, TAMR_U32 size);
  TAMR_ERROR (*WriteDirectEnd)(KX_HSAFE hStream, TAMR_U32 bytesWritten);
  TAMR_ERROR (*WriteCopy)(KX_HSAFE hDestination, KX_HSAFE hSource, TAMR_U32 maximum, TAMR_U32 *bytesCopied);
  TAMR_ERROR (*GetPosition)(KX_HSAFE hStream, TAMR_U32 *position);
  // `endOfStream` may be null.
  TAMR_ERROR (*GetRemaining)(KX_HSAFE hStream, TAMR_U32 *remaining, TAMR_U32 *endOfStream);
  const ISynthStreamElem *(*GetMarkerTIElem)(void);
  TAMR_ERROR (*Reset)(KX_HSAFE hSet, TAMR_U16 position);
  const ISynthStreamElem *(*GetIntMarkerTIElem)(void);
  TAMR_ERROR (*SetRulRes)(KX_HSAFE hStream, const char *text, TAMR_U32 length);
};

// Versions 0 and 1; any other gives KX_SYNTHSTREAM_ERR_NOT_SUPPORTED and a
// null table.
TAMR_ERROR tts_kx_synthstream_GetInterface(uint8_t version, const ISynthStream **table);

#endif
