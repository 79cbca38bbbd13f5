#pragma once
// The conversion engine: one archive from extraction to its new archives.

#include "core/run.h"

namespace kolbex {

// Extraction, then the repacking, for record FileIndex.
Flow ProcessFile(Run& run);
// Packs WorkDir for each selected target, then cleans up and records.
Flow Repack(Run& run);
// Measures, checks and places the result of the last packing command.
Flow CheckResult(Run& run);
// Unpacks the archive again with the next of the fallback extractors.
Flow TryOtherExtractor(Run& run);

// The archiver search: Next when found; otherwise the fallback (while an
// extraction is being prepared) or the missing-archiver screen and Stop.
Flow FindArchiver(Run& run);
// Walks PATH for ArchiverName.EXE, then .COM; true when found, and where
// is kept in ArchiverPaths.
bool SearchArchiver(Run& run);
void ShowMissingArchiver(Run& run);

// The file carries an archive's mark (ZIP, ARC/PAK, LZH, Zoo, LBR, ARJ,
// RAR at its start, a DOS program, or an LZH, ZIP or RAR header in its first
// 64 KB, as a self-extractor has). False means it is surely no archive; a
// file that cannot be read counts as one.
bool HasArchiveSignature(DosPlatform& dos, const std::string& name);

}  // namespace kolbex
