// Each target format against what a run does with its switch, on the
// simulated machine: the usage line, the archiver set-up looks for, the
// packing commands, the name placed and the report column; then the orders
// of the target list (the columns) and of the repacking, and the default.

#include "core/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;
using testing::SimArchive;
using Lines = std::vector<std::string>;

const std::string kGame = SimArchive({{"GAME.DOC", std::string(400, 'd')}, {"PLAY.EXE", "run"}});

// The first archiver probe of the run: set-up's, unless it looks for none.
std::string FirstProbe(const Harness& h) {
  for (const std::string& line : h.dos.log) {
    if (line.rfind("open ", 0) == 0) return line.substr(5, line.find(' ', 5) - 5);
  }
  return "";
}

// The report header's column titles, in order ("Z", "X", ...).
std::vector<std::string> Columns(const std::string& screen) {
  std::vector<std::string> titles;
  const size_t header = screen.find("Filename");
  const size_t end = screen.find('\n', header);
  for (size_t at = screen.find("after", header); at < end; at = screen.find("after", at + 1)) {
    titles.push_back(screen.substr(at + 5, 1));
  }
  return titles;
}

TEST(TargetTable, EachSwitchMakesItsOwnFormat) {
  struct Case {
    const char* sw;
    const char* usage;       // its line on the usage screen, trailing blanks dropped
    const char* firstProbe;  // the target's archiver; X's is looked for only when it packs
    Lines packing;           // after the extraction, before the copy into place
    const char* placed;
  };
  const Case cases[] = {
      {"/A", "       /A specifies ARCA", "C:\\BIN\\ARCA.EXE", {"arca GAME.ARC *.*"}, "GAME.ARC"},
      {"/P",
       "       /P specifies PKARC",
       "C:\\BIN\\PKARC.EXE",
       {"pkarc m GAME.ARC *.*"},
       "GAME.ARC"},
      {"/C", "       /C specifies ARC", "C:\\BIN\\ARC.EXE", {"arc -m GAME.ARC *.*"}, "GAME.ARC"},
      {"/K", "       /K specifies PAK", "C:\\BIN\\PAK.EXE", {"pak m GAME.PAK *.*"}, "GAME.PAK"},
      {"/Z",
       "       /Z specifies ZIP",
       "C:\\BIN\\PKZIP.EXE",
       {"pkzip -m -ex GAME.ZIP *.*"},
       "GAME.ZIP"},
      {"/O", "       /O specifies ZOO", "C:\\BIN\\ZOO.EXE", {"zoo m GAME.ZOO *.*"}, "GAME.ZOO"},
      {"/H",
       "       /H specifies LHARC",
       "C:\\BIN\\LHARC.EXE",
       {"lharc m /m GAME.LZH *.*"},
       "GAME.LZH"},
      // Four blanks for the extension: the packer decides between .COM and .EXE.
      {"/X",
       "       /X specifies LHARC self extracting Archives",
       "C:\\BIN\\LUE.EXE",
       {"lharc m /m GAME     *.*", "Lharc s /m GAME    "},
       "GAME.COM"},
  };
  Harness help;
  const std::string usage = help.Start("HELP");
  ASSERT_EQ(kTargetFormatCount, std::size(cases));
  for (const Case& c : cases) {
    EXPECT_NE(usage.find(std::string("\n") + c.usage + "\n"), std::string::npos) << c.sw;
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\GAME.LBR", kGame);
    const std::string screen = h.Start(std::string("C:\\IN\\*.LBR ") + c.sw + " NOBBS BATCH");
    EXPECT_EQ(FirstProbe(h), c.firstProbe) << c.sw;
    Lines expected = {"lue C:\\IN\\GAME.LBR"};
    expected.insert(expected.end(), c.packing.begin(), c.packing.end());
    expected.push_back(std::string("copy ") + c.placed + " C:\\IN\\" + c.placed);
    EXPECT_EQ(h.runner.lines, expected) << c.sw;
    EXPECT_EQ(h.dos.FilesIn("C:\\IN"), Lines{c.placed}) << c.sw;
    EXPECT_EQ(Columns(screen), Lines{std::string(1, c.sw[1])}) << c.sw << "\n" << screen;
  }
}

TEST(TargetTable, TheListPutsXBeforeHAndTheRepackingHBeforeX) {
  struct Case {
    const char* switches;
    Lines columns;  // the target list
    Lines packers;  // the programs in the order they pack
  };
  const Case cases[] = {
      {"/H /X /Z", {"Z", "X", "H"}, {"pkzip", "lharc", "lharc", "Lharc"}},
      {"/A /P", {"P", "A"}, {"pkarc", "arca"}},
      {"/O /K /C", {"C", "K", "O"}, {"arc", "pak", "zoo"}},
      // No target switch: PAK; /R and /L select none.
      {"", {"K"}, {"pak"}},
      {"/R /L", {"K"}, {"pak"}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.InstallArchivers();
    h.dos.AddFile("C:\\IN\\GAME.LBR", kGame);
    const std::string screen = h.Start(std::string("C:\\IN\\*.LBR ") + c.switches + " NOBBS BATCH");
    EXPECT_EQ(Columns(screen), c.columns) << c.switches << "\n" << screen;
    Lines packers;
    for (const std::string& line : h.runner.lines) {
      const std::string program = line.substr(0, line.find(' '));
      if (program != "lue" && program != "copy") packers.push_back(program);
    }
    EXPECT_EQ(packers, c.packers) << c.switches;
  }
}

}  // namespace
}  // namespace kolbex
