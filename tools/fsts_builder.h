// Builder of the "FSTS" transducer-set forms for tests, fuzz seeds and
// benchmarks: sequences with keys, transducers with hash buckets, symbol
// pairs, classes, transition tables, the paddings and the mode word, with
// hooks for the malformed layouts a test wants to show.
#ifndef KX_TOOLS_FSTS_BUILDER_H
#define KX_TOOLS_FSTS_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct FstsPair {
  int16_t in = 0, out = 0;
  int16_t cls = 1;  // 1-based column of the transition table
};

struct FstsTransducer {
  int32_t buckets = 1;
  // Without `starts` the pairs are grouped by bucket (input mod buckets,
  // keeping their order within a bucket; a negative remainder goes to bucket
  // 0) and the starts computed. With `starts` they are written as given.
  std::vector<FstsPair> pairs;
  std::vector<int32_t> starts;
  int32_t classes = 1;
  // Row by row: the entry of state s and class k at (s - 1) * classes + k - 1.
  std::vector<int16_t> transitions;
  int32_t mode = 0;
  // When not INT32_MIN, written instead of the real count.
  int32_t pairCountField = INT32_MIN;
  int32_t entryCountField = INT32_MIN;
};

struct FstsSequence {
  int32_t key = 0;
  std::vector<FstsTransducer> transducers;
};

// The data of the first chunk.
std::string BuildFstsChunk(const std::vector<FstsSequence> &sequences);
// The form "FSTS", version 6.3.2, with one chunk of `data` under `chunkId`.
std::string BuildFstsFileFromChunk(const std::string &data, const std::string &chunkId = "FSTS");
std::string BuildFstsFile(const std::vector<FstsSequence> &sequences);

}  // namespace kxtools

#endif
