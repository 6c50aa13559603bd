// Fuzz target: arbitrary text, escape sequences among it, through the text
// parser component over the demo language's escape definitions, in a
// synthesis of the preprocessing test environment. Checks that every run
// of markers opens with a SYNC marker at the offset of its text in the
// output stream, that positions stay inside what was read and written,
// that string arguments are the stream's own copies, that the output text
// is well-formed UTF-8, and that every allocation is returned.
//
// Input: byte 0 flags (bit 0: nested pipeline; bit 1: the text arrives in
// two halves, the second after the parser asked for more; bit 2: level-5
// traces; bit 3: read-out settings left by a sentence parser), then the text.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pipemod.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/ppdata_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string &DemoPpte() {
  static const std::string form = [] {
    std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "lang/enu/ppte.txt", std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string image, error;
    Check(kxtools::BuildPpData(source, &image, &error));
    return image;
  }();
  return form;
}

bool ValidUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = (unsigned char)s[i];
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const size_t firstPart = (flags & 2) ? text.size() / 2 : text.size();
  {
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap, (flags & 4) ? 5 : 4);
      Check(env.OpenWithData(DemoPpte()) == 0);
      if (flags & 1) Check(env.SetParam("clcpppipelinemode", "yes") == 0);
      if (flags & 8) {
        Check(env.SetParam("ppmarkersettn", "spell") == 0);
        Check(env.SetParam("ppmarkersettypeofinput", "43") == 0);
      }
      Check(env.AddTextParser() == 0);
      Check(env.Start() == 0);
      Check(env.Feed(text.substr(0, firstPart)) == 0);
      size_t fed = firstPart;
      if (fed == text.size()) Check(env.EndInput() == 0);
      uint64_t written = 0;
      for (int call = 0; call < 20000; ++call) {
        TAMR_U32 result = 0;
        const TAMR_ERROR rc = env.Process(0, &result);
        const std::string out = env.TakeBytes(0);
        const std::vector<kxtest::PpMarker> markers = env.TakeMarkers(1);
        Check(ValidUtf8(out));
        if (!markers.empty()) {
          Check(markers[0].type == MARKER_SYNC && markers[0].curPos == written);
          for (const kxtest::PpMarker &m : markers) {
            Check(m.curPos <= written + out.size());
            Check((uint64_t)m.refPos + m.refLen <= fed);
            if (m.hasString) Check(m.owned);
          }
        }
        written += out.size();
        Check(written <= fed);
        if (result == KX_RESULTS_NONE_NEED_MORE_INPUT && fed < text.size()) {
          Check(env.Feed(text.substr(fed)) == 0);
          fed = text.size();
          Check(env.EndInput() == 0);
          continue;
        }
        if (rc != 0 || result == KX_RESULTS_FULL || result == KX_RESULTS_NONE_NEED_MORE_INPUT) break;
      }
      Check(env.Close() == 0);
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
