/*
 * Turns the run state into what a script sees. LogSettledFiles is called per file and once more
 * with final set; the Logged flag of each record keeps the two from writing it twice. ExitStatus
 * reads the same outcomes, after the way the run ended has been weighed.
 */
#include "core/outcome.h"

#include <cmath>
#include <cstdio>

#include "core/helpers.h"

namespace kolbex {

namespace {

const char* OutcomeWord(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Converted:
      return "converted";
    case FileOutcome::GivenUp:
      return "given-up";
    case FileOutcome::NotAnArchive:
      return "not-an-archive";
    case FileOutcome::Kept:
      return "kept";
    case FileOutcome::None:
      break;
  }
  return "none";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", byte);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The floor comes first because %.0f rounds: 1234567.9 gives 1234567, not 1234568. The format
// never writes an exponent.
std::string JsonSize(double size) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(size));
  return buf;
}

}  // namespace

// RunState starts as Refused, so a run that ends before setting End gives 2.
int ExitStatus(const RunState& s) {
  switch (s.End) {
    case RunEnd::Usage:
      return 0;
    case RunEnd::Refused:
      return 2;
    case RunEnd::Stopped:
      return 3;
    case RunEnd::Reported:
      break;
  }
  if (s.Aborted) return 3;
  for (int32_t i = 1; i <= s.FileCount; ++i) {
    const FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    switch (rec.Outcome) {
      case FileOutcome::NotAnArchive:
        break;
      case FileOutcome::Converted:
        // A later target that failed leaves its reason.
        if (!rec.Reason.empty()) return 1;
        break;
      // Given up, kept, and also None: a file the run never handled counts against it.
      default:
        return 1;
    }
  }
  return 0;
}

std::string FileRecordJson(const RunState& s, const FileRecord& rec) {
  const bool placed = !rec.NewName.empty();
  std::string json = "{\"file\":" + JsonString(rec.OldName);
  json += ",\"outcome\":\"" + std::string(OutcomeWord(rec.Outcome)) + "\"";
  json += ",\"reason\":" + JsonString(rec.Reason);
  json += ",\"old_size\":" + JsonSize(rec.OldSize);
  json += ",\"new\":" + (placed ? JsonString(rec.NewName) : std::string("null"));
  json += ",\"new_size\":" + (placed ? JsonSize(rec.PlacedSize) : std::string("null"));
  json += ",\"targets\":{";
  for (int t = 1; t <= s.TargetCount && t <= kMaxTargets; ++t) {
    const auto col = static_cast<size_t>(t);
    if (t > 1) json += ",";
    // An unmeasured target gives null, because its PackedSize is not the size of a new archive.
    json += JsonString(s.TargetList[col]) + ":" +
            (rec.Measured[col] ? JsonSize(rec.PackedSize[col]) : std::string("null"));
  }
  return json + "}}";
}

// Unless final is set, FileIndex must name a record in 1..FileCount.
void LogSettledFiles(Run& run, bool final) {
  RunState& s = run.s;
  // One record per file as it ends, so a large area costs no pass per file.
  const int32_t first = final ? 1 : s.FileIndex;
  const int32_t last = final ? s.FileCount : s.FileIndex;
  for (int32_t i = first; i <= last; ++i) {
    FileRecord& rec = s.FileTable[static_cast<size_t>(i)];
    if (rec.Logged || rec.Outcome == FileOutcome::None) continue;
    // Left unlogged here, the record is picked up by the final pass, with the outcome it has by
    // then.
    if (!final && rec.Outcome == FileOutcome::Converted && rec.OldPending) continue;
    rec.Logged = true;
    run.io.log.Record(FileRecordJson(s, rec));
    // Decided only at the end of the run (the screen said it there): an
    // old archive kept, an upload that changed meanwhile.
    if (final && (rec.Outcome == FileOutcome::Kept || rec.Outcome == FileOutcome::GivenUp)) {
      run.io.log.Problem(s.InputDrive + ":" + s.InputDir + rec.OldName +
                         (rec.Outcome == FileOutcome::Kept ? " kept beside " + rec.NewName + ": "
                                                           : " left as it was: ") +
                         rec.Reason);
    }
  }
}

void SayProblem(Run& run, const std::string& text) {
  SayLine(run, text);
  run.io.log.Problem(text);
}

}  // namespace kolbex
