// The real binary: the usage screen, the set-up messages, the scan.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "testing/usage_text.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

TEST(Usage, HelpInAnyFormShowsTheUsageScreenAndExitsZero) {
  Area area;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"}, {"HELP"}, {"D:\\IN\\*.ZIP", "/Z", "Help"}}) {
    Result r = area.Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, kolbex::testing::kUsageTranscript) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

// Keywords count only as whole words after the filespec: a path that holds
// one is just a path.
TEST(Usage, KeywordsInsidePathsAreNoKeywords) {
  Area area;
  mkdir(area.Path("HELPDESK").c_str(), 0755);
  area.Write("HELPDESK/FILES.BBS", "README.TXT  notes\r\n");
  area.Write("HELPDESK/README.TXT", "plain text\r\n");
  // HELP inside the path: no usage screen; the run reaches its report.
  Result r = area.Run({"D:\\HELPDESK\\*.TXT", "/Z", "BATCH"});
  EXPECT_EQ(r.out.find("Useage:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Filename        before  afterZ"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // An area named NOBBS gets its listing updated.
  mkdir(area.Path("NOBBS").c_str(), 0755);
  area.Write("NOBBS/FILES.BBS", "GAME.ZIP    a game\r\n");
  area.Write("NOBBS/GAME.TXT", std::string(400, 'g'));
  ASSERT_EQ(Sh("cd '" + area.Path("NOBBS") + "' && zip -q GAME.ZIP GAME.TXT && rm GAME.TXT"), 0);
  r = area.Run({"D:\\NOBBS\\*.ZIP", "/H", "BATCH"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(area.Read("NOBBS/FILES.BBS"), "GAME.LZH    a game\r\n");
}

// Host additions: each only as the whole command line, so that no DOS
// command line changes meaning.
TEST(HostOptions, DashDashHelpIsTheUsageScreenThenTheHostSection) {
  Area area;
  Result help = area.Run({"HELP"});
  Result dashed = area.Run({"--help"});
  EXPECT_EQ(dashed.exitCode, 0);
  EXPECT_EQ(dashed.out.rfind(help.out, 0), 0u) << dashed.out;
  const std::string host = dashed.out.substr(help.out.size());
  for (const char* about :
       {"KOLBEX_DRIVE_", "work directory", "Exit status", "KOLBEX_LOG", "man kolbex"}) {
    EXPECT_NE(host.find(about), std::string::npos) << about << "\n" << host;
  }
  for (size_t at = 0, end; (end = host.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 79u) << host.substr(at, end - at);
  }
}

TEST(HostOptions, VersionIsOneLineWithTheVersionAndTheBundledPrograms) {
  Area area;
  Result r = area.Run({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "kolbex X.121, bundled in " + BundledDir() +
                       ": COMMAND.COM PKXARC.EXE PKUNZIP.EXE PAK.EXE ZOO.EXE LHARC.EXE LUE.EXE "
                       "ARC.EXE PKARC.EXE ARCA.EXE PKZIP.EXE UNARJ.EXE UNRAR.EXE\n");
  // The same version as the usage screen shows.
  EXPECT_NE(std::string(kolbex::testing::kUsageTranscript).find("Kolbex V X.121 Useage:"),
            std::string::npos);
  EXPECT_TRUE(area.List("WORK").empty()) << "--version touches nothing";
}

TEST(HostOptions, VersionSaysWhatTheBundleLacks) {
  Area area;
  // A binary whose bundled directory holds only the interpreter, and one
  // with no bundled directory at all.
  mkdir(area.Path("PART").c_str(), 0755);
  mkdir(area.Path("PART/dos").c_str(), 0755);
  mkdir(area.Path("LONE").c_str(), 0755);
  for (const std::string& to :
       {area.Path("PART/kolbex"), area.Path("LONE/kolbex"), area.Path("PART/dos/COMMAND.COM")}) {
    std::ifstream in(KolbexBinary(), std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    chmod(to.c_str(), 0755);
  }
  area.Write("PART/dos/PKZIP.EXE", "not executable");
  Result part = area.Run({"--version"}, "", {}, "", area.Path("PART/kolbex"));
  EXPECT_EQ(part.out, "kolbex X.121, bundled in " + area.Path("PART/dos") +
                          ": COMMAND.COM (missing: PKXARC.EXE PKUNZIP.EXE PAK.EXE ZOO.EXE "
                          "LHARC.EXE LUE.EXE ARC.EXE PKARC.EXE ARCA.EXE PKZIP.EXE UNARJ.EXE "
                          "UNRAR.EXE)\n");
  Result lone = area.Run({"--version"}, "", {}, "", area.Path("LONE/kolbex"));
  EXPECT_EQ(lone.out.rfind("kolbex X.121, bundled in ", 0), 0u) << lone.out;
  EXPECT_NE(lone.out.find(": none found\n"), std::string::npos) << lone.out;
}

TEST(HostOptions, WithinALongerCommandLineTheyAreDosText) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dosEquivalent;  // the same line no host option can catch
  };
  const Case cases[] = {
      {{"--version", "BATCH"}, {"--VERSION", "BATCH"}},
      {{"D:\\IN\\*.ARC", "--version"}, {"D:\\IN\\*.ARC", "--VERSION"}},
      {{"--version", ""}, {"--VERSION", ""}},
      {{"--Version"}, {"--VERSION"}},
  };
  for (const Case& c : cases) {
    Area area;  // nothing to convert: each line ends in a set-up message
    mkdir(area.Path("IN").c_str(), 0755);
    Result r = area.Run(c.args);
    EXPECT_EQ(r.out.find("kolbex X.121"), std::string::npos) << c.args[0] << " " << r.out;
    EXPECT_FALSE(r.out.empty()) << c.args[0];
    EXPECT_EQ(r.out, area.Run(c.dosEquivalent).out) << c.args[0];
  }
  // "--help" with more words is a DOS line whose filespec is "--HELP".
  Area area;
  EXPECT_EQ(area.Run({"--help", "D:\\IN\\*.ARC"}).out, "You must supply the input drive letter!\n");
}

TEST(Usage, OnATerminalTheScreenIsGreenOnBlackAndTheTerminalIsRestored) {
  Area area;
  Result r = RunInTerminal({KolbexBinary(), "help"}, area.Path("WORK"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\x1b[1;24r"), std::string::npos) << "scroll region rows 1-24";
  EXPECT_NE(r.out.find("\x1b[0;32;40m"), std::string::npos) << "green on black";
  EXPECT_NE(r.out.find("Kolbex V X.121 Useage:"), std::string::npos);
  // At the end the scroll region and the colours are reset.
  const size_t last = r.out.rfind("\x1b[r");
  EXPECT_NE(last, std::string::npos);
  EXPECT_NE(r.out.find("\x1b[0m", last == std::string::npos ? 0 : last), std::string::npos);
}

// NO_COLOR draws the screen without colours; TERM=dumb writes plain lines
// as for a pipe, with no escape sequence at all.
TEST(Usage, NoColorAndADumbTerminal) {
  Area area;
  Result plain = area.Run({"help"});
  Result noColour =
      RunInTerminal({"/usr/bin/env", "NO_COLOR=1", KolbexBinary(), "help"}, area.Path("WORK"));
  EXPECT_EQ(noColour.exitCode, 0);
  EXPECT_NE(noColour.out.find("\x1b[1;24r"), std::string::npos) << "still drawn as a screen";
  EXPECT_EQ(noColour.out.find("32;40m"), std::string::npos) << "no green on black";
  EXPECT_NE(noColour.out.find("Kolbex V X.121 Useage:"), std::string::npos);
  Result dumb =
      RunInTerminal({"/usr/bin/env", "TERM=dumb", KolbexBinary(), "help"}, area.Path("WORK"));
  EXPECT_EQ(dumb.exitCode, 0);
  EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
  // The terminal turns each line feed into CR LF.
  std::string lines;
  for (char c : dumb.out) {
    if (c != '\r') lines += c;
  }
  EXPECT_EQ(lines, plain.out);
}

TEST(SetUpMessages, EachExactlyFromTheRealBinary) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string refusal =
      "\n"
      "You must use a different d:\\path for the original input files,\n"
      "and the output destination drive and path;  other than the\n"
      "current directory used for the temporary work files!\n"
      "The temporary directory must be empty.\n";
  const Case cases[] = {
      {"filespec missing", {"/Z", "D:\\IN\\*.ARC"}, "Input filespec missing!\n"},
      {"no drive", {"\\IN\\*.ARC", "/Z"}, "You must supply the input drive letter!\n"},
      {"too many targets",
       {"D:\\IN\\*.ARC", "/A", "/P", "/C", "/Z"},
       "Kolbex converts to at most three archive formats in one run!\n"},
      {"input in work dir",
       {"D:\\WORK\\*.ARC", "/Z"},
       "Input path:  D:\\WORK\\\nOutput path: D:\\WORK\\\nTemp path:   D:\\WORK\n" + refusal},
      {"output is work dir",
       {"D:\\IN\\*.ARC", "D:\\WORK", "/Z"},
       "Input path:  D:\\IN\\\nOutput path: D:\\WORK\nTemp path:   D:\\WORK\n" + refusal},
      {"no match", {"d:\\in\\*.zoo", "/Z"}, "No matching files found for D:\\IN\\*.ZOO\n"},
      {"no such drive",
       {"Q:\\IN\\*.ARC", "/Z"},
       "Drive Q: is not mapped: set KOLBEX_DRIVE_Q to a directory\n"},
      {"no such directory",
       {"D:\\NONE\\*.ARC", "/Z"},
       "The directory D:\\NONE\\ does not exist.\n"},
  };
  for (const Case& c : cases) {
    Area area;
    area.Write("IN/GAME.ARC", "x");
    Result r = area.Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
    // A script reads the refusal on the standard error, blank lines left out.
    std::string said;
    for (size_t at = 0; at < c.expected.size();) {
      const size_t end = c.expected.find('\n', at);
      const std::string line = c.expected.substr(at, end - at);
      if (!line.empty()) said += "kolbex: " + line + "\n";
      at = end + 1;
    }
    EXPECT_EQ(r.err, said) << c.name;
    EXPECT_TRUE(area.List("WORK").empty()) << c.name;
  }
}

// The five mistakes that once shared one message, each with its own.
TEST(SetUpMessages, UnmappedDrivesNameTheVariableToSet) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::string head = "Drive E: is not mapped: set KOLBEX_DRIVE_E to a directory";
  const Case cases[] = {
      {"unset", {}, head + "\n"},
      {"lower case",
       {{"kolbex_drive_e", "/tmp"}},
       head + "\n(kolbex_drive_e is set, but the name must be KOLBEX_DRIVE_E)\n"},
      {"relative",
       {{"KOLBEX_DRIVE_E", "IN"}},
       head + "\n(KOLBEX_DRIVE_E=IN is not an absolute path)\n"},
      {"gone",
       {{"KOLBEX_DRIVE_E", "/nonexistent/kolbex"}},
       head + "\n(KOLBEX_DRIVE_E=/nonexistent/kolbex is no directory)\n"},
  };
  for (const Case& c : cases) {
    Area area;
    area.Write("IN/GAME.ARC", "x");
    Result r = area.Run({"E:\\*.ARC", "/Z"}, "", c.env);
    EXPECT_EQ(r.exitCode, 2) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
    std::string said = "kolbex: " + c.expected;
    if (const size_t nl = said.find('\n'); nl + 1 < said.size()) said.insert(nl + 1, "kolbex: ");
    EXPECT_EQ(r.err, said) << c.name;
  }
}

TEST(SetUpMessages, WorkDirHoldingAFileIsRefused) {
  Area area;
  area.Write("IN/GAME.ARC", "x");
  area.Write("WORK/qarn.rpt", "an old report");
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z"});
  EXPECT_NE(r.out.find("The temporary directory must be empty.\n"), std::string::npos) << r.out;
}

// A copy of the binary alone in LONE/: no bundled directory beside it.
std::string LoneKolbex(Area& area) {
  mkdir(area.Path("LONE").c_str(), 0755);
  const std::string lone = area.Path("LONE/kolbex");
  {
    std::ifstream in(KolbexBinary(), std::ios::binary);
    std::ofstream out(lone, std::ios::binary);
    out << in.rdbuf();
  }
  chmod(lone.c_str(), 0755);
  return lone;
}

TEST(SetUpMessages, MissingArchiverFromABinaryWithoutItsBundledDirectory) {
  Area area;
  area.Write("IN/GAME.ARC", "x");
  // No archiver on PATH either.
  const std::string lone = LoneKolbex(area);
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z"}, "", {{"PATH", area.Path("BIN")}}, "", lone);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("kolbex: The archiver PKZIP is not present on the path"), std::string::npos);
  const std::string head =
      "\n"
      "\n"
      "The archiver PKZIP is not present on the path. Kolbex needs this\n"
      "Archiver to properly perform the conversion functions you have selected\n"
      "from the command line.\n"
      "\n"
      "The current DOS path is D:\\BIN";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("\n\nPlease either put the required archiving programs in that path\n"
                       "or change the DOS Path to reflect where those archiverd physically "
                       "exist.\n"),
            std::string::npos)
      << r.out;
}

// With C: remapped, the bundled directory lies on no drive: a free letter
// is mapped to it, so the DOS PATH and COMSPEC still name the bundle.
TEST(SetUp, RemappedDriveCKeepsTheBundledDirectoryOnThePath) {
  Area area;
  mkdir(area.Path("c").c_str(), 0755);
  mkdir(area.Path("SRC").c_str(), 0755);
  area.Write("SRC/README.TXT", std::string(3000, 'r'));
  area.Write("SRC/GAME.DOC", "the game\r\n");
  ASSERT_EQ(Sh("cd " + area.Path("SRC") + " && zip -q -X " + area.Path("IN/GAME.ZIP") +
               " README.TXT GAME.DOC"),
            0);
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"KOLBEX_DRIVE_C", area.Path("c")}};
  Result r = area.Run({"D:\\IN\\*.*", "/H", "BATCH"}, "", env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("not present"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Packing GAME.LZH"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBack(area, "IN/GAME.LZH"),
            (Members{{"README.TXT", std::string(3000, 'r')}, {"GAME.DOC", "the game\r\n"}}));

  // Every letter taken and none holding the bundle: refused before any work.
  std::map<std::string, std::string> full = env;
  for (char letter = 'E'; letter <= 'Z'; ++letter) {
    full[std::string("KOLBEX_DRIVE_") + letter] = area.Path("c");
  }
  area.Write("IN/GAME.ZIP", "untouched");
  r = area.Run({"D:\\IN\\*.*", "/H", "BATCH"}, "", full);
  EXPECT_EQ(r.exitCode, 2);  // refused before any work
  const std::string why = "The bundled directory " + BundledDir() +
                          " lies on no drive, and no letter of D: to Z: is free for it: map one "
                          "to it (KOLBEX_DRIVE_<letter>=" +
                          BundledDir() + ").";
  EXPECT_EQ(r.out, why + "\n");
  EXPECT_EQ(r.err, "kolbex: " + why + "\n");
  EXPECT_EQ(area.Read("IN/GAME.ZIP"), "untouched");
}

// The DOS PATH kolbex shows and searches leaves out the work directory, as
// the interpreter does; the PATH directories that hold no program name are
// handed to every interpreter the run starts, in place of the caller's value.
TEST(SetUp, TheWorkDirectoryIsOffTheDosPathAndPlainDirectoriesAreHandedOn) {
  Area area;
  mkdir(area.Path("PLAIN").c_str(), 0755);
  area.Write("PLAIN/tool", "");
  mkdir(area.Path("SRC").c_str(), 0755);
  area.Write("SRC/GAME.DOC", "the game\r\n");
  ASSERT_EQ(
      Sh("cd " + area.Path("SRC") + " && zip -q -X " + area.Path("IN/GAME.ZIP") + " GAME.DOC"), 0);
  area.Script("SPY.COM",
              "printf '%s\\n' \"$KOLBEX_PATH_PLAIN\" >>\"$KOLBEX_DRIVE_D/plain.txt\"\n"
              "exec " +
                  BundledDir() + "/COMMAND.COM \"$@\"\n");
  const std::string path =
      area.Path("PLAIN") + ":" + area.Path("WORK") + ":" + area.Path("BIN") + ":/usr/bin:/bin";
  // A directory counts only once its entries are two seconds old.
  sleep(3);
  Result r =
      area.Run({"D:\\IN\\*.*", "/H", "BATCH"}, "",
               {{"PATH", path}, {"COMSPEC", "D:\\BIN\\SPY.COM"}, {"KOLBEX_PATH_PLAIN", "1:2:3:4"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadBack(area, "IN/GAME.LZH"), (Members{{"GAME.DOC", "the game\r\n"}}));
  struct stat plain, bin;
  ASSERT_EQ(stat(area.Path("PLAIN").c_str(), &plain), 0);
  ASSERT_EQ(stat(area.Path("BIN").c_str(), &bin), 0);
  const std::string handed = area.Read("plain.txt");
  const std::string plainWord =
      std::to_string(plain.st_dev) + ":" + std::to_string(plain.st_ino) + ":";
  const std::string binWord = std::to_string(bin.st_dev) + ":" + std::to_string(bin.st_ino) + ":";
  EXPECT_NE(handed.find(plainWord), std::string::npos) << handed;
  EXPECT_EQ(handed.find(binWord), std::string::npos) << handed;  // SPY.COM is a program name
  EXPECT_EQ(handed.find("1:2:3:4"), std::string::npos) << handed;

  // Kolbex's own view: a binary without its bundled directory says where it looked.
  const std::string lone = LoneKolbex(area);
  r = area.Run({"D:\\IN\\*.ARC", "/Z"}, "", {{"PATH", path}}, "", lone);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("The current DOS path is D:\\PLAIN;D:\\BIN;"), std::string::npos) << r.out;
}

// Started with its standard descriptors closed (as cron or a careless
// wrapper may), Kolbex puts /dev/null in their place: the descriptors it
// opens must not take their numbers, or the transcript would be written
// into whatever did, and every program still gets /dev/null as input and
// its output pipe.
TEST(StartUp, ClosedStandardDescriptorsAreNotTakenByOthers) {
  Area area;
  area.Write("IN/GAME.ZIP", "not an archive");
  // Read before any redirection of the script's own; its parent is kolbex
  // (the interpreter execs the program).
  area.Script("PKUNZIP.EXE",
              "c=$(for fd in 0 1; do readlink /proc/$$/fd/$fd; done)\n"
              "k=$(for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd; done)\n"
              "echo \"$c\" > " +
                  area.Path("child") + "\necho \"$k\" > " + area.Path("kolbex") + "\n");
  const std::string run = "cd " + area.Path("WORK") + " && KOLBEX_DRIVE_D=" + area.root +
                          " PATH=" + area.Path("BIN") + ":/usr/bin:/bin " + KolbexBinary() +
                          " \"D:\\IN\\GAME.ZIP\" /Z BATCH NOBBS NOOTHER <&- >&- 2>&-";
  EXPECT_EQ(Sh(run), 0);
  EXPECT_EQ(area.Read("kolbex"), "/dev/null\n/dev/null\n/dev/null\n");
  const std::string child = area.Read("child");
  EXPECT_EQ(child.substr(0, child.find('\n') + 1), "/dev/null\n");
  EXPECT_EQ(child.find("pipe:", child.find('\n')), child.find('\n') + 1) << child;
}

TEST(Scan, OnlyVisibleDosNamesInOrderWithTheirSizes) {
  Area area;
  area.Write("IN/Zeta.arc", std::string(300, 'z'));
  area.Write("IN/ALPHA.ARC", std::string(100, 'a'));
  area.Write("IN/beta.ARC", std::string(200, 'b'));
  area.Write("IN/a long name.arc", "x");
  area.Write("IN/.hidden.arc", "x");
  area.Write("IN/TOOLONGNAME.ARC", "x");
  mkdir(area.Path("IN/SUB.ARC").c_str(), 0755);
  // Extractors that unpack nothing: every file is given up, and the
  // report lists what the scan found.
  for (const char* p : {"PKXARC.EXE", "PAK.EXE", "PKUNZIP.EXE", "LHARC.EXE", "PKZIP.EXE"}) {
    area.Script(p, "exit 0\n");
  }
  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH", "NOBBS"});
  const size_t at = r.out.find("Filename        before  afterZ    diff\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string rows = r.out.substr(at);
  EXPECT_EQ(rows.substr(0, rows.find(" 0 file(s) replaced")),
            "Filename        before  afterZ    diff\n"
            "ALPHA.ARC          100     100       0\n"
            "BETA.ARC           200     200       0\n"
            "ZETA.ARC           300     300       0\n");
  EXPECT_EQ(area.List("IN"),
            (std::vector<std::string>{".hidden.arc", "ALPHA.ARC", "SUB.ARC", "TOOLONGNAME.ARC",
                                      "Zeta.arc", "a long name.arc", "beta.ARC"}));
}

}  // namespace
}  // namespace kolbex::e2e
