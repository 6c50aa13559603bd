// What the data lookups of the concatenative voices (voice fonts, pitch-mark
// files) share: the parsed record of one data name, held once through the
// object registry for every user of that name, and heap copies of chunk
// strings.
#ifndef KX_WAVEFORM_LKP_SHARED_H
#define KX_WAVEFORM_LKP_SHARED_H

#include <stddef.h>

#include "kx_tts.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/riffreader.h"

// One kind of record: the check word of its registry entries, its reader
// (through the resource's broker) and its release.
struct KxLkpRecordKind {
  TAMR_U32 u32Check;
  TAMR_ERROR (*pfOpen)(KX_HRESOURCE hRsrc, const char *name, void **record);
  void (*pfClose)(KxHeap *heap, void *record);
};

// The record of `name`: with a registry the shared one (read on first use,
// a reference taken), without one a record of the caller's own. A name
// whose entry holds another kind gives 0x81002008 and takes nothing. On
// failure *record is null.
TAMR_ERROR tts_kx_lkp_RecordOpen(KX_HRESOURCE hRsrc, KxObjc *registry, const char *name,
                                 const KxLkpRecordKind *kind, void **record);
// Gives up what RecordOpen gave with the same registry and name (null
// record: nothing); the last reference frees the shared record.
TAMR_ERROR tts_kx_lkp_RecordRelease(KxHeap *heap, KxObjc *registry, const char *name, const KxLkpRecordKind *kind,
                                    void *record);

// Enters every top-level chunk of an open form in turn and calls `chunk`
// with the reader standing at its data; the end of the form ends the walk
// with success, the first failure of a call or of leaving a chunk with
// that failure.
typedef TAMR_ERROR (*KxLkpChunkFn)(void *context, zmitriff_reader *reader, const char *id, TAMR_U32 size);
TAMR_ERROR tts_kx_lkp_WalkChunks(zmitriff_reader *reader, KxLkpChunkFn chunk, void *context);

// The NUL-terminated string of chunk data into a heap copy that replaces
// *slot (freed first); reader failures pass up, no memory is 0x8100200a.
TAMR_ERROR tts_kx_lkp_ChunkString(KxHeap *heap, zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                  char **slot);

// Walks the NUL-terminated key and value strings of chunk data (a "VINF"
// chunk), each read into a buffer of `capacity` bytes (at most 256), and
// calls `pair` for each; reader failures and the first failure of a call
// end the walk.
typedef TAMR_ERROR (*KxLkpPairFn)(void *context, const char *key, const char *value);
TAMR_ERROR tts_kx_lkp_ReadPairs(zmitriff_reader *reader, const void *data, TAMR_U32 size, TAMR_U32 capacity,
                                KxLkpPairFn pair, void *context);

// The fingerprint a data name stands for: the name after its first ':'
// (all of it without one) followed by the decimal digits of `count`, least
// significant first. False (buffer emptied) when it does not fit
// `capacity` bytes with its terminator.
bool tts_kx_lkp_NameFingerprint(const char *name, TAMR_U32 count, char *buffer, size_t capacity);

#endif
