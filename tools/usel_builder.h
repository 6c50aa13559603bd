// Builder of "USEL" unit-selection voice files for tests, the fuzz seeds and
// the demo: a voice described chunk by chunk (UselVoiceSpec) becomes a tree
// of chunks that a test may still edit, then a RIFF form. The second half
// compiles a voice from a text source and a phone-labelled recording, and
// generates such a recording from tones and noise.
#ifndef KX_TOOLS_USEL_BUILDER_H
#define KX_TOOLS_USEL_BUILDER_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// ---------------------------------------------------------------------------
// Chunk trees.

// One chunk: `data` first, then `children`. A chunk with id "LIST" starts
// with its `listType`.
struct UselChunk {
  std::string id;
  std::string listType;
  std::string data;
  std::vector<UselChunk> children;

  // The first descendant along a path of ids separated by "/" ("VCAT/ALPH");
  // a LIST is named by its type ("TRI /TRIL/HAIN"). Null when missing.
  UselChunk *Find(const std::string &path);
  // Removes every direct child with this id (or LIST type); how many went.
  size_t Remove(const std::string &id);
};

// Little-endian pieces of chunk data.
std::string UselU16(uint16_t v);
std::string UselU32(uint32_t v);
std::string UselZ(const std::string &text);  // text and a NUL
// A string table: u16 count, then per entry a u16 length and its bytes.
std::string UselStringTable(const std::vector<std::string> &entries);

// A "RIFF" form of `formType` around a list of top-level chunks, with the
// version list first.
std::string WriteChunkForm(const std::string &formType, const std::vector<UselChunk> &chunks,
                           const std::string &version);
// The form around a list of top-level chunks.
std::string WriteUsel(const std::vector<UselChunk> &chunks, const std::string &version = "6.3.2");

// ---------------------------------------------------------------------------
// Voices chunk by chunk.

struct UselPreselSpec {
  uint16_t type = 0;
  uint16_t value = 0;
  int32_t weight = 1000;
  uint8_t fuzzy = 255;  // 0-based table number, 255 none
  uint8_t column = 0;
  uint8_t shift = 0;
  uint8_t width = 8;
};

struct UselTransSpec {
  uint16_t id = 1;
  uint16_t value = 0;
  int32_t weight = 1000;
};

struct UselFuzzySpec {
  uint16_t rows = 0;
  uint16_t columns = 0;
  std::vector<uint16_t> values;  // rows × columns
  std::optional<std::string> map;  // FTBA
};

struct UselMatrixSpec {
  uint16_t rows = 0;
  uint16_t columns = 0;
  std::string bytes;  // rows × columns
};

struct UselRuleSpec {
  struct Condition {
    uint8_t kind = 0, feature = 0, value = 0;
    std::array<uint8_t, 32> set{};
  };
  struct Action {
    uint8_t type = 1, target = 0;
    int16_t value = 10;
  };
  int32_t version = 0;
  std::vector<Condition> conditions;
  std::vector<Action> actions;
};

struct UselGenericSpec {
  std::string name;
  std::vector<std::pair<std::string, uint8_t>> values;  // value name, code
};

// A tree node; Leaf() and Ask() make the two kinds.
struct UselTreeNode {
  uint16_t yes = 0xFFFF, no = 0, question = 0;
  uint8_t value = 0, spread = 0;
  static UselTreeNode Leaf(uint8_t value, uint8_t spread) { return UselTreeNode{0xFFFF, 0, 0, value, spread}; }
  static UselTreeNode Ask(uint16_t question, uint16_t yes, uint16_t no) {
    return UselTreeNode{yes, no, question, 0, 0};
  }
};

struct UselTreeSetSpec {
  std::string questions;        // CAQF
  std::vector<uint16_t> index;  // CAQI
  std::string values;           // CAQV
  std::vector<std::vector<UselTreeNode>> trees;  // one CATN each
};

struct UselStatSpec {
  std::vector<uint16_t> stvi;
  std::string stva;  // 16-byte (STDI) or 12-byte (STSS) entries
};

struct UselCtxMatrixSpec {
  std::vector<uint16_t> tabl;
  std::string idx;
  std::vector<uint16_t> idx2;
};
// One CTXT: LIST type ("L L " ... "R RR") -> matrix.
using UselCtxtSpec = std::map<std::string, UselCtxMatrixSpec>;

struct UselTriSpec {
  std::vector<uint32_t> hain, ofct, tabl;
};

// Every chunk of a voice file. Empty members write no chunk, except where
// said; `*Count` values override the counts written in front of nested
// chunks.
struct UselVoiceSpec {
  std::vector<std::pair<std::string, std::string>> vinf, stat;
  // VCAT (written when the alphabet is not empty).
  std::string alphabet, voicing, consonantVowel, plosive, safe, sonorant, diff;
  std::vector<std::string> tags;
  std::array<std::vector<std::string>, 4> backoff;  // 1BSL 1BSR 2BSL 2BSR
  std::vector<int32_t> vbop;                        // VBOP of 4 × size bytes
  std::vector<std::pair<int32_t, int32_t>> tpmx, tpmn;
  std::vector<UselPreselSpec> pref;
  std::optional<int32_t> prefCount;
  std::vector<UselTransSpec> traf;
  std::optional<int32_t> trafCount;
  std::vector<UselFuzzySpec> fuzz;
  std::optional<int32_t> fuzzCount;
  std::vector<std::string> rulf, rult;
  UselMatrixSpec fswr, prew, trwd, trwp;  // written when rows > 0
  std::vector<UselRuleSpec> rules;        // one GCTR each
  std::vector<UselGenericSpec> generic;
  std::optional<UselTreeSetSpec> pcar, dcar;
  std::string phis;
  std::optional<UselStatSpec> stdi, stss;
  std::string cdbk;
  std::vector<UselCtxtSpec> ccos;
  // Units.
  std::optional<int32_t> unitCount;  // CTUN
  std::vector<uint16_t> cnt0;
  std::vector<uint32_t> tab0;
  std::vector<uint32_t> xtnu;  // the words of the records
  std::string symb, sylc, unit;
  std::vector<int32_t> preu;
  std::optional<std::array<UselTriSpec, 2>> tri;
};

// The chunks in the order a writer places them.
std::vector<UselChunk> UselChunks(const UselVoiceSpec &spec);
std::string BuildUsel(const UselVoiceSpec &spec, const std::string &version = "6.3.2");

// The rows of a codebook chunk: `tables` tables of dim × dim u16 values.
std::string UselCodeBook(unsigned dim, unsigned tables, uint16_t (*value)(unsigned table, unsigned a, unsigned b));

// A unit before layout: its phone and half, its neighbours in the
// recording (indexes into the same list, -1 none), its feature and syllable
// rows, and its record from byte 4 on (the successor word comes first).
struct UselUnitSpec {
  uint8_t phone = '#';
  bool right = false;
  int32_t next = -1;
  int32_t previous = -1;
  std::string features;
  std::string syllable;
  std::string record;
};

// Orders units into (phone, half) blocks over the voice's alphabet
// (block (phone - minPhone) × 2 + half), fills CTUN, CNT0, TAB0, SYMB,
// SYLC (when rows are given), UNIT and PREU, and returns each unit's new
// index.
std::vector<uint32_t> UselLayOutUnits(UselVoiceSpec &spec, const std::vector<UselUnitSpec> &units);
// The same for a voice with context blocks (VBPARAM[46]): block
// (phone - minPhone) × (span + 1) + (context - minPhone) for a left half,
// that + (span + 2) × span for a right half (span: maxPhone - minPhone + 1).
// A unit's context is `contexts[i]` when given and not 0, else the phone
// before it in its recording (left half) or after it (right half), "#" at
// either end.
std::vector<uint32_t> UselLayOutContextUnits(UselVoiceSpec &spec, const std::vector<UselUnitSpec> &units,
                                             const std::vector<uint8_t> &contexts = {});

// Key of the triphone cache for phone p between l and r (0: no context).
uint32_t UselTriKey(uint8_t minPhone, uint32_t phoneSpan, uint8_t l, uint8_t p, uint8_t r);

// A small voice with what every voice needs: alphabet "#aist" with its
// classes, a 200-byte VBOP (record mode 2, 128-entry codebooks), PREF types
// 26 and 27 (left and right phone), TRAF adjacency, and 20 units (two per
// phone and half, recorded as the alphabet spoken twice).
UselVoiceSpec UselMinimalVoice();
// The same voice with context blocks searched in two passes (VBPARAM[46]
// and [47]).
UselVoiceSpec UselMinimalContextVoice();
// Every chunk of the format on the alphabet "#aeinst": tags, VINF, STAT,
// back-off lists, TPMX/TPMN, eleven preselection and five transition
// features, two fuzzy tables, rule classes and the four matrices, a generic
// context rule, two generic features, pitch and duration trees, PHIS,
// STDI/STSS, three 128 × 128 codebooks (record mode 1), context matrices
// for two phone indexes, XTNU, SYLC, PREU and a triphone cache.
UselVoiceSpec UselRichVoice();

// Seed files of the voice fuzz target: the two presets, a compiled voice,
// and damaged variants (name, bytes).
std::vector<std::pair<std::string, std::string>> UselSeeds();

// ---------------------------------------------------------------------------
// Voices from a recording.

// One phone of a voice source: its byte, its class characters and the
// tone it is recorded with (0 Hz: noise), its length in milliseconds.
struct UselPhoneDef {
  uint8_t phone = 0;
  char voicing = '-', consonantVowel = '-', plosive = '-', safe = '-', sonorant = '-';
  double f0 = 0;
  unsigned ms = 80;
};

// A voice source. Text form, one item a line ("#" starts a comment only at
// the start of a line):
//   name NAME | version TEXT | reduction-version TEXT | rate HZ
//   phone BYTE VOICING CV PLOSIVE SAFE SONORANT F0 MS   (class "-" for none)
//   diff CHARACTERS | tags NAME...
//   vbop INDEX=VALUE...
//   pref TYPE WEIGHT          (column in order, width 8, no fuzzy table)
//   traf ID VALUE WEIGHT
//   utterance PHONE...        (phone bytes separated by blanks)
struct UselSource {
  std::string name = "voice";
  std::string version = "1.0.0";
  std::string reductionVersion = "1.0.0";
  unsigned rate = 16000;
  std::vector<UselPhoneDef> phones;
  std::string diff;
  std::vector<std::string> tags;
  std::map<int, int32_t> vbop;
  std::vector<std::pair<uint16_t, int32_t>> pref;  // type, weight
  std::vector<UselTransSpec> traf;
  std::vector<std::vector<uint8_t>> utterances;
};
bool ParseUselSource(const std::string &text, UselSource *source, std::string *error);

// A phone of the recording: utterance number, phone byte, first and end
// sample, and where known its place in the sentence, in the values the
// sentence feature extraction gives the same features: stress of its
// syllable (feature 9: 0 none, 1 weak, 2 stressed), the syllable's place in
// its word (feature 10: 1 first, 2 middle, 3 last or only), the word's
// place in its phrase (feature 11: 1 first of the sentence, 2 inside, 3
// first after a pause, 4 last before a pause); 0 where not known (pauses,
// phones spoken from phone input). Text form: one "UTTERANCE PHONE START
// END [STRESS SYLLABLE WORD]" a line.
struct UselLabel {
  unsigned utterance = 0;
  uint8_t phone = 0;
  uint32_t start = 0, end = 0;
  uint8_t stress = 0, syllable = 0, word = 0;
};
std::string UselLabelText(const std::vector<UselLabel> &labels);
bool ParseUselLabels(const std::string &text, std::vector<UselLabel> *labels, std::string *error);

// The source's utterances spoken as tones (voiced phones: the phone's f0
// and two harmonics, falling slightly) and noise (unvoiced), "#" as near
// silence; fixed seed, so the same source gives the same samples.
void UselGenerateRecording(const UselSource &source, std::vector<int16_t> *samples, std::vector<UselLabel> *labels);

// 16-bit mono WAV files.
std::string UselWav(const std::vector<int16_t> &samples, unsigned rate);
bool ParseUselWav(const std::string &bytes, std::vector<int16_t> *samples, unsigned *rate, std::string *error);

// The voice: two units per labelled phone, pitch bytes measured in the
// recording (scaled log: 90 + 25 ln(f0 / 36.6), 0 unvoiced), join codes from
// the level at each end, feature rows for the source's preselection types,
// single-leaf pitch and duration trees, statistics, and a codebook of level
// differences when the voice joins by codes. With `measurePitch`, the f0 (Hz, 0
// unvoiced) of the samples [from, to) comes from it instead of the
// recording's autocorrelation (a voice with pitch marks measures by them).
// When the labels carry their places in the sentence (UselLabel), the
// preselection types 9, 10 and 11 read them, and the pitch tree and the
// duration tree of every phone are grown from the recording
// (tools/usel_cart.h) instead of the single leaves; `report` then tells
// how well trees grown without every tenth utterance predict that tenth.
struct UselTreeReport {
  bool grown = false;
  size_t heldOut = 0;                       // phones predicted
  double durationR = 0, durationRmsMs = 0;  // correlation, RMS error
  double pitchR = 0, pitchRmsHz = 0;        // over voiced phones
};
using UselPitchFn = std::function<double(size_t from, size_t to)>;
bool UselCompileVoice(const UselSource &source, const std::vector<int16_t> &samples,
                      const std::vector<UselLabel> &labels, UselVoiceSpec *spec, std::string *error,
                      const UselPitchFn &measurePitch = nullptr, UselTreeReport *report = nullptr);

// The three steps at once: a source text parsed, its recording generated
// and the voice compiled from both.
bool UselVoiceFromSource(const std::string &sourceText, UselVoiceSpec *spec, std::string *error);

// Scales of the compiled voices.
uint8_t UselPitchByte(double hz);        // 0 for 0 Hz
uint8_t UselDurationByte(double ms);     // round(32 ln(1 + ms)), at most 255

}  // namespace kxtools

#endif
