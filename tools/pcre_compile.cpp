// Compiles a regular expression and serialises the compiled block.
#include "tools/pcre_compile.h"

#include <pcre.h>

#include <cstring>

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
  return bytes;
}

}  // namespace kxtools
