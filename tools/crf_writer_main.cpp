// Command-line front end of the CRF writer:
//   crf_writer SOURCE OUTPUT   compiles a model source file into a "CRPH" form.
#include "tools/crf_writer.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileCrfSource); }
