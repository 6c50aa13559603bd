// Fuzz target of the phonetic-text rewriter: arbitrary text with
// SET_TYPE_OF_INPUT, SET_LANG, WORD and REF markers at arbitrary positions,
// in a container laid out as the word parser's, rewritten over a small
// dictionary through the dictionary service. The sanitizers watch the
// block reads and writes; the target checks that a success leaves marker 0
// spanning the text, that a rewritten region reads 43, that the text block
// keeps its 16-bit length, and that every allocation comes back.
//
// Input: byte 0 flags (bit 0: nested pipeline, so that the main dictionary
// answers too; bit 1: langcode "deu"; bits 2-3: the base position 0, 7,
// 60000 or 0xFFFFFFF0), byte 1 the number of markers (mod 32), then six
// bytes per marker:
//   kind   0 SET_TYPE_OF_INPUT, 1 SET_LANG, 2 WORD, 3 REF, else the byte as type
//   pos    two bytes, little-endian, added to the base (bit 15: subtracted)
//   arg    SET_TYPE_OF_INPUT: 70, 71, 43, 15 or the byte itself (by arg % 5);
//          SET_LANG: a string of the argument pool (by arg % 8) or the byte
//          as a raw offset (arg >= 128); others: the byte
//   ext    bit 0: an extension, bits 1-7: its subtype or length
//   len    the current length
// and the text after the markers (at most 8 KB).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/pronunciation/notation/towzp.h"
#include "platform/datac.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char kSystem[] =
    "[nts_enu]\n"
    "sh\tS\ns\ts\nh\th\no\tO\na\tA\n\\x11\t_\nabcdefghij\tZZZZZZZZZZZZZZZZZZZZZZZZ\n"
    "[nts_deu]\n"
    "a\tY\no\to\n"
    "[ipa_enu]\n"
    "\xca\x83\tS\ni\ti\ni\xcb\x90\ti:\np\tp\n\\x11\t_\n"
    "[ipa_deu]\n"
    "\xca\x83\tSS\n";
const char kMain[] = "[nts_enu]\nx\tX\n[ipa_enu]\nq\tkw\n";

// "normal", three-letter codes, codes of the wrong length, and an
// unterminated last string.
const char kPool[] = "normal\0enu\0deu\0de\0abcd\0fra\0\0xyz";
constexpr uint64_t kPoolOffsets[] = {0, 7, 11, 15, 18, 23, 27, 28};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t count = data[1] % 32;
  if (size < 2 + 6 * count) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 2 + 6 * count, size - 2 - 6 * count);
  if (text.size() > 8192) text.resize(8192);
  static const TAMR_U32 bases[] = {0, 7, 60000, 0xFFFFFFF0u};
  const TAMR_U32 base = bases[(flags >> 2) & 3];

  kxtest::TestHeap heap;
  {
    kxtest::PpEnv env(heap, 3);
    kxtest::AddDctLkpFiles(env.files, kSystem, kMain);
    env.files.Add("sysdct/deu", kxtest::DctImage("[fecfg]\npunc\t.,\n"));
    Check(env.Open() == 0);
    if (flags & 1) Check(env.SetParam("clcpppipelinemode", "yes") == 0);
    if (flags & 2) Check(env.SetParam("langcode", "deu") == 0);
    auto service = std::make_unique<kxtest::DctLkpShared>();
    Check(service->Open(env.Handle()) == 0);
    KxHeap *engineHeap = env.Record()->pHeap;

    std::vector<IntMarkerT> markers;
    IntMarkerT sync{};
    sync.type = MARKER_SYNC;
    sync.curPos = base;
    sync.curLen = (TAMR_U32)text.size();
    markers.push_back(sync);
    std::vector<char *> extensions;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t *d = data + 2 + 6 * i;
      IntMarkerT m{};
      const TAMR_U32 offset = (TAMR_U32)(d[1] | (d[2] & 0x7f) << 8);
      m.curPos = (d[2] & 0x80) ? base - offset : base + offset;
      m.curLen = d[5];
      switch (d[0]) {
        case 0: {
          m.type = MARKER_SET_TYPE_OF_INPUT;
          static const uint64_t args[] = {70, 71, 43, 15};
          m.arg.number = d[3] % 5 < 4 ? args[d[3] % 5] : d[3];
          break;
        }
        case 1:
          m.type = MARKER_SET_LANG;
          m.arg.number = d[3] >= 128 ? (d[3] == 255 ? 0xFFFFFFFFu : d[3]) : kPoolOffsets[d[3] % 8];
          break;
        case 2:
          m.type = MARKER_WORD;
          break;
        case 3:
          m.type = MARKER_REF;
          break;
        default:
          m.type = d[0];
          m.arg.number = d[3];
      }
      if (d[4] & 1) {
        m.ext = static_cast<char *>(tts_kx_heap_Alloc(engineHeap, 5));
        Check(m.ext != nullptr);
        std::memcpy(m.ext, "orth", 5);
        extensions.push_back(m.ext);
      }
      m.extValue = d[4] >> 1;
      markers.push_back(m);
    }

    datac *c = nullptr;
    Check(tts_kx_datac_ObjOpen(env.Handle(), &c, KX_TOWZP_MODULE) == 0);
    Check(tts_kx_datac_RegisterBlock(c, KX_TOWZP_BLOCK_ARGS, 1, 16) == 0);
    Check(tts_kx_datac_RegisterBlock(c, KX_TOWZP_BLOCK_TEXT, 1, 64) == 0);
    Check(tts_kx_datac_RegisterBlock(c, KX_TOWZP_BLOCK_MARKERS, sizeof(IntMarkerT), 8) == 0);
    // Each block holds exactly its data: the text is not terminated.
    const auto fill = [&](TAMR_U16 id, const void *bytes, size_t n) {
      DatacBlockView *v = nullptr;
      Check(tts_kx_datac_RequestBlock(c, id, (TAMR_U16)(n == 0 ? 1 : n), &v) == 0);
      if (n != 0) std::memcpy(v->pBuffer, bytes, n * v->u16ElemSize);
      v->u16Length = (TAMR_U16)n;
    };
    fill(KX_TOWZP_BLOCK_TEXT, text.data(), text.size());
    fill(KX_TOWZP_BLOCK_MARKERS, markers.data(), markers.size());
    fill(KX_TOWZP_BLOCK_ARGS, kPool, sizeof kPool - 1);

    towzp *rewriter = nullptr;
    Check(tts_kx_towzp_ObjOpen(env.Handle(), &rewriter) == 0);
    for (int pass = 0; pass < 2; ++pass) {
      const TAMR_ERROR e = tts_kx_towzp_RewritePhonTextInWzp(rewriter, c);
      Check(e == 0 || e == KX_TOWZP_ERR_BUFFER_TOO_SMALL);
      DatacBlockView *tv = nullptr, *mv = nullptr;
      Check(tts_kx_datac_RequestBlock(c, KX_TOWZP_BLOCK_TEXT, 1, &tv) == 0);
      Check(tts_kx_datac_RequestBlock(c, KX_TOWZP_BLOCK_MARKERS, 1, &mv) == 0);
      Check(tv->u16Length <= tv->u16Capacity && mv->u16Length == markers.size());
      const auto *out = static_cast<const IntMarkerT *>(mv->pBuffer);
      for (size_t i = 0; i < markers.size(); ++i) {
        Check(out[i].type == markers[i].type && out[i].ext == markers[i].ext);
        const uint64_t a = markers[i].arg.number;
        const bool region = markers[i].type == MARKER_SET_TYPE_OF_INPUT && (a == 70 || a == 71);
        if (e == 0 && region) Check(out[i].arg.number == 43);
      }
      // Marker 0 follows the text as long as it spanned it to begin with.
      if (e == 0) Check(out[0].curLen == tv->u16Length);
    }
    Check(tts_kx_towzp_ObjClose(rewriter) == 0);
    Check(tts_kx_datac_ObjClose(c) == 0);
    for (char *p : extensions) tts_kx_heap_Free(engineHeap, p);
    Check(service->Close() == 0);
    Check(env.Close() == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
