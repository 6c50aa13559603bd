// Command-line front end of the rule-file builder:
//   rulefile_builder SOURCE OUTPUT   compiles a rule-file source.
#include "tools/rulefile_builder.h"
#include "tools/source_text.h"

int main(int argc, char **argv) { return kxtools::CompileSourceFileMain(argc, argv, kxtools::CompileRuleFileSource); }
