// Tests of the parameter database: values, check functions, computed
// parameters, id arrays and the binary buffer in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/paramdb.h"
#include "test_heap.h"

namespace {

// Builds a binary buffer: current pairs, then factory pairs.
std::vector<unsigned char> Buffer(const std::vector<std::pair<TAMR_U32, TAMR_U32>> &current,
                                  const std::vector<std::pair<TAMR_U32, TAMR_U32>> &factory) {
  // The layout is two 16-bit counts, then 8 bytes a pair (id, then value), all little-endian. Two
  // current and two factory pairs make 4 + 2*8 + 2*8 = 36 bytes.
  std::vector<unsigned char> b;
  auto u16 = [&](TAMR_U32 v) {
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
  };
  auto u32 = [&](TAMR_U32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
  };
  // Both counts must stay at or below 65535, since u16 keeps only the low 16 bits while the loops
  // below write every pair.
  u16((TAMR_U32)current.size());
  u16((TAMR_U32)factory.size());
  for (auto &p : current) u32(p.first), u32(p.second);
  for (auto &p : factory) u32(p.first), u32(p.second);
  return b;
}

// A computer object: the interface reference is &iface.
struct Computer {
  TAMR_U32 answer;
  // Zero makes ComputeAnswer succeed; any other value is handed back as its error code.
  int result;
  int calls;
  // The database is given the address of this field, not of the Computer, so it must point at
  // computerBlock before the object is registered.
  const IParamComputer *iface;
};

// Expects obj to be the start of the Computer, not its iface field. The call is counted before the
// result is tested, so failed calls count too, and a failure leaves *value unwritten.
int ComputeAnswer(void *obj, TAMR_U32, TAMR_U32 *value) {
  auto *c = static_cast<Computer *>(obj);
  ++c->calls;
  if (c->result != 0) return c->result;
  *value = c->answer;
  return 0;
}

// The offset is what leads from &c.iface back to the Computer that ComputeAnswer casts to. It
// comes from offsetof, so fields may be moved or added without changing this line.
const IParamComputer computerBlock = {ComputeAnswer, offsetof(Computer, iface)};

class ParamDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The allocator has to be built on the heap before the database is built on the allocator. A
    // failed ASSERT here skips the test body, but gtest still calls TearDown.
    ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0);
    ASSERT_EQ(tts_kx_ParamDB_Con(&db, &alloc), 0);
  }
  void TearDown() override { EXPECT_EQ(tts_kx_ParamDB_Des(&db), 0); }
  // Members are destroyed in reverse order, so heap stays first to outlive alloc and db, which are
  // built on it.
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  ParamDB db{};
};

TEST(ParamDBChecks, CheckFunctions) {
  // Each row probes both sides of a limit. The signed checks treat the top bit as a sign, so
  // 0x7fffffff passes and 0x80000000 fails; the short checks end at 0xffff, so 0x10000 fails.
  struct Row {
    const char *name;
    KxParamCheckFn check;
    std::vector<TAMR_U32> valid, invalid;
  } rows[] = {
      {"NoCheck", tts_kx_ParameterCheck_NoCheck, {0, 1, 0xffffffff}, {}},
      {"Boolean", tts_kx_ParameterCheck_Boolean, {0, 1}, {2, 0xffffffff}},
      {"NonNegative", tts_kx_ParameterCheck_NonNegative, {0, 1, 0x7fffffff}, {0x80000000, 0xffffffff}},
      {"Positive", tts_kx_ParameterCheck_Positive, {1, 0x7fffffff}, {0, 0x80000000, 0xffffffff}},
      {"NonNegativeShort", tts_kx_ParameterCheck_NonNegativeShort, {0, 0xffff}, {0x10000, 0xffffffff}},
      {"PositiveShort", tts_kx_ParameterCheck_PositiveShort, {1, 0xffff}, {0, 0x10000}},
  };
  for (const Row &r : rows) {
    for (TAMR_U32 v : r.valid) EXPECT_EQ(r.check(v), 1) << r.name << " " << v;
    for (TAMR_U32 v : r.invalid) EXPECT_EQ(r.check(v), 0) << r.name << " " << v;
  }
}

TEST_F(ParamDBTest, ValuesOfPlainAndRefItems) {
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 1, 5, tts_kx_ParameterCheck_Boolean), 0);
  TAMR_U32 outside = 99;
  // Registering a Ref item writes its initial value through the pointer at once, so the 99 is
  // replaced by 7. The variable has to live as long as the item is used.
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParamRef(&db, 2, 7, nullptr, &outside), 0);
  EXPECT_EQ(outside, 7u);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 5u);

  // Set does not consult the check; Ref items live in the outside value.
  EXPECT_EQ(tts_kx_ParamDB_SetParam(&db, 1, 9), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 9u);
  EXPECT_EQ(tts_kx_ParamDB_SetParam(&db, 2, 11), 0);
  EXPECT_EQ(outside, 11u);
  // Written behind the database's back: the next Get must see 12, which shows that no separate
  // copy of the current value is consulted.
  outside = 12;
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 2), 12u);

  // Current and factory values are independent: the factory value becomes 3 while the current one
  // stays 9 until the reset copies it over.
  EXPECT_EQ(tts_kx_ParamDB_SetFactoryParam(&db, 1, 3), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 1), 3u);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 9u);
  EXPECT_EQ(tts_kx_ParamDB_ResetParamToFactorySetting(&db, 1), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 3u);
  // Success is a count here, not 0. Item 1 already holds its factory value 3 and is still counted,
  // giving 2.
  EXPECT_EQ(tts_kx_ParamDB_ResetAllParamsToFactorySetting(&db), 2);
  EXPECT_EQ(outside, 7u);

  // Absent ids.
  EXPECT_EQ(tts_kx_ParamDB_HasParam(&db, 3), 0);
  // An absent id reads as 0, the same as a stored 0, so only HasParam tells the two apart.
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 3), 0u);
  EXPECT_EQ(tts_kx_ParamDB_SetParam(&db, 3, 1), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_ParamDB_SetFactoryParam(&db, 3, 1), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_ParamDB_RemoveParam(&db, 3), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_ParamDB_ResetParamToFactorySetting(&db, 3), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 3, 0), 0);
  EXPECT_EQ(tts_kx_ParamDB_AddPublicParamRef(&db, 4, 0, nullptr, nullptr), KX_OOC_ARGUMENT);
}

TEST_F(ParamDBTest, ValidityFollowsTheCheckOrTheReadOnlyValue) {
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 1, 0, tts_kx_ParameterCheck_Boolean), 0);
  // A read-only item is added without a check function; a value is valid for it only when it
  // equals the current value.
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateReadOnlyParam(&db, 2, 42), 0);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 1, 1), 1);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 1, 2), 0);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 2, 42), 1);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 2, 41), 0);
  // Read-only does not block SetParam. The accepted value moves with the current one, so 41
  // becomes valid and 42 stops being so.
  ASSERT_EQ(tts_kx_ParamDB_SetParam(&db, 2, 41), 0);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 2, 41), 1);
  EXPECT_EQ(tts_kx_ParamDB_IsParamValueValid(&db, 2, 42), 0);
}

TEST_F(ParamDBTest, DuplicateIdsAreFoundFirstAndRemovedOneByOne) {
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 7, 1, nullptr), 0);
  // Adding an id twice succeeds and keeps both items. Lookups stop at the one added first, so the
  // value 2 is hidden until the first removal.
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParam(&db, 7, 2, nullptr), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 7), 1u);
  EXPECT_EQ(tts_kx_ParamDB_RemoveParam(&db, 7), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 7), 2u);
  EXPECT_EQ(tts_kx_ParamDB_RemoveParam(&db, 7), 0);
  EXPECT_EQ(tts_kx_ParamDB_HasParam(&db, 7), 0);
  // An empty database needs 0 bytes, not the 4 bytes of a header with zero counts.
  EXPECT_EQ(tts_kx_ParamDB_CalculateBinaryBufferSize(&db), 0u);
}

TEST_F(ParamDBTest, ComputedParametersAskTheirComputer) {
  Computer good{17, 0, 0, &computerBlock};
  Computer bad{0, KX_OOC_CALLBACK, 0, &computerBlock};
  Computer late{23, 0, 0, &computerBlock};
  TAMR_U32 outside = 0;
  // Registration stores the initial value 4 and does not ask the computer; 17 arrives only with
  // the first update.
  ASSERT_EQ(tts_kx_ParamDB_AddComputedParamRef(&db, 1, 4, nullptr, &good.iface, &outside), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParam(&db, 2, 0, nullptr), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddComputedParam(&db, 3, 5, nullptr, &bad.iface), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddComputedParam(&db, 4, 6, nullptr, &late.iface), 0);
  EXPECT_EQ(outside, 4u);
  EXPECT_EQ(tts_kx_ParamDB_IsComputedParam(&db, 1), 1);
  EXPECT_EQ(tts_kx_ParamDB_IsComputedParam(&db, 2), 0);

  EXPECT_EQ(tts_kx_ParamDB_UpdateComputedParam(&db, 1), 0);
  EXPECT_EQ(outside, 17u);
  EXPECT_EQ(tts_kx_ParamDB_UpdateComputedParam(&db, 3), KX_OOC_CALLBACK);
  // The failed computation leaves the earlier value 5 in place.
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 3), 5u);
  EXPECT_EQ(tts_kx_ParamDB_UpdateComputedParam(&db, 2), KX_OOC_ARGUMENT);

  // All in order, stopping at the first failure: item 4 is never asked.
  EXPECT_EQ(tts_kx_ParamDB_UpdateAllComputedParams(&db), KX_OOC_CALLBACK);
  // One call came from the single update of item 1 and one from the update of all, which reached
  // item 1 before item 3 failed.
  EXPECT_EQ(good.calls, 2);
  EXPECT_EQ(late.calls, 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 4), 6u);
  bad.result = 0;
  EXPECT_EQ(tts_kx_ParamDB_UpdateAllComputedParams(&db), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 4), 23u);

  TAMR_U32 *ids = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_ParamDB_FetchComputableParams(&db, &ids, &count), 0);
  ASSERT_EQ(count, 3u);
  // The ids come in the order they were added, with the plain item 2 left out.
  EXPECT_EQ(std::vector<TAMR_U32>(ids, ids + count), (std::vector<TAMR_U32>{1, 3, 4}));
  tts_kx_ParamDB_ReturnComputableParams(&db, ids);
}

TEST_F(ParamDBTest, IdArrays) {
  // Starts non-null, with a non-zero count, so the checks below prove that a fetch with nothing to
  // list overwrites both outputs.
  TAMR_U32 *ids = reinterpret_cast<TAMR_U32 *>(&db);
  TAMR_U32 count = 5;
  ASSERT_EQ(tts_kx_ParamDB_FetchAllParams(&db, &ids, &count), 0);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParam(&db, 10, 0, nullptr), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 0xfffffff0, 0, nullptr), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPublicReadOnlyParam(&db, 30, 0), 0);
  ASSERT_EQ(tts_kx_ParamDB_FetchAllParams(&db, &ids, &count), 0);
  EXPECT_EQ(std::vector<TAMR_U32>(ids, ids + count), (std::vector<TAMR_U32>{10, 0xfffffff0, 30}));
  tts_kx_ParamDB_ReturnAllParams(&db, ids);

  // Public ids are fetched as 64-bit values, unlike the other id arrays. 0xfffffff0 has its top
  // bit set, so a sign-extended widening would show up as a different number.
  uint64_t *wide = nullptr;
  ASSERT_EQ(tts_kx_ParamDB_FetchPublicParams(&db, &wide, &count), 0);
  EXPECT_EQ(std::vector<uint64_t>(wide, wide + count), (std::vector<uint64_t>{0xfffffff0, 30}));
  tts_kx_ParamDB_ReturnPublicParams(&db, wide);

  // ids still holds the address of the array already given back, so the fetch has to reset it to
  // null.
  ASSERT_EQ(tts_kx_ParamDB_FetchComputableParams(&db, &ids, &count), 0);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(ParamDBTest, BinaryBufferLayout) {
  void *buffer = &db;
  TAMR_U32 size = 9;
  ASSERT_EQ(tts_kx_ParamDB_FetchBinaryBuffer(&db, &buffer, &size), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);

  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 1, 5, nullptr), 0);
  // Makes the current value 7 differ from the factory value 5, so that swapped halves of the
  // buffer would be noticed.
  ASSERT_EQ(tts_kx_ParamDB_SetParam(&db, 1, 7), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParam(&db, 2, 0, nullptr), 0);
  EXPECT_EQ(tts_kx_ParamDB_CalculateBinaryBufferSize(&db), 36u);
  ASSERT_EQ(tts_kx_ParamDB_FetchBinaryBuffer(&db, &buffer, &size), 0);
  ASSERT_EQ(size, 36u);
  // The bytes are copied out because the buffer must be given back to the database that made it.
  std::vector<unsigned char> got(static_cast<unsigned char *>(buffer), static_cast<unsigned char *>(buffer) + size);
  EXPECT_EQ(got, Buffer({{1, 7}, {2, 0}}, {{1, 5}, {2, 0}}));
  tts_kx_ParamDB_ReturnBinaryBuffer(&db, buffer);
}

TEST_F(ParamDBTest, BufferRoundTripIntoKnownAndUnknownIds) {
  TAMR_U32 outside = 0;
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 0x3AD83A01, 2, tts_kx_ParameterCheck_NoCheck), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParamRef(&db, 5, 100, nullptr, &outside), 0);
  // Four different bytes, so a value stored in the wrong byte order or cut short cannot compare
  // equal.
  ASSERT_EQ(tts_kx_ParamDB_SetParam(&db, 5, 0xdeadbeef), 0);
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_ParamDB_FetchBinaryBuffer(&db, &buffer, &size), 0);

  // Known ids only: the unknown one is skipped.
  ParamDB known;
  ASSERT_EQ(tts_kx_ParamDB_Con(&known, &alloc), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&known, 0x3AD83A01, 0, tts_kx_ParameterCheck_NoCheck), 0);
  ASSERT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&known, buffer, size), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&known, 0x3AD83A01), 2u);
  // The loaded pair replaces the factory value as well, which was 0 when the item was added.
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&known, 0x3AD83A01), 2u);
  EXPECT_EQ(tts_kx_ParamDB_HasParam(&known, 5), 0);
  tts_kx_ParamDB_Des(&known);

  // Load-all adds the unknown ids as private items.
  ParamDB all;
  ASSERT_EQ(tts_kx_ParamDB_Con(&all, &alloc), 0);
  ASSERT_EQ(tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(&all, buffer, size), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&all, 0x3AD83A01), 2u);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&all, 5), 0xdeadbeefu);
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&all, 5), 100u);
  uint64_t *pub = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_ParamDB_FetchPublicParams(&all, &pub, &count), 0);
  // 0x3AD83A01 was public in the source, yet none is public here: the buffer carries ids and
  // values but not that property.
  EXPECT_EQ(count, 0u);
  // The copy writes the same buffer again.
  void *again = nullptr;
  TAMR_U32 againSize = 0;
  ASSERT_EQ(tts_kx_ParamDB_FetchBinaryBuffer(&all, &again, &againSize), 0);
  ASSERT_EQ(againSize, size);
  // Equal bytes also mean equal order, so the load has to add items in the order of the pairs.
  EXPECT_EQ(std::memcmp(again, buffer, size), 0);
  tts_kx_ParamDB_ReturnBinaryBuffer(&all, again);
  tts_kx_ParamDB_Des(&all);
  tts_kx_ParamDB_ReturnBinaryBuffer(&db, buffer);
}

TEST_F(ParamDBTest, AValueTheCheckRefusesStopsTheLoad) {
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 1, 0, nullptr), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 2, 1, tts_kx_ParameterCheck_Boolean), 0);
  // There are no current pairs, only factory ones: 9 for the unchecked item 1, then 2 for item 2,
  // which its Boolean check refuses.
  auto b = Buffer({}, {{1, 9}, {2, 2}});
  EXPECT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&db, b.data(), (TAMR_U32)b.size()), KX_OOC_DATA);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 2), 1u);
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 2), 1u);
  // What was applied before the refused pair stays.
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 1), 9u);
  // Item 1 had no current pair, so its factory pair set the current value as well.
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 9u);
}

TEST_F(ParamDBTest, WithoutFactoryPairsPrivateItemsTakeTheirCurrentValueAsFactory) {
  TAMR_U32 outside = 0;
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParam(&db, 1, 3, nullptr), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPrivateParamRef(&db, 2, 4, nullptr, &outside), 0);
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 3, 5, nullptr), 0);
  // Moves the current value away from the factory value 4, so the later 40 can only have come from
  // the current value.
  ASSERT_EQ(tts_kx_ParamDB_SetParam(&db, 2, 40), 0);
  ASSERT_EQ(tts_kx_ParamDB_SetParam(&db, 3, 50), 0);
  auto b = Buffer({{1, 30}}, {});
  ASSERT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&db, b.data(), (TAMR_U32)b.size()), 0);
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 30u);
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 1), 30u);
  // Item 2 is not named in the buffer at all, but as a private item it still takes its current
  // value 40 as factory value.
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 2), 40u);
  EXPECT_EQ(tts_kx_ParamDB_GetFactoryParam(&db, 3), 5u);  // public: untouched
}

TEST_F(ParamDBTest, TruncatedBuffersAreRefusedBeforeAnyRead) {
  ASSERT_EQ(tts_kx_ParamDB_AddPublicParam(&db, 1, 0, nullptr), 0);
  // One current and one factory pair make 4 + 8 + 8 = 20 bytes; the third row below passes 19 of
  // them. The last row claims 65535 pairs of each kind, 1048564 bytes in all, and has 12.
  auto full = Buffer({{1, 5}}, {{1, 6}});
  struct Row {
    const char *what;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"empty", {}},
      {"half a header", {1, 0}},
      {"one byte short", std::vector<unsigned char>(full.begin(), full.end() - 1)},
      {"counts far past the end", {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 5, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    // Copy to an exact-size heap block so a read past it is caught.
    std::vector<unsigned char> exact(r.bytes);
    // data() of an empty vector may be null, and a null buffer gives KX_OOC_ARGUMENT instead. The
    // empty row therefore passes a real pointer with size 0.
    EXPECT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&db, exact.empty() ? full.data() : exact.data(),
                                              (TAMR_U32)exact.size()),
              KX_OOC_DATA)
        << r.what;
    // The last row holds one whole pair setting item 1 to 5. The value staying 0 shows that the
    // size is judged before any pair is applied.
    EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 0u) << r.what;
  }
  EXPECT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&db, nullptr, 4), KX_OOC_ARGUMENT);
  // Extra bytes after the pairs are ignored.
  full.push_back(0xee);
  EXPECT_EQ(tts_kx_ParamDB_LoadBinaryBuffer(&db, full.data(), (TAMR_U32)full.size()), 0);
  // With both kinds of pair present, the current pair's 5 ends up as the current value, not the
  // factory pair's 6.
  EXPECT_EQ(tts_kx_ParamDB_GetParam(&db, 1), 5u);
}

TEST(ParamDBFaultSweep, BuildFetchAndLoadAll) {
  // Every step may fail, so the first error code is kept, later steps are skipped, and the
  // clean-up at the end runs for whatever was built.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    ParamDB *db = nullptr;
    int code = tts_kx_PNEW_ParamDB_Con(&alloc, &alloc, &db);
    // Nothing else has been created yet, so there is nothing to release.
    if (code != 0) return (TAMR_ERROR)code;
    // 12 items pass the list's first capacity of 10.
    for (TAMR_U32 id = 1; id <= 12 && code == 0; ++id) code = tts_kx_ParamDB_AddPublicParam(db, id, id * 10, nullptr);
    void *buffer = nullptr;
    TAMR_U32 size = 0;
    if (code == 0) code = tts_kx_ParamDB_FetchBinaryBuffer(db, &buffer, &size);
    ParamDB *copy = nullptr;
    if (code == 0) code = tts_kx_PNEW_ParamDB_Con(&alloc, &alloc, &copy);
    if (code == 0) code = tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(copy, buffer, size);
    TAMR_U32 *ids = nullptr;
    TAMR_U32 count = 0;
    if (code == 0) code = tts_kx_ParamDB_FetchAllParams(copy, &ids, &count);
    if (code == 0) {
      // EXPECT rather than ASSERT, because a failing ASSERT does a plain return, which a lambda
      // with a return value cannot contain.
      EXPECT_EQ(count, 12u);
    }
    // After an earlier failure ids, buffer and copy can still be null, so these release calls have
    // to accept null.
    tts_kx_ParamDB_ReturnAllParams(db, ids);
    tts_kx_ParamDB_ReturnBinaryBuffer(db, buffer);
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, copy), 0);
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, db), 0);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
