// What the word-parser implementation benchmarks share: the word parser's
// blocks in a container, and one region's Normalize over them.
#ifndef KX_BENCH_BENCH_WPARSER_H
#define KX_BENCH_BENCH_WPARSER_H

#include <string>

#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "frontend/lingdb/preprocessing/pp_wordimpl.h"
#include "pp_env.h"

namespace wpbench {

// Sets up the container once and then lets a caller push many regions through one implementation.
// OpenBlocks registers the four blocks that NormalizeRegion fills or opens, so it must succeed
// first. Both return the first error and skip the remaining steps. The container stays with the
// caller, who closes it even after a failure.
inline TAMR_ERROR OpenBlocks(KX_HRESOURCE hRsrc, datac **container) {
  TAMR_ERROR e = tts_kx_datac_ObjOpen(hRsrc, container, KX_MOD_PP_WORD_PARSER);
  const TAMR_U16 blocks[][3] = {{WORDPAR_POOL_BLOCK, 1, WORDPAR_POOL_QUANTUM},
                                {WORDPAR_TEXT_BLOCK, 1, WORDPAR_TEXT_QUANTUM},
                                {WORDPAR_MARKER_BLOCK, sizeof(IntMarkerT), WORDPAR_MARKER_QUANTUM},
                                {WORDPAR_SCRATCH_BLOCK, 1, WORDPAR_TEXT_QUANTUM}};
  for (const auto &b : blocks)
    if (e == 0) e = tts_kx_datac_RegisterBlock(*container, b[0], b[1], b[2]);
  return e;
}

// `r` as the only region of the text block, normalised in word mode.
inline TAMR_ERROR NormalizeRegion(KX_HRESOURCE hRsrc, datac *container, const IWparserImpl *impl, KX_HSAFE h,
                                  const std::string &r, WordAlignList *words) {
  bed *text = nullptr, *marks = nullptr, *scratch = nullptr;
  // The length is also passed as TAMR_U16 below, so a region may hold at most 65,535 bytes. For
  // 120 bytes both markers span 0+120.
  const std::string m = std::to_string(r.size());
  TAMR_ERROR e =
      kxtest::PpFillBlocks(container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK, r,
                           kxtest::PpParseMarkers("16384@0+" + m + ">0:" + m + " 7i@0+" + m + ">0:" + m + "=2"),
                           nullptr);
  if (e == 0) e = tts_kx_bed_ObjOpen(hRsrc, container, WORDPAR_TEXT_BLOCK, &text, KX_MOD_PP_WORD_PARSER);
  if (e == 0) e = tts_kx_bed_ObjOpen(hRsrc, container, WORDPAR_MARKER_BLOCK, &marks, KX_MOD_PP_WORD_PARSER);
  if (e == 0) e = tts_kx_bed_ObjOpen(hRsrc, container, WORDPAR_SCRATCH_BLOCK, &scratch, KX_MOD_PP_WORD_PARSER);
  if (e == 0) e = tts_kx_bed_Goto(marks, 1);
  DatacBlockView *pool = nullptr;
  if (e == 0) e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
  // The container is reused between regions, so the pool is emptied here to keep earlier content
  // from building up.
  if (e == 0) pool->u16Length = 0;
  // Normalize takes a writable buffer; the copy keeps the caller's region intact for the next
  // iteration.
  std::string copy = r + std::string(1, '\0');
  TAMR_U16 inserted = 0;
  if (e == 0)
    e = impl->Normalize(h, copy.data(), (TAMR_U16)r.size(), (TAMR_U16)r.size(), text, marks, scratch, container, pool,
                        WORDPAR_POOL_BLOCK, &inserted, 1, nullptr, words);
  // Pointers start as null, so after a partial failure only the editors that were opened are
  // closed.
  for (bed *b : {text, marks, scratch})
    if (b != nullptr) tts_kx_bed_ObjClose(b);
  return e;
}

}  // namespace wpbench

#endif
