// Command-line front end of the phoneme-map builder:
//   phmp_builder SOURCE OUTPUT   compiles a PHMP source file.
#include "tools/phmp_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompilePhmpSource); }
