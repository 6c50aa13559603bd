// Command-line front end of the decision-tree data builder:
//   detr_builder SOURCE OUTPUT   compiles a DETR source file.
#include "tools/detr_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileDetrSource); }
