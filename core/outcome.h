#pragma once
// What became of the run and of each file, for a script: the exit status and
// the record of each file.

#include <string>

#include "core/run.h"

namespace kolbex {

// 0: reached the report and every archive found was converted (files that
// are no archive do not count); 1: reached the report with an upload given
// up or kept; 2: refused before anything was touched; 3: stopped before the
// report, or ended early by ESC, a signal or the error limit.
int ExitStatus(const RunState& s);

// The record of one file: one JSON object on one line.
std::string FileRecordJson(const RunState& s, const FileRecord& rec);

// Writes the record of the file just handled (FileIndex) when its outcome
// is settled; a converted file whose old archive still waits for its
// deletion is settled only once that is done. final (at the end of the
// run): every record settled and not yet written.
void LogSettledFiles(Run& run, bool final);

// A line on the screen that a script must see too: a refusal, a stop, an
// upload left as it was.
void SayProblem(Run& run, const std::string& text);

}  // namespace kolbex
