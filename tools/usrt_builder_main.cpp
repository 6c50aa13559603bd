// Command-line front end of the RETTT rule-set builder:
//   usrt_builder SOURCE OUTPUT   compiles a text rule set into its USRT form.
#include "tools/source_text.h"
#include "tools/usrt_builder.h"

int main(int argc, char **argv) {
  return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileRetttSource);
}
