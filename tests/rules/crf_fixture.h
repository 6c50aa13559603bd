// Shared helpers of the CRF tests: a resource with a log capture, tokens
// built from columns, and a loaded model that labels lines.
#ifndef KX_TESTS_RULES_CRF_FIXTURE_H
#define KX_TESTS_RULES_CRF_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/rules/crf.h"
#include "platform/riffreader.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/riffwriter.h"

namespace crftest {

// A resource record with a log that records every level.
struct Env {
  kxtest::TestHeap &heap;
  // Declared before res and so destroyed after it: the log outlives the resource that was given
  // its address in Open.
  kxtest::TestLog log{9};
  kxtest::TestResource res;

  // With open false the caller runs Open itself. The fault sweeps need this, since a failed
  // allocation must come back there as an error code and not fail an expectation here.
  explicit Env(kxtest::TestHeap &h, bool open = true) : heap(h), res(h) {
    if (open) {
      EXPECT_EQ(Open(), 0u);
    }
  }
  TAMR_ERROR Open() {
    TAMR_ERROR e = res.Open();
    if (e == 0) e = res.OpenLog(&log);
    return e;
  }
  RsrcRecord *R() const { return res.Record(); }
};

// Tokens over columns owned by the test.
struct Tokens {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<char *>> ptrs;
  std::vector<char **> toks;
  std::vector<TAMR_U32> cnts;
  CrfTok tok{};

  // Builds the C view in layers: ptrs holds one array per token of pointers into the strings of
  // rows, and toks points at those arrays. The second loop starts only when each array is
  // complete, because push_back may move its buffer. tok borrows all of this, so rows must not
  // change afterwards and tok must not outlive this object.
  explicit Tokens(std::vector<std::vector<std::string>> r) : rows(std::move(r)) {
    for (auto &row : rows) {
      ptrs.emplace_back();
      for (auto &c : row) ptrs.back().push_back(c.data());
      cnts.push_back(static_cast<TAMR_U32>(row.size()));
    }
    for (auto &p : ptrs) toks.push_back(p.data());
    tok.len = static_cast<TAMR_U32>(rows.size());
    tok.cnts = cnts.data();
    tok.toks = toks.data();
  }
};

// A model loaded from a file image (the image lives as long as the model).
class Model {
 public:
  explicit Model(Env &env) : env_(env) {}
  ~Model() { Release(); }
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;

  // Opens the image in memory, steps into the enclosing chunk if one is named, and runs Init from
  // there. form needs at least four characters. model_ is overwritten without a Deinit, so load
  // into a fresh Model or call Release first.
  TAMR_ERROR Load(std::vector<uint8_t> file, bool nested = false, const char *form = "CRPH",
                  const char *enclosing = nullptr) {
    file_ = std::move(file);
    char type[5] = {};
    for (int i = 0; i < 4; ++i) type[i] = form[i];
    zmitriff_reader *reader = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpenEx(env_.res.Handle(), KX_RIFF_SOURCE_MEMORY, "crf", file_.data(),
                                                    (TAMR_U32)file_.size(), type, 0x00020306, &reader);
    if (e != 0) return e;
    if (enclosing != nullptr) {
      TAMR_U32 size = 0;
      e = tts_kx_zmitriff_reader_FindChunk(reader, enclosing, KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
    }
    // Set when both the opening and the chunk search succeeded, so a caller can tell an error of
    // Init from an earlier one.
    initCalled_ = e == 0;
    model_ = CrfModel{};
    model_.nested = nested ? 1 : 0;
    if (e == 0) e = tts_kx_crf_Init(env_.res.Handle(), reader, &model_);
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  void Release() { EXPECT_EQ(tts_kx_crf_Deinit(&model_), 0u); }

  // Labels with or without allowed lists; the labels come back as given
  // (each with its trailing space).
  TAMR_ERROR Label(const std::vector<std::string> &lines, std::vector<std::string> *out,
                   const std::vector<std::vector<std::string>> *allowed = nullptr) {
    std::vector<const char *> l;
    for (const auto &s : lines) l.push_back(s.c_str());
    std::vector<std::vector<const char *>> lists;
    std::vector<const char *const *> listPtrs;
    std::vector<TAMR_U32> counts;
    if (allowed != nullptr) {
      for (const auto &a : *allowed) {
        lists.emplace_back();
        for (const auto &s : a) lists.back().push_back(s.c_str());
      }
      // Taken only now, when no push_back can move the inner arrays any more. An empty list keeps
      // its place with count 0, so entry i still belongs to line i.
      for (auto &a : lists) {
        listPtrs.push_back(a.data());
        counts.push_back(static_cast<TAMR_U32>(a.size()));
      }
    }
    char **labels = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = tts_kx_crf_Process_Constrained(&model_, l.data(), (TAMR_U32)l.size(), &labels, &n,
                                                  allowed ? listPtrs.data() : nullptr,
                                                  allowed ? counts.data() : nullptr);
    out->clear();
    for (TAMR_U32 i = 0; i < n; ++i) {
      // out gets a copy, because the string itself goes back to the resource's heap on the next
      // line.
      out->push_back(labels[i]);
      tts_kx_heap_Free(env_.R()->pHeap, labels[i]);
    }
    tts_kx_heap_Free(env_.R()->pHeap, labels);
    if (e != 0) {
      EXPECT_EQ(labels, nullptr);
      EXPECT_EQ(n, 0u);
    }
    return e;
  }
  // Labels without the trailing spaces; empty on failure.
  std::vector<std::string> Bare(const std::vector<std::string> &lines,
                                const std::vector<std::vector<std::string>> *allowed = nullptr) {
    std::vector<std::string> out;
    EXPECT_EQ(Label(lines, &out, allowed), 0u);
    // Takes off just one space: "B " becomes "B", while a second space would stay and show up in
    // the caller's comparison.
    for (auto &s : out) {
      EXPECT_FALSE(s.empty());
      EXPECT_EQ(s.back(), ' ');
      if (!s.empty()) s.pop_back();
    }
    return out;
  }

  CrfModel &Get() { return model_; }
  bool InitCalled() const { return initCalled_; }

 private:
  Env &env_;
  std::vector<uint8_t> file_;
  CrfModel model_{};
  bool initCalled_ = false;
};

}  // namespace crftest

#endif
