// Command-line front end of the IGTree builder:
//   igtree_build SOURCE OUTPUT   compiles training rows into an "IGTR" form.
#include "tools/igtree_build.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileIgtreeRows); }
