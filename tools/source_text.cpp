// Escapes and the one-file command line of the builders' text sources.
#include "tools/source_text.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kxtools {

// Splits source lines into unescaped fields and runs the read, compile and write steps of a
// builder's command line. SplitSourceLine cuts at blanks first and unescapes afterwards, so a
// blank written as \s stays inside its field. CompileSourceFileMain takes the compiler as a
// callback and passes whole files through memory.
bool SplitSourceLine(std::string line, int number, std::vector<std::string> *fields, std::string *error) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  fields->clear();
  std::istringstream in(line);
  for (std::string raw; in >> raw;) {
    std::string text;
    if (!UnescapeSourceText(raw, &text, error)) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
    fields->push_back(text);
  }
  return true;
}

bool UnescapeSourceText(const std::string &in, std::string *out, std::string *error) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out->push_back(in[i]);
      continue;
    }
    if (++i >= in.size()) {
      *error = "escape at the end of a line";
      return false;
    }
    switch (in[i]) {
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 's': out->push_back(' '); break;
      case '\\': out->push_back('\\'); break;
      case 'x': {
        // substr gives fewer than two characters near the end of the text, which the size test
        // catches. The digit tests must come before stoi, which would throw on other text. \x41
        // gives "A".
        std::string hex = in.substr(i + 1, 2);
        if (hex.size() != 2 || !isxdigit((unsigned char)hex[0]) || !isxdigit((unsigned char)hex[1])) {
          *error = "bad \\x escape";
          return false;
        }
        out->push_back((char)std::stoi(hex, nullptr, 16));
        // Skips the two digits; the loop's own step moves past the second.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + in[i];
        return false;
    }
  }
  return true;
}

// The output is opened only after `compile` succeeds, so an error in the source leaves an earlier
// output file as it was.
int CompileSourceFileMain(int argc, char **argv, const SourceCompiler &compile) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
    return 2;
  }
  std::string source;
  if (!ReadWholeFile(argv[1], &source)) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::string image, error;
  if (!compile(source, &image, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  if (!WriteWholeFile(argv[2], image)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}

bool ReadWholeFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not an error here; bad() reports a failed read.
  return !in.bad();
}

bool WriteWholeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  // If the open failed, the stream is already in a failed state: write does nothing and the result
  // below is false.
  out.write(bytes.data(), (std::streamsize)bytes.size());
  return (bool)out;
}

}  // namespace kxtools
