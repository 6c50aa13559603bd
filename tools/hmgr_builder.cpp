// HMGR files: homograph chunks around embedded CRF and IGTree models.
#include "tools/hmgr_builder.h"

#include <cstring>

namespace kxtools {

namespace {

// Reads low byte first; the caller must make sure that four bytes are there. Each byte is widened
// to uint32_t before its shift, as a byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t ReadU32(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

}  // namespace

std::string HmgrMaxEnt(const CrfSpec &spec, bool fast) {
  RiffWriter w("RIFF", "CRPH");
  // Taken before any chunk is written, so cutting the finished form at this offset drops the form
  // header and keeps the chunks.
  const size_t start = w.Offset();
  WriteCrfChunks(w, fast ? CrfFastChunks(spec) : CrfTextChunks(spec));
  const std::vector<uint8_t> form = w.Finish();
  return std::string(form.begin() + (long)start, form.end());
}

std::string HmgrIgtree(const IgtreeWriter &tree) {
  RiffWriter w("RIFF", "IGTR");
  const size_t start = w.Offset();
  tree.WriteChunks(w);
  const std::vector<uint8_t> form = w.Finish();
  return std::string(form.begin() + (long)start, form.end());
}

bool HmgrEmbedForm(const std::vector<uint8_t> &form, std::string *kind, std::string *body) {
  if (form.size() < 12 || std::memcmp(form.data(), "RIFF", 4) != 0) return false;
  const std::string type(form.begin() + 8, form.begin() + 12);
  if (type != "CRPH" && type != "IGTR") return false;
  std::string chunks;
  size_t at = 12;
  // The size field counts from byte 8. The smaller of the declared and the real end is used, so a
  // file of 60 bytes that declares 100 is walked only up to byte 60.
  const size_t end = std::min<size_t>(form.size(), 8 + (size_t)ReadU32(form, 4));
  while (at + 8 <= end) {
    const size_t size = ReadU32(form, at + 4);
    // Chunks are padded to an even length: one of 5 bytes at offset 12 is followed by the next at
    // 12 + 8 + 5 + 1 = 26.
    const size_t next = at + 8 + size + (size & 1);
    // A chunk that runs past the end rejects the whole form. The outputs are set only after the
    // walk, so they keep their old values.
    if (at + 8 + size > end) return false;
    // Every first-level LIST is dropped, the version list among them. The copy stops at the end of
    // the form in case the last chunk lacks its pad byte.
    if (std::memcmp(form.data() + at, "LIST", 4) != 0)
      chunks.append(form.begin() + (long)at, form.begin() + (long)std::min(next, end));
    at = next;
  }
  *kind = type;
  *body = chunks;
  return true;
}

// Chunks and sub-chunks are written in the order given. Repeated ids are not merged; a caller who
// wants one chunk per id has to group them first.
std::vector<uint8_t> WriteHmgr(const std::vector<HmgrChunkSpec> &chunks, const std::string &version) {
  RiffWriter w("RIFF", "HMGR");
  w.Version(version);
  for (const HmgrChunkSpec &c : chunks) {
    w.Begin(c.id);
    for (const auto &sub : c.subChunks) {
      w.Begin(sub.first);
      w.Raw(sub.second);
      w.End();
    }
    w.End();
  }
  return w.Finish();
}

namespace {

// A MaxEnt model labelling the syllable of one character from the
// character before it.
CrfSpec SeedMaxEnt(bool collocations) {
  CrfSpec s;
  s.labels = {"zhong1", "zhong4"};
  s.observations = {"u:l=x"};
  s.patterns = {"u:l=%x[0,0]"};
  s.columns = 2;
  s.weights = {{CrfUnigram(s, 0, 1), 1 << 16}};
  s.params = {"features", "lchar char0 class"};
  // Takes the place of the "features" parameter set above, so the model then carries no feature
  // list.
  if (collocations) s.params = {"collocations", "a b"};
  return s;
}

IgtreeWriter SeedTree() {
  IgtreeWriter w;
  w.Names({"lchar", "rchar", "class"});
  w.Features({0});
  // The leaf is written first because the node's entry needs the offset that Leaf returns.
  const uint32_t leaf = w.Leaf(1, "zhong4");
  w.Node(0, {{std::string("x"), leaf}}, "NOMATCH");
  return w;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> HmgrSeeds() {
  const std::string crf = HmgrMaxEnt(SeedMaxEnt(false)), text = HmgrMaxEnt(SeedMaxEnt(false), false);
  const std::string tree = HmgrIgtree(SeedTree());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  out.emplace_back("both_models", WriteHmgr({{"4e2d", {{"CRPH", crf}, {"IGTR", tree}}}}));
  out.emplace_back("text_maxent", WriteHmgr({{"4e2d", {{"CRPH", text}}}}));
  // The same id appears twice with another one between, so a reader has to bring its two models
  // together from separate chunks.
  out.emplace_back("split_chunks", WriteHmgr({{"4e2d", {{"IGTR", tree}}}, {"0000", {{"IGTR", tree}}},
                                              {"4e2d", {{"CRPH", crf}}}}));
  out.emplace_back("collocations_only",
                   WriteHmgr({{"4e2d", {{"CRPH", HmgrMaxEnt(SeedMaxEnt(true))}, {"IGTR", tree}}}}));
  out.emplace_back("unknown_sub", WriteHmgr({{"4e2d", {{"IGTR", tree}, {"XXXX", "data"}}}}));
  // A form with its version but without any homograph chunk.
  out.emplace_back("empty", WriteHmgr({}));
  return out;
}

}  // namespace kxtools
