// Binary searches and the quicksorts of the engine's standard library layer.
// The sorts are not stable, and callers depend on the exact order in which
// each leaves equal elements, so each keeps its own partitioning scheme.
#include "platform/cstdlib.h"

namespace {

typedef uint64_t cstdlib_loc_SwapWord __attribute__((may_alias, aligned(1)));

// Exchanges two distinct, non-overlapping elements of size bytes.
void cstdlib_loc_Swap(unsigned char *a, unsigned char *b, size_t size) {
  if (a == b) return;
  while (size >= sizeof(uint64_t)) {
    uint64_t t = *reinterpret_cast<cstdlib_loc_SwapWord *>(a);
    *reinterpret_cast<cstdlib_loc_SwapWord *>(a) = *reinterpret_cast<cstdlib_loc_SwapWord *>(b);
    *reinterpret_cast<cstdlib_loc_SwapWord *>(b) = t;
    a += 8;
    b += 8;
    size -= 8;
  }
  for (; size != 0; --size, ++a, ++b) {
    unsigned char t = *a;
    *a = *b;
    *b = t;
  }
}

// Probes the lower middle of the current range; a failed probe leaves the
// range before or after it. *found gets the match; the returned index is the
// match, or the start of the final (empty) range, i.e. the insertion point.
size_t cstdlib_loc_BSearch(const void *key, const void *base, size_t count, size_t size, KxCompareFn compare,
                           const void **found) {
  const unsigned char *b = static_cast<const unsigned char *>(base);
  size_t lo = 0;
  size_t n = count;
  *found = nullptr;
  while (n > 0) {
    size_t half = (n - 1) / 2;
    const unsigned char *probe = b + (lo + half) * size;
    int c = compare(key, probe);
    if (c == 0) {
      *found = probe;
      return lo + half;
    }
    if (c < 0) {
      n = half;
    } else {
      lo += half + 1;
      n -= half + 1;
    }
  }
  return lo;
}

// Element access for the two byte-array sorts that share one skeleton.
struct cstdlib_loc_Array {
  unsigned char *base;
  size_t size;
  unsigned char *At(int64_t i) const { return base + static_cast<size_t>(i) * size; }
  void Swap(int64_t i, int64_t j) const {
    if (i != j) cstdlib_loc_Swap(At(i), At(j), size);
  }
};

// Postpones [pushLo, pushHi] until the current range *lo..*hi (when *more)
// is finished. With nothing to go on with, the postponed range is the next
// one at once. A full stack (never reached for 32-bit counts) finishes the
// current range through sortNow first, which keeps the same order.
template <int StackSize, typename SortNow>
void cstdlib_loc_Postpone(int64_t *loStack, int64_t *hiStack, int *top, int64_t *lo, int64_t *hi, bool *more,
                          int64_t pushLo, int64_t pushHi, SortNow sortNow) {
  if (!*more) {
    *lo = pushLo;
    *hi = pushHi;
    *more = true;
  } else if (*top < StackSize) {
    loStack[*top] = pushLo;
    hiStack[*top] = pushHi;
    ++*top;
  } else {
    sortNow(*lo, *hi);
    *lo = pushLo;
    *hi = pushHi;
  }
}

// Largest range that the sorts finish by selection.
constexpr int64_t cstdlib_loc_kCutoff = 8;

// Selection sort of [lo, hi]: the maximum (the first of equal maxima) goes
// to the end, repeatedly. cmp(i, j) compares elements i and j.
template <typename Cmp, typename Swp>
void cstdlib_loc_ShortSort(int64_t lo, int64_t hi, Cmp cmp, Swp swp) {
  while (hi > lo) {
    int64_t max = lo;
    for (int64_t p = lo + 1; p <= hi; ++p) {
      if (cmp(p, max) > 0) max = p;
    }
    if (max != hi) swp(max, hi);
    --hi;
  }
}

// Iterative quicksort with the middle element swapped to the front as the
// pivot and the larger part postponed on a fixed stack (smaller part first
// keeps the stack within log2 of the count).
template <int StackSize, typename Cmp, typename Swp>
void cstdlib_loc_QSortFrontPivot(int64_t lo, int64_t hi, Cmp cmp, Swp swp) {
  int64_t loStack[StackSize];
  int64_t hiStack[StackSize];
  int top = 0;
  for (;;) {
    int64_t n = hi - lo + 1;
    bool more = false;
    if (n <= cstdlib_loc_kCutoff) {
      cstdlib_loc_ShortSort(lo, hi, cmp, swp);
    } else {
      swp(lo + n / 2, lo);
      int64_t loguy = lo;
      int64_t higuy = hi + 1;
      for (;;) {
        do {
          ++loguy;
        } while (loguy <= hi && cmp(loguy, lo) <= 0);
        do {
          --higuy;
        } while (higuy > lo && cmp(higuy, lo) >= 0);
        if (higuy < loguy) break;
        swp(loguy, higuy);
      }
      swp(lo, higuy);

      // Parts [lo, higuy - 1] and [loguy, hi]; they are disjoint, so the
      // order in which they are finished does not change the result.
      int64_t pushLo, pushHi;
      bool push;
      if (higuy - 1 - lo >= hi - loguy) {
        push = lo + 1 < higuy;
        pushLo = lo;
        pushHi = higuy - 1;
        if (loguy < hi) {
          lo = loguy;
          more = true;
        }
      } else {
        push = loguy < hi;
        pushLo = loguy;
        pushHi = hi;
        if (lo + 1 < higuy) {
          hi = higuy - 1;
          more = true;
        }
      }
      if (push) cstdlib_loc_Postpone<StackSize>(loStack, hiStack, &top, &lo, &hi, &more, pushLo, pushHi,
                                                [&](int64_t l, int64_t h) {
                                                  cstdlib_loc_QSortFrontPivot<StackSize>(l, h, cmp, swp);
                                                });
    }
    if (more) continue;
    if (top == 0) return;
    --top;
    lo = loStack[top];
    hi = hiStack[top];
  }
}

}  // namespace

void *tts_kx_zmit_bsearch(const void *key, const void *base, size_t count, size_t size, KxCompareFn compare) {
  const void *found;
  cstdlib_loc_BSearch(key, base, count, size, compare, &found);
  return const_cast<void *>(found);
}

void *tts_kx_wzstdlib_bsearch(const void *key, const void *base, size_t count, size_t size, KxCompareFn compare,
                              TAMR_U32 *index) {
  const void *found;
  size_t at = cstdlib_loc_BSearch(key, base, count, size, compare, &found);
  if (index != nullptr) *index = static_cast<TAMR_U32>(at);
  return const_cast<void *>(found);
}

// Recursive quicksort around the middle element, which is followed by
// position while the scans exchange elements.
void tts_kx_zmit_qsort(void *base, size_t count, size_t size, KxCompareFn compare) {
  unsigned char *b = static_cast<unsigned char *>(base);
  while (count > 1 && size != 0) {
    const int64_t last = static_cast<int64_t>(count) - 1;
    int64_t mid = static_cast<int64_t>(count / 2);
    int64_t lo = 0;
    int64_t hi = last;
    auto at = [&](int64_t i) { return b + static_cast<size_t>(i) * size; };
    for (;;) {
      // The bounds only matter for a comparator that is not a consistent
      // order (the pivot itself always stops both scans otherwise).
      while (lo < last && compare(at(lo), at(mid)) < 0) ++lo;
      while (hi > 0 && compare(at(hi), at(mid)) > 0) --hi;
      if (hi > lo) {
        cstdlib_loc_Swap(at(lo), at(hi), size);
        if (lo == mid) {
          mid = hi;
        } else if (hi == mid) {
          mid = lo;
        }
        ++lo;
        --hi;
        if (lo < hi) continue;
      } else if (lo == hi) {
        ++lo;
        --hi;
      }
      break;
    }
    // Left part [0, hi], right part [lo, last]. They share an element when
    // the last exchange left lo == hi; then the left one must be finished
    // first. Disjoint parts may go in either order, so the smaller one is
    // sorted by the nested call to bound the recursion.
    bool leftNeeded = hi > 0;
    bool rightNeeded = lo < last;
    if (hi < lo && leftNeeded && rightNeeded && hi + 1 > last - lo + 1) {
      tts_kx_zmit_qsort(at(lo), static_cast<size_t>(last - lo + 1), size, compare);
      count = static_cast<size_t>(hi + 1);
      continue;
    }
    if (leftNeeded) tts_kx_zmit_qsort(b, static_cast<size_t>(hi + 1), size, compare);
    if (!rightNeeded) return;
    b = at(lo);
    count -= static_cast<size_t>(lo);
  }
}

void tts_kx_wzstdlib_qsort(void *base, TAMR_U32 count, TAMR_U32 size, KxCompareFn compare) {
  if (count <= 1 || size == 0) return;
  cstdlib_loc_Array a{static_cast<unsigned char *>(base), size};
  cstdlib_loc_QSortFrontPivot<30>(
      0, static_cast<int64_t>(count) - 1, [&](int64_t i, int64_t j) { return compare(a.At(i), a.At(j)); },
      [&](int64_t i, int64_t j) { a.Swap(i, j); });
}

void tts_kx_wzstdlib_iqsort(TAMR_U32 first, TAMR_U32 count, void *userData, KxCompareFn compare, KxSwapFn swap,
                            KxGetFn get) {
  if (count <= 1) return;
  int64_t lo = first;
  int64_t hi = lo + static_cast<int64_t>(count) - 1;
  if (hi > static_cast<int64_t>(UINT32_MAX)) return;  // indices beyond what get() can be asked for
  auto elem = [&](int64_t i) { return get(static_cast<TAMR_U32>(i), userData); };
  cstdlib_loc_QSortFrontPivot<32>(
      lo, hi, [&](int64_t i, int64_t j) { return compare(elem(i), elem(j)); },
      [&](int64_t i, int64_t j) {
        if (i != j) swap(elem(i), elem(j));
      });
}

// Iterative quicksort with a median-of-three pivot followed by position.
// The two ranges it goes on with share their boundary element.
void tts_kx_wzstdlib_udqsort(void *base, TAMR_U32 count, TAMR_U32 size, void *userData, KxCompareUdFn compare) {
  if (count <= 1 || size == 0) return;
  cstdlib_loc_Array a{static_cast<unsigned char *>(base), size};
  auto cmp = [&](int64_t i, int64_t j) { return compare(a.At(i), a.At(j), userData); };
  auto swp = [&](int64_t i, int64_t j) { a.Swap(i, j); };
  constexpr int kStack = 30;
  int64_t loStack[kStack];
  int64_t hiStack[kStack];
  int top = 0;
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count) - 1;
  for (;;) {
    int64_t n = hi - lo + 1;
    bool more = false;
    if (n <= cstdlib_loc_kCutoff) {
      cstdlib_loc_ShortSort(lo, hi, cmp, swp);
    } else {
      int64_t mid = lo + n / 2;
      if (cmp(mid, lo) < 0) swp(lo, mid);
      if (cmp(hi, mid) < 0) swp(mid, hi);
      if (cmp(mid, lo) < 0) swp(lo, mid);
      int64_t pivot = mid;
      int64_t loguy = lo + 1;
      int64_t higuy = hi - 1;
      for (;;) {
        // Bounded scans: the median of three stops them for any consistent
        // order; the bounds only guard a comparator that is not one.
        while (loguy < hi && cmp(loguy, pivot) < 0) ++loguy;
        while (higuy > lo && cmp(higuy, pivot) > 0) --higuy;
        if (loguy > higuy) break;
        if (loguy != higuy) {
          swp(loguy, higuy);
          if (pivot == loguy) {
            pivot = higuy;
          } else if (pivot == higuy) {
            pivot = loguy;
          }
        }
        ++loguy;
        --higuy;
        if (loguy > higuy) break;
      }
      int64_t pushLo, pushHi;
      bool push;
      if (higuy - lo > hi - loguy) {
        push = higuy > lo;
        pushLo = lo;
        pushHi = higuy;
        if (higuy > lo) {  // otherwise [higuy, hi] would be the whole range again
          lo = higuy;
          more = true;
        }
      } else {
        push = loguy < hi;
        pushLo = loguy;
        pushHi = hi;
        if (loguy < hi) {
          hi = loguy;
          more = true;
        }
      }
      if (push) cstdlib_loc_Postpone<kStack>(loStack, hiStack, &top, &lo, &hi, &more, pushLo, pushHi,
                                             [&](int64_t l, int64_t h) {
                                               tts_kx_wzstdlib_udqsort(a.At(l), static_cast<TAMR_U32>(h - l + 1), size,
                                                                       userData, compare);
                                             });
    }
    if (more) continue;
    if (top == 0) return;
    --top;
    lo = loStack[top];
    hi = hiStack[top];
  }
}

void tts_kx_TREENODE_Init(TREENODE *node, uintptr_t value) {
  node->word[0] = value;
  node->word[1] = value;
  node->word[2] = 0;
  node->word[3] = 0;
  node->word[4] = 0;
}
