// Builder of "PIMK" pitch-mark files for tests, the fuzz seeds and the
// demo: the periods of every unit, coded into bit-packed records with the
// engine's own packers, and the chunks around them.
#ifndef KX_TOOLS_PIMK_BUILDER_H
#define KX_TOOLS_PIMK_BUILDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/usel_builder.h"

namespace kxtools {

struct PimkPeriod {
  int32_t length = 0;
  uint32_t type = 1;  // 1 voiced, 0 unvoiced
};

struct PimkUnit {
  int32_t first = 0;    // start of period 0 relative to the nominal start (samples)
  int32_t nominal = 0;  // nominal length in samples
  std::vector<PimkPeriod> periods;
  uint32_t fieldA = 0, fieldB = 0;  // written in format 1,0,0 only
  bool noRecord = false;            // an empty byte range
  std::optional<std::string> raw;   // these bytes instead of the coded record
};

// The "PMPP" words.
struct PimkCoding {
  uint32_t unitsPerBlock = 4;
  uint32_t widthA = 0, biasA = 0, widthB = 0, biasB = 0;
  uint32_t widthFirst = 16, biasFirst = 0;
  uint32_t widthNominal = 16, biasNominal = 0;
  uint32_t widthAbs = 16, biasAbs = 0;
  uint32_t widthDelta = 0;
  uint32_t widthType = 1;
  uint32_t widthRun = 8;
  uint32_t widthBlock = 16;
  uint32_t widthUnit = 16;
};

// Narrowest widths (and their biases) that hold every value of the units;
// length deltas of `deltaWidth` bits (0: absolute lengths only).
PimkCoding PimkFitCoding(const std::vector<PimkUnit> &units, uint32_t unitsPerBlock, uint32_t deltaWidth,
                         bool fieldsAB = false);

// The bit string of one unit: runs of equal type (at most the run field's
// largest value a run), lengths as repeats, deltas when they fit, else
// absolute values; zero bits up to the byte.
std::string PimkUnitRecord(const PimkCoding &coding, const PimkUnit &unit, bool fieldsAB);

struct PimkSpec {
  std::array<uint8_t, 3> format{0, 0, 0};
  std::optional<uint32_t> unitCount;  // default: the units' count
  std::optional<std::string> fingerprint;
  std::optional<std::string> preamble;
  std::optional<std::array<uint16_t, 9>> deciles;
  std::optional<PimkCoding> coding;  // default: PimkFitCoding(units, 4, 5)
  std::vector<PimkUnit> units;
  // The chunks in this order (ids of the eight chunks; default all eight
  // in the order PMKH PMKF PMKP PMFD PMPP PMBO PMUO PMUD). Optional chunks
  // without content are left out.
  std::vector<std::string> order;
  // Contents that replace what the builder would write for an id.
  std::vector<std::pair<std::string, std::string>> replace;
  std::vector<std::pair<std::string, std::string>> extra;  // further chunks, at the end
  std::string version = "6.3.2";
};
std::string BuildPimk(const PimkSpec &spec);

// ---- pitch marks of recordings ---------------------------------------------

// A pitch mark: the sample where a period starts, and that period's type.
struct PimkMark {
  uint32_t position = 0;
  uint32_t type = 1;  // 1 voiced, 0 unvoiced
};

// The marks of a recording made by UselGenerateRecording: in a voiced
// phone one at its start and one wherever its tone's phase completes a
// turn; in unvoiced phones and pauses one every `unvoicedPeriod` samples.
std::vector<PimkMark> PimkMarksOfTones(const UselSource &source, const std::vector<UselLabel> &labels,
                                       uint32_t unvoicedPeriod);

// A unit of a recording: its nominal start and length in samples.
struct PimkSpan {
  uint32_t start = 0;
  uint32_t length = 0;
};

// The period records of units cut from a recording of `samples` samples
// with sorted `marks`: the periods from `context` marks before the unit's
// first mark at or after its start up to `context` marks after its end,
// never before sample 0; the last mark's period runs to the next mark (or
// to the recording's end). A unit without a mark inside it gets no record.
std::vector<PimkUnit> PimkUnitsFromMarks(const std::vector<PimkMark> &marks, uint32_t samples,
                                         const std::vector<PimkSpan> &units, uint32_t context = 2);

// The pitch marks of a voice font built from a tone-and-noise recording
// (VfntFromRecording over the same labels, under broker name `fontName`):
// its units cut where the synthesiser decodes them (starts and lengths
// through the engine's conversion of tenths of a millisecond), marks every
// 5 ms in unvoiced phones, and the fingerprint the font answers without
// one of its own (the name after its first ':' and the unit count's digits,
// least significant first).
bool PimkFromToneRecording(const UselSource &source, const std::vector<UselLabel> &labels,
                           const std::string &fontName, PimkSpec *spec, std::string *error);

// Seed files of the pitch-mark fuzz target (name, bytes).
std::vector<std::pair<std::string, std::string>> PimkSeeds();

}  // namespace kxtools

#endif
