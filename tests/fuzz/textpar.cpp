// Fuzz target: arbitrary text, escape sequences among it, through the three
// preprocessing parsers (text, sentence and word parser) over the demo
// language's escape, sentence-end and word-parser data (with a dictionary
// service that knows one abbreviation), then the user word-list component
// with the demo's user dictionary loaded, in a synthesis of the
// preprocessing test environment. Checks that every run of markers the
// user word-list component writes opens with a SYNC marker at the offset of
// its text in the output stream (less what replacements added before it)
// and goes on in order of current position, that words lie inside the text
// written and their input spans inside what was read,
// that string arguments are the stream's own copies, that the output text
// is well-formed UTF-8, that the parsers come to an end, and that every
// allocation is returned.
//
// Input: byte 0 flags (bit 0: nested pipeline; bit 1: the text arrives in
// two halves, the second after the parsers asked for more; bit 2: level-5
// traces; bit 3: read-out settings left by a sentence parser; bit 4: read
// words; bit 5: sentences of at most 20 characters), then the text.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pipemod.h"
#include "demo_forms.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/edct_builder.h"
#include "udwl_env.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "textpar: check at line %d failed\n", line);
  __builtin_trap();
}

using kxfuzz::DemoForm;

const std::string &DemoPpte() {
  static const std::string form = DemoForm("lang/enu/ppte.txt");
  return form;
}

const std::string &DemoPpse() {
  static const std::string form = DemoForm("lang/enu/ppse.txt");
  return form;
}

const std::string &DemoPpwo() {
  static const std::string form = DemoForm("lang/enu/ppwo.txt");
  return form;
}

// The demo's user dictionary as an editable archive.
const std::string &DemoUserDictionary() {
  static const std::string archive = [] {
    std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "lang/enu/userdct.txt", std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> bytes = kxtools::BuildEdctArchive(kxtools::ParseEdctSource(source), false);
    return std::string(bytes.begin(), bytes.end());
  }();
  return archive;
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
      env.dictionary.Add("neosnbs", "Dr.", "1");
      Check(env.OpenWithData(DemoPpte(), DemoPpse(), DemoPpwo()) == 0);
      Check(env.RegisterDictionary() == 0);
      if (flags & 1) Check(env.SetParam("clcpppipelinemode", "yes") == 0);
      if (flags & 8) {
        Check(env.SetParam("ppmarkersettn", "spell") == 0);
        Check(env.SetParam("ppmarkersettypeofinput", "43") == 0);
      }
      if (flags & 16) Check(env.SetParam("readmode", "3") == 0);
      if (flags & 32) Check(env.SetParam("maxinputlength", "20") == 0);
      Check(env.AddTextParser() == 0);
      Check(env.AddSentenceParser() == 0);
      Check(env.AddWordParser() == 0);
      kxtest::UdwlEnv udwl(env);
      size_t last = 0;
      Check(udwl.Attach() == 0);
      Check(udwl.AddComponent(&last) == 0);
      Check(udwl.Load(last, DemoUserDictionary(), "application/edct-bin-dictionary") == 0);
      Check(env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) == 0);
      Check(env.Feed(text.substr(0, firstPart)) == 0);
      size_t fed = firstPart;
      if (fed == text.size()) Check(env.EndInput() == 0);
      uint64_t written = 0;
      bool failed = false;
      int idle = 0;  // rounds in a row in which the word parser wrote nothing
      // Each round calls the three parsers in pipeline order; the rest of
      // the text goes in once all three ask for more (or, in a nested
      // pipeline, which answers full without input, once they stay idle).
      for (int round = 0; round < 20000 && !failed && env.OutputEnded(0) != 1; ++round) {
        bool waiting = true, wrote = false;
        for (size_t i = 0; i <= last && !failed; ++i) {
          TAMR_U32 result = 0;
          // The user word-list component keeps the word parser's positions
          // and counts what its replacements added in FE_DEPES.
          const TAMR_U32 added = udwl.depes.Value(0);
          failed = env.Process(i, &result) != 0;
          waiting &= result == KX_RESULTS_NONE_NEED_MORE_INPUT;
          if (i != last) continue;
          const std::string out = env.TakeBytes(0);
          const std::vector<kxtest::PpMarker> markers = env.TakeMarkerTs(1);
          Check(ValidUtf8(out));
          if (!markers.empty()) {
            Check(markers[0].type == MARKER_SYNC && markers[0].curPos + added == written);
            Check((uint64_t)markers[0].refPos + markers[0].refLen <= fed);
            uint32_t previous = markers[0].curPos + added;
            for (const kxtest::PpMarker &m : markers) {
              const uint32_t at = m.curPos + added;
              Check(at >= previous && at <= written + out.size());
              previous = at;
              if (m.type == MARKER_WORD) {
                Check((uint64_t)at + m.curLen <= written + out.size());
                Check((uint64_t)m.refPos + m.refLen <= fed);
              }
              if (m.hasString) Check(m.owned);
            }
          }
          wrote = !out.empty() || !markers.empty();
          written += out.size();
        }
        idle = wrote ? 0 : idle + 1;
        if (fed < text.size() && (waiting || idle > 50)) {
          Check(env.Feed(text.substr(fed)) == 0);
          fed = text.size();
          Check(env.EndInput() == 0);
          idle = 0;
        } else if (fed == text.size() && idle > 200) {
          // Parsers that stay idle with all input given: only a nested
          // pipeline may.
          Check(flags & 1);
          break;
        }
      }
      Check(failed || env.OutputEnded(0) == 1 || (flags & 1));
      Check(env.CloseComponents() == 0);
      udwl.Detach();
      Check(env.Close() == 0);
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
