// Command-line front end of the rewrite-grammar builder:
//   depes_builder SOURCE OUTPUT   compiles a grammar source file.
#include "tools/depes_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileDepesSource); }
