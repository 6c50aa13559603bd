// The component "uselect/bet1" through its table: phrase cuts and the six
// unit streams, the optional inputs, the parameters it watches, its
// answers about the voice, the percentiles of the bias weights, refused
// inputs and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/unitselection/uselect.h"
#include "backend/unitselection/uselect_search.h"
#include "platform/paramc.h"
#include "test_heap.h"
#include "test_install.h"
#include "tools/usel_builder.h"
#include "unitstream_env.h"

namespace {

const IUselect *Table() {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_uselect_GetInterface(1, &t), 0u);
  return static_cast<const IUselect *>(t);
}

// The positions of a phoneme string as target records with a marker
// count, a pause length on every "#" and a plosive byte each.
std::vector<FeatVectorRecord> Targets(const UselVoice *v, const std::string &phonemes) {
  std::vector<FeatVectorRecord> r = kxtest::UselTargets(v, phonemes);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i].u16Markers = (TAMR_U16)(1 + i % 3);
    r[i].s16Pause = phonemes[i] == '#' ? (TAMR_S16)(100 + i) : 0;
    FeatVectorByte(r[i], FV_BYTE_PLOSIVE) = (uint8_t)('A' + i % 26);
  }
  return r;
}

class Component : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  std::unique_ptr<kxtest::UnitStreamEnv> env;
  const IUselect *t = Table();
  KX_HSAFE obj{};

  void SetUp() override {
    env = std::make_unique<kxtest::UnitStreamEnv>(heap);
    ASSERT_EQ(env->Open(), 0u);
  }
  void TearDown() override {
    Close();
    env.reset();
  }
  void Close() {
    if (obj.pHandleData == nullptr) return;
    EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
    env->EndSet();
    EXPECT_EQ(t->pipe.pfObjClose(obj), 0u);
    obj = KX_HSAFE{};
  }
  TAMR_ERROR Open(const kxtools::UselVoiceSpec &spec = kxtools::UselMinimalVoice(), const std::string &name = "anna") {
    env->UseVoice(name, kxtools::BuildUsel(spec));
    return t->pipe.pfObjOpen(KX_HSAFE{}, env->Handle(), &obj);
  }
  const UselVoice *Voice() { return env->Voice(); }

  // One input through ProcessStart and Process calls until the component
  // reports it full; the results of the calls in order.
  TAMR_ERROR Start(const kxtest::UnitInputs &inputs = {}) {
    // The previous input's streams go before their set.
    TAMR_ERROR e = t->pipe.pfProcessEnd(obj);
    if (e == 0) e = env->StartSet(inputs);
    if (e == 0) e = t->pipe.pfProcessStart(obj, env->set);
    if (e == 0) e = env->OpenReaders();
    return e;
  }
  TAMR_ERROR Drain(std::vector<TAMR_U32> *results, int most = 8) {
    for (int k = 0; k < most; ++k) {
      TAMR_U32 result = 99;
      const TAMR_ERROR e = t->pipe.pfProcess(obj, KX_HSAFE{}, &result);
      if (e != 0) return e;
      results->push_back(result);
      if (result != KX_RESULTS_PARTIAL) return 0;
    }
    return 0;
  }
  std::vector<kxtest::UnitPhrase> Run(const std::vector<FeatVectorRecord> &records, std::vector<TAMR_U32> *results,
                                      TAMR_ERROR want = 0) {
    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(env->WriteRecords(records), 0u);
    EXPECT_EQ(env->FinishInput(), 0u);
    EXPECT_EQ(Drain(results), want);
    return env->TakePhrases();
  }
};

// The 30 positions with pauses at 0, 8, 15 and 29.
const std::string kThirty = "#aistais#taiast#aistaistaista#";

TEST_F(Component, LongInputsComeOutInPhrasesThatShareTheirCutPosition) {
  ASSERT_EQ(Open(), 0u);
  const std::string &input = kThirty;
  ASSERT_EQ(input.size(), 30u);
  // The pause at 8 lies before 0 + "minphrase" + 1; the one at 15 cuts.
  const std::vector<FeatVectorRecord> records = Targets(Voice(), input);
  std::vector<TAMR_U32> results;
  const std::vector<kxtest::UnitPhrase> phrases = Run(records, &results);
  EXPECT_EQ(results, (std::vector<TAMR_U32>{KX_RESULTS_PARTIAL, KX_RESULTS_FULL}));
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].state, USEL_STATE_FIRST);
  EXPECT_EQ(phrases[0].phonemes, input.substr(0, 16));
  EXPECT_EQ(phrases[1].state, USEL_STATE_LAST);
  EXPECT_EQ(phrases[1].phonemes, input.substr(15));
  // Position 15 is written twice, its markers only the first time.
  const size_t at[2] = {0, 15};
  for (int k = 0; k < 2; ++k) {
    const kxtest::UnitPhrase &p = phrases[k];
    for (size_t i = 0; i < p.phonemes.size(); ++i) {
      const FeatVectorRecord &r = records[at[k] + i];
      EXPECT_EQ(p.markers[i], k == 1 && i == 0 ? 0 : r.u16Markers) << k << " " << i;
      EXPECT_EQ(p.durations[i], r.s16Pause);
      EXPECT_EQ((uint8_t)p.plosives[i], FeatVectorByte(r, FV_BYTE_PLOSIVE));
    }
    // Every half-phone has a unit of its own phone and half.
    for (size_t h = 0; h < p.ids.size(); ++h) {
      const UselVoicePart &part = Voice()->Part;
      ASSERT_GE(p.ids[h], 0);
      ASSERT_LT((TAMR_U32)p.ids[h], part.u32UnitCount);
      const uint8_t phone = (uint8_t)p.phonemes[h / 2];
      TAMR_U32 first = 0, count = 0;
      ASSERT_TRUE(tts_kx_uselect_GetBlock(&part, (TAMR_U32)(phone - Voice()->minPhone) * 2 + h % 2, &first, &count));
      EXPECT_GE((TAMR_U32)p.ids[h], first) << h;
      EXPECT_LT((TAMR_U32)p.ids[h], first + count) << h;
    }
    for (TAMR_U16 f : p.factors) {
      EXPECT_GE(f, USEL_FACTOR_MIN);
      EXPECT_LE(f, USEL_FACTOR_MAX);
    }
  }
  EXPECT_TRUE(env->log.HasText("uselect phonemes 0 -> 15, state 1"));
  EXPECT_TRUE(env->log.HasText("uselect phonemes 15 -> 29, state 4"));
  // The outputs stay open for the next input until the writer finishes
  // without one.
  EXPECT_FALSE(env->OutputsEnded());
  results.clear();
  ASSERT_EQ(Drain(&results), 0u);
  EXPECT_EQ(results, std::vector<TAMR_U32>{KX_RESULTS_FULL});
  EXPECT_TRUE(env->OutputsEnded());
  EXPECT_TRUE(env->TakePhrases().empty());
}

TEST_F(Component, WithoutACutAnInputIsOnePhrase) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(env->env.SetParam("minphrase", "0"), 0u);
  const std::string &input = kThirty;
  std::vector<TAMR_U32> results;
  const std::vector<kxtest::UnitPhrase> phrases = Run(Targets(Voice(), input), &results);
  EXPECT_EQ(results, std::vector<TAMR_U32>{KX_RESULTS_FULL});
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].state, USEL_STATE_ONLY);
  EXPECT_EQ(phrases[0].phonemes, input);
}

TEST_F(Component, EarlyEmissionCutsAtSafePhonesToo) {
  ASSERT_EQ(Open(), 0u);
  // "s" is a safe phone of the voice; the first one at or after 0 + 3 + 1.
  ASSERT_EQ(env->env.SetParam("minphrase", "3"), 0u);
  ASSERT_EQ(env->env.SetParam("uselearlyemission", "yes"), 0u);
  const std::string input = "#aaiiatasi#";
  std::vector<TAMR_U32> results;
  const std::vector<kxtest::UnitPhrase> phrases = Run(Targets(Voice(), input), &results);
  ASSERT_GE(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].phonemes, "#aaiiatas");
  // The voice's VBPARAM[29] is 0: after the first cut only pauses cut.
  EXPECT_EQ(phrases[1].phonemes, "si#");
  EXPECT_EQ(phrases.size(), 2u);
}

TEST_F(Component, AnEmptyFinishedInputClosesTheOutputs) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  // Nothing written and the writer still open: wait for more.
  TAMR_U32 result = 99;
  ASSERT_EQ(t->pipe.pfProcess(obj, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  EXPECT_FALSE(env->OutputsEnded());
  ASSERT_EQ(env->FinishInput(), 0u);
  ASSERT_EQ(t->pipe.pfProcess(obj, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_TRUE(env->OutputsEnded());
  EXPECT_TRUE(env->TakePhrases().empty());
  EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
}

TEST_F(Component, TwoPausesTakeTheFixedUnitsAndAPrescribedPauseIsTheLargestPhone) {
  ASSERT_EQ(Open(), 0u);
  std::vector<TAMR_U32> results;
  std::vector<kxtest::UnitPhrase> phrases = Run(Targets(Voice(), "##"), &results);
  ASSERT_EQ(phrases.size(), 1u);
  TAMR_U32 left = 0, leftCount = 0, right = 0, rightCount = 0;
  ASSERT_TRUE(tts_kx_uselect_GetBlock(&Voice()->Part, 0, &left, &leftCount));
  ASSERT_TRUE(tts_kx_uselect_GetBlock(&Voice()->Part, 1, &right, &rightCount));
  const TAMR_S32 l = (TAMR_S32)left, r = (TAMR_S32)(right + rightCount - 1);
  EXPECT_EQ(phrases[0].ids, (std::vector<TAMR_S32>{l, r, l, r}));
  EXPECT_EQ(phrases[0].factors, std::vector<TAMR_U16>(8, 1000));

  // A pause whose units are prescribed goes out as the voice's largest
  // phone byte.
  std::vector<FeatVectorRecord> records = Targets(Voice(), "#as#");
  records[3].s32FirstUnit = (TAMR_S32)left;
  results.clear();
  phrases = Run(records, &results);
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].phonemes, std::string("#as") + (char)Voice()->maxPhone);
  EXPECT_EQ(phrases[0].ids[6], (TAMR_S32)left);
}

TEST_F(Component, RefusedInputs) {
  ASSERT_EQ(Open(), 0u);
  const UselVoice *v = Voice();
  struct Case {
    const char *what;
    std::string records;
    int stream;  // an optional input, -1 none
    std::string bytes;
    TAMR_ERROR want;
    TAMR_U32 message;
  };
  const std::vector<FeatVectorRecord> good = Targets(v, "#at#");
  const std::string goodBytes(reinterpret_cast<const char *>(good.data()), good.size() * FV_RECORD_SIZE);
  const std::vector<FeatVectorRecord> foreign = Targets(v, "#az#");
  const Case cases[] = {
      {"a piece of a record", goodBytes.substr(0, FV_RECORD_SIZE + 10), -1, "", KX_USEL_ERR_INVALID_ARG, 0},
      {"a phone outside the alphabet",
       std::string(reinterpret_cast<const char *>(foreign.data()), foreign.size() * FV_RECORD_SIZE), -1, "",
       KX_USEL_ERR_NO_UNIT, KX_USEL_MSG_NO_CANDIDATE},
      {"prosody bias of another length", goodBytes, 2, std::string(8 * 7, '\0'), KX_USEL_ERR_INVALID_ARG, 0},
      {"no-reuse bias of another length", goodBytes, 3, std::string(504 * 9, '\0'), KX_USEL_ERR_INVALID_ARG, 0},
  };
  for (const Case &c : cases) {
    env->log.Clear();
    kxtest::UnitInputs inputs;
    inputs.prosodyBias = c.stream == 2;
    inputs.noReuse = c.stream == 3;
    ASSERT_EQ(Start(inputs), 0u) << c.what;
    ASSERT_EQ(env->WriteBytes(0, c.records), 0u);
    if (c.stream >= 0) {
      ASSERT_EQ(env->WriteBytes(c.stream, c.bytes), 0u);
    }
    ASSERT_EQ(env->FinishInput(), 0u);
    TAMR_U32 result = 99;
    EXPECT_EQ(t->pipe.pfProcess(obj, KX_HSAFE{}, &result), c.want) << c.what;
    if (c.message != 0) {
      const kxtest::TestLog::Public *m = env->log.FindPublic(c.message);
      ASSERT_NE(m, nullptr) << c.what;
      EXPECT_EQ(m->Value("phoneme"), std::to_string((int)'z'));
    }
    EXPECT_TRUE(env->TakePhrases().empty()) << c.what;
    EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
  }
  // After the refusals an input goes through again.
  std::vector<TAMR_U32> results;
  EXPECT_EQ(Run(good, &results).size(), 1u);
}

TEST_F(Component, InputsOfMoreThan16383PositionsAreRefused) {
  ASSERT_EQ(Open(), 0u);
  // The search counts half-phones in a signed 16-bit value.
  FeatVectorRecord r = Targets(Voice(), "a")[0];
  const std::vector<FeatVectorRecord> records(16384, r);
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(env->WriteRecords(records), 0u);
  ASSERT_EQ(env->FinishInput(), 0u);
  TAMR_U32 result = 99;
  EXPECT_EQ(t->pipe.pfProcess(obj, KX_HSAFE{}, &result), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
}

TEST_F(Component, OptionalInputsSteerTheSearchAndBadEntriesAreHarmless) {
  ASSERT_EQ(Open(), 0u);
  const UselVoice *v = Voice();
  const std::vector<FeatVectorRecord> records = Targets(v, "#ai#");
  std::vector<TAMR_U32> results;
  const std::vector<kxtest::UnitPhrase> free = Run(records, &results);
  ASSERT_EQ(free.size(), 1u);

  // Freeze each half-phone of "a" and "i" to the other unit of its block.
  std::vector<TAMR_S32> frozen(8, -1);
  for (int h = 2; h < 6; ++h) {
    const uint8_t phone = (uint8_t)"#ai#"[h / 2];
    TAMR_U32 first = 0, count = 0;
    ASSERT_TRUE(tts_kx_uselect_GetBlock(&v->Part, (TAMR_U32)(phone - v->minPhone) * 2 + h % 2, &first, &count));
    ASSERT_EQ(count, 2u);
    frozen[h] = free[0].ids[h] == (TAMR_S32)first ? (TAMR_S32)first + 1 : (TAMR_S32)first;
  }
  // No-reuse records listing far more units than they hold, and prosody
  // bias towards units that do not exist.
  std::vector<UselNoReuseRecord> noReuse(8);
  for (UselNoReuseRecord &n : noReuse) {
    std::memset(&n, 0, sizeof n);
    n.s32Count = 5000;
    for (unsigned k = 0; k < USEL_NOREUSE_UNITS; ++k) {
      n.as32Units[k] = (TAMR_S32)(k * 977);
      n.au8Bias[k] = 255;
    }
  }
  std::vector<UselProsodyBiasRecord> bias(8, UselProsodyBiasRecord{1 << 30, 1, 50, 2, 50});
  bias[3].s32Reference = -7;
  ASSERT_EQ(env->env.SetParam("uselectweightnoreusebias", "3"), 0u);
  kxtest::UnitInputs inputs;
  inputs.frozen = inputs.noReuse = inputs.prosodyBias = true;
  ASSERT_EQ(Start(inputs), 0u);
  ASSERT_EQ(env->WriteRecords(records), 0u);
  ASSERT_EQ(env->WriteFrozen(frozen), 0u);
  ASSERT_EQ(env->WriteNoReuse(noReuse), 0u);
  ASSERT_EQ(env->WriteProsodyBias(bias), 0u);
  ASSERT_EQ(env->FinishInput(), 0u);
  results.clear();
  ASSERT_EQ(Drain(&results), 0u);
  const std::vector<kxtest::UnitPhrase> steered = env->TakePhrases();
  ASSERT_EQ(steered.size(), 1u);
  for (int h = 2; h < 6; ++h) EXPECT_EQ(steered[0].ids[h], frozen[h]) << h;
}

TEST_F(Component, ParameterChangesTheComponentRefuses) {
  ASSERT_EQ(Open(), 0u);
  struct Case {
    const char *name, *value, *kept;
  };
  const Case cases[] = {
      {"uselearlyemission", "maybe", ""},
      {"uselearlyemission", "2", ""},
      {"minphrase", "-1", "10"},
  };
  for (const Case &c : cases) {
    EXPECT_NE(env->env.SetParam(c.name, c.value), 0u) << c.name << "=" << c.value;
    EXPECT_EQ(env->env.Param(c.name), c.kept) << c.name << "=" << c.value;
  }
  for (const char *ok : {"yes", "1", "no", "0", ""}) EXPECT_EQ(env->env.SetParam("uselearlyemission", ok), 0u) << ok;
  EXPECT_EQ(env->env.SetParam("minphrase", "0"), 0u);
  // A reduction mask must have one byte per unit of the base voice.
  ASSERT_EQ(env->env.SetParam("uselectonlinereduction", "abc"), 0u);
  EXPECT_EQ(Start(), KX_USEL_ERR_OUT_OF_RANGE);
  env->EndSet();
  EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
  // A mask that takes out every unit of "a" but one.
  std::string mask(Voice()->Part.u32UnitCount, '\1');
  TAMR_U32 first = 0, count = 0;
  ASSERT_TRUE(tts_kx_uselect_GetBlock(&Voice()->Part, (TAMR_U32)('a' - Voice()->minPhone) * 2, &first, &count));
  mask[first] = '\xff';
  ASSERT_EQ(tts_kx_paramc_ParamSet(env->Record()->pParamc, "uselectonlinereduction", mask.data(), (TAMR_U32)mask.size()),
            0u);
  std::vector<TAMR_U32> results;
  const std::vector<kxtest::UnitPhrase> phrases = Run(Targets(Voice(), "#a#"), &results);
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].ids[2], (TAMR_S32)first + 1);
  // A mask of the wrong length is refused once and the mask in use kept.
  ASSERT_EQ(env->env.SetParam("uselectonlinereduction", "abc"), 0u);
  EXPECT_EQ(Start(), KX_USEL_ERR_OUT_OF_RANGE);
  env->EndSet();
  EXPECT_EQ(t->pipe.pfProcessEnd(obj), 0u);
  const std::vector<kxtest::UnitPhrase> kept = Run(Targets(Voice(), "#a#"), &results);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ids[2], (TAMR_S32)first + 1);
  // The version parameters follow the voice and are cleared at close.
  EXPECT_NE(env->env.Param("uselectrawdataversion"), "<missing>");
  Close();
  EXPECT_EQ(env->env.Param("uselectrawdataversion"), "");
}

// Voices whose search would read what they do not hold are refused at open.
TEST_F(Component, VoicesTheSearchCannotServeAreRefused) {
  struct Case {
    const char *what;
    void (*edit)(kxtools::UselVoiceSpec &);
    TAMR_ERROR want;
  };
  const Case cases[] = {
      {"cepstral join without codebooks",
       [](kxtools::UselVoiceSpec &v) { v.traf.push_back(kxtools::UselTransSpec{3, 0, 100}); }, KX_USEL_ERR_NOT_SUPPORTED},
      {"pre-filter mode 2 without tag and syllable features", [](kxtools::UselVoiceSpec &v) { v.vbop[14] = 2; },
       KX_USEL_ERR_NOT_SUPPORTED},
      {"pre-filter mode 3 without them", [](kxtools::UselVoiceSpec &v) { v.vbop[14] = 3; }, KX_USEL_ERR_NOT_SUPPORTED},
      {"syllable distances without syllable rows and matrices", [](kxtools::UselVoiceSpec &v) { v.vbop[15] = 1; },
       KX_USEL_ERR_NOT_SUPPORTED},
      {"syllable keys without syllable rows", [](kxtools::UselVoiceSpec &v) { v.vbop[15] = 2; },
       KX_USEL_ERR_NOT_SUPPORTED},
      {"pre-filter mode 1", [](kxtools::UselVoiceSpec &v) { v.vbop[14] = 1; }, 0},
  };
  int k = 0;
  for (const Case &c : cases) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    c.edit(spec);
    EXPECT_EQ(Open(spec, "refused" + std::to_string(k++)), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(obj.pHandleData, nullptr) << c.what;
    }
    Close();
  }
  // The rich voice has all of it.
  EXPECT_EQ(Open(kxtools::UselRichVoice(), "rich"), 0u);
}

TEST_F(Component, AlphabetInformationByteForByte) {
  ASSERT_EQ(Open(kxtools::UselRichVoice()), 0u);
  std::vector<uint8_t> info(USEL_ALPHABET_INFO_SIZE, 0xEE);
  ASSERT_EQ(t->pfGetAlphabetInformation(obj, info.data()), 0u);
  std::vector<uint8_t> want(USEL_ALPHABET_INFO_SIZE, 0);
  const std::string phones = "#aeinst", voicing = "-vvvv--", cv = "-VVV---", plosive = "------p", safe = "S---SS-";
  for (size_t n = 0; n < phones.size(); ++n) {
    want[n] = (uint8_t)phones[n];
    want[257 + n] = (uint8_t)voicing[n];
    want[514 + n] = (uint8_t)cv[n];
    want[771 + n] = (uint8_t)plosive[n];
    want[1028 + n] = (uint8_t)safe[n];
  }
  std::memcpy(&want[1285], "12'", 3);
  std::memcpy(&want[1413], "TM TQ TS TW ", 12);
  EXPECT_EQ(info, want);
  EXPECT_EQ(t->pfSetUserInformation(obj, nullptr), KX_USEL_ERR_FAILED);
  EXPECT_EQ(t->pfGetAlphabetInformation(KX_HSAFE{}, info.data()), KX_USEL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfSetUserInformation(KX_HSAFE{}, nullptr), KX_USEL_ERR_INVALID_HANDLE);
}

TEST_F(Component, Capabilities) {
  // The minimal voice with a type-30 or a type-32 feature over column 0
  // (the left phone byte: "#" 0x23, "a" 0x61, "i" 0x69, "s" 0x73, "t" 0x74).
  struct Case {
    const char *what;
    uint16_t type;
    uint8_t width;
    TAMR_S32 prm, bnd;
    int maxPrm;  // -1: refused
  };
  const Case cases[] = {
      // Low nibbles 3, 1, 9, 3 and 4 (ignored): the largest is 9.
      {"type 30", 30, 4, 1, 0, 9},
      // Low two bits 3, 1, 1, 3, 0: 0 counts as 3.
      {"type 32", 32, 2, 1, 1, 3},
      {"type 36", 36, 8, 0, 1, -1},
      {"type 41", 41, 8, 0, 1, -1},
      {"neither", 0, 0, 0, 0, -1},
  };
  for (const Case &c : cases) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    if (c.type != 0) spec.pref.push_back(kxtools::UselPreselSpec{c.type, 0, 100, 255, 0, 0, c.width});
    ASSERT_EQ(Open(spec, "v" + std::to_string(c.type)), 0u) << c.what;
    TAMR_S32 answer = -5;
    ASSERT_EQ(t->pfQueryCapability(obj, "PRM", &answer), 0u);
    EXPECT_EQ(answer, c.prm) << c.what;
    ASSERT_EQ(t->pfQueryCapability(obj, "BND", &answer), 0u);
    EXPECT_EQ(answer, c.bnd) << c.what;
    uint8_t max = 0xEE;
    const TAMR_ERROR e = t->pfQueryCapability(obj, "max-PRM", &max);
    if (c.maxPrm < 0) {
      EXPECT_EQ(e, KX_USEL_ERR_FAILED) << c.what;
    } else {
      EXPECT_EQ(e, 0u) << c.what;
      EXPECT_EQ(max, c.maxPrm) << c.what;
    }
    EXPECT_EQ(t->pfQueryCapability(obj, "other", &answer), KX_USEL_ERR_FAILED);
    Close();
  }
  TAMR_S32 answer = 0;
  EXPECT_EQ(t->pfQueryCapability(KX_HSAFE{}, "PRM", &answer), KX_USEL_ERR_INVALID_HANDLE);
}

TEST_F(Component, TableAndHandles) {
  const void *table = &table;
  EXPECT_EQ(tts_kx_uselect_GetInterface(2, &table), KX_USEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(tts_kx_uselect_GetInterface(0, &table), 0u);
  EXPECT_EQ(table, t);
  KX_HSAFE cls{};
  EXPECT_EQ(t->pipe.pfClassOpen(env->Handle(), nullptr), KX_USEL_ERR_INVALID_ARG);
  ASSERT_EQ(t->pipe.pfClassOpen(env->Handle(), &cls), 0u);
  EXPECT_EQ(cls.u32Check, KX_USELECT_CLASS_CHECK);
  env->UseVoice("anna", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  ASSERT_EQ(t->pipe.pfObjOpen(cls, env->Handle(), &obj), 0u);
  EXPECT_EQ(obj.u32Check, KX_USELECT_CHECK);
  EXPECT_EQ(t->pipe.pfObjOpen(KX_HSAFE{&cls, 34632}, env->Handle(), &cls), KX_USEL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pipe.pfObjReopen(obj), 0u);
  EXPECT_EQ(t->pipe.pfObjClose(KX_HSAFE{}), KX_USEL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pipe.pfClassClose(cls), 0u);
}

// The percentiles of the bias weights over a voice whose units carry known
// pitch and duration bytes.
TEST(UselectP95, PitchOfVoicedUnitsAndDurationsOfPhonemes) {
  kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
  spec.pref.push_back(kxtools::UselPreselSpec{5, 0, 40, 255, 2, 0, 8});
  spec.pref.push_back(kxtools::UselPreselSpec{6, 0, 20, 255, 3, 0, 8});
  // 40 units: unit k has pitch byte k and duration byte 200 - k; "#" is
  // unvoiced and a pause, "a" and "i" voiced.
  std::vector<kxtools::UselUnitSpec> units;
  const std::string phones = "#aist";
  for (int k = 0; k < 40; ++k) {
    kxtools::UselUnitSpec u;
    u.phone = (uint8_t)phones[k % 5];
    u.right = (k / 5) % 2 == 1;
    u.features = std::string{'#', '#', (char)k, (char)(200 - k)};
    u.record = std::string(4, '\0');
    units.push_back(u);
  }
  kxtools::UselLayOutUnits(spec, units);
  kxtest::TestHeap heap;
  kxtest::UnitStreamEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  env.UseVoice("anna", kxtools::BuildUsel(spec));
  const UselVoice *v = env.Voice();
  ASSERT_NE(v, nullptr);
  UselVoiceList list{};
  UselVoicePart *parts[1] = {const_cast<UselVoicePart *>(&v->Part)};
  TAMR_U32 offsets[1] = {0};
  list.pVoice = const_cast<UselVoice *>(v);
  list.ppParts = parts;
  list.pu32Offsets = offsets;
  list.u32Parts = 1;
  // Pitch: units of "a" and "i" (k % 5 of 1 and 2), 16 bytes from 1 to 37;
  // element 16 × 95 / 100 = 15 in order is the largest, 37.
  uint8_t p95 = 0;
  ASSERT_EQ(tts_kx_uselect_P95(&list, 5, &p95), 0u);
  EXPECT_EQ(p95, 37);
  // Durations of the 32 units that are not "#": 199 down to 161, element
  // 30 of the sorted 32 (161, 162, 163, 164, 166, ...).
  std::vector<int> durations;
  for (int k = 0; k < 40; ++k)
    if (k % 5 != 0) durations.push_back(200 - k);
  std::sort(durations.begin(), durations.end());
  ASSERT_EQ(tts_kx_uselect_P95(&list, 6, &p95), 0u);
  EXPECT_EQ(p95, durations[durations.size() * 95 / 100]);
  // Without the feature: refused, 0.
  spec = kxtools::UselMinimalVoice();
  env.UseVoice("bert", kxtools::BuildUsel(spec));
  const UselVoice *w = env.Voice();
  list.pVoice = const_cast<UselVoice *>(w);
  parts[0] = const_cast<UselVoicePart *>(&w->Part);
  p95 = 9;
  EXPECT_EQ(tts_kx_uselect_P95(&list, 5, &p95), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(p95, 0);
}

// Every allocation of the open may fail, and every allocation of a Process
// call; each run fails cleanly or succeeds, and leaves nothing behind.
TEST(UselectFaults, OpenAndProcessUnderFailingAllocations) {
  const std::string voice = kxtools::BuildUsel(kxtools::UselMinimalVoice());
  const IUselect *t = Table();
  std::unique_ptr<kxtest::UnitStreamEnv> env;
  KX_HSAFE obj{};
  const auto teardown = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_ERROR e = 0;
    if (obj.pHandleData != nullptr) {
      e = t->pipe.pfProcessEnd(obj);
      env->EndSet();
      const TAMR_ERROR c = t->pipe.pfObjClose(obj);
      if (e == 0) e = c;
    }
    obj = KX_HSAFE{};
    env.reset();
    return e;
  };
  const auto open = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    env = std::make_unique<kxtest::UnitStreamEnv>(heap);
    const TAMR_ERROR e = env->Open();
    env->UseVoice("anna", voice);
    return e;
  };
  const auto openCall = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    const TAMR_ERROR e = t->pipe.pfObjOpen(KX_HSAFE{}, env->Handle(), &obj);
    if (e != 0) {
      EXPECT_EQ(obj.pHandleData, nullptr);
    }
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(open, openCall, teardown), 5);

  const auto ready = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    TAMR_ERROR e = open(heap);
    if (e == 0) e = t->pipe.pfObjOpen(KX_HSAFE{}, env->Handle(), &obj);
    if (e == 0) e = env->env.SetParam("minphrase", "3");
    if (e == 0) e = env->StartSet();
    if (e == 0) e = t->pipe.pfProcessStart(obj, env->set);
    if (e == 0) e = env->OpenReaders();
    if (e == 0) e = env->WriteRecords(Targets(env->Voice(), "#aist#ai#"));
    if (e == 0) e = env->FinishInput();
    return e;
  };
  const auto process = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_ERROR e = 0;
    for (int k = 0; k < 4 && e == 0; ++k) {
      TAMR_U32 result = 99;
      e = t->pipe.pfProcess(obj, KX_HSAFE{}, &result);
      if (result != KX_RESULTS_PARTIAL) break;
    }
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(ready, process, teardown), 3);
}

}  // namespace
