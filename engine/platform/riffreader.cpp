// RIFF-family chunk reader: one mapped window over broker data, a file or a
// memory buffer, a stack of open chunks, detachable chunk data and the
// string reads. Every offset and size is checked in 64-bit arithmetic
// against the enclosing chunk and against the bytes actually mapped.
#include "platform/riffreader.h"

#include <stdarg.h>
#include <stdint.h>

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

// Both log helpers below pass this record along, so trace lines and public messages carry the same
// module identity.
const ModInfo tts_kx_RiffReaderModule = {"RIFFREADER", "5.0", KX_MOD_RIFFREADER};
// The size here must follow ZmitriffChunkEntry: ObjOpenEx opens the chunk stack with this
// descriptor, and riff_loc_Top and riff_loc_Entry cast the element addresses straight back to that
// struct.
const VectorElemDesc tts_kx_ZMITRIFF_CHUNK_STACK_ELEM_IT = {(TAMR_U16)sizeof(ZmitriffChunkEntry), nullptr,
                                                            nullptr};

namespace {

constexpr TAMR_U32 RIFF_MIN_WINDOW = 32;  // consecutive small headers share one mapping
constexpr TAMR_U32 RIFF_HEADER = 8;
constexpr TAMR_U32 RIFF_FIRST_LEVEL = 12;  // after form header and form type
// Ends of ranges are summed in uint64_t and compared with this limit. A 32-bit sum would wrap:
// offset 0xfffffff0 plus 32 would become 16 and pass a bounds check.
constexpr uint64_t RIFF_MAX_OFFSET = 0xffffffffu;
constexpr TAMR_U32 RIFF_VERSION_TEXT = 16;  // 15 characters and the NUL

// Public messages.
enum : TAMR_U32 {
  RIFF_MSG_NO_MEMORY = 27000,
  RIFF_MSG_FILE_OPEN = 27002,
  RIFF_MSG_BAD_FORM = 27004,
  RIFF_MSG_FORM_TYPE = 27005,
  RIFF_MSG_NO_VERSION = 27006,
  RIFF_MSG_BAD_VERSION = 27008,
  RIFF_MSG_NEWER = 27009,
  RIFF_MSG_BAD_ID = 27011,
  RIFF_MSG_PAST_PARENT = 27012,
  RIFF_MSG_NO_CHUNK = 27013,
  RIFF_MSG_BAD_SCOPE = 27014,
  RIFF_MSG_CLOSE_NONE = 27015,
  RIFF_MSG_POP = 27016,
};

// Where the reader's bytes come from. Also the body of a detached chunk
// data handle, which owns the data handle and window copied into it.
struct RiffSource {
  // Gives access to the heap, log, broker and data class. SourceClose leaves it alone, so a chunk
  // data handle can still reach its heap through it.
  RsrcRecord *rsrc;
  TAMR_U16 kind;       // KX_RIFF_SOURCE_BROKER, _FILE or _MEMORY
  TAMR_U16 detached;   // handle and window now belong to a chunk data handle
  KxBrkData *brkData;  // broker data handle
  // Set for file sources, as brkData is for broker sources; both stay null for a memory buffer,
  // whose bytes are reached through the window alone.
  KxDataHandle *osData;
  const unsigned char *window;  // null when nothing is mapped
  TAMR_U32 winStart;
  // One past the last mapped offset. For a memory source the window spans the whole buffer, so
  // this equals the buffer size and winStart is 0.
  TAMR_U32 winEnd;
};

}  // namespace

// Reading state: the stack tells which chunks enclose the reader, position tells where the next
// header or data starts, and src tells which bytes are mapped. Opening a chunk pushes an entry and
// puts position on its data; closing pops the entry and moves position past the padded end.
// Mapping changes src but neither of the others, so a pointer handed out earlier may become
// invalid while the logical position stays the same.
struct zmitriff_reader {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  TAMR_U16 kind;  // 0 broker, 1 file, 4 memory
  // Decided from the first byte whenever the form header is read. It selects the mask for ids and
  // string characters; chunk sizes and string counts are read without it.
  TAMR_U16 scrambled;
  TAMR_U16 alignment;  // 0 until the family id is known
  TAMR_U16 quiet;      // kinds 2 and 3: opening failures stay out of the public log
  // The reader's own copy. Besides naming the file in messages, it is needed to open the data
  // again once a chunk data handle has taken the previous handle.
  char *name;
  // Owned by the reader. A failed FindChunk replaces it with a clone, so pointers to entries must
  // not be kept across that call.
  vector *stack;  // ZmitriffChunkEntry; entry 0 is the form
  RiffSource src;
  // Absolute offset in the data, not relative to the open chunk.
  TAMR_U32 position;
};

// Holds a full copy of the source taken by DetachChunkData. Releasing it needs no reader, because
// heap, log and broker are all reached through src.rsrc.
struct zmitriff_chunkdata {
  RiffSource src;
};

namespace {

// ---- Log ----

void riff_loc_Trace(KxLog *log, TAMR_U32 level, const char *format, ...) {
  // Without a log the message is dropped before the argument list is touched, so callers need no
  // check of their own.
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_RiffReaderModule, level, 0, format, args);
  va_end(args);
}

// The formats passed here are mostly key and value pairs run together, such as "%s%s" with "file"
// and the name. Arguments must keep that order, with the key before its value.
void riff_loc_Public(KxLog *log, TAMR_U32 id, const char *format, ...) {
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(log, &tts_kx_RiffReaderModule, id, format, args);
  va_end(args);
}

KxLog *riff_loc_Log(const zmitriff_reader *r) { return r->rsrc ? r->rsrc->pLog : nullptr; }

// ---- Broker data ----

KxBroker *riff_loc_Broker(const RiffSource *s) { return s->rsrc ? s->rsrc->pBroker : nullptr; }

// ---- Data source ----

TAMR_ERROR riff_loc_SourceOpenHandle(RiffSource *s, const char *name, TAMR_U16 quiet) {
  // The quiet flag reaches only the broker call. For files ObjOpenEx does the silencing itself, by
  // choosing a trace line instead of the public message.
  if (s->kind == KX_RIFF_SOURCE_BROKER)
    return tts_kx_brk_DataOpenEx(riff_loc_Broker(s), name, quiet ? 1 : 0, &s->brkData);
  return tts_kx_osspi_DataOpen(s->rsrc->pDataClass, s->rsrc->pHeap, name, &s->osData);
}

// False for a memory source and also after riff_loc_Map has dropped a detached handle; the latter
// is what makes the next mapping open the data again.
bool riff_loc_SourceHasHandle(const RiffSource *s) { return s->brkData != nullptr || s->osData != nullptr; }

// Releases the window of a broker or file source (never a memory buffer).
TAMR_ERROR riff_loc_SourceUnmap(RiffSource *s, KxLog *log) {
  if (s->window == nullptr || s->kind == KX_RIFF_SOURCE_MEMORY) return 0;
  riff_loc_Trace(log, 3, "Unmap %p (%u - %u)", (const void *)s->window, s->winStart, s->winEnd);
  TAMR_ERROR rc = s->kind == KX_RIFF_SOURCE_BROKER
                      ? tts_kx_brk_DataUnmap(riff_loc_Broker(s), s->brkData, s->window)
                      : tts_kx_osspi_DataUnmap(s->osData, s->window);
  // The window is forgotten even when the unmap call reports an error, so the same address is
  // never passed to unmap a second time. The error still goes back to the caller.
  s->window = nullptr;
  s->winStart = s->winEnd = 0;
  return rc;
}

// Closes whichever handle is set and keeps the first error. Both fields end up null whatever the
// calls answer, so repeating the call does nothing. The window must be unmapped before this, since
// unmapping needs the handle.
TAMR_ERROR riff_loc_SourceCloseHandle(RiffSource *s) {
  TAMR_ERROR rc = 0;
  if (s->brkData != nullptr) rc = tts_kx_brk_DataClose(riff_loc_Broker(s), s->brkData);
  if (s->osData != nullptr) {
    TAMR_ERROR e = tts_kx_osspi_DataClose(s->osData);
    if (rc == 0) rc = e;
  }
  s->brkData = nullptr;
  s->osData = nullptr;
  return rc;
}

// Window and handle released; a detached record releases nothing.
TAMR_ERROR riff_loc_SourceClose(RiffSource *s, KxLog *log) {
  // The detached flag means another record now owns this handle and window; closing them here
  // would pull the data from under the chunk data handle. A memory buffer belongs to the caller.
  if (s->detached || s->kind == KX_RIFF_SOURCE_MEMORY) return 0;
  TAMR_ERROR rc = riff_loc_SourceUnmap(s, log);
  TAMR_ERROR e = riff_loc_SourceCloseHandle(s);
  return rc != 0 ? rc : e;
}

// Narrows platform errors to the two outcomes callers tell apart: out of memory, which FindChunk
// passes on unchanged, and unreadable data.
TAMR_ERROR hlp_MapFailure(TAMR_ERROR e) {
  return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_RIFF_ERR_NO_MEMORY : KX_RIFF_ERR_DATA;
}

// Makes the window cover [offset, offset + n) and points at offset. A
// zero-byte request is served by any window that reaches the offset.
TAMR_ERROR riff_loc_Map(zmitriff_reader *r, TAMR_U32 offset, TAMR_U32 n, const unsigned char **pointer) {
  *pointer = nullptr;
  RiffSource *s = &r->src;
  // Computed in 64 bits, so a large size taken from a chunk header cannot wrap round to an end
  // that looks small.
  const uint64_t end = (uint64_t)offset + n;
  if (end > RIFF_MAX_OFFSET) return KX_RIFF_ERR_DATA;
  if (s->kind == KX_RIFF_SOURCE_MEMORY) {
    // The window of a memory source starts at offset 0, so the offset indexes it directly and
    // nothing is ever remapped.
    if (end > s->winEnd) return KX_RIFF_ERR_DATA;
    *pointer = s->window + offset;
    return 0;
  }
  // A detached window is not reused even when it covers the range, because the chunk data handle
  // may already have been released. With a window of 100 to 132, a request for 8 bytes at 116 ends
  // at 124 and is answered here, while one at 126 ends at 134 and needs a new mapping.
  if (!s->detached && s->window != nullptr && s->winStart <= offset && end <= s->winEnd) {
    *pointer = s->window + (offset - s->winStart);
    return 0;
  }
  KxLog *log = riff_loc_Log(r);
  if (s->detached) {
    // The old handle and window went with the chunk data handle.
    s->detached = 0;
    s->window = nullptr;
    s->winStart = s->winEnd = 0;
    s->brkData = nullptr;
    s->osData = nullptr;
  } else {
    // One window exists at a time. Pointers returned by earlier calls into the old window end
    // here, so callers must finish with them before asking for bytes elsewhere. An unmap error
    // does not stop the new mapping.
    riff_loc_SourceUnmap(s, log);
  }
  if (!riff_loc_SourceHasHandle(s)) {
    TAMR_ERROR rc = riff_loc_SourceOpenHandle(s, r->name, r->quiet);
    if (rc != 0) return hlp_MapFailure(rc);
  }
  // Small requests are widened, so an 8-byte header read at offset 100 asks for the range 100 to
  // 132. Larger requests are mapped at their exact size.
  TAMR_U32 size = n > RIFF_MIN_WINDOW ? n : RIFF_MIN_WINDOW;
  riff_loc_Trace(log, 3, "Map offset %u, %u bytes", offset, size);
  const void *p = nullptr;
  // size goes in as the wish and comes back as the bytes really mapped, which may be fewer near
  // the end of the data.
  TAMR_ERROR rc = s->kind == KX_RIFF_SOURCE_BROKER
                      ? tts_kx_brk_DataMapEx(riff_loc_Broker(s), s->brkData, offset, &size, &p)
                      : tts_kx_osspi_DataMap(s->osData, offset, &size, &p);
  if (rc != 0 || p == nullptr) return hlp_MapFailure(rc);
  s->window = static_cast<const unsigned char *>(p);
  s->winStart = offset;
  // The window end is held to the largest 32-bit offset, so that winEnd cannot wrap below
  // winStart.
  const uint64_t winEnd = (uint64_t)offset + size;
  s->winEnd = winEnd > RIFF_MAX_OFFSET ? (TAMR_U32)RIFF_MAX_OFFSET : (TAMR_U32)winEnd;
  // Falling short of the 32-byte minimum is fine as long as the n requested bytes are there. With
  // 10 bytes left, a header read of 8 succeeds and a request for 12 is undone and refused.
  if (size < n) {
    riff_loc_SourceUnmap(s, log);
    return KX_RIFF_ERR_DATA;
  }
  *pointer = s->window;
  return 0;
}

// ---- Small helpers ----

// Host-order loads from unaligned file data, composed so that the compiler
// makes single loads of them.
TAMR_U32 hlp_ReadU32(const unsigned char *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (TAMR_U32)p[0] << 24 | (TAMR_U32)p[1] << 16 | (TAMR_U32)p[2] << 8 | p[3];
#else
  return (TAMR_U32)p[3] << 24 | (TAMR_U32)p[2] << 16 | (TAMR_U32)p[1] << 8 | p[0];
#endif
}
// Used for the character count in front of prefixed strings. Host order is right because
// FamilyAlignment lets ObjOpenEx accept just the families written in the host's byte order.
TAMR_U16 hlp_ReadU16(const unsigned char *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (TAMR_U16)(p[0] << 8 | p[1]);
#else
  return (TAMR_U16)(p[1] << 8 | p[0]);
#endif
}

// Unscrambled files get mask 0, and XOR with 0 leaves a byte as it is, so readers apply the mask
// without asking which case they are in.
unsigned char hlp_Mask(const zmitriff_reader *r) { return r->scrambled ? KX_RIFF_SCRAMBLE_KEY : 0; }

// Letters, digits and the space may appear in an id; the space is needed for padded ids such as
// "IFF ". Anything else tells OpenChunk that it is not standing on a header.
bool hlp_IdChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

// Rounds an absolute offset up to the family's alignment: 13 with alignment 2 gives 14, and 16
// with alignment 4 stays 16. Alignment 0, before the family is known, counts as 1 and changes
// nothing.
TAMR_U32 hlp_RoundUp(TAMR_U32 offset, TAMR_U16 alignment) {
  const uint64_t a = alignment ? alignment : 1;
  const uint64_t v = ((uint64_t)offset + a - 1) / a * a;
  // An end at the top of the offset range stays there: nothing follows it.
  return v > RIFF_MAX_OFFSET ? (TAMR_U32)RIFF_MAX_OFFSET : (TAMR_U32)v;
}

TAMR_U32 riff_loc_Depth(const zmitriff_reader *r) { return tts_kx_vector_GetSize(r->stack); }

// Null when no chunk is open. The pointer leads into the stack, so it must not be used after a
// push or a pop.
ZmitriffChunkEntry *riff_loc_Top(const zmitriff_reader *r) {
  void *p = nullptr;
  if (!tts_kx_vector_StackTop(r->stack, &p)) return nullptr;
  return static_cast<ZmitriffChunkEntry *>(p);
}

// Index 0 is the form and index 1 the open first-level chunk; an index the vector refuses gives
// null.
ZmitriffChunkEntry *riff_loc_Entry(const zmitriff_reader *r, TAMR_U32 index) {
  void *p = nullptr;
  if (!tts_kx_vector_GetElemAt(r->stack, index, &p)) return nullptr;
  return static_cast<ZmitriffChunkEntry *>(p);
}

// Drops entries without touching position, so a caller must set the position itself and must read
// what it needs from the dropped entries first.
void riff_loc_PopTo(zmitriff_reader *r, TAMR_U32 depth) {
  while (riff_loc_Depth(r) > depth) tts_kx_vector_StackPop(r->stack);
}

// "maj.min.patch" of the packed request.
void hlp_VersionText(TAMR_U32 version, char *out) {
  char *p = out;
  // The major number sits in the lowest byte, the minor in the next and the patch in the third:
  // 0x00020105 gives "5.1.2".
  for (int part = 0; part < 3; ++part) {
    unsigned v = (version >> (8 * part)) & 0xff;
    char digits[3];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. The loop body runs at least
    // once so that 0 is written as "0", and three places are enough for a byte's largest value,
    // 255.
    do {
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = digits[--n];
    if (part < 2) *p++ = '.';
  }
  *p = 0;
}

// Decimal digits into *value; false without a digit. The text is short (15
// characters), so the value cannot overflow.
bool hlp_Number(const char *&p, TAMR_U32 *value) {
  if (*p < '0' || *p > '9') return false;
  TAMR_U32 v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (TAMR_U32)(*p++ - '0');
  *value = v;
  return true;
}

// "major.minor.patch", optionally followed by '.' and more.
bool hlp_ParseVersion(const char *text, TAMR_U32 *major, TAMR_U32 *minor, TAMR_U32 *patch) {
  const char *p = text;
  if (!hlp_Number(p, major) || *p++ != '.') return false;
  if (!hlp_Number(p, minor) || *p++ != '.') return false;
  if (!hlp_Number(p, patch)) return false;
  if (*p != 0 && *p != '.') return false;
  return *major > 0;
}

// Declared ahead because the version check opens and closes chunks itself. A successful open
// pushes one stack entry that riff_loc_CloseChunk has to pop again.
TAMR_ERROR riff_loc_OpenChunk(zmitriff_reader *r, char *id, TAMR_U32 *size, const void **data);
TAMR_ERROR riff_loc_CloseChunk(zmitriff_reader *r);

// The version list must be the next chunk; a file newer than `version` is
// refused. On success the reader stands after the list.
TAMR_ERROR riff_loc_CheckVersion(zmitriff_reader *r, TAMR_U32 version) {
  KxLog *log = riff_loc_Log(r);
  char id[5];
  TAMR_U32 size = 0;
  char text[RIFF_VERSION_TEXT] = {0};
  // The checks are chained through ok, so after the first failure no later step touches the
  // reader, and all failures end in the one message below. A LIST needs more than 4 bytes, as its
  // list type alone takes 4.
  bool ok =
      riff_loc_OpenChunk(r, id, &size, nullptr) == 0 && tts_kx_cstdlib_strcmp(id, "LIST") == 0 && size > 4;
  const unsigned char *p = nullptr;
  char listType[5];
  ok = ok && riff_loc_Map(r, r->position, 4, &p) == 0 &&
       tts_kx_zmitriff_reader_ReadFourCC(r, p, 4, 0, listType) == 0 &&
       tts_kx_cstdlib_strcmp(listType, "INFO") == 0;
  // The list type lies between the LIST header and its first child. The search then has to start
  // from the current position; KX_RIFF_FIND_CHILDREN would go back to the start of the list data,
  // onto the type.
  if (ok) r->position += 4;
  ok = ok && tts_kx_zmitriff_reader_FindChunk(r, "VERS", KX_RIFF_FIND_CHILDREN_FROM, &size, nullptr) == 0;
  if (ok) {
    // Only the text's room is mapped, whatever size the chunk claims.
    const TAMR_U32 n = size < RIFF_VERSION_TEXT ? size : RIFF_VERSION_TEXT;
    TAMR_U32 length = RIFF_VERSION_TEXT;
    // The earlier pointer is not reused, since the search may have moved the window. The
    // terminator must lie within the mapped n bytes, so a text of 16 or more characters counts as
    // no version.
    ok = n > 0 && riff_loc_Map(r, r->position, n, &p) == 0 &&
         tts_kx_zmitriff_reader_ReadStringZ(r, p, n, 0, text, &length) == 0;
  }
  if (!ok) {
    riff_loc_Public(log, RIFF_MSG_NO_VERSION, "%s%s", "file", r->name);
    return KX_RIFF_ERR_DATA;
  }
  TAMR_U32 major = 0, minor = 0, patch = 0;
  if (!hlp_ParseVersion(text, &major, &minor, &patch)) {
    riff_loc_Public(log, RIFF_MSG_BAD_VERSION, "%s%s", "version", text);
    return KX_RIFF_ERR_DATA;
  }
  const TAMR_U32 wantMajor = version & 0xff, wantMinor = (version >> 8) & 0xff,
                 wantPatch = (version >> 16) & 0xff;
  // Compares major, then minor, then patch. If 5.1.2 is requested, files 4.9.9, 5.0.9 and 5.1.2
  // are accepted and 5.1.3 is refused.
  const bool accepted = major < wantMajor || (major == wantMajor && minor < wantMinor) ||
                        (major == wantMajor && minor == wantMinor && patch <= wantPatch);
  if (!accepted) {
    char wanted[RIFF_VERSION_TEXT];
    hlp_VersionText(version, wanted);
    riff_loc_Public(log, RIFF_MSG_NEWER, "%s%s%s%s", "productVersion", wanted, "fileVersion", text);
    return KX_RIFF_ERR_DATA;
  }
  // Two chunks are open at this point, VERS inside LIST. The first close leaves VERS, the second
  // leaves LIST and puts the position on the first chunk after it.
  TAMR_ERROR rc = riff_loc_CloseChunk(r);
  if (rc == 0) rc = riff_loc_CloseChunk(r);
  return rc;
}

// ---- Chunks ----

TAMR_ERROR riff_loc_OpenChunk(zmitriff_reader *r, char *id, TAMR_U32 *size, const void **data) {
  // Reads the header at the position, checks it against the parent, and pushes the entry as the
  // last step that can fail. The outputs id and size are filled only after that push, and an error
  // leaves the stack as it was.
  id[0] = 0;
  *size = 0;
  if (data) *data = nullptr;
  KxLog *log = riff_loc_Log(r);
  const TAMR_U32 depth = riff_loc_Depth(r);
  const ZmitriffChunkEntry *parent = depth > 0 ? riff_loc_Top(r) : nullptr;
  const unsigned char *p = nullptr;
  TAMR_ERROR rc;
  // With nothing open the chunk can only be the form, so reading starts at offset 0 wherever the
  // position stood. The first byte also settles scrambling, which must be known before the id is
  // unmasked.
  if (parent == nullptr) {
    rc = riff_loc_Map(r, 0, RIFF_HEADER, &p);
    if (rc != 0) return rc;
    r->position = 0;
    r->scrambled = (p[0] == ('R' ^ KX_RIFF_SCRAMBLE_KEY) || p[0] == ('I' ^ KX_RIFF_SCRAMBLE_KEY)) ? 1 : 0;
  } else {
    // A header needs 8 bytes inside the parent. With a parent end of 100, position 92 is still
    // read and 93 means no more chunks. This is also the normal end of a search, so it is traced
    // and not reported publicly.
    if ((uint64_t)r->position + RIFF_HEADER > parent->u32End) {
      riff_loc_Trace(log, 3, "Chunk open failed: no more chunks");
      return KX_RIFF_ERR_NOT_FOUND;
    }
    rc = riff_loc_Map(r, r->position, RIFF_HEADER, &p);
    if (rc != 0) return rc;
  }
  const TAMR_U32 header = r->position;
  char found[5];
  // The four id characters are unmasked one by one; the size behind them is stored unmasked.
  const unsigned char mask = hlp_Mask(r);
  bool goodId = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = (unsigned char)(p[i] ^ mask);
    found[i] = (char)c;
    goodId = goodId && hlp_IdChar(c);
  }
  found[4] = 0;
  const TAMR_U32 chunkSize = hlp_ReadU32(p + 4);
  r->position = header + RIFF_HEADER;
  if (!goodId) {
    if (parent == nullptr) {
      riff_loc_Public(log, RIFF_MSG_BAD_FORM, "%s%s", "file", r->name);
    } else {
      riff_loc_Public(log, RIFF_MSG_BAD_ID, "%s%s%s%s%s%u", "file", r->name, "parentChunk", parent->id,
                      "fileOffset", header);
    }
    return KX_RIFF_ERR_DATA;
  }
  const TAMR_U32 start = r->position;
  uint64_t end = (uint64_t)start + chunkSize;
  if (parent != nullptr) {
    // A child may end exactly at its parent's end. Keeping children inside their parents lets the
    // later range checks look at the top entry alone.
    if (end > parent->u32End) {
      riff_loc_Public(log, RIFF_MSG_PAST_PARENT, "%s%s%s%s", "file", r->name, "chunk", found);
      return KX_RIFF_ERR_DATA;
    }
  } else if (r->src.kind == KX_RIFF_SOURCE_MEMORY) {
    // The buffer's size is known: a form claiming more is truncated.
    if (end > r->src.winEnd) {
      riff_loc_Public(log, RIFF_MSG_BAD_FORM, "%s%s", "file", r->name);
      return KX_RIFF_ERR_DATA;
    }
  } else if (end > RIFF_MAX_OFFSET) {
    // Beyond what 32-bit offsets reach; reads past the data fail when mapped.
    end = RIFF_MAX_OFFSET;
  }
  const unsigned char *d = nullptr;
  // Mapping the data comes before the push, so a chunk whose bytes cannot be mapped is not left
  // open. Callers that pass no data pointer avoid mapping the whole chunk.
  if (data) {
    rc = riff_loc_Map(r, start, chunkSize, &d);
    if (rc != 0) return rc;
  }
  ZmitriffChunkEntry entry = {};
  for (int i = 0; i < 5; ++i) entry.id[i] = found[i];
  entry.u32Start = start;
  // The end excludes the padding; riff_loc_CloseChunk adds that when it works out the next
  // position.
  entry.u32End = (TAMR_U32)end;
  // Adding may move the stack's storage, so parent must not be read from here on.
  if (!tts_kx_vector_Add(r->stack, &entry)) {
    riff_loc_Public(log, RIFF_MSG_NO_MEMORY, "");
    return KX_RIFF_ERR_NO_MEMORY;
  }
  for (int i = 0; i < 5; ++i) id[i] = found[i];
  *size = chunkSize;
  if (data) *data = d;
  return 0;
}

// Leaves the innermost chunk from wherever the reader stands; unread data is skipped because the
// next position comes from the chunk's end, not from the current position. Closing the form
// empties the stack, and the next open then starts over at offset 0.
TAMR_ERROR riff_loc_CloseChunk(zmitriff_reader *r) {
  const ZmitriffChunkEntry *top = riff_loc_Top(r);
  if (top == nullptr) {
    riff_loc_Public(riff_loc_Log(r), RIFF_MSG_CLOSE_NONE, "%s%s", "file", r->name);
    return KX_RIFF_ERR_FAILED;
  }
  // Has to be worked out before the pop, since top points at the entry being removed. A chunk
  // ending at 101 in a 2-byte aligned family puts the next header at 102.
  const TAMR_U32 next = hlp_RoundUp(top->u32End, r->alignment);
  if (!tts_kx_vector_StackPop(r->stack)) {
    riff_loc_Public(riff_loc_Log(r), RIFF_MSG_POP, "%s%s", "file", r->name);
    return KX_RIFF_ERR_INVALID_HANDLE;
  }
  r->position = next;
  return 0;
}

// Moves to the starting point the scope names, then opens and closes siblings until an id matches,
// leaving the match open. It disturbs the stack and the position on failure; the public FindChunk
// restores them. At least one chunk must be open, as the children scope reads the top entry.
TAMR_ERROR riff_loc_Find(zmitriff_reader *r, const char *id, TAMR_U16 scope, TAMR_U32 *size) {
  switch (scope) {
    case KX_RIFF_FIND_FROM_FIRST:
      // Keeps the form open and goes back to the chunk right after the form type.
      riff_loc_PopTo(r, 1);
      r->position = RIFF_FIRST_LEVEL;
      break;
    case KX_RIFF_FIND_NEXT_FIRST:
      // Skips the rest of the open first-level chunk, however deep the reader is inside it. If
      // only the form is open, the search simply goes on from the current position.
      if (riff_loc_Depth(r) >= 2) {
        r->position = hlp_RoundUp(riff_loc_Entry(r, 1)->u32End, r->alignment);
        riff_loc_PopTo(r, 1);
      }
      break;
    case KX_RIFF_FIND_CHILDREN:
      r->position = riff_loc_Top(r)->u32Start;
      break;
    case KX_RIFF_FIND_CHILDREN_FROM:
      break;
    default:
      riff_loc_Public(riff_loc_Log(r), RIFF_MSG_BAD_SCOPE, "%s%s", "chunk", id);
      return KX_RIFF_ERR_INVALID_ARG;
  }
  for (;;) {
    char found[5];
    // Each round moves the position on by at least the 8 header bytes, even for empty chunks, so
    // the loop ends at the latest when the parent has no room for another header.
    TAMR_ERROR rc = riff_loc_OpenChunk(r, found, size, nullptr);
    if (rc != 0) return rc;
    if (tts_kx_cstdlib_strcmp(found, id) == 0) return 0;
    rc = riff_loc_CloseChunk(r);
    if (rc != 0) return rc;
  }
}

}  // namespace

// ---- Open and close ----

TAMR_ERROR tts_kx_zmitriff_reader_ObjOpenEx(KX_HRESOURCE hRsrc, TAMR_U16 kind, const char *name,
                                            const void *buffer, TAMR_U32 size, char *formType,
                                            TAMR_U32 version, zmitriff_reader **reader) {
  // Opens the data source first, then builds the reader around it, then reads the form header,
  // form type and, where required, the version list. Until src is copied into the reader the local
  // record must be closed on failure; after that ObjClose does the whole cleanup.
  if (reader) *reader = nullptr;
  if (kind > KX_RIFF_SOURCE_MEMORY || name == nullptr || name[0] == 0 || formType == nullptr ||
      reader == nullptr)
    return KX_RIFF_ERR_INVALID_ARG;
  // Broker data must be opened with an expected form type. For a file or memory source an empty
  // formType asks for the type found, which is written back, so the buffer needs room for 5
  // characters.
  if ((kind == KX_RIFF_SOURCE_BROKER || kind == KX_RIFF_SOURCE_BROKER_QUIET) && formType[0] == 0)
    return KX_RIFF_ERR_INVALID_ARG;
  if (kind == KX_RIFF_SOURCE_MEMORY && (buffer == nullptr || size == 0)) return KX_RIFF_ERR_INVALID_ARG;
  RsrcRecord *rec = nullptr;
  TAMR_ERROR rc = tts_kx_InitRsrcFunction(hRsrc, &rec);
  if (rc != 0) return rc;
  // The quiet kinds are folded into their plain kinds, so the rest of the code has three sources
  // to deal with; the difference survives in quiet.
  TAMR_U16 stored = kind;
  if (kind == KX_RIFF_SOURCE_BROKER_QUIET) stored = KX_RIFF_SOURCE_BROKER;
  if (kind == KX_RIFF_SOURCE_FILE_QUIET) stored = KX_RIFF_SOURCE_FILE;
  const TAMR_U16 quiet = kind == KX_RIFF_SOURCE_BROKER_QUIET || kind == KX_RIFF_SOURCE_FILE_QUIET;
  KxLog *log = rec->pLog;
  riff_loc_Trace(log, 4, "zmitriff_reader_ObjOpen : Begin (%d, %s, %s, [%u.%u.%u])", (int)stored, name,
                 formType, version & 0xff, (version >> 8) & 0xff, (version >> 16) & 0xff);

  RiffSource src = {};
  src.rsrc = rec;
  src.kind = stored;
  if (stored == KX_RIFF_SOURCE_MEMORY) {
    src.window = static_cast<const unsigned char *>(buffer);
    src.winStart = 0;
    src.winEnd = size;
  } else {
    rc = riff_loc_SourceOpenHandle(&src, name, quiet);
    if (rc != 0) {
      if (stored == KX_RIFF_SOURCE_FILE && !quiet) {
        riff_loc_Public(log, RIFF_MSG_FILE_OPEN, "%s%s%s%x", "file", name, "wzerror", rc);
      } else if (stored == KX_RIFF_SOURCE_FILE) {
        riff_loc_Trace(log, 4, "osspi_DataOpen failed for %s, %x", name, rc);
      }
      riff_loc_Trace(log, 4, "zmitriff_reader_ObjOpen : End (%x, %p)", rc, (void *)nullptr);
      return rc;
    }
  }

  auto *r = tts_kx_heap_New<zmitriff_reader>(rec->pHeap);
  const size_t nameLen = tts_kx_cstdlib_strlen(name);
  char *nameCopy = r ? static_cast<char *>(tts_kx_heap_Alloc(rec->pHeap, nameLen + 1)) : nullptr;
  vector *stack = nullptr;
  // The two allocations and the vector depend on each other in turn, so a null stack covers a
  // failure at any of the three steps.
  if (nameCopy) tts_kx_vector_ObjOpen(rec->pHeap, 4, &stack, tts_kx_ZMITRIFF_CHUNK_STACK_ELEM_IT);
  if (stack == nullptr) {
    tts_kx_heap_Free(rec->pHeap, nameCopy);
    tts_kx_heap_Free(rec->pHeap, r);
    riff_loc_SourceClose(&src, log);
    riff_loc_Public(log, RIFF_MSG_NO_MEMORY, "");
    riff_loc_Trace(log, 4, "zmitriff_reader_ObjOpen : End (%x, %p)", KX_RIFF_ERR_NO_MEMORY, (void *)nullptr);
    return KX_RIFF_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(nameCopy, name, nameLen + 1);
  r->hRsrc = hRsrc;
  r->rsrc = rec;
  r->kind = stored;
  r->quiet = quiet;
  r->name = nameCopy;
  r->stack = stack;
  // From here on the reader owns the handle. The local copy must not be closed any more, or the
  // handle would be closed twice.
  r->src = src;

  char id[5];
  TAMR_U32 formSize = 0;
  rc = riff_loc_OpenChunk(r, id, &formSize, nullptr);
  const unsigned char *p = nullptr;
  if (rc == 0) {
    rc = riff_loc_Map(r, RIFF_HEADER, 4, &p);
    if (rc == KX_RIFF_ERR_DATA) riff_loc_Public(log, RIFF_MSG_BAD_FORM, "%s%s", "file", r->name);
  }
  if (rc == 0) {
    // Alignment must be set before the version check, because closing the version chunks rounds
    // their ends with it. A result of 0 means an unknown family or one in the other byte order.
    r->alignment = tts_kx_zmitriff_FamilyAlignment(id, tts_kx_zmitriff_HostIsBigEndian());
    char type[5];
    if (r->alignment == 0 || tts_kx_zmitriff_reader_ReadFourCC(r, p, formSize, 0, type) != 0) {
      riff_loc_Public(log, RIFF_MSG_BAD_FORM, "%s%s", "file", r->name);
      rc = KX_RIFF_ERR_DATA;
    } else if (formType[0] != 0 && tts_kx_cstdlib_strcmp(formType, type) != 0) {
      riff_loc_Public(log, RIFF_MSG_FORM_TYPE, "%s%s", "file", r->name);
      rc = KX_RIFF_ERR_DATA;
    } else {
      if (formType[0] == 0) tts_kx_cstdlib_memcpy(formType, type, 5);
      r->position = RIFF_FIRST_LEVEL;
    }
  }
  // Broker data always has its version checked. A file or memory source is checked when the
  // requested major number is not 0, so version 0 opens those without a version list.
  if (rc == 0 && (stored == KX_RIFF_SOURCE_BROKER || (version & 0xff) != 0))
    rc = riff_loc_CheckVersion(r, version);
  if (rc != 0) {
    tts_kx_zmitriff_reader_ObjClose(r);
    r = nullptr;
  }
  *reader = r;
  riff_loc_Trace(log, 4, "zmitriff_reader_ObjOpen : End (%x, %p)", rc, (void *)r);
  return rc;
}

// Passes no buffer, so KX_RIFF_SOURCE_MEMORY is refused through this entry; memory readers have to
// use ObjOpenEx.
TAMR_ERROR tts_kx_zmitriff_reader_ObjOpen(KX_HRESOURCE hRsrc, TAMR_U16 kind, const char *name, char *formType,
                                          TAMR_U32 version, zmitriff_reader **reader) {
  return tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, kind, name, nullptr, 0, formType, version, reader);
}

// Frees the reader even when closing the source fails, and returns that error for information
// only. Chunk data detached earlier stays valid, as the reader no longer owns its handle. The log
// and heap pointers are fetched first because both are needed while the reader is being freed.
TAMR_ERROR tts_kx_zmitriff_reader_ObjClose(zmitriff_reader *reader) {
  if (reader == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_ObjClose : Begin (%p)", (void *)reader);
  const TAMR_ERROR rc = riff_loc_SourceClose(&reader->src, log);
  KxHeap *heap = reader->rsrc->pHeap;
  tts_kx_heap_Free(heap, reader->name);
  tts_kx_vector_ObjClose(reader->stack);
  // The data handle is gone whatever its close answered, so the reader goes
  // too; keeping it would only leak it.
  tts_kx_heap_Free(heap, reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_ObjClose : End (%x)", rc);
  return rc;
}

// ---- Chunks ----

TAMR_ERROR tts_kx_zmitriff_reader_OpenChunk(zmitriff_reader *reader, char *id, TAMR_U32 *size,
                                            const void **data) {
  // Outputs are cleared before the arguments are checked, so a caller that ignores the return code
  // does not see old values. The size reported is the size in the header, without padding.
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (id) id[0] = 0;
  if (reader == nullptr || id == nullptr || size == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_OpenChunk : Begin (%p)", (void *)reader);
  const TAMR_ERROR rc = riff_loc_OpenChunk(reader, id, size, data);
  riff_loc_Trace(log, 4, "zmitriff_reader_OpenChunk : End (%x, %s, %u, %p)", rc, id, *size,
                 data ? *data : (const void *)nullptr);
  return rc;
}

// A null reader is refused here; closing with no chunk open is reported publicly by
// riff_loc_CloseChunk.
TAMR_ERROR tts_kx_zmitriff_reader_CloseChunk(zmitriff_reader *reader) {
  if (reader == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_CloseChunk : Begin (%p)", (void *)reader);
  const TAMR_ERROR rc = riff_loc_CloseChunk(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_CloseChunk : End (%x)", rc);
  return rc;
}

// All or nothing: on success the found chunk is open with the position at its data, and on failure
// stack and position are as before the call. The mapped window is not restored, so pointers
// obtained earlier must be taken as invalid in both cases.
TAMR_ERROR tts_kx_zmitriff_reader_FindChunk(zmitriff_reader *reader, const char *id, TAMR_U16 scope,
                                            TAMR_U32 *size, const void **data) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (reader == nullptr || id == nullptr || size == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_FindChunk : Begin (%p, %s, %u)", (void *)reader, id,
                 (unsigned)scope);
  if (riff_loc_Depth(reader) == 0) {
    riff_loc_Public(log, RIFF_MSG_NO_CHUNK, "%s%s", "chunk", id);
    riff_loc_Trace(log, 4, "zmitriff_reader_FindChunk : End (%x, %u, %p)", KX_RIFF_ERR_INVALID_ARG, 0u,
                   (void *)nullptr);
    return KX_RIFF_ERR_INVALID_ARG;
  }
  vector *saved = nullptr;
  // The copy is made before the search because riff_loc_Find pops entries that could not be
  // rebuilt afterwards.
  if (!tts_kx_vector_ObjClone(reader->stack, &saved)) {
    riff_loc_Public(log, RIFF_MSG_NO_MEMORY, "");
    riff_loc_Trace(log, 4, "zmitriff_reader_FindChunk : End (%x, %u, %p)", KX_RIFF_ERR_NO_MEMORY, 0u,
                   (void *)nullptr);
    return KX_RIFF_ERR_NO_MEMORY;
  }
  const TAMR_U32 savedPosition = reader->position;
  TAMR_U32 found = 0;
  TAMR_ERROR rc = riff_loc_Find(reader, id, scope, &found);
  const unsigned char *p = nullptr;
  // The top entry is now the chunk just found. If its data cannot be mapped the whole search
  // counts as failed and is rolled back.
  if (rc == 0 && data) rc = riff_loc_Map(reader, riff_loc_Top(reader)->u32Start, found, &p);
  if (rc == 0) {
    tts_kx_vector_ObjClose(saved);
    *size = found;
    if (data) *data = p;
  } else {
    tts_kx_vector_ObjClose(reader->stack);
    reader->stack = saved;
    reader->position = savedPosition;
    // Apart from lack of memory, search errors are reported as not found, including damaged
    // headers and an unknown scope; the log messages tell them apart.
    rc = rc == KX_RIFF_ERR_NO_MEMORY ? KX_RIFF_ERR_NO_MEMORY : KX_RIFF_ERR_NOT_FOUND;
  }
  riff_loc_Trace(log, 4, "zmitriff_reader_FindChunk : End (%x, %u, %p)", rc, *size,
                 data ? *data : (const void *)nullptr);
  return rc;
}

// Returns count bytes at the current position without advancing it; Seek moves on. The bytes are
// as stored, still scrambled if the file is, and the pointer holds until a later call moves the
// window.
TAMR_ERROR tts_kx_zmitriff_reader_GetChunkData(zmitriff_reader *reader, TAMR_U32 count, const void **data) {
  if (data) *data = nullptr;
  if (reader == nullptr || data == nullptr || count == 0) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_GetChunkData : Begin (%p, %u)", (void *)reader, count);
  TAMR_ERROR rc = KX_RIFF_ERR_STATE;
  // After a detach the window field is still set, so this test passes and riff_loc_Map opens the
  // data afresh.
  if (reader->src.window != nullptr) {
    const unsigned char *p = nullptr;
    rc = riff_loc_Map(reader, reader->position, count, &p);
    *data = p;
  }
  riff_loc_Trace(log, 4, "zmitriff_reader_GetChunkData : End (%x, %p)", rc, *data);
  return rc;
}

// Hands the rest of the open chunk to a handle that lives independently of the reader. The reader
// keeps its stack and position and opens a new data handle by name at its next mapping.
TAMR_ERROR tts_kx_zmitriff_reader_DetachChunkData(zmitriff_reader *reader, zmitriff_chunkdata **handle,
                                                  const void **data) {
  if (handle) *handle = nullptr;
  if (data) *data = nullptr;
  if (reader == nullptr || handle == nullptr || data == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_DetachChunkData : Begin (%p)", (void *)reader);
  TAMR_ERROR rc = 0;
  zmitriff_chunkdata *h = nullptr;
  const unsigned char *p = nullptr;
  RiffSource *s = &reader->src;
  if (s->window == nullptr) {
    // The handle record is allocated before anything is mapped or frozen, so running out of memory
    // here leaves the source untouched.
    rc = KX_RIFF_ERR_STATE;
  } else if ((h = tts_kx_heap_New<zmitriff_chunkdata>(reader->rsrc->pHeap)) == nullptr) {
    riff_loc_Public(log, RIFF_MSG_NO_MEMORY, "");
    rc = KX_RIFF_ERR_NO_MEMORY;
  } else if (riff_loc_Depth(reader) == 0) {
    riff_loc_Public(log, RIFF_MSG_NO_CHUNK, "%s%s", "file", reader->name);
    rc = KX_RIFF_ERR_FAILED;
  } else {
    const ZmitriffChunkEntry *top = riff_loc_Top(reader);
    // After the padding of a closed child the position may stand past an
    // odd end: nothing is left then.
    const TAMR_U32 start = reader->position < top->u32End ? reader->position : top->u32End;
    rc = riff_loc_Map(reader, start, top->u32End - start, &p);
    if (rc == 0 && s->kind != KX_RIFF_SOURCE_MEMORY) {
      TAMR_ERROR frozen = s->kind == KX_RIFF_SOURCE_BROKER
                              ? tts_kx_brk_DataFreeze(riff_loc_Broker(s), s->brkData)
                              : tts_kx_osspi_DataFreeze(s->osData);
      // A source that does not support freezing is accepted as it is; other freeze errors make the
      // detach fail.
      if (frozen != 0 && tts_kx_err_Cause(frozen) != KX_ERR_NOT_SUPPORTED) {
        // A frozen handle maps no more windows: give it up and start afresh.
        riff_loc_SourceClose(s, log);
        rc = hlp_MapFailure(frozen);
      }
    }
    if (rc == 0) {
      h->src = *s;
      // Exactly one record may close the handle. The copy is marked as owner and the reader as
      // detached; for memory sources neither closes anything, so the reader goes on using the
      // buffer.
      h->src.detached = 0;
      if (s->kind != KX_RIFF_SOURCE_MEMORY) s->detached = 1;
    }
  }
  if (rc != 0) {
    if (h) tts_kx_heap_Free(reader->rsrc->pHeap, h);
    h = nullptr;
    p = nullptr;
  }
  *handle = h;
  *data = p;
  riff_loc_Trace(log, 4, "zmitriff_reader_DetachChunkData : End (%x, %p, %p)", rc, (void *)h,
                 (const void *)p);
  return rc;
}

// Unmaps and closes what the detach moved into the handle, then frees the handle even if closing
// failed, so it must not be used again whatever the result. For a memory source just the handle
// goes and the caller's buffer stays.
TAMR_ERROR tts_kx_zmitriff_reader_ReleaseChunkData(zmitriff_chunkdata *handle) {
  if (handle == nullptr || handle->src.window == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = handle->src.rsrc->pLog;
  riff_loc_Trace(log, 4, "zmitriff_reader_ReleaseChunkData : Begin (%p)", (void *)handle);
  const TAMR_ERROR rc = riff_loc_SourceClose(&handle->src, log);
  tts_kx_heap_Free(handle->src.rsrc->pHeap, handle);
  riff_loc_Trace(log, 4, "zmitriff_reader_ReleaseChunkData : End (%x)", rc);
  return rc;
}

// ---- Strings ----

TAMR_ERROR tts_kx_zmitriff_reader_ReadFourCC(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                             TAMR_U32 offset, char *fourCC) {
  // Needs room for 5 characters in fourCC and 4 bytes of data from offset on: with size 12, offset
  // 8 is the last one accepted. The characters are unmasked but not checked against the id
  // alphabet.
  if (fourCC) fourCC[0] = 0;
  if (reader == nullptr || data == nullptr || fourCC == nullptr || (uint64_t)offset + 4 > size)
    return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_ReadFourCC : Begin (%p, %p, %u, %u)", (void *)reader, data, size,
                 offset);
  const unsigned char *p = static_cast<const unsigned char *>(data) + offset;
  const unsigned char mask = hlp_Mask(reader);
  for (int i = 0; i < 4; ++i) fourCC[i] = (char)(p[i] ^ mask);
  fourCC[4] = 0;
  riff_loc_Trace(log, 4, "zmitriff_reader_ReadFourCC : End (%x, %s)", 0u, fourCC);
  return 0;
}

namespace {

// Shared tail of the string reads: checks the capacity and copies `count`
// characters of `unit` bytes each (unscrambled) and the terminator.
TAMR_ERROR hlp_CopyString(const zmitriff_reader *r, const unsigned char *from, TAMR_U32 count, unsigned unit,
                          void *buffer, TAMR_U32 *length) {
  // length carries the capacity in and the needed size out, both in characters including the
  // terminator. For "abc" a capacity of 3 fails and reports 4, so a caller may ask with capacity 0
  // and then allocate.
  const TAMR_U32 capacity = *length;
  *length = count + 1;
  if (capacity < count + 1) {
    // Leaves an empty string in a buffer that is too short but has room for one character.
    if (capacity > 0) tts_kx_cstdlib_memset(buffer, 0, unit);
    return KX_RIFF_ERR_BUFFER_TOO_SMALL;
  }
  unsigned char *to = static_cast<unsigned char *>(buffer);
  const unsigned char mask = hlp_Mask(r);
  const size_t bytes = (size_t)count * unit;
  for (size_t i = 0; i < bytes; ++i) to[i] = (unsigned char)(from[i] ^ mask);
  tts_kx_cstdlib_memset(to + bytes, 0, unit);
  return 0;
}

// A null buffer is allowed when the capacity is 0, which is how a caller asks for the length.
bool hlp_StringArgsBad(const zmitriff_reader *r, const void *data, const void *buffer,
                       const TAMR_U32 *length) {
  return r == nullptr || data == nullptr || length == nullptr || (*length != 0 && buffer == nullptr);
}

// Terminated strings: the terminator (`unit` bytes all equal to the mask)
// must lie inside the data.
TAMR_ERROR hlp_ReadTerminated(const zmitriff_reader *r, const void *data, TAMR_U32 size, TAMR_U32 offset,
                              unsigned unit, void *buffer, TAMR_U32 *length) {
  if (hlp_StringArgsBad(r, data, buffer, length) || offset > size) {
    if (length) *length = 0;
    return KX_RIFF_ERR_INVALID_ARG;
  }
  const unsigned char *p = static_cast<const unsigned char *>(data) + offset;
  const unsigned char mask = hlp_Mask(r);
  // Whole characters only: 7 bytes hold three 2-byte characters and the odd byte is ignored. Since
  // count stays below room, count + 1 cannot overflow later.
  const TAMR_U32 room = (size - offset) / unit;
  TAMR_U32 count = 0;
  for (;; ++count) {
    if (count >= room) {
      *length = 0;
      return KX_RIFF_ERR_DATA;
    }
    const unsigned char *c = p + (size_t)count * unit;
    bool end = true;
    // The terminator is scrambled like the text, so a zero character appears as the mask in each
    // of its bytes. Comparing raw bytes finds it without unmasking.
    for (unsigned b = 0; b < unit; ++b) end = end && c[b] == mask;
    if (end) break;
  }
  return hlp_CopyString(r, p, count, unit, buffer, length);
}

// Prefixed strings: a u16 count and that many characters.
TAMR_ERROR hlp_ReadPrefixed(const zmitriff_reader *r, const void *data, TAMR_U32 size, TAMR_U32 offset,
                            unsigned unit, void *buffer, TAMR_U32 *length) {
  if (hlp_StringArgsBad(r, data, buffer, length) || (uint64_t)offset + 2 > size) {
    if (length) *length = 0;
    return KX_RIFF_ERR_INVALID_ARG;
  }
  const unsigned char *p = static_cast<const unsigned char *>(data) + offset;
  // The count is in characters, not bytes: a count of 3 with 2-byte characters takes 2 + 6 = 8
  // bytes in all.
  const TAMR_U32 count = hlp_ReadU16(p);
  // When the text runs past the data, length still reports what the prefix asks for, unlike the
  // terminated read, which reports 0.
  if ((uint64_t)offset + 2 + (uint64_t)count * unit > size) {
    *length = count + 1;
    return KX_RIFF_ERR_DATA;
  }
  return hlp_CopyString(r, p + 2, count, unit, buffer, length);
}

// Common signature of the two string readers, so that one wrapper can trace the four public string
// functions.
typedef TAMR_ERROR (*StringRead)(const zmitriff_reader *, const void *, TAMR_U32, TAMR_U32, unsigned, void *,
                                 TAMR_U32 *);

// Allows a null reader and a null length, because the arguments are checked inside read; the trace
// must not rely on them.
TAMR_ERROR riff_loc_TracedString(const zmitriff_reader *r, const char *name, StringRead read,
                                 const void *data, TAMR_U32 size, TAMR_U32 offset, unsigned unit,
                                 void *buffer, TAMR_U32 *length) {
  KxLog *log = r ? riff_loc_Log(r) : nullptr;
  riff_loc_Trace(log, 4, "zmitriff_reader_%s : Begin (%p, %p, %u, %u)", name, (const void *)r, data, size,
                 offset);
  const TAMR_ERROR rc = read(r, data, size, offset, unit, buffer, length);
  riff_loc_Trace(log, 4, "zmitriff_reader_%s : End (%x, %u)", name, rc, length ? *length : 0u);
  return rc;
}

}  // namespace

// One-byte characters up to a terminator inside the data.
TAMR_ERROR tts_kx_zmitriff_reader_ReadStringZ(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                              TAMR_U32 offset, char *buffer, TAMR_U32 *length) {
  return riff_loc_TracedString(reader, "ReadStringZ", hlp_ReadTerminated, data, size, offset, 1, buffer,
                               length);
}

// One-byte characters behind a 16-bit count; despite its name the buffer is not wide.
TAMR_ERROR tts_kx_zmitriff_reader_ReadStringW(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                              TAMR_U32 offset, char *buffer, TAMR_U32 *length) {
  return riff_loc_TracedString(reader, "ReadStringW", hlp_ReadPrefixed, data, size, offset, 1, buffer,
                               length);
}

// Two-byte characters up to a two-byte terminator. Capacity and length count characters, not
// bytes.
TAMR_ERROR tts_kx_zmitriff_reader_ReadWStringZ(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                               TAMR_U32 offset, TAMR_U16 *buffer, TAMR_U32 *length) {
  return riff_loc_TracedString(reader, "ReadWStringZ", hlp_ReadTerminated, data, size, offset, 2, buffer,
                               length);
}

// Two-byte characters behind a 16-bit count. They are copied in the file's byte order, which is
// the host's for a reader that opened.
TAMR_ERROR tts_kx_zmitriff_reader_ReadWStringW(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                               TAMR_U32 offset, TAMR_U16 *buffer, TAMR_U32 *length) {
  return riff_loc_TracedString(reader, "ReadWStringW", hlp_ReadPrefixed, data, size, offset, 2, buffer,
                               length);
}

// ---- Position and state ----

namespace {

// KX_RIFF_SEEK_SET takes an absolute data offset, not one relative to the chunk, and refuses
// negative values. The target must lie within the innermost open chunk, its end included. In a
// chunk from 92 to 120 with the position at 100, a relative move of -8 works and -9 is refused.
// Nothing is mapped here.
TAMR_ERROR riff_loc_Seek(zmitriff_reader *reader, TAMR_S32 offset, TAMR_U16 whence) {
  int64_t target;
  if (whence == KX_RIFF_SEEK_SET && offset >= 0) {
    target = offset;
  } else if (whence == KX_RIFF_SEEK_CUR) {
    target = (int64_t)reader->position + offset;
  } else {
    return KX_RIFF_ERR_INVALID_ARG;
  }
  const ZmitriffChunkEntry *top = riff_loc_Top(reader);
  if (top == nullptr) return KX_RIFF_ERR_STATE;
  if (target < (int64_t)top->u32Start || target > (int64_t)top->u32End) return KX_RIFF_ERR_INVALID_ARG;
  reader->position = (TAMR_U32)target;
  return 0;
}

}  // namespace

// On failure the position is unchanged, and the end trace shows it.
TAMR_ERROR tts_kx_zmitriff_reader_Seek(zmitriff_reader *reader, TAMR_S32 offset, TAMR_U16 whence) {
  if (reader == nullptr) return KX_RIFF_ERR_INVALID_ARG;
  KxLog *log = riff_loc_Log(reader);
  riff_loc_Trace(log, 4, "zmitriff_reader_Seek : Begin (%p, %d, %u)", (void *)reader, (int)offset,
                 (unsigned)whence);
  const TAMR_ERROR rc = riff_loc_Seek(reader, offset, whence);
  riff_loc_Trace(log, 4, "zmitriff_reader_Seek : End (%x, %u)", rc, reader->position);
  return rc;
}

// Counts the form, so it is 1 after a successful open and 2 inside a first-level chunk.
TAMR_U32 tts_kx_zmitriff_reader_GetChunkDepth(const zmitriff_reader *reader) {
  return reader ? riff_loc_Depth(reader) : 0;
}

TAMR_U32 tts_kx_zmitriff_reader_GetPosition(const zmitriff_reader *reader) {
  return reader ? reader->position : 0;
}

// 1 when the form header was found scrambled. Callers that use raw chunk data need this, since
// mapped bytes are returned without unmasking.
TAMR_U16 tts_kx_zmitriff_reader_GetEncryption(const zmitriff_reader *reader) {
  return reader ? reader->scrambled : 0;
}

TAMR_U16 tts_kx_zmitriff_reader_GetAlignment(const zmitriff_reader *reader) {
  return reader ? reader->alignment : 0;
}

// An id counts only if its byte order is the host's. On a little-endian host "RIFF" gives 2 and
// "RIFX" gives 0, which ObjOpenEx treats as a bad form; this is why the header loads never swap
// bytes.
TAMR_U16 tts_kx_zmitriff_FamilyAlignment(const char *id, int hostBigEndian) {
  struct Family {
    char id[5];
    bool bigEndian;
    TAMR_U16 alignment;
  };
  static constexpr Family families[] = {
      {"RIFF", false, 2}, {"RIF4", false, 4}, {"RIF8", false, 8}, {"IFF ", true, 2},
      {"RIFX", true, 2},  {"IFF4", true, 4},  {"IFF8", true, 8},
  };
  if (id == nullptr) return 0;
  for (const Family &f : families) {
    if (f.bigEndian == (hostBigEndian != 0) && tts_kx_cstdlib_strcmp(f.id, id) == 0) return f.alignment;
  }
  return 0;
}

// Looks at the first byte in memory of a 16-bit 1: it is 0 when the high byte is stored first.
int tts_kx_zmitriff_HostIsBigEndian() {
  static const TAMR_U16 one = 1;
  return *reinterpret_cast<const unsigned char *>(&one) == 0;
}
