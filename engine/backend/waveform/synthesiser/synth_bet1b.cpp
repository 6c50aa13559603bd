// The pipeline component "synth/bet1b" (synth_bet1b.h): instance lifecycle
// (shared stream set and output sink, voice data by composed name, the
// decoder, the concatenation and the time-scaler), the parameters it
// listens to, the streams of one synthesis, one sentence per Process call
// (or the markers alone when no sentence waits) and the output through the
// time-scaler to the audio stream and the engine's sink.
#include "backend/waveform/synthesiser/synth_bet1b.h"

#include "backend/unitselection/uselstreams.h"
#include "backend/waveform/synthesiser/poly_params.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "streams/streamhold.h"

namespace {

// These aliases give the error codes shorter local names. kErrFailed is the general code that the
// teardown and setup helpers return after logging which step failed.
constexpr TAMR_ERROR kErrInvalidArg = KX_SYNTH_ERR_INVALID_ARG;  // 0x81002007
constexpr TAMR_ERROR kErrRange = KX_SYNTH_ERR_OUT_OF_RANGE;     // 0x8100200f
constexpr TAMR_ERROR kErrFailed = KX_PSI_ERR_FAILED;            // 0x81002000
constexpr TAMR_U16 kDefaultWait = 2, kDefaultVolume = 80, kDefaultRate = 100;
// The three sizes depend on each other: 4 subframes of 80 samples make one frame of 320.
// hlp_SynthesisInit copies them into the codec description that both the decoder and the
// concatenation are created with, so they have to change together.
constexpr TAMR_S32 kFrame = 320, kSubframe = 80, kSubframes = 4;

// Bits of inst->listening, one per registration that succeeded. hlp_Unlisten tests them, so an
// instance whose open stopped halfway removes only the listeners it really added. kWatchPitch
// stands for the second listener object, pitchWatch, which is registered without a name.
enum : TAMR_U32 { kListenWait = 1, kListenPitch = 2, kListenVolume = 4, kListenRate = 8, kListenAddon = 16, kWatchPitch = 32 };

// The order matters twice. hlp_Sentence fills its input blocks by index from the front of this
// array, and bet1b_ProcessStart opens the streams in this order, so the first entry becomes
// streams[0], the one bet1b_Process asks for waiting input.
const char *const kReadTypes[] = {
    KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USIDS,  KX_CONTENT_TYPE_USMARKERS,
    KX_CONTENT_TYPE_USPLOSIVES, KX_CONTENT_TYPE_USDURS, KX_CONTENT_TYPE_MARKERS,
};

// Every operation on an object handle passes through here. The check value is verified before
// pHandleData is cast, and *inst stays null when the handle is refused.
TAMR_ERROR hlp_Instance(KX_HSAFE h, Bet1bInstance **inst) {
  *inst = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_BET1B_CHECK, 1) != 0) return KX_SYNTH_ERR_INVALID_HANDLE;
  *inst = static_cast<Bet1bInstance *>(h.pHandleData);
  return 0;
}

KxParamc *hlp_Store(Bet1bInstance *inst) { return inst->rsrc->pParamc; }
KxLog *hlp_Log(Bet1bInstance *inst) { return inst->rsrc->pLog; }

// A null text counts as 0, and so does text that does not start with a number. Characters after
// the digits are ignored, so "80x" gives 80. Callers that need a lower bound must test for it
// themselves.
TAMR_U32 hlp_Decimal(const char *text) {
  return text == nullptr ? 0 : (TAMR_U32)tts_kx_cstdlib_strtoul(text, nullptr, 10);
}

// A null `a` matches nothing, so a listener called without a key falls through all its
// comparisons. `b` must not be null.
bool hlp_Is(const char *a, const char *b) { return a != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }

void hlp_LogError(Bet1bInstance *inst, const char *text) {
  tts_kx_log_OutText(hlp_Log(inst), &tts_kx_modInfoSynth, KX_LOG_LEVEL_DETAIL, 0, text);
}

// ---- parameters ---------------------------------------------------------------------------

TAMR_ERROR bet1b_CheckChange(void *user, const char *key, const char *value, int *accept) {
  auto *inst = static_cast<Bet1bInstance *>(user);
  *accept = 1;
  // The verdict travels in the return value, as *accept is set to 1 in any case. The last argument
  // tells the check whether the current request has already finished or failed, the state
  // bet1b_Process sets at its end.
  return tts_kx_eta_synth_CheckValue(key, value, inst->addonKey, inst->state == KX_BET1B_DONE);
}

// Second half of a parameter change: copies the value from the store into inst->out, where the
// joins and the time-scaler read it. Markers take the same road, since they write to the store
// instead of touching inst->out directly.
TAMR_ERROR bet1b_LearnChange(void *user, const char *key, const char *value) {
  auto *inst = static_cast<Bet1bInstance *>(user);
  PolyOutput *out = &inst->out;
  const TAMR_U32 v = hlp_Decimal(value);
  if (hlp_Is(key, "waitfactor")) return tts_kx_eta_synth_SetWaitPeriod(out, (TAMR_U16)v, inst->sampleRate);
  if (hlp_Is(key, "volume")) {
    if (v > KX_POLY_MAX_VOLUME) return kErrRange;
    tts_kx_eta_synth_SetVolume(out, v);
    return 0;
  }
  if (hlp_Is(key, "rate")) {
    // The limits are tested on the full 32-bit number, before the cast to 16 bits. Otherwise 65636
    // would wrap to 100 and pass as a normal rate.
    if (v < KX_POLY_MIN_RATE || v > KX_POLY_MAX_RATE) return kErrRange;
    tts_kx_eta_synth_SetRate(out, (TAMR_U16)v);
    return 0;
  }
  // "pitch" can only have been accepted at 50, which changes nothing.
  if (hlp_Is(key, "pitch")) return 0;
  return kErrInvalidArg;
}

// Consulted on every new or changed parameter while "pitch" did not exist
// at the open: only "pitch" is its business.
TAMR_ERROR bet1b_CheckNewPitch(void *user, const char *key, const char *value, int *accept) {
  auto *inst = static_cast<Bet1bInstance *>(user);
  *accept = 1;
  // This listener is registered without a name and so hears about other parameters too. Returning
  // 0 lets them through unjudged.
  if (!hlp_Is(key, "pitch")) return 0;
  return tts_kx_eta_synth_CheckValue(key, value, inst->addonKey, inst->state == KX_BET1B_DONE);
}

// pitchWatch needs a learn callback next to its check, but an accepted pitch has nothing to apply.
TAMR_ERROR bet1b_LearnNothing(void *, const char *, const char *) { return 0; }

// Adds the common listener to one parameter and records its bit. The parameter has to exist
// already, which is why the open first writes missing settings and the add-on key. Only "pitch"
// may be absent: then the nameless watcher is added in its place, to check the parameter should it
// appear later.
TAMR_ERROR hlp_Listen(Bet1bInstance *inst, const char *name, TAMR_U32 bit) {
  TAMR_ERROR e = tts_kx_paramc_ListenerAdd(hlp_Store(inst), name, &inst->listener);
  if (e == 0) {
    inst->listening |= bit;
    return 0;
  }
  if (e != KX_PARAMC_ERR_NOT_FOUND || bit != kListenPitch) return e;
  if ((e = tts_kx_paramc_ListenerAdd(hlp_Store(inst), nullptr, &inst->pitchWatch)) == 0) inst->listening |= kWatchPitch;
  return e;
}

// Does nothing when the bit is clear, so it can be called for every possible listener. The name
// must be the one used when adding, which is null for kWatchPitch.
void hlp_Unlisten(Bet1bInstance *inst, const char *name, TAMR_U32 bit) {
  if ((inst->listening & bit) == 0) return;
  tts_kx_paramc_ListenerRemove(hlp_Store(inst), name, bit == kWatchPitch ? &inst->pitchWatch : &inst->listener);
  inst->listening &= ~bit;
}

// A setting read at the open: absent, the default is written; else at
// most `hi`.
TAMR_ERROR hlp_ReadSetting(Bet1bInstance *inst, const char *name, TAMR_U16 dflt, TAMR_U16 hi, TAMR_U16 *value) {
  const char *text = nullptr;
  // Writing the default does more than fill *value: it creates the parameter, without which
  // hlp_Listen would fail with "not found" later in the open.
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), name, &text) != 0) {
    *value = dflt;
    return tts_kx_paramc_ParamSetUInt(hlp_Store(inst), name, dflt);
  }
  // Only the returned copy is limited. With `hi` at 100, a stored "250" yields 100 here while the
  // store keeps its own text.
  const TAMR_U32 v = hlp_Decimal(text);
  *value = (TAMR_U16)(v > hi ? hi : v);
  return 0;
}

// "voiceaddons." + the voice in lower case, made with "" when absent.
TAMR_ERROR hlp_AddonKey(Bet1bInstance *inst) {
  const char *voice = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), "voice", &voice) != 0 || voice == nullptr) voice = "";
  static const char kPrefix[] = "voiceaddons.";
  // The prefix is 12 characters without its terminator. For the voice "Ab1" n is 15, the block is
  // 16 bytes, and the second copy moves 4 bytes: the voice and its terminating zero.
  const size_t p = sizeof kPrefix - 1, n = p + tts_kx_cstdlib_strlen(voice);
  char *key = static_cast<char *>(tts_kx_heap_Alloc(inst->rsrc->pHeap, n + 1));
  if (key == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(key, kPrefix, p);
  tts_kx_cstdlib_memcpy(key + p, voice, n - p + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (size_t k = 0; k < n; ++k) key[k] = (char)tts_kx_cstdlib_tolower((unsigned char)key[k]);
  // The instance takes the key before the steps that can still fail, so hlp_Free releases it on
  // every error path.
  inst->addonKey = key;
  const char *value = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), key, &value) != 0) {
    const TAMR_ERROR e = tts_kx_paramc_ParamSetStr(hlp_Store(inst), key, "");
    if (e != 0) return e;
  }
  return hlp_Listen(inst, key, kListenAddon);
}

// ---- streams ------------------------------------------------------------------------------

TAMR_ERROR hlp_CloseStreams(Bet1bInstance *inst, bool writersOnly) {
  // Closing goes on after a failure and the first error is the one reported. With writersOnly the
  // table and its count are kept, because bet1b_Process still has to end the direct reads of the
  // streams left open.
  TAMR_ERROR first = 0;
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    Bet1bStream &s = inst->streams[k];
    if (writersOnly && s.direction != KX_SYNTHSTREAM_WRITE) continue;
    const TAMR_ERROR e = tts_kx_synthstream_CloseHandle(inst->ss, &s.h, 0);
    if (first == 0) first = e;
  }
  if (!writersOnly) inst->streamCount = 0;
  return first;
}

// Appends one entry to the stream table. The count grows only after a successful open, so
// hlp_CloseStreams never meets a half-opened entry. The entry keeps the `type` pointer and not a
// copy, so the string must live as long as the stream: a literal or inst->audioType.
TAMR_ERROR hlp_OpenStream(Bet1bInstance *inst, KX_HSAFE hSet, const char *type, TAMR_U32 direction) {
  if (inst->streamCount >= KX_BET1B_MAX_STREAMS) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  Bet1bStream &s = inst->streams[inst->streamCount];
  s = Bet1bStream{};
  s.direction = direction;
  s.contentType = type;
  const TAMR_ERROR e = inst->ss->StreamOpen(hSet, KX_MOD_SYNTH, type, nullptr, direction, &s.h);
  if (e != 0) {
    s.h = tts_kx_safeh_GetNullHandle();
    return e;
  }
  ++inst->streamCount;
  return 0;
}

// The block of a read stream, read directly once per call; a type without
// a stream gives 0x81002014.
TAMR_ERROR hlp_Block(Bet1bInstance *inst, const char *type, const uint8_t **data, TAMR_U32 *length) {
  *data = nullptr;
  *length = 0;
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    Bet1bStream &s = inst->streams[k];
    // The type alone does not identify a stream, since the marker type is opened once for reading
    // and once for writing.
    if (s.direction != KX_SYNTHSTREAM_READ || tts_kx_cstdlib_strcmp(s.contentType, type) != 0) continue;
    // The first request starts the direct read and later ones get the remembered block.
    // bet1b_Process clears `taken` before each call and ends the read afterwards with s.length
    // bytes. A null block is recorded with length 0, whatever size came with it.
    if (!s.taken) {
      void *p = nullptr;
      TAMR_U32 n = 0;
      const TAMR_ERROR e = inst->ss->ReadDirectStart(s.h, &p, &n);
      if (e != 0) return e;
      s.data = static_cast<const uint8_t *>(p);
      s.length = p != nullptr ? n : 0;
      s.taken = true;
    }
    *data = s.data;
    *length = s.length;
    return 0;
  }
  return KX_SYNTH_ERR_NOT_FOUND;
}

// Ends the direct read of the marker stream after the markers copied.
void hlp_MarkersRead(Bet1bInstance *inst, TAMR_U32 bytes) {
  // Shortening s.length here changes what bet1b_Process later passes to ReadDirectEnd, so markers
  // beyond those linked to this sentence are not counted as read. The length is never raised above
  // what was delivered.
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    Bet1bStream &s = inst->streams[k];
    if (s.direction == KX_SYNTHSTREAM_READ && tts_kx_cstdlib_strcmp(s.contentType, KX_CONTENT_TYPE_MARKERS) == 0 &&
        s.taken && bytes < s.length)
      s.length = bytes;
  }
}

// The audio stream counts bytes and a sample takes two, so 44100 bytes written mean position
// 22050. If the position cannot be read the result is 0, not an error.
TAMR_U32 hlp_AudioPosition(Bet1bInstance *inst) {
  TAMR_U32 bytes = 0;
  if (inst->ss->GetPosition(inst->streams[inst->audioOut].h, &bytes) != 0) return 0;
  return bytes / 2;
}

// ---- output ---------------------------------------------------------------------------------

// The engine's sink: runs the rest of the pipeline on what was written
// (mode 2), is asked for its capacity (0) or told of the last push (1).
TAMR_ERROR hlp_Sink(Bet1bInstance *inst, TAMR_U32 mode) {
  // Each call starts a new round: sinkWritten returns to 0 and the capacity, in samples, is
  // replaced by the sink's answer. A capacity of 0 ends the output without being an error. A real
  // failure also ends it and is kept in outError, unless an earlier one is already there.
  TAMR_U32 samples = 0, slots = 0;
  const TAMR_ERROR e = inst->sink->ProcessResults(inst->hSink, mode, &samples, &slots);
  inst->sinkWritten = 0;
  inst->sinkCapacity = e == 0 ? samples : 0;
  if (e != 0 || samples == 0) inst->out.ended = true;
  if (e != 0 && inst->outError == 0) inst->outError = e;
  return e;
}

// Samples through the time-scaler to the audio stream, written in pieces
// of `chunk` (the same size through the sentence, as the time-scaler keeps
// a piece it has not filled).
TAMR_ERROR hlp_TimeScale(Bet1bInstance *inst, const TAMR_S16 *samples, TAMR_U32 n, bool last) {
  PolyOutput &o = inst->out;
  // While a rate change is pending, samples are still scaled with the previous rate, so the new
  // one does not take effect before the code that owns ratePending clears the flag.
  const TAMR_S16 rate = (TAMR_S16)(o.ratePending ? o.prevRate : o.rate);
  // `count` goes in as the piece size and is added to sinkWritten afterwards. The sink's capacity
  // is therefore measured in samples after scaling, which can differ from the `n` passed in.
  TAMR_U32 count = inst->chunk;
  const TAMR_ERROR e = tts_kx_WSOLA__rateChange_bet4_approach(inst->wsola, last ? 1 : 0, rate, samples, n, inst->work,
                                                              &count, inst->ss, inst->streams[inst->audioOut].h);
  inst->sinkWritten += count;
  if (e != 0) {
    o.ended = true;
    if (inst->outError == 0) inst->outError = e;
  }
  return e;
}

// Reached through out->pfPush from the joins. Suppose chunk is 2048, the capacity 3000 and the
// scaler writes as much as it is given: 5000 samples go as 2048, then 952, which fills the sink
// and runs it, and the remaining 2000 count against the new capacity.
TAMR_ERROR bet1b_Push(PolyOutput *out, const TAMR_S16 *samples, TAMR_U32 n) {
  auto *inst = static_cast<Bet1bInstance *>(out->self);
  if (inst == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // The sink runs the rest of the pipeline whenever what it accepts has
  // been written.
  while (n > 0) {
    // The sink may end the output without an error during the previous round. Samples still left
    // then give kErrFailed, whereas a push that was just completed returns 0.
    if (out->ended) return kErrFailed;
    // Room never drops below 1, so `take` cannot become 0 from this limit and the loop always
    // advances.
    const TAMR_U32 room = inst->sinkCapacity > inst->sinkWritten ? inst->sinkCapacity - inst->sinkWritten : 1;
    TAMR_U32 take = n < inst->chunk ? n : inst->chunk;
    if (take > room) take = room;
    TAMR_ERROR e = hlp_TimeScale(inst, samples, take, out->lastFlush);
    if (e == 0 && inst->sinkWritten >= inst->sinkCapacity) e = hlp_Sink(inst, KX_TTSEG_SINK_RUN);
    if (e != 0) return e;
    samples += take;
    n -= take;
  }
  return 0;
}

// Reached through out->pfMarker. The error is also stored in outError, so that hlp_Sentence fails
// the request even if the joins do not pass the result on.
TAMR_ERROR bet1b_Marker(PolyOutput *out, MarkerT *marker, TAMR_S32 position) {
  auto *inst = static_cast<Bet1bInstance *>(out->self);
  const TAMR_ERROR e = tts_kx_eta_synth_ProcessThisMarker(inst, marker, position);
  if (e != 0 && inst->outError == 0) inst->outError = e;
  return e;
}

// The pause path: markers moved by the audio position and written, then
// `n` zero samples written as they are; the sink is called on every push.
TAMR_ERROR hlp_PushWithMarkers(Bet1bInstance *inst, MarkerT *markers, TAMR_U32 count, TAMR_U32 n, bool last) {
  if (inst->out.ended) return kErrFailed;
  const Bet1bStream &audio = inst->streams[inst->audioOut];
  TAMR_ERROR e = 0;
  if (count > 0) {
    // The markers arrive with positions relative to this push. Adding the samples written so far
    // makes them absolute, so the position must be read before the zero samples below are written.
    const TAMR_U32 base = hlp_AudioPosition(inst);
    for (TAMR_U32 k = 0; k < count; ++k) markers[k].curPos += base;
    e = inst->ss->Write(inst->streams[inst->markerOut].h, markers, count * (TAMR_U32)sizeof(MarkerT));
  }
  // At most one capacity's worth goes out before the sink runs. With n at 1000 and a capacity of
  // 600, 600 samples are written, the sink runs, and the other 400 follow and are counted in
  // sinkWritten for the next round. inst->buffer is the zero-filled block from the open and must
  // stay zero, as it is the silence itself.
  const TAMR_U32 now = n < inst->sinkCapacity ? n : inst->sinkCapacity;
  if (e == 0 && now > 0) e = inst->ss->Write(audio.h, inst->buffer, now * 2);
  if (e != 0) {
    inst->out.ended = true;
    return e;
  }
  // The last push takes precedence over the other two modes. A push that carries samples or
  // markers runs the pipeline, and an empty one only asks for the capacity.
  e = hlp_Sink(inst, last ? KX_TTSEG_SINK_RESET : (n > 0 || count > 0) ? KX_TTSEG_SINK_RUN : KX_TTSEG_SINK_QUERY);
  if (e == 0 && n > now) {
    e = inst->ss->Write(audio.h, inst->buffer, (n - now) * 2);
    inst->sinkWritten += n - now;
  }
  if (last) inst->out.ended = true;
  return e;
}

// Markers alone: pauses become zero samples (in chunks of the buffer), the
// markers up to a pause travel with its first chunk, the rest with the last
// push.
TAMR_ERROR hlp_MarkersOnly(Bet1bInstance *inst) {
  const uint8_t *data = nullptr;
  TAMR_U32 length = 0;
  TAMR_ERROR e = hlp_Block(inst, KX_CONTENT_TYPE_MARKERS, &data, &length);
  if (e != 0) return e;
  const TAMR_U32 count = length / (TAMR_U32)sizeof(MarkerT);
  if (count == 0) return 0;
  KxHeap *heap = inst->rsrc->pHeap;
  auto *markers = static_cast<MarkerT *>(tts_kx_heap_Alloc(heap, (size_t)count * sizeof(MarkerT)));
  if (markers == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  // The work is done on a copy because the block belongs to the stream and is read-only, while
  // positions and lengths are rewritten below.
  tts_kx_cstdlib_memcpy(markers, data, (size_t)count * sizeof(MarkerT));
  inst->out.ended = false;
  if (inst->sinkCapacity == 0) e = hlp_Sink(inst, KX_TTSEG_SINK_QUERY);
  TAMR_U32 handed = 0;
  for (TAMR_U32 k = 0; k < count && e == 0; ++k) {
    MarkerT &m = markers[k];
    // Positions are cleared because hlp_PushWithMarkers adds the current audio position to
    // whatever stands here.
    m.curPos = 0;
    m.curLen = 0;
    if (m.type == MARKER_SET_DEFAULT) {
      e = tts_kx_eta_synth_ResetParams(inst);
    } else if (m.type == MARKER_SET_WAIT_FACTOR) {
      tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "waitfactor", (TAMR_U32)m.arg.number);
    } else if (m.type == MARKER_INSERT_PAUSE && (TAMR_S32)(TAMR_U32)m.arg.number > 0) {
      TAMR_S32 left = tts_kx_Convert2SamplesX_(nullptr, (TAMR_S32)(TAMR_U32)m.arg.number);
      bool first = true;
      while (e == 0 && left > 0) {
        const TAMR_U32 piece = (TAMR_U32)left < KX_BET1B_BUFFER ? (TAMR_U32)left : KX_BET1B_BUFFER;
        // `handed` counts the markers already sent. With five markers and a pause at index 2, the
        // first chunk carries markers 0 to 2 and handed becomes 3. Further chunks of that pause
        // carry none, and markers 3 and 4 go with the final push.
        e = first ? hlp_PushWithMarkers(inst, markers + handed, k + 1 - handed, piece, false)
                  : hlp_PushWithMarkers(inst, nullptr, 0, piece, false);
        if (first) handed = k + 1;
        first = false;
        left -= (TAMR_S32)piece;
      }
    }
  }
  if (e == 0 && handed < count) {
    // A sink that closed during the pauses is asked once more, so the remaining markers still get
    // a chance. If it again offers no room, `ended` is set anew and the push returns kErrFailed.
    if (inst->out.ended) {
      inst->out.ended = false;
      e = hlp_Sink(inst, KX_TTSEG_SINK_QUERY);
    }
    if (e == 0) e = hlp_PushWithMarkers(inst, markers + handed, count - handed, 0, true);
  }
  // Errors above only stop the loops and do not return, so the copy is released on every path
  // after its allocation.
  tts_kx_heap_Free(heap, markers);
  return e;
}

// ---- the data part --------------------------------------------------------------------------

// Tears the synthesis down: decoder, concatenation, voice font. A failing
// step is logged and gives 0x81002000; the steps after it still release
// what they hold, so that nothing is left behind.
TAMR_ERROR hlp_SynthesisDenit(Bet1bInstance *inst) {
  TAMR_ERROR e = 0;
  // The flags record what exists and are cleared as each part goes, so a second call does nothing
  // and a partly built synthesis can be passed in. The font goes last because the decoder was
  // created over the coder data in the lookup.
  if (inst->decoderBuilt) {
    tts_kx_chi_DecodePolyphone__Delete(&inst->decoder);
    inst->decoderBuilt = false;
  }
  if (inst->concatBuilt) {
    inst->concatBuilt = false;
    if (tts_kx_rho_Concat__Delete(&inst->concat) != 0) {
      hlp_LogError(inst, "error in rho_Concat__Delete");
      e = kErrFailed;
    }
  }
  if (inst->loaded) {
    inst->loaded = false;
    if (tts_kx_psi_VFDat__unloadData(&inst->lookup) != 0) {
      hlp_LogError(inst, "error in psi_VFDat__unloadData");
      e = kErrFailed;
    }
  }
  return e;
}

// The data-related part of the instance (the listeners stay).
TAMR_ERROR hlp_CloseData(Bet1bInstance *inst) {
  const TAMR_ERROR e = hlp_SynthesisDenit(inst);
  tts_kx_xi_Segment__Deconstruct__(&inst->segment);
  // The work buffer came from the time-scaler's own heap, so it has to be freed before
  // WSOLA__Remove takes that heap's owner away.
  if (inst->work != nullptr && inst->wsola != nullptr) tts_kx_heap_Free(inst->wsola->heap, inst->work);
  inst->work = nullptr;
  tts_kx_WSOLA__Remove(&inst->wsola);
  tts_kx_vu__fillUnitAndSubUnit__Denit(&inst->list);
  // An empty name marks the instance as having no voice, which stops hlp_Reopen from taking its
  // "same voice" shortcut.
  inst->dataName[0] = 0;
  return e;
}

// A missing parameter or a null value becomes "", so callers can use the result without testing
// it. The return value is 0 in every case.
TAMR_ERROR hlp_Param(Bet1bInstance *inst, const char *name, const char **value) {
  *value = "";
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), name, &v) == 0 && v != nullptr) *value = v;
  return 0;
}

// The voice-data name of the current parameters.
TAMR_ERROR hlp_DataName(Bet1bInstance *inst, char *name) {
  // `name` must have room for KX_BET1B_NAME_SIZE bytes, since the packaged form is copied back at
  // that full size. A missing "frequencyhz" stays 0 and is left for the name composer to judge.
  PolyVoiceParams p{};
  hlp_Param(inst, "voice", &p.voice);
  hlp_Param(inst, "reduction", &p.reduction);
  hlp_Param(inst, "coder", &p.coder);
  hlp_Param(inst, "bitrate", &p.bitrate);
  hlp_Param(inst, "overheadframes", &p.overheadFrames);
  TAMR_U32 hz = 0;
  tts_kx_paramc_ParamGetUInt(hlp_Store(inst), "frequencyhz", &hz);
  p.frequencyHz = (TAMR_S32)hz;
  TAMR_ERROR e = tts_kx_eta_synth_ComposeDataName(&p, name, KX_BET1B_NAME_SIZE);
  if (e != 0) return e;
  const char *package = "";
  hlp_Param(inst, "datapackagename", &package);
  // Without a package name the composed name is used as it is. Otherwise it is turned into a
  // broker string, built in a second buffer because `name` is also the input.
  if (package[0] == 0) return 0;
  char packaged[KX_BET1B_NAME_SIZE];
  e = tts_kx_brokeraux_ComposeBrokerString(inst->rsrc, name, KX_BRKAUX_FRONTEND, 0, nullptr, nullptr, nullptr, packaged,
                                           sizeof packaged);
  if (e == 9) e = KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  if (e == 0) tts_kx_cstdlib_memcpy(name, packaged, KX_BET1B_NAME_SIZE);
  return e;
}

// Lookup, decoder and concatenation over the loaded font; a failing step is
// logged, what was built torn down, 0x81002000 returned.
TAMR_ERROR hlp_SynthesisInit(Bet1bInstance *inst) {
  PolyCodecInfo &info = inst->info;
  tts_kx_xi_CodecInfo__Default(&info);
  info.frameLength = kFrame;
  info.subframeLength = kSubframe;
  info.subframes = kSubframes;
  info.sampleRate = KX_POLY_RATE;
  const char *failed = nullptr;
  if (tts_kx_psi_Lookup__InitFromDatFiles(&inst->lookup, 0) != 0) {
    failed = "error in psi_Lookup__InitFromDatFiles";
  } else {
    // Set before the decoder is created, so hlp_SynthesisDenit also cleans up after a creation
    // that failed halfway. The concatenation's flag is set only once its creation has succeeded.
    inst->decoderBuilt = true;
    if (tts_kx_chi_DecodePolyphone__Create(&inst->decoder, inst->rsrc->pHeap, inst->lookup.coder,
                                           inst->lookup.coderBytes, &info) != 0) {
      failed = "error in chi_DecodePolyphone__Create";
    } else if (tts_kx_rho_Concat__Create(&inst->concat, inst->rsrc->pHeap, &info) != 0) {
      failed = "error in rho_Concat__Create";
    } else {
      inst->concatBuilt = true;
    }
  }
  if (failed == nullptr) return 0;
  hlp_LogError(inst, failed);
  hlp_SynthesisDenit(inst);
  return kErrFailed;
}

// Loads the voice the current parameters name, or returns at once if it is loaded already; the
// comparison ignores case. Otherwise the old data is closed first. Errors return directly without
// cleaning up, so the caller must run hlp_CloseData, as bet1b_ObjReopen does.
TAMR_ERROR hlp_Reopen(Bet1bInstance *inst) {
  char name[KX_BET1B_NAME_SIZE];
  TAMR_ERROR e = hlp_DataName(inst, name);
  if (e != 0) return e;
  if (inst->dataName[0] != 0 && tts_kx_WZ_stricmp(name, inst->dataName) == 0) return 0;
  if ((e = hlp_CloseData(inst)) != 0) return e;
  TAMR_U32 hz = 0;
  if ((e = tts_kx_paramc_ParamGetUInt(hlp_Store(inst), "frequencyhz", &hz)) != 0) return e;
  inst->sampleRate = (TAMR_S32)hz;
  // The samples are made at 22050 Hz: audio labelled with another rate
  // would play at the wrong speed.
  if (hz != (TAMR_U32)KX_POLY_RATE) return KX_POLY_ERR_RATE;
  // The wait period is derived from the sample rate, which is first known here, so the factor read
  // at the open has to be applied again.
  tts_kx_eta_synth_SetWaitPeriod(&inst->out, inst->out.waitFactor, inst->sampleRate);
  inst->lookup = PolyphoneLookup{};
  if (tts_kx_psi_VFDat__loadData(&inst->lookup, inst->hRsrc, name) != 0) return kErrFailed;
  // Recorded as soon as the load succeeds, so that a failure in a later step still unloads the
  // font.
  inst->loaded = true;
  inst->wsola = tts_kx_WSOLA__Create(inst->rsrc, (TAMR_U16)KX_POLY_RATE);
  if (inst->wsola == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_WSOLA__Initialise(inst->wsola);
  tts_kx_WSOLA__SetTimeScaleFactor(inst->wsola, 100);
  inst->work = static_cast<TAMR_S16 *>(tts_kx_heap_Alloc(inst->wsola->heap, KX_BET1B_BUFFER * sizeof(TAMR_S16)));
  if (inst->work == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_xi_Segment__Construct__(&inst->segment);
  tts_kx_chi_DecodePolyphone__Construct__(&inst->decoder);
  if ((e = hlp_SynthesisInit(inst)) != 0) return e;
  TAMR_S32 speed = 0;
  // A font whose average speed is missing or not positive is published as 200 words per minute.
  if (tts_kx_psi_Lookup_AvgSpeed(&inst->lookup, &speed) != 0 || speed <= 0) speed = 200;
  if ((e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "wordspermin", (TAMR_U32)speed)) != 0) return e;
  if ((e = tts_kx_vu__fillUnitAndSubUnit__Init(&inst->list, inst->rsrc->pHeap)) != 0) return e;
  // The name is stored last. If an earlier step fails it stays empty, and the next reopen loads
  // again instead of mistaking a half-built voice for a finished one.
  tts_kx_cstdlib_memcpy(inst->dataName, name, KX_BET1B_NAME_SIZE);
  return 0;
}

// Closes everything the instance holds and frees it; the first failure.
TAMR_ERROR hlp_Free(Bet1bInstance *inst) {
  // Serves both the regular close and an open that failed at some step, so the parts may or may
  // not exist. The listeners hold a pointer to the instance and must be gone before it is freed.
  // Likewise the add-on key is freed only after its listener is removed.
  RsrcRecord *r = inst->rsrc;
  TAMR_ERROR first = hlp_CloseData(inst);
  hlp_Unlisten(inst, "waitfactor", kListenWait);
  hlp_Unlisten(inst, "pitch", kListenPitch);
  hlp_Unlisten(inst, "volume", kListenVolume);
  hlp_Unlisten(inst, "rate", kListenRate);
  hlp_Unlisten(inst, nullptr, kWatchPitch);
  if (inst->addonKey != nullptr) {
    hlp_Unlisten(inst, inst->addonKey, kListenAddon);
    tts_kx_heap_Free(r->pHeap, inst->addonKey);
  }
  tts_kx_eta_Synth_UnlinkMsgLayers(&inst->input);
  if (inst->ss != nullptr) {
    // The streams are closed through inst->ss, so this has to come before the hold on that
    // interface is given up.
    const TAMR_ERROR e = hlp_CloseStreams(inst, false);
    if (first == 0) first = e;
    tts_kx_synthstream_Unhold(r->pObjc, &inst->ss);
  }
  if (inst->sink != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, "SYNTHOUTPUTSINK");
  tts_kx_heap_Free(r->pHeap, inst->buffer);
  tts_kx_heap_Free(r->pHeap, inst);
  return first;
}

// ---- one sentence -----------------------------------------------------------------------------

// The sink is asked for its capacity and the sentence's marker base taken.
TAMR_ERROR hlp_PrepareNewBuffers(Bet1bInstance *inst) {
  // The query may end the output at once. Then markerBase keeps the value from the reset, and the
  // chunk can be 0, which is harmless because hlp_Sentence joins no units once `ended` is set.
  const TAMR_ERROR e = hlp_Sink(inst, KX_TTSEG_SINK_QUERY);
  if (e == 0 && !inst->out.ended) inst->progress.markerBase = (TAMR_S32)hlp_AudioPosition(inst);
  inst->chunk = inst->sinkCapacity < KX_BET1B_BUFFER ? inst->sinkCapacity : KX_BET1B_BUFFER;
  return e;
}

// Speaks one sentence: collects and links the input blocks, builds the unit list, joins unit by
// unit and flushes the time-scaler. The joins deliver samples and markers through the callbacks in
// inst->out, so their failures come back in outError and `ended`.
TAMR_ERROR hlp_Sentence(Bet1bInstance *inst) {
  PolyOutput &o = inst->out;
  tts_kx_mu_Reset(&inst->progress);
  // Samples left pending by an earlier sentence are dropped, so they cannot be joined to the start
  // of this one.
  inst->concat.pending.used = 0;
  o.ended = false;
  inst->outError = 0;
  o.ratePending = o.pauseRateLock = o.lastFlush = o.sentenceOpenEnd = o.lastUnit = false;
  PolyInputBlocks blocks{};
  TAMR_ERROR e = 0;
  for (unsigned k = 0; k < KX_POLY_IN_BLOCKS && e == 0; ++k)
    e = hlp_Block(inst, kReadTypes[k], &blocks.data[k], &blocks.bytes[k]);
  if (e == 0) e = tts_kx_eta_Synth_LinkMsgLayers(&inst->input, inst->rsrc->pHeap, &blocks);
  if (e != 0) return e;
  hlp_MarkersRead(inst, inst->input.markerBytesRead);
  // A list that cannot be built fails the request rather than leaving it
  // silent.
  e = tts_kx_vu__fillUnitAndSubUnit__Begin(inst->list, hlp_Log(inst), &inst->lookup, &inst->input);
  PolyUnitList *list = inst->list;
  // An empty list is not an error: no audio is made and the function goes straight on to release
  // the list and the input.
  if (e == 0 && list->unitCount > 0) {
    inst->state = KX_BET1B_FED;
    list->current = 0;
    tts_kx_xi_Segment__Init(&inst->segment, &inst->info);
    e = hlp_PrepareNewBuffers(inst);
  }
  if (e == 0 && list->unitCount > 0 && !o.ended) {
    const PolyLinkedInput &in = inst->input;
    TAMR_U32 from = 0, to = list->unitCount;
    // The outer units are spoken only when they belong to a pause. With 10 units and a sentence
    // that neither starts nor ends in one, from is 1 and to is 9: units 1 to 8 are joined and
    // lastUnit is set at k = 8.
    if (in.phonemes[0] != KX_POLY_PAUSE_PHONEME) from = 1;
    if (in.phonemes[in.phonemeCount - 1] != KX_POLY_PAUSE_PHONEME) {
      o.sentenceOpenEnd = true;
      to = to > 0 ? to - 1 : 0;
    }
    PolyJoinContext ctx{&inst->concat, &inst->decoder, &inst->segment, &inst->progress,
                        &inst->lookup, list,           &inst->input,   &o};
    list->current = (TAMR_U16)from;
    for (TAMR_U32 k = from; k < to && !o.ended; ++k) {
      o.lastUnit = k + 1 == to;
      inst->state = KX_BET1B_RUNNING;
      // The following units still speak; a unit that could not be set up
      // (its chunk not mapped, no memory) fails the request at the end.
      const TAMR_ERROR u = tts_kx_rho_concatenate(&ctx, o.lastUnit);
      if (u != 0 && inst->outError == 0) inst->outError = u;
    }
    // What the time-scaler still holds ends the sentence's audio.
    if (!o.ended) {
      const TAMR_S16 none = 0;
      // A flush has no new samples, so a dummy one supplies a valid pointer with a count of 0. The
      // result can be ignored here because hlp_TimeScale stores a failure in outError.
      hlp_TimeScale(inst, &none, 0, true);
    }
  }
  // Both releases run whatever happened above. The first error wins in this order: building or
  // preparing, then output and joins, then ending the list, then unlinking.
  const TAMR_ERROR end = tts_kx_vu__fillUnitAndSubUnit__End(list);
  const TAMR_ERROR unlink = tts_kx_eta_Synth_UnlinkMsgLayers(&inst->input);
  // A write or sink failure inside the joins ends the sentence's output and
  // fails the request.
  if (e == 0) e = inst->outError;
  if (e == 0) e = end;
  return e != 0 ? e : unlink;
}

// ---- the table's operations ---------------------------------------------------------------------

TAMR_ERROR bet1b_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return kErrInvalidArg;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phClass = KX_HSAFE{r, KX_BET1B_CLASS_CHECK};
  return 0;
}

TAMR_ERROR bet1b_ClassClose(KX_HSAFE) { return 0; }

TAMR_ERROR bet1b_ObjReopen(KX_HSAFE hObj) {
  Bet1bInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  // With unchanged voice parameters this returns 0 and the loaded data stays in place.
  const TAMR_ERROR r = hlp_Reopen(inst);
  // A failed reopen leaves no voice behind, so that the next one tries again.
  if (r != 0) hlp_CloseData(inst);
  return r;
}

TAMR_ERROR bet1b_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return kErrInvalidArg;
  *phObj = tts_kx_safeh_GetNullHandle();
  if (tts_kx_safeh_HandleCheck(hClass, KX_BET1B_CLASS_CHECK, 1) != 0) return KX_SYNTH_ERR_INVALID_HANDLE;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr || r->pParamc == nullptr)
    return KX_SYNTH_ERR_INVALID_HANDLE;
  auto *inst = tts_kx_heap_New<Bet1bInstance>(r->pHeap);
  if (inst == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  inst->hRsrc = hRsrc;
  inst->rsrc = r;
  // Both listeners get the instance as their user pointer, so it must not move or be freed while
  // either is registered.
  inst->listener = KxParamListener{inst, &bet1b_CheckChange, &bet1b_LearnChange};
  inst->pitchWatch = KxParamListener{inst, &bet1b_CheckNewPitch, &bet1b_LearnNothing};
  inst->out.self = inst;
  inst->out.pfPush = &bet1b_Push;
  inst->out.pfMarker = &bet1b_Marker;
  inst->out.log = r->pLog;
  inst->input.heap = r->pHeap;
  const void *table = nullptr;
  KX_HSAFE object{};
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, "SYNTHSTREAM", kErrInvalidArg, &table, nullptr);
  if (e == 0) {
    inst->ss = static_cast<const ISynthStream *>(table);
    e = tts_kx_objc_GetInterface(r->pObjc, "SYNTHOUTPUTSINK", kErrInvalidArg, &table, &object);
  }
  if (e == 0) {
    inst->sink = static_cast<const ISynthOutputSink *>(table);
    inst->hSink = object;
    inst->buffer = static_cast<TAMR_S16 *>(tts_kx_heap_Calloc(r->pHeap, KX_BET1B_BUFFER, sizeof(TAMR_S16)));
    if (inst->buffer == nullptr) e = KX_SYNTH_ERR_NO_MEMORY;
  }
  TAMR_U16 wait = 0, volume = 0, rate = 0;
  // Settings are read before the listeners are added. A missing one is created here, and the
  // default written is not sent back through this instance's own callbacks.
  if (e == 0) e = hlp_ReadSetting(inst, "waitfactor", kDefaultWait, KX_POLY_MAX_WAIT, &wait);
  if (e == 0) e = hlp_ReadSetting(inst, "volume", kDefaultVolume, KX_POLY_MAX_VOLUME, &volume);
  if (e == 0) e = hlp_ReadSetting(inst, "rate", kDefaultRate, KX_POLY_MAX_RATE, &rate);
  if (e == 0) {
    // The factor is only stored at this point, because the sample rate needed for the wait period
    // is not known until hlp_Reopen reads it.
    inst->out.waitFactor = wait;
    tts_kx_eta_synth_SetVolume(&inst->out, volume);
    tts_kx_eta_synth_ResetRate(&inst->out, rate);
    e = hlp_Listen(inst, "waitfactor", kListenWait);
  }
  if (e == 0) e = hlp_Listen(inst, "pitch", kListenPitch);
  if (e == 0) e = hlp_Listen(inst, "volume", kListenVolume);
  if (e == 0) e = hlp_Listen(inst, "rate", kListenRate);
  if (e == 0) e = hlp_AddonKey(inst);
  if (e != 0) {
    // hlp_Free checks what exists, so one call covers a failure at any step from the first
    // interface to the add-on key.
    hlp_Free(inst);
    return e;
  }
  // A caller that sees the open fail holds no instance to close: a failed
  // reopen frees it too.
  const KX_HSAFE h{inst, KX_BET1B_CHECK};
  if ((e = bet1b_ObjReopen(h)) != 0) {
    hlp_Free(inst);
    return e;
  }
  *phObj = h;
  return 0;
}

TAMR_ERROR bet1b_ObjClose(KX_HSAFE hObj) {
  Bet1bInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  return e != 0 ? e : hlp_Free(inst);
}

TAMR_ERROR bet1b_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  Bet1bInstance *inst = nullptr;
  TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  // The time-scaler exists only while voice data is loaded, so a null one shows that the last
  // reopen failed.
  if (inst->wsola == nullptr) return kErrFailed;  // no voice data
  inst->sinkWritten = 0;
  inst->sinkCapacity = 0;
  // Streams of an earlier synthesis that was never ended are closed first; otherwise the new ones
  // would be appended behind them and streams[0] would be the wrong one.
  hlp_CloseStreams(inst, false);
  tts_kx_WSOLA__Initialise(inst->wsola);
  inst->state = KX_BET1B_IDLE;
  tts_kx_eta_synth_ResetRate(&inst->out, 100);
  const char *text = nullptr;
  // The rate starts at 100 and is then taken from the store, which also gets 100 if it had none.
  // Text without a number reads as 0 and is raised to the minimum below.
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), "rate", &text) != 0)
    e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "rate", 100);
  else
    tts_kx_eta_synth_ResetRate(&inst->out, hlp_Decimal(text));
  if (inst->out.rate < KX_POLY_MIN_RATE) tts_kx_eta_synth_ResetRate(&inst->out, KX_POLY_MIN_RATE);
  inst->out.lastFlush = false;
  for (const char *type : kReadTypes)
    if (e == 0) e = hlp_OpenStream(inst, hSet, type, KX_SYNTHSTREAM_READ);
  if (e == 0) {
    // The index is noted before the open, which will place the stream there. After six read
    // streams the marker writer is entry 6 and the audio writer entry 7.
    inst->markerOut = inst->streamCount;
    e = hlp_OpenStream(inst, hSet, KX_CONTENT_TYPE_MARKERS, KX_SYNTHSTREAM_WRITE);
  }
  if (e == 0) {
    char rate[16];
    tts_kx_WZ_utoa((unsigned)inst->sampleRate, rate, 10);
    // A rate of 22050 gives "audio/L16;rate=22050". The text is built in the instance and not on
    // the stack because the stream entry keeps a pointer to it.
    tts_kx_auxil_strlcpy(inst->audioType, "audio/L16;rate=", sizeof inst->audioType);
    tts_kx_auxil_strlcat(inst->audioType, rate, sizeof inst->audioType);
    inst->audioOut = inst->streamCount;
    e = hlp_OpenStream(inst, hSet, inst->audioType, KX_SYNTHSTREAM_WRITE);
  }
  // Either all streams are open or none: a failure closes those already opened and leaves the
  // count at 0, which bet1b_Process reports as "not found".
  if (e != 0) hlp_CloseStreams(inst, false);
  return e;
}

TAMR_ERROR bet1b_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  Bet1bInstance *inst = nullptr;
  TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  if (inst->streamCount == 0) return KX_SYNTH_ERR_NOT_FOUND;
  // Forgets the blocks of the previous call, so that hlp_Block starts new direct reads instead of
  // handing out old pointers.
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    inst->streams[k].data = nullptr;
    inst->streams[k].length = 0;
    inst->streams[k].taken = false;
  }
  TAMR_U32 waiting = 0, ended = 0;
  e = inst->ss->GetRemaining(inst->streams[0].h, &waiting, &ended);
  // streams[0] is the phoneme input. Anything waiting there means a full sentence; otherwise only
  // the marker stream is worked on.
  if (e == 0) e = waiting != 0 ? hlp_Sentence(inst) : hlp_MarkersOnly(inst);
  // With nothing waiting and the input at its end, no more output can follow, so the writers are
  // closed while the readers stay open for the step below.
  if (e == 0 && waiting == 0 && ended != 0) e = hlp_CloseStreams(inst, true);
  if (e == 0) {
    for (TAMR_U32 k = 0; k < inst->streamCount && e == 0; ++k) {
      Bet1bStream &s = inst->streams[k];
      // Each stream consumes as much as was used: the whole block, the shortened length for
      // markers, or 0 for a stream no one asked for in this call.
      if (s.direction == KX_SYNTHSTREAM_READ) e = inst->ss->ReadDirectEnd(s.h, s.taken ? s.length : 0);
    }
  }
  // Output that has ended counts as done even without an error, for example after the final push
  // of markers alone. The state stays DONE, and is reported so to the parameter checks, until the
  // next start or the next sentence with units.
  if (e != 0 || inst->out.ended) {
    inst->state = KX_BET1B_DONE;
    tts_kx_chi_DecodePolyphone__DeinitPoly(&inst->decoder);
    tts_kx_psi_DataMapSegment__DeinitPoly(&inst->lookup);
    tts_kx_xi_Segment__DeinitPoly(&inst->segment);
  }
  return e;
}

TAMR_ERROR bet1b_ProcessEnd(KX_HSAFE hObj) {
  Bet1bInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  return e != 0 ? e : hlp_CloseStreams(inst, false);
}

// The entries are matched by position, so their order must follow ISynth_bet1b. Null marks an
// operation this component does not provide.
constexpr ISynth_bet1b kTable = {
    nullptr,         nullptr, bet1b_ClassOpen, bet1b_ClassClose, bet1b_ObjOpen, bet1b_ObjClose,
    bet1b_ObjReopen, nullptr, nullptr,         nullptr,          nullptr,       nullptr,
    bet1b_ProcessStart, bet1b_Process, bet1b_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_synth_bet1b_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, kErrInvalidArg, KX_SYNTH_ERR_NOT_SUPPORTED);
}

// Writes through the parameter store, so the listeners carry the values 2, 80 and 100 on to
// inst->out. It stops at the first refusal, leaving the later settings as they were.
TAMR_ERROR tts_kx_eta_synth_ResetParams(Bet1bInstance *inst) {
  if (inst == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  TAMR_ERROR e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "waitfactor", kDefaultWait);
  if (e == 0) e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "volume", kDefaultVolume);
  if (e == 0) e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "rate", kDefaultRate);
  return e;
}

TAMR_ERROR tts_kx_eta_synth_ProcessThisMarker(Bet1bInstance *inst, MarkerT *marker, TAMR_S32 position) {
  if (inst == nullptr || marker == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  marker->curPos = (TAMR_U32)position;
  KxParamc *store = hlp_Store(inst);
  const TAMR_U32 arg = (TAMR_U32)marker->arg.number;
  // A value the listener refuses leaves the setting as it was.
  switch (marker->type) {
    case MARKER_SET_DEFAULT:
      // The result is ignored here and for the settings below, so a refused value does not keep
      // the marker from being written to the output.
      tts_kx_eta_synth_ResetParams(inst);
      break;
    case MARKER_SET_RATE_100:
      tts_kx_paramc_ParamSetUInt(store, "rate", arg);
      break;
    case MARKER_SET_VOLUME_100:
      tts_kx_paramc_ParamSetUInt(store, "volume", arg);
      break;
    case MARKER_SET_WAIT_FACTOR: {
      // The old text is copied because the pointer belongs to the store and may not survive the
      // write that follows.
      char old[16] = {0};
      const char *text = nullptr;
      if (tts_kx_paramc_ParamGetStr(store, "waitfactor", &text) == 0 && text != nullptr)
        tts_kx_auxil_strlcpy(old, text, sizeof old);
      // If the new factor is refused, the former text is sent round again with its terminator
      // counted in, so "2" is passed with length 2.
      if (tts_kx_paramc_ParamSetUInt(store, "waitfactor", arg) != 0)
        tts_kx_paramc_ParamRipple(store, "waitfactor", old, (TAMR_U32)tts_kx_cstdlib_strlen(old) + 1);
      break;
    }
    default:
      break;
  }
  // Without open streams the marker has still changed the settings, but there is nowhere to write
  // it. With them, every marker is passed on, including types the switch does not handle.
  if (inst->streamCount == 0) return 0;
  return inst->ss->Write(inst->streams[inst->markerOut].h, marker, (TAMR_U32)sizeof(MarkerT));
}
