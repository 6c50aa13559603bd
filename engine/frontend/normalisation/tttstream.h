// Stream handling of the whole-text components "ttt/re" and "ttt/tbm": the
// shared objects they use ("SYNTHSTREAM", and "INET" when it exists), the
// reader of the request's own input, the UTF-8 text reader and writer, and
// the steps of taking the complete input text and writing one result.
#ifndef KX_FRONTEND_NORMALISATION_TTTSTREAM_H
#define KX_FRONTEND_NORMALISATION_TTTSTREAM_H

#include "kx_tts.h"
#include "platform/inet.h"
#include "platform/rsrc.h"
#include "streams/synthstream.h"

struct TttStreams {
  const ISynthStream *ss;  // of "SYNTHSTREAM", one reference held
  const IInetspi *inet;    // of "INET", one reference held, or null
  KX_HSAFE hInet;
  KX_HSAFE message;  // the request's stream set
  KX_HSAFE request;  // reader of the request's own input, or null
  KX_HSAFE in, out;  // "text/plain;charset=utf-8"
};

// The resource record behind a handle, or null when it has none (or no heap).
RsrcRecord *tts_kx_tttstream_Rsrc(KX_HRESOURCE hRsrc);

// Takes "SYNTHSTREAM" (its absence gives `noStream`) and, when it exists,
// "INET". Release gives back what was taken, also after a failed Acquire.
TAMR_ERROR tts_kx_tttstream_Acquire(TttStreams *s, RsrcRecord *r, TAMR_ERROR noStream);
TAMR_ERROR tts_kx_tttstream_Release(TttStreams *s, RsrcRecord *r);

// Opens, under `moduleId`, the reader of the request's own input: the first
// of the request's input types that opens; none when none does.
void tts_kx_tttstream_OpenRequest(TttStreams *s, KX_HSAFE message, TAMR_U16 moduleId);
// Opens the text reader and then the text writer; a handle that could not
// be opened stays null and its failure is returned.
TAMR_ERROR tts_kx_tttstream_OpenText(TttStreams *s, TAMR_U16 moduleId);
// Closes the open ones of the request reader, the text reader and the text
// writer, in this order; the last closing failure, else 0.
TAMR_ERROR tts_kx_tttstream_CloseAll(TttStreams *s);
// Closes the writer when it is open; a closing failure replaces `e`.
TAMR_ERROR tts_kx_tttstream_CloseOutput(TttStreams *s, TAMR_ERROR e);

// The step of TakeText that failed.
enum TttTakeStep { KX_TTT_TAKE_READ, KX_TTT_TAKE_MEMORY, KX_TTT_TAKE_CONSUME };

// Takes every byte the text reader holds: a heap copy with a NUL after it
// into *text (the caller frees it) and its length, the bytes marked
// consumed. With `dropBom` a leading UTF-8 byte-order mark of an input
// longer than 2 bytes is left out of the copy. On failure *step says where:
// the direct read's failure, KX_TTT_TAKE_MEMORY with `noMemory` (nothing
// consumed, nothing to free), or the failure to mark the bytes consumed
// (the copy is still handed out).
TAMR_ERROR tts_kx_tttstream_TakeText(TttStreams *s, KxHeap *heap, bool dropBom, TAMR_ERROR noMemory, char **text,
                                     TAMR_U32 *length, TttTakeStep *step);
// Writes `length` bytes by direct write (nothing for 0).
TAMR_ERROR tts_kx_tttstream_Write(TttStreams *s, const void *bytes, TAMR_U32 length);

// A fetch through "INET" of a named resource; Free releases it (nothing
// when nothing was fetched).
struct TttFetch {
  bool fetched;
  KX_HSAFE handle;
  const char *absName;  // owned by the fetch
  const void *data;
  TAMR_U32 size;
};
TAMR_ERROR tts_kx_tttstream_Fetch(TttStreams *s, const char *name, KX_HSAFE properties, TttFetch *f);
void tts_kx_tttstream_FetchFree(TttStreams *s, TttFetch *f);

#endif
