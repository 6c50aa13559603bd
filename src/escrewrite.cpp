// Escape rewrite of the texts received from the message queue.
#include "escrewrite.h"

#include <cstring>

// The search resumes after the matched part of the input and never looks at inserted text, so the
// loop ends even when `to` contains `from`. "###" with `from` "##" gives one replacement and a
// leftover "#".
std::string replace(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at each position without moving `start`, and the loop would never
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit; (hit = text.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
    out.append(text.substr(start, hit - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

std::string escapeRewrite(std::string_view text) {
  std::string out(text);
  if (out.find("##") != std::string::npos) out = replace(out, "##", "\x1b\\");
  out = replace(out, "\\audio(play=", "(\x1b\\audio=\"");
  out = replace(out, ".wav)", "22.wav\"");
  return out;
}

// Reads at most `fieldSize` bytes. A result of exactly `fieldSize` characters is refused too,
// since the NUL needs a byte. Nothing is written before that test.
bool escapeSection(char *text, size_t fieldSize) {
  if (text == nullptr || fieldSize == 0) return false;
  std::string out = escapeRewrite(std::string_view(text, strnlen(text, fieldSize)));
  if (out.size() >= fieldSize) return false;
  std::memcpy(text, out.data(), out.size());
  text[out.size()] = '\0';
  return true;
}
