// The rewrite of FILES.BBS, with FileTable contents set up here.

#include "report/listing.h"

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;

void Prepare(Harness& h, const std::string& tail,
             const std::vector<std::pair<std::string, std::string>>& names) {
  h.io.commandTail = tail;
  ASSERT_EQ(StartUp(h.run), Flow::Next);
  RunState& s = h.run.s;
  s.InputDrive = "C";
  s.InputDir = "\\IN\\";
  s.FileCount = static_cast<int16_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    s.FileTable[i + 1].OldName = names[i].first;
    s.FileTable[i + 1].NewName = names[i].second;
  }
}

TEST(Listing, Rewrite) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<std::pair<std::string, std::string>> table = {{"GAME.ARC", "GAME.ZIP"},
                                                                  {"NEWS.ARC", ""},
                                                                  {"GAME.AR", "GAME.ZI"},
                                                                  {"TOOLS.PAK", "TOOLS.ZIP"}};
  const Case cases[] = {
      {"names replaced, rest kept", "GAME.ARC  A game\r\nTOOLS.PAK Tools\r\n",
       "GAME.ZIP  A game\r\nTOOLS.ZIP Tools\r\n"},
      {"no separator needed", "GAME.ARCADE\r\n", "GAME.ZIPADE\r\n"},
      {"first match wins: NEWS.ARC has no new name", "NEWS.ARC news\r\n", "NEWS.ARC news\r\n"},
      {"later entries are tried when earlier do not match", "GAME.AR short\r\n",
       "GAME.ZI short\r\n"},
      {"other lines unchanged", "-- Games --\r\n GAME.ARC indented\r\ngame.arc lower\r\n",
       "-- Games --\r\n GAME.ARC indented\r\ngame.arc lower\r\n"},
      {"last line without line end gets one", "GAME.ARC last", "GAME.ZIP last\r\n"},
      {"end-of-file mark ends the data", "GAME.ARC a\r\n\x1aGAME.ARC b\r\n", "GAME.ZIP a\r\n"},
      {"empty listing stays empty", "", ""},
      {"lone line feed stays in the line", "GAME.ARC a\nb\r\n", "GAME.ZIP a\nb\r\n"},
      {"NUL characters dropped", std::string("GAME.ARC a\0b\r\n", 14), "GAME.ZIP ab\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\FILES.BBS", c.before);
    Prepare(h, "C:\\IN\\*.* /Z", table);
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), c.after) << c.name;
    EXPECT_FALSE(h.dos.Exists("C:\\IN\\FILES.BAK")) << c.name;
    EXPECT_EQ(h.runner.lines,
              (std::vector<std::string>{"Copy C:\\IN\\Files.BBS C:\\IN\\Files.bak"}))
        << c.name;
    EXPECT_EQ(h.keys.polls, 3) << c.name;
  }
}

TEST(Listing, BackupKeptWithBakBbs) {
  Harness h;
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  h.dos.AddFile("C:\\IN\\FILES.BAK", "an older backup\r\n");
  Prepare(h, "C:\\IN\\*.* BAKBBS", {{"GAME.ARC", "GAME.ZIP"}});
  UpdateFileListing(h.run);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP x\r\n");
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BAK"), "GAME.ARC x\r\n");
}

TEST(Listing, WhatLeavesTheListingUntouched) {
  struct Case {
    const char* name;
    const char* tail;
    std::vector<std::string> keys;
    bool copyFails;
    bool readOnly;
    bool backupExists;
  };
  const Case cases[] = {
      {"NOBBS", "C:\\IN\\*.* NOBBS", {}, false, false, false},
      {"ESC at the second poll", "C:\\IN\\*.*", {"x", "\x1b"}, false, false, false},
      // The backup copy failed: an older backup must not be rebuilt from.
      {"stale backup", "C:\\IN\\*.*", {}, true, false, true},
      {"no backup made", "C:\\IN\\*.*", {}, true, false, false},
      {"read-only listing", "C:\\IN\\*.*", {}, false, true, false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n", 0x1A21, 0x6000, c.readOnly);
    if (c.backupExists) h.dos.AddFile("C:\\IN\\FILES.BAK", "OLD.ARC stale\r\n");
    Prepare(h, c.tail, {{"GAME.ARC", "GAME.ZIP"}});
    h.runner.copyFails = c.copyFails;
    h.keys.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC x\r\n") << c.name;
  }
}

TEST(Listing, NobbsPollsNoKeyAndAnEscAloneDoesNotSkip) {
  Harness h;
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  Prepare(h, "C:\\IN\\*.* NOBBS", {{"GAME.ARC", "GAME.ZIP"}});
  UpdateFileListing(h.run);
  EXPECT_EQ(h.keys.polls, 0);

  Harness esc;
  esc.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  Prepare(esc, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  esc.keys.keys = {"\x1b"};  // taken by the first poll
  UpdateFileListing(esc.run);
  EXPECT_EQ(esc.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP x\r\n");
}

TEST(Listing, MissingListingIsNoError) {
  Harness h;
  Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  EXPECT_EQ(UpdateFileListing(h.run), Flow::Next);
  EXPECT_TRUE(h.runner.lines.empty());
  EXPECT_FALSE(h.dos.Exists("C:\\IN\\FILES.BBS"));
  EXPECT_EQ(h.run.s.ErrorCount, 0);
}

TEST(Listing, DiskFullWhileWritingEndsTheUpdateAndKeepsTheBackup) {
  Harness h;
  std::string big;
  for (int i = 0; i < 100; ++i) big += "GAME.ARC line " + std::to_string(i) + "\r\n";
  h.dos.AddFile("C:\\IN\\FILES.BBS", big);
  Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  h.dos.FailWritesAfter("C:\\IN\\FILES.BBS", 1024);
  EXPECT_EQ(UpdateFileListing(h.run), Flow::Next);
  EXPECT_EQ(h.run.s.ErrorCount, 1);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BAK"), big);
}

}  // namespace
}  // namespace kolbex
