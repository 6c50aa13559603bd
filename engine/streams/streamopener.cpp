// Stream opener: registration, opening and closing of a component's
// streams, and the audio content type with its sample rate.
#include "streams/streamopener.h"

#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// Keeps a component's stream registrations in a record and opens or closes them in one pass over
// the stream interface. InitStreamOpener has to run first, since registration appends at `count`;
// OpenStreams then writes the handles into the component's slots, and hlp_Close later reads those
// slots to see what is still open. When OpenStreams fails, the streams opened before the failure
// stay open, so CloseStreams is needed on that path too. A separate helper builds a content type
// from a prefix and a sample rate.
const char *hlp_DirectionName(TAMR_U32 direction) {
  return direction == KX_SYNSTRMAUX_IN ? "input" : "output";
}

// `count` may exceed the table: 23 registrations give 20 here, which keeps the loops inside
// `entries`.
unsigned hlp_Stored(const SynStrmOpener *opener) {
  return opener->count < KX_SYNSTRMAUX_MAX_STREAMS ? opener->count : KX_SYNSTRMAUX_MAX_STREAMS;
}

bool hlp_HoldsStream(const KX_HSAFE *slot) { return slot != nullptr && slot->pHandleData != nullptr; }

TAMR_ERROR hlp_Close(SynStrmOpener *opener, const ISynthStream *table, bool outputsOnly) {
  if (opener == nullptr || table == nullptr) return KX_SYNTHSTREAM_ERR_INVALID_ARG;
  TAMR_ERROR first = 0;
  const unsigned n = hlp_Stored(opener);
  for (unsigned i = 0; i < n; ++i) {
    SynStrmAuxEntry &e = opener->entries[i];
    if (outputsOnly && e.direction != KX_SYNSTRMAUX_OUT) continue;
    // Covers entries registered without a slot, optional inputs that did not open, and entries
    // that a failed OpenStreams never reached.
    if (!hlp_HoldsStream(e.slot)) continue;
    const TAMR_ERROR rc = table->StreamClose(*e.slot);
    *e.slot = tts_kx_safeh_GetNullHandle();
    if (rc != 0) {
      tts_kx_log_OutText(opener->log, opener->module, KX_LOG_LEVEL_DETAIL, 0,
                         "Cannot close %s stream of type %s", hlp_DirectionName(e.direction),
                         e.contentType != nullptr ? e.contentType : "");
      if (first == 0) first = rc;
    }
  }
  return first;
}

}  // namespace

void tts_kx_synstrmaux_InitStreamOpener(SynStrmOpener *opener, KxLog *log, const ModInfo *module) {
  if (opener == nullptr) return;
  tts_kx_cstdlib_memset(opener->entries, 0, sizeof(opener->entries));
  opener->count = 0;
  opener->log = log;
  opener->module = module;
}

TAMR_U16 tts_kx_synstrmaux_RegisterStream(SynStrmOpener *opener, const char *contentType, TAMR_U32 direction,
                                          const ISynthStreamElem *elem, TAMR_U32 optional, KX_HSAFE *slot) {
  // Done before the other tests, so the slot is null even when the opener is null or the table is
  // full.
  if (slot != nullptr) *slot = tts_kx_safeh_GetNullHandle();
  if (opener == nullptr) return 0;
  if (opener->count < KX_SYNSTRMAUX_MAX_STREAMS) {
    SynStrmAuxEntry &e = opener->entries[opener->count];
    e.contentType = contentType;
    // Anything other than KX_SYNSTRMAUX_IN is stored as an output; a direction of 2 becomes 1.
    e.direction = direction == KX_SYNSTRMAUX_IN ? KX_SYNSTRMAUX_IN : KX_SYNSTRMAUX_OUT;
    e.elem = elem;
    e.optional = e.direction == KX_SYNSTRMAUX_IN && optional != 0 ? 1 : 0;
    e.slot = slot;
  }
  // The 21st registration stores nothing but returns 21, by which a caller can notice it. Stopping
  // at 0xffff prevents a wrap to 0, after which stored entries would be overwritten.
  if (opener->count != 0xFFFF) ++opener->count;
  return opener->count;
}

void tts_kx_synstrmaux_RegisterInStream(SynStrmOpener *opener, const char *contentType, TAMR_U32 optional,
                                        KX_HSAFE *slot) {
  tts_kx_synstrmaux_RegisterStream(opener, contentType, KX_SYNSTRMAUX_IN, nullptr, optional, slot);
}

void tts_kx_synstrmaux_RegisterOutStream(SynStrmOpener *opener, const char *contentType, KX_HSAFE *slot) {
  tts_kx_synstrmaux_RegisterStream(opener, contentType, KX_SYNSTRMAUX_OUT, nullptr, 0, slot);
}

TAMR_ERROR tts_kx_synstrmaux_OpenStreams(SynStrmOpener *opener, const ISynthStream *table, KX_HSAFE hSet) {
  if (opener == nullptr || table == nullptr) return KX_SYNTHSTREAM_ERR_INVALID_ARG;
  const TAMR_U16 moduleId = opener->module != nullptr ? opener->module->u16ModuleId : 0;
  const unsigned n = hlp_Stored(opener);
  for (unsigned i = 0; i < n; ++i) {
    SynStrmAuxEntry &e = opener->entries[i];
    // Marker outputs get the interface's own element description, replacing whatever was
    // registered, so that the stream copies the markers' strings.
    if (e.direction == KX_SYNSTRMAUX_OUT && e.contentType != nullptr &&
        tts_kx_cstdlib_strcmp(e.contentType, KX_CONTENT_TYPE_MARKERS) == 0)
      e.elem = table->GetMarkerTIElem();
    const TAMR_ERROR rc = table->StreamOpen(hSet, moduleId, e.contentType, e.elem, e.direction, e.slot);
    if (rc == 0) continue;
    const char *ct = e.contentType != nullptr ? e.contentType : "";
    if (e.optional) {
      tts_kx_log_OutText(opener->log, opener->module, KX_LOG_LEVEL_DETAIL, 0,
                         "Cannot open %s stream of type %s", hlp_DirectionName(e.direction), ct);
      continue;
    }
    tts_kx_log_OutPublic(opener->log, opener->module,
                         e.direction == KX_SYNSTRMAUX_IN ? KX_SYNSTRMAUX_MSG_INPUT_NOT_OPENED
                                                         : KX_SYNSTRMAUX_MSG_OUTPUT_NOT_OPENED,
                         "%s%s", "contentType", ct);
    return rc;
  }
  return 0;
}

TAMR_ERROR tts_kx_synstrmaux_CloseStreams(SynStrmOpener *opener, const ISynthStream *table) {
  return hlp_Close(opener, table, false);
}

TAMR_ERROR tts_kx_synstrmaux_CloseOutStreamsOnly(SynStrmOpener *opener, const ISynthStream *table) {
  return hlp_Close(opener, table, true);
}

TAMR_U32 tts_kx_synstrmaux_BuildAudioContentType(const char *prefix, TAMR_U32 sampleRate, char *buffer,
                                                 TAMR_U32 size) {
  if (prefix == nullptr) prefix = "";
  // Ten digits are the most a 32-bit rate needs (4294967295).
  char digits[12];
  TAMR_U32 nd = 0;
  // Digits come out lowest first, 22050 as 0 5 0 2 2, and are written back to front below. The do
  // loop yields one digit for rate 0.
  do {
    digits[nd++] = (char)('0' + sampleRate % 10);
    sampleRate /= 10;
  } while (sampleRate != 0);
  const size_t np = tts_kx_cstdlib_strlen(prefix);
  const uint64_t total = (uint64_t)np + nd;
  if (buffer != nullptr && size != 0) {
    TAMR_U32 w = 0;
    // `w + 1 < size` reserves the terminator's byte. With a 15-character prefix, rate 22050 and
    // size 18, the buffer gets the prefix, "22" and the NUL, while the result is 20.
    for (size_t i = 0; i < np && w + 1 < size; ++i) buffer[w++] = prefix[i];
    for (TAMR_U32 i = 0; i < nd && w + 1 < size; ++i) buffer[w++] = digits[nd - 1 - i];
    buffer[w] = '\0';
  }
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)total;
}
