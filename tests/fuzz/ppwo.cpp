// Fuzz target: the word parser's "PPWO" data as the word parser loads it.
// An input whose first byte is 0xFF is the SYMD chunk, 0xFE the MERR chunk
// (after a fixed SYMD chunk) of a segmenting word parser over scripted user
// dictionaries and implementation: a chunk the loaders refuse fails the
// open; a parser that opens starts (or fails for want of patterns), runs
// and shapes a fixed portion and closes. Any other input is the BRKD
// chunk's data: a chunk the loader refuses, or a segmenting type without
// its user dictionaries, fails the open and leaves nothing behind; a parser
// that opens is of type 0, holds a name no longer than the chunk announced,
// reopens over the same data, cuts a fixed portion into words and closes.
// Every allocation is returned.
#include <cstdint>
#include <cstring>
#include <string>

#include "dctlkp_env.h"
#include "frontend/lingdb/preprocessing/pp_wordout.h"
#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "frontend/lingdb/preprocessing/pp_wparser.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/brkd_builder.h"
#include "tools/riffwriter.h"
#include "tools/symd_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Form(const uint8_t *data, size_t size) {
  kxtools::RiffWriter w("RIFF", "PPWO");
  w.Version("5.0.0");
  w.Begin("BRKD");
  w.Raw(data, size);
  w.End();
  return w.FinishString();
}

void Cut(wordpar *p) {
  Check(tts_kx_wordpar_ProcessStart(p) == 0);
  Check(kxtest::PpFillBlocks(p->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                             "Two words  and\xef\xbb\xbfmore", kxtest::PpParseMarkers("16384@0+21>0:21 7@4+0>4=15"),
                             nullptr) == 0);
  Check(tts_kx_wordpar_Process(p) == 0);
  const std::vector<kxtest::PpMarker> markers = kxtest::PpMarkerBlock(p->container, WORDPAR_MARKER_BLOCK,
                                                                      WORDPAR_POOL_BLOCK);
  int words = 0;
  for (const kxtest::PpMarker &m : markers) words += m.type == MARKER_WORD;
  Check(words == 4);
  Check(tts_kx_wordpar_ResetData(p) == 0);
  Check(tts_kx_wordpar_ProcessEnd(p) == 0);
}

std::string SegmentingForm(const uint8_t *data, size_t size, bool merr) {
  kxtools::BrkdBuilder b;
  b.type = 1;
  b.implementation = kxtest::ScriptedWparserImpl::kBrokerString;
  kxtools::SymdBuilder symd;
  symd.patterns = {{2, "[\\x{4e00}-\\x{9fff}]+"}, {3, "[A-Za-z]+"}, {1, " +"}};
  kxtools::RiffWriter w("RIFF", "PPWO");
  w.Version("5.0.0");
  b.Write(w);
  const std::string chunk(reinterpret_cast<const char *>(data), size);
  w.Chunk("SYMD", merr ? symd.Data() : chunk);
  if (merr) w.Chunk("MERR", chunk);
  return w.FinishString();
}

void Segmenting(const uint8_t *data, size_t size, bool merr) {
  kxtest::TestHeap heap;
  {
    kxtest::ScriptedWparserImpl impl;
    kxtest::ScriptedUdwl udwl;
    impl.heap = heap.Engine();
    kxtest::PpEnv env(heap, 4);
    kxtest::DctLkpShared service;
    kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", "transcoder\tgbk\ntranslitdef\txlit9\n[word]\nx\ty\n");
    Check(env.OpenWithData("", "", SegmentingForm(data, size, merr)) == 0);
    Check(env.AddImplementationRows() == 0 && service.Open(env.Handle()) == 0);
    const KxObjcObject o{1, udwl.Table(), udwl.Handle(), 0};
    Check(tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_UDWL", &o) == 0);
    wordpar *p = nullptr;
    if (tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &p, 0) == 0) {
      Check(p->dictParser != nullptr);
      const TAMR_ERROR started = tts_kx_wordpar_ProcessStart(p);
      Check((started == 0) == (p->dictParser->patternSet.count != 0));
      if (started == 0) {
        Check(kxtest::PpFillBlocks(p->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                                   "\xe4\xb8\xad\xe6\x96\x87 ab 12",
                                   kxtest::PpParseMarkers("16384@0+12>0:12"), nullptr) == 0);
        if (tts_kx_wordpar_Process(p) == 0) tts_kx_wordpar_loc_asian_Shape(p, 0);
        Check(tts_kx_wordpar_ResetData(p) == 0);
        Check(tts_kx_wordpar_ProcessEnd(p) == 0);
      }
      Check(tts_kx_wordpar_ObjClose(p) == 0);
    } else {
      Check(p == nullptr);
    }
    tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_UDWL");
    Check(service.Close() == 0);
    Check(env.Close() == 0);
  }
  Check(heap.LiveBlocks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  if (size > 0 && (data[0] == 0xFF || data[0] == 0xFE)) {
    Segmenting(data + 1, size - 1, data[0] == 0xFE);
    return 0;
  }
  const std::string form = Form(data, size);
  {
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap, 4);
      Check(env.OpenWithData("", "", form) == 0);
      wordpar *p = nullptr;
      if (tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &p, 0) == 0) {
        TAMR_U32 type = 99;
        Check(tts_kx_wordpar_GetWParserType(p, &type) == 0 && type == 0);
        Check(size >= 10);
        if (p->implName != nullptr) {
          uint32_t announced = 0;
          std::memcpy(&announced, data + 2, 4);
          Check(std::strlen(p->implName) <= announced);
        }
        Check(tts_kx_wordpar_ObjReopen(p) == 0);
        Cut(p);
        Check(tts_kx_wordpar_ObjClose(p) == 0);
      } else {
        Check(p == nullptr);
      }
      Check(env.Close() == 0);
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
