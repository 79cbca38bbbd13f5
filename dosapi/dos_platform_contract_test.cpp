// What every DosPlatform promises the program logic, run against the host
// platform on a temporary directory and against the simulated machine the
// behaviour tests stand on: the two must agree, or a behaviour test proves
// nothing about the host.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dosapi/dos_platform.h"
#include "dosapi/dos_services.h"
#include "testing/machines.h"

namespace kolbex {
namespace {

using testing::MachineNames;
using testing::Machines;

// Gives each test a newly built machine of type M. The tests act through dos(), the interface
// under test, and use the machine's own helpers to set up files and to look at the outcome from
// outside that interface.
template <typename M>
class DosPlatformContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is fixed, and reread by tzset, before the machine is built, so that a file time
    // that passes through local time gives the same DOS stamp wherever the tests run.
    setenv("TZ", "UTC", 1);
    tzset();
    m.emplace();
  }
  DosPlatform& dos() { return m->Dos(); }
  // Reads a file through the platform itself. A failed open comes back as a marker text rather
  // than "", so a comparison with an empty file cannot succeed just because the file is missing.
  std::string ReadAll(const std::string& name) {
    std::unique_ptr<DosFile> f;
    if (dos().Open(name, OpenMode::Input, f) != 0) return "<" + name + " not opened>";
    std::string all;
    // The end of the file is a successful read of 0 bytes, so the loop tests both the result and
    // got. A read error also ends it, and what was read so far is returned.
    char buf[4096];
    size_t got = 0;
    while (f->Read(buf, sizeof buf, got) == 0 && got > 0) all.append(buf, got);
    f->Close();
    return all;
  }
  // Drops the search's result code: a search that fails gives an empty list, which relies on Find
  // leaving nothing in found, as the error cases of the Find test check.
  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<DirEntry> found;
    dos().Find(pattern, found);
    std::vector<std::string> out;
    for (const DirEntry& e : found) out.push_back(e.name);
    return out;
  }
  // Optional, so that the machine is built in SetUp after the time zone is set and not together
  // with the fixture.
  std::optional<M> m;
};

// Runs each test below once per type in Machines. The fixture is a template, so the tests must
// reach its members through this->.
TYPED_TEST_SUITE(DosPlatformContract, Machines, MachineNames);

TYPED_TEST(DosPlatformContract, StartsOnTheCurrentDriveAndDirectory) {
  // minor starts at 9 so that a Version that leaves it alone is noticed: 5 and 0 give 500, an
  // untouched minor would give 509.
  int major = 0, minor = 9;
  this->dos().Version(major, minor);
  EXPECT_EQ(major * 100 + minor, 500);
  EXPECT_EQ(this->dos().CurrentDrive(), 'D');
  EXPECT_EQ(this->dos().CurrentDir(), "WORK");
  const DiskSpace d = this->dos().FreeSpace('d');
  EXPECT_EQ(d.bytesPerSector, 512u);
  EXPECT_GE(d.sectorsPerCluster, 1u);
  EXPECT_NE(d.sectorsPerCluster, kNoDriveSectors);
  EXPECT_EQ(this->dos().FreeSpace('Q').sectorsPerCluster, kNoDriveSectors);
}

// Every spelling of one path reaches the same file: relative to the drive's
// current directory, '/' as a separator, '.' skipped, '..' never above the
// root, a doubled backslash, another drive at its own current directory.
TYPED_TEST(DosPlatformContract, PathsResolveAgainstTheDrivesCurrentDirectory) {
  this->m->AddFile("D:\\FILES\\GAME.ZIP", "game");
  this->m->AddFile("D:\\WORK\\HERE.TXT", "here");
  this->m->AddFile("E:\\THERE.TXT", "there");
  // The current directory of D: is \WORK, so "..\FILES" goes by way of the root. In
  // "..\..\..\FILES" the first step reaches the root and the other two stay there.
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\FILES\\GAME.ZIP", "game"},
      {"d:/files/game.zip", "game"},
      {"\\FILES\\GAME.ZIP", "game"},
      {"..\\FILES\\GAME.ZIP", "game"},
      {"D:..\\FILES\\GAME.ZIP", "game"},
      {"..\\..\\..\\FILES\\GAME.ZIP", "game"},
      {".\\..\\FILES\\.\\GAME.ZIP", "game"},
      {"D:\\FILES\\\\GAME.ZIP", "game"},
      {"HERE.TXT", "here"},
      {"D:HERE.TXT", "here"},
      {"\\WORK\\..\\WORK\\here.txt", "here"},
      {"E:THERE.TXT", "there"},
      {"e:\\there.txt", "there"},
  };
  for (const auto& [path, content] : cases) EXPECT_EQ(this->ReadAll(path), content) << path;
}

TYPED_TEST(DosPlatformContract, FindListsMatchingFilesInNameOrderWithTheirFacts) {
  this->m->AddFile("D:\\FILES\\zeta.arc", "zzz");
  // 70000 is more than 16 bits hold; a size cut to 16 bits would come back as 4464.
  this->m->AddFile("D:\\FILES\\ALPHA.ARC", std::string(70000, 'a'));
  this->m->AddFile("D:\\FILES\\RO.ARC", "r");
  this->m->AddFile("D:\\FILES\\GAME.ZIP", "g");
  this->m->AddFile("D:\\FILES\\SUB\\C.ARC", "c");  // not directly in FILES
  this->m->MakeDir("D:\\FILES\\DIR.ARC");          // a directory is never found
  this->m->SetReadOnly("D:\\FILES\\RO.ARC");
  // The date packs year - 1980, month and day into 7, 4 and 5 bits: 0x279F is 19, 12, 31. The time
  // packs hour, minute and half seconds into 5, 6 and 5 bits: 0xBF7D is 23, 59, 29, and 29 * 2 is
  // second 58.
  this->m->SetDate("D:\\FILES\\ALPHA.ARC", 0x279F, 0xBF7D);  // 1999-12-31 23:59:58
  std::vector<DirEntry> found;
  ASSERT_EQ(this->dos().Find("d:\\files\\*.arc", found), 0);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "ALPHA.ARC");
  EXPECT_EQ(found[0].size, 70000u);
  EXPECT_EQ(found[0].date, 0x279F);
  EXPECT_EQ(found[0].time, 0xBF7D);
  EXPECT_EQ(found[0].attr, 0);
  EXPECT_EQ(found[1].name, "RO.ARC");
  EXPECT_EQ(found[1].attr, 0x01);
  EXPECT_EQ(found[2].name, "ZETA.ARC");
  EXPECT_EQ(found[2].size, 3u);
  EXPECT_EQ(this->Names("..\\FILES\\GAME.*"), std::vector<std::string>{"GAME.ZIP"});

  // Result 2 means that the directory was reached but held no match; 3 means that the way to it
  // already failed.
  struct Case {
    const char* pattern;
    int result;
  } errors[] = {
      {"D:\\FILES\\*.LZH", 2},
      {"D:\\FILES\\*", 2},  // '*' alone: no extension
      {"*.*", 2},           // the work directory is empty
      {"D:\\NONE\\*.*", 3},
      {"D:\\FILES\\GAME.ZIP\\*.*", 3},  // a file is no directory
      {"Q:\\*.*", 3},
  };
  for (const Case& c : errors) {
    // One stale entry is put in first, so that the check for an empty list proves that a failed
    // search clears the caller's vector.
    found.assign(1, DirEntry{});
    EXPECT_EQ(this->dos().Find(c.pattern, found), c.result) << c.pattern;
    EXPECT_TRUE(found.empty()) << c.pattern;
  }
}

TYPED_TEST(DosPlatformContract, OpenForInputReadsAndRefuses) {
  this->m->AddFile("D:\\FILES\\README.TXT", "hello");
  this->m->AddFile("D:\\FILES\\RO.TXT", "ro");
  this->m->SetReadOnly("D:\\FILES\\RO.TXT");
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(this->dos().Open("D:\\FILES\\README.TXT", OpenMode::Input, f), 0);
  EXPECT_EQ(f->Length(), 5);
  char buf[16];
  // got starts at a wrong value, so the reads must set it themselves: 5 for the text, then 0 at
  // the end, which is still a success.
  size_t got = 9;
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
  // A file opened for input refuses writing with 75; the output test below expects the same number
  // for reading from an output file.
  EXPECT_EQ(f->Write("x", 1), 75);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(this->ReadAll("D:\\FILES\\RO.TXT"), "ro") << "reading a read-only file is allowed";

  const std::pair<const char*, int> cases[] = {
      {"D:\\FILES\\NONE.TXT", 53}, {"D:\\FILES", 53},  // a directory
      {"D:\\NODIR\\X.TXT", 76},    {"D:\\FILES\\README.TXT\\X", 76},
      {"Q:\\X.TXT", 76},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(this->dos().Open(name, OpenMode::Input, f), error) << name;
    // f still holds the closed README.TXT when the first case runs, so null here shows that a
    // refused open also clears the pointer handed in.
    EXPECT_EQ(f, nullptr) << name;
  }
}

TYPED_TEST(DosPlatformContract, OpenForOutputCreatesOrTruncatesButNeverReadOnly) {
  this->m->AddFile("D:\\FILES\\OLD.TXT", "old content");
  this->m->AddFile("D:\\FILES\\RO.TXT", "keep");
  this->m->SetReadOnly("D:\\FILES\\RO.TXT");
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(this->dos().Open("D:\\FILES\\old.txt", OpenMode::Output, f), 0);
  EXPECT_EQ(this->m->Content("D:\\FILES\\OLD.TXT"), "") << "truncated at the open";
  EXPECT_EQ(f->Write("new ", 4), 0);
  EXPECT_EQ(f->Write("text", 4), 0);
  // Length counts what was written through this handle while it is still open: 4 + 4 bytes.
  EXPECT_EQ(f->Length(), 8);
  size_t got = 0;
  char buf[4];
  EXPECT_EQ(f->Read(buf, sizeof buf, got), 75);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(this->ReadAll("D:\\FILES\\OLD.TXT"), "new text");

  ASSERT_EQ(this->dos().Open("NEW.TXT", OpenMode::Output, f), 0);
  EXPECT_EQ(f->Write("abc", 3), 0);
  f.reset();  // closed by the destructor
  EXPECT_EQ(this->ReadAll("D:\\WORK\\NEW.TXT"), "abc");
  EXPECT_EQ(this->Names("*.*"), std::vector<std::string>{"NEW.TXT"});

  EXPECT_EQ(this->dos().Open("D:\\FILES\\RO.TXT", OpenMode::Output, f), 75);
  EXPECT_EQ(this->m->Content("D:\\FILES\\RO.TXT"), "keep");
  // A directory gives 75 for output, whereas the input test expects 53 for the same name.
  EXPECT_EQ(this->dos().Open("D:\\FILES", OpenMode::Output, f), 75);
  EXPECT_EQ(this->dos().Open("D:\\NODIR\\X.TXT", OpenMode::Output, f), 76);
  EXPECT_EQ(f, nullptr);
  // A refused open must not have made the missing directory on the way.
  EXPECT_FALSE(this->m->Exists("D:\\NODIR"));
}

TYPED_TEST(DosPlatformContract, SetStampChangesOnlyWritableFiles) {
  this->m->AddFile("D:\\FILES\\A.ARC", "content");
  this->m->AddFile("D:\\FILES\\RO.ARC", "r");
  // A date of its own lets the last comparison show that the refused stamp left the old one in
  // place.
  this->m->SetDate("D:\\FILES\\RO.ARC", 0x1A21, 0x6000);
  this->m->SetReadOnly("D:\\FILES\\RO.ARC");
  EXPECT_EQ(this->dos().SetStamp("D:\\FILES\\A.ARC", 0x279F, 0xBF7D), 0);
  EXPECT_NE(this->dos().SetStamp("D:\\FILES\\RO.ARC", 0x279F, 0xBF7D), 0);
  EXPECT_NE(this->dos().SetStamp("D:\\FILES\\NONE.ARC", 0x279F, 0xBF7D), 0);
  EXPECT_NE(this->dos().SetStamp("D:\\FILES", 0x279F, 0xBF7D), 0);
  // Stamping a missing file must not create it.
  EXPECT_FALSE(this->m->Exists("D:\\FILES\\NONE.ARC"));
  std::vector<DirEntry> found;
  ASSERT_EQ(this->dos().Find("D:\\FILES\\*.ARC", found), 0);
  ASSERT_EQ(found.size(), 2u);
  // The search sorts by name, so found[0] is A.ARC with the new stamp and found[1] is RO.ARC with
  // its old one.
  EXPECT_EQ(std::vector<int>({found[0].date, found[0].time, found[1].date, found[1].time}),
            std::vector<int>({0x279F, 0xBF7D, 0x1A21, 0x6000}));
  EXPECT_EQ(this->m->Content("D:\\FILES\\A.ARC"), "content") << "never emptied";
}

TYPED_TEST(DosPlatformContract, DeleteTakesEveryWritableMatchAndOnlyMatches) {
  this->m->AddFile("D:\\WORK\\a.arc", "");
  this->m->AddFile("D:\\WORK\\B.ARC", "");
  this->m->AddFile("D:\\WORK\\KEEP.ZIP", "");
  this->m->AddFile("D:\\WORK\\SUB\\D.ARC", "");
  // This directory's name fits *.ARC, and so does the file in SUB; neither may go, since a
  // deletion takes regular files of the one directory named.
  this->m->MakeDir("D:\\WORK\\DIR.ARC");
  this->m->SetReadOnly("D:\\WORK\\B.ARC");
  EXPECT_EQ(this->dos().Delete("*.ARC"), 75);  // B stays, a goes all the same
  EXPECT_EQ(this->Names("*.*"), (std::vector<std::string>{"B.ARC", "KEEP.ZIP"}));
  EXPECT_TRUE(this->m->Exists("D:\\WORK\\SUB\\D.ARC"));
  EXPECT_TRUE(this->m->Exists("D:\\WORK\\DIR.ARC"));
  EXPECT_EQ(this->dos().Delete("*.LZH"), 53);
  EXPECT_EQ(this->dos().Delete("D:\\WORK\\keep.zip"), 0);
  EXPECT_EQ(this->Names("*.*"), std::vector<std::string>{"B.ARC"});
  // A missing directory is told apart from a directory without a match, which gave 53 above.
  EXPECT_EQ(this->dos().Delete("D:\\NODIR\\*.*"), 76);
}

// An upload replaced or rewritten meanwhile is another file; the same file
// looked at again is the same.
TYPED_TEST(DosPlatformContract, IdentifyTellsWhetherTheFileIsStillTheSame) {
  this->m->AddFile("D:\\FILES\\UP.ARC", "upload");
  // Same length and same bytes as UP.ARC, so an identity built on size or content alone would fail
  // the comparison below.
  this->m->AddFile("D:\\FILES\\OTHER.ARC", "upload");
  FileIdentity first, again, other;
  ASSERT_EQ(this->dos().Identify("D:\\FILES\\UP.ARC", first), 0);
  ASSERT_EQ(this->dos().Identify("d:\\files\\up.arc", again), 0);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.size, 6);
  ASSERT_EQ(this->dos().Identify("D:\\FILES\\OTHER.ARC", other), 0);
  EXPECT_FALSE(first == other) << "another file of the same content";

  // The replacing file again holds the 6 bytes of "upload", so the difference has to come from
  // something other than size and content.
  this->m->Supersede("D:\\FILES\\UP.ARC", "upload");
  ASSERT_EQ(this->dos().Identify("D:\\FILES\\UP.ARC", again), 0);
  EXPECT_FALSE(first == again) << "a new file renamed into its place";
  // The new file becomes the base of the comparison; otherwise the rewrite below would be told
  // apart merely by the earlier replacement.
  first = again;
  std::unique_ptr<DosFile> f;
  ASSERT_EQ(this->dos().Open("D:\\FILES\\UP.ARC", OpenMode::Output, f), 0);
  ASSERT_EQ(f->Write("rewritten", 9), 0);
  // Closes the file before it is identified, so that the finished rewrite is what gets compared.
  f.reset();
  ASSERT_EQ(this->dos().Identify("D:\\FILES\\UP.ARC", again), 0);
  EXPECT_FALSE(first == again) << "written in place";

  EXPECT_EQ(this->dos().Identify("D:\\FILES\\NONE.ARC", again), 53);
  EXPECT_EQ(this->dos().Identify("D:\\FILES", again), 53);
  EXPECT_EQ(this->dos().Identify("D:\\NODIR\\X.ARC", again), 76);
}

TYPED_TEST(DosPlatformContract, ReplacementAppearsWholeOnlyAtCommit) {
  this->m->AddFile("D:\\FILES\\FILES.BBS", "old\r\n");
  std::unique_ptr<DosReplacement> r;
  ASSERT_EQ(this->dos().Replace("D:\\FILES\\files.bbs", r), 0);
  ASSERT_EQ(r->Write("new", 3), 0);
  EXPECT_EQ(this->ReadAll("D:\\FILES\\FILES.BBS"), "old\r\n");
  EXPECT_EQ(this->Names("D:\\FILES\\*.*"), std::vector<std::string>{"FILES.BBS"})
      << "the new content is out of the search's view";
  ASSERT_EQ(r->Commit(), 0);
  // The replacement is destroyed after its commit, and the checks that follow show that this
  // neither undoes the new content nor leaves a scratch entry.
  r.reset();
  EXPECT_EQ(this->ReadAll("D:\\FILES\\FILES.BBS"), "new");
  EXPECT_EQ(this->m->HiddenEntries("D:\\FILES"), 0);

  // Dropped uncommitted: the old file whole and no trace.
  ASSERT_EQ(this->dos().Replace("D:\\FILES\\FILES.BBS", r), 0);
  ASSERT_EQ(r->Write("half", 4), 0);
  r.reset();
  EXPECT_EQ(this->ReadAll("D:\\FILES\\FILES.BBS"), "new");
  EXPECT_EQ(this->m->HiddenEntries("D:\\FILES"), 0);

  // A file that was not there is made as well.
  ASSERT_EQ(this->dos().Replace("D:\\FILES\\NEW.BBS", r), 0);
  // A commit without a single write makes an empty file. ReadAll can prove that, because a missing
  // file would give its marker text instead of "".
  ASSERT_EQ(r->Commit(), 0);
  EXPECT_EQ(this->ReadAll("D:\\FILES\\NEW.BBS"), "");
}

TYPED_TEST(DosPlatformContract, ReplacementRefusals) {
  this->m->AddFile("D:\\FILES\\RO.BBS", "ro");
  this->m->SetReadOnly("D:\\FILES\\RO.BBS");
  this->m->MakeDir("D:\\FILES\\DIR.BBS");
  std::unique_ptr<DosReplacement> r;
  EXPECT_EQ(this->dos().Replace("D:\\FILES\\RO.BBS", r), 75);
  EXPECT_EQ(this->dos().Replace("D:\\FILES\\DIR.BBS", r), 75);
  EXPECT_EQ(this->dos().Replace("D:\\NONE\\X.BBS", r), 76);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(this->m->Content("D:\\FILES\\RO.BBS"), "ro");
  // Refused replacements must not leave a scratch file behind either, although no object exists
  // that could remove it.
  EXPECT_EQ(this->m->HiddenEntries("D:\\FILES"), 0);
}

// The DOS calls over either machine: the drive and directory words, a stamp
// set through SETSTAMP read back through the search (seconds in steps of
// two), a probe in any case.
TYPED_TEST(DosPlatformContract, ServicesOverThePlatform) {
  this->m->AddFile("D:\\FILES\\game.zip", "12345");
  DosServices svc(this->dos());
  std::string drive = " ";
  svc.GETDRIVE(drive);
  EXPECT_EQ(drive, "D");
  // The services fill a buffer that the caller has sized and report the length apart, so only the
  // first length characters are compared; the rest is padding.
  std::string buffer(64, ' ');
  int16_t length = 0;
  svc.GETCDIR(buffer, length);
  EXPECT_EQ(buffer.substr(0, static_cast<size_t>(length)), "WORK");

  int16_t month = 12;
  // The length 18 is given because the name has 17 characters and the closing NUL has to be part
  // of the string; built from the literal alone, the string would end before it. The year goes in
  // as 99 and is read back as 1999, and second 59 is stored as 29 steps of two, hence 58.
  svc.SETSTAMP(std::string("D:\\FILES\\GAME.ZIP\0", 18), month, 31, 99, 23, 59, 59);
  EXPECT_EQ(month, 12);
  int16_t result = 0;
  svc.FINDFRST(std::string("D:\\FILES\\*.ZIP\0", 15), 0, result);
  ASSERT_EQ(result, 0);
  int16_t day, year, hour, minute, second;
  // GETDATEF, GETTIMEF and GETSIZE take no file name: they answer for the match that FINDFRST
  // found, so the search has to come first.
  svc.GETDATEF(month, day, year);
  svc.GETTIMEF(hour, minute, second);
  EXPECT_EQ((std::vector<int>{month, day, year, hour, minute, second}),
            (std::vector<int>{12, 31, 1999, 23, 59, 58}));
  EXPECT_EQ(svc.GETSIZE(), 5u);
  int16_t found = 0;
  svc.FEXISTS(std::string("d:\\files\\GAME.ZIP\0", 18), found);
  // FEXISTS answers -1 for yes and 0 for no, and a directory counts as no.
  EXPECT_EQ(found, -1);
  svc.FEXISTS(std::string("D:\\FILES\0", 9), found);
  EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace kolbex
