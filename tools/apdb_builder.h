// Builder of active-prompt database files ("APDB" forms) for tests, the fuzz
// seeds and the demo: attributes, phoneme groups, groups of text and
// recorded prompts whose strings, words and unit ids are pooled into STRP,
// WRDP and UIDP, type aliases and raw chunks; from a struct or from a small
// text source. Building stops at the chunk list so that a test can reorder
// or break chunks before writing the form.
#ifndef KX_TOOLS_APDB_BUILDER_H
#define KX_TOOLS_APDB_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct ApdbWord {
  std::string phonetic;        // the word's transcription
  uint16_t firstUnit = 0;      // relative to the prompt's unit index
  uint16_t unitCount = 0;
  uint16_t pause = 0xFFFF;
  std::vector<uint8_t> u8v;    // one byte per "IdxU8V:" column
};

struct ApdbPrompt {
  std::string name;
  std::optional<std::string> user, system, phonetic;
  uint8_t beginChar = 0, endChar = 0, beginCond = 0, endCond = 0;
  std::vector<uint32_t> units;        // text prompts: appended to UIDP
  uint32_t recording = 0;             // recorded prompts: the unit-index field
  std::vector<ApdbWord> words;
  std::optional<std::vector<uint8_t>> alignment;  // ALV2 values of words 1..n
};

struct ApdbGroup {
  bool recorded = false;  // RECP, else APPR
  std::vector<ApdbPrompt> prompts;
};

struct ApdbSpec {
  std::string version = "7.2.0";
  std::vector<std::pair<std::string, std::string>> attributes{{"Format", "7.1.0"}};
  std::vector<std::pair<std::string, std::string>> phonemeGroups;
  std::vector<ApdbGroup> groups;
  std::vector<std::pair<std::string, std::string>> aliases;  // alias, existing type
  std::vector<std::pair<std::string, std::string>> extraChunks;  // id, payload (after the rest)
};

using ApdbChunks = std::vector<std::pair<std::string, std::string>>;

// Chunks in file order: ATTR, PHGP, STRP, UIDP, WRDP, U8VP (when a word has
// U8V bytes), the groups, TNAL per alias, ALV1/ALV2 (when a text prompt has
// an alignment), then the extra chunks.
ApdbChunks ApdbBuildChunks(const ApdbSpec &spec);
// The (key, value) NUL-terminated pair payload of ATTR and PHGP.
std::string ApdbPairs(const std::vector<std::pair<std::string, std::string>> &pairs);
// A form of family `family` with version list `version` and the chunks.
std::string ApdbForm(const ApdbChunks &chunks, const std::string &version = "7.2.0",
                     const std::string &family = "RIFF");
std::string ApdbBuild(const ApdbSpec &spec);

// Files the reader must refuse, one per rule, each with the code its open
// answers (0x88e02004 table refusals also log public message 47003): a small
// valid database (ApdbSampleSpec) with one field or chunk broken.
struct ApdbRefusedCase {
  std::string name;
  std::string bytes;
  uint32_t code;
};
// One text prompt "Hello" (texts "hello world", two words over three unit
// ids) for voice "Demovox", domain "weather".
ApdbSpec ApdbSampleSpec();
std::vector<ApdbRefusedCase> ApdbRefusedCases();

// Text source, one item a line ('#' starts a comment line):
//   version 7.2.0
//   attr KEY VALUE             value: the rest of the line, may be empty
//   phgp KEY VALUE
//   group APPR | group RECP
//   prompt NAME|USER|SYSTEM|PHONETIC|BC BCHAR EC ECHAR|UNITS|RECORDING
//       empty USER/SYSTEM/PHONETIC field: no text ("-" for the empty text);
//       BCHAR/ECHAR a decimal number or else a character; UNITS blank-separated
//   word PHONETIC FIRST COUNT PAUSE [U8V...]
//   align V1 V2 ...            alignment of the last prompt
//   alias ALIAS TYPE
//   chunk ID HEXBYTES
// Returns false with a message naming the line on a malformed source.
bool ApdbParseSource(const std::string &text, ApdbSpec *spec, std::string *error);

// A text prompt NAME for a recorded sentence: its user and system text the
// sentence's words as written (punctuation left out: an original-orthography
// domain matches the input text byte for byte), its words the
// sentence's transcription `phones` split at blanks ("#" pauses at the ends
// dropped, one inside joins the word before it) with two unit ids per phone
// from `units`. False with a message when the words of the text and of the
// transcription do not pair up or the unit count is not two per phone.
bool ApdbSentencePrompt(const std::string &name, const std::string &sentence, const std::string &phones,
                        const std::vector<uint32_t> &units, ApdbPrompt *prompt, std::string *error);

}  // namespace kxtools

#endif
