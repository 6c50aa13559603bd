// The compiled twin of an editable user-dictionary source: its phonetic
// entries (a compiled dictionary holds one transcription type), the
// transcriptions of one key joined as the fields of its value, and the
// first entry's language as the dictionary's name.
#ifndef KX_TOOLS_CDCT_FROM_EDCT_H
#define KX_TOOLS_CDCT_FROM_EDCT_H

#include <map>
#include <string>
#include <vector>

#include "tools/cdct_builder.h"
#include "tools/edct_builder.h"

namespace kxtools {

// The source's keys are UTF-8, converted as the compiled source's are.
inline std::vector<CdctEntry> CdctEntriesFromEdct(const std::vector<EdctSourceEntry> &source,
                                                  CdctDictOptions *options) {
  std::string text;
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  for (const EdctSourceEntry &e : source) {
    if (e.type != 1) continue;
    if (options && options->name == "eng" && !e.language.empty()) options->name = e.language.substr(0, 3);
    auto it = values.find(e.key);
    if (it == values.end()) {
      values[e.key] = e.text;
      order.push_back(e.key);
    } else {
      it->second += '\t' + e.text;
    }
  }
  for (const std::string &k : order) text += k + '\t' + values[k] + '\n';
  return ParseCdctSource(text, options);
}

}  // namespace kxtools

#endif
