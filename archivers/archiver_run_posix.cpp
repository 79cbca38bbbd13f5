#include "archivers/archiver_run_posix.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archivers/archiver_cli.h"
#include "archivers/member_names.h"
#include "archivers/packers_posix.h"
#include "archivers/safe_unpack_posix.h"
#include "dosapi/dos_rules.h"
#include "formats/format_table.h"
#include "host/drive_map_posix.h"
#include "host/fs_util_posix.h"

namespace kolbex::bundle {

using host::CurrentDirectory;
using host::IsRegularFile;
using host::Join;

namespace {

std::vector<Extractor> ExtractorsFor(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::Pak:
      return {Extractor::Unar, Extractor::Nomarch};
    case ArchiveFormat::Zip:
      return {Extractor::Unzip, Extractor::SevenZip, Extractor::Unar};
    case ArchiveFormat::Zoo:
      return {Extractor::Unar};
    case ArchiveFormat::Lzh:
      return {Extractor::Lhasa};
    case ArchiveFormat::Lbr:
      return {Extractor::Unar};
    case ArchiveFormat::Arj:
      return {Extractor::SevenZipArj, Extractor::UnarArj};
    case ArchiveFormat::Rar:
      return {Extractor::UnarRar};
    case ArchiveFormat::Arc:
    case ArchiveFormat::None:
      break;
  }
  return {Extractor::Nomarch, Extractor::Unar};
}

// PAK packs ARC's layout; the formats only extracted are never asked to pack.
ArchiveFormat PackedFormat(ArchiveFormat format) {
  const FormatRow* row = RowOf(format);
  return row->packing ? row->layout : ArchiveFormat::Arc;
}

// The host path of a DOS path argument. When the current directory lies on
// no mapped drive, a bare name still means a file here.
bool ResolveArgument(const std::string& dosPath, std::string& hostPath) {
  host::DriveMap drives = host::DriveMap::FromEnvironment();
  if (drives.CurrentDrive() == 0 && dosPath.find_first_of("\\/:") == std::string::npos) {
    std::string cwd = CurrentDirectory();
    std::optional<std::string> match = host::MatchHostName(cwd, dosPath);
    hostPath = Join(cwd, match ? *match : UpperAscii(dosPath));
    return true;
  }
  std::optional<std::string> resolved = drives.Resolve(dosPath);
  if (!resolved) return false;
  hostPath = *resolved;
  return true;
}

}  // namespace

int RunArchiver(const std::string& program, const std::vector<std::string>& args) {
  ArchiverCommand command;
  std::string error;
  if (!ParseArchiverCommand(program, args, command, error)) {
    std::printf("%s: %s\n", program.c_str(), TerminalSafe(error).c_str());
    return 2;
  }
  // An archive read is opened exactly as named when a file of that name
  // exists: the DOS tools' default extension would open a neighbour
  // (README.ZIP for a sysop's own README) and convert it in README's place.
  std::string hostPath;
  if (command.action != Action::Pack && command.given != command.archive &&
      ResolveArgument(command.given, hostPath) && IsRegularFile(hostPath)) {
    command.archive = command.given;
  }
  std::string shown = TerminalSafe(UpperAscii(command.archive));
  if (!ResolveArgument(command.archive, hostPath)) {
    std::printf("%s: invalid drive\n", shown.c_str());
    return 1;
  }
  const std::string cwd = CurrentDirectory();
  switch (command.action) {
    case Action::Extract: {
      UnpackOutcome outcome = SafeUnpack(hostPath, cwd, ExtractorsFor(command.format));
      if (!outcome.ok) {
        // The reason may quote member names or a tool's words.
        std::printf("%s: not unpacked (%s)\n", shown.c_str(), TerminalSafe(outcome.why).c_str());
        return 1;
      }
      SayUnpacked(shown, outcome);
      return 0;
    }
    case Action::Pack: {
      PackOutcome outcome =
          PackFiles(PackedFormat(command.format), cwd, command.patterns, hostPath, command.move);
      for (const std::string& note : outcome.notes) std::printf("%s\n", note.c_str());
      if (!outcome.ok) {
        std::printf("%s: not made (%s)\n", shown.c_str(), TerminalSafe(outcome.why).c_str());
        return 1;
      }
      std::printf("Packing %s: %zu file(s)\n", shown.c_str(), outcome.members);
      return 0;
    }
    case Action::SelfExtract: {
      std::string outName;
      PackOutcome outcome = MakeCheckedSelfExtractor(hostPath, cwd, outName);
      if (!outcome.ok) {
        std::printf("%s: no self-extractor made (%s)\n", shown.c_str(),
                    TerminalSafe(outcome.why).c_str());
        return 1;
      }
      std::printf("Self-extractor %s: %zu file(s)\n", outName.c_str(), outcome.members);
      return 0;
    }
  }
  return 1;
}

}  // namespace kolbex::bundle
