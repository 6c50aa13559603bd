// Tests of CRF model loading: the text and the fast form of one model give
// the same layout, weights and labels; the feature layout; "MODE", "PARA"
// and "OBSW" details; nested models; refusal of malformed data; release.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crf_fixture.h"
#include "tools/crf_writer.h"

namespace {

using crftest::Env;
using crftest::Model;
using kxtest::TestHeap;
using kxtools::CrfChunks;
using kxtools::CrfSpec;

// Writes a quark tree as text, so that one string comparison covers its whole structure: a leaf
// gives its id, an inner node its position, mask and both children, and a null root a dash. A node
// with pos 0, mask 253 and the leaves 0 and 1 gives "(0/253 0 1)". The leaf test must come before
// the cast, since a leaf is not a CrfQrkNode. The recursion needs a tree without cycles.
std::string Shape(const void *p) {
  if (p == nullptr) return "-";
  if (tts_kx_qrk_IsLeaf(p)) return std::to_string(tts_kx_qrk_Leaf(p)->id);
  const CrfQrkNode *n = static_cast<const CrfQrkNode *>(p);
  return "(" + std::to_string(n->pos) + "/" + std::to_string(n->mask) + " " + Shape(n->child[0]) + " " +
         Shape(n->child[1]) + ")";
}

// A small part-of-speech model over two columns (word, suffix class) with
// patterns of every kind, forcing rules and parameters; every weight set.
CrfSpec PosSpec(bool sparse) {
  CrfSpec s;
  s.labels = {"DT", "NN", "VB", "JJ"};
  s.patterns = {"u:w=%x[0,0]", "u:p=%x[-1,0]", "u:s=%m[0,0,\"..$\"]", "*:c=%t[0,1,\"^\\u\"]", "b:", "b:w=%X[0,0]"};
  s.columns = 2;
  const char *words[] = {"the", "a", "cat", "dog", "runs", "big", "sat"};
  for (const char *w : words) s.observations.push_back(std::string("u:w=") + w);
  for (const char *w : words) s.observations.push_back(std::string("u:p=") + w);
  s.observations.push_back("u:p=_x-1");
  for (const char *suffix : {"he", "at", "og", "ns", "ig"}) s.observations.push_back(std::string("u:s=") + suffix);
  s.observations.push_back("*:c=true");
  s.observations.push_back("*:c=false");
  s.observations.push_back("b:");
  for (const char *w : {"the", "cat", "runs"}) s.observations.push_back(std::string("b:w=") + w);
  // Asked for only now, because the layout depends on the labels and observations set above. With
  // 4 labels a 'u' observation takes 4 weights, a 'b' one 16 and a '*' one 20, so 20 * 4 + 4 * 16
  // + 2 * 20 = 184.
  const uint64_t F = kxtools::CrfLayoutOf(s).features;
  uint32_t x = 12345;
  for (uint32_t i = 0; i < F; ++i) {
    // Unsigned arithmetic wraps, so the weights are the same on each run; they lie between -100000
    // and 99999. The dense variant lists zero weights too, the sparse one leaves them out.
    x = x * 1103515245u + 12345u;
    int32_t w = static_cast<int32_t>((x >> 8) % 200000) - 100000;
    if (sparse && (x >> 3) % 3 == 0) w = 0;  // absent weights
    if (w != 0 || !sparse) s.weights.emplace_back(i, w);
  }
  s.weights.emplace_back(static_cast<uint32_t>(F) + 5, 7);  // past the layout: ignored
  // Names and values alternate, so the odd last entry is a parameter without a value.
  s.params = {"features", "word suffix", "lone"};
  // The explicit length of 30 keeps both zero bytes; without it the string would end at the first.
  // The space after that first one keeps the next 0 from being read as a digit of the octal
  // escape.
  s.rules = std::string("Rule_Number: 1\0 0_0(sat)-->VB\0", 30);
  s.sparse = sparse;
  return s;
}

// The order matters: TextAndFastFormsAgree expects "sat", the word PosSpec's rule forces, as token
// 3 of sentence 1 and token 2 of sentence 4. Tokens need two columns, because one pattern reads
// column 1.
const std::vector<std::vector<std::string>> kSentences = {
    {"the x", "cat y", "runs Z"}, {"a X", "big y", "dog y", "sat y"}, {"dog y"},
    {"runs Y", "the y"},          {"unknown q", "the Q", "sat r"},    {"big y", "big y", "big y", "cat y"},
};

// Holds copies and no pointers into the model, so two models can be compared field by field
// however each one stores its data.
struct Snapshot {
  TAMR_U32 Y, O, F, npats, nuni, nbi, autouni;
  std::vector<uint8_t> kind;
  std::vector<TAMR_U32> uoff, boff;
  std::vector<fix16> theta;
  std::string lblShape, obsShape;
  std::vector<std::string> patterns, params;
  TAMR_U32 rules;
  std::vector<std::vector<std::string>> labels;
};

// Reads a loaded model into a Snapshot. It also labels kSentences, so the comparison covers
// behaviour as well as stored data.
Snapshot Take(Model &m) {
  Snapshot s{};
  const CrfMdl *mdl = m.Get().mdl;
  const CrfRdr *r = mdl->reader;
  s.Y = mdl->nlbl;
  s.O = mdl->nobs;
  s.F = mdl->nftr;
  s.npats = r->npats;
  s.nuni = r->nuni;
  s.nbi = r->nbi;
  s.autouni = r->autouni;
  s.kind.assign(mdl->kind, mdl->kind + s.O);
  s.uoff.assign(mdl->uoff, mdl->uoff + s.O);
  s.boff.assign(mdl->boff, mdl->boff + s.O);
  for (TAMR_U32 i = 0; i < s.F; ++i) {
    // Either storage is flattened to one value per feature index, so ExpectSame needs no sparse
    // case.
    s.theta.push_back(mdl->sparse ? tts_kx_sparray_get(mdl->theta_sparse, i) : mdl->theta[i]);
  }
  s.lblShape = Shape(r->lbl->root);
  s.obsShape = Shape(r->obs->root);
  for (TAMR_U32 i = 0; i < r->npats; ++i) s.patterns.push_back(r->pats[i]->src);
  for (TAMR_U32 i = 0; i < m.Get().paramCount; ++i) {
    s.params.push_back(m.Get().params[i].key);
    // A parameter may lack its value, and a std::string must not be built from a null pointer.
    s.params.push_back(m.Get().params[i].value ? m.Get().params[i].value : "<null>");
  }
  s.rules = r->rules ? r->rules->count : 0;
  for (const auto &sentence : kSentences) s.labels.push_back(m.Bare(sentence));
  return s;
}

// Uses EXPECT throughout, so one run reports each field that differs and not just the first.
void ExpectSame(const Snapshot &a, const Snapshot &b) {
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(a.O, b.O);
  EXPECT_EQ(a.F, b.F);
  EXPECT_EQ(a.npats, b.npats);
  EXPECT_EQ(a.nuni, b.nuni);
  EXPECT_EQ(a.nbi, b.nbi);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.uoff, b.uoff);
  EXPECT_EQ(a.boff, b.boff);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(a.lblShape, b.lblShape);
  EXPECT_EQ(a.obsShape, b.obsShape);
  EXPECT_EQ(a.patterns, b.patterns);
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.rules, b.rules);
  EXPECT_EQ(a.labels, b.labels);
}

TEST(CrfLoad, TextAndFastFormsAgree) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const CrfSpec spec = PosSpec(sparse);
    TestHeap heap;
    Env env(heap);
    Model text(env), fast(env);
    ASSERT_EQ(text.Load(kxtools::WriteCrf(spec, false)), 0u);
    ASSERT_EQ(fast.Load(kxtools::WriteCrf(spec, true)), 0u);
    EXPECT_EQ(text.Get().fast, 0);
    EXPECT_EQ(fast.Get().fast, 1);
    EXPECT_EQ(fast.Get().mdl->sparse, sparse ? 1 : 0);
    const Snapshot a = Take(text), b = Take(fast);
    ExpectSame(a, b);
    EXPECT_EQ(a.Y, 4u);
    EXPECT_EQ(a.O, spec.observations.size());
    EXPECT_EQ(a.F, kxtools::CrfLayoutOf(spec).features);
    // The patterns are three 'u', two 'b' and one '*'. The '*' counts on both sides, which gives 3
    // + 1 unigram and 2 + 1 bigram patterns.
    EXPECT_EQ(a.nuni, 4u);
    EXPECT_EQ(a.nbi, 3u);
    // The weights as written, and the forcing rule at work.
    for (const auto &w : spec.weights) {
      // Skips the entry PosSpec puts behind the layout, which has no slot in theta.
      if (w.first < a.F) {
        EXPECT_EQ(a.theta[w.first], w.second) << w.first;
      }
    }
    // Both tokens are "sat", so the rule decides them whatever the random weights favour.
    EXPECT_EQ(a.labels[1][3], "VB");
    EXPECT_EQ(a.labels[4][2], "VB");
    // The sparse form stores no zero weight.
    if (sparse) {
      size_t nonZero = 0;
      // The entry behind the layout is not counted, as the loader does not store it.
      for (const auto &w : spec.weights) nonZero += (w.first < a.F && w.second != 0) ? 1 : 0;
      EXPECT_EQ(fast.Get().mdl->theta_sparse->map->size, nonZero);
    }
  }
}

// A dense and a sparse model with the same weights label alike when no
// allowed lists narrow the labels.
TEST(CrfLoad, DenseAndSparseLabelAlike) {
  // Copies the dense spec and flips only the storage flag. PosSpec(true) would not do here,
  // because it zeroes some of the weights. Loading one model from the fast form and the other from
  // the text form makes the comparison cross both forms.
  CrfSpec dense = PosSpec(false);
  CrfSpec sparse = dense;
  sparse.sparse = true;
  TestHeap heap;
  Env env(heap);
  Model a(env), b(env);
  ASSERT_EQ(a.Load(kxtools::WriteCrf(dense, true)), 0u);
  ASSERT_EQ(b.Load(kxtools::WriteCrf(sparse, false)), 0u);
  for (const auto &sentence : kSentences) EXPECT_EQ(a.Bare(sentence), b.Bare(sentence));
}

TEST(CrfLoad, FeatureLayout) {
  CrfSpec s;
  s.labels = {"A", "B", "C"};
  s.observations = {"uX", "*Y", "zZ", "bW"};
  TestHeap heap;
  Env env(heap);
  for (bool fast : {false, true}) {
    Model m(env);
    ASSERT_EQ(m.Load(kxtools::WriteCrf(s, fast)), 0u);
    const CrfMdl *mdl = m.Get().mdl;
    // The kind is a bit set: 1 for unigram weights, 2 for bigram weights, 3 for both, and 0 for a
    // first character that names no kind. With 3 labels uX takes 0 to 2, *Y takes 3 to 5 and 6 to
    // 14, zZ takes nothing, and bW takes 15 to 23, which makes 24 in all.
    EXPECT_EQ(mdl->kind[0], 1);
    EXPECT_EQ(mdl->kind[1], 3);
    EXPECT_EQ(mdl->kind[2], 0);
    EXPECT_EQ(mdl->kind[3], 2);
    EXPECT_EQ(mdl->uoff[0], 0u);
    EXPECT_EQ(mdl->uoff[1], 3u);
    EXPECT_EQ(mdl->boff[1], 6u);
    EXPECT_EQ(mdl->boff[3], 15u);
    EXPECT_EQ(mdl->nftr, 24u);
    EXPECT_EQ(tts_kx_qrk_lock(mdl->reader->obs, 1), 1u);
    TAMR_S32 id = 0;
    // A locked dictionary answers an unknown string with id -1 and no error, and does not grow.
    // The labels are not locked by this test, so the -1 for "D" shows that loading left them
    // locked.
    EXPECT_EQ(tts_kx_qrk_str2id(mdl->reader->obs, "uNEW", 0, &id), 0u);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(tts_kx_qrk_str2id(mdl->reader->lbl, "D", 0, &id), 0u);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(tts_kx_qrk_count(mdl->reader->obs), 4u);
  }
}

// Observations added after a synchronisation go behind the old weights; a
// changed label count lays everything out anew.
TEST(CrfLoad, Resynchronisation) {
  TestHeap heap;
  Env env(heap);
  CrfRdr *rdr = nullptr;
  ASSERT_EQ(tts_kx_rdr_new(env.R(), &rdr), 0u);
  CrfMdl *mdl = nullptr;
  ASSERT_EQ(tts_kx_mdl_new(env.R(), rdr, &mdl), 0u);
  TAMR_S32 id = 0;
  for (const char *k : {"A", "B"}) tts_kx_qrk_str2id(rdr->lbl, k, 0, &id);
  for (const char *k : {"uX", "bY"}) tts_kx_qrk_str2id(rdr->obs, k, 0, &id);
  ASSERT_EQ(tts_kx_mdl_sync(mdl), 0u);
  // With two labels uX takes 2 weights and bY takes 4.
  EXPECT_EQ(mdl->nftr, 2u + 4u);
  // Marks an old weight, to see below whether a synchronisation keeps it or drops it.
  mdl->theta[1] = 77;
  // Unlocked first, since a locked dictionary would give the new string -1 and add nothing.
  tts_kx_qrk_lock(rdr->obs, 0);
  tts_kx_qrk_str2id(rdr->obs, "*Z", 0, &id);
  ASSERT_EQ(tts_kx_mdl_sync(mdl), 0u);
  // The new observation starts at the old end: unigrams at 6 and 7, bigrams at 8 to 11. Earlier
  // offsets stay, so the marked weight survives, and the new weights start at 0.
  EXPECT_EQ(mdl->uoff[2], 6u);
  EXPECT_EQ(mdl->boff[2], 8u);
  EXPECT_EQ(mdl->nftr, 12u);
  EXPECT_EQ(mdl->theta[1], 77);
  EXPECT_EQ(mdl->theta[11], 0);
  tts_kx_qrk_lock(rdr->lbl, 0);
  tts_kx_qrk_str2id(rdr->lbl, "C", 0, &id);
  ASSERT_EQ(tts_kx_mdl_sync(mdl), 0u);
  EXPECT_TRUE(env.log.HasText("labels count changed, discarding the model"));
  // With three labels a unigram block has 3 weights and a bigram block 9, so the old offsets no
  // longer fit and the marked weight is gone.
  EXPECT_EQ(mdl->nftr, 3u + 9u + 3u + 9u);
  EXPECT_EQ(mdl->theta[1], 0);
  tts_kx_mdl_free(mdl, 0);
}

TEST(CrfLoad, ModeAndParameters) {
  struct ModeCase {
    std::string line;
    TAMR_ERROR rc;
    TAMR_S32 type;
  };
  // With two numbers the first is the type; a lone number, as in "#mdl#15", leaves the type at 0.
  // The third line shows that the separator need not be a space and the newline may be absent.
  // Without the "#mdl#" prefix the load is refused.
  const ModeCase modes[] = {{"#mdl#2 15\n", 0, 2}, {"#mdl#15\n", 0, 0}, {"#mdl#1;3", 0, 1}, {"mode 1\n", 0x9a202012u, 0}};
  CrfSpec s;
  s.labels = {"A", "B"};
  s.observations = {"uX"};
  for (const ModeCase &c : modes) {
    SCOPED_TRACE(c.line);
    TestHeap heap;
    Env env(heap);
    CrfChunks chunks = kxtools::CrfTextChunks(s);
    for (auto &ch : chunks) {
      if (ch.first == "MODE") ch.second = c.line;
    }
    Model m(env);
    EXPECT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(m.Get().mdl->type, c.type);
    } else {
      EXPECT_EQ(m.Get().mdl, nullptr);
      EXPECT_TRUE(env.log.HasText("crf riff data error, mode chunk format error"));
    }
  }
  // Fast "MODE": empty is ignored.
  TestHeap heap;
  Env env(heap);
  CrfChunks chunks = kxtools::CrfFastChunks(s);
  for (auto &ch : chunks) {
    if (ch.first == "MODE") ch.second.clear();
  }
  // The 14 bytes end without a zero, right after "k3". They hold two full pairs and a key without
  // a value.
  chunks.insert(chunks.begin() + 1, {"PARA", std::string("k1\0v1\0k2\0v2\0k3", 14)});
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), 0u);
  EXPECT_EQ(m.Get().mdl->type, 0);
  ASSERT_EQ(m.Get().paramCount, 3u);
  EXPECT_STREQ(m.Get().params[1].value, "v2");
  EXPECT_STREQ(m.Get().params[2].key, "k");  // the copy's last byte is always made 0
  EXPECT_EQ(m.Get().params[2].value, nullptr);
}

TEST(CrfLoad, TextWeightLinesAndLogs) {
  CrfSpec s;
  s.labels = {"A", "B"};
  s.observations = {"uX", "uY"};
  TestHeap heap;
  Env env(heap);
  CrfChunks chunks = kxtools::CrfTextChunks(s);
  for (auto &ch : chunks) {
    // With two labels and two 'u' observations the layout has 4 weights, at 0 to 3. "rubbish" must
    // come after "0=5" to show that it overwrites the 5.
    if (ch.first == "OBSW") ch.second = "0=5\n1=6\n3=9\n2=\nrubbish\n99=1\n";
    if (ch.first == "MODE") ch.second = "#mdl#0 6\n";
  }
  chunks.insert(chunks.begin(), {"LIST", std::string(120, 'x')});  // shown through a bounded copy
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), 0u);
  const CrfMdl *mdl = m.Get().mdl;
  // "2=" stores 0 at 2, "rubbish" 0 at index 0; 99 is past the layout.
  EXPECT_EQ(mdl->theta[0], 0);
  EXPECT_EQ(mdl->theta[1], 6);
  EXPECT_EQ(mdl->theta[2], 0);
  EXPECT_EQ(mdl->theta[3], 9);
  EXPECT_TRUE(env.log.HasText("Bad format of OBSW chunk"));
  EXPECT_TRUE(env.log.HasText("CRF COMP Init..."));
  EXPECT_TRUE(env.log.HasText("ChunkID:OBSW, cChunk:"));
  EXPECT_TRUE(env.log.HasText("ChunkID:LIST, cChunk:120, pChunk:xxxx"));
  EXPECT_TRUE(env.log.HasText("Quark L Size:2"));
  // The count covers the lines of the chunk and not the weights stored, so the malformed line and
  // the one past the layout are among the 6.
  EXPECT_TRUE(env.log.HasText("OBS Count from model:6, OBSW count:6"));
  EXPECT_FALSE(env.log.HasText("ChunkID:PARA"));
}

// A model inside an enclosing chunk of another form: the fast marker is
// searched among the chunk's children only.
TEST(CrfLoad, NestedModels) {
  CrfSpec s;
  s.labels = {"A", "B"};
  s.observations = {"uX", "bY"};
  s.weights = {{1, 3}};
  s.params = {"collocations", "x y"};
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "text");
    kxtools::RiffWriter w("RIFF", "HMGR");
    w.Version("6.3.2");
    w.Chunk("FAST", "");  // a marker outside the model must not count
    w.Chunk("HEAD", "homograph data");
    w.Begin("CRPH");
    kxtools::WriteCrfChunks(w, fast ? kxtools::CrfFastChunks(s) : kxtools::CrfTextChunks(s));
    w.End();
    w.Chunk("TAIL", "more");
    TestHeap heap;
    Env env(heap);
    Model m(env);
    ASSERT_EQ(m.Load(w.Finish(), true, "HMGR", "CRPH"), 0u);
    // In the text round the outer "FAST" chunk is the only marker in the file, so a search that
    // left the model's own chunk would give 1 here.
    EXPECT_EQ(m.Get().fast, fast ? 1 : 0);
    EXPECT_EQ(m.Get().mdl->theta[1], 3);
    EXPECT_EQ(m.Get().paramCount, 1u);
    // Weight 1 belongs to uX with label B, so B wins with 3 against 0.
    EXPECT_EQ(m.Bare({"uX"}), std::vector<std::string>{"B"});
  }
}

// One way to damage a good fast model: edit changes its chunk list in place, and rc is the error
// Load must then return.
struct BadCase {
  const char *name;
  void (*edit)(CrfChunks &);
  TAMR_ERROR rc;
};

// Returns a reference, so edits reach the list itself. A missing chunk throws, because an edit
// that changed nothing would leave a valid model and a misleading failure.
std::string &Chunk(CrfChunks &c, const std::string &id) {
  for (auto &ch : c) {
    if (ch.first == id) return ch.second;
  }
  throw std::runtime_error("no chunk " + id);
}

// Overwrites four bytes in the byte order of the host; the string must already reach to at + 4.
void PutU32(std::string &s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

// The target index counts in the list after the removal and is capped at its end. A chunk that is
// not there is silently left alone, unlike in Chunk.
void Move(CrfChunks &c, const std::string &id, size_t to) {
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].first == id) {
      auto ch = c[i];
      c.erase(c.begin() + (long)i);
      c.insert(c.begin() + (long)std::min(to, c.size()), ch);
      return;
    }
  }
}

// The tree edits rely on 16-byte records with child references at offsets 0 and 4 and the mask at
// 12. A reference of 0 or more is a leaf id, a negative one names a record counted from 1, so 50
// and -40 both lie past the 4 observations of SmallSpec. 0x80000000 has no positive counterpart in
// 32 bits. The mask 0xFF has no clear bit and 0xFC has two; both are refused.
const BadCase kBad[] = {
    {"leaf_past_keys", [](CrfChunks &c) { PutU32(Chunk(c, "QRKO"), 0, 50); }, 0x9a202012u},
    {"node_past_records", [](CrfChunks &c) { PutU32(Chunk(c, "QRKO"), 4, (uint32_t)-40); }, 0x9a202012u},
    {"node_int_min", [](CrfChunks &c) { PutU32(Chunk(c, "QRKO"), 4, 0x80000000u); }, 0x9a202012u},
    {"mask_without_bit", [](CrfChunks &c) { PutU32(Chunk(c, "QRKL"), 12, 0xFF); }, 0x9a202012u},
    {"mask_with_two_bits", [](CrfChunks &c) { PutU32(Chunk(c, "QRKL"), 12, 0xFC); }, 0x9a202012u},
    {"node_cycle",
     [](CrfChunks &c) {
       std::string &q = Chunk(c, "QRKO");
       // The root is the last record. With 3 records it sits at offset 32, and the value -3
       // written there refers to record 3, the root again, so a walk down the tree would never
       // end.
       PutU32(q, q.size() - 16, (uint32_t)-(int32_t)(q.size() / 16));  // the root points at itself
     },
     0x9a202012u},
    {"nodes_before_keys", [](CrfChunks &c) { Move(c, "QRKO", 1); }, 0x9a202012u},
    {"keys_after_weights", [](CrfChunks &c) { c.emplace_back("KEYO", std::string("uA\0", 3)); }, 0x9a202012u},
    {"sparse_after_weights", [](CrfChunks &c) { c.emplace_back("SPRS", ""); }, 0x9a202012u},
    {"no_weights", [](CrfChunks &c) { c.pop_back(); }, 0x9a202012u},
    {"keys_without_nodes", [](CrfChunks &c) { Chunk(c, "QRKO").clear(); }, 0x9a202012u},
    {"short_reader", [](CrfChunks &c) { Chunk(c, "RDER").resize(8); }, 0x9a202012u},
    {"long_pattern",
     [](CrfChunks &c) {
       std::string &r = Chunk(c, "RDER");
       r += "100:u" + std::string(99, 'x');
       r.push_back('\0');
       // The count at the start goes from 2 to 3, so that the loader reads the added entry of 100
       // characters.
       PutU32(r, 0, 3);
     },
     0x9a202012u},
    {"bad_chunk_id", [](CrfChunks &c) { c.insert(c.begin() + 3, {"b@d!", "x"}); }, 0x8a202004u},
};

// The cases in kBad depend on these sizes: the two patterns and the few keys make their
// out-of-range values out of range.
CrfSpec SmallSpec() {
  CrfSpec s;
  s.labels = {"A", "B", "C"};
  s.observations = {"u:w=x", "u:w=y", "b:", "*:q"};
  s.patterns = {"u:w=%x[0,0]", "b:"};
  s.weights = {{0, 1}, {4, 2}, {7, -3}};
  return s;
}

TEST(CrfLoad, RefusesMalformedFastModels) {
  for (const BadCase &c : kBad) {
    SCOPED_TRACE(c.name);
    CrfChunks chunks = kxtools::CrfFastChunks(SmallSpec());
    c.edit(chunks);
    TestHeap heap;
    Env env(heap);
    Model m(env);
    EXPECT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), c.rc);
    // A refused load must leave nothing behind, because the destructor of Model still runs Deinit
    // on this structure.
    EXPECT_EQ(m.Get().mdl, nullptr);
    EXPECT_EQ(m.Get().lblKeys, nullptr);
    EXPECT_EQ(m.Get().obsKeys, nullptr);
  }
}

TEST(CrfLoad, RefusesMalformedTextModels) {
  // The first two texts lack the "#rdr#" and "#qrk#" headers. An empty "MODE" is refused here,
  // while the fast form accepts it.
  const std::vector<std::pair<const char *, std::string>> edits = {
      {"RDER", "patterns 2\n"}, {"QRKL", "A\nB\n"}, {"MODE", ""}};
  for (const auto &e : edits) {
    SCOPED_TRACE(e.first);
    CrfChunks chunks = kxtools::CrfTextChunks(SmallSpec());
    Chunk(chunks, e.first) = e.second;
    TestHeap heap;
    Env env(heap);
    Model m(env);
    EXPECT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), 0x9a202012u);
  }
  // A declared pattern count beyond the lines present reads what is there;
  // an entry without a length prefix is skipped with a log line.
  CrfChunks chunks = kxtools::CrfTextChunks(SmallSpec());
  Chunk(chunks, "RDER") = "#rdr#1000000 1 0\n11:u:w=%x[0,0]\n";
  // The number before the colon is the length of the key, as 5 for "u:w=x". The bare "b:" has none
  // and is skipped, so 4 of the 5 entries remain.
  Chunk(chunks, "QRKO") = "#qrk#5\n5:u:w=x\n5:u:w=y\nb:\n2:b:\n3:*:q\n";
  TestHeap heap;
  Env env(heap);
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrfForm(chunks)), 0u);
  EXPECT_EQ(m.Get().mdl->reader->npats, 1u);
  EXPECT_EQ(m.Get().mdl->nobs, 4u);
  EXPECT_TRUE(env.log.HasText("cannot read from chars"));
}

// Past 2^32 weights the layout does not fit the model's counters.
TEST(CrfLoad, RefusesHugeLayouts) {
  CrfSpec s;
  // One bigram observation needs 70000 * 70000 = 4900000000 weights, more than the 4294967296 that
  // 32 bits can count.
  for (int i = 0; i < 70000; ++i) s.labels.push_back("L" + std::to_string(i));
  s.observations = {"bX"};
  TestHeap heap;
  Env env(heap);
  Model m(env);
  EXPECT_EQ(m.Load(kxtools::WriteCrf(s, true)), 0x9a202012u);
}

TEST(CrfLoad, FaultSweep) {
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    // Bit 0 of variant selects sparse weights and bit 1 the fast form, so the four rounds cover
    // each combination.
    CrfSpec spec = PosSpec(variant & 1);
    spec.weights.resize(40);
    const std::vector<uint8_t> file = kxtools::WriteCrf(spec, variant & 2);
    kxtest::FaultSweep([&](TestHeap &heap) {
      Env env(heap, false);
      TAMR_ERROR e = env.Open();
      if (e != 0) return e;
      Model m(env);
      e = m.Load(file);
      // Errors from before Init may have other causes, so only those of Init are held to the
      // out-of-memory cause and to leaving no partly built model.
      if (e != 0 && m.InitCalled()) {
        EXPECT_EQ(tts_kx_err_Cause(e), (TAMR_U32)KX_ERR_NO_MEMORY) << std::hex << e;
        EXPECT_EQ(m.Get().mdl, nullptr);
      }
      return e;
    });
  }
}

TEST(CrfLoad, DeinitIsHarmless) {
  // Both a null model and a zeroed one count as success, which lets Model's destructor run Deinit
  // even when nothing was loaded.
  EXPECT_EQ(tts_kx_crf_Deinit(nullptr), 0u);
  CrfModel empty{};
  EXPECT_EQ(tts_kx_crf_Deinit(&empty), 0u);
  EXPECT_EQ(tts_kx_crf_Init(KX_HRESOURCE{}, nullptr, &empty), 0x9a202007u);
}

}  // namespace
