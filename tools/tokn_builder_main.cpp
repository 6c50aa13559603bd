// Command-line front end of the token normaliser's data builder:
//   tokn_builder SOURCE OUTPUT   compiles a TOKN source file.
#include "tools/source_text.h"
#include "tools/tokn_builder.h"

int main(int argc, char **argv) {
  return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileToknSource);
}
