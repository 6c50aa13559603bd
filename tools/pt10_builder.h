// Builder of PT10 prompt-template sets: the header, the sorted input
// entries with their alternatives, the offsets and the output templates,
// from a template list in memory or from its text form; raw chunks and
// left-out chunks make the broken sets that tests need.
//
// Text form, one item a line, fields separated by TAB, fields unescaped
// with \t \n \\ \s \xHH (so "\x0d\n" is a CR LF); blank lines and lines
// starting with "#" are skipped:
//
//   format       1.0 | 2.0 | 2.1 | 2.2, or a whole format name as written
//   version      the version string of the header
//   placeholder  the slot placeholder (formats 2.0 and 2.2; 1.0 uses "<>")
//   template     KEY: the input text with each slot written as the placeholder
//   alt          per slot a value pattern (empty: any), in 2.2 followed by a
//                type pattern ("*": any); then the output template. An alt
//                belongs to the template above it; its alternatives are
//                tried in the order written.
//   raw          ID BYTES: chunk ID written with these bytes, in place of the
//                one built or after the others
//   omit         ID: chunk ID is not written
//   order        the built chunks' ids in the order written, blank-separated
#ifndef KX_TOOLS_PT10_BUILDER_H
#define KX_TOOLS_PT10_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct Pt10Alternative {
  std::vector<std::string> values;  // one per slot
  std::vector<std::string> types;   // format 2.2: one per slot
  std::string output;               // the template, without its NUL
};

struct Pt10Template {
  std::string key;
  std::vector<Pt10Alternative> alternatives;
};

struct Pt10Set {
  std::string format = "2.2";  // short ("2.2") or whole ("Binary Template 2.2")
  std::string version = "1.0.0";
  std::string placeholder = "<>";
  std::vector<Pt10Template> templates;
  std::string formVersion = "6.3.2";
  std::vector<std::string> order = {"PTHE", "PTOF", "PTIP", "PTOP"};
  std::vector<std::pair<std::string, std::string>> raw;
  std::vector<std::string> omit;
};

// "Binary Template " and the short name; a whole name as it is.
std::string Pt10FormatName(const std::string &format);
// Whether the format writes a placeholder (2.0, 2.2) and slot types (2.2).
bool Pt10HasPlaceholder(const std::string &format);
bool Pt10HasSlotTypes(const std::string &format);

// The form. Keys are sorted as unsigned bytes; equal outputs share one
// template. Fails with *error for a duplicate key, an alternative whose
// condition count does not fit its key's slots, or a template too long for
// its 16-bit size.
bool BuildPt10(const Pt10Set &set, std::string *image, std::string *error);
bool ParsePt10Text(const std::string &text, Pt10Set *set, std::string *error);
// Text form in, PT10 form out (the command line's compiler).
bool CompilePt10Source(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
