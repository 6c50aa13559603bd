// Editable user-dictionary builder: turns a small text source into an
// archive through the engine's own Dictionary object (AddWord, ArchiveEx),
// plain or scrambled.
//
// Source: one entry a line, fields separated by tabs:
//   key  TAB  type  TAB  transcription or replacement  TAB  language
// type "phonetic" (W&Z+ text; "(a|b)" groups give alternatives) or
// "orthographic" (replacement text). Blank lines and lines starting with
// '#' are skipped.
#ifndef KX_TOOLS_EDCT_BUILDER_H
#define KX_TOOLS_EDCT_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct EdctSourceEntry {
  std::string key;
  int type = 1;  // 1 phonetic, 4 orthographic
  std::string text;
  std::string language;
  int line = 0;
};

// Throws std::runtime_error naming the line of a malformed entry.
std::vector<EdctSourceEntry> ParseEdctSource(const std::string &text);

// The archive as a whole block stream. Throws std::runtime_error with the
// engine's code when an entry is refused.
std::vector<uint8_t> BuildEdctArchive(const std::vector<EdctSourceEntry> &entries, bool scramble);

}  // namespace kxtools

#endif
