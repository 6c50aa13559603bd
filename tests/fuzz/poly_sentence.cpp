// Fuzz target of the polyphone synthesiser's sentence input: arbitrary unit
// and marker streams are linked, listed and concatenated unit by unit over
// the small builder font of poly_sentence.h (ids from 9 on are unknown).
// Input:
//   byte 0 the flag byte, byte 1 the phoneme count N (at most 24), then per
//   phoneme 5 bytes: the phoneme (0 mod 4: the pause '#'), two ids (mod 12),
//   the marker count (mod 4), plosive (bit 0) and duration (ms, bits 1-7),
//   then 9-byte markers: type index (into the list below), argument (u32),
//   and 4 bytes ignored.
// Nothing may be read or written outside the buffers, the output must not
// outgrow what the sentence can give, and every allocation must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/poly_join.h"
#include "poly_sentence.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/vfnt_builder.h"

namespace {

const TAMR_U32 kTypes[] = {MARKER_WORD,        MARKER_SYNC,          MARKER_INSERT_PAUSE, MARKER_PHONEME,
                           MARKER_SET_RATE_100, MARKER_SET_VOLUME_100, MARKER_INSERT_BOOKMARK};

struct Sink {
  PolyOutput out{};
  size_t samples = 0;
  static TAMR_ERROR Push(PolyOutput *o, const TAMR_S16 *, TAMR_U32 n) {
    static_cast<Sink *>(o->self)->samples += n;
    return 0;
  }
  static TAMR_ERROR Mark(PolyOutput *, MarkerT *, TAMR_S32) { return 0; }
};

void Put16(std::string &s, uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); }
void Put32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint8_t flags = data[0];
  const size_t n = data[1] % 25;
  if (size < 2 + 5 * n) return 0;
  std::string phon(1, (char)flags), ids, counts, plosives, durs, markers;
  const uint8_t *p = data + 2;
  for (size_t k = 0; k < n; ++k, p += 5) {
    phon += p[0] % 4 == 0 ? '#' : (char)('a' + p[0] % 26);
    Put32(ids, p[1] % 12);
    Put32(ids, p[2] % 12);
    Put16(counts, p[3] % 4);
    plosives += (p[4] & 1) ? 'P' : ' ';
    Put16(durs, (uint16_t)(p[4] >> 1));
  }
  phon += '\0';
  for (; p + 9 <= data + size; p += 9) {
    MarkerT m{};
    m.type = kTypes[p[0] % (sizeof kTypes / sizeof kTypes[0])];
    uint32_t arg;
    std::memcpy(&arg, p + 1, 4);
    m.arg.number = arg;
    markers.append(reinterpret_cast<const char *>(&m), sizeof m);
  }

  static const std::string font = kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec());
  kxtest::TestHeap heap;
  {
    kxtest::TestResource rsrc(heap);
    if (rsrc.OpenAll(nullptr) != 0) std::abort();
    PolyphoneLookup lookup{};
    if (tts_kx_psi_VFDat__loadMemory(&lookup, rsrc.Handle(), font.data(), (TAMR_U32)font.size(), "mem") != 0 ||
        tts_kx_psi_Lookup__InitFromDatFiles(&lookup, 1) != 0)
      std::abort();
    PolyCodecInfo info{};
    tts_kx_xi_CodecInfo__Default(&info);
    PolyConcat concat{};
    PolyDecoder decoder{};
    PolySegment segment{};
    PolyUnitList *list = nullptr;
    tts_kx_chi_DecodePolyphone__Construct__(&decoder);
    tts_kx_xi_Segment__Construct__(&segment);
    tts_kx_xi_Segment__Init(&segment, &info);
    if (tts_kx_rho_Concat__Create(&concat, heap.Engine(), &info) != 0 ||
        tts_kx_chi_DecodePolyphone__Create(&decoder, heap.Engine(), lookup.coder, lookup.coderBytes, &info) != 0 ||
        tts_kx_vu__fillUnitAndSubUnit__Init(&list, heap.Engine()) != 0)
      std::abort();

    const std::string *all[] = {&phon, &ids, &counts, &plosives, &durs, &markers};
    PolyInputBlocks blocks{};
    for (unsigned k = 0; k < KX_POLY_IN_BLOCKS; ++k) {
      blocks.data[k] = reinterpret_cast<const uint8_t *>(all[k]->data());
      blocks.bytes[k] = (TAMR_U32)all[k]->size();
    }
    PolyLinkedInput in{};
    Sink sink;
    sink.out.self = &sink;
    sink.out.pfPush = &Sink::Push;
    sink.out.pfMarker = &Sink::Mark;
    sink.out.volume = 80;
    sink.out.rate = sink.out.prevRate = 100 + (flags & 0x30) * 5;
    sink.out.waitSamples = 441;
    sink.out.log = rsrc.Log();
    if (tts_kx_eta_Synth_LinkMsgLayers(&in, heap.Engine(), &blocks) == 0) {
      if (in.markerBytesRead > markers.size()) std::abort();
      if (tts_kx_vu__fillUnitAndSubUnit__Begin(list, rsrc.Log(), &lookup, &in) == 0) {
        PolyProgress progress{};
        PolyJoinContext ctx{&concat, &decoder, &segment, &progress, &lookup, list, &in, &sink.out};
        const TAMR_U32 units = list->unitCount;
        for (TAMR_U32 k = 0; k < units; ++k) {
          sink.out.lastUnit = k + 1 == units;
          tts_kx_rho_concatenate(&ctx, sink.out.lastUnit);
        }
        // Each unit gives at most its samples, its joins, its silences and a wait.
        size_t bound = 0;
        for (TAMR_U32 k = 0; k < units; ++k)
          bound += (size_t)list->units[k].length + (size_t)list->units[k].pauseSamples + 441 + 2 * 660;
        if (sink.samples > bound) std::abort();
      }
      tts_kx_vu__fillUnitAndSubUnit__End(list);
    }
    tts_kx_eta_Synth_UnlinkMsgLayers(&in);
    tts_kx_vu__fillUnitAndSubUnit__Denit(&list);
    tts_kx_chi_DecodePolyphone__Delete(&decoder);
    tts_kx_rho_Concat__Delete(&concat);
    tts_kx_psi_VFDat__unloadData(&lookup);
  }
  if (heap.LiveBlocks() != 0) std::abort();
  return 0;
}
