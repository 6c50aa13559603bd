// What the parts of the synthesiser "synth/bet1" share: the instance record,
// the linked input of one block, the unit list built from it, the voice
// parts, the output buffering state and the WSOLA join state, and the
// operations the files call across (component, voice parts, input and unit
// list, output buffering, WSOLA joins).
#ifndef KX_WAVEFORM_SYNTH_BET1_LOCAL_H
#define KX_WAVEFORM_SYNTH_BET1_LOCAL_H

#include <stddef.h>
#include <stdint.h>

#include "backend/waveform/synthesiser/synth_bet1.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "backend/waveform/synthesiser/synth_psola.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "core/ttseg.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/streamhold.h"
#include "streams/synthstream.h"

constexpr TAMR_U32 KX_SYNTH_MAX_STREAMS = 9;
constexpr size_t KX_SYNTH_NAME_SIZE = 256;  // voice-data names: 255 characters
constexpr uint8_t KX_SYNTH_PAUSE = '#';
constexpr uint8_t KX_SYNTH_PLOSIVE = 'P';
constexpr TAMR_U32 KX_SYNTH_NO_PART = 0xffffffffu;

// ---------------------------------------------------------------------------
// The unit list of one block.

// Join flags of a unit: the low nibble is the join strategy at its start,
// the high nibble the tail mode at its end.
enum : uint8_t {
  KX_JOIN_SILENCE = 0x0,  // fade out, insert the unit's silence, fade in
  KX_JOIN_HARDCUT = 0x1,  // cut with inserted silence
  KX_JOIN_MATCH = 0x2,    // correlation search and cross-fade
  KX_JOIN_PLOSIVE = 0x4,  // closure fade-out and burst fade-in
  KX_JOIN_MASK = 0x0f,
  KX_TAIL_HALF = 0x00,     // half an overlap
  KX_TAIL_ONE = 0x10,      // one sample
  KX_TAIL_TWO = 0x20,      // two overlaps
  KX_TAIL_CLOSURE = 0x40,  // one overlap, faded out by a plosive join
  KX_TAIL_MASK = 0xf0,
};

// Flags of a subunit's position before positioning: the last phoneme of the
// block, the end of the input, and in the low 16 bits the final pause in
// milliseconds.
constexpr TAMR_S32 KX_SUB_LAST = 0x20000;
constexpr TAMR_S32 KX_SUB_END = 0x10000;

// One joined run of half-phones. Start, duration and lead-in are tenths of
// a millisecond when built and samples after the preparation; the silence
// is milliseconds when built and samples after the preparation.
struct SynthUnit {
  TAMR_S32 id;    // local unit id in its voice part
  TAMR_U32 part;  // voice part
  TAMR_S32 f0Begin, f0End;  // pitch factors of its first half-phone, thousandths
  TAMR_S32 start;
  TAMR_S32 duration;
  TAMR_S32 leadIn;  // samples decoded before the nominal start
  TAMR_S32 silence;
  TAMR_U16 firstSub;
  TAMR_U16 subCount;
  uint8_t flags;
};

// One half-phone of a unit, carrying the markers of its phoneme to the
// output sample at which it starts.
struct SynthSubunit {
  TAMR_S32 position;  // output sample (block-relative); KX_SUB_* flags before positioning
  TAMR_S32 duration;
  TAMR_U16 firstMarker;  // in the block's merged marker array
  TAMR_U16 pending;      // markers still to be positioned
  uint8_t symbol;
};

// The linked input of one block; the arrays belong to the instance and are
// kept (with their capacities) from block to block.
struct SynthBlock {
  uint8_t flags;  // bit 0: the phrase starts the input; bit 2: it ends it
  const uint8_t *phonemes;
  TAMR_U16 phonemeCount;
  TAMR_S32 *localIds;  // one per half-phone
  TAMR_U32 *parts;     // voice part of each half-phone
  TAMR_U16 idCount;
  const uint8_t *f0;  // pitch-factor pairs (u16, unaligned), two per half-phone
  TAMR_U16 f0Count;
  TAMR_U16 *markerCounts;  // per phoneme, raised for inserted markers
  uint8_t *plosives;    // per phoneme, 'P' for a plosive
  TAMR_U16 *pauses;     // per phoneme, milliseconds
  TAMR_U16 pauseCarry;  // the part of a final pause the next block renders
  SynthUnit *units;
  TAMR_U16 unitCount;
  SynthSubunit *subs;
  TAMR_U16 subCount;
  MarkerT *markers;  // merged; string arguments borrowed from the input stream
  TAMR_U16 markerCount;
  KxLookupUnitData *unitData;  // per half-phone, while the unit list is built
  // Capacities of the arrays above.
  TAMR_U32 idCapacity, partIdCapacity, phonemeCapacity, pauseCapacity, plosiveCapacity, unitCapacity, subCapacity, markerCapacity, dataCapacity;
};

// ---------------------------------------------------------------------------
// Voice parts.

// One voice part: part 0 is the main voice, the others add-on voices.
struct SynthVoicePart {
  KxLookup *lookup;  // voice font, or null
  void *unitSource;  // polyphone unit source (coder "1175mrf22", a KxRhelp2Lookup), or null
  void *pitchMarks;  // pitch-mark lookup of PSOLA mode, or null
  TAMR_U32 firstGid;
  TAMR_U32 units;  // unit count of the part
  char *name;      // add-on name, "" for the main voice
  PsolaVoice psola;  // the part as PSOLA synthesis sees it (set before each block)
  PsolaUnitSource source;  // the unit source as PSOLA synthesis calls it
};

// ---------------------------------------------------------------------------
// Output buffering and the WSOLA join state.

enum : uint8_t { KX_OUT_NO_BUFFER = 0, KX_OUT_HELD = 1, KX_OUT_ENDED = 2 };
enum : uint8_t { KX_OUT_MODE_REQUEST = 0, KX_OUT_MODE_DATA = 2, KX_OUT_MODE_LAST = 3 };

struct SynthOutput {
  TAMR_S16 *buffer;  // lent by the first stage
  TAMR_U32 capacity;
  TAMR_U32 fill;
  uint8_t mode;   // KX_OUT_MODE_* of the next hand-over
  uint8_t state;  // KX_OUT_*
  TAMR_U32 finished;
  TAMR_U16 released;  // markers below have their output position
  TAMR_U16 handed;    // markers below have been handed over
  TAMR_S32 inBuffer;  // samples in the current buffer
  TAMR_S32 before;    // samples of earlier buffers of the block
};

// {capacity, length, samples}.
struct SynthVect {
  TAMR_S32 capacity;
  TAMR_S32 length;
  TAMR_S32 *s;
};

struct SynthJoin {
  TAMR_S32 N;  // overlap length; 0 while not set up
  TAMR_S32 H;  // N / 2
  TAMR_S32 L;  // vector length 3N
  TAMR_S32 step;   // correlation step
  TAMR_S32 burst;  // burst length
  const TAMR_S16 *window_Q15;  // N + 1 values
  // The unit being rendered: samples of its decoding window emitted, the
  // window's end, its end before the tail, where it continues after a join.
  TAMR_S32 pos, end, baseEnd, joinOffset;
  SynthUnit *units;
  TAMR_U16 unitCount;
  SynthSubunit *subs;
  TAMR_U16 subCount;
  TAMR_S32 counter;  // samples written for the block so far
  SynthVect A;       // tail of the previous unit (capacity L)
  SynthVect B;       // head of the unit being joined (capacity L)
  SynthVect S;       // staged samples, written before further decoded ones (capacity 5N)
  TAMR_S16 *scratch;  // L decoded samples on their way into a vector
};

// ---------------------------------------------------------------------------
// The instance.

struct SynthStreamEntry {
  TAMR_U32 direction;  // KX_SYNTHSTREAM_READ or _WRITE
  const char *contentType;
  KX_HSAFE h;
  const uint8_t *data;  // the current input block (direct read), or null
  TAMR_U32 length;
  bool taken;
};

struct SynthInstance {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  RsrcRecord *classRsrc;  // the class's resource record, or null
  const ISynthStream *ss;  // "SYNTHSTREAM", held while open
  const ISynthOutputSink *sink;  // "SYNTHOUTPUTSINK", held while open
  KX_HSAFE hSink;
  SynthStreamEntry streams[KX_SYNTH_MAX_STREAMS];
  TAMR_U16 streamCount;
  TAMR_U16 markerOut, audioOut;  // entries of the two outputs
  char audioType[40];
  SynthBlock block;
  char dataName[KX_SYNTH_NAME_SIZE];
  SynthVoicePart *parts;
  TAMR_U32 partCount, partCapacity;
  char *addonKey;  // "voiceaddons." + voice in lower case
  // An add-on list learnt by the listener, applied at the next reopen or
  // synthesis start (the store cannot be read from inside a listener).
  char *pendingAddons;
  KxParamListener listener;
  // Global listener that refuses a "pitch" created after the open in WSOLA
  // mode (a parameter that does not exist yet has no listener of its own).
  KxParamListener pitchWatch;
  TAMR_U32 listening;  // KX_SYNTH_LISTEN_* bits
  const ISynthStageModule *volTable;
  void *vol;
  const ISynthStageModule *tsmTable;
  void *tsm;  // WSOLA mode only
  SynthOutput out;
  TAMR_S32 sampleRate;
  TAMR_U16 waitFactor;  // 0 ... 9, 200 ms each
  TAMR_S32 waitSamples;
  TAMR_U16 rate, pitch;  // PSOLA mode
  SynthJoin join;
  TAMR_S32 trailingSilence;  // samples after the last phrase of the input
  uint8_t appendWait;
  uint8_t pmkSync;
  uint8_t mode;  // KX_SYNTH_MODE_*
};

enum : TAMR_U32 {
  KX_SYNTH_LISTEN_WAIT = 1,
  KX_SYNTH_LISTEN_PITCH = 2,
  KX_SYNTH_LISTEN_RATE = 4,
  KX_SYNTH_LISTEN_ADDON = 8,
  KX_SYNTH_LISTEN_NEW_PITCH = 16,  // pitchWatch is registered
};

// Content types read and written.
#define KX_SYNTH_AUDIO_PREFIX "audio/L16;rate="

// ---------------------------------------------------------------------------
// Component (synth_bet1.cpp).

TAMR_ERROR tts_kx_synth_ResetParams(SynthInstance *inst);
TAMR_ERROR tts_kx_synth_SetWaitPeriod(SynthInstance *inst, TAMR_U32 value);
TAMR_U16 tts_kx_synth_GetWaitPeriod(const SynthInstance *inst);
TAMR_ERROR tts_kx_synth_SetRate(SynthInstance *inst, TAMR_U32 value);
TAMR_U16 tts_kx_synth_GetRate(const SynthInstance *inst);
TAMR_ERROR tts_kx_synth_SetPitch(SynthInstance *inst, TAMR_U32 value);
TAMR_U16 tts_kx_synth_GetPitch(const SynthInstance *inst);
// The marker triggers of the markers released since the last hand-over.
TAMR_ERROR tts_kx_synth_ProcessMarkers(SynthInstance *inst);
// SET_WAIT_FACTOR: writes the argument to "waitfactor" (a refusal puts the
// old text back) and sets the wait; above 9 gives 0x8100200f.
TAMR_ERROR tts_kx_CheckForVFStateTriggers(SynthInstance *inst, const MarkerT *marker);
// Synthesis of one block.
TAMR_ERROR tts_kx_synth_doWsolaSynthesis(SynthInstance *inst);
// 1 with a duration modifier of 100 in PSOLA mode, 0 in WSOLA mode.
TAMR_ERROR tts_kx_Psola_GetSynthMode(const SynthInstance *inst, TAMR_U32 *mode, TAMR_U32 *durationModifier);
// The first stage of the output chain: the time-scale stage when there is
// one, else the volume stage.
KxSynthStage synth_loc_FirstStage(SynthInstance *inst);

// ---------------------------------------------------------------------------
// Voice parts (synth_parts.cpp).

// The voice-data name into `name` (KX_SYNTH_NAME_SIZE bytes), with or
// without the configuration element; a name over 255 characters is
// refused with 0x81002009.
TAMR_ERROR synth_CreateBrokerString(RsrcRecord *rsrc, char *name, int withConfig);
TAMR_ERROR tts_kx_vf_MakeLower(char *text);
// Opens the data of one voice part; on failure every output is null.
TAMR_ERROR synth_GetDataHandles(SynthInstance *inst, const char *name, KxLookup **lookup, void **unitSource,
                                void **pitchMarks);
// The main voice under `name` as part 0 (parts must be empty).
TAMR_ERROR synth_loc_OpenMainPart(SynthInstance *inst, const char *name);
TAMR_ERROR synth_AddDataPart(SynthInstance *inst, const char *name);
TAMR_ERROR synth_UpdateAddons(SynthInstance *inst, const char *list);
// Applies an add-on list the listener learnt.
TAMR_ERROR synth_loc_ApplyPendingAddons(SynthInstance *inst);
// Closes every part (first failure returned) and frees the array.
TAMR_ERROR synth_loc_CloseParts(SynthInstance *inst);
// Releases the mapped speech of every part.
void synth_loc_DeInitParts(SynthInstance *inst);
TAMR_ERROR tts_kx_synth_splitGID(const SynthInstance *inst, TAMR_U32 gid, TAMR_U32 *part, TAMR_S32 *local);
// Splits the block's global ids (u32, unaligned) into parts and local ids;
// a local id not below its part's unit count gives 0x81002007.
TAMR_ERROR tts_kx_Synth_SetVoicePartsAndRelativeIds(SynthInstance *inst, const uint8_t *gids);

// ---------------------------------------------------------------------------
// Input and unit list (synth_units.cpp).

TAMR_ERROR tts_kx_Synth_RetrieveInputBlock(SynthInstance *inst, const char *contentType, SynthStreamEntry **entry);
TAMR_ERROR tts_kx_Synth_LinkMsgLayers(SynthInstance *inst);
TAMR_ERROR tts_kx_Synth_UnlinkMsgLayers(SynthInstance *inst);
// Frees the block's arrays (at close).
void synth_loc_FreeBlock(SynthInstance *inst);
int tts_kx_AdjacentUnits(uint8_t symbol, TAMR_U16 pause, const KxLookupUnitData *a, const KxLookupUnitData *b);
TAMR_ERROR tts_kx_synthfx_ExtractFeaturesForSynth_Demi(int psola, SynthInstance *inst);
TAMR_ERROR tts_kx_Synth__InitForProcessing(SynthInstance *inst);

// ---------------------------------------------------------------------------
// Output buffering (synth_out.cpp).

// The rounded product a b / 2^31 of two unsigned 32-bit numbers, from their
// 16-bit halves, modulo 2^32.
TAMR_U32 fxd_U32ShMultRndU32U32(TAMR_U32 a, TAMR_U32 b);
// Tenths of a millisecond to samples at 8000, 11025, 16000 or 22050 Hz (0
// at any other rate); the 8000 and 16000 Hz conversions run at 8018.18 and
// 16036.36 Hz.
TAMR_S32 tts_kx_TenthOfMsToSamples(TAMR_S32 rate, TAMR_S32 tenths);
TAMR_S32 tts_kx_Convert2Samples(const SynthInstance *inst, TAMR_S32 tenths);
TAMR_S32 tts_kx_Convert2SamplesX(const SynthInstance *inst, TAMR_S32 ms);

void tts_kx_Synth_Reset(SynthInstance *inst);
int tts_kx_InOut__IsEndState(const SynthInstance *inst);
void tts_kx_InOut__ResetOutputState(SynthInstance *inst);
// Hands the current buffer (or the request) to `stage` and takes the next.
TAMR_ERROR tts_kx_InOut__PutOutput(SynthInstance *inst, KxSynthStage stage);
TAMR_ERROR tts_kx_InOut__GetClientBuffer(SynthInstance *inst);
TAMR_ERROR synthDecodeToClient(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n);
TAMR_ERROR tts_kx_InOut__AudioWriteToClient__No_Subunits(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n);
// Release modes of AudioWriteToClientWithMarkers.
enum : int { KX_RELEASE_AT = 0, KX_RELEASE_FLUSH = 1, KX_RELEASE_MIDDLE = 2 };
TAMR_ERROR tts_kx_InOut__AudioWriteToClientWithMarkers(SynthInstance *inst, TAMR_S32 unit, TAMR_S32 n, int mode);
TAMR_ERROR tts_kx_InOut__InsertSilence(SynthInstance *inst, TAMR_S32 n, TAMR_S32 unit);
void tts_kx_InOut__PutVectorInBuffer(SynthJoin *join, const SynthVect *v, TAMR_S32 from, TAMR_S32 n);
TAMR_ERROR tts_kx_InOut__DecodeToVector(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n, SynthVect *v);
// Releases the markers of every subunit still holding some, at its
// position or the block sample counter, whichever is earlier.
void synth_loc_ReleaseAllPending(SynthInstance *inst);
// The first subunit of `unit` from index `from` with markers to position;
// *found 0 (and index 0) when there is none.
TAMR_U16 tts_kx_Wsola__findNextEventInSubUnit(const SynthInstance *inst, TAMR_S32 unit, TAMR_U16 from, int *found);
// The push function, the volume stage's output.
TAMR_ERROR PushOutput(void *instance, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                      TAMR_U32 markerCount);

// ---------------------------------------------------------------------------
// WSOLA joins (synth_wsola.cpp).

// Sets the join state up for the sample rate and allocates its buffers;
// rates other than 8000, 11025, 16000 and 22050 Hz give 0x8100200f.
TAMR_ERROR tts_kx_synth_Wsola__Wsola(SynthInstance *inst);
// Frees the buffers and clears the state.
void synth_loc_WsolaFree(SynthInstance *inst);
TAMR_ERROR tts_kx_Wsola__Process(SynthInstance *inst);

// ---------------------------------------------------------------------------
// PSOLA synthesis of one block (synth_psola_host.cpp): the unit list, the
// settings and the output buffering of the instance handed to
// tts_kx_Psola_Process with the modifiers given.
TAMR_ERROR synth_loc_PsolaProcess(SynthInstance *inst, TAMR_S32 f0BeginModifier, TAMR_S32 f0EndModifier,
                                  TAMR_S32 durationModifier);
// The correlation search of a waveform match: the first lag 0, g, 2g ... N
// with the largest sum over x = 0, g, ... < 2N of (B[lag + x] A[x]) >> 3,
// each product shifted on its own and summed in 64 bits.
TAMR_S32 synth_loc_BestLag(const TAMR_S32 *a, const TAMR_S32 *b, TAMR_S32 N, TAMR_S32 step);
void tts_kx_Wsola__updateSubunits(SynthJoin *join, TAMR_S32 unit, TAMR_S32 delta);

// Small helpers.
// Grows *p (elements of `size` bytes, *capacity of them) to hold `need`.
bool synth_loc_Reserve(KxHeap *heap, void **p, TAMR_U32 *capacity, TAMR_U32 need, size_t size);
// Numbers of the unit streams, in the host's byte order.
inline TAMR_U16 synth_loc_U16(const uint8_t *p) {
  TAMR_U16 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline TAMR_U32 synth_loc_U32(const uint8_t *p) {
  TAMR_U32 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

#endif
