// The rewrite of FILES.BBS, with FileTable contents set up here.

#include "report/listing.h"

#include <gtest/gtest.h>

#include "driver/program.h"
#include "testing/sim_machine.h"

namespace kolbex {
namespace {

using testing::Harness;

// Runs UpdateFileListing against a simulated machine and checks the FILES.BBS it leaves byte by
// byte, together with the backup, scratch files, screen text and key polls. Each test builds a
// Harness, adds a listing to its disk, and calls Prepare, which runs StartUp on a command tail and
// then sets the input directory and FileTable by hand. Records start at index 1, so the table gets
// one slot more than there are names. An empty new name stands for a file that was not converted.
// Failures are switched on in the harness before the update is called.
void Prepare(Harness& h, const std::string& tail,
             const std::vector<std::pair<std::string, std::string>>& names) {
  h.io.commandTail = tail;
  ASSERT_EQ(StartUp(h.run), Flow::Next);
  RunState& s = h.run.s;
  s.InputDrive = "C";
  s.InputDir = "\\IN\\";
  s.FileCount = static_cast<int32_t>(names.size());
  s.FileTable.resize(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    s.FileTable[i + 1].OldName = names[i].first;
    s.FileTable[i + 1].NewName = names[i].second;
  }
}

// What the screen shows once the update is over.
std::string Screen(Harness& h) {
  h.console.Finish();
  return h.screen.Text();
}

// Each case runs on a fresh Harness with the same table, so the order of the records is part of
// what is tested. GAME.AR and GAME.ARC both have new names and differ by one letter, so a match on
// a prefix would give the wrong result. Besides the text, the loop checks the side effects that
// have to be the same for any listing, even an empty one.
TEST(Listing, Rewrite) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // GAME.A comes first and was not converted: it must not take GAME.ARC's
  // lines by matching their first six characters.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"GAME.A", ""},         {"GAME.ARC", "GAME.ZIP"},   {"NEWS.ARC", ""},
      {"GAME.AR", "GAME.ZI"}, {"TOOLS.PAK", "TOOLS.ZIP"}, {"DEMO.ARC", "DEMO.PAK"}};
  // Strings with a NUL in them are built with an explicit length, since a plain literal would end
  // at the first NUL: "GAME.ARC a", NUL, "b", CR, LF makes 14. The line-end cases fix these rules:
  // LF alone stays LF, while a CR without its LF is completed to CR LF, so "c\rTOOLS.PAK\n"
  // becomes two lines and the second one is still renamed. Data after the 0x1A mark is dropped,
  // and so is the mark.
  const Case cases[] = {
      {"names replaced, rest kept", "GAME.ARC  A game\r\nTOOLS.PAK Tools\r\n",
       "GAME.ZIP  A game\r\nTOOLS.ZIP Tools\r\n"},
      {"a longer name is another file", "GAME.ARCADE\r\nDEMO.ARCHIVE notes\r\n",
       "GAME.ARCADE\r\nDEMO.ARCHIVE notes\r\n"},
      {"a shorter entry never takes a longer name", "GAME.ARC  The game\r\nGAME.A x\r\n",
       "GAME.ZIP  The game\r\nGAME.A x\r\n"},
      {"tab and line end close the name", "GAME.ARC\tx\r\nTOOLS.PAK\r\n",
       "GAME.ZIP\tx\r\nTOOLS.ZIP\r\n"},
      {"an entry without a new name leaves its line", "NEWS.ARC news\r\n", "NEWS.ARC news\r\n"},
      {"names without regard to case", "game.arc lower\r\nTools.Pak mixed\r\n",
       "GAME.ZIP lower\r\nTOOLS.ZIP mixed\r\n"},
      {"other lines unchanged", "-- Games --\r\n GAME.ARC indented\r\n",
       "-- Games --\r\n GAME.ARC indented\r\n"},
      {"last line without line end gets one", "GAME.ARC last", "GAME.ZIP last\r\n"},
      {"end-of-file mark ends the data", "GAME.ARC a\r\n\x1aGAME.ARC b\r\n", "GAME.ZIP a\r\n"},
      {"empty listing stays empty", "", ""},
      {"lone line feeds end lines and stay", "GAME.ARC a\nTOOLS.PAK b\n",
       "GAME.ZIP a\nTOOLS.ZIP b\n"},
      {"mixed line ends each kept", "GAME.ARC a\nb\r\nc\rTOOLS.PAK\n",
       "GAME.ZIP a\nb\r\nc\r\nTOOLS.ZIP\n"},
      {"NUL characters dropped", std::string("GAME.ARC a\0b\r\n", 14), "GAME.ZIP ab\r\n"},
      {"a NUL inside the name", std::string("GAME\0.ARC a\r\n", 13), "GAME.ZIP a\r\n"},
      {"a line of NULs alone stays a line", std::string("GAME.ARC a\r\n\0\0\r\nx", 17),
       "GAME.ZIP a\r\n\r\nx\r\n"},
      {"a carriage return right before the mark", "GAME.ARC a\r\x1a\n", "GAME.ZIP a\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\FILES.BBS", c.before);
    Prepare(h, "C:\\IN\\*.* /Z", table);
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), c.after) << c.name;
    // Without BAKBBS on the tail the backup exists only during the update. The Copy command
    // checked below shows that it was made, and this line that it was removed afterwards.
    EXPECT_FALSE(h.dos.Exists("C:\\IN\\FILES.BAK")) << c.name;
    EXPECT_EQ(h.runner.lines,
              (std::vector<std::string>{"Copy C:\\IN\\Files.BBS C:\\IN\\Files.bak"}))
        << c.name;
    // The count is exact because the position of a poll matters: ESC skips the update at the
    // second poll but not at the first, as the tests further down show.
    EXPECT_EQ(h.keys.polls, 3) << c.name;
    EXPECT_TRUE(h.dos.scratch.empty()) << c.name;
    EXPECT_EQ(h.run.s.ErrorCount, 0) << c.name;
  }
}

// The listing is never opened for output: the new one is committed whole.
TEST(Listing, NewListingIsCommittedNotWrittenInPlace) {
  Harness h;
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  UpdateFileListing(h.run);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP x\r\n");
  std::vector<std::string> listingOps;
  for (const std::string& op : h.dos.log) {
    if (op.find("FILES.BBS") != std::string::npos && op.rfind("open", 0) != 0)
      listingOps.push_back(op);
    EXPECT_NE(op, "open C:\\IN\\FILES.BBS output");
  }
  EXPECT_EQ(listingOps,
            (std::vector<std::string>{"replace C:\\IN\\FILES.BBS", "commit C:\\IN\\FILES.BBS"}));
}

// Large listings: every line is looked up once, whatever the number of records.
TEST(Listing, ManyRecordsAndLines) {
  Harness h;
  std::vector<std::pair<std::string, std::string>> table;
  std::string before, after;
  for (int i = 0; i < 500; ++i) {
    // Adding 10000 and cutting off the first digit pads the number to four places: 7 gives
    // "10007", then "0007", then "F0007".
    const std::string base = "F" + std::to_string(10000 + i).substr(1);
    table.emplace_back(base + ".ARC", i % 2 ? base + ".ZIP" : "");
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string base = "F" + std::to_string(10000 + i % 700).substr(1);
    const bool converted = i % 700 < 500 && (i % 700) % 2 == 1;
    before += base + ".ARC line " + std::to_string(i) + "\r\n";
    after += base + (converted ? ".ZIP" : ".ARC") + " line " + std::to_string(i) + "\r\n";
  }
  h.dos.AddFile("C:\\IN\\FILES.BBS", before);
  Prepare(h, "C:\\IN\\*.*", table);
  UpdateFileListing(h.run);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), after);
}

// Listings longer than the pieces they are read in (64 KB): whatever falls
// on the boundary between two pieces reads as it does inside one.
TEST(Listing, LinesAcrossPieceBoundaries) {
  constexpr size_t kPiece = 64 * 1024;
  // Lines of filler, `size` bytes in all, so that what follows starts there.
  auto filler = [](size_t size) {
    // The loop stops with 19 to 80 bytes still to fill, so the closing line always has room for
    // its two line-end bytes and the text comes out at exactly `size`. That holds for the large
    // sizes used here; a size below 2 would make the subtraction wrap.
    std::string text;
    while (text.size() + 80 < size) text += std::string(60, '-') + "\r\n";
    return text + std::string(size - text.size() - 2, '=') + "\r\n";
  };
  struct Case {
    const char* name;
    size_t at;  // where `tail` begins
    std::string tail;
    std::string after;
  };
  // Each offset puts one particular byte at the edge. "GAME.ARC a\r" is 11 bytes, so starting at
  // kPiece - 11 makes CR the last byte of the first piece and LF the first of the second. Starting
  // at kPiece - 4 splits the name after "GAME", and kPiece - 5 leaves the NUL as the last byte.
  // With kPiece - 10 the data ends exactly on the boundary, with nothing left for a second piece.
  const Case cases[] = {
      {"CR and LF in two pieces", kPiece - 11, "GAME.ARC a\r\nGAME.ARC b\r\n",
       "GAME.ZIP a\r\nGAME.ZIP b\r\n"},
      {"a name in two pieces", kPiece - 4, "GAME.ARC x\r\n", "GAME.ZIP x\r\n"},
      {"a NUL last in a piece", kPiece - 5, std::string("GAME\0.ARC x\r\n", 13), "GAME.ZIP x\r\n"},
      {"the mark in the second piece", kPiece + 100, "GAME.ARC a\r\n\x1aGAME.ARC b\r\n",
       "GAME.ZIP a\r\n"},
      {"data without a line end up to the boundary", kPiece - 10, "GAME.ARC a", "GAME.ZIP a\r\n"},
      {"a CR last in the data, on the boundary", kPiece - 11, "GAME.ARC a\r", "GAME.ZIP a\r\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    const std::string head = filler(c.at);
    h.dos.AddFile("C:\\IN\\FILES.BBS", head + c.tail);
    Prepare(h, "C:\\IN\\*.* /Z", {{"GAME.ARC", "GAME.ZIP"}});
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), head + c.after) << c.name;
    EXPECT_TRUE(h.dos.scratch.empty()) << c.name;
  }

  // A stale backup that differs from the listing only in its second piece.
  Harness h;
  // The filler reaches 200 bytes into the second piece, so the byte changed at kPiece + 50 lies in
  // filler and the first 64 KB of both files are equal. A comparison that stopped after one piece
  // would take the stale backup for a good one.
  std::string listing = filler(kPiece + 200) + "GAME.ARC x\r\n";
  h.dos.AddFile("C:\\IN\\FILES.BBS", listing);
  std::string stale = listing;
  stale[kPiece + 50] = '#';
  h.dos.AddFile("C:\\IN\\FILES.BAK", stale);
  Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  // With the copy failing, the old FILES.BAK stays on the disk, and only its content can show that
  // it is not a copy of this listing.
  h.runner.copyFails = true;
  UpdateFileListing(h.run);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), listing);
  EXPECT_TRUE(h.dos.scratch.empty());
  EXPECT_NE(Screen(h).find("FILES.BBS not updated: its backup"), std::string::npos);
}

// BAKBBS keeps the backup after the update. An older FILES.BAK is overwritten, so what stays is
// the listing as it was just before this run, with the old name in it.
TEST(Listing, BackupKeptWithBakBbs) {
  Harness h;
  h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n");
  h.dos.AddFile("C:\\IN\\FILES.BAK", "an older backup\r\n");
  Prepare(h, "C:\\IN\\*.* BAKBBS", {{"GAME.ARC", "GAME.ZIP"}});
  UpdateFileListing(h.run);
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ZIP x\r\n");
  EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BAK"), "GAME.ARC x\r\n");
}

// In every case the update is given up but the flow is still Next, so a listing that cannot be
// updated does not stop the program. Skips asked for by the user, NOBBS and ESC, are silent; the
// other cases must name their reason.
TEST(Listing, WhatLeavesTheListingUntouched) {
  struct Case {
    const char* name;
    const char* tail;
    std::vector<std::string> keys;
    bool copyFails;
    bool readOnly;
    bool backupExists;
    const char* says;  // the line on the screen, "" for none
  };
  const Case cases[] = {
      {"NOBBS", "C:\\IN\\*.* NOBBS", {}, false, false, false, ""},
      {"ESC at the second poll", "C:\\IN\\*.*", {"x", "\x1b"}, false, false, false, ""},
      // The backup copy failed: an older backup must not be rebuilt from.
      {"stale backup",
       "C:\\IN\\*.*",
       {},
       true,
       false,
       true,
       "C:\\IN\\FILES.BBS not updated: its backup C:\\IN\\FILES.BAK could not be made."},
      {"no backup made",
       "C:\\IN\\*.*",
       {},
       true,
       false,
       false,
       "C:\\IN\\FILES.BBS not updated: its backup C:\\IN\\FILES.BAK could not be made."},
      {"read-only listing",
       "C:\\IN\\*.*",
       {},
       false,
       true,
       false,
       "C:\\IN\\FILES.BBS not updated: it is read-only or may not be replaced."},
  };
  for (const Case& c : cases) {
    Harness h;
    h.dos.AddFile("C:\\IN\\FILES.BBS", "GAME.ARC x\r\n", 0x1A21, 0x6000, c.readOnly);
    if (c.backupExists) h.dos.AddFile("C:\\IN\\FILES.BAK", "OLD.ARC stale\r\n");
    Prepare(h, c.tail, {{"GAME.ARC", "GAME.ZIP"}});
    h.runner.copyFails = c.copyFails;
    // The simulated keyboard hands these out in order, one to a poll: "x" goes to the first, which
    // leaves the ESC for the second.
    h.keys.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), "GAME.ARC x\r\n") << c.name;
    const std::string screen = Screen(h);
    // The added line end pins the end of the message, so extra text after it would fail. With no
    // message expected, the screen may not mention FILES.BBS at all.
    if (*c.says) {
      EXPECT_NE(screen.find(std::string(c.says) + "\n"), std::string::npos) << c.name << screen;
    } else {
      EXPECT_EQ(screen.find("FILES.BBS"), std::string::npos) << c.name << screen;
    }
  }
}

// NOBBS is decided before the keyboard is looked at, so keys typed ahead stay unread. The second
// half has one ESC waiting: the first poll uses it up, the second finds nothing, and the update
// goes ahead.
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

// A directory without FILES.BBS is a normal case: no copy command is run, no listing is created
// and no error is counted.
TEST(Listing, MissingListingIsNoError) {
  Harness h;
  Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
  EXPECT_EQ(UpdateFileListing(h.run), Flow::Next);
  EXPECT_TRUE(h.runner.lines.empty());
  EXPECT_FALSE(h.dos.Exists("C:\\IN\\FILES.BBS"));
  EXPECT_EQ(h.run.s.ErrorCount, 0);
}

// A write or commit that fails leaves the old listing whole, the backup in
// place, no scratch behind, and one line that says why.
TEST(Listing, FailedWriteKeepsTheOldListing) {
  struct Case {
    const char* name;
    // This makes the write itself fail with the code in `error`, while a nonzero `commitError`
    // lets the writing succeed and fails the commit instead. Each row uses just one of the two.
    bool failWrites;
    int commitError;
    int error;
    const char* says;
  };
  const Case cases[] = {
      {"disk full while writing", true, 0, 61, "C:\\IN\\FILES.BBS not updated: the disk is full."},
      {"disk full at the sync", false, 61, 61, "C:\\IN\\FILES.BBS not updated: the disk is full."},
      {"rename refused", false, 75, 75,
       "C:\\IN\\FILES.BBS not updated: it is read-only or may not be replaced."},
      {"device error", false, 57, 57, "C:\\IN\\FILES.BBS not updated: error 57 while writing it."},
  };
  for (const Case& c : cases) {
    Harness h;
    std::string big;
    // The hundred lines come to 1,790 bytes, more than the 1,024 after which writes fail below, so
    // the failure comes with part of the new listing already written.
    for (int i = 0; i < 100; ++i) big += "GAME.ARC line " + std::to_string(i) + "\r\n";
    h.dos.AddFile("C:\\IN\\FILES.BBS", big);
    Prepare(h, "C:\\IN\\*.*", {{"GAME.ARC", "GAME.ZIP"}});
    if (c.failWrites) h.dos.FailWritesAfter("C:\\IN\\FILES.BBS", 1024, c.error);
    if (c.commitError) h.dos.FailCommit("C:\\IN\\FILES.BBS", c.commitError);
    EXPECT_EQ(UpdateFileListing(h.run), Flow::Next) << c.name;
    EXPECT_EQ(h.run.s.ErrorCount, 1) << c.name;
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BBS"), big) << c.name;
    // The tail has no BAKBBS, yet the backup stays: it is removed only after an update that
    // worked.
    EXPECT_EQ(h.dos.Content("C:\\IN\\FILES.BAK"), big) << c.name;
    EXPECT_TRUE(h.dos.scratch.empty()) << c.name;
    const std::string screen = Screen(h);
    EXPECT_NE(screen.find(std::string(c.says) + "\n"), std::string::npos) << c.name << screen;
  }
}

}  // namespace
}  // namespace kolbex
