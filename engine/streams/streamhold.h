// What pipeline components share around the stream set: the stream
// interface held from the shared object "SYNTHSTREAM" while a component is
// open, and the closing of the stream handles it keeps.
#ifndef KX_STREAMS_STREAMHOLD_H
#define KX_STREAMS_STREAMHOLD_H

#include <initializer_list>

#include "kx_tts.h"
#include "platform/objc.h"
#include "streams/synthstream.h"

// Fetches the stream interface and takes a reference on "SYNTHSTREAM"; an
// entry without an interface gives `noInterface`. *ss is null on failure.
TAMR_ERROR tts_kx_synthstream_Hold(KxObjc *objc, TAMR_ERROR noInterface, const ISynthStream **ss);
// Drops the reference that Hold took when *ss is set, and clears *ss.
TAMR_ERROR tts_kx_synthstream_Unhold(KxObjc *objc, const ISynthStream **ss);

// How a set of handles is closed.
enum : TAMR_U32 {
  // A handle whose close fails stays open (a later stop tries it again);
  // without it every handle is forgotten whatever its close gave.
  KX_STREAMCLOSE_KEEP_FAILED = 1,
  // The first failing close ends the call; the handles after it stay open.
  KX_STREAMCLOSE_STOP_AT_FAILURE = 2,
};

// Closes *h when it is open (a null handle is left alone and gives 0).
TAMR_ERROR tts_kx_synthstream_CloseHandle(const ISynthStream *ss, KX_HSAFE *h, TAMR_U32 flags);
// Closes the open handles in the order given; gives the first failure.
TAMR_ERROR tts_kx_synthstream_CloseHandles(const ISynthStream *ss, std::initializer_list<KX_HSAFE *> handles,
                                           TAMR_U32 flags);

#endif
