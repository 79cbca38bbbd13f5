#pragma once
// The run: all state that lives for the whole run, in one object, and the
// platform services the program logic reaches it through.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/targets.h"
#include "dosapi/dos_platform.h"
#include "dosapi/dos_services.h"
#include "external/command_runner.h"
#include "output/channels.h"
#include "output/console.h"
#include "output/run_log.h"
#include "workarea/work_area.h"

namespace kolbex {

struct FileStamp {
  int16_t Month = 0, Day = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
};

// What became of a file: the exit status and the record for scripts are made
// from it.
enum class FileOutcome {
  None,          // not handled (yet)
  Converted,     // its new archive stands in the input directory
  GivenUp,       // it stays as it was: damaged, a clash, rejected by the size rule, ...
  NotAnArchive,  // no archive at all (FILES.BBS, a text file): stays as it was
  Kept,          // converted, but the old archive could not be removed and stays beside it
};

struct FileRecord {
  std::string OldName;
  std::string NewName;
  double OldSize = 0;
  // Column t holds the result of the t-th target of TargetList; column 0
  // is unused.
  std::array<double, 4> PackedSize{};
  FileStamp Stamp;
  // The old archive stands beside the placed one under another name. It is
  // deleted only after the listing update, so that no kill or failure in
  // between leaves the listing naming a file that is gone.
  bool OldPending = false;
  FileOutcome Outcome = FileOutcome::None;
  std::string Reason;  // why, when the outcome is not Converted
  // Column t was measured from a new archive (else it holds the old size).
  std::array<bool, 4> Measured{};
  double PlacedSize = 0;  // of the archive placed in the input directory
  bool Unpacked = false;  // an extractor left files for it in the work directory
  bool Logged = false;    // its record for scripts is written
  // The old archive as the conversion began, and the new one as placed: an
  // upload replaced meanwhile is never deleted or overwritten, and only
  // the archive placed by the run is ever taken back.
  FileIdentity OldIdentity, NewIdentity;
  bool OldKnown = false, NewKnown = false;
};

// How a routine hands control on. Every jump the error trap decides is an
// explicit outcome that the callers pass up to where it leads.
enum class Flow {
  Next,      // carry on with the next step
  EndFile,   // the conversion of this file ends; the loop takes the next file
  Restart,   // the repacking starts over with the first selected target
  Returned,  // an ignored error: the routine returns to its caller as if finished
  Abort,     // ESC: the listing update, then the report
  Stop,      // the program ends here
  Fallback,  // the new archive could not be opened: the engine unpacks the
             // archive again with the next extractor
};

// What the error trap decided.
enum class TrapAction { Ignore, Fallback, Abort, Stop };

constexpr int kMaxTargets = 3;

// The command line in whole words. The first word is the filespec, less
// any switches written onto it (*.ARC/Z); after it, each word is a keyword,
// a run of slash switches (/Z, /Z/H), a word starting with / or - that is no
// switch (refused), or a part of the output path.
struct CommandWords {
  std::string fileSpec;
  std::string outputPath;  // the other words, joined by single blanks
  std::string switches;    // the letters of the slash switches, in order
  std::vector<std::string> keywords;
  std::string unknown;  // the first word refused
  bool help = false;    // HELP as a word of its own
};

// How far the run got: the exit status is made from it and the records.
enum class RunEnd {
  Refused,   // stopped before anything was touched
  Usage,     // the usage screen, asked for
  Stopped,   // stopped in the file loop or at its end, before the report
  Reported,  // reached the report
};

struct RunState {
  // Start-up.
  int16_t False = 0;
  int16_t True = 0;
  int32_t ClusterSize = 0;
  std::string Banner;
  int16_t Batch = 0, NoKill = 0, NoBbs = 0, BakBbs = 0, UsePak = 0, UseArc = 0, UsePka = 0,
          UseZip = 0, UseLha = 0, SamExt = 0, NoOther = 0;
  std::string PathText;  // PATH as read at start-up
  std::vector<std::string> PathList;
  int16_t PathCount = 0;
  // Where each archiver was found on that PATH: the PATH does not change
  // during a run, so an archiver is looked for once.
  std::map<std::string, std::string> ArchiverPaths;
  std::vector<FileRecord> FileTable;  // records 1..FileCount; entry 0 unused

  // Command line and targets.
  std::string CommandLine;
  CommandWords Words;
  // The slash switch of each row of kTargetFormats, true or false; /R
  // writes the report into its file (/L is taken and means nothing).
  std::array<int16_t, kTargetFormatCount> TargetSwitch{};
  int16_t SwitchR = 0;
  std::array<std::string, kMaxTargets + 1> TargetList;  // entries 1..TargetCount
  int16_t TargetCount = 0;
  std::string NewExt;
  std::string ArchiverName;
  std::string FileSpecArg;
  std::string OutputPath;

  // Directories and scan.
  std::string InputDrive, InputDir, InputSpec;
  double FreeBefore = 0;
  std::string CurDrive, CurDir, WorkDir, SearchSpec;
  int32_t FileCount = 0;
  int32_t FileIndex = 0;

  // Error trap.
  int16_t ErrorCount = 0;
  int16_t ErrorLimitReached = 0;  // once set, the count stays at the limit

  // Per file and run totals of the conversion engine.
  std::string CurOldName;
  double CurOldSize = 0;
  std::string FullName, CurNewName, ExtractCommand, SourceType;
  int16_t FallbackTry = 0;
  int16_t SearchForExtraction = 0;
  double NewSize = 0;
  // The file's archive placed in the input directory ("" until then), and
  // the report column of the target whose result is being checked.
  std::string PlacedName;
  int16_t TargetColumn = 0;
  double TotalOldBytes = 0, TotalNewBytes = 0;
  int32_t ReplacedCount = 0;
  int16_t NotAborted = 0;
  RunEnd End = RunEnd::Refused;
  bool Aborted = false;  // ESC, a signal or the error limit ended the file loop

  // Report and listing. Sizes, sums and clusters are wide enough for any
  // file and disk: whole numbers are exact in a double up to 2^53.
  std::array<int64_t, kMaxTargets + 1> DiffSum{};
  double FreeAfter = 0;
  float CompressionPercent = 0;

  bool Selected(const TargetFormat& t) const { return TargetSwitch[TargetIndex(t)] != 0; }
};

struct Services {
  DosServices& dos;
  WorkArea& area;
  Console& console;
  Channels& channels;
  CommandRunner& runner;
  DosEnvironment& env;
  RunLog& log;
  std::string commandTail;  // the text after the program name, as given
};

struct Run {
  RunState s;
  Services& io;
  DosPlatform& platform() { return io.dos.platform(); }
  WorkArea& area() { return io.area; }
};

}  // namespace kolbex
