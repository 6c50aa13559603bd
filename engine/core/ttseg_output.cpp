// Output delivery: moves the audio and markers after the last component
// into the application's buffers, fitting marker groups to the audio they
// belong to, and the output sink that synthesisers call from their Process.
#include "core/compstats.h"
#include "core/ttseg_int.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// Carries the synthesised audio and its markers from the streams behind the last component to the
// application through one callback, each call handing over a filled buffer and taking back the
// next one. ttseg_loc_OpenOutputStreams opens the two readers, ttseg_loc_PutOutput does the
// delivery, and ttseg_loc_CloseOutputStreams delivers what is left before it closes them. The
// output sink enters the same path from inside a component's Process, to learn the buffer size or
// to run the loop. All of them share the per-synthesis state in o->s: the current buffer, its
// sizes, the marker array and outState, where 2 ends further buffer delivery.
constexpr TAMR_U16 kModuleId = KX_MOD_TTSEG;
// Size the sink reports when the application has no output callback, so that a synthesiser still
// gets a capacity other than zero.
constexpr TAMR_U32 kNoSinkSamples = 4096;

// The mode is a bit mask, except that all bits set also means the extended mode. For example 0x6
// lets words and phonemes through, plus the types below that need only a mode other than zero.
bool hlp_Deliverable(TAMR_U32 mode, const MarkerT &m) {
  switch (m.type) {
    case MARKER_WORD:
      return (mode & 0x2) != 0;
    case MARKER_PHONEME:
    case MARKER_PHONEME_WZP:
      return (mode & 0x4) != 0;
    case MARKER_INSERT_BOOKMARK:
      return (mode & 0x8) != 0;
    case MARKER_SET_PITCH_100:
    case MARKER_SET_RATE_100:
    case MARKER_SET_RATE_WPM:
    case MARKER_SET_VOLUME_100:
      return (mode & 0x10) != 0;
    case MARKER_INSERT_PAUSE:
      return (mode & 0x20) != 0;
    case MARKER_SET_LANG:
      return (mode & 0x40) != 0;
    case MARKER_SET_WAIT_FACTOR:
      return (mode & 0x80) != 0;
    case MARKER_SET_READ_MODE:
      return (mode & 0x100) != 0;
    case MARKER_PARAGRAPH_BOUNDARY:
      return (mode & 0x200) != 0;
    case MARKER_INSERT_PROMPT:
      return (mode & 0x400) != 0;
    case MARKER_SYNC:
      return m.refLen != 0 && (mode & 0x1) != 0;
    case MARKER_UNDEF:
    case MARKER_SENTENCE_BOUNDARY:
    case MARKER_TERM:
    case MARKER_SET_TYPE_OF_DOCUMENT:
    case MARKER_SET_TYPE_OF_INPUT:
    case MARKER_PUT_SENTENCE_ACCENT:
    case MARKER_PUT_WORD_STRESS_1:
    case MARKER_PUT_WORD_STRESS_2:
    case MARKER_SET_DOMAIN:
    case MARKER_SET_DEFAULT:
    case MARKER_SET_PARTOFSPEECH:
    case MARKER_SET_TN:
    case MARKER_SET_VOICE:
    case MARKER_INSERT_AUDIO:
    case MARKER_SET_SPELL_PAUSE:
    case MARKER_MULTIWORD:
    case MARKER_SET_PHON:
    case MARKER_SET_HEXA:
      return mode != 0;
    // The extended marker mode gives these an extended mark value of the
    // public interface (the NLU ranges of the front end among them), so
    // they are delivered there and nowhere else.
    case MARKER_ESC_SENTENCE_BOUNDARY:
    case MARKER_INT_HEXA:
    case MARKER_INT_WORD:
    case MARKER_PROSODY:
    case MARKER_NLU:
    case MARKER_EMPHASIS:
    case MARKER_SET_PITCHDYN:
    case MARKER_BRK:
    case MARKER_BEGIN:
    case MARKER_END:
    case MARKER_NEW:
    case MARKER_UDCTREF:
    case MARKER_REF:
      return mode == 0xffffffffu;
    default:
      return false;
  }
}

// One application callback, timed in the output slot.
TAMR_ERROR hlp_Call(TtsEgObject *o, TAMR_U32 message, TAMR_U32 *samples, MarkerT *markers, TAMR_U32 *slots) {
  Pipeline *p = o->pipeline;
  const TAMR_U32 slot = p != nullptr ? p->count + 2u : 0;
  ttseg_loc_StatStart(p, slot);
  // The callback gets the address of s.buffer, so the application replaces the buffer in place;
  // samples and slots go in as what is sent and come back as the size of the next buffer.
  TAMR_ERROR e = o->cb.pfPutOutput(o->user, message, &o->s.buffer, samples, markers, slots);
  ttseg_loc_StatStop(p, slot);
  return e;
}

// Takes a buffer the application returned; false when it asks to stop.
bool hlp_TakeBuffer(TtsEgObject *o, TAMR_U32 samples, TAMR_U32 slots) {
  TtsEgSynth &s = o->s;
  if (s.buffer == nullptr || samples == 0) {
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                   "Stopping, user PutOutput returned 0 length samples buffer");
    s.buffer = nullptr;
    // With the sizes at zero the sink reports no room from here on.
    s.appSamples = s.bufSamples = 0;
    s.markerSlots = 0;
    s.outState = 2;  // nothing more is delivered in this synthesis
    return false;
  }
  const bool changed = samples != s.appSamples;
  s.appSamples = samples;
  s.bufSamples = samples;
  s.markerSlots = slots;
  // The parameter is written only when the size differs from the previous buffer's, so equal
  // buffers cause no parameter change each time.
  if (changed) tts_kx_paramc_ParamSetUInt(s.rsrc->pParamc, "audiooutputbufsamples", samples);
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "User PutOutput returned %p %u %u", s.buffer, samples,
                 slots);
  return true;
}

// A marker's position in samples of the output.
TAMR_U32 hlp_Samples64(const TtsEgSynth &s, uint64_t bytes);
TAMR_U32 hlp_MarkerSamples(const TtsEgSynth &s, const MarkerT &m) {
  return s.textOutput ? hlp_Samples64(s, m.curPos) : m.curPos;
}

// Taking the smaller value keeps a learned capacity above the application's own from making the
// copy run past its buffer.
TAMR_U32 hlp_Capacity(const TtsEgSynth &s) { return s.bufSamples < s.appSamples ? s.bufSamples : s.appSamples; }

// The 64-bit input keeps the multiplication by 8 and sums of position and offset from wrapping.
// With 12-bit samples 300 bytes give 300 * 8 / 12 = 200 samples; a width of 0 counts as one byte
// per sample. Results too large for 32 bits stay at the maximum.
TAMR_U32 hlp_Samples64(const TtsEgSynth &s, uint64_t bytes) {
  uint64_t v;
  if (s.sampleBits == 16)
    v = bytes / 2;
  else if (s.sampleBits == 8 || s.sampleBits == 0)
    v = bytes;
  else
    v = bytes * 8 / s.sampleBits;
  return v > 0xffffffffu ? 0xffffffffu : (TAMR_U32)v;
}

// The result of opening the output streams after a reader failed to open:
// only a lack of memory is reported.
TAMR_ERROR hlp_ReaderFailure(TtsEgObject *o, TAMR_ERROR positionResult, TAMR_ERROR readerResult) {
  // A failure to set the pipeline position came first and takes precedence over the reader's
  // error.
  if (positionResult != 0 || tts_kx_err_Cause(readerResult) != KX_ERR_NO_MEMORY) return positionResult;
  tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
  return readerResult;
}

}  // namespace

// Finds the first marker the mode lets through and counts its group, the deliverable markers at
// the same position. A word at 100, a filtered marker at 100, a phoneme at 100 and a word at 250
// give a count of 2. Returns null with a count of 0 when none is left.
const MarkerT *ttseg_loc_NextMarkToDeliver(TAMR_U32 markerMode, const MarkerT *first, const MarkerT *end,
                                          TAMR_U32 *groupCount) {
  if (groupCount != nullptr) *groupCount = 0;
  const MarkerT *m = first;
  while (m < end && !hlp_Deliverable(markerMode, *m)) ++m;
  if (m >= end) return nullptr;
  if (groupCount != nullptr) {
    TAMR_U32 n = 1;
    // The scan ends at the first different position, so markers of one group must lie next to each
    // other.
    for (const MarkerT *q = m + 1; q < end && q->curPos == m->curPos; ++q)
      if (hlp_Deliverable(markerMode, *q)) ++n;
    *groupCount = n;
  }
  return m;
}

TAMR_ERROR ttseg_loc_OpenOutputStreams(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  if (o->cb.pfPutOutput == nullptr) return 0;
  // The position is set before the readers are opened, so that they attach behind the last
  // component and see its output.
  TAMR_ERROR e = o->ss->SetPipelinePos(s.hSet, (TAMR_U16)(o->pipeline->count + 1));
  const char *type = ttseg_loc_ParamStr(s.rsrc, "audiooutputmimetype");
  if (type == nullptr) return e;
  s.textOutput = tts_kx_cstdlib_strncmp(type, "text/", 5) == 0;
  // A stream nobody writes leaves the synthesis without that output and is
  // not reported; a reader that cannot be had for lack of memory fails the
  // synthesis, which would otherwise end "successfully" without its output.
  TAMR_ERROR re = o->ss->StreamOpen(s.hSet, kModuleId, type, nullptr, KX_SYNTHSTREAM_READ, &s.hAudio);
  if (re != 0) {
    // The null handle makes delivery and closing skip this stream; without audio the marker reader
    // is not opened either.
    s.hAudio = tts_kx_safeh_GetNullHandle();
    return hlp_ReaderFailure(o, e, re);
  }
  re = o->ss->StreamOpen(s.hSet, kModuleId, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &s.hMarkers);
  if (re != 0) {
    s.hMarkers = tts_kx_safeh_GetNullHandle();
    e = hlp_ReaderFailure(o, e, re);
  }
  return e;
}

TAMR_ERROR ttseg_loc_CloseOutputStreams(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  TAMR_ERROR first = 0;
  if (!ttseg_loc_IsNull(s.hAudio)) {
    // The last delivery needs both readers, so it comes before they are closed. Its error is kept
    // as the result but does not stop the closing.
    first = ttseg_loc_PutOutput(o, nullptr);
    TAMR_U32 pos = 0;
    if (o->ss->GetPosition(s.hAudio, &pos) == 0) {
      // Marker positions restart with each reader, so the length of the closed one is added up
      // here. After 48000 closed samples a marker at 100 in the next reader is delivered at 48100.
      const uint64_t total = (uint64_t)s.closedSamples + ttseg_loc_BytesToSamples(&s, pos);
      s.closedSamples = total > 0xffffffffu ? 0xffffffffu : (TAMR_U32)total;
    }
    TAMR_ERROR e = o->ss->StreamClose(s.hAudio);
    if (first == 0) first = e;
    s.hAudio = tts_kx_safeh_GetNullHandle();
  }
  if (!ttseg_loc_IsNull(s.hMarkers)) {
    TAMR_ERROR e = o->ss->StreamClose(s.hMarkers);
    if (first == 0) first = e;
    s.hMarkers = tts_kx_safeh_GetNullHandle();
  }
  return first;
}

TAMR_ERROR ttseg_loc_SendFinal(TtsEgObject *o) {
  if (o->cb.pfPutOutput == nullptr) return 0;
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Send TTS_OUT_DONE message");
  TAMR_U32 samples = 0, slots = 0;
  // This goes out even when outState is 2, so an application that stopped early still gets the
  // final message.
  TAMR_ERROR e = hlp_Call(o, KX_TTSEG_OUT_DONE, &samples, nullptr, &slots);
  if (e != 0)
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "User PutOutput returned error %x", e);
  else
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "User PutOutput returned %p %u %u", o->s.buffer,
                   samples, slots);
  // Whatever the application returned here is not used; no more audio is written to it.
  o->s.buffer = nullptr;
  return e;
}

// Returns 0 without doing anything when there is no callback, delivery has finished or the mode is
// text analysis, and KX_TTSEG_ERR_STOPPED when the application gives no usable buffer. Audio and
// markers that do not go out now stay in their streams for the next call, except markers that were
// passed over.
TAMR_ERROR ttseg_loc_PutOutput(TtsEgObject *o, bool *sent) {
  if (sent != nullptr) *sent = false;
  TtsEgSynth &s = o->s;
  if (o->cb.pfPutOutput == nullptr || s.outState == 2 || o->mode == KX_TTSEG_MODE_TEXT_ANALYSIS) return 0;
  KxLog *log = ttseg_loc_Log(o);
  // The buffer is requested before the audio stream is looked at, so the sink can learn its size
  // even when there is nothing to deliver.
  if (s.buffer == nullptr) {
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Send TTSEG_OUT_BUFREQ message");
    s.outputBegun = true;
    TAMR_U32 samples = 0, slots = 0;
    TAMR_ERROR e = hlp_Call(o, KX_TTSEG_OUT_BUFREQ, &samples, nullptr, &slots);
    if (e != 0) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "User PutOutput returned error %x", e);
      return e;
    }
    if (!hlp_TakeBuffer(o, samples, slots)) return KX_TTSEG_ERR_STOPPED;
  }
  if (ttseg_loc_IsNull(s.hAudio)) return 0;

  // Direct reads: each buffer gets exactly one copy of its audio bytes.
  TAMR_U32 remaining = 0, eos = 0;
  const unsigned char *audio = nullptr;
  bool audioStarted = false;
  TAMR_ERROR e = o->ss->GetRemaining(s.hAudio, &remaining, &eos);
  if (e == 0 && remaining != 0) {
    void *data = nullptr;
    e = o->ss->ReadDirectStart(s.hAudio, &data, &remaining);
    if (e == 0) {
      audio = static_cast<const unsigned char *>(data);
      // Records that a matching ReadDirectEnd is due, whatever happens in the loop.
      audioStarted = true;
    } else {
      remaining = 0;
    }
  }
  const MarkerT *mk = nullptr;
  TAMR_U32 count = 0;
  bool markersStarted = false;
  if (e == 0 && !ttseg_loc_IsNull(s.hMarkers)) {
    void *data = nullptr;
    TAMR_U32 bytes = 0;
    e = o->ss->ReadDirectStart(s.hMarkers, &data, &bytes);
    if (e == 0) {
      markersStarted = true;
      mk = static_cast<const MarkerT *>(data);
      count = bytes / (TAMR_U32)sizeof(MarkerT);
    }
  }
  TAMR_U32 pos = 0;
  if (e == 0) e = o->ss->GetPosition(s.hAudio, &pos);
  // Lower bound for cutting audio; it moves up with each marker group taken.
  TAMR_U32 prevPos = hlp_Samples64(s, pos);

  TAMR_U32 audioDone = 0, markerDone = 0;
  TAMR_U32 message = KX_TTSEG_OUT_BUF;
  while (e == 0) {
    if (s.outState == 2 || s.buffer == nullptr || (audioDone == remaining && markerDone == count)) break;
    // Worked out again for each buffer, because the application may return one of another size.
    const TAMR_U32 capBytes = ttseg_loc_SamplesToBytes(&s, hlp_Capacity(s));
    TAMR_U32 chunk = remaining - audioDone;
    if (chunk > capBytes) chunk = capBytes;
    // Whole samples only; a trailing part waits for the rest of its sample.
    chunk = ttseg_loc_SamplesToBytes(&s, ttseg_loc_BytesToSamples(&s, chunk));
    // Without slots or with markers switched off, next stays at count and the markers are consumed
    // undelivered.
    TAMR_U32 next = count;
    TAMR_U32 k = 0;
    if (s.markerSlots != 0 && o->markerMode != 0 && markerDone < count) {
      const TAMR_U32 startPos = hlp_Samples64(s, (uint64_t)pos + audioDone);
      const TAMR_U32 endPos = hlp_Samples64(s, (uint64_t)pos + audioDone + chunk);
      const TAMR_U32 slots = s.markerSlots;
      TAMR_U32 j = markerDone;
      for (;;) {
        TAMR_U32 gc = 0;
        const MarkerT *g = ttseg_loc_NextMarkToDeliver(o->markerMode, mk + j, mk + count, &gc);
        if (g == nullptr) {
          next = count;
          break;
        }
        const TAMR_U32 gi = (TAMR_U32)(g - mk);
        const TAMR_U32 gpos = hlp_MarkerSamples(s, *g);
        // Steps over the whole group, including its members that the mode filters out.
        TAMR_U32 after = gi + 1;
        while (after < count && mk[after].curPos == g->curPos) ++after;
        const bool lastAudio = eos != 0 && audioDone + chunk == remaining;
        // The group does not fit in the free slots. With 4 slots, 3 taken, a group of 2 at 1500
        // and a buffer covering 1000 to 2000, the audio is cut to 500 samples; the next buffer
        // then starts with this group.
        if (k + gc > slots) {
          if (gpos >= endPos && !lastAudio) {
            next = gi;  // the group waits for a later buffer
            break;
          }
          // The cut never falls before a group already taken, which would separate those markers
          // from their audio.
          const TAMR_U32 cut = gpos > prevPos ? gpos : prevPos;
          const TAMR_U32 cutBytes = cut > startPos ? ttseg_loc_SamplesToBytes(&s, cut - startPos) : 0;
          if (cutBytes < chunk) chunk = cutBytes;
          if (chunk > 0) {
            next = gi;  // audio before the group goes first
            break;
          }
          // Five markers at one position with 2 slots go out as 2, 2 and 1; audio can follow only
          // with the last part.
          if (gc > slots) {
            // A group larger than the slots: as many as fit, no audio.
            TAMR_U32 m = gi;
            for (; m < count && k < slots; ++m)
              if (hlp_Deliverable(o->markerMode, mk[m])) ++k;
            next = m;
          } else {
            // At least one marker has been taken here, since the group alone would fit, so the
            // buffer is not empty and the loop advances.
            next = gi;  // the markers taken so far, no audio
          }
          break;
        }
        // While the audio may grow, a group at the buffer's end waits; it
        // goes with the buffer that carries the stream's last audio.
        if (gpos >= endPos && !lastAudio) {
          next = gi;
          break;
        }
        k += gc;
        prevPos = gpos;
        j = after;
        if (j >= count) {
          next = count;
          break;
        }
      }
      if (k > s.markersCap) {
        // On failure the old array stays valid and owned by s, and nothing of this buffer is
        // counted as consumed.
        auto *grown = static_cast<MarkerT *>(tts_kx_heap_Realloc(s.rsrc->pHeap, s.markers, (size_t)k * sizeof(MarkerT)));
        if (grown == nullptr) {
          tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
          e = KX_TTSEG_ERR_NO_MEMORY;
          break;
        }
        s.markers = grown;
        s.markersCap = k;
      }
      TAMR_U32 w = 0;
      for (TAMR_U32 m = markerDone; m < next && w < k; ++m) {
        if (!hlp_Deliverable(o->markerMode, mk[m])) continue;
        // Works on a copy, so the position can be rewritten without touching the stream's own
        // record.
        MarkerT out = mk[m];
        const uint64_t abs = (uint64_t)hlp_MarkerSamples(s, out) + s.closedSamples;
        out.curPos = abs > 0xffffffffu ? 0xffffffffu : (TAMR_U32)abs;
        // Delivered positions never go backwards: after one at 5000, a marker at 4990 is raised to
        // 5000.
        if (out.curPos < s.lastMarkerPos) {
          ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                         "Marker current position is too small: %ul<%ul", out.curPos, s.lastMarkerPos);
          out.curPos = s.lastMarkerPos;
        }
        s.lastMarkerPos = out.curPos;
        s.markers[w++] = out;
      }
      k = w;
    }
    // Avoids calling the application with nothing, for instance when only part of a sample or a
    // waiting group is left.
    if (k == 0 && chunk == 0) {
      markerDone = next;  // what was passed over is dropped
      break;
    }
    s.outputBegun = true;
    if (sent != nullptr) *sent = true;
    s.loopCount = 0;
    // audio is null when no bytes were available, so a buffer with markers only must skip the
    // copy.
    if (chunk != 0) tts_kx_cstdlib_memcpy(s.buffer, audio + audioDone, chunk);
    TAMR_U32 samples = ttseg_loc_BytesToSamples(&s, chunk);
    TAMR_U32 slotsOut = k;
    const bool firstBuffer = s.firstBuffer;
    if (s.firstBuffer) {
      s.firstBuffer = false;
      Pipeline *p = o->pipeline;
      if (p != nullptr && !ttseg_loc_IsNull(p->stats)) tts_kx_compstats_Notify(p->stats, KX_COMPSTATS_EVENT_FIRST_AUDIO);
    }
    if (message == KX_TTSEG_OUT_BUF) {
      // The search covers markers that wait for later buffers too, whatever the marker mode is,
      // and a changed message is kept for the rest of this call.
      for (TAMR_U32 m = markerDone; m < count; ++m) {
        if (mk[m].type == MARKER_SYNC && mk[m].refLen != 0) {
          message = KX_TTSEG_OUT_BUF_SYNC;
          break;
        }
      }
    }
    if (eos != 0 && audioDone + chunk == remaining && (message & KX_TTSEG_OUT_BUF_LAST) == 0)
      message = message == KX_TTSEG_OUT_BUF ? KX_TTSEG_OUT_BUF_LAST : message | KX_TTSEG_OUT_BUF_LAST;
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Send %u message PCM Length: %u Marker No: %u",
                   message, samples, k);
    ttseg_loc_Text(ttseg_loc_Log(o), 99, "PUT OUTPUT %u samples %u markers", samples, k);
    if (samples > 0) {
      // Whole kilohertz, so 22050 is logged as 22.
      const TAMR_U32 khz = s.sampleRate / 1000;
      tts_kx_log_OutEvent(log, firstBuffer ? 8 : 9, "%s%u%s%u", "SAMP", samples, "FREQ", khz);
    }
    // Both counts advance before the callback, so a buffer whose callback fails counts as consumed
    // and is not sent again.
    audioDone += chunk;
    markerDone = next;
    e = hlp_Call(o, message, &samples, k != 0 ? s.markers : nullptr, &slotsOut);
    if (e != 0) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "User PutOutput returned error %x", e);
      break;
    }
    if (!hlp_TakeBuffer(o, samples, slotsOut)) {
      e = KX_TTSEG_ERR_STOPPED;
      break;
    }
    // In one-buffer mode the first buffer sent also ends delivery, and the buffer just returned is
    // let go unused.
    if (s.outState == 1) {
      s.outState = 2;
      s.buffer = nullptr;
    }
  }
  // Runs after errors too and consumes only what was handed over; the first error stays the
  // result.
  if (audioStarted) {
    TAMR_ERROR de = o->ss->ReadDirectEnd(s.hAudio, audioDone);
    if (e == 0) e = de;
  }
  if (markersStarted) {
    TAMR_ERROR de = o->ss->ReadDirectEnd(s.hMarkers, markerDone * (TAMR_U32)sizeof(MarkerT));
    if (e == 0) e = de;
  }
  return e;
}

namespace {

// Entry for a synthesiser that needs to know how much room there is. After a failure both sizes
// are reported as zero, and either pointer may be null.
TAMR_ERROR hlp_ProcessResults(KX_HSAFE hEngine, TAMR_U32 request, TAMR_U32 *samples, TAMR_U32 *markerSlots) {
  if (tts_kx_safeh_HandleCheck(hEngine, KX_TTSEG_OBJECT_CHECK, 1) != 0) return KX_TTSEG_ERR_INVALID_ARG;
  auto *o = static_cast<TtsEgObject *>(hEngine.pHandleData);
  TtsEgSynth &s = o->s;
  TAMR_ERROR e = 0;
  if (request == KX_TTSEG_SINK_RESET) {
    if (samples != nullptr) *samples = 0;
    if (markerSlots != nullptr) *markerSlots = 0;
    return 0;
  }
  if (request == KX_TTSEG_SINK_QUERY) {
    // Asks the application only when no buffer is held; the same call also delivers output that is
    // already waiting.
    if (s.running && s.buffer == nullptr) e = ttseg_loc_PutOutput(o, nullptr);
  } else if (request == KX_TTSEG_SINK_RUN) {
    // Re-enters the scheduler from within a component's Process, so output can move on and free
    // the buffer before that Process returns.
    if (s.running && s.outState != 2) e = ttseg_loc_ProcessLoop(o, KX_TTSEG_LOOP_AFTER, nullptr);
  }
  TAMR_U32 outSamples = 0, outSlots = 0;
  if (e == 0) {
    if (o->cb.pfPutOutput == nullptr) {
      outSamples = kNoSinkSamples;
    } else {
      // These are the sizes of the buffer now held, or zero once the application has stopped.
      outSamples = s.bufSamples;
      outSlots = s.markerSlots;
    }
  }
  if (samples != nullptr) *samples = outSamples;
  if (markerSlots != nullptr) *markerSlots = outSlots;
  return e;
}

}  // namespace

const ISynthOutputSink ttseg_loc_OutputSink = {hlp_ProcessResults};
