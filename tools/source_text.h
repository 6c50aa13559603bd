// Pieces the builders' text sources share: the escapes of keys and values,
// and the command line that compiles one source file into one data file.
#ifndef KX_TOOLS_SOURCE_TEXT_H
#define KX_TOOLS_SOURCE_TEXT_H

#include <functional>
#include <string>
#include <vector>

namespace kxtools {

// The escapes \t \n \\ \s (a blank) and \xHH. False with *error set for an
// unknown escape, a short \x escape or a backslash at the end.
bool UnescapeSourceText(const std::string &in, std::string *out, std::string *error);

// The blank-separated fields of source line `number`, each unescaped; a
// trailing carriage return is dropped. False with *error ("line N: ...")
// for a bad escape.
bool SplitSourceLine(std::string line, int number, std::vector<std::string> *fields, std::string *error);

// main() of a builder: "<program> SOURCE OUTPUT" reads SOURCE, compiles it
// with `compile` (source, image, error) and writes OUTPUT. Returns the exit
// status: 0, 1 for a failure (reported on stderr), 2 for a wrong call.
using SourceCompiler = std::function<bool(const std::string &, std::string *, std::string *)>;
int CompileSourceFileMain(int argc, char **argv, const SourceCompiler &compile);

// A whole file's bytes into *out; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string *out);
// Writes the bytes as the whole file; false when that fails.
bool WriteWholeFile(const std::string &path, const std::string &bytes);

}  // namespace kxtools

#endif
