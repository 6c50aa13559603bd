// Builder of "VFNT" voice fonts for tests, the fuzz seeds and the demo: a
// font described chunk by chunk (VfntSpec) becomes a RIFF form; a recording
// with its phone labels becomes a font whose units are the half-phones in
// the order of the unit-selection voice compiled from the same labels, with
// the recording coded by vssq5 or sch1.
#ifndef KX_TOOLS_VFNT_BUILDER_H
#define KX_TOOLS_VFNT_BUILDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/sch1_builder.h"
#include "tools/usel_builder.h"

namespace kxtools {

// One unit: start and duration in tenths of a millisecond, break flag.
struct VfntUnit {
  uint32_t start = 0;
  uint32_t duration = 0;
  bool brk = false;
};

// The 8 bytes of a unit entry; with 12-bit durations (anything but 32) the
// duration goes to byte 4 (upper 8 bits) and the upper nibble of byte 5.
std::string VfntUnitEntry(const VfntUnit &unit, unsigned durationBits);

// Every chunk of a font; empty optionals write no chunk.
struct VfntSpec {
  std::vector<std::pair<std::string, std::string>> vinf;  // in order
  std::optional<std::string> fingerprint;                 // VFFP (NUL added)
  std::optional<std::string> codr;
  std::optional<uint32_t> unitCount;  // CTUN; default: the units' count when units are written
  std::vector<VfntUnit> units;
  bool writeUnits = true;
  unsigned durationBits = 32;                              // the layout of the UNIT entries
  std::optional<std::string> speech;                       // SPCH
  std::vector<std::pair<std::string, std::string>> extra;  // further chunks, after the others
  std::string version = "6.3.2";
};
std::string BuildVfnt(const VfntSpec &spec);

// A font's recording coded with one coder.
struct VfntVoiceOptions {
  std::string coder = "vssq5";        // "vssq5" or "sch1"
  unsigned frameSamples = 320;        // vssq5
  Sch1Options sch1;                   // its rate is the recording's
  unsigned sch1ChunkSamples = 16000;  // chunks start at utterance starts, at least this far apart
  uint16_t avgSpeed = 150;
  std::string componentId;
  std::optional<std::string> fingerprint;
};

// Tenths of a millisecond of a sample position: at the rates the
// synthesiser converts with its own factors, the tenths it turns back into
// the sample nearest this one; else the position rounded.
uint32_t VfntTenths(uint64_t samples, unsigned rate);

// Units of a labelled recording: two per label (first half up to the middle
// sample, second half from it), ordered as the unit-selection voice orders
// them (stable by phone, left half first); the break flag on the last half
// of every utterance.
std::vector<VfntUnit> VfntUnitsFromLabels(const std::vector<UselLabel> &labels, unsigned rate);

bool VfntFromRecording(const std::vector<int16_t> &samples, unsigned rate,
                       const std::vector<UselLabel> &labels, const VfntVoiceOptions &options, VfntSpec *spec,
                       std::string *error);

// Seed files of the voice-font fuzz target (name, bytes).
std::vector<std::pair<std::string, std::string>> VfntSeeds();

// ---- polyphone voice fonts (version 5.1.2, coder 1175mrf22) -------------------

// One codebook set of the coder data.
struct M1175CodebookSet {
  std::vector<int32_t> sizes;   // code vectors per stage
  std::vector<int32_t> widths;  // index bits per stage
  std::array<int32_t, 5> values{};  // [1]: minimum pair distance
  std::vector<int32_t> shifts;  // per stage
  std::vector<int16_t> vectors; // sizes × 16, stage after stage (Q13)
};
// The "CODR" data: the 16-byte header of fields (32, 16, 16, silentLead,
// codecMode, set count) written by tts_kx_psi_lookup_MakeStream, then the
// set count again, the set lengths and the sets. `lengthFix` is added to
// the length of set 0 as written (to make a mismatch).
std::string M1175CoderData(uint16_t silentLead, uint16_t codecMode, const std::vector<M1175CodebookSet> &sets,
                           int32_t lengthFix = 0);
// Two small sets: set 0 of five stages (4, 2, 2, 2, 2 vectors, 2 and 1
// index bits), set 1 of five stages (widths 8, 8, 8, 8, 7, vectors 4 each)
// with vectors spread evenly over the band.
std::vector<M1175CodebookSet> M1175SmallSets();

// One coded chunk: its demi-units' sample counts (the first is the
// chunk header's firstSampleCount) and its coded frames.
struct PolyVfntChunk {
  std::vector<uint32_t> demiUnits;
  std::string coded;
  std::optional<uint32_t> codedBytes;  // the header's value; default: the coded size
};
struct PolyVfntSpec {
  std::vector<std::pair<std::string, std::string>> vinf = {
      {"Freq", "22050"}, {"AvgSpeed", "150"}, {"Coder", "1175mrf22"}};
  std::optional<std::string> codr;
  std::vector<PolyVfntChunk> chunks;
  bool writeUnits = true;
  // Field widths of the unit table: continuing entries, starting entries,
  // chunk headers; entry and header sizes from them when 0.
  std::array<uint16_t, 4> continuingWidths{1, 1, 16, 20};
  std::array<uint16_t, 3> startingWidths{1, 1, 32};
  std::array<uint16_t, 2> headerWidths{16, 16};
  unsigned entryBytes = 0, chunkHeaderBytes = 0;
  std::optional<uint32_t> polyphoneCount, entryCount;  // default: as built
  // Entries replaced after the build (id, fields in the entry's layout).
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> entryOverrides;
  std::vector<std::pair<std::string, std::string>> extra;  // further chunks
  std::string version = "5.1.2";
};
// Demi-units are numbered chunk after chunk; header and entries are packed
// by tts_kx_psi_lookup_MakeStream.
std::string BuildPolyVfnt(const PolyVfntSpec &spec);

}  // namespace kxtools

#endif
