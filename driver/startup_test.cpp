// Start-up, the usage screen and the command line, on the simulated machine.

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"
#include "testing/usage_text.h"

namespace kolbex {
namespace {

using testing::Harness;

// Runs start-up, the usage screen and the set-up step on a simulated DOS machine and checks the
// screen, the run state and the log of DOS calls they leave. Some tests take the screen text that
// Harness::Start returns; others put the words in io.commandTail and call StartUp, then SetUp
// where needed, to read the run state directly. SetUp works on what StartUp has prepared, so that
// order must stay. Each table row gets a fresh Harness, so no flag, PATH or log entry carries over
// to the next.
TEST(UsageScreen, HelpAsAWordShowsTheScreenEvenOnOldDos) {
  for (const char* tail : {"help", "HELP", "  C:\\X\\*.ARC hElP", "C:\\X\\*.ARC /Z HELP"}) {
    Harness h;
    h.dos.SetVersion(2, 0);  // the help test comes before the version test
    EXPECT_EQ(h.Start(tail), testing::kUsageTranscript) << tail;
    EXPECT_TRUE(h.runner.lines.empty());
    EXPECT_EQ(h.exitStatus, 0) << tail;
  }
}

// A word after the filespec that starts with / or - and is no switch is
// refused with the usage screen before anything is touched.
TEST(UsageScreen, UnknownSwitchesAreRefused) {
  // -z is refused although /z is accepted in the tests below, and /ZIP shows that a switch must
  // match as a whole word. In *.ZIP/Z/Q the valid /Z does not excuse the /Q glued on after it.
  for (const char* tail :
       {"D:\\FILES\\*.ZIP -z BATCH", "D:\\FILES\\*.ZIP /Q", "D:\\F\\*.ZIP /Z /ZIP",
        "D:\\F\\*.ZIP /Z -", "D:\\F\\*.ZIP D:\\NEW /Z --nokill", "D:\\F\\*.ZIP/Q",
        "D:\\F\\*.ZIP/Z/Q"}) {
    Harness h;
    h.InstallArchivers();
    const std::string screen = h.Start(tail);
    // rfind with position 0 can match only at the start, so this is a prefix test: the usage text
    // comes first and the line about the refused word may follow it.
    EXPECT_EQ(screen.rfind(testing::kUsageTranscript, 0), 0u) << tail << "\n" << screen;
    EXPECT_EQ(h.exitStatus, 2) << tail;
    // An ASSERT, because the lines below index problems[0].
    ASSERT_EQ(h.log.problems.size(), 1u) << tail;
    EXPECT_NE(h.log.problems[0].find(" is no switch of Kolbex."), std::string::npos);
    EXPECT_NE(screen.find(h.log.problems[0] + "\n"), std::string::npos);
    EXPECT_TRUE(h.runner.lines.empty()) << tail;
    // Probing for an archiver logs an open, so an empty log shows that the refusal came before the
    // search.
    EXPECT_TRUE(h.dos.log.empty()) << tail;
  }
}

// Rows are compared at full width, blanks included: row 4 is 73 characters of text and 7 blanks,
// 80 in all.
TEST(UsageScreen, LayoutPinsTrailingBlanksAndTheEightyColumnLine) {
  Harness h;
  h.io.commandTail = "help";
  RunProgram(h.run);
  // The screen scrolled once: the last line reached row 24.
  EXPECT_EQ(
      h.console.RowText(4),
      std::string("    Kolbex d:[\\path\\]filespec [/A] [/P] [/C] [/L] [/R] [/H] [/Z] SWITCHES") +
          std::string(7, ' '));
  EXPECT_EQ(h.console.RowText(8).substr(0, 27), "       /P specifies PKARC  ");
  // This text fills all 80 columns, counting its last blank. The next sentence is expected on row
  // 21, so reaching the last column must not cost an empty row.
  EXPECT_EQ(h.console.RowText(20),
            "       The Command line -MUST- be in the above order. The Drive, Filspec and /? ");
  EXPECT_EQ(h.console.RowText(21).substr(0, 46), "       are required. SWITCHES are not required");
  EXPECT_EQ(h.console.At(3, 1).fg, 2);  // green on black
  EXPECT_EQ(h.console.At(3, 1).bg, 0);
}

TEST(StartUp, KeywordsCountOnlyAsWholeWordsAfterTheFilespec) {
  struct Case {
    const char* tail;
    // A pointer to member, read below as h.run.s.*c.flag, lets one loop check a different flag for
    // each row.
    int16_t RunState::*flag;
    // A keyword sets its flag to 1, not to the -1 that the run state holds as True.
    int16_t expected;
  };
  const Case cases[] = {
      {"c:\\files\\*.arc /z nokill", &RunState::NoKill, 1},
      {"C:\\NOBBS\\*.ARC", &RunState::NoBbs, 0},  // a path, no keyword
      {"C:\\BATCHES\\*.ZIP", &RunState::Batch, 0},
      {"C:\\X\\*.ARC USEARCHIVE", &RunState::UseArc, 0},
      {"NOBBS C:\\X\\*.ARC", &RunState::NoBbs, 0},  // the filespec's place
      {"C:\\X\\*.ARC D:\\NOKILL\\", &RunState::NoKill, 0},
      {"C:\\X\\*.ARC /Z NoBbs", &RunState::NoBbs, 1},
      {"C:\\X\\*.ARC", &RunState::UseArc, 0},
      {"C:\\X\\*.ARC batch", &RunState::Batch, 1},
      {"C:\\X\\*.ARC NOOTHER", &RunState::NoOther, 1},
      {"C:\\X\\*.ARC SAMEXT BAKBBS", &RunState::BakBbs, 1},
      {"C:\\X\\*.ARC SAMEXT", &RunState::SamExt, 1},
  };
  for (const Case& c : cases) {
    Harness h;
    h.io.commandTail = c.tail;
    ASSERT_EQ(StartUp(h.run), Flow::Next);
    EXPECT_EQ(h.run.s.*c.flag, c.expected) << c.tail;
  }
}

TEST(StartUp, PathSplitKeepsEveryEntryAsWritten) {
  struct Case {
    // Tells an unset PATH from a set one; with false, path serves only as the failure message.
    bool set;
    const char* path;
    std::vector<std::string> entries;
  };
  // Each semicolon separates two entries even if one is empty, so A;;B gives three. An unset PATH
  // still counts as one empty entry.
  const Case cases[] = {
      {true, "C:\\DOS;C:\\UTIL", {"C:\\DOS", "C:\\UTIL"}},
      {true, "C:\\DOS;", {"C:\\DOS", ""}},
      {true, ";C:\\DOS", {"", "C:\\DOS"}},
      {true, "A;;B", {"A", "", "B"}},
      {true, " c:\\bin\\ ", {" c:\\bin\\ "}},
      {false, "", {""}},
  };
  for (const Case& c : cases) {
    Harness h;
    if (c.set) h.env.vars["PATH"] = c.path;
    ASSERT_EQ(StartUp(h.run), Flow::Next);
    EXPECT_EQ(h.run.s.PathCount, static_cast<int16_t>(c.entries.size())) << c.path;
    // Entries are numbered from 1 and slot 0 is skipped: for A;;B PathCount is 3 while PathList
    // holds 4 elements.
    std::vector<std::string> got(h.run.s.PathList.begin() + 1, h.run.s.PathList.end());
    EXPECT_EQ(got, c.entries) << c.path;
  }
}

TEST(StartUp, RunStateStartsAsDocumented) {
  Harness h;
  ASSERT_EQ(StartUp(h.run), Flow::Next);
  EXPECT_EQ(h.run.s.FileTable.size(), 1u);  // the scan adds a record per file
  EXPECT_EQ(h.run.s.Banner, "Dunmarrow's Kolbex Version X.121");
  // -1 has every bit set, so a bitwise complement turns True into False and back.
  EXPECT_EQ(h.run.s.True, -1);
  EXPECT_EQ(h.run.s.False, 0);
  EXPECT_EQ(h.run.s.ClusterSize, 512);
}

struct SetUpCase {
  const char* tail;
  std::vector<std::string> targets;
  const char* newExt;
  const char* archiver;
  const char* fileSpec;
  const char* outputPath;
};

TEST(SetUp, SwitchesTargetsAndSplit) {
  // Targets come out in a fixed order, not as typed, and the last one decides the extension and
  // archiver: /H/Z gives Z, H and so .LZH with LHARC. A repeated switch counts once. /R and /L add
  // no target, and with no target at all K and PAK are used.
  const SetUpCase cases[] = {
      {"C:\\FILES\\*.ARC D:\\NEW /Z", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", "D:\\NEW"},
      {"c:\\files\\*.arc /z", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /Z /Z", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", ""},
      // Switches written onto the filespec or onto each other, as DOS users do.
      {"C:\\FILES\\*.ARC/Z", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC/H/Z /R", {"Z", "H"}, ".LZH", "LHARC", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC D:\\NEW /Z/O", {"Z", "O"}, ".ZOO", "ZOO", "C:\\FILES\\*.ARC", "D:\\NEW"},
      {"C:\\FILES\\*.ARC /R", {"K"}, ".PAK", "PAK", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /L", {"K"}, ".PAK", "PAK", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /P /Z", {"P", "Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /X", {"X"}, "    ", "", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /H /X", {"X", "H"}, ".LZH", "LHARC", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC /O /A /C", {"A", "C", "O"}, ".ZOO", "ZOO", "C:\\FILES\\*.ARC", ""},
      // Keywords are no part of the output path.
      {"C:\\FILES\\*.ARC /Z NOKILL", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", ""},
      {"C:\\FILES\\*.ARC D:\\NEW /Z NOKILL", {"Z"}, ".ZIP", "PKZIP", "C:\\FILES\\*.ARC", "D:\\NEW"},
      // A slash inside a path is no switch.
      {"C:\\IN/ZIP\\*.ARC", {"K"}, ".PAK", "PAK", "C:\\IN/ZIP\\*.ARC", ""},
      {"C:\\IN/Z", {"Z"}, ".ZIP", "PKZIP", "C:\\IN", ""},  // but one at its end is
  };
  for (const SetUpCase& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.io.commandTail = c.tail;
    ASSERT_EQ(StartUp(h.run), Flow::Next);
    // Qualified because the test body is a member of a class derived from the gtest fixture, whose
    // own SetUp() would hide this function.
    ASSERT_EQ(::kolbex::SetUp(h.run), Flow::Next) << c.tail;
    const RunState& s = h.run.s;
    // Targets also start at slot 1, and TargetCount, not the end of the list, says where they
    // stop.
    std::vector<std::string> targets(s.TargetList.begin() + 1,
                                     s.TargetList.begin() + 1 + s.TargetCount);
    EXPECT_EQ(targets, c.targets) << c.tail;
    EXPECT_EQ(s.NewExt, c.newExt) << c.tail;
    EXPECT_EQ(s.ArchiverName, c.archiver) << c.tail;
    EXPECT_EQ(s.FileSpecArg, c.fileSpec) << c.tail;
    EXPECT_EQ(s.OutputPath, c.outputPath) << c.tail;
  }
}

TEST(SetUp, OnlyTheLastTargetsArchiverIsLocated) {
  Harness h;
  h.dos.AddFile("C:\\BIN\\PKZIP.EXE", "MZ");
  h.env.vars["PATH"] = "C:\\BIN";
  h.dos.AddFile("C:\\IN\\A.ARC", "x");
  h.Start("C:\\IN\\*.ARC /P /Z NOBBS BATCH");  // PKARC is missing but not looked for
  // A search for PKARC would have put its own open first in the log. The prefix test ignores
  // whatever follows the file name in the entry.
  EXPECT_EQ(h.dos.log.front().rfind("open C:\\BIN\\PKZIP.EXE", 0), 0u) << h.dos.log.front();
}

TEST(SetUp, MessagesThatEndTheRun) {
  struct Case {
    const char* tail;
    int dosMajor;
    const char* screen;
  };
  const Case cases[] = {
      {"C:\\FILES\\*.ARC", 2, "Incorrect DOS version.\n"},
      {"/Z C:\\FILES\\*.ARC", 5, "Input filespec missing!\n"},
      {"", 5, "Input filespec missing!\n"},
      {"C:\\F\\*.ARC /A /P /C /Z", 5,
       "Kolbex converts to at most three archive formats in one run!\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    // Needed for the empty command line: without an archiver the missing-archiver screen would
    // appear instead of the filespec message.
    h.InstallArchivers();
    h.dos.SetVersion(c.dosMajor, 0);
    EXPECT_EQ(h.Start(c.tail), c.screen) << c.tail;
  }
}

TEST(SetUp, MissingArchiverScreen) {
  Harness h;
  h.env.vars["PATH"] = "C:\\DOS;C:\\UTIL\\";
  EXPECT_EQ(h.Start("C:\\FILES\\*.ARC /Z"),
            "\n"
            "\n"
            "The archiver PKZIP is not present on the path. Kolbex needs this\n"
            "Archiver to properly perform the conversion functions you have selected\n"
            "from the command line.\n"
            "\n"
            "The current DOS path is C:\\DOS;C:\\UTIL\\\n"
            "\n"
            "Please either put the required archiving programs in that path\n"
            "or change the DOS Path to reflect where those archiverd physically exist.\n");
  EXPECT_EQ(h.screen.bells, 2);
  // Every directory is tried for .EXE before any for .COM; the doubled
  // backslash of an entry ending in one is kept.
  std::vector<std::string> probes;
  // The log also records other operations, so only the opens are kept, in the order they were
  // made.
  for (const std::string& line : h.dos.log) {
    if (line.rfind("open ", 0) == 0) probes.push_back(line);
  }
  // Two directories times two extensions make four probes; the indexing below relies on that
  // count.
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0].rfind("open C:\\DOS\\PKZIP.EXE", 0), 0u);
  EXPECT_EQ(probes[1].rfind("open C:\\UTIL\\PKZIP.EXE", 0), 0u);
  EXPECT_EQ(probes[2].rfind("open C:\\DOS\\PKZIP.COM", 0), 0u);
  EXPECT_EQ(probes[3].rfind("open C:\\UTIL\\PKZIP.COM", 0), 0u);
}

// No archiver is installed here, so the search for the default PAK fails before the missing
// filespec is noticed.
TEST(SetUp, EmptyCommandLineLocatesThePakDefaultFirst) {
  Harness h;
  EXPECT_NE(h.Start("").find("The archiver PAK is not present on the path."), std::string::npos);
}

TEST(Locator, EveryDirectoryIsTriedForExeBeforeAnyForCom) {
  Harness h;
  // The .COM lies in the earlier directory, yet the .EXE in the later one must win; a search that
  // finished one directory before the next would return this file.
  h.dos.AddFile("C:\\BIN\\PAK.COM", "MZ");
  h.dos.AddDrive('D', DiskSpace{4, 1000, 512});
  h.dos.AddFile("D:\\UTIL\\PAK.EXE", "MZ");
  h.env.vars["PATH"] = "C:\\BIN;D:\\UTIL";
  // No switch is given, so the default target makes PAK the archiver to find.
  h.io.commandTail = "C:\\IN\\*.ARC";
  ASSERT_EQ(StartUp(h.run), Flow::Next);
  ASSERT_EQ(::kolbex::SetUp(h.run), Flow::Next);
  EXPECT_EQ(h.run.s.ArchiverPaths.at("PAK"), "D:\\UTIL\\PAK.EXE");
}

}  // namespace
}  // namespace kolbex
