// A linguistic database over a test resource (heap, parameter store, log)
// with small helpers for building sentences in tests.
#ifndef KX_TESTS_LINGDB_FIXTURE_H
#define KX_TESTS_LINGDB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frontend/lingdb/database/lingdb.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace lingdbtest {

// Fetches the table through the public entry point. If that fails, the expectation reports it and
// a null pointer is returned.
inline const iLingDB *Table() {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_lingdb_GetInterface(1, &table), 0u);
  return static_cast<const iLingDB *>(table);
}

// Opens resource, parameter store and log, sets `params`, then opens the
// database. Closes everything in reverse order.
class LingDb {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // The heap belongs to the caller and must outlive this object, because the destructor still
  // closes the database.
  explicit LingDb(kxtest::TestHeap &heap, TAMR_U32 logLevel = 0) : res_(heap), log_(logLevel) {}
  ~LingDb() { Close(); }
  LingDb(const LingDb &) = delete;
  LingDb &operator=(const LingDb &) = delete;

  // The first error is kept in e and skips the remaining steps. Parameters are stored before the
  // database opens because it reads its limits at that point: a record limit of 0 makes the open
  // itself fail.
  TAMR_ERROR Open(const Params &params = {}) {
    TAMR_ERROR e = res_.Open();
    if (e == 0) e = res_.OpenParamc();
    if (e == 0) e = res_.OpenLog(&log_);
    for (const auto &p : params) {
      if (e == 0) e = tts_kx_paramc_ParamSetStr(res_.Paramc(), p.first.c_str(), p.second.c_str());
    }
    if (e != 0) return e;
    return t->LD_objOpen(KX_HSAFE{}, res_.Handle(), &h);
  }
  void Close() {
    // After a failed open there is no database handle to close, but the resource may be open and
    // is closed below regardless.
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(t->LD_objClose(h), 0u);
    }
    // An empty handle marks the database as closed, so a second Close, such as the destructor's,
    // does not close it twice.
    h = KX_HSAFE{};
    res_.Close();
  }

  // Helpers that expect success.
  TAMR_U16 Child(uint8_t type, TAMR_U16 parent) {
    TAMR_U16 id = 0;
    EXPECT_EQ(t->LD_createChild(h, type, parent, &id), 0u);
    return id;
  }
  TAMR_U16 Next(TAMR_U16 rec) {
    TAMR_U16 id = 0;
    EXPECT_EQ(t->LD_createNext(h, rec, &id), 0u);
    return id;
  }
  // Words (or tokens) in order under the sentence.
  std::vector<TAMR_U16> Append(uint8_t type, int n) {
    // Creating a child puts it at the front, so just the first record is made that way and later
    // ones follow their predecessor. Ids therefore come back in list order.
    std::vector<TAMR_U16> ids;
    for (int i = 0; i < n; ++i) ids.push_back(ids.empty() ? Child(type, 1) : Next(ids.back()));
    return ids;
  }
  void Str(TAMR_U16 rec, uint8_t field, const std::string &text) {
    TAMR_U16 n = 0;
    // The count includes the terminator, so "abc" is stored as 4 elements. Counts are 16 bits
    // wide, which limits text to 65534 characters.
    EXPECT_EQ(t->LD_writeField(h, rec, field, (TAMR_U16)(text.size() + 1), text.c_str(), &n), 0u);
  }
  // T must match the field's element type, since the write is given a count of one and no byte
  // size.
  template <typename T>
  void Num(TAMR_U16 rec, uint8_t field, T value) {
    TAMR_U16 n = 0;
    EXPECT_EQ(t->LD_writeField(h, rec, field, 1, &value, &n), 0u);
  }
  std::string ReadStr(TAMR_U16 rec, uint8_t field) {
    void *p = nullptr;
    TAMR_U16 n = 0;
    // Any error gives "<unset>". Otherwise the result includes a stored terminator, so "xyz"
    // written by Str reads back with length 4.
    if (t->LD_readDirectField(h, rec, field, &p, &n) != 0) return "<unset>";
    return std::string(static_cast<const char *>(p), n);
  }
  // Ids of a sibling chain from its first record.
  std::vector<TAMR_U16> Chain(TAMR_U16 first) {
    std::vector<TAMR_U16> ids;
    for (TAMR_U16 id = first; id != 0;) {
      ids.push_back(id);
      EXPECT_EQ(t->LD_findNextCommonParent(h, id, &id), 0u);
    }
    return ids;
  }
  std::vector<TAMR_U16> Children(uint8_t type, TAMR_U16 parent) {
    TAMR_U16 first = 0;
    // The enquiring call reports no children as success with id 0, and Chain(0) then yields an
    // empty list.
    EXPECT_EQ(t->LD_enquireChild(h, type, parent, &first), 0u);
    return Chain(first);
  }

  kxtest::TestLog &Log() { return log_; }
  kxtest::TestResource &Resource() { return res_; }

  const iLingDB *t = Table();
  KX_HSAFE h{};

 private:
  kxtest::TestResource res_;
  // The resource is given a pointer to this log. The destructor's Close shuts the resource before
  // either member is destroyed.
  kxtest::TestLog log_;
};

}  // namespace lingdbtest

#endif
