// Surroundings of unit selection for tests, the fuzz target and the
// benchmarks: the voice surroundings (VoiceEnv) with a stream set
// registered as "SYNTHSTREAM"; a writer at pipeline position 1 of the
// feature-vector stream and of the optional inputs that nothing else in the
// system writes (frozen units, prosody bias, no-reuse bias); readers at
// position 3 of the six unit streams, read back phrase by phrase; target
// records for a phoneme string over a voice.
#ifndef KX_TESTS_UNITSTREAM_ENV_H
#define KX_TESTS_UNITSTREAM_ENV_H

#include <cstdint>
#include <string>
#include <vector>

#include "backend/unitselection/featvector.h"
#include "backend/unitselection/uselstreams.h"
#include "backend/unitselection/uselvoice.h"
#include "kx_tts.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "voice_env.h"

namespace kxtest {

// One record per phoneme byte: free units, the voice's default weights,
// fuzzy tables and transition weights (both sets), everything else 0.
std::vector<FeatVectorRecord> UselTargets(const UselVoice *voice, const std::string &phonemes);
// Sets the weight of every preselection feature of `type` in the records.
void UselSetWeight(const UselVoice *voice, std::vector<FeatVectorRecord> &records, int type, TAMR_S32 weight);

// What the unit streams hold for one phrase.
struct UnitPhrase {
  uint8_t state = 0;
  std::string phonemes;
  std::vector<TAMR_U16> markers;
  std::vector<TAMR_S16> durations;
  std::vector<TAMR_S32> ids;        // two per position
  std::vector<TAMR_U16> factors;    // four per position
  std::string plosives;
};

// The optional inputs a synthesis writes (each at position 1).
struct UnitInputs {
  bool frozen = false;
  bool prosodyBias = false;
  bool noReuse = false;
};

class UnitStreamEnv {
 public:
  // Nothing is opened before Open(), so that a fault sweep can build it.
  explicit UnitStreamEnv(TestHeap &heap, TAMR_U32 logLevel = 3);
  ~UnitStreamEnv();
  UnitStreamEnv(const UnitStreamEnv &) = delete;
  UnitStreamEnv &operator=(const UnitStreamEnv &) = delete;

  // The voice surroundings and the "SYNTHSTREAM" registration.
  TAMR_ERROR Open();
  // A voice file under "uselect/<name>/full", selected through "voice".
  void UseVoice(const std::string &name, const std::string &bytes);
  // The selected voice, shared through the registry and held until the
  // environment closes (null when it does not load).
  const UselVoice *Voice();

  // One synthesis: a fresh set with the writers at position 1, then the
  // position of the component under test (2). ProcessStart follows.
  TAMR_ERROR StartSet(const UnitInputs &inputs = UnitInputs{});
  // After ProcessStart: readers of the six unit streams at position 3.
  TAMR_ERROR OpenReaders();
  TAMR_ERROR WriteRecords(const std::vector<FeatVectorRecord> &records);
  TAMR_ERROR WriteFrozen(const std::vector<TAMR_S32> &ids);
  TAMR_ERROR WriteProsodyBias(const std::vector<UselProsodyBiasRecord> &records);
  TAMR_ERROR WriteNoReuse(const std::vector<UselNoReuseRecord> &records);
  // Raw bytes on one of the input streams (0 features, 1 frozen, 2 prosody
  // bias, 3 no-reuse).
  TAMR_ERROR WriteBytes(int stream, const std::string &bytes);
  // Closes the input writers: the end of the synthesis' input.
  TAMR_ERROR FinishInput();
  // Everything the unit streams hold now, phrase by phrase (consumed).
  std::vector<UnitPhrase> TakePhrases();
  // Whether every unit stream's writer has finished.
  bool OutputsEnded();
  void EndSet();

  VoiceEnv env;
  TestLog &log;
  const ISynthStream *ss = nullptr;
  KX_HSAFE set{};
  KX_HSAFE writers[4]{};
  KX_HSAFE readers[6]{};

  RsrcRecord *Record() const { return env.Record(); }
  KX_HRESOURCE Handle() const { return env.Handle(); }

 private:
  std::vector<uint8_t> Take(int reader);
  bool registered_ = false;
  std::string heldKey_;
};

}  // namespace kxtest

#endif
