// Stream handling shared by the whole-text components "ttt/re" and
// "ttt/tbm".
#include "frontend/normalisation/tttstream.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/safeh.h"

namespace {

// Carries a request's text from its input stream to its output stream. The caller takes the shared
// stream object, opens the readers and the writer for a request, takes the whole input as one heap
// copy, writes the result and closes the streams again. A null `pHandleData` marks a stream that
// is not open: a failed open stores the null handle and a close puts it back, so closing also
// works after a partial opening, provided the structure starts out with null handles.
constexpr const char STREAM_OBJECT[] = "SYNTHSTREAM";
constexpr const char INET_OBJECT[] = "INET";
constexpr const char TEXT_TYPE[] = "text/plain;charset=utf-8";

// Candidate types of the request's own input stream, in the order tried.
constexpr const char *const szInput[] = {
    "application/synthesis+ssml",     "text/xml", "text/plain;charset=utf-16", "text/plain;charset=utf-8",
    "text/plain;charset=wchar_t",     "text/plain;charset=windows-1252", "text/plain;charset=ISO-8859-1",
};

// `e` passes through when nothing is open or the close succeeds, which lets closes be chained:
// with 5 from an earlier close and success here the result is 5, while a failure 7 here replaces
// it. The handle is reset even after a failed close, so the same stream is not closed twice.
TAMR_ERROR hlp_Close(const TttStreams *s, KX_HSAFE *stream, TAMR_ERROR e) {
  if (stream->pHandleData == nullptr) return e;
  const TAMR_ERROR c = s->ss->StreamClose(*stream);
  *stream = tts_kx_safeh_GetNullHandle();
  return c != 0 ? c : e;
}

TAMR_ERROR hlp_Open(const TttStreams *s, TAMR_U16 moduleId, TAMR_U32 mode, KX_HSAFE *stream) {
  const TAMR_ERROR e = s->ss->StreamOpen(s->message, moduleId, TEXT_TYPE, nullptr, mode, stream);
  if (e != 0) *stream = tts_kx_safeh_GetNullHandle();
  return e;
}

}  // namespace

RsrcRecord *tts_kx_tttstream_Rsrc(KX_HRESOURCE h) {
  RsrcRecord *r = nullptr;
  // The lookup may succeed and still deliver the shared null resource, which counts as no record.
  if (h.pHandleData == nullptr || tts_kx_InitRsrcFunction(h, &r) != 0 || r == nullptr || r == &tts_kx_g_NullResource ||
      r->pHeap == nullptr)
    return nullptr;
  return r;
}

TAMR_ERROR tts_kx_tttstream_Acquire(TttStreams *s, RsrcRecord *r, TAMR_ERROR noStream) {
  const void *table = nullptr;
  KX_HSAFE h{};
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, STREAM_OBJECT, noStream, &table, &h);
  if (e != 0) return e;
  s->ss = static_cast<const ISynthStream *>(table);
  // Without a fetcher only resources given as data or broker data load.
  if (tts_kx_objc_GetInterface(r->pObjc, INET_OBJECT, noStream, &table, &s->hInet) == 0)
    s->inet = static_cast<const IInetspi *>(table);
  return 0;
}

TAMR_ERROR tts_kx_tttstream_Release(TttStreams *s, RsrcRecord *r) {
  TAMR_ERROR e = 0;
  // Both releases are attempted whatever the first one returns, and the first failure is kept.
  if (s->inet != nullptr) e = tts_kx_objc_ReleaseObject(r->pObjc, INET_OBJECT);
  if (s->ss != nullptr) {
    const TAMR_ERROR c = tts_kx_objc_ReleaseObject(r->pObjc, STREAM_OBJECT);
    if (e == 0) e = c;
  }
  s->inet = nullptr;
  s->ss = nullptr;
  return e;
}

void tts_kx_tttstream_OpenRequest(TttStreams *s, KX_HSAFE message, TAMR_U16 moduleId) {
  s->message = message;
  for (const char *type : szInput) {
    if (s->ss->StreamOpen(message, moduleId, type, nullptr, KX_SYNTHSTREAM_READ, &s->request) == 0) return;
    s->request = tts_kx_safeh_GetNullHandle();
  }
}

TAMR_ERROR tts_kx_tttstream_OpenText(TttStreams *s, TAMR_U16 moduleId) {
  TAMR_ERROR e = hlp_Open(s, moduleId, KX_SYNTHSTREAM_READ, &s->in);
  // The writer is tried only once the reader is open; when the reader fails, `out` keeps the value
  // it had.
  if (e == 0) e = hlp_Open(s, moduleId, KX_SYNTHSTREAM_WRITE, &s->out);
  return e;
}

TAMR_ERROR tts_kx_tttstream_CloseAll(TttStreams *s) {
  TAMR_ERROR e = hlp_Close(s, &s->request, 0);
  e = hlp_Close(s, &s->in, e);
  return hlp_Close(s, &s->out, e);
}

TAMR_ERROR tts_kx_tttstream_CloseOutput(TttStreams *s, TAMR_ERROR e) { return hlp_Close(s, &s->out, e); }

TAMR_ERROR tts_kx_tttstream_TakeText(TttStreams *s, KxHeap *heap, bool dropBom, TAMR_ERROR noMemory, char **text,
                                     TAMR_U32 *length, TttTakeStep *step) {
  *text = nullptr;
  *length = 0;
  *step = KX_TTT_TAKE_READ;
  void *place = nullptr;
  TAMR_U32 available = 0;
  TAMR_ERROR e = s->ss->ReadDirectStart(s->in, &place, &available);
  if (e != 0) return e;
  const auto *bytes = static_cast<const unsigned char *>(place);
  TAMR_U32 skip = 0;
  // The bytes EF BB BF 68 69 give skip 3 and n 2, so the copy is "hi". An input of just the mark
  // gives an empty string.
  if (dropBom && available > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
  const TAMR_U32 n = available - skip;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)n + 1));
  if (copy == nullptr) {
    // Ending the direct read with 0 leaves the input in the stream.
    s->ss->ReadDirectEnd(s->in, 0);
    *step = KX_TTT_TAKE_MEMORY;
    return noMemory;
  }
  if (n != 0) tts_kx_cstdlib_memcpy(copy, bytes + skip, n);
  copy[n] = 0;
  *text = copy;
  *length = n;
  *step = KX_TTT_TAKE_CONSUME;
  // All of `available` is consumed, not just `n`, so a skipped byte-order mark does not stay
  // behind in the stream.
  return s->ss->ReadDirectEnd(s->in, available);
}

TAMR_ERROR tts_kx_tttstream_Write(TttStreams *s, const void *bytes, TAMR_U32 length) {
  if (length == 0) return 0;
  void *place = nullptr;
  TAMR_ERROR e = s->ss->WriteDirectStart(s->out, &place, length);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(place, bytes, length);
  return s->ss->WriteDirectEnd(s->out, length);
}

TAMR_ERROR tts_kx_tttstream_Fetch(TttStreams *s, const char *name, KX_HSAFE properties, TttFetch *f) {
  *f = TttFetch{};
  const char *fetchedType = nullptr;
  // The caller must know that `inet` is set: Acquire also succeeds without a fetcher, and there is
  // no test here.
  const TAMR_ERROR e =
      s->inet->InetFetch(s->hInet, name, properties, 0, &f->handle, &f->absName, &fetchedType, &f->data, &f->size);
  f->fetched = e == 0;
  return e;
}

void tts_kx_tttstream_FetchFree(TttStreams *s, TttFetch *f) {
  // The reset below clears `fetched`, so a second call releases nothing.
  if (f->fetched && s->inet->InetFetchFree != nullptr) s->inet->InetFetchFree(s->hInet, f->handle);
  *f = TttFetch{};
}
