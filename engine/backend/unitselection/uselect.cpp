// The component "uselect/bet1": its table and handles, the parameters and
// their listeners, the voice selection with the search memory, the stream
// table, and per Process call one phrase: the cut, the search, the target
// pitch and the six unit streams.
#include "backend/unitselection/uselect.h"

#include "backend/unitselection/featvector.h"
#include "backend/unitselection/uselect_search.h"
#include "backend/unitselection/uselstreams.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/streamhold.h"
#include "streams/synthstream.h"

namespace {

// Bounds the fixed streams array in each object; the static_assert below keeps the stream table
// within it.
constexpr TAMR_U32 kMaxStreams = 16;
// The search counts half-phones, two per feature record, so the first sizing of its memory covers
// 250 positions.
constexpr TAMR_U32 kInitialHalfPhones = 500;
// A stream failure whose cause is this ends the phrase without an error.
constexpr TAMR_U32 kQuietCause = 0x80B;

// The streams, inputs first (the first one required), in table order.
enum : TAMR_U32 {
  kFeatures,
  kFrozen,
  kProsodyBias,
  kNoReuse,
  kMarkers,
  kPhonemes,
  kDurations,
  kIds,
  kFactors,
  kPlosives,
  kStreamCount,
};
// Splits the enumeration in two: indices below this are opened for reading, the rest for writing.
// A new input therefore has to be placed before the markers entry, and a new output after it.
constexpr TAMR_U32 kFirstOutput = kMarkers;
// Indexed by the enumerators above, so both lists have to keep the same order.
const char *const kStreamTypes[kStreamCount] = {
    KX_CONTENT_TYPE_FEAT_VECTOR, KX_CONTENT_TYPE_USFROZEN,  KX_CONTENT_TYPE_USPROSODYBIAS, KX_CONTENT_TYPE_USNOREUSEBIAS,
    KX_CONTENT_TYPE_USMARKERS,   KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USDURS,       KX_CONTENT_TYPE_USIDS,
    KX_CONTENT_TYPE_TARGF0,      KX_CONTENT_TYPE_USPLOSIVES,
};
static_assert(kStreamCount <= kMaxStreams);

// The parameters the component listens to.
const char *const kMinPhrase = "minphrase";
const char *const kEarly = "uselearlyemission";
const char *const kTriCache = "uselectusetriphonecache";
const char *const kNoReuseWeight = "uselectweightnoreusebias";
const char *const kDurationBias = "uselectweightdurationbias";
const char *const kPitchBias = "uselectweightpitchbias";
const char *const kReduction = "uselectonlinereduction";
const char *const kMaxCands = "uselectmaxcandspruning";
// The position of a name here is also its index in the listening flags of the object.
const char *const kParams[] = {kMinPhrase, kEarly, kTriCache, kNoReuseWeight, kDurationBias, kPitchBias, kReduction, kMaxCands};
constexpr unsigned kParamCount = sizeof kParams / sizeof kParams[0];

// The direction comes from the table index, so at most one of the two handles is opened and the
// other keeps the null handle set by hlp_OpenStreams.
struct StreamEntry {
  const char *type;
  KX_HSAFE read;
  KX_HSAFE write;
};

// State of one open component. A non-null records pointer means that an input is partly processed:
// hlp_Process then continues at phraseStart instead of reading the stream, and hlp_FreeInput ends
// that condition.
struct Uselect {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  RsrcRecord *classRsrc;  // null without a class
  const ISynthStream *ss;
  bool registered;
  UselVoiceList voices;
  StreamEntry streams[kMaxStreams];
  TAMR_U32 streamCount;

  // Parameters.
  KxParamListener listener;
  // Kept per parameter so that an open which fails halfway through registration removes just the
  // listeners that were added.
  bool listening[kParamCount];
  TAMR_S32 minPhrase;
  TAMR_S32 early;   // -1 unset, 0 no, 1 yes
  bool earlyNow;    // of the current input
  bool triCache;
  // Stored as given by the parameters, because the weights the search uses also depend on scale,
  // which changes with the voice.
  TAMR_U32 noReuseRaw, durationRaw, pitchRaw;
  // Reference weight from hlp_Scale; the duration and pitch bias parameters are percentages of it.
  TAMR_U32 scale;
  TAMR_U32 maxCands;
  // Set by the listener and cleared by hlp_PrepareSearch once the search memory has been rebuilt
  // for the new count.
  bool candsChanged;
  // Asks for hlp_ReadMask at the next start or reopen, after a parameter change or a change of
  // voice.
  bool maskStale;
  // Owned by this object; search.pu8Mask points at the same block, so the two are changed
  // together.
  uint8_t *mask;  // one byte per base unit, or null
  TAMR_U32 maskLength;

  // One input.
  FeatVectorRecord *records;
  // Number of feature records in the input, pauses included.
  TAMR_S32 phonemes;
  uint8_t state;
  // Index of the record that opens the next phrase. After a partial result it is the last record
  // of the phrase just written, since neighbouring phrases share that position.
  TAMR_S32 phraseStart;
  // Two unit numbers per position, indexed from the start of the input.
  TAMR_S32 *ids;
  TAMR_U16 *pitch;
  // Four values per position, but indexed from the start of the current phrase, unlike ids.
  TAMR_U16 *factors;
  uint8_t *scratch;
  TAMR_S32 *frozen;
  UselProsodyBiasRecord *bias;
  UselNoReuseRecord *noReuse;

  UselSearch search;
};

const ModInfo *hlp_Mod() { return &tts_kx_modInfoUselect; }

// Entry check shared by the operations that take an object handle: the check word has to match
// before the data pointer is used, and the output is null on failure.
TAMR_ERROR hlp_Object(KX_HSAFE h, Uselect **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_USELECT_CHECK, 1) != 0) return KX_USEL_ERR_INVALID_HANDLE;
  *o = static_cast<Uselect *>(h.pHandleData);
  return 0;
}

KxHeap *hlp_Heap(const Uselect *o) { return o->rsrc->pHeap; }
KxLog *hlp_Log(const Uselect *o) { return o->rsrc->pLog; }

TAMR_ERROR hlp_NoMemory(const Uselect *o) {
  tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(), KX_USEL_MSG_LOAD, nullptr);
  return KX_USEL_ERR_NO_MEMORY;
}

// Compares the cause alone, so the same cause is recognised whichever module raised the error.
bool hlp_Quiet(TAMR_ERROR e) { return tts_kx_err_Cause(e) == kQuietCause; }

bool hlp_Is(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }
bool hlp_Open(KX_HSAFE h) { return h.pHandleData != nullptr; }

// ---------------------------------------------------------------------------
// Parameters.

bool hlp_EarlyValue(const char *value, TAMR_S32 *early) {
  // A missing or empty value means unset, which leaves the choice to the voice in hlp_StartEarly.
  if (value == nullptr || value[0] == 0) {
    *early = -1;
  } else if (hlp_Is(value, "yes") || hlp_Is(value, "1")) {
    *early = 1;
  } else if (hlp_Is(value, "no") || hlp_Is(value, "0")) {
    *early = 0;
  } else {
    // The output is left untouched here, so the listener keeps the previous setting when it is
    // handed a text that is not understood.
    return false;
  }
  return true;
}

// A null value, or text that does not start with a number, gives 0, which turns the corresponding
// weight off.
TAMR_U32 hlp_Unsigned(const char *value) {
  return value == nullptr ? 0 : (TAMR_U32)tts_kx_cstdlib_strtoul(value, nullptr, 10);
}

const UselVoice *hlp_Voice(const Uselect *o) { return o->voices.pVoice; }

// The first preselection feature of a type, or null.
const UselPreselFeat *hlp_Feat(const UselVoice *v, int type) {
  // A negative map entry means the voice has no feature of this type; a missing voice is treated
  // the same way.
  const int8_t k = v != nullptr ? v->as8PreselTypeMap[type] : -1;
  return k >= 0 ? &v->PreselFeats[k] : nullptr;
}

// The phone of a unit block (0 for a block of no phone).
uint8_t hlp_BlockPhone(const UselVoice *v, TAMR_U32 block) {
  const TAMR_U32 span = v->phoneSpan;
  TAMR_U32 offset;
  // In this layout each phone has two consecutive blocks, so blocks 6 and 7 both belong to
  // minPhone + 3. hlp_ReadInput uses the inverse, twice the phone's offset, to find the first of
  // them.
  if (v->VBPARAM[46] == 0) {
    offset = block / 2;
  } else if (block < span * (span + 1)) {
    // The other layout has span + 1 blocks per phone, then span blocks of no phone, then span + 1
    // per phone again. With a span of 3, blocks 0 to 11 map to offsets 0 to 2, blocks 12 to 14 to
    // no phone, and blocks 15 to 26 to offsets 0 to 2 again.
    offset = block / (span + 1);
  } else if (block >= (span + 2) * span) {
    offset = (block - (span + 2) * span) / (span + 1);
  } else {
    return 0;
  }
  // Blocks past the second group give an offset beyond the span, such as block 27 with a span of
  // 3, and count as no phone.
  return offset < span ? (uint8_t)(v->minPhone + offset) : 0;
}

// The 95th percentile of a feature's bytes over the units of every part:
// durations (type 6) of units that are not pauses, pitch (type 5) of units
// of voiced phones.
TAMR_ERROR hlp_P95Impl(const UselVoiceList *voices, int type, uint8_t *out) {
  *out = 0;
  const UselVoice *v = voices->pVoice;
  const UselPreselFeat *f = hlp_Feat(v, type);
  if (f == nullptr) return KX_USEL_ERR_INVALID_ARG;
  // Feature values are single bytes, so a counting histogram gives the percentile without sorting
  // or storing the units.
  TAMR_U32 histogram[256] = {0};
  TAMR_U32 n = 0;
  for (TAMR_U32 k = 0; k < voices->u32Parts; ++k) {
    const UselVoicePart *part = voices->ppParts[k];
    // A part may bring its own phone tables; the list's main voice serves for parts without one.
    const UselVoice *pv = part->pVoice != nullptr ? part->pVoice : v;
    // A part whose feature rows are too short to hold this column adds nothing to the histogram.
    if (f->u8Column >= part->u32SymbRowSize) continue;
    for (TAMR_U32 b = 0; b < part->u32BlockCount; ++b) {
      const uint8_t phone = hlp_BlockPhone(pv, b);
      const uint8_t index = tts_kx_uselect_PhoneIndex(pv, phone);
      if (phone == 0 || index == USEL_NO_PHONE) continue;
      // The test depends on the type: durations leave out the pause phone, and the pitch case
      // accepts only phones whose voicing type is 'v'.
      if (type == 6 ? phone == '#' : pv->VoicingType[index] != 'v') continue;
      TAMR_U32 first = 0, count = 0;
      tts_kx_uselect_GetBlock(part, b, &first, &count);
      for (TAMR_U32 u = first; u < first + count; ++u) {
        const uint8_t *row = tts_kx_uselect_UnitFeatures(part, u);
        if (row == nullptr) continue;
        ++histogram[row[f->u8Column]];
        ++n;
      }
    }
  }
  // No unit qualified, so there is no percentile; the output stays 0, which hlp_ApplyWeights reads
  // as not yet known.
  if (n == 0) return KX_USEL_ERR_INVALID_ARG;
  // The product is formed in 64 bits because n * 95 would overflow 32 bits from about 45 million
  // units. With 200 units want is 190, and the result is the value of the 191st unit in ascending
  // order.
  TAMR_U32 want = (TAMR_U32)((uint64_t)n * 95 / 100), seen = 0;
  for (TAMR_U32 b = 0; b < 256; ++b) {
    seen += histogram[b];
    // Reached at the latest by the last occupied value, since the counts add up to n and want is
    // below n.
    if (seen > want) {
      *out = (uint8_t)b;
      break;
    }
  }
  return 0;
}

// Weights and percentiles the search reads, from the raw parameter values.
TAMR_ERROR hlp_ApplyWeights(Uselect *o) {
  // Called by the listener, at open and after a voice selection, so it has to work both with and
  // without a voice.
  UselSearch &s = o->search;
  s.useTriCache = o->triCache;
  s.u32NoReuseWeight = o->noReuseRaw * 100u;
  // The raw value is a percentage of the scale: 50 with a scale of 1000 gives a weight of 500. The
  // 64-bit product keeps large parameter values from overflowing before the division.
  s.u32DurBiasWeight = (TAMR_U32)((uint64_t)o->durationRaw * o->scale / 100);
  s.u32PitchBiasWeight = (TAMR_U32)((uint64_t)o->pitchRaw * o->scale / 100);
  TAMR_ERROR e = 0;
  if (hlp_Voice(o) == nullptr) return 0;
  // The percentile needs a pass over the units of all parts, so it is worked out only when its
  // weight is in use and no value is stored. Zero stands for not stored, which is why
  // uselect_ObjReopenImpl resets both to zero for a new voice.
  if (s.u32DurBiasWeight != 0 && s.u8P95Dur == 0) e = hlp_P95Impl(&o->voices, 6, &s.u8P95Dur);
  if (s.u32PitchBiasWeight != 0 && s.u8P95Pitch == 0) {
    const TAMR_ERROR p = hlp_P95Impl(&o->voices, 5, &s.u8P95Pitch);
    // The pitch percentile is tried even if the duration one failed; the first error is the one
    // returned.
    if (e == 0) e = p;
  }
  return e;
}

// Candidates per half-phone for the voice.
TAMR_U32 hlp_Candidates(const Uselect *o) {
  const UselVoice *v = hlp_Voice(o);
  // Limits the unsigned parameter before the conversion to a signed value; 0 here means that the
  // voice decides.
  TAMR_S32 n = o->maxCands > 255 ? 255 : (TAMR_S32)o->maxCands;
  if (n == 0 && v != nullptr) n = v->VBPARAM[13];
  // A voice with this entry set gets 20 more candidates, up to 255. A parameter of 0 with a voice
  // default of 40 gives 60, while 250 gives 255.
  if (v != nullptr && v->VBPARAM[15] != 0) n = n + 20 > 255 ? 255 : n + 20;
  // At least one candidate is kept, even if both the parameter and the voice give 0.
  return n < 1 ? 1 : n > 255 ? 255 : (TAMR_U32)n;
}

// The online-reduction mask from its parameter: one byte for none, one
// byte per base unit for a mask.
// A mask of another length is refused once and the mask in use is kept
// (the listener sees no value length, so the refusal comes here).
TAMR_ERROR hlp_ReadMask(Uselect *o) {
  const char *bytes = nullptr;
  TAMR_U32 length = 0;
  // Cleared before the value is examined, so a refused mask is reported once and does not fail
  // each following start.
  o->maskStale = false;
  TAMR_ERROR e = tts_kx_paramc_ParamGet(o->rsrc->pParamc, kReduction, &bytes, &length);
  const bool none = e != 0 || length <= 1 || hlp_Voice(o) == nullptr;
  // The mask covers the units of the first part only, so its length is compared with that part's
  // count.
  const TAMR_U32 units = hlp_Voice(o) != nullptr ? o->voices.ppParts[0]->u32UnitCount : 0;
  const bool refused = !none && length != units;
  // A kept mask must still fit the voice (it may have changed).
  if (refused && (o->mask == nullptr || o->maskLength == units)) return KX_USEL_ERR_OUT_OF_RANGE;
  // Reached with a mask to install, with none wanted, or with a refused value while the old mask
  // no longer fits. With 1200 units, an old mask of 1000 bytes and a new value of 900, the old one
  // is dropped here and the error still returned.
  tts_kx_heap_Free(hlp_Heap(o), o->mask);
  o->mask = nullptr;
  o->maskLength = 0;
  // Cleared along with the block so that the search cannot go on using freed memory, also when the
  // allocation below fails.
  o->search.pu8Mask = nullptr;
  if (refused) return KX_USEL_ERR_OUT_OF_RANGE;
  if (none) return 0;
  o->mask = static_cast<uint8_t *>(tts_kx_heap_Alloc(hlp_Heap(o), length));
  if (o->mask == nullptr) return hlp_NoMemory(o);
  o->maskLength = length;
  // The search reads the mask during later Process calls, so it works on a copy that does not
  // depend on the parameter store's buffer.
  tts_kx_cstdlib_memcpy(o->mask, bytes, length);
  o->search.pu8Mask = o->mask;
  return 0;
}

// Called by the parameter store before a change and by hlp_InitParam for values already stored.
// Only the minimum phrase length and early emission can be refused; other names pass.
TAMR_ERROR uselect_ParamCheckChange(void *user, const char *name, const char *value, int *allow) {
  (void)user;
  bool ok = true;
  if (hlp_Is(name, kMinPhrase)) {
    // Text that is not a number reads as 0 and is accepted; hlp_Cut takes 0 as no cutting.
    ok = tts_kx_cstdlib_atoi(value != nullptr ? value : "0") >= 0;
  } else if (hlp_Is(name, kEarly)) {
    TAMR_S32 early = 0;
    ok = hlp_EarlyValue(value, &early);
  }
  if (ok) return 0;
  if (allow != nullptr) *allow = 0;
  return KX_USEL_ERR_OUT_OF_RANGE;
}

// Runs under the parameter store's lock: it reads only the new value and
// leaves what needs other parameters to the next ProcessStart.
TAMR_ERROR uselect_ParamLearnChange(void *user, const char *name, const char *value) {
  Uselect *o = static_cast<Uselect *>(user);
  if (hlp_Is(name, kMinPhrase)) {
    o->minPhrase = tts_kx_cstdlib_atoi(value != nullptr ? value : "0");
  } else if (hlp_Is(name, kEarly)) {
    hlp_EarlyValue(value, &o->early);
  } else if (hlp_Is(name, kTriCache)) {
    o->triCache = tts_kx_cstdlib_atoi(value != nullptr ? value : "0") != 0;
  } else if (hlp_Is(name, kNoReuseWeight)) {
    o->noReuseRaw = hlp_Unsigned(value);
  } else if (hlp_Is(name, kDurationBias)) {
    o->durationRaw = hlp_Unsigned(value);
  } else if (hlp_Is(name, kPitchBias)) {
    o->pitchRaw = hlp_Unsigned(value);
  } else if (hlp_Is(name, kReduction)) {
    // The new length can only be judged against the voice, so the mask is marked here and read
    // later by hlp_ReadMask.
    o->maskStale = true;
    return 0;
  } else if (hlp_Is(name, kMaxCands)) {
    o->maxCands = tts_kx_uselect_MaxCandsValue(value);
    // A new candidate count means new search memory, which must not be replaced while an input is
    // being searched; the rebuild waits for the next start or reopen.
    o->candsChanged = true;
    return 0;
  } else {
    return 0;
  }
  // The weights take effect at once, also between two phrases of the same input.
  return hlp_ApplyWeights(o);
}

// Reads a parameter, writing its default when it is missing (or holds a
// value the component refuses).
const char *hlp_InitParam(Uselect *o, const char *name, const char *fallback) {
  KxParamc *pc = o->rsrc->pParamc;
  const char *text = nullptr;
  if (tts_kx_paramc_ParamGetStr(pc, name, &text) != 0) {
    tts_kx_paramc_ParamSetStr(pc, name, fallback);
    return fallback;
  }
  int allow = 1;
  // Stored values pass the same test as later changes, so a bad value set before the component
  // opened is replaced by the default.
  if (uselect_ParamCheckChange(o, name, text != nullptr ? text : "", &allow) != 0) {
    tts_kx_paramc_ParamSetStr(pc, name, fallback);
    return fallback;
  }
  return text != nullptr ? text : "";
}

// Leaves the object with usable values for each parameter before a voice is selected;
// uselect_ObjOpen then selects the voice and reads the mask.
TAMR_ERROR hlp_ReadParams(Uselect *o) {
  o->minPhrase = tts_kx_cstdlib_atoi(hlp_InitParam(o, kMinPhrase, "10"));
  hlp_EarlyValue(hlp_InitParam(o, kEarly, ""), &o->early);
  o->triCache = tts_kx_cstdlib_atoi(hlp_InitParam(o, kTriCache, "1")) != 0;
  o->noReuseRaw = hlp_Unsigned(hlp_InitParam(o, kNoReuseWeight, "0"));
  o->durationRaw = hlp_Unsigned(hlp_InitParam(o, kDurationBias, "0"));
  o->pitchRaw = hlp_Unsigned(hlp_InitParam(o, kPitchBias, "0"));
  hlp_InitParam(o, kReduction, "");
  o->maxCands = tts_kx_uselect_MaxCandsValue(hlp_InitParam(o, kMaxCands, "0"));
  o->maskStale = true;
  // The percentiles are worked out when a voice is there.
  (void)hlp_ApplyWeights(o);
  // Listeners come after the reads, so the defaults written by hlp_InitParam do not call back into
  // this object.
  for (unsigned k = 0; k < kParamCount; ++k) {
    const TAMR_ERROR e = tts_kx_paramc_ListenerAdd(o->rsrc->pParamc, kParams[k], &o->listener);
    if (e != 0) return e;
    o->listening[k] = true;
  }
  return 0;
}

// The flags are cleared as it goes, so it also serves an object whose registration stopped early
// or a second call.
void hlp_RemoveListeners(Uselect *o) {
  for (unsigned k = 0; k < kParamCount; ++k) {
    if (!o->listening[k]) continue;
    tts_kx_paramc_ListenerRemove(o->rsrc->pParamc, kParams[k], &o->listener);
    o->listening[k] = false;
  }
}

// ---------------------------------------------------------------------------
// Voice selection.

TAMR_ERROR hlp_SetVersions(Uselect *o, const UselVoice *v) {
  // Both parameters are written even if the first write fails; the first error is returned.
  KxParamc *pc = o->rsrc->pParamc;
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(pc, "uselectrawdataversion", v != nullptr ? v->szRawDataVersion : "");
  const TAMR_ERROR r = tts_kx_paramc_ParamSetStr(pc, "uselectreductionversion", v != nullptr ? v->szReductionVersion : "");
  return e != 0 ? e : r;
}

TAMR_U32 hlp_Scale(const UselVoice *v) {
  // Type 8 is preferred and type 7 is the fallback. A default weight of 200 gives 1000, the same
  // as the value used when the voice has neither type.
  const UselPreselFeat *f = hlp_Feat(v, 8);
  if (f == nullptr) f = hlp_Feat(v, 7);
  return f != nullptr ? (TAMR_U32)(5 * (int64_t)f->s32DefaultWeight) : 1000u;
}

TAMR_ERROR hlp_PrepareSearch(Uselect *o) {
  TAMR_ERROR e = tts_kx_uselect_SearchAlloc(&o->search, hlp_Candidates(o));
  if (e == 0) e = tts_kx_uselect_ResetUnitSelector(&o->search, kInitialHalfPhones);
  // The flag survives a failure, so the next uselect_ProcessStart tries the rebuild again.
  if (e == 0) o->candsChanged = false;
  return e;
}

// Shared by open and reopen. The search is rebuilt when the selected voice differs or no search
// memory exists yet; otherwise the present memory is kept unless the candidate count changed.
TAMR_ERROR uselect_ObjReopenImpl(Uselect *o) {
  bool changed = false;
  TAMR_ERROR e = tts_kx_uselect_SelectVoice(&o->voices, &changed);
  if (e != 0) return e;
  const UselVoice *v = hlp_Voice(o);
  if (v == nullptr) return KX_USEL_ERR_NO_VOICE;
  if (changed || o->search.u32MemN == 0) {
    // The old memory goes before the new voice is checked, so a voice the search cannot handle
    // leaves no search state of the previous one in use.
    tts_kx_uselect_SearchFree(&o->search);
    if ((e = tts_kx_uselect_CheckSearchNeeds(v)) != 0) return e;
    o->scale = hlp_Scale(v);
    // Both percentiles describe the units of the former voice; zero makes hlp_ApplyWeights compute
    // them again where a weight needs them.
    o->search.u8P95Dur = o->search.u8P95Pitch = 0;
    o->maskStale = true;
    if ((e = hlp_SetVersions(o, v)) != 0) return e;
    if ((e = hlp_PrepareSearch(o)) != 0) return e;
  } else if (o->candsChanged && o->records == nullptr) {
    // Same voice but another candidate count: the memory is rebuilt here only while no input is
    // held.
    if ((e = hlp_PrepareSearch(o)) != 0) return e;
  }
  (void)hlp_ApplyWeights(o);
  return 0;
}

// ---------------------------------------------------------------------------
// Streams.

void hlp_Public(const Uselect *o, TAMR_U32 id, const char *type) {
  tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(), id, "%s%s", "layer", type);
}

TAMR_ERROR hlp_CloseStream(Uselect *o, KX_HSAFE *h, const char *type) {
  const TAMR_ERROR e = tts_kx_synthstream_CloseHandle(o->ss, h, 0);
  if (e != 0) hlp_Public(o, KX_USELECT_MSG_CLOSE_FAILED, type);
  return e;
}

// Closes just the writing side once the input has ended. The entries stay in the table for
// hlp_CloseStreams at process end, and a failure does not stop the remaining closes.
TAMR_ERROR hlp_CloseOutputs(Uselect *o) {
  TAMR_ERROR first = 0;
  for (TAMR_U32 k = 0; k < o->streamCount; ++k) {
    const TAMR_ERROR e = hlp_CloseStream(o, &o->streams[k].write, o->streams[k].type);
    if (first == 0) first = e;
  }
  return first;
}

TAMR_ERROR hlp_CloseStreams(Uselect *o) {
  TAMR_ERROR first = 0;
  for (TAMR_U32 k = 0; k < o->streamCount; ++k) {
    TAMR_ERROR e = hlp_CloseStream(o, &o->streams[k].read, o->streams[k].type);
    if (first == 0) first = e;
    e = hlp_CloseStream(o, &o->streams[k].write, o->streams[k].type);
    if (first == 0) first = e;
  }
  // With a count of zero, hlp_Write and hlp_ReadInput report an error and hlp_ReadAll returns
  // nothing, so the old entries are no longer used.
  o->streamCount = 0;
  return first;
}

// Decides which inputs may fail to open. The prefix comparison leaves out the terminating zero of
// the constant, so it matches types that continue after the prefix.
bool hlp_Optional(const char *type) {
  return hlp_Is(type, KX_CONTENT_TYPE_USFROZEN) || hlp_Is(type, KX_CONTENT_TYPE_USPROSODYBIAS) ||
         hlp_Is(type, KX_CONTENT_TYPE_USNOREUSEBIAS) ||
         tts_kx_cstdlib_strncmp(type, KX_CONTENT_TYPE_CSPP_PREFIX, sizeof KX_CONTENT_TYPE_CSPP_PREFIX - 1) == 0;
}

TAMR_ERROR hlp_OpenStreams(Uselect *o, KX_HSAFE hSet) {
  // Closes what an earlier start left open if no process end came between.
  hlp_CloseStreams(o);
  if (kStreamCount > kMaxStreams) return KX_USEL_ERR_BUFFER_TOO_SMALL;
  for (TAMR_U32 k = 0; k < kStreamCount; ++k) {
    StreamEntry &s = o->streams[k];
    s.type = kStreamTypes[k];
    s.read = s.write = tts_kx_safeh_GetNullHandle();
    // Raised entry by entry, after the handles are set to null, so hlp_CloseStreams can undo a
    // partly opened table without touching unset handles.
    o->streamCount = k + 1;
    const bool output = k >= kFirstOutput;
    KX_HSAFE h = tts_kx_safeh_GetNullHandle();
    const TAMR_ERROR e = o->ss->StreamOpen(hSet, KX_MOD_USELECT, s.type, nullptr,
                                           output ? KX_SYNTHSTREAM_WRITE : KX_SYNTHSTREAM_READ, &h);
    if (e != 0) {
      // The entry keeps its null read handle, and hlp_ReadAll then reports an empty input instead
      // of an error.
      if (!output && hlp_Optional(s.type)) continue;
      hlp_Public(o, output ? KX_USELECT_MSG_OUTPUT_NOT_OPENED : KX_USELECT_MSG_INPUT_NOT_OPENED, s.type);
      hlp_CloseStreams(o);
      return e;
    }
    (output ? s.write : s.read) = h;
  }
  return 0;
}

TAMR_ERROR hlp_Write(Uselect *o, TAMR_U32 k, const void *data, TAMR_U32 size) {
  const StreamEntry &s = o->streams[k];
  if (k >= o->streamCount || !hlp_Open(s.write)) {
    // Takes the name from the constant table, as the entry itself may not have been filled.
    hlp_Public(o, KX_USELECT_MSG_WRITE_FAILED, kStreamTypes[k]);
    return KX_USEL_ERR_INVALID_ARG;
  }
  const TAMR_ERROR e = o->ss->Write(s.write, data, size);
  // A quiet failure counts as written, so hlp_WritePhrase goes on with the next stream.
  if (e == 0 || hlp_Quiet(e)) return 0;
  hlp_Public(o, KX_USELECT_MSG_WRITE_FAILED, s.type);
  return e;
}

// All bytes an input stream holds, copied and consumed; *size 0 and *bytes
// null for a stream that is not open or holds nothing.
TAMR_ERROR hlp_ReadAll(Uselect *o, TAMR_U32 k, void **bytes, TAMR_U32 *size) {
  *bytes = nullptr;
  *size = 0;
  const StreamEntry &s = o->streams[k];
  // This is how absent optional inputs end up as null pointers in the search.
  if (k >= o->streamCount || !hlp_Open(s.read)) return 0;
  void *data = nullptr;
  TAMR_U32 n = 0;
  TAMR_ERROR e = o->ss->ReadDirectStart(s.read, &data, &n);
  if (e != 0 || n == 0) return e;
  // The caller owns the copy; for the inputs it is stored in the object and released by
  // hlp_FreeInput.
  void *copy = tts_kx_heap_Alloc(hlp_Heap(o), n);
  if (copy == nullptr) return hlp_NoMemory(o);
  tts_kx_cstdlib_memcpy(copy, data, n);
  // Ending the read with n consumes all bytes that were copied. If that fails, the copy is dropped
  // and the caller still sees null and 0.
  if ((e = o->ss->ReadDirectEnd(s.read, n)) != 0) {
    tts_kx_heap_Free(hlp_Heap(o), copy);
    return e;
  }
  *bytes = copy;
  *size = n;
  return 0;
}

// ---------------------------------------------------------------------------
// One input.

void hlp_FreeInput(Uselect *o) {
  // Run at start, end, reopen and close, after the last phrase and after a failure, so it has to
  // cope with an input that was read only in part or not at all.
  KxHeap *heap = hlp_Heap(o);
  void *blocks[] = {o->records, o->ids, o->pitch, o->factors, o->scratch, o->frozen, o->bias, o->noReuse};
  for (void *b : blocks) tts_kx_heap_Free(heap, b);
  o->records = nullptr;
  o->ids = nullptr;
  o->pitch = o->factors = nullptr;
  o->scratch = nullptr;
  o->frozen = nullptr;
  o->bias = nullptr;
  o->noReuse = nullptr;
  o->phonemes = 0;
  o->phraseStart = 0;
  // The search borrows these same blocks without owning them, so its pointers and counts are reset
  // together with the object's.
  UselSearch &s = o->search;
  s.pRecords = nullptr;
  s.s32Phonemes = 0;
  s.ps32Frozen = nullptr;
  s.u32FrozenCount = 0;
  s.pBias = nullptr;
  s.pNoReuse = nullptr;
  s.ps32Ids = nullptr;
  s.pu16Pitch = nullptr;
}

// Run again for each new input because hlp_Cut may switch early emission off during the previous
// one.
void hlp_StartEarly(Uselect *o) {
  const UselVoice *v = hlp_Voice(o);
  o->earlyNow = o->early == 1 || (o->early == -1 && v != nullptr && v->VBPARAM[29] == 1);
}

// Reads the records and optional inputs of a new input. *none: nothing to
// read yet.
TAMR_ERROR hlp_ReadInput(Uselect *o, bool *waiting, bool *finished) {
  *waiting = *finished = false;
  const StreamEntry &f = o->streams[kFeatures];
  if (o->streamCount <= kFeatures || !hlp_Open(f.read)) {
    hlp_Public(o, KX_USELECT_MSG_READ_MISSING, kStreamTypes[kFeatures]);
    return KX_USEL_ERR_INVALID_ARG;
  }
  TAMR_U32 remaining = 0, ended = 0;
  TAMR_ERROR e = o->ss->GetRemaining(f.read, &remaining, &ended);
  if (e != 0) return e;
  // An empty stream has two meanings: still open, the caller has to wait for more; ended, there is
  // nothing left and the outputs can be closed.
  if (remaining == 0) {
    *waiting = ended == 0;
    *finished = ended != 0;
    return 0;
  }
  void *bytes = nullptr;
  TAMR_U32 size = 0;
  if ((e = hlp_ReadAll(o, kFeatures, &bytes, &size)) != 0) return e;
  // Stored before the size check so that hlp_FreeInput releases the block when hlp_Process sees
  // the error. The other inputs below are handled the same way.
  o->records = static_cast<FeatVectorRecord *>(bytes);
  // Whole records, and no more than the search's signed 16-bit half-phone
  // count describes.
  if (size % FV_RECORD_SIZE != 0 || size / FV_RECORD_SIZE == 0 || size / FV_RECORD_SIZE > USEL_MAX_PHONEMES)
    return KX_USEL_ERR_INVALID_ARG;
  const TAMR_S32 n = (TAMR_S32)(size / FV_RECORD_SIZE);
  o->phonemes = n;
  // Each record stands for two half-phones, so 10 records give 20 entries in the per-half-phone
  // arrays.
  const TAMR_U32 halves = 2 * (TAMR_U32)n;

  if ((e = hlp_ReadAll(o, kFrozen, &bytes, &size)) != 0) return e;
  o->frozen = static_cast<TAMR_S32 *>(bytes);
  // A list of prescribed units may be shorter than the input; extra entries and trailing bytes are
  // ignored.
  const TAMR_U32 frozenCount = size / 4 < halves ? size / 4 : halves;
  if ((e = hlp_ReadAll(o, kProsodyBias, &bytes, &size)) != 0) return e;
  o->bias = static_cast<UselProsodyBiasRecord *>(bytes);
  // Unlike the frozen list, a bias stream that is present has to cover each half-phone exactly;
  // the no-reuse stream below follows the same rule.
  if (bytes != nullptr && size != halves * sizeof(UselProsodyBiasRecord)) return KX_USEL_ERR_INVALID_ARG;
  if ((e = hlp_ReadAll(o, kNoReuse, &bytes, &size)) != 0) return e;
  o->noReuse = static_cast<UselNoReuseRecord *>(bytes);
  if (bytes != nullptr && size != halves * sizeof(UselNoReuseRecord)) return KX_USEL_ERR_INVALID_ARG;

  KxHeap *heap = hlp_Heap(o);
  o->ids = tts_kx_heap_New<TAMR_S32>(heap, halves);
  o->pitch = tts_kx_heap_New<TAMR_U16>(heap, (size_t)halves * 2);
  o->factors = tts_kx_heap_New<TAMR_U16>(heap, (size_t)halves * 2);
  // Shared work buffer of hlp_WritePhrase. The largest message built in it takes 2 bytes per
  // position, or count + 2 bytes for the phonemes, so this size covers a phrase as long as the
  // whole input.
  o->scratch = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, (size_t)n * 8 + 2));
  if (o->ids == nullptr || o->pitch == nullptr || o->factors == nullptr || o->scratch == nullptr)
    return hlp_NoMemory(o);

  const UselVoice *v = hlp_Voice(o);
  // Checks the whole input before the first phrase, so a phoneme the voice cannot speak fails the
  // input before any output is written. With VBPARAM[46] set only the phone itself is checked, not
  // its block.
  for (TAMR_S32 p = 0; p < n; ++p) {
    const uint8_t phone = o->records[p].u8Phoneme;
    TAMR_U32 first = 0, count = 0;
    const bool known = tts_kx_uselect_PhoneIndex(v, phone) != USEL_NO_PHONE;
    const bool units = v->VBPARAM[46] != 0 ||
                       (known && tts_kx_uselect_GetBlock(o->voices.ppParts[0], (TAMR_U32)(phone - v->minPhone) * 2, &first,
                                                         &count) &&
                        count > 0);
    if (!known || !units) {
      tts_kx_log_OutPublic(hlp_Log(o), hlp_Mod(), KX_USEL_MSG_NO_CANDIDATE, "%s%d", "phoneme", (int)phone);
      return KX_USEL_ERR_NO_UNIT;
    }
  }
  // The search receives the input only after all checks have passed.
  UselSearch &s = o->search;
  s.pRecords = o->records;
  s.s32Phonemes = n;
  s.ps32Frozen = o->frozen;
  s.u32FrozenCount = frozenCount;
  s.pBias = o->bias;
  s.pNoReuse = o->noReuse;
  s.ps32Ids = o->ids;
  s.pu16Pitch = o->pitch;
  o->phraseStart = 0;
  hlp_StartEarly(o);
  return 0;
}

// The end of the phrase that starts at `start`.
TAMR_S32 hlp_Cut(Uselect *o, TAMR_S32 start) {
  // Picks the last record of the phrase, which also becomes the first record of the next one. The
  // result is n - 1 when no cut is found, and that marks the final phrase.
  const UselVoice *v = hlp_Voice(o);
  const TAMR_S32 n = o->phonemes, m = o->minPhrase;
  if (m <= 0) return n - 1;
  // Leaves at least m records between the start and the cut. With a start of 0, a minimum of 10
  // and 30 records, positions 11 to 28 are tried; record 29 is the end anyway.
  for (TAMR_S32 i = start + m + 1; i < n - 1; ++i) {
    const uint8_t phone = o->records[i].u8Phoneme;
    if (phone == '#' || (o->earlyNow && v->SafeType[tts_kx_uselect_PhoneIndex(v, phone)] == 'S')) {
      // After the first cut, early emission continues only for voices whose VBPARAM[29] is 1. For
      // others, even with the parameter set to yes, the later cuts of this input fall on pauses
      // alone.
      o->earlyNow = o->earlyNow && v->VBPARAM[29] == 1;
      return i;
    }
  }
  return n - 1;
}

TAMR_ERROR hlp_WritePhrase(Uselect *o, TAMR_S32 first, TAMR_S32 last) {
  const UselVoice *v = hlp_Voice(o);
  // Both ends are included, so a phrase shares its first record with the phrase before it.
  const TAMR_U32 count = (TAMR_U32)(last - first + 1);
  uint8_t *b = o->scratch;
  // The phoneme message is the state byte, one byte per position and a closing zero: 5 bytes for 3
  // positions.
  b[0] = o->state;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const FeatVectorRecord &r = o->records[first + (TAMR_S32)i];
    // A pause that has a prescribed unit is written as the voice's highest phone byte, so a reader
    // can tell it from an ordinary pause.
    b[1 + i] = r.u8Phoneme == '#' && (r.s32FirstUnit >= 0 || r.s32LastUnit >= 0) ? v->maxPhone : r.u8Phoneme;
  }
  b[count + 1] = 0;
  TAMR_ERROR e = hlp_Write(o, kPhonemes, b, count + 2);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_U16 m = o->records[first + (TAMR_S32)i].u16Markers;
    // The buffer is a byte array, so the 16-bit values are copied in rather than stored through a
    // cast pointer.
    tts_kx_cstdlib_memcpy(b + 2 * i, &m, 2);
  }
  if ((e = hlp_Write(o, kMarkers, b, 2 * count)) != 0) return e;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_S16 d = o->records[first + (TAMR_S32)i].s16Pause;
    tts_kx_cstdlib_memcpy(b + 2 * i, &d, 2);
  }
  if ((e = hlp_Write(o, kDurations, b, 2 * count)) != 0) return e;
  // Two 4-byte numbers per position make 8 bytes, and the offset skips the positions of earlier
  // phrases.
  if ((e = hlp_Write(o, kIds, o->ids + 2 * first, 8 * count)) != 0) return e;
  // Four 16-bit factors per position, also 8 bytes, taken from the front because they are computed
  // anew for each phrase.
  if ((e = hlp_Write(o, kFactors, o->factors, 8 * count)) != 0) return e;
  for (TAMR_U32 i = 0; i < count; ++i) b[i] = FeatVectorByte(o->records[first + (TAMR_S32)i], FV_BYTE_PLOSIVE);
  return hlp_Write(o, kPlosives, b, count);
}

// Handles one phrase per call. The first call for an input reads and checks all of it; later calls
// continue from phraseStart until the final phrase releases it.
TAMR_ERROR hlp_Process(Uselect *o, TAMR_U32 *result) {
  if (hlp_Voice(o) == nullptr || o->search.u32MemN == 0) return KX_USEL_ERR_NO_VOICE;
  if (o->records == nullptr) {
    bool waiting = false, finished = false;
    TAMR_ERROR e = hlp_ReadInput(o, &waiting, &finished);
    if (e != 0) {
      hlp_FreeInput(o);
      return e;
    }
    if (waiting) {
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      return 0;
    }
    if (finished) {
      *result = KX_RESULTS_FULL;
      return hlp_CloseOutputs(o);
    }
    o->state = USEL_STATE_FIRST;
  }
  const TAMR_S32 first = o->phraseStart;
  const TAMR_S32 last = hlp_Cut(o, first);
  const bool final = last == o->phonemes - 1;
  // Adds the last-phrase mark but keeps bit 0, so an input that fits into one phrase does not lose
  // what that bit recorded.
  if (final) o->state = (uint8_t)((o->state & 1) | USEL_STATE_LAST);
  tts_kx_log_OutText(hlp_Log(o), hlp_Mod(), KX_LOG_LEVEL_DETAIL, 0, "uselect phonemes %d -> %d, state %x", (int)first,
                     (int)last, (unsigned)o->state);
  UselSearch &s = o->search;
  TAMR_ERROR e;
  // An input of nothing but its two boundary pauses has no phoneme to search for and takes fixed
  // units instead.
  if (o->phonemes == 2 && o->records[0].u8Phoneme == '#' && o->records[1].u8Phoneme == '#') {
    e = tts_kx_uselect_FixedPauseUnits(&s);
  } else {
    e = tts_kx_uselect_ProcessUnitSelector(&s, first, last);
  }
  if (e == 0) {
    // Without memory the factors stay at 1000 and the phrase goes on.
    (void)tts_kx_uselect_PitchFactors(&s, first, last, o->factors);
    e = hlp_WritePhrase(o, first, last);
  }
  if (e != 0) {
    // A failure drops the whole input, including phrases not yet produced; the next call starts
    // with a fresh read.
    hlp_FreeInput(o);
    o->state = USEL_STATE_FIRST;
    return hlp_Quiet(e) ? 0 : e;
  }
  // This record is written again as the first position of the next phrase; without the reset its
  // markers would be counted twice.
  o->records[last].u16Markers = 0;
  // With 30 records, a minimum of 10 and a pause at 14, the first phrase is 0 to 14 and the second
  // starts at 14, where the search for a cut resumes at 25.
  o->phraseStart = last;
  if (final) {
    *result = KX_RESULTS_FULL;
    o->state = USEL_STATE_FIRST;
    hlp_FreeInput(o);
  } else {
    *result = KX_RESULTS_PARTIAL;
    o->state = USEL_STATE_LATER;
  }
  return 0;
}

// Also used by uselect_ObjOpen to undo a partial open, hence the tests for the stream interface
// and the registration. The search is freed before the voice list it refers to, and the listeners
// are removed before the object they point at.
void hlp_Free(Uselect *o) {
  RsrcRecord *r = o->rsrc;
  if (o->ss != nullptr) {
    hlp_CloseStreams(o);
    tts_kx_synthstream_Unhold(r->pObjc, &o->ss);
  }
  hlp_FreeInput(o);
  tts_kx_uselect_SearchFree(&o->search);
  tts_kx_heap_Free(r->pHeap, o->mask);
  hlp_RemoveListeners(o);
  if (r->pParamc != nullptr) hlp_SetVersions(o, nullptr);
  tts_kx_uselect_VoiceListClose(&o->voices);
  if (o->registered) tts_kx_objc_UnregisterObject(r->pObjc, "USELECT");
  tts_kx_heap_Free(r->pHeap, o);
}

// ---------------------------------------------------------------------------
// The table's operations.

TAMR_ERROR uselect_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_USEL_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phClass = KX_HSAFE{r, KX_USELECT_CLASS_CHECK};
  return 0;
}

// The class handle carries the resource record itself and nothing was allocated for it, so there
// is nothing to release.
TAMR_ERROR uselect_ClassClose(KX_HSAFE) { return 0; }

TAMR_ERROR uselect_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR uselect_ObjClose(KX_HSAFE hObj);

// Declared ahead because uselect_ObjOpen registers the table, while the table in turn names
// uselect_ObjOpen.
extern const IUselect IUselectTable;

TAMR_ERROR uselect_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_USEL_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *classRsrc = nullptr;
  // A handle that is entirely null means opening without a class; anything else has to be a valid
  // class handle.
  if (hClass.pHandleData != nullptr || hClass.u32Check != 0) {
    if (tts_kx_safeh_HandleCheck(hClass, KX_USELECT_CLASS_CHECK, 1) != 0) return KX_USEL_ERR_INVALID_HANDLE;
    classRsrc = static_cast<RsrcRecord *>(hClass.pHandleData);
  }
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr || r->pParamc == nullptr || r->pObjc == nullptr)
    return KX_USEL_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Open : Begin");
  auto *o = tts_kx_heap_New<Uselect>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, hlp_Mod(), KX_USEL_MSG_LOAD, nullptr);
    return KX_USEL_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->classRsrc = classRsrc;
  // Has to be filled before hlp_ReadParams, which hands its address to the parameter store; the
  // object must therefore stay in place until the listeners are removed.
  o->listener = KxParamListener{o, &uselect_ParamCheckChange, &uselect_ParamLearnChange};
  o->state = USEL_STATE_FIRST;
  // The voice list and the search are initialised before the first step that can fail, because
  // hlp_Free closes both.
  tts_kx_uselect_VoiceListInit(&o->voices, r, tts_kx_uselect_VoiceRegistry(classRsrc, r));
  tts_kx_uselect_SearchInit(&o->search, r->pHeap, r->pLog, &o->voices);
  // The order matters: the candidate count has to be known before the search memory is sized, and
  // the voice has to be selected before a mask can be matched to its units.
  TAMR_ERROR e = hlp_ReadParams(o);
  if (e == 0) e = uselect_ObjReopenImpl(o);
  if (e == 0) e = hlp_ReadMask(o);
  if (e == 0) e = tts_kx_synthstream_Hold(r->pObjc, KX_USEL_ERR_INVALID_ARG, &o->ss);
  const KX_HSAFE handle{o, KX_USELECT_CHECK};
  if (e == 0) {
    const KxObjcObject self{KX_OBJC_KIND_INTERFACE, &IUselectTable, handle, 0};
    e = tts_kx_objc_RegisterObject(r->pObjc, "USELECT", &self);
    // Recorded so that hlp_Free unregisters the name only if this object registered it.
    o->registered = e == 0;
  }
  if (e != 0) {
    hlp_Free(o);
    return e;
  }
  *phObj = handle;
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Open : End");
  return 0;
}

TAMR_ERROR uselect_ObjClose(KX_HSAFE hObj) {
  Uselect *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Free(o);
  return 0;
}

TAMR_ERROR uselect_ObjReopen(KX_HSAFE hObj) {
  Uselect *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // The input was checked against the former voice, so it is dropped before another can be
  // selected.
  hlp_FreeInput(o);
  o->state = USEL_STATE_FIRST;
  e = uselect_ObjReopenImpl(o);
  if (e == 0 && o->maskStale) e = hlp_ReadMask(o);
  return e;
}

TAMR_ERROR uselect_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  Uselect *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_FreeInput(o);
  o->state = USEL_STATE_FIRST;
  // Changes the listener put off are carried out here, before the streams open: first the voice
  // list, then the search memory, then the mask. A failure in one skips the rest.
  e = tts_kx_uselect_VoiceListUpdate(&o->voices);
  if (e == 0 && o->candsChanged) e = hlp_PrepareSearch(o);
  if (e == 0 && o->maskStale) e = hlp_ReadMask(o);
  if (e == 0) e = hlp_OpenStreams(o, hSet);
  hlp_StartEarly(o);
  return e;
}

TAMR_ERROR uselect_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  (void)hDb;
  Uselect *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // The result pointer is optional; a local stands in for it so that hlp_Process can write without
  // testing.
  TAMR_U32 scratch = KX_RESULTS_FULL;
  TAMR_U32 *out = result != nullptr ? result : &scratch;
  *out = KX_RESULTS_FULL;
  e = hlp_Process(o, out);
  // A quiet failure while reading the input ends here as success with a full result.
  return hlp_Quiet(e) ? 0 : e;
}

TAMR_ERROR uselect_ProcessEnd(KX_HSAFE hObj) {
  Uselect *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Also discards an input whose phrases have not all been produced.
  hlp_FreeInput(o);
  o->state = USEL_STATE_FIRST;
  return hlp_CloseStreams(o);
}

TAMR_ERROR uselect_GetAlphabetInformation(KX_HSAFE hObj, uint8_t *info) {
  Uselect *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (info == nullptr) return KX_USEL_ERR_INVALID_ARG;
  const UselVoice *v = hlp_Voice(o);
  if (v == nullptr) return KX_USEL_ERR_NO_VOICE;
  // The caller provides USEL_ALPHABET_INFO_SIZE bytes. Five columns of 257 bytes, room for 256
  // entries and a terminating zero, end at 1285; two 64-byte texts follow, at 1285 and 1349, and
  // the tags start at 1413. Clearing first supplies the terminators.
  tts_kx_cstdlib_memset(info, 0, USEL_ALPHABET_INFO_SIZE);
  TAMR_U32 n = 0;
  for (TAMR_U32 b = 0; b < 256; ++b) {
    const uint8_t k = tts_kx_uselect_PhoneIndex(v, (uint8_t)b);
    if (k == USEL_NO_PHONE) continue;
    // Entry n of each column describes the same phone, in ascending order of the phone byte.
    info[n] = (uint8_t)b;
    info[257 + n] = (uint8_t)v->VoicingType[k];
    info[514 + n] = (uint8_t)v->ConsonantVowel[k];
    info[771 + n] = (uint8_t)v->PlosiveType[k];
    info[1028 + n] = (uint8_t)v->SafeType[k];
    ++n;
  }
  tts_kx_auxil_strlcpy(reinterpret_cast<char *>(info + 1285), v->Diff, 64);
  // The tone digits are given only for a voice with a preselection feature of type 18; otherwise
  // the field stays empty.
  if (v->as8PreselTypeMap[18] >= 0) tts_kx_auxil_strlcpy(reinterpret_cast<char *>(info + 1349), "1234", 64);
  char *tags = reinterpret_cast<char *>(info + 1413);
  const size_t room = USEL_ALPHABET_INFO_SIZE - 1413;
  for (TAMR_U32 i = 0; i < v->TagAlphabet.u32Count; ++i) {
    // Appends to the cleared area within its size; each tag is followed by a space, the last one
    // too.
    tts_kx_auxil_strlcat(tags, v->TagAlphabet.ppszEntries[i], room);
    tts_kx_auxil_strlcat(tags, " ", room);
  }
  return 0;
}

TAMR_ERROR uselect_SetUserInformation(KX_HSAFE hObj, const void *information) {
  (void)information;
  Uselect *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // No user information is accepted; the error just tells whether a voice is present.
  return hlp_Voice(o) != nullptr ? KX_USEL_ERR_FAILED : KX_USEL_ERR_NO_VOICE;
}

// The largest value of the first feature of `type` over every unit, each
// value passed through `map`.
template <typename Map>
TAMR_U32 hlp_MaxValue(const Uselect *o, const UselPreselFeat *f, Map map) {
  TAMR_U32 best = 0;
  for (TAMR_U32 k = 0; k < o->voices.u32Parts; ++k) {
    const UselVoicePart *part = o->voices.ppParts[k];
    if (f->u8Column >= part->u32SymbRowSize) continue;
    for (TAMR_U32 u = 0; u < part->u32UnitCount; ++u) {
      const uint8_t *row = tts_kx_uselect_UnitFeatures(part, u);
      // Takes the feature's bits out of its column: a byte of 0xB4 with a shift of 4 and a mask of
      // 7 gives 3.
      const TAMR_U32 value = ((TAMR_U32)row[f->u8Column] >> (f->u8Shift & 7)) & f->u32Mask;
      const TAMR_U32 mapped = map(value);
      if (mapped > best) best = mapped;
    }
  }
  return best;
}

// The size of the answer depends on the name: the two yes/no questions write a TAMR_S32, while
// "max-PRM" writes a single byte.
TAMR_ERROR uselect_QueryCapability(KX_HSAFE hObj, const char *name, void *answer) {
  Uselect *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  const UselVoice *v = hlp_Voice(o);
  if (v == nullptr) return KX_USEL_ERR_NO_VOICE;
  if (name == nullptr || answer == nullptr) return KX_USEL_ERR_FAILED;
  const auto has = [v](int type) { return v->as8PreselTypeMap[type] >= 0; };
  if (hlp_Is(name, "PRM")) {
    const TAMR_S32 yes = has(30) || has(32) ? 1 : 0;
    tts_kx_cstdlib_memcpy(answer, &yes, sizeof yes);
    return 0;
  }
  if (hlp_Is(name, "BND")) {
    bool any = has(41);
    // Type 40 is left out on purpose of the range: the answer is yes for types 31 to 39 or 41.
    for (int t = 31; t <= 39; ++t) any = any || has(t);
    const TAMR_S32 yes = any ? 1 : 0;
    tts_kx_cstdlib_memcpy(answer, &yes, sizeof yes);
    return 0;
  }
  if (hlp_Is(name, "max-PRM")) {
    TAMR_U32 best;
    if (const UselPreselFeat *f30 = hlp_Feat(v, 30)) {
      // The value 4 counts as 0, so a voice with values 0 to 4 answers 3 rather than 4.
      best = hlp_MaxValue(o, f30, [](TAMR_U32 x) { return x == 4 ? 0u : x; });
    } else if (const UselPreselFeat *f32 = hlp_Feat(v, 32)) {
      // Here the scale runs the other way: 0 becomes 3, 1 to 5 become 2 and larger values 1, so a
      // single unit with value 0 already gives the highest answer.
      best = hlp_MaxValue(o, f32, [](TAMR_U32 x) { return x == 0 ? 3u : x <= 5 ? 2u : 1u; });
    } else {
      return KX_USEL_ERR_FAILED;
    }
    *static_cast<uint8_t *>(answer) = (uint8_t)best;
    return 0;
  }
  return KX_USEL_ERR_FAILED;
}

// The entries are positional, so the null slots have to stay to keep the later operations in their
// places.
const IUselect IUselectTable = {
    {
        nullptr,
        nullptr,
        uselect_ClassOpen,
        uselect_ClassClose,
        uselect_ObjOpen,
        uselect_ObjClose,
        uselect_ObjReopen,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        uselect_ProcessStart,
        uselect_Process,
        uselect_ProcessEnd,
    },
    uselect_GetAlphabetInformation,
    uselect_SetUserInformation,
    uselect_QueryCapability,
};

}  // namespace

// Makes the percentile available outside this unit; the output is 0 whenever an error is returned.
TAMR_ERROR tts_kx_uselect_P95(const UselVoiceList *voices, int type, uint8_t *out) {
  return hlp_P95Impl(voices, type, out);
}

TAMR_ERROR tts_kx_uselect_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &IUselectTable, KX_USEL_ERR_INVALID_ARG, KX_USEL_ERR_NOT_SUPPORTED);
}
