// Builder of "HMGR" homograph model files: one top-level chunk per
// homograph id holding its MaxEnt model ("CRPH", written by crf_writer)
// and its IGTree model ("IGTR", written by igtree_writer) as sub-chunks.
#ifndef KX_TOOLS_HMGR_BUILDER_H
#define KX_TOOLS_HMGR_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/crf_writer.h"
#include "tools/igtree_writer.h"

namespace kxtools {

// One top-level chunk: the homograph id (4 characters, "0000" for the
// special words) and its sub-chunks in order.
struct HmgrChunkSpec {
  std::string id;
  std::vector<std::pair<std::string, std::string>> subChunks;  // id, body
};

// Sub-chunk bodies: the chunks of a model without its form header.
std::string HmgrMaxEnt(const CrfSpec &spec, bool fast = true);
std::string HmgrIgtree(const IgtreeWriter &tree);
// The first-level chunks of a whole "CRPH" or "IGTR" form (its version list
// left out), for embedding; false (outputs untouched) when `form` is not
// such a form.
bool HmgrEmbedForm(const std::vector<uint8_t> &form, std::string *kind, std::string *body);

// A whole "RIFF" form "HMGR" of version 6.3.2 (or `version`).
std::vector<uint8_t> WriteHmgr(const std::vector<HmgrChunkSpec> &chunks, const std::string &version = "6.3.2");

// Seed inputs of the HMGR fuzz target, by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> HmgrSeeds();

}  // namespace kxtools

#endif
