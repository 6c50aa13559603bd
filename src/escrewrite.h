// The rewrite of received texts that turns the shorthand "##" and audio
// tags into the engine's escape sequences.
#ifndef KX_SERVICE_ESCREWRITE_H
#define KX_SERVICE_ESCREWRITE_H

#include <cstddef>
#include <string>
#include <string_view>

// `text` with every occurrence of `from`, found left to right without
// overlap, replaced by `to`.
std::string replace(std::string_view text, std::string_view from, std::string_view to);

// The three rewrites in order: "##" becomes ESC and a backslash;
// "\audio(play=" becomes "(", ESC, "\audio=" and a double quote; ".wav)"
// becomes "22.wav" and a double quote (two characters longer).
std::string escapeRewrite(std::string_view text);

// Rewrites the NUL-terminated text in a field of `fieldSize` bytes in place.
// A result that would not fit the field is refused: the text stays as it
// was and false is returned.
bool escapeSection(char *text, size_t fieldSize);

#endif
