// Command-line front end of the cross-language converter's data builder:
//   clmp_builder SOURCE OUTPUT   compiles a CLMP source file.
#include "tools/clmp_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileClmpSource); }
