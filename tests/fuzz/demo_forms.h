// The demo language's preprocessing data forms, built from their text
// sources for the fuzz targets that run the parsers over them.
#ifndef KX_TESTS_FUZZ_DEMO_FORMS_H
#define KX_TESTS_FUZZ_DEMO_FORMS_H

#include <fstream>
#include <iterator>
#include <string>

#include "tools/ppdata_builder.h"

namespace kxfuzz {

// The form built from `source` below the demo folder; a source that does
// not build stops the target.
inline std::string DemoForm(const char *source) {
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + source, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string image, error;
  if (!kxtools::BuildPpData(text, &image, &error)) __builtin_trap();
  return image;
}

}  // namespace kxfuzz

#endif
