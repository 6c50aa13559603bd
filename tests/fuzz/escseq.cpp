// Fuzz target: escape-sequence processing over arbitrary text, fed in
// pieces as the text parser feeds it (held-back sequences, more input on
// request, end of input). Checks that positions and pool offsets stay
// inside what was produced and that every allocation is returned.
//
// Input: byte 0 piece size (1 + b % 64); byte 1 flags (bit 0: readout
// settings and a reset before the first call, bit 1: the parser clears a
// block that made no progress instead of appending to it); then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_heap.h"
#include "platform/datac.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/pcreglue.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "streams/escseqs.h"
#include "streams/marker.h"
#include "tools/escd_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string &Form() {
  static const std::string form = kxtools::EscdBuilder::Standard().Form();
  return form;
}

struct Engine {
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  KX_CRITSEC_INTERFACE noLocks{};
  KxLockClass *locks = nullptr;
  KX_HRESOURCE h{};
  RsrcRecord *rec = nullptr;
  KX_HPCRE pcre{};
  bool pcreOpen = false;
  escseqs *proc = nullptr;
  datac *c = nullptr;

  bool Open() {
    if (tts_kx_critsec_cb_ClassOpen(&heap, nullptr, &noLocks, nullptr, &locks) != 0) return false;
    if (tts_kx_rsrc_Open(&heap, locks, nullptr, nullptr, &h) != 0) return false;
    tts_kx_InitRsrcFunction(h, &rec);
    if (tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc) != 0) return false;
    if (tts_kx_tamrek_pcre_ObjOpen(h, &pcre) != 0) return false;
    pcreOpen = true;
    if (tts_kx_tamrek_pcre_Init(pcre, 30, 50) != 0) return false;
    if (tts_kx_escseqs_ObjOpen(h, pcre, &proc, nullptr) != 0) return false;
    char type[8] = {0};
    zmitriff_reader *reader = nullptr;
    if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "escd", Form().data(), (TAMR_U32)Form().size(),
                                         type, 0x00020306, &reader) != 0)
      return false;
    TAMR_U32 size = 0;
    const void *data = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader, "ESCD", KX_RIFF_FIND_FROM_FIRST, &size, &data);
    if (e == 0) e = tts_kx_getESCDefs(proc->defs, reader, size, data);
    tts_kx_zmitriff_reader_ObjClose(reader);
    if (e != 0) return false;
    if (tts_kx_datac_ObjOpen(h, &c, 211) != 0) return false;
    const TAMR_U16 ids[] = {KX_ESCSEQS_BLOCK_IN, KX_ESCSEQS_BLOCK_TEXT, KX_ESCSEQS_BLOCK_MARKERS,
                            KX_ESCSEQS_BLOCK_POOL};
    const TAMR_U16 sizes[] = {1, 1, sizeof(IntMarkerT), 1};
    const TAMR_U16 quanta[] = {64, 64, 8, 16};
    for (int i = 0; i < 4; ++i)
      if (tts_kx_datac_RegisterBlock(c, ids[i], sizes[i], quanta[i]) != 0) return false;
    return tts_kx_escseqs_ProcessStart(proc, nullptr) == 0;
  }

  DatacBlockView *Block(TAMR_U16 id) {
    DatacBlockView *v = nullptr;
    tts_kx_datac_RequestBlock(c, id, 1, &v);
    Check(v != nullptr);
    return v;
  }

  // Empties the output text and markers, freeing the markers' extensions.
  void ClearOutput() {
    DatacBlockView *m = Block(KX_ESCSEQS_BLOCK_MARKERS);
    IntMarkerT *ms = static_cast<IntMarkerT *>(m->pBuffer);
    for (TAMR_U32 i = 0; i < m->u16Length; ++i) tts_kx_heap_Free(&heap, ms[i].ext);
    m->u16Length = 0;
    Block(KX_ESCSEQS_BLOCK_TEXT)->u16Length = 0;
  }

  ~Engine() {
    if (c) {
      ClearOutput();
      tts_kx_datac_ObjClose(c);
    }
    if (proc) tts_kx_escseqs_ObjClose(proc);
    if (pcreOpen) tts_kx_tamrek_pcre_ObjClose(pcre);
    if (rec && rec->pParamc) tts_kx_paramc_ObjClose(rec->pParamc);
    tts_kx_rsrc_Close(h);
    if (locks) tts_kx_critsec_cb_ClassClose(&locks);
  }
};

// Output of one call against what the processor has seen so far.
void CheckOutput(Engine &e, uint64_t fedTotal, uint64_t outTotal) {
  DatacBlockView *pool = e.Block(KX_ESCSEQS_BLOCK_POOL);
  DatacBlockView *mv = e.Block(KX_ESCSEQS_BLOCK_MARKERS);
  const char *pb = static_cast<const char *>(pool->pBuffer);
  const IntMarkerT *ms = static_cast<const IntMarkerT *>(mv->pBuffer);
  Check(mv->u16Length >= 1 && ms[0].type == MARKER_SYNC);
  for (TAMR_U32 i = 0; i < mv->u16Length; ++i) {
    const IntMarkerT &m = ms[i];
    Check((uint64_t)m.refPos + m.refLen <= fedTotal);
    Check(m.curPos <= outTotal);
    if (tts_kx_marker_HasStringArg(m.type) && m.arg.number != 0xFFFFFFFFu) {
      Check(m.arg.number < pool->u16Length);
      Check(std::memchr(pb + m.arg.number, 0, pool->u16Length - m.arg.number) != nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 20000) return 0;
  const size_t piece = 1 + data[0] % 64;
  const uint8_t flags = data[1];
  const unsigned char *text = data + 2;
  const size_t length = size - 2;
  kxfuzz::g_live = 0;
  {
    Engine e;
    if (!e.Open()) __builtin_trap();
    if (flags & 1) {
      tts_kx_paramc_ParamSetInt(e.rec->pParamc, "ppmarkersettypeofinput", 43);
      tts_kx_paramc_ParamSetStr(e.rec->pParamc, "ppmarkersetlang", "ger");
      tts_kx_escseqs_SetReset(e.proc);
    }
    size_t fed = 0;
    uint64_t fedTotal = 0, outTotal = 0;
    bool ended = false;
    for (int guard = 0; !ended && guard < 100000; ++guard) {
      DatacBlockView *in = e.Block(KX_ESCSEQS_BLOCK_IN);
      const size_t n = std::min(piece, length - fed);
      if (in->u16Length + n >= 0xFFFF - 64) break;
      if (n > 0) {
        DatacBlockView *v = nullptr;
        Check(tts_kx_datac_RequestBlock(e.c, KX_ESCSEQS_BLOCK_IN, (TAMR_U16)(in->u16Length + n + 1), &v) == 0);
        std::memcpy(static_cast<unsigned char *>(v->pBuffer) + v->u16Length, text + fed, n);
        v->u16Length = (TAMR_U16)(v->u16Length + n);
        fed += n;
        fedTotal += n;
      }
      in = e.Block(KX_ESCSEQS_BLOCK_IN);
      in->u32User = fed == length ? 1 : 0;
      const bool last = in->u32User != 0;
      const TAMR_U16 before = in->u16Length;
      const TAMR_ERROR rc = tts_kx_escseqs_Process(e.proc, e.c);
      if (rc == KX_ESCSEQ_ERR_INCOMPLETE) {
        Check(!last);
        continue;
      }
      if (rc != 0) break;  // block limits or a match too deep for the frame pool
      outTotal += e.Block(KX_ESCSEQS_BLOCK_TEXT)->u16Length;
      Check(outTotal <= fedTotal);
      CheckOutput(e, fedTotal, outTotal);
      e.ClearOutput();
      ended = last;
      in = e.Block(KX_ESCSEQS_BLOCK_IN);
      if ((flags & 2) && in->u16Length == before && e.proc->skipToTerminator) {
        // The parser gives up on a block that made no progress.
        in->u16Length = 0;
      }
    }
  }
  Check(kxfuzz::g_live == 0);
  return 0;
}
