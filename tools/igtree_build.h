// IGTree builder: compiles rows of feature values and a class into an
// "IGTR" form. Levels test the features in the given order; every node
// holds the classes of the rows that reach it, defaults to their majority
// (the class seen first wins a tie) and has no children once its rows
// agree on one class.
#ifndef KX_TOOLS_IGTREE_BUILD_H
#define KX_TOOLS_IGTREE_BUILD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct IgtreeRows {
  std::vector<std::string> names;  // feature names, then the class's name
  std::vector<uint16_t> order;     // the feature tested at each level
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::vector<std::string>> rows;  // one value per feature, then the class
  std::string version = "6.3.2";               // of the form
};

// False with *error for an empty order, a feature number without a name,
// or a row of the wrong length.
bool BuildIgtree(const IgtreeRows &in, std::vector<uint8_t> *image, std::string *error);

// A tree from its text source (fields split at blanks with the escapes of
// source_text.h; blank lines and '#' lines skipped):
//   names NAME... CLASSNAME   the feature names and the class's name
//   order FEATURE...          feature numbers, level by level
//   param KEY VALUE           a classifier parameter
//   version VERSION           the form's version (6.3.2 when absent)
//   row VALUE... CLASS        one training row
bool CompileIgtreeRows(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
