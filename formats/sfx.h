#pragma once
// Self-extracting LZH archives: our own DOS extractor (stub/, 8086
// code assembled by nasm at build time) followed by the LZH archive. Run on
// DOS it unpacks the archive into the current directory; LZH readers on the
// host (lhasa) scan past it and read the archive behind it.

#include <string>
#include <string_view>

namespace kolbex {

// The extractor as a .COM program: run at offset 0100h, it finds the archive
// right behind its own image. It holds no LZH method id ("-lh5-" and the
// like): lhasa takes the first one it finds for the archive.
std::string DosStubCom();

// The same image behind an MZ header whose load image is the extractor
// alone, for archives too big for a .COM; the archive rides behind it as an
// overlay that DOS does not load.
std::string DosStubExe();

// Empty when the extractor can unpack every member of the LZH archive in
// `lzh` (level-0 or level-1 headers, -lh0- or -lh5-, plain 8.3 names, sizes
// inside the archive); otherwise why not.
std::string WhyStubCannotExtract(std::string_view lzh);

// Writes the extractor + the LZH archive at lzhHostPath into outDir as
// BASE.COM when the whole file fits a .COM (65,280 bytes), BASE.EXE
// otherwise, where BASE is the LZH's file name without its extension,
// upper-cased; it must be a valid DOS name. An archive the extractor could
// not unpack is refused. outName gets the 8.3 name written. The file is
// written under a temporary name and renamed into place.
bool MakeSelfExtractor(const std::string& lzhHostPath, const std::string& outDir,
                       std::string& outName, std::string& error);

}  // namespace kolbex

// The bundled programs name these unqualified.
using kolbex::DosStubCom;
using kolbex::MakeSelfExtractor;
