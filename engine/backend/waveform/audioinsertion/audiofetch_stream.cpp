// Streams of the audio fetcher: 16-bit samples of a stored task, copied
// from 16-bit host-order audio, decoded from coded audio by a decoder
// component, or decoded from a speech base through its unit lookup.
#include "backend/waveform/audioinsertion/audiofetch_local.h"
#include "backend/waveform/decoders/dec_i.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

namespace {

// Largest byte count of one decoder call.
constexpr TAMR_U32 kDecoderBytes = 65535;

struct FetchStream {
  AudioFetch *owner;
  AudioEntry *entry;  // a reference held
  TAMR_U32 position;  // samples delivered
  // Speech-base prompt: the speech base's lookup, prepared for the range.
  const ILookup *lookupTable;
  KxLookup *lookup;
  // Coded audio: the decoder and the coded bytes consumed.
  const dec_I *decoder;
  KX_HSAFE hDecoder;
  TAMR_U32 bytePosition;
  // Audio left in its file: the stream's own fetch of it, where that
  // stands, the segment being read and the bytes of it already read.
  KX_HSAFE fetch;
  TAMR_U32 filePosition;
  TAMR_U32 segment;
  TAMR_U32 segmentUsed;
  // Coded audio read from the file: a block of it, [codedStart, codedEnd)
  // not yet given to the decoder.
  uint8_t *coded;
  TAMR_U32 codedStart, codedEnd;
};

FetchStream *hlp_Stream(KX_HSAFE h) {
  return tts_kx_safeh_HandleCheck(h, KX_AUDIOFETCH_STREAM_CHECK, 1) == 0 ? static_cast<FetchStream *>(h.pHandleData)
                                                                         : nullptr;
}

KxLog *hlp_Log(const FetchStream *s) { return s->owner->rsrc->pLog; }

struct CodedRow {
  TAMR_U32 encoding;
  const char *decoder;
  TAMR_U32 coder;
};
// 16-bit little-endian audio has a decoder too ("decoder/l16le", 0x11102),
// but it is copied as it stands.
constexpr CodedRow kCoded[] = {
    {KX_AUDIO_ENC_ALAW, "decoder/g711alaw", 0x11110},
    {KX_AUDIO_ENC_ULAW, "decoder/g711ulaw", 0x11108},
    {KX_AUDIO_ENC_L16BE, "decoder/l16be", 0x11102},
};

const CodedRow *hlp_Coded(TAMR_U32 encoding) {
  for (const CodedRow &r : kCoded)
    if (r.encoding == encoding) return &r;
  return nullptr;
}

// Finds the decoder component by name and opens it on the coder value.
TAMR_ERROR hlp_OpenDecoder(FetchStream *s, const CodedRow *row) {
  const AudioEntry *entry = s->entry;
  KxBroker *broker = s->owner->rsrc->pBroker;
  const void *table = nullptr;
  KX_HSAFE cls{};
  TAMR_ERROR e = tts_kx_brk_InterfaceQuery(broker, row->decoder, 1, &cls, &table);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_DECODER_QUERY, "%s%s%s%s%s%x",
                         "decoder", row->decoder, "uri", entry->uri, "zmitErr", e);
    return e;
  }
  const auto *dec = static_cast<const dec_I *>(table);
  const uint8_t coder[4] = {(uint8_t)(row->coder & 0xff), (uint8_t)((row->coder >> 8) & 0xff),
                            (uint8_t)((row->coder >> 16) & 0xff), (uint8_t)(row->coder >> 24)};
  e = dec->pfGenDecOpen != nullptr ? dec->pfGenDecOpen(s->owner->hRsrc, coder, sizeof coder, &s->hDecoder)
                                   : KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_DECODER_OPEN, "%s%s%s%s%s%x",
                         "decoder", row->decoder, "uri", entry->uri, "zmitErr", e);
    tts_kx_brk_InterfaceRelease(broker, table);
    return e;
  }
  s->decoder = dec;
  return 0;
}

// Reads up to n bytes of the audio from the file, across its segments in
// order; *got is short only where the file ends early.
TAMR_ERROR hlp_ReadBytes(FetchStream *s, void *buffer, TAMR_U32 n, TAMR_U32 *got) {
  const KxAudioLayout *layout = s->entry->layout;
  auto *out = static_cast<uint8_t *>(buffer);
  *got = 0;
  while (*got < n && s->segment < layout->count) {
    const KxAudioSegment &seg = layout->segments[s->segment];
    if (s->segmentUsed == seg.size) {
      ++s->segment;
      s->segmentUsed = 0;
      continue;
    }
    const TAMR_U32 left = seg.size - s->segmentUsed;
    const TAMR_U32 want = n - *got < left ? n - *got : left;
    TAMR_U32 k = 0;
    const TAMR_ERROR e = tts_kx_audiofetch_ReadAt(s->owner, s->fetch, &s->filePosition,
                                                  seg.offset + s->segmentUsed, out + *got, want, &k);
    *got += k;
    s->segmentUsed += k;
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_DECODE, "%s%s%s%x", "uri",
                           s->entry->uri, "wzError", e);
      return e;
    }
    if (k < want) break;  // the file is shorter than when it was fetched
  }
  return 0;
}

// Coded bytes for the decoder at *input, *available of them, starting at
// the stream's byte position: from the entry's data, or from the block
// read from the file (topped up when half of it is used).
TAMR_ERROR hlp_CodedInput(FetchStream *s, const uint8_t **input, TAMR_U32 *available) {
  const AudioEntry *entry = s->entry;
  if (entry->layout == nullptr) {
    *input = entry->data + s->bytePosition;
    *available = entry->bytes - s->bytePosition;
    return 0;
  }
  if (s->codedEnd - s->codedStart < KX_AUDIOFETCH_BLOCK_BYTES / 2) {
    const TAMR_U32 kept = s->codedEnd - s->codedStart;
    tts_kx_cstdlib_memmove(s->coded, s->coded + s->codedStart, kept);
    s->codedStart = 0;
    s->codedEnd = kept;
    TAMR_U32 k = 0;
    const TAMR_ERROR e = hlp_ReadBytes(s, s->coded + kept, KX_AUDIOFETCH_BLOCK_BYTES - kept, &k);
    s->codedEnd += k;
    if (e != 0) return e;
  }
  *input = s->coded + s->codedStart;
  *available = s->codedEnd - s->codedStart;
  return 0;
}

// Decodes n samples of coded audio from where the stream stands; fewer
// when the coded bytes end.
TAMR_ERROR hlp_Decode(FetchStream *s, TAMR_U32 n, TAMR_S16 *buffer, TAMR_U32 *got) {
  const AudioEntry *entry = s->entry;
  TAMR_U32 produced = 0;
  while (produced < n && s->bytePosition < entry->bytes) {
    const uint8_t *input = nullptr;
    TAMR_U32 left = 0;
    TAMR_ERROR e = hlp_CodedInput(s, &input, &left);
    if (e != 0) {
      *got = produced;
      return e;
    }
    if (left == 0) break;  // the file ended early
    const uint64_t want = (uint64_t)(n - produced) * entry->bytesPerSample;
    TAMR_U32 bytes = want < left ? (TAMR_U32)want : left;
    if (bytes > kDecoderBytes) bytes = kDecoderBytes;
    TAMR_U32 room = n - produced;
    if (room > kDecoderBytes / 2) room = kDecoderBytes / 2;
    const TAMR_U32 offered = bytes;
    e = s->decoder->pfGenDecProcess(s->hDecoder, input, &bytes, buffer + produced, &room);
    if (e == 0 && ((bytes == 0 && room == 0) || bytes > offered || room > n - produced))
      e = KX_AUDIOFETCH_ERR_FORMAT;  // no progress, or more than was offered
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_DECODE, "%s%s%s%x", "uri",
                           entry->uri, "wzError", e);
      *got = produced;
      return e;
    }
    s->bytePosition += bytes;
    if (entry->layout != nullptr) s->codedStart += bytes;
    produced += room;
  }
  *got = produced;
  return 0;
}

// Ends what the stream prepared; the first failure is returned.
TAMR_ERROR hlp_Finish(FetchStream *s) {
  TAMR_ERROR first = 0;
  if (s->lookup != nullptr) {
    first = s->lookupTable->pfDeInit(s->lookup);
    if (first != 0)
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_LOOKUP_DEINIT, "%s%s%s%x", "uri",
                           s->entry->uri, "wzError", first);
    s->lookup = nullptr;
  }
  if (s->decoder != nullptr) {
    TAMR_ERROR e = s->decoder->pfGenDecClose(s->hDecoder);
    const TAMR_ERROR re = tts_kx_brk_InterfaceRelease(s->owner->rsrc->pBroker, s->decoder);
    if (e == 0) e = re;
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_DECODER_CLOSE, "%s%s%s%x", "uri",
                           s->entry->uri, "wzError", e);
      if (first == 0) first = e;
    }
    s->decoder = nullptr;
  }
  return first;
}

// Audio left in its file gets a fetch of its own (and, when coded, a
// block for the decoder's input): every stream reads from the start.
TAMR_ERROR hlp_OpenFile(FetchStream *s) {
  AudioFetch *o = s->owner;
  if (s->entry->layout == nullptr) return 0;
  if (!o->inetHeld) return KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  if (s->decoder != nullptr) {
    s->coded = static_cast<uint8_t *>(tts_kx_heap_Alloc(o->rsrc->pHeap, KX_AUDIOFETCH_BLOCK_BYTES));
    if (s->coded == nullptr) {
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
      return KX_AUDIOFETCH_ERR_NO_MEMORY;
    }
  }
  const TAMR_ERROR e =
      o->inet->InetFetchOpen(o->hInet, s->entry->uri, 0, &s->fetch, tts_kx_safeh_GetNullHandle());
  if (e != 0)
    tts_kx_log_OutText(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "audiofetch_FetchStreamOpen : fetch of %s failed (%x)", s->entry->uri, e);
  return e;
}

void hlp_Free(FetchStream *s) {
  if (s->fetch.pHandleData != nullptr) s->owner->inet->InetFetchClose(s->owner->hInet, s->fetch);
  tts_kx_heap_Free(s->owner->rsrc->pHeap, s->coded);
  tts_kx_audiofetch_EntryRelease(s->entry);
  tts_kx_heap_Free(s->owner->rsrc->pHeap, s);
}

}  // namespace

TAMR_ERROR tts_kx_audiofetch_StreamOpen(KX_HSAFE hObj, const char *taskName, const char **uri,
                                        TAMR_U32 *sampleCount, KX_HSAFE *phStream) {
  if (uri != nullptr) *uri = nullptr;
  if (sampleCount != nullptr) *sampleCount = 0;
  if (phStream != nullptr) *phStream = tts_kx_safeh_GetNullHandle();
  AudioFetch *o = tts_kx_audiofetch_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (taskName == nullptr || phStream == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  AudioEntry *entry = tts_kx_audiofetch_FindTask(o, taskName, &e);
  if (entry == nullptr) return e;
  auto *s = tts_kx_heap_New<FetchStream>(o->rsrc->pHeap);
  if (s == nullptr || !tts_kx_audiofetch_EntryRef(entry)) {
    tts_kx_heap_Free(o->rsrc->pHeap, s);
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  s->owner = o;
  s->entry = entry;
  const CodedRow *coded = hlp_Coded(entry->encoding);
  if (entry->base != nullptr) {
    KxLookup *lookup = nullptr;
    s->lookupTable = tts_kx_audiofetch_BaseLookup(entry->base, &lookup);
    e = s->lookupTable->pfInit(lookup, entry->start, entry->duration);
    if (e != 0)
      tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_LOOKUP_INIT, "%s%s%s%x", "uri",
                           entry->uri, "wzError", e);
    else
      s->lookup = lookup;
  } else if (entry->encoding == KX_AUDIO_ENC_L16LE) {
    e = hlp_OpenFile(s);
  } else if (coded != nullptr) {
    e = hlp_OpenDecoder(s, coded);
    if (e == 0) e = hlp_OpenFile(s);
  } else {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_ENCODING, "%s%s%s%d", "uri",
                         entry->uri, "encodingType", (int)entry->encoding);
    e = KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  }
  if (e != 0) {
    hlp_Finish(s);
    hlp_Free(s);
    return e;
  }
  if (uri != nullptr) *uri = entry->uri;
  if (sampleCount != nullptr) *sampleCount = entry->samples;
  *phStream = KX_HSAFE{s, KX_AUDIOFETCH_STREAM_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_audiofetch_StreamRead(KX_HSAFE hStream, TAMR_U32 wanted, TAMR_S16 *buffer,
                                        TAMR_U32 *samplesRead) {
  if (samplesRead != nullptr) *samplesRead = 0;
  FetchStream *s = hlp_Stream(hStream);
  if (s == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (wanted == 0 || buffer == nullptr || samplesRead == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  const AudioEntry *entry = s->entry;
  if (s->position >= entry->samples) return KX_AUDIOFETCH_ERR_END;
  const TAMR_U32 left = entry->samples - s->position;
  TAMR_U32 n = wanted < left ? wanted : left;
  TAMR_ERROR e = 0;
  if (s->lookup != nullptr) {
    e = s->lookupTable->pfDecode(s->lookup, &n, buffer);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(s), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_LOOKUP_DECODE, "%s%s%s%x", "uri",
                           entry->uri, "wzError", e);
      n = 0;
    }
  } else if (s->decoder != nullptr) {
    e = hlp_Decode(s, n, buffer, &n);
  } else if (entry->layout != nullptr) {
    TAMR_U32 bytes = 0;
    e = hlp_ReadBytes(s, buffer, n * 2, &bytes);
    n = bytes / 2;
    if (e == 0 && n == 0) {
      // The file lost its samples since the fetch: the audio ends here.
      s->position = entry->samples;
      return KX_AUDIOFETCH_ERR_END;
    }
  } else {
    tts_kx_cstdlib_memcpy(buffer, entry->data + (size_t)s->position * 2, (size_t)n * 2);
  }
  s->position += n;
  *samplesRead = n;
  return e;
}

TAMR_ERROR tts_kx_audiofetch_StreamClose(KX_HSAFE hStream, TAMR_U32 remove) {
  FetchStream *s = hlp_Stream(hStream);
  if (s == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  TAMR_ERROR first = hlp_Finish(s);
  if (remove != 0) {
    // Only the task this stream reads: a reset may have dropped it, and a
    // later fetch may have reused its name.
    TAMR_ERROR e = 0;
    if (tts_kx_audiofetch_FindTask(s->owner, s->entry->taskName, &e) == s->entry) {
      e = tts_kx_zmitmap_Remove(s->owner->audio, s->entry->taskName);
      if (first == 0) first = e;
    }
  }
  hlp_Free(s);
  return first;
}
