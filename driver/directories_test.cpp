// The filespec, the three-directory rule and the scan, on the simulated machine.

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;

// Runs start-up and set-up, then the directory step.
Flow Prepare(Harness& h, const std::string& tail) {
  h.InstallArchivers();
  h.io.commandTail = tail;
  // EXPECT_ is used here because gtest's ASSERT_ macros need a function that returns void. A
  // failed start-up is reported, yet the directory step still runs and its Flow is returned; the
  // results are read from h.run.s.
  EXPECT_EQ(StartUp(h.run), Flow::Next);
  EXPECT_EQ(::kolbex::SetUp(h.run), Flow::Next);
  return PrepareDirectories(h.run);
}

TEST(Filespec, DefaultExtensionDriveAndPattern) {
  struct Case {
    const char* tail;
    const char* drive;
    const char* dir;
    const char* spec;
    const char* output;
  };
  // ".ARC" is appended only when the whole argument holds no dot: "C:" becomes "C:.ARC" and, with
  // the drive cut off, leaves the pattern ".ARC", while the dot in IN.OLD keeps "*" bare. With no
  // output argument, the output path is the input drive and directory joined, closing backslash
  // included.
  const Case cases[] = {
      {"C:", "C", "", ".ARC", "C:"},
      {"C:\\IN\\NEWS", "C", "\\IN\\", "NEWS.ARC", "C:\\IN\\"},
      {"C:\\IN.OLD\\*", "C", "\\IN.OLD\\", "*", "C:\\IN.OLD\\"},  // a dot in the directory counts
      {"C:\\IN\\*.ZIP D:\\NEW", "C", "\\IN\\", "*.ZIP", "D:\\NEW"},
      {"c:in\\*.zip", "C", "IN\\", "*.ZIP", "C:IN\\"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.MakeDir("C:\\IN.OLD");
    h.dos.AddFile("C:\\IN\\NEWS.ARC", "x");
    h.dos.AddFile("C:\\IN\\A.ZIP", "x");
    h.dos.AddFile("C:\\IN.OLD\\NOEXT", "x");
    h.dos.AddFile("C:\\.ARC", "x");
    // "c:in\*.zip" has no leading backslash, so it is relative to the current directory of C: and
    // needs an IN below C:\WORK, not the one at the root.
    h.dos.MakeDir("C:\\WORK\\IN");
    h.dos.AddFile("C:\\WORK\\IN\\A.ZIP", "x");
    // The Flow is not checked: the four fields are filled in before the locks and the emptiness
    // check, so they can be compared even when a later rule stops the run.
    Prepare(h, c.tail);
    const RunState& s = h.run.s;
    EXPECT_EQ(s.InputDrive, c.drive) << c.tail;
    EXPECT_EQ(s.InputDir, c.dir) << c.tail;
    EXPECT_EQ(s.InputSpec, c.spec) << c.tail;
    EXPECT_EQ(s.OutputPath, c.output) << c.tail;
  }
}

TEST(Filespec, NoDriveLetter) {
  Harness h;
  h.InstallArchivers();
  // The second character is 'F', not ':', so the run stops before it asks for free space or locks
  // a directory, and this one line is the whole screen.
  EXPECT_EQ(h.Start("\\FILES\\*.ARC"), "You must supply the input drive letter!\n");
}

TEST(FreeSpace, FreeBeforeAndClusterSize) {
  struct Case {
    uint32_t sectors;
    uint64_t clusters;
    float free;
    int32_t cluster;
  };
  // Free bytes are sectors x clusters x 512, as in 4 x 40000 x 512 = 81920000, and the cluster
  // size is sectors x 512. Each total is a small number times a power of two, so a float holds it
  // exactly and EXPECT_EQ is sound.
  const Case cases[] = {
      {4, 40000, 81920000.0f, 2048},
      {64, 40000, 1310720000.0f, 32768},
      {128, 10, 655360.0f, 65536},  // beyond 16 bits
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.SetFreeSpace('C', DiskSpace{c.sectors, c.clusters, 512});
    h.dos.AddFile("C:\\IN\\A.ARC", "x");
    ASSERT_EQ(Prepare(h, "C:\\IN\\*.ARC"), Flow::Next);
    EXPECT_EQ(h.run.s.FreeBefore, c.free);
    EXPECT_EQ(h.run.s.ClusterSize, c.cluster);
  }
}

const char* const kRefusal =
    "You must use a different d:\\path for the original input files,\n"
    "and the output destination drive and path;  other than the\n"
    "current directory used for the temporary work files!\n"
    "The temporary directory must be empty.\n";

TEST(ThreeDirectoryRule, EachConditionPrintsAllEightLines) {
  struct Case {
    const char* name;
    const char* cwd;
    const char* tail;
    bool fileInWork;
    const char* paths;  // the first three lines
  };
  // The paths print as they are compared: the default output keeps its closing backslash, the work
  // directory has none. At the root the current path is empty, and the work directory comes out as
  // "C:\", the same text as the output argument.
  const Case cases[] = {
      {"input in work dir", "IN", "C:\\IN\\*.ARC", false,
       "Input path:  C:\\IN\\\nOutput path: C:\\IN\\\nTemp path:   C:\\IN\n"},
      {"output is work dir", "WORK", "C:\\IN\\*.ARC C:\\WORK", false,
       "Input path:  C:\\IN\\\nOutput path: C:\\WORK\nTemp path:   C:\\WORK\n"},
      {"file in work dir", "WORK", "C:\\IN\\*.ARC", true,
       "Input path:  C:\\IN\\\nOutput path: C:\\IN\\\nTemp path:   C:\\WORK\n"},
      {"root work dir", "", "C:\\IN\\*.ARC C:\\", false,
       "Input path:  C:\\IN\\\nOutput path: C:\\\nTemp path:   C:\\\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", "x");
    h.dos.SetCurrent('C', c.cwd);
    // The old report counts as a file here because the command line has no /R; only with that
    // switch is a lone QARN.RPT deleted before the check.
    if (c.fileInWork) h.dos.AddFile("C:\\WORK\\QARN.RPT", "old report");
    // The "\n" in the middle is the empty line between the three paths and the four lines of the
    // rule, which makes eight.
    EXPECT_EQ(h.Start(c.tail), std::string(c.paths) + "\n" + kRefusal) << c.name;
  }
}

TEST(ThreeDirectoryRule, WhatDoesNotCount) {
  struct Case {
    const char* name;
    const char* tail;
  };
  // Output and work directory are compared as plain text, so "C:\WORK\" does not equal "C:\WORK"
  // and the run goes on.
  const Case cases[] = {
      {"output with closing backslash", "C:\\IN\\*.ARC C:\\WORK\\"},
      {"other drive letter", "C:\\IN\\*.ARC D:\\WORK"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\A.ARC", "x");
    h.dos.MakeDir("C:\\WORK\\SUBDIR");  // only a directory: still empty
    EXPECT_EQ(Prepare(h, c.tail), Flow::Next) << c.name;
  }
}

// What a killed run left: its hidden scratch goes, with one line per
// directory; a live run's scratch stays; visible work files still refuse.
TEST(StaleScratch, RemovedAndSaidBeforeTheRules) {
  struct Case {
    const char* name;
    bool memberInWork;
    const char* said;
    bool refused;
  };
  // The work directory is cleaned before the input directory, which fixes the order of the lines.
  // Two removals give "entries" and one gives "entry"; the live run's scratch is not counted.
  const Case cases[] = {
      {"scratch only", false,
       "Removed 2 hidden work entries of an interrupted run in C:\\WORK\n"
       "Removed 1 hidden work entry of an interrupted run in C:\\IN\\\n",
       false},
      {"a member of the killed run is still visible", true,
       "Removed 2 hidden work entries of an interrupted run in C:\\WORK\n"
       "Removed 1 hidden work entry of an interrupted run in C:\\IN\\\n"
       "Input path:  C:\\IN\\\n",
       true},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\A.ARC", "x");
    h.dos.AddScratch("C:\\WORK\\.KX-WORK-1", true);
    h.dos.AddScratch("C:\\WORK\\.KX-COPY-2", true);
    h.dos.AddScratch("C:\\WORK\\.KX-WORK-3", false);
    h.dos.AddScratch("C:\\IN\\.KX-COPY-4", true);
    if (c.memberInWork) h.dos.AddFile("C:\\WORK\\README.TXT", "from the killed run");
    h.InstallArchivers();
    const std::string screen = h.Start("C:\\IN\\*.ARC /Z BATCH");
    // rfind with position 0 can match only at the start, so this demands that the clean-up lines
    // come before anything else on the screen.
    EXPECT_EQ(screen.rfind(c.said, 0), 0u) << c.name << "\n" << screen;
    EXPECT_EQ(h.dos.scratch, (std::map<std::string, bool>{{"C:\\WORK\\.KX-WORK-3", false}}))
        << c.name;
    EXPECT_EQ(screen.find("The temporary directory must be empty.") != std::string::npos, c.refused)
        << c.name;
    EXPECT_EQ(h.dos.Exists("C:\\WORK\\README.TXT"), c.memberInWork) << c.name;
  }
}

// Each file's commands, and only those, share one archive time limit; the
// listing's backup copy runs outside any.
TEST(FileLoop, EachFileIsOneArchiveForTheTimeLimit) {
  Harness h;
  h.InstallArchivers();
  h.dos.AddFile("C:\\IN\\A.ARC", testing::SimArchive({{"A.TXT", std::string(300, 'a')}}));
  h.dos.AddFile("C:\\IN\\B.ARC", testing::SimArchive({{"B.TXT", std::string(300, 'b')}}));
  h.dos.AddFile("C:\\IN\\FILES.BBS", "A.ARC a\r\n");
  h.Start("C:\\IN\\*.ARC /Z BATCH");
  const auto& lines = h.runner.lines;
  ASSERT_EQ(h.runner.archiveStarts.size(), 2u);
  ASSERT_EQ(h.runner.archiveEnds.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "A.ARC" : "B.ARC";
    // Starts and ends are indexes into the runner's command lines, the end exclusive. An empty
    // range would let the inner loop pass without checking anything, hence the ASSERT.
    ASSERT_LT(h.runner.archiveStarts[i], h.runner.archiveEnds[i]);
    for (size_t l = h.runner.archiveStarts[i]; l < h.runner.archiveEnds[i]; ++l) {
      const bool aboutIt = lines[l].find(name) != std::string::npos ||
                           lines[l].find(name.substr(0, 1) + ".ZIP") != std::string::npos;
      EXPECT_TRUE(aboutIt) << lines[l];
    }
  }
  // Exactly one command follows the last archive, the copy made for FILES.BBS; a second one, or
  // one run inside the limit, fails here.
  EXPECT_EQ(h.runner.archiveEnds[1], lines.size() - 1);
  EXPECT_EQ(lines.back().rfind("Copy ", 0), 0u);
}

// A pattern that matches nothing, a missing directory and a drive that is
// not mapped each have their own message; each is a refusal that touches
// nothing.
TEST(Scan, NothingToConvertIsSaidForWhatItIs) {
  struct Case {
    const char* tail;
    const char* said;
  };
  // Each case stops at a different depth: an unmapped drive at the free space query, a missing
  // directory at the lock, and an unmatched pattern only at the first search.
  const Case cases[] = {
      {"C:\\IN\\*.ZOO", "No matching files found for C:\\IN\\*.ZOO"},
      {"C:\\NONE\\*.ARC", "The directory C:\\NONE\\ does not exist."},
      {"C:\\IN\\SUB\\*.ARC", "The directory C:\\IN\\SUB\\ does not exist."},
      {"Q:\\IN\\*.ARC", "Drive Q: is not mapped: set KOLBEX_DRIVE_Q to a directory"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\A.ARC", "x");
    EXPECT_EQ(h.Start(c.tail), std::string(c.said) + "\n");
    EXPECT_EQ(h.exitStatus, 2) << c.tail;
    EXPECT_EQ(h.log.problems, std::vector<std::string>{c.said});
    EXPECT_TRUE(h.runner.lines.empty()) << c.tail;
  }
}

TEST(Scan, RecordsNamesSizesAndStamps) {
  Harness h;
  // DOS keeps seconds halved in the low five bits: 29 is stored for 58, so an odd second could not
  // come back unchanged.
  h.dos.AddFile("C:\\IN\\B.ARC", std::string(70000, 'b'), 0x279F /* 1999-12-31 */,
                0xBF7D /* 23:59:58 */);
  h.dos.AddFile("C:\\IN\\A.ARC", std::string(65535, 'a'));
  h.dos.AddFile("C:\\IN\\C.ZIP", "c");
  ASSERT_EQ(Prepare(h, "C:\\IN\\*.ARC"), Flow::Next);
  const RunState& s = h.run.s;
  // C.ZIP does not match the pattern. This must be an ASSERT, as the lines below index the table;
  // record 0 is a blank placeholder and files start at 1.
  ASSERT_EQ(s.FileCount, 2);
  // B.ARC was added first, so this also pins that the simulated search returns names in sorted
  // order.
  EXPECT_EQ(s.FileTable[1].OldName, "A.ARC");
  EXPECT_EQ(s.FileTable[1].OldSize, 65535.0f);
  EXPECT_EQ(s.FileTable[2].OldName, "B.ARC");
  EXPECT_EQ(s.FileTable[2].OldSize, 70000.0f);
  for (int col = 1; col <= 3; ++col) EXPECT_EQ(s.FileTable[2].PackedSize[col], 70000.0f);
  const FileStamp& st = s.FileTable[2].Stamp;
  EXPECT_EQ(std::vector<int>({st.Month, st.Day, st.Year, st.Hour, st.Minute, st.Second}),
            std::vector<int>({12, 31, 1999, 23, 59, 58}));
}

// The table grows: no file past the 511th is skipped in silence.
TEST(Scan, SixHundredFilesEachGetTheirRecord) {
  Harness h;
  for (int i = 0; i < 600; ++i) {
    char name[16];
    // The zero padding makes name order equal number order, so file i lands in record i + 1. The
    // longest path is 15 characters and fills the buffer with its NUL.
    std::snprintf(name, sizeof name, "C:\\IN\\F%04d.ARC", i);
    // Every file has a different size, so a record that took its neighbour's size would show.
    h.dos.AddFile(name, std::string(static_cast<size_t>(i + 1), 'x'));
  }
  ASSERT_EQ(Prepare(h, "C:\\IN\\*.ARC"), Flow::Next);
  const RunState& s = h.run.s;
  ASSERT_EQ(s.FileCount, 600);
  ASSERT_EQ(s.FileTable.size(), 601u);
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.ARC", i);
    EXPECT_EQ(s.FileTable[static_cast<size_t>(i + 1)].OldName, name);
    EXPECT_EQ(s.FileTable[static_cast<size_t>(i + 1)].OldSize, i + 1);
  }
}

}  // namespace
}  // namespace kolbex
