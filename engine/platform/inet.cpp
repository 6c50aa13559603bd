// The URI fetch service "inetspi" over local files: the service instance,
// streamed and mapped fetches through the engine's file and data functions,
// the MIME type of a file name, and property maps of typed values.
#include "platform/inet.h"

#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"

// Serves fetches from local files, passing the URI as it stands to the engine's file and data
// functions. An instance lends its resource record's heap, log, parameters and data functions to
// the fetches made through it. A streamed fetch is opened, read until the end-of-data code and
// closed; a mapped fetch gives the whole content at once and is freed in one call. Handles pair a
// record pointer with a check value that tells the kinds apart. Property maps own copies of their
// names and values, and a streamed fetch can describe its file in one. Callers reach these
// functions through the table at the end.
const ModInfo tts_kx_modInfoInetspi = {"INETSPI", "5.0", KX_MOD_INETSPI};

namespace {

struct InetInstance {
  // Borrowed: closing the instance leaves the resource record alone.
  RsrcRecord *rsrc;
};

// A streamed fetch; the file name and the MIME type follow the record in
// the same block.
struct InetStream {
  KxHeap *heap;
  KxFile *file;
  const char *name;
  const char *mime;
  uint64_t size;  // KX_FILESPI_NO_SIZE when the data functions cannot tell
  // Bytes delivered so far; set against size, it tells a failed read from the end of the file.
  uint64_t read;
};

// A mapped fetch, laid out the same way. `kind` tells it from anything else
// a caller hands back as a bare pointer.
struct InetMapped {
  TAMR_U32 kind;
  KxHeap *heap;
  KxDataHandle *data;
  const void *pointer;
  TAMR_U32 size;
  const char *name;
  const char *mime;
};

KX_HSAFE hlp_Null() { return tts_kx_safeh_GetNullHandle(); }
bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr; }

// Turns a handle into its record, or into null when the check refuses it, which callers report as
// an invalid handle.
InetInstance *hlp_Instance(KX_HSAFE h) {
  return tts_kx_safeh_HandleCheck(h, KX_INET_CHECK, 1) == 0 ? static_cast<InetInstance *>(h.pHandleData) : nullptr;
}
zmitmap *hlp_Map(KX_HSAFE h) {
  return tts_kx_safeh_HandleCheck(h, KX_INET_MAP_CHECK, 1) == 0 ? static_cast<zmitmap *>(h.pHandleData) : nullptr;
}

KxLog *hlp_Log(const InetInstance *i) { return i->rsrc->pLog; }

// Fills the table slots that have no implementation here. The variadic form ignores whatever
// arguments a caller passes.
TAMR_ERROR hlp_NotSupported(...) { return KX_INET_ERR_NOT_SUPPORTED; }

// ---- MIME types ----

struct ExtensionRow {
  // Written with its dot, because it is compared with the name's text from the last dot onwards.
  const char *extension;
  const char *mime;  // null: "audio/L16;rate=" and the engine's rate
};
constexpr ExtensionRow kExtensions[] = {
    {".alaw", "audio/x-alaw-basic"},
    {".ulaw", "audio/basic"},
    {".mulaw", "audio/basic"},
    {".wav", "audio/x-wav"},
    {".tmu", "audio/x-tamrek-audio"},
    {".L16", nullptr},
    {".pcm", nullptr},
    {".txt", "text/plain"},
    {".xml", "text/xml"},
    {".ssml", "application/synthesis+ssml"},
    {".bdc", "application/edct-bin-dictionary"},
    {".dcb", "application/edct-bin-dictionary"},
    {".dct", "application/edct-text-dictionary"},
    {".tdc", "application/edct-text-dictionary"},
};
const char *const kOctetStream = "application/octet-stream";

// Appends `text` at `*at` while it fits `size` (keeping room for the
// terminator) and counts its full length.
void hlp_Append(char *buffer, TAMR_U32 size, TAMR_U32 *at, const char *text) {
  // Counting goes on after writing stops. With size 4 and "text", the letters t, e and x are
  // stored and *at ends at 4, so the caller learns the length it needs. Size 0 writes nothing,
  // which allows a null buffer. The terminator is left to the caller.
  for (const char *p = text; *p != 0; ++p, ++*at)
    if (*at + 1 < size) buffer[*at] = *p;
}

// ---- property values ----

bool hlp_StorableType(TAMR_U32 type) { return type <= 4 || type == 7; }

// A string value's own copy of its text, or null for any other value.
TAMR_ERROR hlp_CopyText(const KxInetValue *in, KxHeap *heap, char **text) {
  *text = nullptr;
  // A string value with a null pointer is accepted too: it succeeds with no text and is stored as
  // a null string.
  if (in->type != KX_INET_VALUE_STRING || in->value == nullptr) return 0;
  const size_t n = tts_kx_cstdlib_strlen(static_cast<const char *>(in->value)) + 1;
  *text = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (*text == nullptr) return KX_INET_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(*text, in->value, n);
  return 0;
}

void hlp_FreeText(KxInetValue *v, KxHeap *heap) {
  // Only string values own memory, so the type has to be still the old one when this runs;
  // hlp_Store calls it before changing the type.
  if (v->type == KX_INET_VALUE_STRING) tts_kx_heap_Free(heap, const_cast<void *>(v->value));
  v->value = nullptr;
}

// The stored form: a KxInetValue whose string, if any, is a heap copy.
TAMR_ERROR hlp_CopyValue(const void *value, KxHeap *heap, void **stored) {
  const auto *in = static_cast<const KxInetValue *>(value);
  auto *out = tts_kx_heap_New<KxInetValue>(heap);
  if (out == nullptr) return KX_INET_ERR_NO_MEMORY;
  char *text = nullptr;
  if (hlp_CopyText(in, heap, &text) != 0) {
    tts_kx_heap_Free(heap, out);
    return KX_INET_ERR_NO_MEMORY;
  }
  out->type = in->type;
  // The number is copied first and the text pointer set after it, so a stored string ends up with
  // its own copy and not the caller's pointer.
  out->u64 = in->u64;
  if (text != nullptr) out->value = text;
  *stored = out;
  return 0;
}

void hlp_FreeValue(void *stored, KxHeap *heap) {
  auto *v = static_cast<KxInetValue *>(stored);
  if (v == nullptr) return;
  // The text goes first, since its pointer is held in the record freed next.
  hlp_FreeText(v, heap);
  tts_kx_heap_Free(heap, v);
}

// The last two functions give the map its own values: an insert copies the value, text included,
// and a removal frees both parts.
const IElem kPropertyElem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                             tts_kx_zmitmap_ElemCompareKeysString, hlp_CopyValue, hlp_FreeValue};

// Stores a copy under `name`, replacing an earlier value in place; a
// failure keeps what was there.
TAMR_ERROR hlp_Store(zmitmap *map, const char *name, const KxInetValue *value) {
  // Types 0 to 4 and 7 pass; 5, 6 and anything above 7 are refused before the map is touched.
  if (!hlp_StorableType(value->type)) return KX_INET_ERR_NOT_SUPPORTED;
  void *found = nullptr;
  // A failed lookup is taken as an absent name, and the insert then makes the copy through
  // hlp_CopyValue.
  if (tts_kx_zmitmap_Find(map, name, &found) != 0) return tts_kx_zmitmap_Insert(map, name, value);
  auto *old = static_cast<KxInetValue *>(found);
  char *text = nullptr;
  // The new text is copied before the old one is freed. Besides keeping the old value on failure,
  // this matters when the new text is the stored text itself, as when a string from MapGetProperty
  // is set again under the same name.
  if (hlp_CopyText(value, map->heap, &text) != 0) return KX_INET_ERR_NO_MEMORY;
  hlp_FreeText(old, map->heap);
  old->type = value->type;
  old->u64 = value->u64;
  if (text != nullptr) old->value = text;
  return 0;
}

// ---- fetch records ----

// Allocates a zeroed record of `recordSize` bytes followed by the file name
// and its MIME type; *name and *mime point into it.
void *hlp_NewFetch(InetInstance *inst, const char *uri, size_t recordSize, const char **name, const char **mime) {
  KxHeap *heap = inst->rsrc->pHeap;
  const size_t nameBytes = tts_kx_cstdlib_strlen(uri) + 1;
  // The call with no buffer only measures. For "a.wav" the name takes 6 bytes and "audio/x-wav"
  // takes 12, terminators included, so the block is recordSize + 18 bytes. One free releases the
  // record and both strings.
  const TAMR_U32 mimeBytes = tts_kx_inet_MimeTypeOf(uri, inst->rsrc->pParamc, nullptr, 0) + 1;
  auto *block = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, recordSize + nameBytes + mimeBytes));
  if (block == nullptr) {
    // Logged here, so callers only have to return the error code.
    tts_kx_log_OutPublic(hlp_Log(inst), &tts_kx_modInfoInetspi, KX_INET_MSG_NO_MEMORY, nullptr);
    return nullptr;
  }
  char *n = block + recordSize;
  tts_kx_cstdlib_memcpy(n, uri, nameBytes);
  char *m = n + nameBytes;
  // The second call writes what the first one measured; mimeBytes still bounds it should the rate
  // parameter have become longer in between.
  tts_kx_inet_MimeTypeOf(uri, inst->rsrc->pParamc, m, mimeBytes);
  *name = n;
  *mime = m;
  return block;
}

TAMR_ERROR hlp_StoreReply(zmitmap *reply, const InetStream *s) {
  KxInetValue v{};
  v.type = KX_INET_VALUE_U32;
  // Capped, not cut: a file of 0x100000005 bytes is reported as 0xffffffff, where a plain cast
  // would say 5.
  v.u32 = s->size > 0xffffffffu ? 0xffffffffu : (TAMR_U32)s->size;
  // hlp_Store replaces existing entries, so one reply map can serve several fetches in turn. The
  // first failure ends the sequence, and entries stored before it stay in the map.
  TAMR_ERROR e = hlp_Store(reply, KX_INET_INFO_SIZE, &v);
  if (e == 0) {
    KxInetValue t{KX_INET_VALUE_STRING, s->name};
    e = hlp_Store(reply, KX_INET_INFO_NAME, &t);
  }
  if (e == 0) {
    KxInetValue t{KX_INET_VALUE_STRING, s->mime};
    e = hlp_Store(reply, KX_INET_INFO_MIME, &t);
  }
  return e;
}

}  // namespace

// Returns the full length without the terminator, whatever the buffer holds, so a result of size
// or more means the text was cut.
TAMR_U32 tts_kx_inet_MimeTypeOf(const char *name, KxParamc *paramc, char *buffer, TAMR_U32 size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  // The last dot decides: "a.tar.xml" is looked up as ".xml". A name like "dir.x/file" yields
  // ".x/file", which matches no row and falls back to the octet-stream type, as does a null name.
  const char *dot = name != nullptr ? tts_kx_cstdlib_strrchr(name, '.') : nullptr;
  const ExtensionRow *row = nullptr;
  if (dot != nullptr)
    for (const ExtensionRow &r : kExtensions)
      if (tts_kx_WZ_stricmp(dot, r.extension) == 0) row = &r;
  TAMR_U32 at = 0;
  if (row == nullptr) {
    hlp_Append(buffer, size, &at, kOctetStream);
  } else if (row->mime != nullptr) {
    hlp_Append(buffer, size, &at, row->mime);
  } else {
    hlp_Append(buffer, size, &at, "audio/L16;rate=");
    const char *rate = nullptr;
    // A missing parameter object, a failed lookup and an empty value all lead to the default,
    // giving "audio/L16;rate=8000".
    if (paramc == nullptr || tts_kx_paramc_ParamGetStr(paramc, "frequencyhz", &rate) != 0 || rate == nullptr ||
        rate[0] == 0)
      rate = "8000";
    hlp_Append(buffer, size, &at, rate);
  }
  // The terminator goes after the text or into the last byte, whichever comes first: 15 characters
  // into a buffer of 8 put it at index 7.
  if (buffer != nullptr && size > 0) buffer[at < size ? at : size - 1] = 0;
  return at;
}

// ---- the instance ----

TAMR_ERROR tts_kx_inet_InetObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phInet) {
  (void)hClass;
  if (phInet == nullptr) return KX_INET_ERR_INVALID_ARG;
  *phInet = hlp_Null();
  RsrcRecord *rsrc = nullptr;
  // The heap and the log both come from this record, so a failure here is returned without a log
  // entry.
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *inst = tts_kx_heap_New<InetInstance>(rsrc->pHeap);
  if (inst == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoInetspi, KX_INET_MSG_NO_MEMORY, nullptr);
    return KX_INET_ERR_NO_MEMORY;
  }
  inst->rsrc = rsrc;
  *phInet = KX_HSAFE{inst, KX_INET_CHECK};
  return 0;
}

// The instance keeps no list of its fetches. Closing or freeing a fetch needs a valid instance
// handle, so finish the fetches before this call.
TAMR_ERROR tts_kx_inet_InetObjClose(KX_HSAFE hInet) {
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  tts_kx_heap_Free(inst->rsrc->pHeap, inst);
  return 0;
}

TAMR_ERROR tts_kx_inet_InetObjReopen(KX_HSAFE hInet) {
  // The instance holds no settings to reset, so reopening comes down to checking the handle.
  return hlp_Instance(hInet) != nullptr ? 0 : KX_INET_ERR_INVALID_HANDLE;
}

TAMR_ERROR tts_kx_inet_InetGetAbsoluteURI(KX_HSAFE hInet, const char *uri, zmitstring **absolute) {
  if (absolute != nullptr) *absolute = nullptr;
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (uri == nullptr || absolute == nullptr) return KX_INET_ERR_INVALID_ARG;
  zmitstring *s = nullptr;
  TAMR_ERROR e = tts_kx_zmitstring_ObjOpen(inst->rsrc->pHeap, &s);
  // The text is taken over unchanged; no base is joined to a relative name. The caller owns the
  // returned string object.
  if (e == 0) e = tts_kx_zmitstring_AssignCStr(s, uri);
  if (e != 0) {
    tts_kx_zmitstring_ObjClose(s);
    return e;
  }
  *absolute = s;
  return 0;
}

// ---- streamed fetches ----

TAMR_ERROR tts_kx_inet_InetFetchClose(KX_HSAFE hInet, KX_HSAFE hFetch) {
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (tts_kx_safeh_HandleCheck(hFetch, KX_INET_STREAM_CHECK, 1) != 0) return KX_INET_ERR_INVALID_HANDLE;
  auto *s = static_cast<InetStream *>(hFetch.pHandleData);
  // A failed close is logged but not returned: the record is freed either way, so the fetch handle
  // is finished after this call. The log entry uses s->name, which lies in that record and has to
  // be read before the free.
  const TAMR_ERROR e = tts_kx_filespi_fclose(s->file);
  if (e != 0)
    tts_kx_log_OutPublic(hlp_Log(inst), &tts_kx_modInfoInetspi, KX_INET_MSG_CLOSE, "%s%s%s%x", "file", s->name,
                         "wzError", e);
  tts_kx_heap_Free(s->heap, s);
  return 0;
}

TAMR_ERROR tts_kx_inet_InetFetchOpen(KX_HSAFE hInet, const char *uri, TAMR_U32 mode, KX_HSAFE *phFetch,
                                     KX_HSAFE hReplyMap) {
  if (phFetch != nullptr) *phFetch = hlp_Null();
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (uri == nullptr || phFetch == nullptr) return KX_INET_ERR_INVALID_ARG;
  KxLog *log = hlp_Log(inst);
  // Mode 0 is the one streamed mode served; another value is logged and refused before the file is
  // opened.
  if (mode != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoInetspi, KX_INET_MSG_FETCH_MODE, "%s%u", "fetchMode", mode);
    return KX_INET_ERR_NOT_SUPPORTED;
  }
  KxFile *file = nullptr;
  // From here on a failure has to close the file again: directly while there is no record, and
  // through tts_kx_inet_InetFetchClose once the record holds it.
  TAMR_ERROR e = tts_kx_filespi_fopen(inst->rsrc->pDataClass, inst->rsrc->pHeap, uri, "rb", &file);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoInetspi, KX_INET_MSG_OPEN, "%s%s%s%x", "file", uri, "wzError", e);
    return e;
  }
  const char *name = nullptr, *mime = nullptr;
  auto *s = static_cast<InetStream *>(hlp_NewFetch(inst, uri, sizeof(InetStream), &name, &mime));
  if (s == nullptr) {
    tts_kx_filespi_fclose(file);
    return KX_INET_ERR_NO_MEMORY;
  }
  s->heap = inst->rsrc->pHeap;
  s->file = file;
  s->name = name;
  s->mime = mime;
  s->size = tts_kx_filespi_GetFileSize(file);
  const KX_HSAFE h{s, KX_INET_STREAM_CHECK};
  // A null handle means that no reply is wanted. A handle that is given but is not a property map
  // fails the whole fetch.
  if (!hlp_IsNull(hReplyMap)) {
    zmitmap *reply = hlp_Map(hReplyMap);
    e = reply != nullptr ? hlp_StoreReply(reply, s) : KX_INET_ERR_INVALID_HANDLE;
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoInetspi, KX_INET_MSG_REPLY, "%s%s%s%x", "file", uri, "wzError", e);
      // Releases both the file and the record. *phFetch is set only at the very end, so the caller
      // still sees the null handle.
      tts_kx_inet_InetFetchClose(hInet, h);
      return e;
    }
  }
  *phFetch = h;
  return 0;
}

TAMR_ERROR tts_kx_inet_InetFetchRead(KX_HSAFE hInet, void *buffer, TAMR_U32 *count, KX_HSAFE hFetch) {
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (tts_kx_safeh_HandleCheck(hFetch, KX_INET_STREAM_CHECK, 1) != 0) return KX_INET_ERR_INVALID_HANDLE;
  if (count == nullptr) return KX_INET_ERR_INVALID_ARG;
  // On entry *count is the room in the buffer, on return the bytes delivered. It is zeroed at once
  // so that the error paths below report no data.
  const TAMR_U32 wanted = *count;
  *count = 0;
  if (buffer == nullptr && wanted > 0) return KX_INET_ERR_INVALID_ARG;
  auto *s = static_cast<InetStream *>(hFetch.pHandleData);
  const size_t n = wanted > 0 ? tts_kx_filespi_fread(buffer, 1, wanted, s->file) : 0;
  if (n == 0) {
    // Nothing came although the file holds more: the read failed.
    if (s->size != KX_FILESPI_NO_SIZE && s->read < s->size) {
      tts_kx_log_OutPublic(hlp_Log(inst), &tts_kx_modInfoInetspi, KX_INET_MSG_READ, "%s%s", "file", s->name);
      return KX_INET_ERR_READ;
    }
    // When the size is unknown, a read that brings nothing is taken as the end.
    return KX_INET_END_OF_DATA;
  }
  // A short read is a success. For a file of 10 bytes read in requests of 8, the calls give 8,
  // then 2, then the end-of-data code, because read has reached size.
  s->read += n;
  *count = (TAMR_U32)n;
  return 0;
}

// ---- mapped fetches ----

TAMR_ERROR tts_kx_inet_InetFetch(KX_HSAFE hInet, const char *uri, KX_HSAFE properties, TAMR_U32 mode,
                                 KX_HSAFE *phFetch, const char **absoluteUri, const char **contentType,
                                 const void **data, TAMR_U32 *size) {
  (void)properties;
  (void)mode;
  // The results are cleared before the first check, so no error return leaves old values in them.
  if (phFetch != nullptr) *phFetch = hlp_Null();
  if (absoluteUri != nullptr) *absoluteUri = nullptr;
  if (contentType != nullptr) *contentType = nullptr;
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  InetInstance *inst = hlp_Instance(hInet);
  if (inst == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  // absoluteUri is the one optional result; the others are required.
  if (uri == nullptr || phFetch == nullptr || contentType == nullptr || data == nullptr || size == nullptr)
    return KX_INET_ERR_INVALID_ARG;
  const char *name = nullptr, *mime = nullptr;
  // The record is made before the data is opened, so the data handle has a place to go and one
  // cleanup path serves both later steps.
  auto *m = static_cast<InetMapped *>(hlp_NewFetch(inst, uri, sizeof(InetMapped), &name, &mime));
  if (m == nullptr) return KX_INET_ERR_NO_MEMORY;
  m->kind = KX_INET_MAPPED_CHECK;
  m->heap = inst->rsrc->pHeap;
  m->name = name;
  m->mime = mime;
  TAMR_ERROR e = tts_kx_osspi_DataOpen(inst->rsrc->pDataClass, inst->rsrc->pHeap, uri, &m->data);
  if (e == 0) {
    TAMR_U32 n = 0;  // everything
    // n goes in as 0 and comes back as the number of bytes mapped.
    e = tts_kx_osspi_DataMap(m->data, 0, &n, &m->pointer);
    m->size = n;
  }
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(inst), &tts_kx_modInfoInetspi, KX_INET_MSG_OPEN, "%s%s%s%x", "file", uri,
                         "wzError", e);
    // The record starts zeroed, so m->data tells how far things got: it is null unless the open
    // set it, and closing is needed when only the mapping failed.
    if (m->data != nullptr) tts_kx_osspi_DataClose(m->data);
    tts_kx_heap_Free(m->heap, m);
    return e;
  }
  *phFetch = KX_HSAFE{m, KX_INET_MAPPED_CHECK};
  // The name, the MIME type and the data are lent, not copied. They lie in the fetch record and
  // the mapping, and stay usable until tts_kx_inet_InetFetchFree.
  if (absoluteUri != nullptr) *absoluteUri = m->name;
  *contentType = m->mime;
  *data = m->pointer;
  *size = m->size;
  return 0;
}

TAMR_ERROR tts_kx_inet_InetFetchFree(KX_HSAFE hInet, KX_HSAFE hFetch) {
  if (hlp_Instance(hInet) == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  auto *m = static_cast<InetMapped *>(hFetch.pHandleData);
  // The fetch is recognised by the kind stored in its record; the check value inside the handle is
  // not looked at.
  if (m == nullptr || m->kind != KX_INET_MAPPED_CHECK) return KX_INET_ERR_INVALID_HANDLE;
  // The mapping is undone while its data handle is still open. The close runs even if that fails,
  // and the first error is the one returned.
  TAMR_ERROR e = tts_kx_osspi_DataUnmap(m->data, m->pointer);
  const TAMR_ERROR ce = tts_kx_osspi_DataClose(m->data);
  if (e == 0) e = ce;
  m->kind = 0;
  tts_kx_heap_Free(m->heap, m);
  return e;
}

// ---- property maps ----

TAMR_ERROR tts_kx_inet_MapCreate(KX_HRESOURCE hRsrc, KX_HSAFE *phMap) {
  if (phMap == nullptr) return KX_INET_ERR_INVALID_ARG;
  *phMap = hlp_Null();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  zmitmap *map = nullptr;
  // The handle carries the zmitmap itself, with no record around it. Later calls need no resource
  // handle because the map knows its own heap.
  e = tts_kx_zmitmap_ObjOpen(rsrc->pHeap, 0, &map, kPropertyElem);
  if (e != 0) return e;
  *phMap = KX_HSAFE{map, KX_INET_MAP_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_inet_MapDestroy(KX_HSAFE hMap) {
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  return tts_kx_zmitmap_ObjClose(map);
}

TAMR_ERROR tts_kx_inet_MapClone(KX_HRESOURCE hRsrc, KX_HSAFE hMap, KX_HSAFE *phClone) {
  if (phClone != nullptr) *phClone = hlp_Null();
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  KX_HSAFE clone = hlp_Null();
  TAMR_ERROR e = tts_kx_inet_MapCreate(hRsrc, &clone);
  if (e != 0) return e;
  zmitmap_iterator *it = nullptr;
  e = tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it);
  void *key = nullptr, *value = nullptr;
  // The loop ends at the first non-zero result of the iterator, which is taken as the end of the
  // map; e is changed only by a failed insert. Plain inserts are enough, as the clone starts
  // empty, and they copy each value, so the two maps share no text.
  while (e == 0 && tts_kx_zmitmap_IteratorNext(it, &key, &value) == 0)
    e = tts_kx_zmitmap_Insert(static_cast<zmitmap *>(clone.pHandleData), key, value);
  if (it != nullptr) tts_kx_zmitmap_IteratorClose(it);
  // A null phClone takes the same way out as a failed copy, so the finished clone is destroyed
  // rather than lost.
  if (e != 0 || phClone == nullptr) {
    tts_kx_inet_MapDestroy(clone);
    return e != 0 ? e : KX_INET_ERR_INVALID_ARG;
  }
  *phClone = clone;
  return 0;
}

TAMR_ERROR tts_kx_inet_MapGetProperty(KX_HSAFE hMap, const char *name, KxInetValue *value) {
  if (value != nullptr) *value = KxInetValue{};
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (name == nullptr || value == nullptr) return KX_INET_ERR_INVALID_ARG;
  // The caller gets a copy of the value record, but a string in it still points at the map's own
  // text. That pointer ends when the property is set again or deleted.
  void *stored = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_Find(map, name, &stored);
  if (e != 0) return e;
  *value = *static_cast<const KxInetValue *>(stored);
  return 0;
}

TAMR_ERROR tts_kx_inet_MapSetProperty(KX_HSAFE hMap, const char *name, const KxInetValue *value) {
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (name == nullptr || value == nullptr) return KX_INET_ERR_INVALID_ARG;
  return hlp_Store(map, name, value);
}

TAMR_ERROR tts_kx_inet_MapFreeParam(KX_HSAFE hMap, KxInetValue *value) {
  (void)value;
  // Nothing needs freeing, because MapGetProperty hands out no memory of its own; only the handle
  // is checked.
  return hlp_Map(hMap) != nullptr ? 0 : KX_INET_ERR_INVALID_HANDLE;
}

TAMR_ERROR tts_kx_inet_MapDeleteProperty(KX_HSAFE hMap, const char *name) {
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (name == nullptr) return KX_INET_ERR_INVALID_ARG;
  void *stored = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_Find(map, name, &stored);  // the not-found code of an absent name
  return e != 0 ? e : tts_kx_zmitmap_Remove(map, name);
}

TAMR_ERROR tts_kx_inet_MapCloneProperty(KX_HSAFE hSource, const char *name, KX_HSAFE hDestination,
                                        const char *newName) {
  zmitmap *source = hlp_Map(hSource);
  zmitmap *destination = hlp_Map(hDestination);
  if (source == nullptr || destination == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (name == nullptr || newName == nullptr) return KX_INET_ERR_INVALID_ARG;
  void *stored = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_Find(source, name, &stored);
  // The text is copied again for the destination, so later changes to the source property do not
  // reach it. An existing newName is overwritten.
  return e != 0 ? e : hlp_Store(destination, newName, static_cast<const KxInetValue *>(stored));
}

TAMR_ERROR tts_kx_inet_MapIteratorCreate(KX_HSAFE hMap, KX_HSAFE *phIterator) {
  if (phIterator != nullptr) *phIterator = hlp_Null();
  zmitmap *map = hlp_Map(hMap);
  if (map == nullptr) return KX_INET_ERR_INVALID_HANDLE;
  if (phIterator == nullptr) return KX_INET_ERR_INVALID_ARG;
  zmitmap_iterator *it = nullptr;
  // The iterator walks the map itself and not a snapshot of it.
  TAMR_ERROR e = tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it);
  if (e != 0) return e;
  *phIterator = KX_HSAFE{it, KX_INET_ITERATOR_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_inet_MapIteratorDestroy(KX_HSAFE hIterator) {
  if (tts_kx_safeh_HandleCheck(hIterator, KX_INET_ITERATOR_CHECK, 1) != 0) return KX_INET_ERR_INVALID_HANDLE;
  return tts_kx_zmitmap_IteratorClose(static_cast<zmitmap_iterator *>(hIterator.pHandleData));
}

TAMR_ERROR tts_kx_inet_MapGetNextProperty(KX_HSAFE hIterator, const char **name, KxInetValue *value) {
  if (name != nullptr) *name = nullptr;
  if (value != nullptr) *value = KxInetValue{};
  if (tts_kx_safeh_HandleCheck(hIterator, KX_INET_ITERATOR_CHECK, 1) != 0) return KX_INET_ERR_INVALID_HANDLE;
  void *key = nullptr, *stored = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorNext(static_cast<zmitmap_iterator *>(hIterator.pHandleData), &key, &stored);
  // The end of the walk comes back as the iterator's own non-zero code, with name and value
  // already cleared.
  if (e != 0) return e;
  // Either result may be null if the caller does not want it. The name and a string value point at
  // the map's storage.
  if (name != nullptr) *name = static_cast<const char *>(key);
  if (value != nullptr) *value = *static_cast<const KxInetValue *>(stored);
  return 0;
}

// ---- the table ----

namespace {

constexpr IInetspi hlp_Table() {
  // Slots are filled by name, so their order in IInetspi does not matter here. A slot added there
  // and not assigned below stays null and does not report "not supported".
  IInetspi t{};
  t.InetObjOpen = tts_kx_inet_InetObjOpen;
  t.InetObjClose = tts_kx_inet_InetObjClose;
  t.InetObjReopen = tts_kx_inet_InetObjReopen;
  t.InetFetchOpen = tts_kx_inet_InetFetchOpen;
  t.InetFetchClose = tts_kx_inet_InetFetchClose;
  t.InetFetchRead = tts_kx_inet_InetFetchRead;
  t.InetSetCookieJar = hlp_NotSupported;
  t.InetGetCookieJar = hlp_NotSupported;
  t.InetGetAbsoluteURI = tts_kx_inet_InetGetAbsoluteURI;
  t.InetFetch = tts_kx_inet_InetFetch;
  t.InetFetchFree = tts_kx_inet_InetFetchFree;
  t.InetSetProxyRules = hlp_NotSupported;
  t.MapCreate = tts_kx_inet_MapCreate;
  t.MapDestroy = tts_kx_inet_MapDestroy;
  t.MapClone = tts_kx_inet_MapClone;
  t.MapGetProperty = tts_kx_inet_MapGetProperty;
  t.MapSetProperty = tts_kx_inet_MapSetProperty;
  t.MapFreeParam = tts_kx_inet_MapFreeParam;
  t.MapDeleteProperty = tts_kx_inet_MapDeleteProperty;
  t.MapCloneProperty = tts_kx_inet_MapCloneProperty;
  t.MapCreateHandle = hlp_NotSupported;
  t.MapIteratorCreate = tts_kx_inet_MapIteratorCreate;
  t.MapIteratorDestroy = tts_kx_inet_MapIteratorDestroy;
  t.MapGetNextProperty = tts_kx_inet_MapGetNextProperty;
  // Chained assignment works because these slots have the same variadic type as hlp_NotSupported.
  t.MapToSOAPString = t.MapFromSOAPString = hlp_NotSupported;
  t.VectorCreate = t.VectorDestroy = t.VectorClone = t.VectorAddElement = t.VectorSetElement = hlp_NotSupported;
  t.VectorGetElement = t.VectorFreeParam = t.VectorLength = t.VectorToSOAPString = hlp_NotSupported;
  t.VectorFromSOAPString = hlp_NotSupported;
  t.CacheObjOpen = t.CacheObjClose = t.CacheOpen = t.CacheClose = t.CacheRead = t.CacheWrite = hlp_NotSupported;
  t.CacheUnlock = hlp_NotSupported;
  t.InetErrorQueueStart = t.InetErrorQueueEnd = t.InetErrorQueueFree = hlp_NotSupported;
  return t;
}

// Built at compile time, so the table is ready before any start-up code asks for it.
constexpr IInetspi kInetTable = hlp_Table();

}  // namespace

TAMR_ERROR tts_kx_inetspi_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_INET_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte of the version counts: 0x0501 is accepted as 1, while 0x0102 is refused as 2
  // and leaves *table null.
  if ((version & 0xff) > 1) return KX_INET_ERR_NOT_SUPPORTED;
  *table = &kInetTable;
  return 0;
}
