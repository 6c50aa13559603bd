// Compiles a regular expression and serialises the compiled block.
#include "tools/pcre_compile.h"

#include <pcre.h>

#include <cstring>

#include "platform/pcreglue.h"

namespace kxtools {

std::vector<uint8_t> CompilePcre(const std::string &pattern, int options, std::string *error) {
  const char *text = nullptr;
  int offset = 0;
  pcre *code = pcre_compile(pattern.c_str(), options, &text, &offset, nullptr);
  if (code == nullptr) {
    if (error != nullptr)
      *error =
          std::string(text != nullptr ? text : "compile failed") + " at offset " + std::to_string(offset);
    return {};
  }
  size_t size = 0;
  std::vector<uint8_t> bytes;
  if (pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size) == 0 && size > 0) {
    bytes.resize(size);
    std::memcpy(bytes.data(), code, size);
  } else if (error != nullptr) {
    *error = "size of the compiled pattern unknown";
  }
  pcre_free(code);
  // Every pattern written for the engine passes the check the engine runs
  // on stored patterns, so that the build tries that check on all of them.
  if (!bytes.empty()) {
    std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    if (tts_kx_tamrek_pcre_CheckCompiled(aligned.data(), bytes.size(), nullptr) != 0) {
      if (error != nullptr) *error = "the compiled pattern fails the engine's check of stored patterns";
      bytes.clear();
    }
  }
  return bytes;
}

}  // namespace kxtools
