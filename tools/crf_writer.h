// Writer of CRF models in both storage forms of a "CRPH" form: the text
// form (lines) and the fast form (binary records with the quark tries
// laid out exactly as the engine builds them by insertion).
#ifndef KX_TOOLS_CRF_WRITER_H
#define KX_TOOLS_CRF_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

struct CrfSpec {
  std::vector<std::string> labels;        // in id order
  std::vector<std::string> observations;  // in id order; the first character gives the kind
  std::vector<std::string> patterns;      // feature patterns, in order
  uint32_t columns = 0;
  bool autoUnigrams = false;
  std::vector<std::pair<uint32_t, int32_t>> weights;  // feature index, raw 16.16 value
  std::vector<std::string> params;  // key, value, key, value, ... (an odd count leaves a key alone)
  std::string rules;                // "RULE" chunk bytes; empty: no chunk
  uint32_t type = 0;                // 1: normalised model
  bool sparse = false;
};

// Feature layout of the spec: per observation its unigram and bigram
// offsets (0 when it has none), and the feature count.
struct CrfLayout {
  std::vector<uint32_t> unigram, bigram;
  uint64_t features = 0;
};
CrfLayout CrfLayoutOf(const CrfSpec &spec);
// Index of the unigram weight of (observation, label) and of the bigram
// weight of (observation, previous label, label).
uint32_t CrfUnigram(const CrfSpec &spec, uint32_t obs, uint32_t label);
uint32_t CrfBigram(const CrfSpec &spec, uint32_t obs, uint32_t prev, uint32_t label);

// Node records of a quark over keys inserted in order: {child0, child1,
// position, mask}; a child >= 0 is a key id, < 0 the record -c (1-based);
// the root comes last. A single key has no record.
struct CrfQuarkRecord {
  int32_t child[2];
  uint32_t pos;
  uint32_t mask;
};
std::vector<CrfQuarkRecord> CrfQuarkNodes(const std::vector<std::string> &keys);

using CrfChunks = std::vector<std::pair<std::string, std::string>>;
// Chunks in writing order. Text: PARA RULE SPRS MODE RDER QRKL QRKO OBSW;
// fast: FAST PARA MODE RDER KEYL QRKL KEYO QRKO RULE SPRS OBSW (those that apply).
CrfChunks CrfTextChunks(const CrfSpec &spec);
CrfChunks CrfFastChunks(const CrfSpec &spec);
void WriteCrfChunks(RiffWriter &w, const CrfChunks &chunks);
// A whole "RIFF" form "CRPH" of version 6.3.2.
std::vector<uint8_t> WriteCrf(const CrfSpec &spec, bool fast);
std::vector<uint8_t> WriteCrfForm(const CrfChunks &chunks);

// A model from its text source, one statement a line ('#' starts a
// comment; fields are split at blanks and take the escapes of
// source_text.h):
//   labels L...          the labels in id order (the first wins ties)
//   pattern P            a feature pattern, in order
//   columns N            the column count of the observation lines
//   autounigrams         observations are looked up with 'u' in front
//   param KEY VALUE      a PARA item
//   weight OBS LABEL W   the unigram weight of observation and label (a
//                        decimal, stored as 16.16; observations are
//                        numbered in the order they first appear)
//   form fast|text       the storage form (text unless given)
// The whole "RIFF" form into *image; false with *error naming the line.
bool CompileCrfSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
