// Command-line front end of the dictionary compiler:
//   dctcompile SOURCE.txt OUT.dat   compiles a dictionary source file.
#include "tools/dctcompile.h"
#include "tools/source_text.h"

int main(int argc, char **argv) {
  return kxtools::CompileSourceFileMain(argc, argv, [](const std::string &source, std::string *image,
                                                       std::string *error) {
    return kxtools::CompileDctSource(source, image, error);
  });
}
