// Surroundings of the matching and insertion tests.
#include "activeprompt_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace aptest {

// Failures are recorded with EXPECT because the fatal ASSERT macros return from the function and
// cannot be used in a constructor. `lingdb` pairs the interface table with the handle, the form
// Consult passes on.
Sentence::Sentence(TAMR_U32 logLevel) : env(heap, files, logLevel) {
  EXPECT_EQ(env.Open(), 0u);
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_lingdb_GetInterface(1, &table), 0u);
  ld = static_cast<const iLingDB *>(table);
  EXPECT_EQ(ld->LD_objOpen(KX_HSAFE{}, env.owner.hRsrc, &hDb), 0u);
  lingdb = ApLingDb{ld, hDb};
}

// Everything taken from the environment is given back here, while the members `env` and `heap`
// still exist; they are destroyed only after this body. The null checks cover a test that never
// opened a prompt database and a constructor that got only part of the way.
Sentence::~Sentence() {
  FreeSentence();
  if (db != nullptr) {
    EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
  }
  if (env.owner.pStrings != nullptr) tts_kx_vector_ObjClose(env.owner.pStrings);
  if (hDb.pHandleData != nullptr) {
    EXPECT_EQ(ld->LD_objClose(hDb), 0u);
  }
}

// Runs at the start of each Set and again in the destructor, so the pointers are reset to null and
// the count to 0 to keep the same block from being freed twice.
void Sentence::FreeSentence() {
  KxHeap *h = env.Heap();
  tts_kx_heap_Free(h, text);
  tts_kx_heap_Free(h, markers);
  if (chunks != nullptr) tts_kx_CILE_Free(chunks, h);
  text = nullptr;
  markers = nullptr;
  chunks = nullptr;
  count = 0;
}

TAMR_ERROR Sentence::OpenDb(const kxtools::ApdbSpec &spec, const char *contentType, const char *name) {
  bytes_ = kxtools::ApdbBuild(spec);  // the database borrows its bytes
  return env.OpenMemory(bytes_, &db, contentType, name);
}

// Replaces the whole sentence, so one object can be set repeatedly. `base` moves the current
// positions of the markers and the start of the chunk, while reference positions and the word and
// token offsets stay relative to the text. The ASSERT in the token loop leaves only this function;
// the calling test goes on.
void Sentence::Set(const std::string &t, const std::vector<kxtest::LdMarker> &mk,
                   const std::vector<kxtest::LdWord> &words, const std::vector<LdToken> &tokens, TAMR_U32 base) {
  FreeSentence();
  KxHeap *h = env.Heap();
  // Text and markers come from the engine's heap because the consult calls receive the addresses
  // of these pointers and FreeSentence returns whatever they hold to that heap.
  text = static_cast<char *>(tts_kx_heap_Alloc(h, t.size() + 1));
  std::memcpy(text, t.c_str(), t.size() + 1);
  markerTexts_.clear();
  // String markers point into the elements of this vector. Without the reservation a push_back
  // could reallocate it and leave the earlier markers with dangling pointers.
  markerTexts_.reserve(mk.size());
  // One more than the caller's markers, for the SYNC marker at index 0; two markers give a count
  // of 3.
  count = (TAMR_U16)(mk.size() + 1);
  markers = static_cast<MarkerT *>(tts_kx_heap_Calloc(h, count, sizeof(MarkerT)));
  markers[0].type = MARKER_SYNC;
  markers[0].curPos = base;
  for (size_t i = 0; i < mk.size(); ++i) {
    MarkerT &m = markers[i + 1];
    m.type = mk[i].type;
    m.curPos = mk[i].curPos + base;
    m.refPos = mk[i].refPos;
    m.curLen = mk[i].curLen;
    if (tts_kx_marker_HasStringArg(m.type)) {
      markerTexts_.push_back(mk[i].text);
      m.arg.str = const_cast<char *>(markerTexts_.back().c_str());
    } else {
      m.arg.number = mk[i].number;
    }
  }
  chunks = tts_kx_CILE_New(h, 1, base, (TAMR_U32)t.size());
  // Records of an earlier sentence have to go before the new words and tokens are written.
  EXPECT_EQ(ld->LD_clear(hDb), 0u);
  EXPECT_EQ(ld->LD_reset(hDb), 0u);
  kxtest::LdSentence s;
  s.text = t;
  s.words = words;
  EXPECT_EQ(kxtest::WriteSentence(ld, hDb, s), 0u);
  TAMR_U16 id = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The first token becomes a child of record 1 and each later one is created next to the token
    // before it, so `id` is both the input and the output of the call.
    ASSERT_EQ(i == 0 ? ld->LD_createChild(hDb, LD_TOKEN_REC, 1, &id) : ld->LD_createNext(hDb, id, &id), 0u);
    TAMR_U16 n = 0;
    ld->LD_writeField(hDb, id, LD_T_TYPE, 1, &tokens[i].type, &n);
    ld->LD_writeField(hDb, id, LD_T_FROMPOS, 1, &tokens[i].from, &n);
    ld->LD_writeField(hDb, id, LD_T_TOPOS, 1, &tokens[i].to, &n);
    if (!tokens[i].tntag.empty()) {
      // The length includes the terminating zero. An empty tag is not written at all, and Tokens()
      // then prints no braces.
      ld->LD_writeField(hDb, id, LD_T_TNTAG, (TAMR_U16)(tokens[i].tntag.size() + 1), tokens[i].tntag.c_str(), &n);
    }
  }
}

ActivePrompt Sentence::Prompt(TAMR_U32 group, TAMR_U32 index) {
  ActivePrompt p{};
  EXPECT_EQ(tts_kx_activeprompt_db_GetRecord(db, group, index, &p), 0u);
  return p;
}

TAMR_ERROR Sentence::Consult() {
  return tts_kx_activeprompt_db_Consult(db, &text, &markers, &count, &lingdb, chunks);
}

TAMR_ERROR Sentence::ConsultOriOrth() {
  return tts_kx_activeprompt_db_ConsultOriOrth(db, &text, &markers, &count, chunks);
}

std::string Sentence::Markers() const {
  std::string out;
  // Starts at 1 to leave out the SYNC marker, so a sentence without other markers gives an empty
  // string.
  for (TAMR_U16 i = 1; i < count; ++i) {
    const MarkerT &m = markers[i];
    if (!out.empty()) out += ' ';
    out += std::to_string(m.type) + "@" + std::to_string(m.curPos) + "+" + std::to_string(m.curLen);
    if (tts_kx_marker_HasStringArg(m.type)) out += std::string(":") + (m.arg.str ? m.arg.str : "");
  }
  return out;
}

std::string Sentence::Chunks() const {
  std::string out;
  for (const CILE *c = chunks; c != nullptr; c = c->pNext) {
    // The second number is a length, not an end: "i[0,8)a[8,1)" is eight inactive bytes followed
    // by one active byte.
    out += std::string(c->u32Active ? "a[" : "i[") + std::to_string(c->u32Begin) + "," +
           std::to_string(c->u32Length) + ")";
  }
  return out;
}

std::string Sentence::Tokens() const {
  std::string out;
  TAMR_U16 id = 0;
  ld->LD_enquireChild(hDb, LD_TOKEN_REC, 1, &id);
  while (id != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0, n = 0;
    ld->LD_readField(hDb, id, LD_T_TYPE, 1, &type, &n);
    ld->LD_readField(hDb, id, LD_T_FROMPOS, 1, &from, &n);
    ld->LD_readField(hDb, id, LD_T_TOPOS, 1, &to, &n);
    if (!out.empty()) out += ' ';
    out += std::to_string(type) + "@" + std::to_string(from) + "-" + std::to_string(to);
    const std::string tag = kxtest::ReadTextField(ld, hDb, id, LD_T_TNTAG);
    if (tag != "<unset>") out += "{" + tag + "}";
    // Starts at 0 so that a lookup that finds no further record ends the loop.
    TAMR_U16 next = 0;
    ld->LD_findNextCommonParent(hDb, id, &next);
    id = next;
  }
  return out;
}

// Counts every record of the word type, phrase records included. With a phrase record in front,
// the first real word is therefore number 1.
TAMR_U16 Sentence::WordId(int n) const {
  TAMR_U16 id = 0;
  ld->LD_enquireChild(hDb, LD_WORD_REC, 1, &id);
  for (int i = 0; i < n && id != 0; ++i) {
    TAMR_U16 next = 0;
    ld->LD_findNextCommonParent(hDb, id, &next);
    id = next;
  }
  return id;
}

std::vector<TAMR_U32> Sentence::Units(TAMR_U16 word) const {
  void *p = nullptr;
  TAMR_U16 n = 0;
  // A field that cannot be read gives an empty list. Otherwise `n` counts whole 32-bit units, not
  // bytes, and the units are copied out of the database.
  if (ld->LD_readDirectField(hDb, word, LD_W_SGT, &p, &n) != 0) return {};
  const TAMR_U32 *u = static_cast<const TAMR_U32 *>(p);
  return std::vector<TAMR_U32>(u, u + n);
}

// Counts a trace once however many of its pairs match. The value may equal either the key or the
// value of a pair, and an empty one accepts every trace with the id.
size_t Sentence::Traces(TAMR_U32 id, const std::string &value) const {
  size_t n = 0;
  for (const auto &t : env.log.Traces()) {
    if (t.id != id) continue;
    bool has = value.empty();
    for (const auto &kv : t.pairs) has = has || kv.second == value || kv.first == value;
    n += has;
  }
  return n;
}

}  // namespace aptest
