// The phones the demo voice's recording is spoken in: the voice's one-byte
// phone codes mapped to the speech generator's ARPAbet phones and back,
// stretches of phones that cover the diphones a recording leaves out, and
// the diphone coverage of a labelled recording. The
// generator itself (libflite) is linked only by tools/flite_recorder.
#ifndef KX_TOOLS_FLITE_SCRIPT_H
#define KX_TOOLS_FLITE_SCRIPT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/usel_builder.h"

namespace kxtools {

// Voice phone code <-> generator phone.
struct FlitePhoneTable {
  std::map<uint8_t, std::string> spoken;    // voice code -> ARPAbet
  std::map<std::string, uint8_t> recorded;  // ARPAbet -> voice code
};

// `arpabet`: lines "ARPABET W&Z+ [CODE [EXAMPLE]]" ('#' starts a comment
// line; phones with a stress digit and "mark" lines are skipped, the
// generator speaks phones unstressed); `phmpSource`: the voice's phone inventory in phmp_builder's
// source form, whose [VOIC] map gives each W&Z+ phone its voice code. Every
// ARPAbet phone must reach a voice code; of phones with one symbol the first
// is the one spoken, and all of them come back as that code.
bool ParseFlitePhoneTable(const std::string &arpabet, const std::string &phmpSource, FlitePhoneTable *table,
                          std::string *error);

// The generator's phone string of an utterance ("pau hh ax l ow pau").
bool FlitePhoneString(const FlitePhoneTable &table, const std::vector<uint8_t> &utterance, std::string *phones,
                      std::string *error);

// The diphones a voice over `alphabet` (one byte per phone, with the pause
// '#') may meet: every ordered pair but pause-pause.
size_t FliteAllowedDiphones(const std::string &alphabet);

// A script over `alphabet` that holds every allowed diphone: `words` first
// (as they stand), then stretches between pauses of at most `length` phones
// that chain the diphones the words leave out. Deterministic.
std::vector<std::vector<uint8_t>> FliteDiphoneScript(const std::string &alphabet,
                                                     const std::vector<std::vector<uint8_t>> &words, unsigned length);

// Allowed diphones found between neighbouring labels of one utterance, and
// the allowed ones missing (in alphabet order).
struct FliteCoverage {
  size_t present = 0;
  size_t allowed = 0;
  std::vector<std::pair<uint8_t, uint8_t>> missing;
};
FliteCoverage FliteDiphoneCoverage(const std::string &alphabet, const std::vector<UselLabel> &labels);
// The same over the utterances of a script.
FliteCoverage FliteScriptCoverage(const std::string &alphabet, const std::vector<std::vector<uint8_t>> &utterances);

}  // namespace kxtools

#endif
