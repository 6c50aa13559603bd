// Build-time compilation of regular expressions into the byte form that data
// files store and the engine's PCRE glue checks and runs.
#ifndef KX_TOOLS_PCRE_COMPILE_H
#define KX_TOOLS_PCRE_COMPILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

// Compiles `pattern` with `options` (PCRE_UTF8 and the like) and the
// library's default character tables, and returns the compiled block,
// PCRE_INFO_SIZE bytes copied as they are. The block holds no pointer into
// this process (default tables are recorded as null), so it can be stored
// and run elsewhere by the same library version on the same byte order.
// Empty on failure, with *error (if given) set to the compiler's message and
// the offset where it stopped, or saying that the block fails the engine's
// check of stored patterns (which would then refuse the data).
std::vector<uint8_t> CompilePcre(const std::string &pattern, int options, std::string *error = nullptr);

}  // namespace kxtools

#endif
