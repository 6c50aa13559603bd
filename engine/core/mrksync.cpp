// Marker position synchronisation "xcoder/mrksync": reads the preprocessing
// markers, maps the reference spans of the kinds the application sees back
// through the transcoder's sync stream and writes the markers again at its
// own position. Without a sync stream it stays inactive.
#include "core/mrksync.h"

#include <stddef.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"
#include "streams/streamhold.h"
#include "streams/synthstream.h"

// Process copies each batch of readable markers to the output and patches the spans there by
// lookup in the window of sync entries that is readable at that moment. ProcessStart must have
// opened the streams first; a null markerWriter means there is nothing to do, either because no
// sync stream exists or because the marker input has ended. Between Process calls the state lives
// in endOfSync and in the read position of the sync stream, which moves only as far as the markers
// have advanced. ProcessEnd, ObjClose and the next ProcessStart close the handles.
const ModInfo tts_kx_XcoderSyncModule = {"XCODER", "5.0", KX_MOD_XCODER};

namespace {

// Allocated zero-filled, so the three stream handles are null until ProcessStart. The ss table
// comes from the object registry, under a reference held until mrksync_ObjClose.
struct KxXcoderSync {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;
  KX_HSAFE syncReader;
  KX_HSAFE markerReader;
  KX_HSAFE markerWriter;
  // Input offset just after the sync entries seen so far; markers that
  // arrive while no entry is readable (an empty text) get it.
  TAMR_U32 endOfSync;
};

// Markers are reached by byte offset through hlp_Load and hlp_Store rather than through a MarkerT
// pointer, since the stream buffer may be unaligned.
constexpr size_t kMarkerSize = sizeof(MarkerT);
constexpr size_t kTypeAt = offsetof(MarkerT, type);
constexpr size_t kRefPosAt = offsetof(MarkerT, refPos);
constexpr size_t kRefLenAt = offsetof(MarkerT, refLen);

KxLog *hlp_Log(const KxXcoderSync *obj) { return obj->rsrc != nullptr ? obj->rsrc->pLog : nullptr; }

// Stream data need not be aligned for 32-bit access.
TAMR_U32 hlp_Load(const void *base, size_t at) {
  TAMR_U32 v;
  __builtin_memcpy(&v, static_cast<const unsigned char *>(base) + at, 4);
  return v;
}
void hlp_Store(void *base, size_t at, TAMR_U32 v) {
  __builtin_memcpy(static_cast<unsigned char *>(base) + at, &v, 4);
}
// Indexing values directly would be an unaligned read whenever the window does not start on a
// 4-byte boundary.
TAMR_U32 hlp_Entry(const TAMR_U32 *values, TAMR_U32 i) { return hlp_Load(values, 4 * (size_t)i); }

// Input offset after the last character of the window: one unit after its
// value, two for a surrogate pair, whose four UTF-8 bytes share the value.
TAMR_U32 hlp_EndOfWindow(const TAMR_U32 *values, TAMR_U32 n) {
  // Needs n >= 1, otherwise n - 1 wraps. Entries 6, 8, 10 give 12; a window ending in 10, 10, 10,
  // 10 gives 14. A three-byte character repeats its value three times and still counts as one
  // unit.
  const TAMR_U32 last = hlp_Entry(values, n - 1);
  TAMR_U32 run = 1;
  while (run < 4 && run < n && hlp_Entry(values, n - 1 - run) == last) ++run;
  return last + (run >= 4 ? 4 : 2);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, KxXcoderSync **obj) {
  *obj = nullptr;
  // The check value ties the handle to this module. A refusal whose low 13 bits say "invalid
  // handle" is turned into this module's own code; other errors pass through as they are.
  const TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_XCODER_MRKSYNC_CHECK, 1);
  if (e != 0) return (e & 0x1fffu) == KX_ERR_INVALID_HANDLE ? KX_XCODER_ERR_INVALID_HANDLE : e;
  *obj = static_cast<KxXcoderSync *>(h.pHandleData);
  return 0;
}

void hlp_CloseAll(KxXcoderSync *obj) {
  // Also runs when none or only some of the streams were opened: ProcessStart calls it before
  // opening anything.
  tts_kx_synthstream_CloseHandles(obj->ss, {&obj->syncReader, &obj->markerReader, &obj->markerWriter}, 0);
}

void hlp_StreamFailed(KxXcoderSync *obj, TAMR_U32 id, const char *stream, TAMR_ERROR e) {
  tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderSyncModule, id, "%s%s%s%x", "stream", stream, "wzError",
                       e);
}

}  // namespace

bool tts_kx_mrksync_IsMappedType(TAMR_U32 type) {
  switch (type) {
    case MARKER_WORD:
    case MARKER_PARAGRAPH_BOUNDARY:
    case MARKER_INSERT_PAUSE:
    case MARKER_SET_PITCH_100:
    case MARKER_SET_RATE_100:
    case MARKER_SET_RATE_WPM:
    case MARKER_SET_READ_MODE:
    case MARKER_SET_VOICE:
    case MARKER_SET_VOLUME_100:
    case MARKER_INSERT_BOOKMARK:
    case MARKER_SYNC:
      return true;
    default:
      return false;
  }
}

// With s = 10 and values 20, 22, 24: p = 8 gives 20, p = 11 gives 22, p = 13 gives 26 and p = 14
// gives 26 with a log line.
TAMR_ERROR p_xcoder_GetRefPosition(KxLog *log, TAMR_U32 s, const TAMR_U32 *values, TAMR_U32 n, TAMR_U32 p,
                                   TAMR_U32 *out) {
  if (out != nullptr) *out = 0;
  if (out == nullptr || values == nullptr || n == 0) return KX_XCODER_ERR_INVALID_ARG;
  if (p < s) {
    *out = hlp_Entry(values, 0);
    tts_kx_log_OutText(
        log, &tts_kx_XcoderSyncModule, KX_LOG_LEVEL_DETAIL, 0,
        "Marker text position is before the synch object, charPos=%u, syncPos=%u, return position=%u", p, s,
        *out);
    return 0;
  }
  // Summed in 64 bits, because s + n could wrap in 32 and make a position inside the window look
  // past it.
  const uint64_t end = (uint64_t)s + n;
  if (p < end) {
    *out = hlp_Entry(values, p - s);
    return 0;
  }
  *out = hlp_EndOfWindow(values, n);
  // p equal to end is the ordinary end of a span that closes with the last character, so it is not
  // logged.
  if (p > end)
    tts_kx_log_OutText(log, &tts_kx_XcoderSyncModule, KX_LOG_LEVEL_DETAIL, 0,
                       "Marker text position is beyond the end of the sync object, charPos=%u, "
                       "maxSyncPos=%u, return position=%u",
                       p, (TAMR_U32)end, *out);
  return 0;
}

namespace {

TAMR_ERROR mrksync_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  // Set before the other checks, so every failure with a usable phObj leaves a null handle behind.
  if (phObj != nullptr) *phObj = tts_kx_safeh_GetNullHandle();
  if (phObj == nullptr || hRsrc.pHandleData == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *obj = static_cast<KxXcoderSync *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(KxXcoderSync)));
  if (obj == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_XcoderSyncModule, KX_XCODER_MSG_NO_MEMORY, "");
    return KX_XCODER_ERR_NO_MEMORY;
  }
  obj->hRsrc = hRsrc;
  obj->rsrc = rsrc;
  KxObjcEntry *entry = nullptr;
  // The reference taken here is given back by name in mrksync_ObjClose.
  e = tts_kx_objc_GetObject(rsrc->pObjc, "SYNTHSTREAM", &entry);
  if (e == 0 && entry == nullptr) e = KX_XCODER_ERR_INVALID_ARG;
  if (e != 0) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_XcoderSyncModule, KX_XCODER_MSG_NO_SYNTHSTREAM, "");
    tts_kx_heap_Free(rsrc->pHeap, obj);
    return e;
  }
  obj->ss = static_cast<const ISynthStream *>(entry->object.pInterface);
  *phObj = KX_HSAFE{obj, KX_XCODER_MRKSYNC_CHECK};
  return 0;
}

TAMR_ERROR mrksync_ObjClose(KX_HSAFE hObj) {
  KxXcoderSync *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  // The streams are closed through obj->ss, so this has to come before the SYNTHSTREAM reference
  // is released. The object goes last, as the registry and the heap are reached through it.
  hlp_CloseAll(obj);
  e = tts_kx_objc_ReleaseObject(obj->rsrc->pObjc, "SYNTHSTREAM");
  tts_kx_heap_Free(obj->rsrc->pHeap, obj);
  return e;
}

TAMR_ERROR mrksync_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  KxXcoderSync *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  hlp_CloseAll(obj);  // left over from a synthesis without ProcessEnd
  // Offsets start again with each synthesis; a value left from the previous text would misplace
  // the markers of an empty one.
  obj->endOfSync = 0;
  const ISynthStream *ss = obj->ss;
  e = ss->StreamOpen(hSet, KX_MOD_XCODER, KX_CONTENT_TYPE_XCODER_SYNC, nullptr, KX_SYNTHSTREAM_READ,
                     &obj->syncReader);
  // No transcoder output in this synthesis: nothing to map. Other failures
  // (memory, a bad set) must not pass silently with unmapped markers.
  if ((e & 0x1fffu) == KX_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  e = ss->StreamOpen(hSet, KX_MOD_XCODER, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ,
                     &obj->markerReader);
  // The sync reader stays open here. With markerWriter still null, Process does nothing, and the
  // next hlp_CloseAll closes what was opened.
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderSyncModule, KX_XCODER_MSG_READER_NOT_OPENED, "%s%s",
                         "contentType", KX_CONTENT_TYPE_MARKERS);
    return e;
  }
  e = ss->StreamOpen(hSet, KX_MOD_XCODER, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE,
                     &obj->markerWriter);
  if (e != 0)
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderSyncModule, KX_XCODER_MSG_WRITER_NOT_OPENED, "%s%s",
                         "contentType", KX_CONTENT_TYPE_MARKERS);
  return e;
}

TAMR_ERROR mrksync_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  KxXcoderSync *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  // Returns success, so a pipeline without transcoder output runs on undisturbed.
  if (obj->markerWriter.pHandleData == nullptr) return 0;
  const ISynthStream *ss = obj->ss;
  KxLog *log = hlp_Log(obj);

  TAMR_U32 remaining = 0, eos = 0;
  e = ss->GetRemaining(obj->markerReader, &remaining, &eos);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_REMAINING_FAILED, "marker input", e);
    return e;
  }
  // No marker readable and no end of stream means waiting for the next call. At the end the writer
  // is closed and its handle cleared, which makes later calls return at the check above.
  if (remaining == 0) {
    if (eos == 0) return 0;
    e = ss->StreamClose(obj->markerWriter);
    obj->markerWriter = tts_kx_safeh_GetNullHandle();
    return e;
  }

  void *markers = nullptr;
  TAMR_U32 bytes = 0;
  // From here on, each failure must end the reads already started, with 0 bytes consumed, before
  // it returns.
  e = ss->ReadDirectStart(obj->markerReader, &markers, &bytes);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_READ_FAILED, "marker input", e);
    return e;
  }
  TAMR_U32 syncPos = 0;
  e = ss->GetPosition(obj->syncReader, &syncPos);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_POSITION_FAILED, "sync input", e);
    ss->ReadDirectEnd(obj->markerReader, 0);
    return e;
  }
  void *syncData = nullptr;
  TAMR_U32 syncBytes = 0;
  e = ss->ReadDirectStart(obj->syncReader, &syncData, &syncBytes);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_READ_FAILED, "sync input", e);
    ss->ReadDirectEnd(obj->markerReader, 0);
    return e;
  }
  // Byte counts become entry numbers: syncPos 40 with syncBytes 12 means entries 10 to 12, so s =
  // 10 and n = 3.
  const TAMR_U32 s = syncPos / 4, n = syncBytes / 4;
  const auto *values = static_cast<const TAMR_U32 *>(syncData);

  void *out = nullptr;
  e = ss->WriteDirectStart(obj->markerWriter, &out, bytes);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_RESERVE_FAILED, "marker output", e);
    ss->ReadDirectEnd(obj->markerReader, 0);
    ss->ReadDirectEnd(obj->syncReader, 0);
    return e;
  }
  // The whole batch is copied first and then patched in the output, so unmapped types pass through
  // and the input buffer is left unmodified.
  tts_kx_cstdlib_memcpy(out, markers, bytes);

  TAMR_U32 m = 0;
  for (size_t at = 0; at + kMarkerSize <= bytes; at += kMarkerSize) {
    if (!tts_kx_mrksync_IsMappedType(hlp_Load(out, at + kTypeAt))) continue;
    const TAMR_U32 pos = hlp_Load(out, at + kRefPosAt);
    const uint64_t endPos = (uint64_t)pos + hlp_Load(out, at + kRefLenAt);
    // m collects the largest start, still in UTF-8 positions. Span ends are left out, so that
    // entries a later marker may need are not released on their account.
    if (pos > m) m = pos;
    // Without readable entries both ends take endOfSync, which gives a span of length 0.
    TAMR_U32 start = obj->endOfSync, end = obj->endOfSync;
    if (n != 0) {
      p_xcoder_GetRefPosition(log, s, values, n, pos, &start);
      p_xcoder_GetRefPosition(log, s, values, n, endPos > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)endPos, &end);
    }
    hlp_Store(out, at + kRefPosAt, start);
    // With s = 0 and values 0, 2, 4, 6, a marker at 1 with length 2 gets start 2 and end 6, so
    // length 4. The test keeps an end that maps before the start from wrapping.
    hlp_Store(out, at + kRefLenAt, end >= start ? end - start : 0);
  }

  // Entries are released up to the largest marker position seen, but never
  // the last one readable, and never into the middle of a character: the
  // end of the window must still show whether its last character is a pair.
  TAMR_U32 release = 0;
  if (n != 0) {
    obj->endOfSync = hlp_EndOfWindow(values, n);
    // With s = 0, values 0, 2, 2, 4 and m = 2, the loop steps back to 1, since entries 1 and 2
    // belong to one character, and one entry is released.
    TAMR_U32 r = m;
    if ((uint64_t)r >= (uint64_t)s + n) r = s + n - 1;
    while (r > s && hlp_Entry(values, r - s - 1) == hlp_Entry(values, r - s)) --r;
    if (r > s) release = r - s;
  }

  // All three calls run even if one fails, so no direct access stays open; the first error in this
  // order is returned. The sync stream is advanced in bytes, four for each entry.
  const TAMR_ERROR we = ss->WriteDirectEnd(obj->markerWriter, bytes);
  const TAMR_ERROR me = ss->ReadDirectEnd(obj->markerReader, bytes);
  const TAMR_ERROR se = ss->ReadDirectEnd(obj->syncReader, 4 * release);
  return we != 0 ? we : me != 0 ? me : se;
}

TAMR_ERROR mrksync_ProcessEnd(KX_HSAFE hObj) {
  KxXcoderSync *obj = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  hlp_CloseAll(obj);
  return 0;
}

// The entries are positional: the null ones must stay to keep each function in its slot.
const IXCoderMrkSync kInterface = {
    nullptr,  // reserved
    nullptr,  // reserved
    nullptr,  // ClassOpen
    nullptr,  // ClassClose
    mrksync_ObjOpen,
    mrksync_ObjClose,
    nullptr,  // ObjReopen
    nullptr,  // ResourceTypes
    nullptr,  // ResourceLoad
    nullptr,  // ResourceUnload
    nullptr,  // ResourceEnable
    nullptr,  // ResourceDisable
    mrksync_ProcessStart,
    mrksync_Process,
    mrksync_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_xcoder_mrksync_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kInterface, KX_XCODER_ERR_INVALID_ARG, KX_XCODER_ERR_NOT_SUPPORTED);
}
