// Input transcoder "xcoder": picks the input character set from the
// parameters at ProcessStart, then converts the UTF-16 input stream pass by
// pass into the UTF-8 text stream and its sync stream.
#include "core/xcoder.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"
#include "streams/synthstream.h"

const ModInfo tts_kx_XcoderModule = {"XCODER", "5.0", KX_MOD_XCODER};

constexpr unsigned KX_XCODER_CHARSET_MAX = 127;

struct KxXcoder {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  char inputCharset[KX_XCODER_CHARSET_MAX + 1];
  char outputCharset[8];
  TAMR_ERROR status;       // 0 while the converter is open for inputCharset
  TAMR_U32 *state;         // converter mode, allocated on its own
  const ISynthStream *ss;  // null when the registry had no "SYNTHSTREAM"
  KX_HSAFE reader;         // input text
  KX_HSAFE text;           // UTF-8 text writer
  KX_HSAFE sync;           // sync writer
};

namespace {

// Input bytes converted in one pass at most, so that the reservations of
// at most 3 text bytes and 12 sync bytes per unit stay far inside 32 bits. More
// input than this is left for another call (the pass reports partial).
constexpr TAMR_U32 kMaxPassBytes = 1u << 20;

KxLog *hlp_Log(const KxXcoder *obj) { return obj->rsrc != nullptr ? obj->rsrc->pLog : nullptr; }

bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr; }

TAMR_ERROR hlp_Object(KX_HSAFE h, KxXcoder **obj) {
  *obj = nullptr;
  const TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_XCODER_CHECK, 1);
  if (e != 0) return (e & 0x1fffu) == KX_ERR_INVALID_HANDLE ? KX_XCODER_ERR_INVALID_HANDLE : e;
  *obj = static_cast<KxXcoder *>(h.pHandleData);
  return 0;
}

void hlp_CopyCut(char *dst, size_t size, const char *src, size_t n) {
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(dst, src, n);
  dst[n] = '\0';
}

bool hlp_IsHighSurrogate(TAMR_U16 u) { return u >= 0xD800 && u <= 0xDBFF; }

// Loads and stores that need no alignment; the compiler makes them plain
// moves.
TAMR_U16 hlp_Unit(const unsigned char *p) {
  TAMR_U16 u;
  __builtin_memcpy(&u, p, sizeof u);
  return u;
}
TAMR_U32 hlp_Load32(const unsigned char *p) {
  TAMR_U32 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
void hlp_Store32(unsigned char *p, TAMR_U32 v) { __builtin_memcpy(p, &v, sizeof v); }

// UTF-8 bytes of `units` units of valid UTF-16 (a lone half counts 3).
TAMR_U32 hlp_Utf8Length(const unsigned char *in, TAMR_U32 units) {
  TAMR_U32 total = 0;
  for (TAMR_U32 i = 0; i < units; ++i) {
    const TAMR_U16 u = hlp_Unit(in + 2 * (size_t)i);
    if (u < 0x80) {
      total += 1;
    } else if (u < 0x800) {
      total += 2;
    } else if (hlp_IsHighSurrogate(u) && i + 1 < units &&
               (hlp_Unit(in + 2 * (size_t)i + 2) & 0xFC00) == 0xDC00) {
      total += 4;
      ++i;
    } else {
      total += 3;
    }
  }
  return total;
}

void hlp_Close(const ISynthStream *ss, KX_HSAFE *h, TAMR_ERROR *first) {
  if (hlp_IsNull(*h)) return;
  const TAMR_ERROR e = ss != nullptr ? ss->StreamClose(*h) : KX_XCODER_ERR_INVALID_ARG;
  *h = tts_kx_safeh_GetNullHandle();
  if (first != nullptr && *first == 0) *first = e;
}

void hlp_CloseAll(KxXcoder *obj) {
  hlp_Close(obj->ss, &obj->reader, nullptr);
  hlp_Close(obj->ss, &obj->text, nullptr);
  hlp_Close(obj->ss, &obj->sync, nullptr);
}

void hlp_StreamFailed(KxXcoder *obj, TAMR_U32 id, const char *stream, TAMR_ERROR e) {
  tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, id, "%s%s%s%x", "stream", stream, "wzError", e);
}

// The input's character set and content type from "inputmimetype" (and
// "nativetypeofchar" for plain text without one). False: not plain text
// with a character set, the component stays inactive.
bool hlp_InputType(KxXcoder *obj, char *charset, size_t csSize, char *contentType, size_t ctSize) {
  KxParamc *pc = obj->rsrc->pParamc;
  const char *mime = nullptr;
  if (tts_kx_paramc_ParamGetStr(pc, "inputmimetype", &mime) != 0) mime = nullptr;
  if (mime == nullptr || mime[0] == '\0' || tts_kx_cstdlib_strcmp(mime, "text/plain") == 0) {
    const bool bare = mime != nullptr && mime[0] != '\0';
    const char *native = nullptr;
    if (tts_kx_paramc_ParamGetStr(pc, "nativetypeofchar", &native) != 0 || native == nullptr ||
        native[0] == '\0')
      native = "UTF-8";
    hlp_CopyCut(charset, csSize, native, tts_kx_cstdlib_strlen(native));
    if (bare) {
      hlp_CopyCut(contentType, ctSize, "text/plain", 10);
    } else {
      // A type too long for the stream set is cut here and refused there.
      static const char kPrefix[] = "text/plain;charset=";
      hlp_CopyCut(contentType, ctSize, kPrefix, sizeof kPrefix - 1);
      const size_t used = sizeof kPrefix - 1;
      hlp_CopyCut(contentType + used, ctSize - used, charset, tts_kx_cstdlib_strlen(charset));
    }
    return true;
  }
  if (tts_kx_cstdlib_strncmp(mime, "text/plain;", 11) != 0) return false;
  const char *cs = tts_kx_cstdlib_strstr(mime, ";charset=");
  if (cs == nullptr) return false;
  cs += 9;
  size_t n = 0;
  while (cs[n] != '\0' && cs[n] != ';') ++n;
  hlp_CopyCut(charset, csSize, cs, n);
  hlp_CopyCut(contentType, ctSize, mime, tts_kx_cstdlib_strlen(mime));
  return true;
}

// Conversion through aligned stack copies, for input or sync areas that
// are not aligned for 16- and 32-bit access. Pairs are never split between
// chunks while input follows.
TAMR_ERROR hlp_ConvertUnaligned(const unsigned char *in, TAMR_U32 units, TAMR_U32 *consumed, char *out,
                                TAMR_U32 outCap, TAMR_U32 *produced, unsigned char *sync) {
  constexpr TAMR_U32 kChunk = 128;
  TAMR_U16 chunk[kChunk];
  TAMR_U32 offsets[kChunk * 3];
  TAMR_U32 done = 0, written = 0;
  TAMR_ERROR rc = 0;
  while (done < units && rc == 0) {
    TAMR_U32 n = units - done < kChunk ? units - done : kChunk;
    tts_kx_cstdlib_memcpy(chunk, in + 2 * (size_t)done, 2 * (size_t)n);
    if (done + n < units && n > 1 && hlp_IsHighSurrogate(chunk[n - 1])) --n;
    TAMR_U32 usedBytes = 0, outUsed = 0;
    rc = tts_kx_utf8_Utf16ToUtf8(chunk, n, &usedBytes, out + written, outCap - written, &outUsed,
                                 sync != nullptr ? offsets : nullptr);
    if (sync != nullptr) {
      for (TAMR_U32 k = 0; k < outUsed; ++k) {
        hlp_Store32(sync + 4 * ((size_t)written + k), offsets[k] + 2 * done);
      }
    }
    done += usedBytes / 2;
    written += outUsed;
  }
  *consumed = 2 * done;
  *produced = written;
  return rc;
}

}  // namespace

// --- Converter core ----------------------------------------------------------

TAMR_ERROR tts_kx_p_xcoder_ObjOpen(KxXcoder *obj) {
  if (obj == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  obj->state = static_cast<TAMR_U32 *>(tts_kx_heap_Calloc(obj->rsrc->pHeap, 1, sizeof(TAMR_U32)));
  if (obj->state == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, KX_XCODER_MSG_NO_MEMORY, "");
    return KX_XCODER_ERR_NO_MEMORY;
  }
  return 0;
}

TAMR_ERROR tts_kx_p_xcoder_ObjClose(KxXcoder *obj) {
  if (obj == nullptr) return 0;
  tts_kx_heap_Free(obj->rsrc->pHeap, obj->state);
  obj->state = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_p_xcoder_OpenXCoder(KxXcoder *obj) {
  if (obj == nullptr || obj->state == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  if (obj->inputCharset[0] == '\0' && obj->outputCharset[0] == '\0') {
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, KX_XCODER_MSG_NO_CHARSETS, "");
    obj->status = KX_XCODER_ERR_INVALID_ARG;
    return obj->status;
  }
  *obj->state = KX_XCODER_MODE_NONE;
  if (tts_kx_WZ_stricmp(obj->inputCharset, "UTF-16") == 0) {
    *obj->state = KX_XCODER_MODE_UTF16_TO_UTF8;
    obj->status = 0;
    return 0;
  }
  tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, KX_XCODER_MSG_CHARSET_NOT_SUPPORTED, "%s%s%s%s",
                       "charsetIn", obj->inputCharset, "charsetOut", obj->outputCharset);
  obj->status = KX_XCODER_ERR_NOT_SUPPORTED;
  return obj->status;
}

TAMR_ERROR tts_kx_p_xcoder_ResetXCoder(KxXcoder *) { return 0; }

TAMR_ERROR tts_kx_p_xcoder_Convert(KxXcoder *obj, const void *in, TAMR_U32 inBytes, TAMR_U32 *consumed,
                                   char *out, TAMR_U32 outCap, TAMR_U32 *produced, void *sync) {
  if (consumed != nullptr) *consumed = 0;
  if (produced != nullptr) *produced = 0;
  if (obj == nullptr || consumed == nullptr || produced == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  if (obj->state == nullptr || *obj->state != KX_XCODER_MODE_UTF16_TO_UTF8) return KX_XCODER_ERR_WRONG_MODE;
  KxLog *log = hlp_Log(obj);
  if (inBytes % 2 != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_XcoderModule, KX_XCODER_MSG_CONVERSION_FAILED, "%s%s%s%s%s%x", "input",
                         "UTF-16", "output", "UTF-8", "wzError", KX_XCODER_ERR_ODD_INPUT);
    return KX_XCODER_ERR_ODD_INPUT;
  }
  if (inBytes == 0) return 0;
  if (in == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  const auto *bytes = static_cast<const unsigned char *>(in);
  const TAMR_U32 units = inBytes / 2;
  TAMR_ERROR rc;
  if (reinterpret_cast<uintptr_t>(in) % alignof(TAMR_U16) == 0 &&
      reinterpret_cast<uintptr_t>(sync) % alignof(TAMR_U32) == 0) {
    rc = tts_kx_utf8_Utf16ToUtf8(static_cast<const TAMR_U16 *>(in), units, consumed, out, outCap, produced,
                                 static_cast<TAMR_U32 *>(sync));
  } else {
    rc = hlp_ConvertUnaligned(bytes, units, consumed, out, outCap, produced,
                              static_cast<unsigned char *>(sync));
  }
  if (rc == 0) return 0;
  // A high surrogate in the last unit, with room left for its pair: the
  // input ends inside a character.
  if ((rc & 0x1fffu) == KX_ERR_BUFFER_TOO_SMALL && *consumed + 2 == inBytes &&
      hlp_IsHighSurrogate(hlp_Unit(bytes + *consumed)) && outCap - *produced >= 4)
    rc = KX_XCODER_ERR_ODD_INPUT;
  else if ((rc & 0x1fffu) == KX_ERR_BUFFER_TOO_SMALL)
    tts_kx_log_OutPublic(log, &tts_kx_XcoderModule, KX_XCODER_MSG_OUTPUT_TOO_SMALL, "");
  const TAMR_U32 cause = rc & 0x1fffu;
  if (cause != 0 && cause != KX_ERR_INVALID_ARG && cause != KX_ERR_BUFFER_TOO_SMALL)
    tts_kx_log_OutPublic(log, &tts_kx_XcoderModule, KX_XCODER_MSG_CONVERSION_FAILED, "%s%s%s%s%s%x", "input",
                         "UTF-16", "output", "UTF-8", "wzError", rc);
  return rc;
}

// --- Component operations --------------------------------------------------------

namespace {

TAMR_ERROR xcoder_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj != nullptr) *phObj = tts_kx_safeh_GetNullHandle();
  if (phObj == nullptr || hRsrc.pHandleData == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *obj = static_cast<KxXcoder *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(KxXcoder)));
  if (obj == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_XcoderModule, KX_XCODER_MSG_NO_MEMORY, "");
    return KX_XCODER_ERR_NO_MEMORY;
  }
  obj->hRsrc = hRsrc;
  obj->rsrc = rsrc;
  tts_kx_cstdlib_strcpy(obj->outputCharset, "UTF-8");
  obj->status = KX_XCODER_ERR_INVALID_ARG;
  e = tts_kx_p_xcoder_ObjOpen(obj);
  if (e != 0) {
    tts_kx_heap_Free(rsrc->pHeap, obj);
    return e;
  }
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(rsrc->pObjc, "SYNTHSTREAM", &entry) == 0 && entry != nullptr) {
    obj->ss = static_cast<const ISynthStream *>(entry->object.pInterface);
  } else {
    // The object is still handed out; it refuses to open streams.
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_XcoderModule, KX_XCODER_MSG_NO_SYNTHSTREAM, "");
  }
  *phObj = KX_HSAFE{obj, KX_XCODER_CHECK};
  return 0;
}

TAMR_ERROR xcoder_ObjClose(KX_HSAFE hObj) {
  KxXcoder *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  hlp_CloseAll(obj);
  // Every step runs, so that nothing is left behind; the first failure counts.
  e = tts_kx_p_xcoder_ObjClose(obj);
  if (obj->ss != nullptr) {
    const TAMR_ERROR re = tts_kx_objc_ReleaseObject(obj->rsrc->pObjc, "SYNTHSTREAM");
    if (e == 0) e = re;
  }
  tts_kx_heap_Free(obj->rsrc->pHeap, obj);
  return e;
}

TAMR_ERROR xcoder_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  KxXcoder *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  hlp_CloseAll(obj);  // left over from a synthesis without ProcessEnd
  char charset[KX_XCODER_CHARSET_MAX + 1];
  char contentType[160];
  if (!hlp_InputType(obj, charset, sizeof charset, contentType, sizeof contentType)) return 0;
  if (tts_kx_WZ_stricmp(charset, "UTF-8") == 0) return 0;
  if (obj->status == 0 && tts_kx_WZ_stricmp(obj->inputCharset, charset) == 0) {
    e = tts_kx_p_xcoder_ResetXCoder(obj);
  } else {
    tts_kx_cstdlib_strcpy(obj->inputCharset, charset);
    e = tts_kx_p_xcoder_OpenXCoder(obj);
    if ((e & 0x1fffu) == KX_ERR_NOT_SUPPORTED) return 0;
  }
  if (e != 0) return e;
  if (obj->ss == nullptr) return KX_XCODER_ERR_INVALID_ARG;

  e = obj->ss->StreamOpen(hSet, KX_MOD_XCODER, contentType, nullptr, KX_SYNTHSTREAM_READ, &obj->reader);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, KX_XCODER_MSG_READER_NOT_OPENED, "%s%s",
                         "contentType", contentType);
    return e;
  }
  const char *failed = KX_CONTENT_TYPE_UTF8_TEXT;
  e = obj->ss->StreamOpen(hSet, KX_MOD_XCODER, KX_CONTENT_TYPE_UTF8_TEXT, nullptr, KX_SYNTHSTREAM_WRITE,
                          &obj->text);
  if (e == 0) {
    failed = KX_CONTENT_TYPE_XCODER_SYNC;
    e = obj->ss->StreamOpen(hSet, KX_MOD_XCODER, KX_CONTENT_TYPE_XCODER_SYNC, nullptr, KX_SYNTHSTREAM_WRITE,
                            &obj->sync);
  }
  if (e != 0)
    tts_kx_log_OutPublic(hlp_Log(obj), &tts_kx_XcoderModule, KX_XCODER_MSG_WRITER_NOT_OPENED, "%s%s",
                         "contentType", failed);
  return e;
}

TAMR_ERROR xcoder_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  KxXcoder *obj = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  if (result == nullptr) return KX_XCODER_ERR_INVALID_ARG;
  if (hlp_IsNull(obj->text)) return 0;
  const ISynthStream *ss = obj->ss;

  TAMR_U32 remaining = 0, eos = 0;
  e = ss->GetRemaining(obj->reader, &remaining, &eos);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_REMAINING_FAILED, "input text", e);
    return e;
  }
  if (remaining == 0) {
    if (eos == 0) {
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      return 0;
    }
    TAMR_ERROR first = 0;
    hlp_Close(ss, &obj->text, &first);
    hlp_Close(ss, &obj->sync, &first);
    return first;
  }

  TAMR_U32 p = 0;
  e = ss->GetPosition(obj->reader, &p);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_POSITION_FAILED, "text input", e);
    return e;
  }
  void *inPtr = nullptr;
  TAMR_U32 n = 0;
  e = ss->ReadDirectStart(obj->reader, &inPtr, &n);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_READ_FAILED, "text input", e);
    return e;
  }
  const auto *in = static_cast<const unsigned char *>(inPtr);

  // While the input goes on, only whole characters are converted: an odd
  // byte or the first half of a surrogate pair waits for the next pass.
  TAMR_U32 take = n;
  bool capped = false;
  if (take > kMaxPassBytes) {
    take = kMaxPassBytes;
    capped = true;
  }
  if (eos == 0 || capped) {
    take &= ~1u;
    if (take >= 2 && hlp_IsHighSurrogate(hlp_Unit(in + take - 2))) take -= 2;
    if (take == 0) {
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      return ss->ReadDirectEnd(obj->reader, 0);
    }
  }

  // A big-endian byte-order mark asks for a conversion that is not offered.
  if (p == 0 && n > 1 &&
      (tts_kx_WZ_stricmp(obj->inputCharset, "UTF-16") == 0 ||
       tts_kx_WZ_stricmp(obj->inputCharset, "UCS-2") == 0)) {
    if (in[0] == 0xFE && in[1] == 0xFF) {
      tts_kx_cstdlib_strcpy(obj->inputCharset, "UTF-16BE");
      e = tts_kx_p_xcoder_OpenXCoder(obj);
      ss->ReadDirectEnd(obj->reader, 0);
      return e;
    }
    tts_kx_cstdlib_strcpy(obj->inputCharset, "UTF-16");
  }

  // Room for exactly the UTF-8 bytes these units make (invalid input stops
  // the conversion earlier), and a sync value per text byte: no reserved
  // space is left over for the stream to cut back.
  const TAMR_U32 textCap = hlp_Utf8Length(in, take / 2) + 1;
  void *textPtr = nullptr, *syncPtr = nullptr;
  e = ss->WriteDirectStart(obj->text, &textPtr, textCap);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_RESERVE_FAILED, "text output", e);
    ss->ReadDirectEnd(obj->reader, 0);
    return e;
  }
  e = ss->WriteDirectStart(obj->sync, &syncPtr, 4 * textCap);
  if (e != 0) {
    hlp_StreamFailed(obj, KX_XCODER_MSG_RESERVE_FAILED, "sync output", e);
    ss->WriteDirectEnd(obj->text, 0);
    ss->ReadDirectEnd(obj->reader, 0);
    return e;
  }

  TAMR_U32 consumed = 0, produced = 0;
  e = tts_kx_p_xcoder_Convert(obj, in, take, &consumed, static_cast<char *>(textPtr), textCap, &produced,
                              syncPtr);
  if (e != 0 && !((e & 0x1fffu) == KX_ERR_INVALID_ARG && eos == 0)) {
    ss->WriteDirectEnd(obj->sync, 0);
    ss->WriteDirectEnd(obj->text, 0);
    ss->ReadDirectEnd(obj->reader, 0);
    return e;
  }
  if (p != 0) {
    auto *sv = static_cast<unsigned char *>(syncPtr);
    for (TAMR_U32 k = 0; k < produced; ++k)
      hlp_Store32(sv + 4 * (size_t)k, hlp_Load32(sv + 4 * (size_t)k) + p);
  }
  const TAMR_ERROR se = ss->WriteDirectEnd(obj->sync, 4 * produced);
  const TAMR_ERROR te = ss->WriteDirectEnd(obj->text, produced);
  const TAMR_ERROR re = ss->ReadDirectEnd(obj->reader, consumed);
  if (capped && consumed < n) *result = KX_RESULTS_PARTIAL;
  return se != 0 ? se : te != 0 ? te : re;
}

TAMR_ERROR xcoder_ProcessEnd(KX_HSAFE hObj) {
  KxXcoder *obj = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &obj);
  if (e != 0) return e;
  hlp_CloseAll(obj);
  return 0;
}

const IXCoder kInterface = {
    nullptr,  // reserved
    nullptr,  // reserved
    nullptr,  // ClassOpen
    nullptr,  // ClassClose
    xcoder_ObjOpen,
    xcoder_ObjClose,
    nullptr,  // ObjReopen
    nullptr,  // ResourceTypes
    nullptr,  // ResourceLoad
    nullptr,  // ResourceUnload
    nullptr,  // ResourceEnable
    nullptr,  // ResourceDisable
    xcoder_ProcessStart,
    xcoder_Process,
    xcoder_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_xcoder_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kInterface, KX_XCODER_ERR_INVALID_ARG, KX_XCODER_ERR_NOT_SUPPORTED);
}
