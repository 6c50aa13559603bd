// Builder of the "FSTS" transducer-set forms (see fsts_builder.h).
#include "tools/fsts_builder.h"

#include <climits>

#include "tools/riffwriter.h"

namespace kxtools {

namespace {

// Serialises transducer sequences as little-endian binary data and wraps it in a RIFF form.
// BuildFstsChunk writes the sequence count, all the keys, and then each sequence's transducers
// through PutTransducer; BuildFstsFile hands that data to BuildFstsFileFromChunk. Values are not
// validated, so given starts and count overrides reach the output unchanged.
void Put32(std::string &s, int32_t v) {
  const auto u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) s.push_back((char)((u >> (8 * i)) & 0xff));
}
void Put16(std::string &s, int16_t v) {
  const auto u = (uint16_t)v;
  s.push_back((char)(u & 0xff));
  s.push_back((char)(u >> 8));
}

void PutTransducer(std::string &s, const FstsTransducer &t) {
  std::vector<FstsPair> pairs = t.pairs;
  std::vector<int32_t> starts = t.starts;
  // Inputs 1, 2, 4 with two buckets are regrouped as 2, 4, 1 with starts 0, 2, 3; the last start
  // marks the end of the pairs.
  if (starts.empty() && t.buckets > 0) {
    pairs.clear();
    for (int32_t b = 0; b < t.buckets; ++b) {
      starts.push_back((int32_t)pairs.size());
      for (const FstsPair &p : t.pairs) {
        int32_t r = p.in % t.buckets;
        if (r < 0) r = 0;
        if (r == b) pairs.push_back(p);
      }
    }
    starts.push_back((int32_t)pairs.size());
  }
  Put32(s, t.buckets);
  for (int32_t v : starts) Put32(s, v);
  Put32(s, t.pairCountField != INT32_MIN ? t.pairCountField : (int32_t)pairs.size());
  for (const FstsPair &p : pairs) {
    Put16(s, p.in);
    Put16(s, p.out);
    Put16(s, p.cls);
  }
  // A pair takes six bytes, so an odd number needs two more to reach a multiple of four. The real
  // count decides this, even when pairCountField overrides the written one.
  if (pairs.size() % 2 != 0) Put16(s, 0);
  Put32(s, t.classes);
  Put32(s, t.entryCountField != INT32_MIN ? t.entryCountField : (int32_t)t.transitions.size());
  for (int16_t v : t.transitions) Put16(s, v);
  if (t.transitions.size() % 2 != 0) Put16(s, 0);
  Put32(s, t.mode);
}

}  // namespace

std::string BuildFstsChunk(const std::vector<FstsSequence> &sequences) {
  std::string s;
  Put32(s, (int32_t)sequences.size());
  for (const FstsSequence &q : sequences) Put32(s, q.key);
  for (const FstsSequence &q : sequences) {
    Put32(s, (int32_t)q.transducers.size());
    for (const FstsTransducer &t : q.transducers) PutTransducer(s, t);
  }
  return s;
}

std::string BuildFstsFileFromChunk(const std::string &data, const std::string &chunkId) {
  RiffWriter w("RIFF", "FSTS");
  w.Version("6.3.2");
  w.Chunk(chunkId, data);
  return w.FinishString();
}

std::string BuildFstsFile(const std::vector<FstsSequence> &sequences) {
  return BuildFstsFileFromChunk(BuildFstsChunk(sequences));
}

}  // namespace kxtools
