// Builder of the preprocessing parsers' language data: RIFF forms ("PPTE"
// and its siblings) compiled from a small line-based text source, each
// chunk by the compiler registered for its id.
#ifndef KX_TOOLS_PPDATA_BUILDER_H
#define KX_TOOLS_PPDATA_BUILDER_H

#include <string>
#include <vector>

#include "tools/brkd_builder.h"
#include "tools/eosd_builder.h"
#include "tools/escd_builder.h"
#include "tools/riffwriter.h"
#include "tools/symd_builder.h"

namespace kxtools {

// Source text, one statement a line:
//
//   # a comment: a line whose first non-blank character is '#'
//   form PPTE            four-letter form type (required, once)
//   version 5.0.0        version text of the form's version list
//   chunk ESCD           opens a first-level chunk; its lines follow
//     ...                statements of that chunk (see the compiler)
//   end                  closes the chunk
//
// Words are separated by blanks and tabs. There are no comments at the end
// of a line: the last field of some statements (regular expressions) runs
// to the end of the line as written, without blanks at its ends.
//
// ESCD statements (numbers decimal or 0x hexadecimal):
//   name NAME TYPE [DEFAULT|-] [KIND]    escape name, marker type, default
//                                        argument ('-' or absent: none),
//                                        kind (1 when absent)
//   range TYPE MIN MAX                   accepted numeric arguments
//   validation TYPE ARGKIND PATTERN      argument check (0 first byte,
//                                        1 string, else none)
//   pattern NAME ID PATTERN              named pattern ("esc",
//                                        "enhancedescseq", "esctoi")
//   enum TYPE TEXT=VALUE ...             argument words and their numbers
//   default TEXT TYPE ...                default string of marker types
//
// EOSD statements (sentence ends of the sentence parser's "PPSE" data):
//   pattern SELECTOR PATTERN             a pattern (numbered from 0 in the
//                                        order written); SELECTOR is the
//                                        capture group where the boundary
//                                        lies, "start" or "end" for a
//                                        boundary of length 0 at the
//                                        start or end of the whole match
//   list INDEX ...                       patterns applied to the text, each
//                                        as often as it matches
//   endlist INDEX ...                    patterns applied once before each
//                                        type-of-input and prompt marker
//   phrase CHARS ...                     phrase-boundary characters: the
//                                        bytes of every word
//   backscan MODE                        abbreviation back-scan: 1 stops at
//                                        blanks and listed characters, 2
//                                        also at Chinese letters
//
// BRKD statements (the word parser's "PPWO" data):
//   type N                               word-parser type (0 when absent:
//                                        words are parted by blanks)
//   implementation NAME                  broker string of the language's
//                                        word-parser implementation (none
//                                        when absent)
//
// SYMD statements (region patterns of the segmenting word parsers):
//   pattern TYPE EXPRESSION              a region type and the expression
//                                        that finds its regions, tried in
//                                        the order written
//
// MERR statements (region merge rules):
//   rule ANCHOR NEWTYPE MODE L=a,b R=c N=d  an anchor region type, the type
//                                        the merged regions take, the mode
//                                        (1: once, at the block's first
//                                        region), and the left, right and
//                                        next lists (each optional, types
//                                        separated by commas)
struct PpLine {
  int number = 0;                  // line number in the source, from 1
  std::string keyword;             // first word
  std::vector<std::string> words;  // the words after it
  std::string text;                // everything after the keyword, trimmed

  // The text after the keyword and `skip` further words, trimmed; empty
  // when the line has no more.
  std::string Rest(size_t skip) const;
};

struct PpChunk {
  std::string id;
  int number = 0;  // line of its "chunk" statement
  std::vector<PpLine> lines;
};

struct PpSource {
  std::string form;
  std::string version = "5.0.0";
  std::vector<PpChunk> chunks;
};

// Writes one chunk (header included) into the writer; false with a message
// naming the line for statements it cannot take.
typedef bool (*PpChunkCompiler)(const PpChunk &chunk, RiffWriter &writer, std::string *error);

struct PpChunkKind {
  const char *id;
  PpChunkCompiler compile;
};

// The chunk ids the builder knows, with their compilers. A new kind of
// chunk is a new row of this table (in ppdata_builder.cpp).
const std::vector<PpChunkKind> &PpChunkKinds();

// Splits the source into its statements and chunks; false with a message
// "line N: ..." for malformed structure (unknown top-level statement,
// unknown chunk id, missing "end", no form).
bool ParsePpSource(const std::string &text, PpSource *source, std::string *error);

// The ESCD tables a chunk's statements describe.
bool EscdFromChunk(const PpChunk &chunk, EscdBuilder *defs, std::string *error);
// The EOSD definitions a chunk's statements describe.
bool EosdFromChunk(const PpChunk &chunk, EosdBuilder *defs, std::string *error);
// The BRKD chunk a chunk's statements describe.
bool BrkdFromChunk(const PpChunk &chunk, BrkdBuilder *defs, std::string *error);
// The SYMD and MERR chunks a chunk's statements describe.
bool SymdFromChunk(const PpChunk &chunk, SymdBuilder *defs, std::string *error);
bool MerrFromChunk(const PpChunk &chunk, MerrBuilder *defs, std::string *error);

// The whole form: version list, then the chunks in source order.
bool BuildPpForm(const PpSource &source, std::string *image, std::string *error);
// Parse and build in one step.
bool BuildPpData(const std::string &text, std::string *image, std::string *error);

}  // namespace kxtools

#endif
