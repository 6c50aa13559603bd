// Typed vectors of the polyphone synthesiser: creation, clearing and
// release in each element type, their failure codes, and the copy and
// clear helpers.
#include "backend/waveform/dsp/vect_typed.h"

#include <gtest/gtest.h>

#include "test_heap.h"

namespace {

// Takes one element type through a vector's whole life: create with room for 7, fill, clear,
// release, then the refusals. The order matters, because the clear that must fail needs the vector
// the release has emptied, and the last create needs a null pointer to show that a failure leaves
// it null. The code for clearing without elements is a parameter because it differs between types.
template <typename T, typename Create, typename Delete, typename Zero>
void Exercise(Create create, Delete del, Zero zero, TAMR_ERROR zeroWithout) {
  kxtest::TestHeap heap;
  KxTypedVect<T> v{};
  ASSERT_EQ(create(heap.Engine(), &v, 7), 0u);
  EXPECT_EQ(v.length, 7u);
  EXPECT_EQ(v.capacity, 7u);
  for (TAMR_U32 k = 0; k < 7; ++k) EXPECT_EQ(v.elements[k], 0) << "created zeroed";
  for (TAMR_U32 k = 0; k < 7; ++k) v.elements[k] = (T)(k + 1);
  // Length drops to 3 while capacity stays 7, so a clear that went by length would leave 4 to 7
  // standing in the last four elements.
  v.length = 3;
  EXPECT_EQ(zero(&v), 0u);
  for (TAMR_U32 k = 0; k < 7; ++k) EXPECT_EQ(v.elements[k], 0) << "the whole capacity";
  EXPECT_EQ(del(&v), 0u);
  EXPECT_EQ(v.elements, nullptr);
  EXPECT_EQ(v.length + v.capacity, 0u);
  EXPECT_EQ(zero(&v), zeroWithout);
  EXPECT_EQ(create(heap.Engine(), nullptr, 3), 0x8100200au);
  EXPECT_EQ(del(nullptr), 0x8100200au);
  heap.FailAt(1);
  EXPECT_EQ(create(heap.Engine(), &v, 3), 0x8100200au);
  EXPECT_EQ(v.elements, nullptr);
}

TEST(TypedVect, EveryElementType) {
  Exercise<TAMR_S32>(&tts_kx_vect_i_t__createVect, &tts_kx_vect_i_t__deleteVect, &tts_kx_vect_i_t__fillZero, 0x81002000);
  Exercise<TAMR_U32>(&tts_kx_vect_u_t__createVect, &tts_kx_vect_u_t__deleteVect, &tts_kx_vect_u_t__fillZero, 0x81002000);
  Exercise<TAMR_S16>(&tts_kx_vect_s_t__createVect, &tts_kx_vect_s_t__deleteVect, &tts_kx_vect_s_t__fillZero, 0x81002000);
  Exercise<TAMR_U16>(&tts_kx_vect_us_t__createVect, &tts_kx_vect_us_t__deleteVect, &tts_kx_vect_us_t__fillZero,
                     0x81002000);
  Exercise<int8_t>(&tts_kx_vect_c_t__createVect, &tts_kx_vect_c_t__deleteVect, &tts_kx_vect_c_t__fillZero, 0x81002000);
  // The one type whose clear reports 0x8100200a when there are no elements; the five above report
  // 0x81002000.
  Exercise<uint8_t>(&tts_kx_vect_uc_t__createVect, &tts_kx_vect_uc_t__deleteVect, &tts_kx_vect_uc_t__fillZero,
                    0x8100200a);
}

TEST(TypedVect, CopyAndClearHelpers) {
  TAMR_S32 a[4] = {1, -2, 3, -4}, b[4] = {};
  tts_kx_v_equ_i_t(b, a, 3);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 0) << "only n elements";
  tts_kx_v_zap_i_t(a, 2);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[2], 3);
  TAMR_S16 s[3] = {5, 6, 7};
  // The source's second element is also the first one written: the result must be 5, 5, 6, while a
  // plain forward copy would spread the 5 and give 5, 5, 5.
  tts_kx_v_equ_s_t(s + 1, s, 2);  // overlapping
  EXPECT_EQ(s[2], 6);
  int8_t c[2] = {-1, 1}, d[2] = {};
  tts_kx_v_equ_c_t(d, c, 2);
  EXPECT_EQ(d[0], -1);
  tts_kx_v_zap_c_t(d, 1);
  EXPECT_EQ(d[0], 0);
  uint8_t u[2] = {200, 100}, w[2] = {};
  tts_kx_v_equ_uc_t(w, u, 2);
  EXPECT_EQ(w[0], 200);
  tts_kx_v_zap_uc_t(w, 2);
  tts_kx_v_zap_s_t(s, 3);
  // These held 100 and 6 before the two clears.
  EXPECT_EQ(w[1] + s[2], 0);
}

}  // namespace
