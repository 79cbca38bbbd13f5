#pragma once
// What the interpreter does with a DOS program it cannot run as host code.

#include <string>

namespace kolbex::bundle {

// Unpacks a self-extracting archive at hostPath into the current directory
// the way the bundled extractors do. False when the file is not one (or
// cannot be unpacked); the interpreter then reports the DOS program.
bool TryUnpackSelfExtractor(const std::string& hostPath);

}  // namespace kolbex::bundle
