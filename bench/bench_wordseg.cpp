// Segmenting word parser throughput: 10 KB of mixed native (CJK) and Latin
// text, cut into portions of about 120 bytes, through the word-parser
// object of a segmenting type (five region patterns, the test kit's
// scripted implementation and user dictionaries): the core (region scan,
// normalisation, re-synchronisation, region tags) and the shaping of the
// segmented output. Reports characters per second and heap calls per
// portion.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Cuts a repeating mix of scripts into portions and drives a word-parser object over them
// directly, without the pipeline scheduler. Each portion is written into the parser's container
// blocks, processed, shaped and then reset, so the next one starts afresh on the same object. The
// configuration is built in memory, and its patterns cover every character the fragments contain.
std::vector<std::string> Portions(size_t bytes, size_t *chars) {
  static const char *const kFragments[] = {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", " ABC ", "\xe4\xb8\x80\xe4\xba\x8c",
                                        " 2024 ", "\xe5\xa4\xa7\xe5\xae\xb6\xe5\xa5\xbd", ", ", "text "};
  std::vector<std::string> out;
  size_t total = 0;
  *chars = 0;
  std::string portion;
  for (size_t i = 0; total < bytes; ++i) {
    const std::string fragment = kFragments[i % (sizeof kFragments / sizeof kFragments[0])];
    portion += fragment;
    total += fragment.size();
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a three-byte Chinese
    // character adds one.
    for (unsigned char c : fragment) *chars += (c & 0xC0) != 0x80;
    // Tested after a whole fragment is added, so no character is split and a portion can pass 120
    // bytes. The seven fragments total 42 bytes; the first portion closes at 121.
    if (portion.size() >= 120) {
      out.push_back(portion);
      portion.clear();
    }
  }
  if (!portion.empty()) out.push_back(portion);
  return out;
}

// Returns the RIFF form as a string for OpenWithData: the version, what the BRKD builder writes,
// then the SYMD chunk with the region patterns.
std::string Form() {
  kxtools::BrkdBuilder b;
  b.type = 1;
  b.implementation = kxtest::ScriptedWparserImpl::kBrokerString;
  kxtools::SymdBuilder s;
  // The doubled backslash leaves \x{4e00} for the pattern engine to read instead of the C++
  // compiler. The range starts exactly at the first character of the third fragment.
  s.patterns = {{UTOI_ORTH_NATIVE, "[\\x{4e00}-\\x{9fff}]+"},
                {UTOI_ORTH_LATIN, "[A-Za-z]+"},
                {UTOI_ORTH_DIGIT, "[0-9]+"},
                {UTOI_ORTH_HW_PUNC, "[,.!?]"},
                {UTOI_BLANK, "[ \\t]+"}};
  kxtools::RiffWriter w("RIFF", "PPWO");
  w.Version("5.0.0");
  b.Write(w);
  w.Chunk("SYMD", s.Data());
  return w.FinishString();
}

void BM_SegmentingWordParser(benchmark::State &state) {
  size_t chars = 0;
  const std::vector<std::string> portions = Portions((size_t)state.range(0), &chars);
  kxtest::TestHeap heap;
  kxtest::ScriptedWparserImpl impl;
  kxtest::ScriptedUdwl udwl;
  // Gives the implementation the same heap whose calls are counted below.
  impl.heap = heap.Engine();
  kxtest::PpEnv env(heap, 0);
  kxtest::DctLkpShared service;
  kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", "transcoder\tgbk\ntranslitdef\txlit9\n[word]\nx\ty\n");
  const KxObjcObject o{1, udwl.Table(), udwl.Handle(), 0};
  wordpar *p = nullptr;
  // The steps depend on their order: the environment supplies the handle for the service and the
  // parser, and the parser must be open before ProcessStart.
  if (env.OpenWithData("", "", Form()) != 0 || env.AddImplementationRows() != 0 || service.Open(env.Handle()) != 0 ||
      tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_UDWL", &o) != 0 ||
      tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &p, 0) != 0 || tts_kx_wordpar_ProcessStart(p) != 0)
    std::abort();
  // Markers are parsed ahead of the timed loop. A 121-byte portion gets "16384@0+121>0:121", one
  // marker over all its bytes.
  std::vector<std::vector<kxtest::PpMarker>> markers;
  for (const std::string &t : portions)
    markers.push_back(kxtest::PpParseMarkers("16384@0+" + std::to_string(t.size()) + ">0:" + std::to_string(t.size())));
  long calls = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < portions.size(); ++i) {
      if (kxtest::PpFillBlocks(p->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK, portions[i],
                               markers[i], nullptr) != 0)
        std::abort();
      // Read after the blocks are filled, so the heap calls of filling are left out, although its
      // time is still measured.
      const long before = heap.AllocCalls();
      if (tts_kx_wordpar_Process(p) != 0 || tts_kx_wordpar_loc_asian_Shape(p, 0) != 0) {
        state.SkipWithError("a portion failed");
        break;
      }
      calls += heap.AllocCalls() - before;
      tts_kx_wordpar_ResetData(p);
    }
  }
  const double n = (double)(state.iterations() * portions.size());
  // Uses the requested 10,240 bytes; the fragments actually add up to 10,241. The character rate
  // uses the exact count.
  state.SetBytesProcessed((int64_t)(state.iterations() * (int64_t)state.range(0)));
  state.counters["chars/s"] = benchmark::Counter((double)(state.iterations() * chars), benchmark::Counter::kIsRate);
  state.counters["portions"] = (double)portions.size();
  state.counters["heap calls/portion"] = n > 0 ? (double)calls / n : 0;
  // Closes in the reverse of the opening order, so the parser goes before the object, service and
  // environment it was opened with.
  tts_kx_wordpar_ProcessEnd(p);
  tts_kx_wordpar_ObjClose(p);
  tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_UDWL");
  service.Close();
  env.Close();
}
BENCHMARK(BM_SegmentingWordParser)->Arg(10 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
