// Reader of the binary form of RETTT rule sets: a RIFF-family form "USRT"
// (version at most 6.3.2) whose first-level chunks, in any order, are
//
//   LANG   language value, NUL-terminated, at most 1,023 bytes (empty: ignored)
//   TYPE   normalisation type, likewise, as written
//   RULE   rule records back to back up to the chunk's end
//   other  ignored
//
// A RULE record (little-endian):
//
//   0      u16    A: byte size of the compiled expression
//   2      u16    ignored
//   4      A      PCRE's compiled block as its compile produced it
//   4+A    n+1    translation, NUL-terminated
//   5+A+n  p      0-3 padding bytes: A + n + 1 + p is a multiple of 4
//
// Compiled blocks come from data an application may hand over, and they are
// run: each is copied to an aligned block of its own and refused unless the
// stored-pattern check accepts the copy with a size of exactly A.
#include "frontend/normalisation/rettt_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/riffreader.h"

namespace {

constexpr TAMR_U32 STRING_BUFFER = 1024;
constexpr TAMR_U32 RECORD_HEADER = 4;

TAMR_ERROR hlp_Refuse(const Ruleset *set, const char *what, TAMR_U32 offset) {
  tts_kx_log_OutText(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_LOG_LEVEL_DETAIL, 0,
                     "ruleset_ReadBinaryRules: %s, rule record at %u of '%s'", what, offset, set->name);
  return KX_RETTT_ERR_FAILED;
}

// A LANG or TYPE string into `text`; false for an empty chunk.
TAMR_ERROR hlp_ReadString(zmitriff_reader *reader, const void *data, TAMR_U32 size, char *text,
                          bool *present) {
  *present = false;
  if (size == 0) return 0;
  TAMR_U32 length = STRING_BUFFER;
  const TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, text, &length);
  if (e != 0) return e;
  *present = true;
  return 0;
}

TAMR_ERROR hlp_Language(Ruleset *set, zmitriff_reader *reader, const void *data, TAMR_U32 size) {
  char text[STRING_BUFFER];
  bool present = false;
  TAMR_ERROR e = hlp_ReadString(reader, data, size, text, &present);
  if (e != 0 || !present) return e;
  if (!ruleset_IsLng(set, text)) {
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_LANGUAGE, nullptr);
    return KX_RETTT_ERR_INVALID_ARG;
  }
  if (set->language != nullptr) {
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_SECOND_LANGUAGE, nullptr);
    return KX_RETTT_ERR_INVALID_ARG;
  }
  return rettt_loc_CopyText(set, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), &set->language);
}

TAMR_ERROR hlp_Type(Ruleset *set, zmitriff_reader *reader, const void *data, TAMR_U32 size) {
  char text[STRING_BUFFER];
  bool present = false;
  TAMR_ERROR e = hlp_ReadString(reader, data, size, text, &present);
  if (e != 0 || !present) return e;
  if (set->type != nullptr) return KX_RETTT_ERR_INVALID_ARG;
  return rettt_loc_CopyText(set, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), &set->type);
}

TAMR_ERROR hlp_Rules(Ruleset *set, const unsigned char *data, TAMR_U32 size) {
  TAMR_U32 at = 0;
  while (at < size) {
    if (size - at < RECORD_HEADER) return hlp_Refuse(set, "record header past the chunk", at);
    const TAMR_U32 a = (TAMR_U32)data[at] | (TAMR_U32)data[at + 1] << 8;
    const TAMR_U32 text = at + RECORD_HEADER + a;
    if ((uint64_t)at + RECORD_HEADER + a >= size) return hlp_Refuse(set, "expression past the chunk", at);
    const void *nul = tts_kx_cstdlib_memchr(data + text, 0, size - text);
    if (nul == nullptr) return hlp_Refuse(set, "translation past the chunk", at);
    const TAMR_U32 n = (TAMR_U32)(static_cast<const unsigned char *>(nul) - (data + text));
    const TAMR_U32 padding = (4 - (a + n + 1) % 4) % 4;
    const uint64_t end = (uint64_t)text + n + 1 + padding;
    if (end > size) return hlp_Refuse(set, "padding past the chunk", at);
    if (a < KX_PCRE_COMPILED_HEADER_SIZE) return hlp_Refuse(set, "expression shorter than its header", at);
    pcre *code = static_cast<pcre *>(tts_kx_heap_Alloc(rettt_loc_Heap(set), a));
    if (code == nullptr) {
      tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_APPEND, nullptr);
      return KX_RETTT_ERR_APPEND;
    }
    tts_kx_cstdlib_memcpy(code, data + at + RECORD_HEADER, a);
    TAMR_U32 checked = 0;
    if (tts_kx_tamrek_pcre_CheckCompiled(code, a, &checked) != 0 || checked != a) {
      tts_kx_heap_Free(rettt_loc_Heap(set), code);
      return hlp_Refuse(set, "compiled expression refused by the check", at);
    }
    const TAMR_ERROR e = rettt_loc_AppendRule(set, code, reinterpret_cast<const char *>(data + text), n);
    if (e != 0) return e;
    at = (TAMR_U32)end;
  }
  return 0;
}

TAMR_ERROR hlp_Chunk(Ruleset *set, zmitriff_reader *reader, const char *id, const void *data, TAMR_U32 size) {
  if (tts_kx_cstdlib_strcmp(id, "LANG") == 0) return hlp_Language(set, reader, data, size);
  if (tts_kx_cstdlib_strcmp(id, "TYPE") == 0) return hlp_Type(set, reader, data, size);
  if (tts_kx_cstdlib_strcmp(id, "RULE") == 0)
    return hlp_Rules(set, static_cast<const unsigned char *>(data), size);
  tts_kx_log_OutText(rettt_loc_Log(set), &tts_kx_modInfoRettt, 4, 0,
                     "ruleset_ReadBinaryRules unknown chunk type: '%s'", id);
  return 0;
}

}  // namespace

TAMR_ERROR ruleset_ReadBinaryRules(Ruleset *set, const void *data, TAMR_U32 size) {
  char form[5] = "USRT";
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpenEx(set->hRsrc, KX_RIFF_SOURCE_MEMORY, set->name, data, size,
                                                  form, KX_RETTT_USRT_VERSION, &reader);
  if (e != 0) return e;
  for (;;) {
    char id[5] = {0};
    TAMR_U32 chunkSize = 0;
    const void *chunk = nullptr;
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &chunkSize, &chunk);
    if (e != 0) {
      if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = 0;  // no chunk left
      break;
    }
    e = hlp_Chunk(set, reader, id, chunk, chunkSize);
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = closed;
    if (e != 0) break;
  }
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : closed;
}
