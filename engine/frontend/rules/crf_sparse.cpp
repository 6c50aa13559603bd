// Open-addressing hash map from u32 keys to u32 values (two flag bits a
// bucket, triangular probing, in-place rebuilds), the sparse weight array
// over it, and the 16.16 vector helpers.
#include "frontend/rules/crf_support.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Stores 32-bit keys and values in a hash table and lays a sparse array of 16.16 weights over it.
// Lookup and insertion walk the same probe path from the key's hash. A deletion just marks its
// bucket, which keeps paths running through it intact, and a rebuild drops the marks. A bucket
// number holds until the next rebuild, which an insertion can start. The vector helpers at the end
// are separate from the map and work on plain arrays.
inline TAMR_U32 hlp_Hash(TAMR_U32 k) {
  TAMR_U32 h = k + ~(k << 15);
  h ^= h >> 10;
  h += h << 3;
  h ^= h >> 6;
  h += ~(h << 11);
  h ^= h >> 16;
  return h;
}

inline TAMR_U32 hlp_FlagWords(TAMR_U32 buckets) { return buckets < 16 ? 1 : buckets >> 4; }
// Sixteen buckets share a word: bucket 21 is in word 1 at bits 10 and 11.
inline TAMR_U32 hlp_Shift(TAMR_U32 i) { return (i & 0xFu) << 1; }
inline bool hlp_IsEmpty(const TAMR_U32 *f, TAMR_U32 i) { return (f[i >> 4] >> hlp_Shift(i)) & 2; }
inline bool hlp_IsDel(const TAMR_U32 *f, TAMR_U32 i) { return (f[i >> 4] >> hlp_Shift(i)) & 1; }
inline bool hlp_IsEither(const TAMR_U32 *f, TAMR_U32 i) { return (f[i >> 4] >> hlp_Shift(i)) & 3; }
inline void hlp_SetEmptyFalse(TAMR_U32 *f, TAMR_U32 i) { f[i >> 4] &= ~(2u << hlp_Shift(i)); }
inline void hlp_SetBothFalse(TAMR_U32 *f, TAMR_U32 i) { f[i >> 4] &= ~(3u << hlp_Shift(i)); }
inline void hlp_SetDelTrue(TAMR_U32 *f, TAMR_U32 i) { f[i >> 4] |= 1u << hlp_Shift(i); }

// Smallest power of two not below n (n >= 1).
TAMR_U32 hlp_RoundUp(TAMR_U32 n) {
  // Taking 1 off first keeps exact powers: 8 becomes 7 and returns 8, while 5 becomes 4, fills to
  // 7 and also returns 8.
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

}  // namespace

TAMR_ERROR tts_kx_kh_init_32(RsrcRecord *rsrc, KhMap32 **map) {
  *map = tts_kx_heap_New<KhMap32>(rsrc != nullptr ? rsrc->pHeap : nullptr);
  if (*map == nullptr) return KX_CRF_ERR_NO_MEMORY;
  (*map)->rsrc = rsrc;
  return 0;
}

void tts_kx_kh_destroy_32(KhMap32 *map) {
  if (map == nullptr) return;
  KxHeap *heap = map->rsrc->pHeap;
  tts_kx_heap_Free(heap, map->flags);
  tts_kx_heap_Free(heap, map->keys);
  tts_kx_heap_Free(heap, map->vals);
  tts_kx_heap_Free(heap, map);
}

void tts_kx_kh_clear_32(KhMap32 *map) {
  if (map == nullptr || map->flags == nullptr) return;
  // 0xAA sets each pair of bits to binary 10: empty, not deleted.
  tts_kx_cstdlib_memset(map->flags, 0xAA, (size_t)hlp_FlagWords(map->n_buckets) * sizeof(TAMR_U32));
  map->size = map->n_occupied = 0;
}

TAMR_U32 tts_kx_kh_get_32(const KhMap32 *map, TAMR_U32 key) {
  if (map->n_buckets == 0) return 0;
  const TAMR_U32 mask = map->n_buckets - 1;
  TAMR_U32 i = hlp_Hash(key) & mask;
  const TAMR_U32 last = i;
  TAMR_U32 step = 0;
  while (!hlp_IsEmpty(map->flags, i) && (hlp_IsDel(map->flags, i) || map->keys[i] != key)) {
    i = (i + (++step)) & mask;
    // Steps of 1, 2, 3 and so on reach every bucket of a power-of-two table before returning to
    // the start. This exit is needed when no bucket is empty, as with 4 keys in 4 buckets.
    if (i == last) return map->n_buckets;
  }
  return hlp_IsEither(map->flags, i) ? map->n_buckets : i;
}

int tts_kx_kh_resize_32(KhMap32 *map, TAMR_U32 buckets) {
  KxHeap *heap = map->rsrc->pHeap;
  // The mask needs a power of two. For 4 buckets the limit below is 14, so 3 live keys (12) can be
  // rebuilt, while 4 (16) return 0 with the map unchanged.
  buckets = buckets < 4 ? 4 : hlp_RoundUp(buckets);
  // Too small for the keys: nothing to do.
  if ((uint64_t)4 * map->size >= (uint64_t)3 * buckets + 2) return 0;
  const size_t flagBytes = (size_t)hlp_FlagWords(buckets) * sizeof(TAMR_U32);
  TAMR_U32 *flags = static_cast<TAMR_U32 *>(tts_kx_heap_Alloc(heap, flagBytes));
  if (flags == nullptr) return -1;
  tts_kx_cstdlib_memset(flags, 0xAA, flagBytes);
  if (map->n_buckets < buckets) {
    TAMR_U32 *keys = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, map->keys, (size_t)buckets * 4));
    if (keys == nullptr) {
      tts_kx_heap_Free(heap, flags);
      return -1;
    }
    // Stored at once, because the old block may be gone; if the second reallocation fails, the map
    // still works with its old bucket count.
    map->keys = keys;
    TAMR_U32 *vals = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, map->vals, (size_t)buckets * 4));
    if (vals == nullptr) {
      tts_kx_heap_Free(heap, flags);
      return -1;
    }
    map->vals = vals;
  }
  // Every live key moves to its place in the new table, displacing a live
  // key not moved yet, which then continues the same way.
  const TAMR_U32 mask = buckets - 1;
  for (TAMR_U32 j = 0; j < map->n_buckets; ++j) {
    if (hlp_IsEither(map->flags, j)) continue;
    TAMR_U32 key = map->keys[j];
    TAMR_U32 val = map->vals[j];
    // In the old flags this now means "moved", so neither this loop nor the swap below takes the
    // key again.
    hlp_SetDelTrue(map->flags, j);
    for (;;) {
      TAMR_U32 i = hlp_Hash(key) & mask;
      TAMR_U32 step = 0;
      while (!hlp_IsEmpty(flags, i)) i = (i + (++step)) & mask;
      hlp_SetEmptyFalse(flags, i);
      // The bound is tested first, since the old flags do not cover buckets added by growth. A key
      // still waiting in the target bucket is swapped out and placed in the next round.
      if (i < map->n_buckets && !hlp_IsEither(map->flags, i)) {
        const TAMR_U32 k = map->keys[i];
        map->keys[i] = key;
        key = k;
        const TAMR_U32 v = map->vals[i];
        map->vals[i] = val;
        val = v;
        hlp_SetDelTrue(map->flags, i);
      } else {
        map->keys[i] = key;
        map->vals[i] = val;
        break;
      }
    }
  }
  if (map->n_buckets > buckets) {
    // Shrinking cannot fail in a way that matters: a kept larger block works.
    TAMR_U32 *keys = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, map->keys, (size_t)buckets * 4));
    if (keys != nullptr) map->keys = keys;
    TAMR_U32 *vals = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, map->vals, (size_t)buckets * 4));
    if (vals != nullptr) map->vals = vals;
  }
  tts_kx_heap_Free(heap, map->flags);
  map->flags = flags;
  map->n_buckets = buckets;
  map->n_occupied = map->size;
  // With 8 buckets this is 26: a put at 6 occupied (24) goes ahead, one at 7 (28) rebuilds first.
  map->upper_bound = 3 * buckets + 2;
  return 0;
}

TAMR_U32 tts_kx_kh_put_32(KhMap32 *map, TAMR_U32 key, int *ret) {
  // Deleted buckets count here, as they lengthen the probes too. A map with counts of 0 passes the
  // test and gets its first 4 buckets.
  if ((uint64_t)4 * map->n_occupied >= map->upper_bound) {
    // n_buckets - 1 rounds back to the same size, a rebuild that just clears deleted marks;
    // n_buckets + 1 doubles it. With 16 buckets, 13 occupied and 5 live, 16 > 10 keeps 16.
    const int r = map->n_buckets > 2 * map->size ? tts_kx_kh_resize_32(map, map->n_buckets - 1)
                                                 : tts_kx_kh_resize_32(map, map->n_buckets + 1);
    if (r < 0) {
      *ret = -1;
      return map->n_buckets;
    }
  }
  const TAMR_U32 n = map->n_buckets;
  const TAMR_U32 mask = n - 1;
  TAMR_U32 i = hlp_Hash(key) & mask;
  TAMR_U32 x = n;
  if (hlp_IsEmpty(map->flags, i)) {
    x = i;
  } else {
    TAMR_U32 site = n;
    const TAMR_U32 last = i;
    TAMR_U32 step = 0;
    while (!hlp_IsEmpty(map->flags, i) && (hlp_IsDel(map->flags, i) || map->keys[i] != key)) {
      // The first deleted bucket is remembered, not taken at once: the key may still be present
      // further on and would then be stored twice.
      if (hlp_IsDel(map->flags, i) && site == n) site = i;
      i = (i + (++step)) & mask;
      if (i == last) {
        x = site;
        break;
      }
    }
    if (x == n) x = (hlp_IsEmpty(map->flags, i) && site != n) ? site : i;
  }
  if (hlp_IsEmpty(map->flags, x)) {
    map->keys[x] = key;
    hlp_SetBothFalse(map->flags, x);
    ++map->size;
    ++map->n_occupied;
    *ret = 1;
  } else if (hlp_IsDel(map->flags, x)) {
    map->keys[x] = key;
    hlp_SetBothFalse(map->flags, x);
    ++map->size;
    *ret = 2;
  } else {
    *ret = 0;
  }
  return x;
}

void tts_kx_kh_del_32(KhMap32 *map, TAMR_U32 bucket) {
  // The n_buckets result of a failed lookup is ignored here. n_occupied stays as it is, because a
  // deleted bucket still takes part in probing.
  if (bucket < map->n_buckets && !hlp_IsEither(map->flags, bucket)) {
    hlp_SetDelTrue(map->flags, bucket);
    --map->size;
  }
}

// ---- Sparse array ----

TAMR_ERROR tts_kx_sparray_init(RsrcRecord *rsrc, CrfSparse **array) {
  *array = nullptr;
  CrfSparse *a = tts_kx_heap_New<CrfSparse>(rsrc != nullptr ? rsrc->pHeap : nullptr);
  if (a == nullptr) return KX_CRF_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_kh_init_32(rsrc, &a->map);
  if (e != 0) {
    tts_kx_heap_Free(rsrc->pHeap, a);
    return e;
  }
  *array = a;
  return 0;
}

void tts_kx_sparray_free(CrfSparse *array) {
  if (array == nullptr) return;
  KxHeap *heap = array->map->rsrc->pHeap;
  tts_kx_kh_destroy_32(array->map);
  tts_kx_heap_Free(heap, array);
}

fix16 tts_kx_sparray_get(const CrfSparse *array, TAMR_U32 key) {
  const TAMR_U32 b = tts_kx_kh_get_32(array->map, key);
  return b == array->map->n_buckets ? 0 : (fix16)array->map->vals[b];
}

TAMR_ERROR tts_kx_sparray_set(CrfSparse *array, TAMR_U32 key, fix16 value) {
  if (value == 0) return 0;
  int ret = 0;
  const TAMR_U32 b = tts_kx_kh_put_32(array->map, key, &ret);
  if (ret < 0) return KX_CRF_ERR_NO_MEMORY;
  // The put fills in the key alone, so a new or reused bucket still needs its value.
  if (ret != 0) array->map->vals[b] = (TAMR_U32)value;
  return 0;
}

// ---- Vectors ----

fix16 *tts_kx_xvm_new(RsrcRecord *rsrc, TAMR_U32 n) {
  return static_cast<fix16 *>(tts_kx_heap_Alloc(rsrc->pHeap, (size_t)n * sizeof(fix16)));
}

void tts_kx_xvm_free(RsrcRecord *rsrc, fix16 *v) { tts_kx_heap_Free(rsrc->pHeap, v); }

CrfSparse *tts_kx_xvm_new_sparse(RsrcRecord *rsrc) {
  CrfSparse *a = nullptr;
  tts_kx_sparray_init(rsrc, &a);
  return a;
}

void tts_kx_xvm_free_sparse(CrfSparse *v) { tts_kx_sparray_free(v); }

void tts_kx_xvm_expma(fix16 *v, TAMR_U32 n, fix16 a) {
  for (TAMR_U32 i = 0; i < n; ++i) v[i] = tts_kx_fix16_sub(tts_kx_fix16_exp(v[i]), a);
}

void tts_kx_xvm_expma_cache(fix16 *v, TAMR_U32 n, fix16 a, fix16 *keys, fix16 *values) {
  for (TAMR_U32 i = 0; i < n; ++i) v[i] = tts_kx_fix16_sub(tts_kx_fix16_exp_cache(v[i], keys, values), a);
}

void tts_kx_xvm_scale(fix16 *v, TAMR_U32 n, fix16 factor) {
  for (TAMR_U32 i = 0; i < n; ++i) v[i] = tts_kx_fix16_mul(v[i], factor);
}

fix16 tts_kx_xvm_unit(fix16 *v, TAMR_U32 n) {
  fix16 sum = 0;
  for (TAMR_U32 i = 0; i < n; ++i) sum = tts_kx_fix16_add(sum, v[i]);
  // The sum is complete before the first element changes: 1.0 and 3.0 become 0.25 and 0.75, and
  // 4.0 is returned.
  for (TAMR_U32 i = 0; i < n; ++i) v[i] = tts_kx_fix16_div(v[i], sum);
  return sum;
}

const char *tts_kx_xvm_mode() { return "no-sse"; }
