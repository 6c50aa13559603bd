// Fuzz target of the one-word component's sentence call: arbitrary text
// with normalised spans of arbitrary positions, types and tags (phonetic
// spans with an arbitrary transcription, tags longer than any buffer),
// point-of-interest and word markers at arbitrary positions, over a fixed
// dictionary whose G2P entries use every field. The sanitizers watch the
// text, field and buffer accesses; the target checks that a success leaves
// no raw word, that every word lies inside the stored text (also after
// acronyms were spelled into it), and that every allocation comes back.
//
// Input: byte 0 flags (bit 0: mixed-language sets; bit 1: a versioned
// dictionary with escape tags; bit 2: the morpho-syntax switch; bit 3:
// compounds; bits 4-5: the marker base 0, 100, 60000 or 0xFFFFFFF0), byte
// 1 the number of spans (mod 8), four bytes per span (from, to, tag by
// index, type 5, 6 or 7 by value mod 3), one byte the number of markers
// (mod 8), three bytes per marker (kind: BEGIN "POI", END "POI", WORD,
// SET_LANG; position from the base; length), one byte the length of the
// phonetic transcription and its bytes, and the text (at most 1 KB).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fe_env.h"
#include "frontend/pronunciation/oneword/oneword.h"
#include "mosynt_env.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char kMain[] =
    "normal\tnormal\n"
    "lngphon_g\tged\n"
    "mdenondctdps_spell\tyes\n"
    "[femwg2p]\n"
    "new\t2\nnew\t3\nnew\t70\nab\t0\n"
    "[g2p]\n"
    "new\\syork\tn u j O r k|||N|*|2\n"
    "new\\syork\\scity\tn u j O r k s I t i\n"
    "ab\ta b\\x12a: b|tag|normal,name|N|A|3|0|enu\n"
    "ab\tA B||spell|||0|1|ged!x\n"
    "ab\t_\n"
    "cd\tc_d||||||\n"
    "12\tt w E l v|||NUM\n"
    "\xE4\xB8\xAD\tzh o N\n"
    "\xE4\xB8\xAD\xE6\x96\x87\tzh o N w @ n||||||0|enu\n"
    "\xE6\x96\x87\tw @ n\n";
const char kVersioned[] = "versioninfo\t5.0.0\nesctn\tname_latin|spell|latin;\n";

const char *TagOf(uint8_t index) {
  static const std::string tags[] = {"normal", "spell",      "phon", "latin", "name",
                                     "prompt", "name_latin", std::string(300, 't')};
  return tags[index % 8].c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const uint8_t flags = byte();
  const size_t spans = byte() % 8;
  struct Span {
    uint8_t from, to, tag, type;
  };
  std::vector<Span> spanList;
  for (size_t i = 0; i < spans; ++i) spanList.push_back({byte(), byte(), byte(), byte()});
  const size_t markers = byte() % 8;
  struct Mark {
    uint8_t kind, pos, len;
  };
  std::vector<Mark> markList;
  for (size_t i = 0; i < markers; ++i) markList.push_back({byte(), byte(), byte()});
  std::string phon;
  for (size_t n = byte(); n > 0 && at < size; --n) phon.push_back((char)byte());
  std::string text(reinterpret_cast<const char *>(data) + at, size - at);
  if (text.size() > 1024) text.resize(1024);
  // The database stores the text up to its first zero byte.
  text = text.c_str();
  static const TAMR_U32 bases[] = {0, 100, 60000, 0xFFFFFFF0u};
  const TAMR_U32 base = bases[(flags >> 4) & 3];

  kxtest::TestHeap heap;
  {
    kxtest::FrontEndEnv env(heap, 3);
    std::string fecfg = (flags & 2) ? kVersioned : "";
    if (flags & 4) fecfg += "mosynt_usemosynt\tyes\n";
    if (flags & 8) fecfg += "usecompound\tyes\n";
    kxtest::AddDctLkpFiles(env.files, "[ntscfg]\nnts_enu\tx\n", fecfg + kMain);
    env.files.Add("phonmap/enu/anna", kxtest::FrontEndEnv::PhonemeMap());
    kxtest::AddMosyntKnowledge(env.files);
    kxtest::FrontEndEnv::Params params = kxtest::FrontEndEnv::DefaultParams();
    if (flags & 1) params.push_back({"mlset", "enu,ged"});
    // The language's one-word modules: capitals are spelled, other words
    // without dictionary parts go to the rule segments.
    const std::string part = "\xE2\x97\x84";
    env.depes.AddModule("acronym_detection", [part](kxtest::FakeDepes &d) {
      const std::string l = d.Layer(0);
      if (l.find(part) != std::string::npos || l.empty()) return TAMR_ERROR{0};
      bool capitals = l.size() > 1;
      for (char c : l) capitals = capitals && c >= 'A' && c <= 'Z';
      d.SetLayer(0, capitals ? "\xE2\x86\x95" + l + "\xE2\x86\x95" : "\xC2\xA7" + l + "\xC2\xA7");
      return TAMR_ERROR{0};
    });
    env.depes.AddModule("spell_acronym", [](kxtest::FakeDepes &d) {
      // Acronyms of X shorten the text.
      if (d.Layer(0)[0] == 'X' || d.Layer(0)[0] == 'x') {
        d.SetLayer(0, "x");
        return TAMR_ERROR{0};
      }
      std::string spelled;
      for (char c : d.Layer(0)) spelled += std::string(spelled.empty() ? "" : " ") + (char)(c | 0x20);
      d.SetLayer(0, spelled);
      return TAMR_ERROR{0};
    });
    env.depes.AddModule("cross_token", [part](kxtest::FakeDepes &d) {
      std::string l = d.Layer(0);
      for (size_t at; (at = l.find(part)) != std::string::npos;) l.erase(at, part.size());
      d.SetLayer(0, l);
      return TAMR_ERROR{0};
    });
    env.depes.AddModule("one_word", [](kxtest::FakeDepes &) { return TAMR_ERROR{0}; });
    Check(env.Open(params) == 0);
    const void *table = nullptr;
    Check(tts_kx_fe_oneword_GetInterface(1, &table) == 0);
    const auto *t = static_cast<const IFeOneword *>(table);
    KX_HSAFE h{};
    Check(t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) == 0);

    std::vector<MarkerT> list = {kxtest::FeMarker(MARKER_SYNC, base, nullptr, (TAMR_U32)text.size())};
    for (const Mark &m : markList) {
      static const TAMR_U32 kinds[] = {MARKER_BEGIN, MARKER_END, MARKER_WORD, MARKER_SET_LANG};
      const TAMR_U32 type = kinds[m.kind % 4];
      const char *arg = type == MARKER_SET_LANG ? "latin" : type == MARKER_WORD ? nullptr : "POI";
      list.push_back(kxtest::FeMarker(type, base + m.pos, arg, m.len));
    }
    std::vector<kxtest::FeToken> tokens;
    const size_t n = text.size();
    for (const Span &s : spanList) {
      kxtest::FeToken k;
      k.type = 5 + s.type % 3;
      k.from = (TAMR_U16)(s.from % (n + 1));
      k.to = (TAMR_U16)(s.to % (n + 1));
      k.tag = TagOf(s.tag);
      if (k.tag == "phon") k.norm = phon.c_str();
      tokens.push_back(k);
    }
    Check(env.NewSentence(text, list) == 0);
    Check(env.AddTokens(tokens) == 0);
    for (int pass = 0; pass < 2; ++pass) {
      TAMR_U32 result = 0;
      const TAMR_ERROR e = t->pfProcess(h, env.Db(), &result);
      Check(result == KX_RESULTS_FULL);
      if (e != 0) break;
      const size_t stored = env.Text().size();
      for (const kxtest::FeWord &w : env.Words()) {
        Check(w.type > WORD_WSPACE);
        Check(w.from <= stored && w.to <= stored);
      }
    }
    Check(t->pfObjClose(h) == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
