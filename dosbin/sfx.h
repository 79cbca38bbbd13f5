#pragma once
// Self-extracting LZH stand-ins: a tiny DOS program that prints one line and
// exits, followed by the unchanged LZH archive. Under DOS it only prints; LZH
// readers (lhasa, jlha) scan past the stub and read the archive behind it.

#include <string>

namespace kolbex {

// The .COM stub: MOV DX,010Ch / MOV AH,09h / INT 21h / MOV AX,4C00h /
// INT 21h, then the message, CR LF, '$'. The message holds no LZH method id
// ("-lh5-" and the like): lhasa takes the first one it finds as the archive.
std::string DosStubCom();

// The .EXE stub for archives too big for a .COM: an MZ header whose load
// image is only the stub (the archive rides behind it as an overlay), code
// that sets DS from CS and makes the same two DOS calls.
std::string DosStubExe();

// Writes stub + the LZH archive at lzhHostPath into outDir as BASE.COM when
// the whole file fits a .COM (65,280 bytes), BASE.EXE otherwise, where BASE
// is the LZH's file name without its extension, upper-cased; it must be a
// valid DOS name. outName gets the 8.3 name written. The file is written
// under a temporary name and renamed into place.
bool MakeSelfExtractor(const std::string& lzhHostPath, const std::string& outDir,
                       std::string& outName, std::string& error);

}  // namespace kolbex

// The bundled programs name these unqualified.
using kolbex::DosStubCom;
using kolbex::MakeSelfExtractor;
