// Reduction of internal result codes to the public set.
#include <gtest/gtest.h>

#include "core/errmap.h"

namespace {

struct MapCase {
  TAMR_ERROR in;
  TAMR_ERROR out;
};

TEST(ErrMap, ReducesToBitAndCause) {
  const MapCase cases[] = {
      {0x81202807, 0x80000807},  // engine object: stopped
      {0x8950200d, 0x8000000d},
      {0x89502009, 0x80000009},
      {0x84e0201c, 0x80000000},  // 0x01c is past the generic causes
      {0x7fffffff, 0},           // no failure bit
      {0x00000807, 0},
      {0, 0},
      {0x80000008, 0x80000008},  // already public
      {0x80002011, 0x80000011},  // made by the public layer itself
      {0x8000240e, 0x8000040e},
      {0x8000240f, 0x80000000},
      {0xffffe880, 0x80000880},  // every module and group bit set
      {0xfffff880, 0x80000000},  // cause 0x1880: bit 12 belongs to the cause
      {0xffffffff, 0x80000000},
  };
  for (const MapCase &c : cases) {
    EXPECT_EQ(tts_kx_zmit_MapTtsegErrToAPI(c.in), c.out) << std::hex << c.in;
  }
}

// The edges of every kept range, each with a module id and code group in
// the upper bits that the reduction must drop.
TEST(ErrMap, KeptRangesAndTheirEdges) {
  struct Edge {
    TAMR_U32 cause;
    bool kept;
  };
  const Edge edges[] = {
      {0x000, true},  {0x01b, true},  {0x01c, false}, {0x0ff, false}, {0x100, true},  {0x113, true},
      {0x114, false}, {0x1ff, false}, {0x200, true},  {0x201, false}, {0x2ff, false}, {0x300, true},
      {0x301, false}, {0x3ff, false}, {0x400, true},  {0x401, false}, {0x40d, false}, {0x40e, true},
      {0x40f, false}, {0x415, false}, {0x416, true},  {0x417, false}, {0x7ff, false}, {0x800, true},
      {0x807, true},  {0x80c, true},  {0x80d, false}, {0x87f, false}, {0x880, true},  {0x881, false},
      {0x1fff, false},
  };
  for (const Edge &e : edges) {
    TAMR_ERROR internal = tts_kx_err_Make(KX_MOD_COMPSTATS, 3, e.cause);
    TAMR_ERROR expected = e.kept ? 0x80000000u | e.cause : 0x80000000u;
    EXPECT_EQ(tts_kx_zmit_MapTtsegErrToAPI(internal), expected) << std::hex << e.cause;
    EXPECT_EQ(tts_kx_zmit_IsPublicCause(e.cause), e.kept) << std::hex << e.cause;
  }
}

TEST(ErrMap, PublicLayerCodesReduceToTheirPublicForms) {
  EXPECT_EQ(KX_ZMIT_ERR_INVALID_STATE, 0x80002011u);
  EXPECT_EQ(tts_kx_zmit_MapTtsegErrToAPI(KX_ZMIT_ERR_INVALID_STATE), KX_API_ERR_INVALID_STATE);
  EXPECT_EQ(tts_kx_zmit_MapTtsegErrToAPI(KX_ZMIT_ERR_STOPPED), KX_API_ERR_STOPPED);
  EXPECT_EQ(KX_API_ERR_STOPPED, 0x80000807u);
  EXPECT_EQ(KX_API_ERR_NO_CALLBACK, 0x80000880u);
  EXPECT_EQ(tts_kx_zmit_MapTtsegErrToAPI(KX_API_ERR_NO_CALLBACK), KX_API_ERR_NO_CALLBACK);
}

}  // namespace
