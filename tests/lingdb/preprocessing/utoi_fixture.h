// The region code over the word parser's four blocks in a container of its
// own: blocks filled from marker text, editors on them, the scanner's
// passes one by one or the whole scan, with scripted user dictionaries and
// compiled pattern sets.
#ifndef KX_TESTS_PREPROCESSING_UTOI_FIXTURE_H
#define KX_TESTS_PREPROCESSING_UTOI_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "platform/heap.h"
#include "platform/pcreglue.h"
#include "pp_env.h"
#include "streams/markerutil.h"
#include "test_heap.h"
#include "tools/pcre_compile.h"

namespace utoitest {

// Patterns compiled at test time: {expression, region type}, in priority
// order. Offsets are kept 8-byte aligned for the stored-pattern check.
struct Patterns {
  // Each blob's offset is taken after padding the pool to a multiple of 8. If the first expression
  // compiles to 61 bytes, three zeros follow and the second entry starts at 64.
  explicit Patterns(const std::vector<std::pair<std::string, TAMR_U32>> &list) {
    for (const auto &p : list) {
      std::string error;
      std::vector<uint8_t> code = kxtools::CompilePcre(p.first, 0x0800 /* PCRE_UTF8 */, &error);
      // A failed expression marks the test as failed but still gets its entry, so the later ones
      // keep their priority.
      EXPECT_FALSE(code.empty()) << p.first << ": " << error;
      while (pool.size() % 8 != 0) pool.push_back(0);
      entries.push_back({(TAMR_U32)pool.size(), p.second});
      pool.insert(pool.end(), code.begin(), code.end());
    }
    // An empty list still leaves one byte, so the stored data has a real address and a length of 1
    // with no entries.
    if (pool.empty()) pool.push_back(0);
    // The copy into 64-bit words aligns the base address. Offsets that are multiples of 8 would
    // mean nothing over a byte vector with a looser base.
    storage.assign((pool.size() + 7) / 8, 0);
    std::memcpy(storage.data(), pool.data(), pool.size());
    // The set borrows `entries` and `storage`, so it is valid only while this object lives and
    // neither vector changes.
    set = UtoiPatternSet{(TAMR_U16)entries.size(), entries.data(),
                         reinterpret_cast<const unsigned char *>(storage.data()), (TAMR_U32)pool.size()};
  }
  std::vector<UtoiPattern> entries;
  std::vector<uint8_t> pool;
  std::vector<uint64_t> storage;  // aligned copy of the pool
  UtoiPatternSet set{};
};

// The usual order is Open, Fill, work through Pass, Scan or editors opened here, then State or
// Markers to compare. Close releases the rest.
class Rig {
 public:
  explicit Rig(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Rig() { Close(); }

  // Environment, container and blocks; "langcode" as given.
  // Without `withScratch` the scratch block is not registered.
  TAMR_ERROR Open(const std::string &langcode = "enu", bool withScratch = true) {
    // Steps are chained on `e`: the first error is returned and the steps after it are skipped.
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.SetParam("langcode", langcode);
    if (e == 0) e = tts_kx_datac_ObjOpen(env.Handle(), &container, KX_MOD_PP_WORD_PARSER);
    const TAMR_U16 blocks[][3] = {{WORDPAR_POOL_BLOCK, 1, WORDPAR_POOL_QUANTUM},
                                  {WORDPAR_TEXT_BLOCK, 1, WORDPAR_TEXT_QUANTUM},
                                  {WORDPAR_MARKER_BLOCK, sizeof(IntMarkerT), WORDPAR_MARKER_QUANTUM},
                                  {WORDPAR_SCRATCH_BLOCK, 1, WORDPAR_TEXT_QUANTUM}};
    for (const auto &b : blocks)
      if (e == 0 && (withScratch || b[0] != WORDPAR_SCRATCH_BLOCK))
        e = tts_kx_datac_RegisterBlock(container, b[0], b[1], b[2]);
    return e;
  }
  // Editors go first because they work on the container. The marker extensions must be freed while
  // the marker block can still be requested, so that comes before the container closes.
  void Close() {
    CloseEditors();
    if (container != nullptr) {
      FreeExtensions();
      EXPECT_EQ(tts_kx_datac_ObjClose(container), 0u);
      container = nullptr;
    }
    env.Close();
  }
  // A marker such as 7i@3+2>2:1=4 reads as type 7, internal (no "i" means external), reference
  // position 3 and length 2, text position 2 and length 1, value 4. Markers() prints the same
  // notation.
  TAMR_ERROR Fill(const std::string &text, const std::string &markers) {
    return kxtest::PpFillBlocks(container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK, text,
                                kxtest::PpParseMarkers(markers), heap.Engine());
  }
  std::string Markers() {
    return kxtest::PpMarkersText(kxtest::PpMarkerBlock(container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK));
  }
  std::string Text() { return kxtest::PpTextBlock(container, WORDPAR_TEXT_BLOCK); }
  std::string State() { return Text() + " | " + Markers(); }
  std::string Scratch() { return kxtest::PpTextBlock(container, WORDPAR_SCRATCH_BLOCK); }
  void SetScratch(const std::string &bytes) {
    DatacBlockView *v = nullptr;
    // One byte more than the content is requested, so an empty string still asks for a non-zero
    // size.
    ASSERT_EQ(tts_kx_datac_RequestBlock(container, WORDPAR_SCRATCH_BLOCK, (TAMR_U16)(bytes.size() + 1), &v),
              0u);
    std::memcpy(v->pBuffer, bytes.data(), bytes.size());
    v->u16Length = (TAMR_U16)bytes.size();
  }
  // `i` must lie within the block, since nothing here compares it with the marker count.
  IntMarkerT *Marker(TAMR_U32 i) {
    DatacBlockView *v = nullptr;
    EXPECT_EQ(tts_kx_datac_RequestBlock(container, WORDPAR_MARKER_BLOCK, 1, &v), 0u);
    return static_cast<IntMarkerT *>(v->pBuffer) + i;
  }

  // Editors on the text, marker and scratch blocks; the marker cursor at
  // `cursor`.
  TAMR_ERROR OpenEditors(TAMR_S32 cursor = 0) {
    // Closing first lets a test reopen at another cursor without losing the old editors. After a
    // failure partway, those already open stay in the members for the next CloseEditors.
    CloseEditors();
    TAMR_ERROR e =
        tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_TEXT_BLOCK, &text, KX_MOD_PP_WORD_PARSER);
    if (e == 0)
      e = tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_MARKER_BLOCK, &marks, KX_MOD_PP_WORD_PARSER);
    if (e == 0)
      e = tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_SCRATCH_BLOCK, &scratch, KX_MOD_PP_WORD_PARSER);
    if (e == 0) e = tts_kx_bed_Goto(marks, cursor);
    return e;
  }
  void CloseEditors() {
    for (bed **b : {&text, &marks, &scratch}) {
      if (*b != nullptr) tts_kx_bed_ObjClose(*b);
      *b = nullptr;
    }
  }
  TAMR_U16 Cursor() {
    TAMR_U16 i = 0;
    EXPECT_EQ(tts_kx_bed_GetiElem(marks, &i), 0u);
    return i;
  }

  // One pass on editors of its own.
  TAMR_ERROR Pass(TAMR_ERROR (*pass)(UtoisScan *), const UtoiPatternSet *patterns = nullptr,
                  TAMR_U32 trace = 0) {
    TAMR_ERROR e = OpenEditors();
    if (e != 0) return e;
    // The fields are given by position, so this list must follow the order of UtoisScan. The
    // record borrows the `langcode` buffer and does not outlive the call.
    UtoisScan s{env.Handle(), env.Record(), container,        text,
                marks,        trace,        udwlTable,        udwl.Handle(),
                patterns,     pcre,         langcode.c_str(), maxDictRetLen,
                maxLookupLen, numOut};
    e = pass(&s);
    CloseEditors();
    return e;
  }
  TAMR_ERROR Scan(const UtoiPatternSet *patterns = nullptr, TAMR_U32 trace = 0) {
    return tts_kx_utois_ScanRegions(udwlTable, udwl.Handle(), trace, env.Handle(), container, patterns, pcre,
                                    langcode.c_str(), maxDictRetLen, maxLookupLen, numOut);
  }
  // Close does not release the pattern handle, so a test that calls this must call ClosePcre
  // itself, also when Init fails after the open.
  TAMR_ERROR OpenPcre() {
    TAMR_ERROR e = tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &pcre);
    return e != 0 ? e : tts_kx_tamrek_pcre_Init(pcre, 30, 50);
  }
  void ClosePcre() {
    if (pcre.pHandleData != nullptr) {
      EXPECT_EQ(tts_kx_tamrek_pcre_ObjClose(pcre), 0u);
    }
    pcre = KX_HPCRE{};
  }

  // `heap` is declared before `env`, which is built on it, so it is also destroyed after it.
  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::ScriptedUdwl udwl;
  const IFeUdwl *udwlTable = nullptr;  // set to udwl.Table() to use it
  datac *container = nullptr;
  bed *text = nullptr, *marks = nullptr, *scratch = nullptr;
  KX_HPCRE pcre{};
  // Passes and scans read this field. The language given to Open goes only to the environment
  // parameter, so a test for another language must set both.
  std::string langcode = "enu";
  TAMR_U16 maxDictRetLen = 512, maxLookupLen = 512, numOut = 1;

 private:
  void FreeExtensions() {
    DatacBlockView *v = nullptr;
    // If the marker block was never registered, the request fails and there is nothing to free.
    if (tts_kx_datac_RequestBlock(container, WORDPAR_MARKER_BLOCK, 1, &v) != 0) return;
    auto *m = static_cast<IntMarkerT *>(v->pBuffer);
    for (TAMR_U32 i = 0; i < v->u16Length; ++i) {
      tts_kx_heap_Free(heap.Engine(), m[i].ext);
      // Clearing the pointer keeps a second walk over the block from freeing it again.
      m[i].ext = nullptr;
      tts_kx_heap_Free(heap.Engine(), m[i].offsets);
      m[i].offsets = nullptr;
    }
  }
};

// One Normalize of a word-parser implementation over the whole of `text`
// as the region of marker 1 (`more` are further markers after it). *args
// receives the argument strings appended to the pool, each followed by '/'.
inline TAMR_ERROR NormalizeWhole(Rig &rig, const IWparserImpl *impl, KX_HSAFE h, const std::string &text,
                                 TAMR_U32 wordMode, TAMR_S32 markerLength, const std::string &more,
                                 WordAlignList *words, TAMR_U16 *inserted, std::string *args) {
  const std::string n = std::to_string(text.size());
  const std::string m = std::to_string(markerLength < 0 ? text.size() : (size_t)markerLength);
  // For a 5-byte text and markerLength -1 this gives "16384@0+5>0:5 7i@0+5>0:5=2". With 3, only
  // the region marker shrinks, while Normalize still receives length 5. `more` must begin with a
  // blank.
  TAMR_ERROR e = rig.Fill(text, "16384@0+" + n + ">0:" + n + " 7i@0+" + m + ">0:" + m + "=2" + more);
  if (e == 0) e = rig.OpenEditors(1);
  DatacBlockView *pool = nullptr;
  if (e == 0) e = tts_kx_datac_RequestBlock(rig.container, WORDPAR_POOL_BLOCK, 1, &pool);
  // Strings that Fill put in the pool are skipped this way. If an earlier step failed, this is 0
  // and *args receives the whole pool.
  const TAMR_U32 before = e == 0 ? pool->u16Length : 0;
  std::string copy = text;
  // The added zero lies beyond the length passed to Normalize.
  copy.push_back(0);
  *inserted = 0;
  if (e == 0)
    e = impl->Normalize(h, copy.data(), (TAMR_U16)text.size(), (TAMR_U16)text.size(), rig.text, rig.marks, rig.scratch,
                        rig.container, pool, WORDPAR_POOL_BLOCK, inserted, wordMode, nullptr, words);
  rig.CloseEditors();
  args->clear();
  if (tts_kx_datac_RequestBlock(rig.container, WORDPAR_POOL_BLOCK, 1, &pool) == 0) {
    const char *p = static_cast<const char *>(pool->pBuffer);
    // Two stored strings AB and CD thus read as "AB/CD/".
    for (TAMR_U32 k = before; k < pool->u16Length; ++k) args->push_back(p[k] == 0 ? '/' : p[k]);
  }
  return e;
}

}  // namespace utoitest

#endif
