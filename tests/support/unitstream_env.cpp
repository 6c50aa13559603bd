// The stream set, input writers and unit-stream readers around unit
// selection.
#include "unitstream_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/objc.h"

namespace kxtest {

namespace {

// Runs the stream set around unit selection from both ends. Open registers the stream service,
// StartSet opens the writers at pipeline position 1 and moves the set to position 2, and
// OpenReaders attaches the readers at position 3. Input goes through the Write functions until
// FinishInput closes the writers; TakePhrases then cuts the six output streams into phrases. The
// index of a content type here is also its index in writers and the stream number WriteBytes
// takes.
const char *const kInputs[4] = {KX_CONTENT_TYPE_FEAT_VECTOR, KX_CONTENT_TYPE_USFROZEN, KX_CONTENT_TYPE_USPROSODYBIAS,
                                KX_CONTENT_TYPE_USNOREUSEBIAS};
// In the order of UnitPhrase's fields.
const char *const kOutputs[6] = {KX_CONTENT_TYPE_USMARKERS, KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USDURS,
                                 KX_CONTENT_TYPE_USIDS,     KX_CONTENT_TYPE_TARGF0,     KX_CONTENT_TYPE_USPLOSIVES};
// Indices into kOutputs, readers and the byte arrays of TakePhrases; they must change together
// with kOutputs.
enum { kMarkers, kPhonemes, kDurations, kIds, kFactors, kPlosives };

// Reads count values at offset at and moves the offset on. A short stream fails the expectation
// but still gives count values, the missing bytes being 0. With 10 bytes, at 8 and two 4-byte
// values, 2 bytes are copied and at becomes 16; the next call then copies nothing, as the size
// test keeps the subtraction from wrapping.
template <typename T>
std::vector<T> Values(const std::vector<uint8_t> &bytes, size_t &at, size_t count) {
  std::vector<T> out(count);
  const size_t n = std::min(count * sizeof(T), at <= bytes.size() ? bytes.size() - at : 0);
  if (n > 0) std::memcpy(out.data(), bytes.data() + at, n);
  EXPECT_EQ(n, count * sizeof(T)) << "a unit stream holds less than the phoneme stream announces";
  at += count * sizeof(T);
  return out;
}

}  // namespace

// Makes one record per byte of the string. Without a voice the weights and fuzzy tables stay 0.
std::vector<FeatVectorRecord> UselTargets(const UselVoice *voice, const std::string &phonemes) {
  std::vector<FeatVectorRecord> out;
  for (char c : phonemes) {
    FeatVectorRecord r{};
    r.u8Phoneme = (uint8_t)c;
    r.s32FirstUnit = r.s32LastUnit = -1;
    if (voice != nullptr) {
      // Bounded by the record's array as well as the voice's count, since the voice may announce
      // more features than a record holds.
      for (TAMR_U32 o = 0; o < voice->u32PreselCount && o < FV_PRESEL_ENTRIES; ++o) {
        r.as32PreselWeights[o] = voice->PreselFeats[o].s32DefaultWeight;
        r.au8FuzzyTables[o] = voice->PreselFeats[o].u8DefaultFuzzyTable;
      }
      for (TAMR_U32 k = 0; k < voice->u32TransCount && k < FV_TRANS_ENTRIES; ++k)
        r.as32TransWeights1[k] = r.as32TransWeights2[k] = voice->TransFeats[k].s32DefaultWeight;
    }
    out.push_back(r);
  }
  return out;
}

// Several features may share a type, and each of them gets the weight. If none has it, the records
// stay unchanged.
void UselSetWeight(const UselVoice *voice, std::vector<FeatVectorRecord> &records, int type, TAMR_S32 weight) {
  for (TAMR_U32 o = 0; o < voice->u32PreselCount && o < FV_PRESEL_ENTRIES; ++o)
    if (voice->PreselFeats[o].u16Type == type)
      for (FeatVectorRecord &r : records) r.as32PreselWeights[o] = weight;
}

UnitStreamEnv::UnitStreamEnv(TestHeap &heap, TAMR_U32 logLevel) : env(heap, logLevel), log(env.log) {}

// The members are destroyed after this body, so env still exists while the streams, the held voice
// and the registration are given back.
UnitStreamEnv::~UnitStreamEnv() {
  EndSet();
  RsrcRecord *rec = Record();
  if (rec != nullptr && !heldKey_.empty()) {
    EXPECT_EQ(tts_kx_objc_ReleaseObject(rec->pObjc, heldKey_.c_str()), 0u);
  }
  if (registered_ && rec != nullptr) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "SYNTHSTREAM"), 0u);
  }
}

TAMR_ERROR UnitStreamEnv::Open() {
  TAMR_ERROR e = env.Open();
  if (e == 0) e = tts_kx_synthstream_GetInterface(1, &ss);
  if (e != 0) return e;
  const KxObjcObject object{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
  e = tts_kx_objc_RegisterObject(Record()->pObjc, "SYNTHSTREAM", &object);
  // Remembered so that the destructor unregisters only what was registered.
  registered_ = e == 0;
  return e;
}

// The key must match the one Voice builds from the "voice" parameter: the name "v1" gives
// "uselect/v1/full" in both places.
void UnitStreamEnv::UseVoice(const std::string &name, const std::string &bytes) {
  env.AddVoice("uselect/" + name + "/full", bytes);
  EXPECT_EQ(env.SetParam("voice", name), 0u);
}

// Keeps one reference to the current voice, however often it is called. The returned pointer is
// covered by that reference until a call after a voice change, or the destructor, releases it.
const UselVoice *UnitStreamEnv::Voice() {
  RsrcRecord *rec = Record();
  const std::string key = "uselect/" + env.Param("voice") + "/full";
  if (!heldKey_.empty() && heldKey_ != key) {
    EXPECT_EQ(tts_kx_objc_ReleaseObject(rec->pObjc, heldKey_.c_str()), 0u);
    // Cleared at once, so if opening the new voice fails the old key is not released a second
    // time.
    heldKey_.clear();
  }
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetAddRefCountedObject(rec->pObjc, key.c_str(), &tts_kx_uselect_ObjcVoiceOpen,
                                         &tts_kx_uselect_ObjcVoiceClose, rec, &entry) != 0)
    return nullptr;
  // heldKey_ can only equal key here, so the reference just added is a second one and is given
  // back.
  if (!heldKey_.empty()) {
    EXPECT_EQ(tts_kx_objc_ReleaseObject(rec->pObjc, key.c_str()), 0u);  // held once already
  }
  heldKey_ = key;
  return tts_kx_uselect_EntryVoice(entry);
}

// Ends the previous set first, so one environment can run several sets. After a failure, whatever
// was opened stays for EndSet to close.
TAMR_ERROR UnitStreamEnv::StartSet(const UnitInputs &inputs) {
  EndSet();
  TAMR_ERROR e = ss->ObjOpen(KX_HSAFE{}, Handle(), &set);
  if (e != 0) {
    set = KX_HSAFE{};
    return e;
  }
  if ((e = ss->SetPipelinePos(set, 1)) != 0) return e;
  // The feature vectors are required; the other three inputs are opened on request.
  const bool wanted[4] = {true, inputs.frozen, inputs.prosodyBias, inputs.noReuse};
  for (int k = 0; k < 4; ++k) {
    if (!wanted[k]) continue;
    if ((e = ss->StreamOpen(set, 1, kInputs[k], nullptr, KX_SYNTHSTREAM_WRITE, &writers[k])) != 0) {
      writers[k] = KX_HSAFE{};
      return e;
    }
  }
  return ss->SetPipelinePos(set, 2);
}

// An output that cannot be opened is not an error here: its reader stays null, Take gives no bytes
// for it and OutputsEnded answers false.
TAMR_ERROR UnitStreamEnv::OpenReaders() {
  TAMR_ERROR e = ss->SetPipelinePos(set, 3);
  for (int k = 0; e == 0 && k < 6; ++k) {
    if (ss->StreamOpen(set, 1, kOutputs[k], nullptr, KX_SYNTHSTREAM_READ, &readers[k]) != 0) readers[k] = KX_HSAFE{};
  }
  return e;
}

TAMR_ERROR UnitStreamEnv::WriteBytes(int stream, const std::string &bytes) {
  // Also the answer for an input that StartSet was not asked to open, or that FinishInput has
  // closed.
  if (stream < 0 || stream > 3 || writers[stream].pHandleData == nullptr) return 0x80000007;
  return ss->Write(writers[stream], bytes.data(), (TAMR_U32)bytes.size());
}

TAMR_ERROR UnitStreamEnv::WriteRecords(const std::vector<FeatVectorRecord> &records) {
  return WriteBytes(0, std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(FeatVectorRecord)));
}
TAMR_ERROR UnitStreamEnv::WriteFrozen(const std::vector<TAMR_S32> &ids) {
  return WriteBytes(1, std::string(reinterpret_cast<const char *>(ids.data()), ids.size() * sizeof(TAMR_S32)));
}
TAMR_ERROR UnitStreamEnv::WriteProsodyBias(const std::vector<UselProsodyBiasRecord> &records) {
  // sizeof does not evaluate records[0], so an empty vector is fine.
  return WriteBytes(2, std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(records[0])));
}
TAMR_ERROR UnitStreamEnv::WriteNoReuse(const std::vector<UselNoReuseRecord> &records) {
  return WriteBytes(3, std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(records[0])));
}

// Tries to close every open writer even after a failure and returns the first error. The handles
// are cleared so that EndSet does not close them again.
TAMR_ERROR UnitStreamEnv::FinishInput() {
  TAMR_ERROR first = 0;
  for (KX_HSAFE &w : writers) {
    if (w.pHandleData == nullptr) continue;
    const TAMR_ERROR e = ss->StreamClose(w);
    if (first == 0) first = e;
    w = KX_HSAFE{};
  }
  return first;
}

std::vector<uint8_t> UnitStreamEnv::Take(int reader) {
  std::vector<uint8_t> out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (readers[reader].pHandleData == nullptr || ss->ReadDirectStart(readers[reader], &p, &n) != 0) return out;
  // Copied before ReadDirectEnd, after which the direct pointer is no longer used.
  out.assign(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
  ss->ReadDirectEnd(readers[reader], n);
  return out;
}

// The phoneme stream sets the phrase lengths for the other five. Bytes 1, 'a', 'b', 0 are a phrase
// with state 1 and n = 2, so it takes 2 markers, 2 durations, 4 ids, 8 factors and 2 plosives from
// the other streams.
std::vector<UnitPhrase> UnitStreamEnv::TakePhrases() {
  std::vector<std::vector<uint8_t>> bytes;
  for (int k = 0; k < 6; ++k) bytes.push_back(Take(k));
  std::vector<UnitPhrase> out;
  size_t at[6] = {0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> &ph = bytes[kPhonemes];
  while (at[kPhonemes] < ph.size()) {
    UnitPhrase p;
    // Taken before the search for the closing 0, so a state of 0 does not end the phrase.
    p.state = ph[at[kPhonemes]++];
    while (at[kPhonemes] < ph.size() && ph[at[kPhonemes]] != 0) p.phonemes.push_back((char)ph[at[kPhonemes]++]);
    EXPECT_LT(at[kPhonemes], ph.size()) << "a phrase of the phoneme stream ends in a 0 byte";
    // Steps over the closing 0. If it is missing, the offset lands one past the end, which stops
    // the loop and also fails the size check below.
    ++at[kPhonemes];
    const size_t n = p.phonemes.size();
    p.markers = Values<TAMR_U16>(bytes[kMarkers], at[kMarkers], n);
    p.durations = Values<TAMR_S16>(bytes[kDurations], at[kDurations], n);
    p.ids = Values<TAMR_S32>(bytes[kIds], at[kIds], 2 * n);
    p.factors = Values<TAMR_U16>(bytes[kFactors], at[kFactors], 4 * n);
    const std::vector<uint8_t> plosives = Values<uint8_t>(bytes[kPlosives], at[kPlosives], n);
    p.plosives.assign(plosives.begin(), plosives.end());
    out.push_back(p);
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(at[k], bytes[k].size()) << "unit stream " << kOutputs[k] << " holds more than its phrases";
  }
  return out;
}

// An unopened reader or a failed query counts as not ended. The remaining amount is fetched but
// does not affect the answer.
bool UnitStreamEnv::OutputsEnded() {
  for (KX_HSAFE &r : readers) {
    TAMR_U32 rem = 0, eos = 0;
    if (r.pHandleData == nullptr || ss->GetRemaining(r, &rem, &eos) != 0 || eos == 0) return false;
  }
  return true;
}

// Closes the streams before the set they belong to. Clearing the handles makes a repeated call
// harmless, which StartSet and the destructor rely on.
void UnitStreamEnv::EndSet() {
  for (KX_HSAFE &h : writers) {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(ss->StreamClose(h), 0u);
    }
    h = KX_HSAFE{};
  }
  for (KX_HSAFE &h : readers) {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(ss->StreamClose(h), 0u);
    }
    h = KX_HSAFE{};
  }
  if (set.pHandleData != nullptr) {
    EXPECT_EQ(ss->ObjClose(set), 0u);
  }
  set = KX_HSAFE{};
}

}  // namespace kxtest
