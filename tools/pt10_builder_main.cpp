// Command-line front end of the prompt-template set builder:
//   pt10_builder SOURCE OUTPUT   compiles a template list into its PT10 form.
#include "tools/pt10_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) {
  return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompilePt10Source);
}
