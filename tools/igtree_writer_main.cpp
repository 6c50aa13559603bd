// Command-line front end of the IGTree writer:
//   igtree_writer SOURCE OUTPUT   compiles a classifier source file.
#include "tools/igtree_writer.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileIgtreeSource); }
