// Command-line front end of the preprocessing data builder:
//   ppdata_builder SOURCE OUTPUT   compiles a preprocessing data source
//                                  (such as the demo's PPTE text) into its form.
#include "tools/ppdata_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::BuildPpData); }
