// Sample vectors and the half-band down-sampler: the vector operations'
// edge cases, allocation failures, the filter ring, and the decimation's
// gain, anti-aliasing and cascade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/waveform/dsp/downsample.h"
#include "backend/waveform/dsp/vect.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;

constexpr double kPi = 3.14159265358979323846;

// A vector of the given values; tags 1, 2, 3 ... unless given.
Vect *Make(KxHeap *heap, const std::vector<TAMR_S32> &values, const std::vector<uint8_t> &tags = {}) {
  // Create leaves the length at 0, so it has to be set below once the elements are filled. Default
  // tags wrap at eight bits: element 255 of a longer vector gets tag 0. Given tags must be at
  // least as many as the values. The caller removes the vector.
  Vect *v = tts_kx_Vect__Create(heap, (TAMR_U32)values.size());
  for (size_t i = 0; i < values.size(); ++i)
    v->elements[i] = ESmpl{values[i], tags.empty() ? (uint8_t)(i + 1) : tags[i]};
  v->length = (TAMR_U32)values.size();
  return v;
}

std::vector<TAMR_S32> Values(const Vect *v) {
  std::vector<TAMR_S32> out;
  for (TAMR_U32 i = 0; i < v->length; ++i) out.push_back(v->elements[i].value);
  return out;
}

// The tags are widened to int, since a failed comparison would otherwise print them as characters.
std::vector<int> Tags(const Vect *v) {
  std::vector<int> out;
  for (TAMR_U32 i = 0; i < v->length; ++i) out.push_back(v->elements[i].tag);
  return out;
}

TEST(Vect, CreateClearResetAndState) {
  TestHeap heap;
  Vect *v = tts_kx_Vect__Create(heap.Engine(), 4);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->samplingRate, 22050);
  EXPECT_EQ(v->capacity, 4u);
  EXPECT_EQ(v->length, 0u);
  // Query 2 answers 1 while the length is 0, and 0 further down once the length is 4.
  EXPECT_EQ(tts_kx_Vect__State(v, 2), 1);
  // The bound is the capacity and not the length: index 3 is written although the vector is still
  // empty.
  tts_kx_Vect__PutElement(v, 3, 99);
  tts_kx_Vect__PutElement(v, 4, 98);  // beyond the capacity: ignored
  v->length = 4;
  EXPECT_EQ(v->elements[3].value, 99);
  EXPECT_EQ(tts_kx_Vect__State(v, 0), 1);
  EXPECT_EQ(tts_kx_Vect__State(v, 2), 0);
  EXPECT_EQ(tts_kx_Vect__State(v, 3), 0);
  // Reset zeroes the values and keeps the length, while Clear below drops the length to 0.
  tts_kx_Vect__Reset(v);
  EXPECT_EQ(v->length, 4u);
  EXPECT_EQ(v->elements[3].value, 0);
  tts_kx_Vect__Clear(v);
  EXPECT_EQ(v->length, 0u);
  // Remove takes the address of the pointer and nulls it, so a second call finds null and does
  // nothing. A null address is accepted too.
  tts_kx_Vect__Remove(&v);
  EXPECT_EQ(v, nullptr);
  tts_kx_Vect__Remove(&v);
  tts_kx_Vect__Remove(nullptr);
}

TEST(Vect, AllocationFailuresLeaveNothingBehind) {
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    Vect *v = tts_kx_Vect__Create(heap.Engine(), 8);
    if (v == nullptr) return 0x8100200a;
    Vect *d = tts_kx_Vect__Dup(v);
    // The growth is tried even when Dup has failed, so v goes through it on both paths.
    const int grown = tts_kx_Vect__Resize(v, 100);
    const TAMR_ERROR e = d == nullptr || grown == 0 ? 0x8100200a : 0;
    if (grown == 0) {
      // A failed growth leaves the vector empty, capacity 0.
      EXPECT_EQ(v->capacity, 0u);
      EXPECT_EQ(v->elements, nullptr);
    }
    // Both removals run on every path from here: d may be null, and after a failed growth v still
    // exists as a vector without elements.
    tts_kx_Vect__Remove(&d);
    tts_kx_Vect__Remove(&v);
    return e;
  });
  EXPECT_EQ(tts_kx_Vect__Resize(nullptr, 3), 0);
}

TEST(Vect, OverlapAddOfFiveOntoTen) {
  TestHeap heap;
  Vect *v = Make(heap.Engine(), {0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  Vect *w = Make(heap.Engine(), {1, 2, 3, 4, 5}, {101, 102, 103, 104, 105});
  // Half of w, 5 / 2 = 2 elements, overlaps the end of v, so the new length is 10 + 5 - 2 = 13.
  // The sums are 80 + 1 and 90 + 2; then 3, 4 and 5 are appended.
  EXPECT_EQ(tts_kx_Vect__OLA(v, w), 13u);
  EXPECT_EQ(Values(v), (std::vector<TAMR_S32>{0, 10, 20, 30, 40, 50, 60, 70, 81, 92, 3, 4, 5}));
  // h = 2 overlapped elements: the first (5 - 1) / 4 = 1 keeps v's tag.
  EXPECT_EQ(Tags(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 102, 103, 104, 105}));
  Vect *empty = tts_kx_Vect__Create(heap.Engine(), 0);
  // With an empty target there is nothing to overlap: w is taken over whole, and the answer is 1,
  // not the new length 5.
  EXPECT_EQ(tts_kx_Vect__OLA(empty, w), 1u);
  EXPECT_EQ(Values(empty), Values(w));
  // OLAEnd: onto the last 5, the first 2 keep v's tags, length unchanged.
  tts_kx_Vect__OLAEnd(v, w);
  EXPECT_EQ(v->length, 13u);
  // The last five elements start at index 8: 81 + 1, 92 + 2, 3 + 3, 4 + 4 and 5 + 5.
  EXPECT_EQ(Values(v), (std::vector<TAMR_S32>{0, 10, 20, 30, 40, 50, 60, 70, 82, 94, 6, 8, 10}));
  EXPECT_EQ(Tags(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 102, 103, 104, 105}));
  // A source longer than the target adds only where they overlap.
  Vect *shortV = Make(heap.Engine(), {1, 1});
  tts_kx_Vect__OLAEnd(shortV, w);
  // The ends are aligned, so the last two elements of w are the ones added: 1 + 4 and 1 + 5.
  EXPECT_EQ(Values(shortV), (std::vector<TAMR_S32>{5, 6}));
  tts_kx_Vect__Remove(&shortV);
  tts_kx_Vect__Remove(&empty);
  tts_kx_Vect__Remove(&w);
  tts_kx_Vect__Remove(&v);
}

TEST(Vect, CutMovesTheRunInside) {
  TestHeap heap;
  Vect *v = Make(heap.Engine(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // It starts with capacity 0 and is reused for every row, so Cut has to grow it and also replace
  // what the row before left.
  Vect *out = tts_kx_Vect__Create(heap.Engine(), 0);
  // n is the number of elements to cut and p the position the run is placed around.
  struct Row {
    TAMR_S32 n, p;
    std::vector<TAMR_S32> expected;
  };
  // With even n the run starts at p - n / 2, then is moved to lie within the vector. For n 4 and p
  // 9 that is 7, which becomes 10 - 4 = 6, so 6 ... 9 go.
  const Row rows[] = {
      {4, 5, {0, 1, 2, 7, 8, 9}},                    // run 3 ... 6 around p
      {4, 0, {4, 5, 6, 7, 8, 9}},                    // would start before 0: the first 4
      {4, 9, {0, 1, 2, 3, 4, 5}},                    // would end past the end: the last 4
      {3, -20, {3, 4, 5, 6, 7, 8, 9}},
      {0, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},        // nothing cut: a copy
      {10, 5, {}},                                   // everything
  };
  for (const Row &r : rows) {
    ASSERT_EQ(tts_kx_Vect__Cut(v, out, r.n, r.p), 1);
    EXPECT_EQ(Values(out), r.expected) << "n " << r.n << " p " << r.p;
  }
  tts_kx_Vect__Remove(&out);
  tts_kx_Vect__Remove(&v);
}

TEST(Vect, SlicesReverseInsertConcatAndCopy) {
  TestHeap heap;
  KxHeap *h = heap.Engine();
  Vect *v = Make(h, {10, 11, 12, 13, 14});
  tts_kx_Vect__Reverse(v);
  EXPECT_EQ(Values(v), (std::vector<TAMR_S32>{14, 13, 12, 11, 10}));  // the middle stays
  tts_kx_Vect__Reverse(v);

  // Both bounds are inclusive: indices 1 to 4 in steps of 2 are 1 and 3.
  Vect *s = tts_kx_Vect__GetSlice(v, 1, 4, 2);
  EXPECT_EQ(Values(s), (std::vector<TAMR_S32>{11, 13}));
  tts_kx_Vect__Remove(&s);
  // Step -1 walks the same kind of range from its upper end, here indices 3, 2, 1.
  s = tts_kx_Vect__GetSlice(v, 1, 3, -1);
  EXPECT_EQ(Values(s), (std::vector<TAMR_S32>{13, 12, 11}));
  tts_kx_Vect__Remove(&s);
  // The refused cases answer null: a step of 0 or below -1, a start after the end, and an end of 5
  // where the last index is 4.
  EXPECT_EQ(tts_kx_Vect__GetSlice(v, 1, 3, 0), nullptr);
  EXPECT_EQ(tts_kx_Vect__GetSlice(v, 1, 3, -2), nullptr);
  EXPECT_EQ(tts_kx_Vect__GetSlice(v, 3, 1, 1), nullptr);
  EXPECT_EQ(tts_kx_Vect__GetSlice(v, 1, 5, 1), nullptr);

  Vect *f = Make(h, {7});
  // The old content {7} is replaced, and the vector grows from one element to three.
  tts_kx_Vect__FillSlice(f, v, 2, 4, 1);
  EXPECT_EQ(Values(f), (std::vector<TAMR_S32>{12, 13, 14}));
  tts_kx_Vect__FillSlice(f, v, 2, 5, 1);  // refused: unchanged
  EXPECT_EQ(Values(f), (std::vector<TAMR_S32>{12, 13, 14}));

  Vect *out = tts_kx_Vect__Create(h, 1);
  // The position is the index the inserted run begins at, here right after the 10. A position past
  // the end, such as 99 below, appends, and a null insert gives a plain copy of v.
  ASSERT_EQ(tts_kx_Vect__Insert(v, f, out, 1), 1);
  EXPECT_EQ(Values(out), (std::vector<TAMR_S32>{10, 12, 13, 14, 11, 12, 13, 14}));
  ASSERT_EQ(tts_kx_Vect__Insert(v, f, out, 99), 1);
  EXPECT_EQ(Values(out), (std::vector<TAMR_S32>{10, 11, 12, 13, 14, 12, 13, 14}));
  ASSERT_EQ(tts_kx_Vect__Insert(v, nullptr, out, 1), 1);
  EXPECT_EQ(Values(out), Values(v));

  // The answer is the number of elements appended, not the new length 8.
  EXPECT_EQ(tts_kx_Vect__Concat(f, v), 5u);
  EXPECT_EQ(Values(f), (std::vector<TAMR_S32>{12, 13, 14, 10, 11, 12, 13, 14}));
  // Source and target are the same vector, so its storage and length may change during the call.
  // Exactly the old five elements have to be appended.
  EXPECT_EQ(tts_kx_Vect__Concat(v, v), 5u);
  EXPECT_EQ(Values(v), (std::vector<TAMR_S32>{10, 11, 12, 13, 14, 10, 11, 12, 13, 14}));

  // A rate other than the 22050 of a new vector shows that Copy carries the rate along with the
  // elements.
  tts_kx_Vect__SetSamplingRate(v, 11025);
  ASSERT_EQ(tts_kx_Vect__Copy(out, v), 1);
  EXPECT_EQ(out->samplingRate, 11025);
  EXPECT_EQ(Values(out), Values(v));
  Vect *d = tts_kx_Vect__Dup(v);
  EXPECT_EQ(d->capacity, v->capacity);
  EXPECT_EQ(Values(d), Values(v));
  for (Vect **p : {&d, &out, &f, &v}) tts_kx_Vect__Remove(p);
}

TEST(Downsample, FilterTypesRingAndResize) {
  TestHeap heap;
  KxHeap *h = heap.Engine();
  Downsample *ds = tts_kx_Downsample__Generate(h, 0);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->order, 7u);
  EXPECT_EQ(ds->pairCount, 4u);
  // nextIndex gives the following cell of the filter ring, which has order + 1 = 8 cells, so cell
  // 7 leads back to 0.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ds->nextIndex[i], (i + 1) % 8);
  EXPECT_EQ(ds->coefficients[3], 20531);
  // Growing the order: the ring cycles through order + 1 cells, new
  // coefficients are 0 and the old ones stay.
  ASSERT_EQ(tts_kx_Downsample__Resize(ds, 11), 1);
  EXPECT_EQ(ds->pairCount, 6u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ds->nextIndex[i], (i + 1) % 12);
  // modIndex covers two turns of the ring, so the sum of two cell numbers can be looked up without
  // a division: entry 13 is 1.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(ds->modIndex[i], i % 12);
  EXPECT_EQ(ds->coefficients[0], -1461);
  EXPECT_EQ(ds->coefficients[11], 0);
  tts_kx_Downsample__ResetStates(ds);
  // Twelve calls go once round the twelve cells, which brings the position back to 0.
  for (int i = 0; i < 12; ++i) tts_kx_Downsample__InterpolateBetweenTwoSamples(ds, i);
  EXPECT_EQ(ds->position, 0u);
  // Index 13 lies beyond the order 11, so setting it raises the order to 13.
  tts_kx_Downsample__SetCoeff(ds, 13, 5);
  EXPECT_EQ(ds->order, 13u);
  EXPECT_EQ(ds->coefficients[13], 5);

  Downsample *copy = tts_kx_Downsample__Create(h);
  ASSERT_EQ(tts_kx_Downsample__Copy(copy, ds), 1);
  EXPECT_EQ(copy->order, 13u);
  EXPECT_EQ(copy->coefficients[13], 5);
  tts_kx_Downsample__Empty(copy);
  EXPECT_EQ(copy->coefficients, nullptr);
  // A filter without coefficients answers 0 instead of reading its tables.
  EXPECT_EQ(tts_kx_Downsample__InterpolateBetweenTwoSamples(copy, 7), 0);

  // Orders by filter type. An order of 25 means 26 coefficients and so 13 pairs.
  const TAMR_U32 orders[4] = {7, 25, 5, 3};
  for (TAMR_U32 type = 0; type < 4; ++type) {
    Downsample *g = tts_kx_Downsample__Generate(h, type);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->order, orders[type]);
    EXPECT_EQ(g->pairCount, (orders[type] + 1) / 2);
    tts_kx_Downsample__Remove(&g);
  }
  // The types end at 3.
  EXPECT_EQ(tts_kx_Downsample__Generate(h, 4), nullptr);
  EXPECT_EQ(tts_kx_Downsample__Resize(nullptr, 3), 0);
  tts_kx_Downsample__Remove(&copy);
  tts_kx_Downsample__Remove(&ds);
}

TEST(Downsample, GenerateSurvivesFailedAllocations) {
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    // Type 1 has the highest order of the four, 25. A null answer leaves the caller nothing to
    // remove.
    Downsample *ds = tts_kx_Downsample__Generate(heap.Engine(), 1);
    if (ds == nullptr) return 0x8100200a;
    tts_kx_Downsample__Remove(&ds);
    return 0;
  });
}

// The frequency is in cycles per sample, so no sampling rate is needed and 0.5 is the highest that
// can be represented.
std::vector<TAMR_S32> Tone(double cyclesPerSample, double amplitude, int n) {
  std::vector<TAMR_S32> v(n);
  for (int i = 0; i < n; ++i) v[i] = (TAMR_S32)std::lround(amplitude * std::sin(2 * kPi * cyclesPerSample * i));
  return v;
}

// The end index is exclusive. Callers pass an inner range so that the disturbed outputs at the
// ends of a filtered vector do not count.
double Peak(const Vect *v, TAMR_U32 from, TAMR_U32 to) {
  double p = 0;
  for (TAMR_U32 i = from; i < to; ++i) p = std::max(p, std::fabs((double)v->elements[i].value));
  return p;
}

TEST(Downsample, DecimationKeepsTheBandAndRejectsTheAliases) {
  TestHeap heap;
  KxHeap *h = heap.Engine();
  Downsample *ds = tts_kx_Downsample__Generate(h, 0);
  // A constant: every inner output is (centre + taps) / 2, the taps being
  // the pair sums times the coefficients as Q15 fractions.
  Vect *dc = Make(h, std::vector<TAMR_S32>(64, 10000));
  Vect *half = tts_kx_Downsample__Vector(ds, dc, 0, 63);
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->length, 32u);
  // The expected 9820 means the taps add up to about 9640, since (10000 + 9640) / 2 = 9820. Four
  // outputs at each end are left out.
  for (TAMR_U32 i = 4; i < 28; ++i) EXPECT_EQ(half->elements[i].value, 9820) << i;
  EXPECT_EQ(half->elements[5].tag, dc->elements[10].tag);  // output i carries w[2i]'s tag
  tts_kx_Vect__Remove(&half);

  // A tone well inside the new band passes; one above it is attenuated.
  Vect *low = Make(h, Tone(0.03, 10000, 400));
  // Halving the rate leaves room for input frequencies up to 0.25 cycles per sample. 0.42 would
  // become 0.84 per output sample and fold back to 0.16, inside the new band, so the filter has to
  // weaken it first.
  Vect *high = Make(h, Tone(0.42, 10000, 400));
  Vect *lowHalf = tts_kx_Downsample__Vector(ds, low, 0, 399);
  Vect *highHalf = tts_kx_Downsample__Vector(ds, high, 0, 399);
  // The factor 0.98 is close to the gain of the constant above, 9820 / 10000.
  EXPECT_NEAR(Peak(lowHalf, 20, 180), 10000 * 0.98, 300);
  EXPECT_LT(Peak(highHalf, 20, 180), 10000 * 0.25);

  // Into an existing vector: as many outputs as it holds, growing it.
  Vect *out = tts_kx_Vect__Create(h, 2);
  // The length set here limits the outputs kept. The region 100 ... 199 would give 50, which is
  // what the capacity grows to at least, but the length stays 2.
  out->length = 2;
  tts_kx_Downsample__VectorNC(ds, low, out, 100, 199);
  EXPECT_EQ(out->length, 2u);
  EXPECT_GE(out->capacity, 50u);
  Vect *fresh = tts_kx_Downsample__Vector(ds, low, 100, 199);
  EXPECT_EQ(out->elements[1].value, fresh->elements[1].value);
  // Refused regions answer null: index 400 is one past the last, and 10 ... 5 runs backwards.
  EXPECT_EQ(tts_kx_Downsample__Vector(ds, low, 10, 400), nullptr);
  EXPECT_EQ(tts_kx_Downsample__Vector(ds, low, 10, 5), nullptr);
  for (Vect **p : {&fresh, &out, &lowHalf, &highHalf, &low, &high, &dc}) tts_kx_Vect__Remove(p);
  tts_kx_Downsample__Remove(&ds);
}

TEST(Downsample, CascadeReturnsTheRegionAtTheLowerRate) {
  TestHeap heap;
  KxHeap *h = heap.Engine();
  // Three halvings turn 0.01 cycles per sample into 0.08, still far below the limit of 0.5, so the
  // tone should survive every stage.
  Vect *w = Make(h, Tone(0.01, 12000, 800));
  // With no stages the result is the region itself, 100 elements at the full rate.
  Vect *same = tts_kx_Downsample__CascadeVector(0, w, 100, 199);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->length, 100u);
  EXPECT_EQ(same->elements[0].value, w->elements[100].value);
  for (TAMR_U32 n = 1; n <= 3; ++n) {
    // The region has 200 elements of w on either side, so the filters have real samples around it.
    // Its 400 elements become 200, 100 and 50.
    Vect *c = tts_kx_Downsample__CascadeVector(n, w, 200, 599);
    ASSERT_NE(c, nullptr) << n;
    ASSERT_EQ(c->length, 400u >> n) << n;
    // Output i stands for w[200 + i 2^n]; the filters' gains stay near 1.
    for (TAMR_U32 i = 0; i < c->length; ++i)
      ASSERT_NEAR(c->elements[i].value, w->elements[200 + (i << n)].value, 900) << "stages " << n << " i " << i;
    tts_kx_Vect__Remove(&c);
  }
  // At the start of w the margin is what lies before the region.
  Vect *edge = tts_kx_Downsample__CascadeVector(2, w, 3, 402);
  ASSERT_NE(edge, nullptr);
  // Only three elements lie before the region, yet the result still has the full 400 / 4 = 100
  // elements.
  EXPECT_EQ(edge->length, 100u);
  tts_kx_Vect__Remove(&edge);
  // The region is valid here, so it is the stage count 4 that is refused. The next call has a
  // valid count, but its end 800 is past the last index 799.
  EXPECT_EQ(tts_kx_Downsample__CascadeVector(4, w, 0, 99), nullptr);
  EXPECT_EQ(tts_kx_Downsample__CascadeVector(1, w, 0, 800), nullptr);
  tts_kx_Vect__Remove(&same);
  tts_kx_Vect__Remove(&w);
}

}  // namespace
