// Builder of "FIX3" parametric voice files for tests, the fuzz seeds and the
// benchmarks: encoders of the quantised duration, multi-space and cepstral
// model blobs and of codebook sets with chosen shift, scale and offset,
// decision trees from a small text form, dynamic windows, and whole voices
// described stream by stream (Fix3VoiceSpec) that become an editable chunk
// tree, then a RIFF form. Fix3RefusedCases lists files the loader must
// refuse, one per limit.
#ifndef KX_TOOLS_FIX3_BUILDER_H
#define KX_TOOLS_FIX3_BUILDER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/usel_builder.h"

namespace kxtools {

// How one stored code becomes a value: code × scale / 2^shift + offset, the
// offset at the table's offset precision.
struct Fix3Quant {
  uint16_t shift = 16;
  uint16_t scale = 1;
  int32_t offset = 0;
};

// Duration model: N states; each row holds N mean codes then N variance
// codes; quant has 2N entries in the same order.
struct Fix3DurModel {
  uint16_t format = 1;
  uint16_t width = 1;
  uint16_t states = 1;
  uint16_t offsetQ = 15;
  std::vector<Fix3Quant> quant;
  std::vector<std::vector<uint16_t>> rows;
};
std::string EncodeDurModel(const Fix3DurModel &m);

// Multi-space model: D spaces; quant has 3D entries (per space mean,
// variance, weight); per state its rows of 3D codes.
struct Fix3MsdModel {
  uint16_t format = 1;
  uint16_t spaces = 1;
  uint16_t width = 1;
  uint16_t offsetQ = 20;
  std::vector<Fix3Quant> quant;
  std::vector<std::vector<std::vector<uint16_t>>> states;
};
std::string EncodeMsdModel(const Fix3MsdModel &m);

// Vector-quantised cepstral model: per window a mean and a variance
// descriptor; each row holds 2B scalar codes (per window energy mean,
// variance) and K = 2BV vector indices (means of every window's
// sub-vectors, then variances).
struct Fix3Descriptor {
  std::vector<Fix3Quant> entries;
  uint16_t offsetQ = 16;
};
struct Fix3CepRow {
  std::vector<uint16_t> scalars;
  std::vector<uint16_t> indices;
};
struct Fix3CepModel {
  uint16_t format = 1;
  uint16_t windows = 1;
  uint16_t order = 0;
  uint16_t sixth = 1;
  std::optional<uint16_t> indexCount;  // K as written; 2BV when absent
  uint16_t width = 1;
  std::vector<Fix3Descriptor> descriptors;  // 2B
  std::vector<uint16_t> subStarts;
  std::vector<std::vector<Fix3CepRow>> states;
};
std::string EncodeCepModel(const Fix3CepModel &m);

struct Fix3Codebook {
  uint16_t width = 1;
  uint16_t offsetQ = 16;
  std::vector<Fix3Quant> quant;  // one per element (L)
  std::vector<std::vector<uint16_t>> vectors;
  std::optional<uint16_t> length;  // L as written; quant.size() when absent
};
struct Fix3CodebookSet {
  uint16_t format = 1;
  std::vector<Fix3Codebook> books;
};
std::string EncodeCodebookSet(const Fix3CodebookSet &s);

// Decision trees. Text form, one item per line ('#' starts a comment):
//   Q name feature in v1 v2 ...   yes when the value is one of them
//   Q name feature range low high
//   Q name feature none           always no
//   T state                       starts a tree for that state
//   N question no yes             a node (numbered from 0 per tree);
//                                 branches "L<pdf>" (leaf) or "N<k>" (node k)
struct Fix3Node {
  uint16_t question = 0;  // byte offset of the question
  int16_t no = 1;
  int16_t yes = 1;
};
struct Fix3Tree {
  uint16_t state = 2;
  std::vector<Fix3Node> nodes;
};
struct Fix3Trees {
  char version = '0';
  std::string questions;  // the question block
  std::vector<Fix3Tree> trees;
};
// Throws std::runtime_error on a line it cannot read.
Fix3Trees ParseFix3Trees(const std::string &text);
std::string EncodeFix3Trees(const Fix3Trees &t);
// One tree per state 2 .. states + 1, each a single node answering leaf 1.
std::string OneNodeTrees(unsigned states);

std::string EncodeWindow(const std::vector<int32_t> &coefficients);

// A stream of the voice: its STC3 description and blobs.
struct Fix3Stream {
  int32_t kind = 0;
  uint8_t msd = 0;
  int32_t threshold = 0;  // Q10.22
  std::string name;
  std::vector<std::pair<std::string, std::string>> pairs;  // breaker, solver
  std::optional<std::string> tree;
  std::vector<std::pair<std::string, std::string>> models;  // PDF3 name, blob
  std::vector<std::string> windows;
  std::optional<std::string> codebook;
};

struct Fix3VoiceSpec {
  std::vector<std::pair<std::string, std::string>> vcfg;
  std::optional<std::vector<int32_t>> equa;
  std::string alphabet, voicing, consonantVowel, plosive, safe, diff;
  std::vector<std::string> tags, btoa;
  std::string genf;  // raw GENF payload; empty: none
  std::string vbop;
  std::vector<uint16_t> presel, trans;
  std::string phonemeMap;  // PHM3
  std::optional<std::string> synthType;
  std::vector<Fix3Stream> streams;
};

std::vector<UselChunk> Fix3Chunks(const Fix3VoiceSpec &spec);
std::string WriteFix3(const std::vector<UselChunk> &chunks, const std::string &version = "6.3.2");
std::string BuildFix3(const Fix3VoiceSpec &spec);

// The smallest complete voice: two states per phoneme; a duration stream, a
// vector-quantised cepstral stream of order 2 with three windows, log F0 and
// log maximum-voiced-frequency multi-space streams with three windows each;
// one-node trees; phoneme map with the pause.
Fix3VoiceSpec MinimalFix3Voice();

// A voice from its text source, one item per line ('#' starts a comment,
// except as the phone of a "phone" line):
//   name NAME           the voice's name (informational)
//   breaker NAME        the chunk breaker ("WORD", "PHRASE", ...)
//   phone C FRAMES      a one-byte phone and its model duration in frames
//   synth TYPE          the vocoder ("rcc", "mlsa"; "mlsa" when absent)
//   vcfg KEY VALUE      a setting of the voice (replaces the minimal one; "-"
//                       removes it)
//   f0 HZ               the voiced phones' pitch
//   mvf VALUE           the voiced phones' maximum-voiced-frequency value
//   energy C0           the spectra's level (c0, natural-log units)
// The minimal voice's streams and spectra; the phones make the alphabet,
// the phoneme map is the identity, and the duration tree asks only the
// phoneme code (a phone not listed takes the first phone's duration).
// Throws std::runtime_error on a line it cannot read.
Fix3VoiceSpec Fix3VoiceFromText(const std::string &text);

// Files the loader refuses, by the limit each crosses, with the public
// message it logs (0 for none).
struct Fix3Refused {
  std::string bytes;
  uint32_t message;
  uint32_t code = 0x84e02004;
};
std::map<std::string, Fix3Refused> Fix3RefusedCases();

// The seed files of the fuzz target.
std::map<std::string, std::string> Fix3Seeds();

}  // namespace kxtools

#endif
