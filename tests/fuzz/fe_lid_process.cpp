// Fuzz target of the language-identification component's chunk processing:
// the component opened with the settings the first byte picks, then fed
// the chunks of the rest of the input with the markers their control bytes
// stand for, and processed after each. Nothing it answers may crash, read
// outside the chunk or leak.
//
// Input: a settings byte (bits 0-1 scope, 2-3 mode, 4 number fallback,
// 5 voice switch), then chunks separated by 0x07. In a chunk the bytes
// 0x01-0x06 are removed from the text and become markers at their offset:
// 0x01 SYNC, 0x02 the SET_LANG of the next tag byte (below), 0x03 a WORD
// over the letters up to the next blank, 0x04 SET_VOLUME, 0x05 SET_LANG
// "lidon", 0x06 SET_LANG_BIAS.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fe_lid_env.h"

namespace {

const char *const kScopes[] = {"none", "user-defined", "message", "user-defined"};
const char *const kModes[] = {"forced-choice", "rejection", "memory-bias", "forced-choice"};
const char *const kTags[] = {"unknown", "unknownint", "unknownmem", "vceunkn:female", "normal", "ins_unknown",
                             "ged",     "enu",        "",           "enx_lid"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const std::string source = kxtest::LidSource("numfallback\t1\nmlnum_2024\tyes\n");
  const uint8_t settings = data[0];
  const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
  kxtest::TestHeap heap;
  {
    kxtest::LidComponent lid(heap, 0);
    const kxtest::Params params = {{"mlset", "enu,ged"},
                                   {"lidscope", kScopes[settings & 3]},
                                   {"lidmode", kModes[(settings >> 2) & 3]},
                                   {"lidvoiceswitch", (settings & 0x20) != 0 ? "yes" : "no"}};
    std::string own = (settings & 0x10) != 0 ? "[lidcfg]\nnumfallback\t1\n" : "";
    if (lid.Open(source, params, own) != 0 || lid.Start() != 0) return 0;
    // Strings of the markers stay alive until the component has read them.
    std::vector<std::string> texts;
    texts.reserve(input.size() + 1);
    TAMR_U32 base = 0;
    size_t at = 0;
    while (at <= input.size()) {
      size_t end = input.find('\x07', at);
      if (end == std::string::npos) end = input.size();
      std::string text;
      std::vector<MarkerT> markers;
      for (size_t i = at; i < end; ++i) {
        const uint8_t b = static_cast<uint8_t>(input[i]);
        const TAMR_U32 pos = base + static_cast<TAMR_U32>(text.size());
        if (b == 0x01) {
          markers.push_back(kxtest::Sync(pos));
        } else if (b == 0x02 || b == 0x05) {
          const char *tag = "lidon";
          if (b == 0x02) tag = i + 1 < end ? kTags[static_cast<uint8_t>(input[++i]) % 10] : "unknown";
          texts.emplace_back(tag);
          markers.push_back(kxtest::Lang(pos, texts.back().c_str()));
        } else if (b == 0x03) {
          size_t len = 0;
          while (i + 1 + len < end && input[i + 1 + len] != ' ' &&
                 static_cast<uint8_t>(input[i + 1 + len]) > 7)
            ++len;
          markers.push_back(kxtest::M(MARKER_WORD, pos, static_cast<TAMR_U32>(len)));
        } else if (b == 0x04) {
          markers.push_back(kxtest::M(MARKER_SET_VOLUME_100, pos));
        } else if (b == 0x06) {
          texts.emplace_back("1000,ged");
          markers.push_back(kxtest::M(MARKER_SET_LANG_BIAS, pos, 0, texts.back().c_str()));
        } else {
          text.push_back(static_cast<char>(b));
        }
      }
      TAMR_ERROR e = 0;
      lid.Chunk(text, markers, &e);
      if (e != 0) break;
      base += static_cast<TAMR_U32>(text.size());
      at = end + 1;
    }
  }
  if (heap.LiveBlocks() != 0) std::abort();
  return 0;
}
