// Shared pieces of the statistical homograph tests: small models for the
// character 中 (MaxEnt on the character before it, IGTree on the one after
// it) and for special words, an HMGR file of them, and the homograph
// component opened over that file.
#ifndef KX_TESTS_TAGGING_HMGR_FIXTURE_H
#define KX_TESTS_TAGGING_HMGR_FIXTURE_H

#include <string>
#include <vector>

#include "frontend/tagging/hmgr.h"
#include "frontend/tagging/hmogrph.h"
#include "tagging_fixture.h"
#include "tools/hmgr_builder.h"

namespace hmgrtest {

using kxtest::FeWord;

constexpr const char *kData = "stathmogrph_enu_cjk";
inline const std::string kFecfg = "stathmogrph_4e2d\t\xE4\xB8\xAD\nstathmogrph_56fd\t\xE5\x9B\xBD\n";

// zhong4 after 要, zhong1 otherwise; features "lchar char0 class".
inline kxtools::CrfSpec ZhongMaxEnt(const std::vector<std::string> &params = {"features", "lchar char0 class"}) {
  kxtools::CrfSpec s;
  s.labels = {"zhong1", "zhong4"};
  s.observations = {"u:l=\xE8\xA6\x81"};
  s.patterns = {"u:l=%x[0,0]"};
  s.columns = 2;
  s.weights = {{kxtools::CrfUnigram(s, 0, 1), 1 << 16}};
  s.params = params;
  return s;
}

// zhong1 before 心; NOMATCH otherwise.
inline kxtools::IgtreeWriter ZhongTree() {
  kxtools::IgtreeWriter w;
  w.Names({"rchar", "class"});
  w.Features({0});
  const uint32_t leaf = w.Leaf(1, "zhong1");
  w.Node(0, {{std::string("\xE5\xBF\x83"), leaf}}, "NOMATCH");
  return w;
}

// Special words: the label is the reading of the word "A中".
inline kxtools::IgtreeWriter SpecialTree() {
  kxtools::IgtreeWriter w;
  w.Names({"word", "class"});
  w.Features({0});
  const uint32_t leaf = w.Leaf(1, "ei1.zhong4");
  w.Node(0, {{std::string("A\xE4\xB8\xAD"), leaf}}, "NOMATCH");
  return w;
}

inline std::vector<uint8_t> ZhongFile(bool maxEnt = true, bool tree = true, bool special = true) {
  kxtools::HmgrChunkSpec zhong{"4e2d", {}};
  if (maxEnt) zhong.subChunks.emplace_back("CRPH", kxtools::HmgrMaxEnt(ZhongMaxEnt()));
  if (tree) zhong.subChunks.emplace_back("IGTR", kxtools::HmgrIgtree(ZhongTree()));
  std::vector<kxtools::HmgrChunkSpec> chunks{zhong};
  // 国 has a model that a test must never see used.
  chunks.push_back({"56fd", {{"IGTR", kxtools::HmgrIgtree(ZhongTree())}}});
  if (special) chunks.push_back({"0000", {{"IGTR", kxtools::HmgrIgtree(SpecialTree())}}});
  return kxtools::WriteHmgr(chunks);
}

// One reading of the word over [from, to).
inline FeWord Reading(TAMR_U16 from, TAMR_U16 to, const std::string &phon, int priority,
                      const std::string &tntag = "", const std::string &nlu = "") {
  FeWord w = tagtest::Word(from, to, "n", "", priority);
  w.phon = phon;
  w.tntag = tntag;
  w.nlu = nlu;
  return w;
}

struct StatComponent : tagtest::Component {
  // Traces of every level are kept.
  explicit StatComponent(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_hmogrph_GetInterface) {
    env.log.SetLevel(9);
  }
  // The component over `file` (none: no data).
  TAMR_ERROR OpenWith(const std::vector<uint8_t> &file, const std::string &fecfg = kFecfg) {
    file_ = file;
    if (!file_.empty()) env.files.Add(kData, file_.data(), file_.size());
    return Open(fecfg, {{"fecfg", "cjk"}});
  }
  // The phons left after a run, in database order.
  std::string Left() const {
    std::string out;
    for (const FeWord &w : env.Words()) out += (out.empty() ? "" : " ") + w.phon;
    return out;
  }
  size_t Traces(const std::string &part) const {
    size_t n = 0;
    for (const auto &t : env.log.Texts()) n += t.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::vector<uint8_t> file_;
};

}  // namespace hmgrtest

#endif
