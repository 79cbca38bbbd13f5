// The real binary on real areas: one run per directory, the exit status, the
// record for scripts, any number and any size of uploads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>

#include "dosapi/dos_rules.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

// A ZIP made by zip from members written here.
void Zip(const Area& area, const std::string& rel, const Members& members) {
  const std::string src = area.Path("SRC");
  ASSERT_EQ(Sh("rm -rf " + src + " && mkdir " + src), 0);
  std::string names;
  for (const auto& [name, data] : members) {
    area.Write("SRC/" + name, data);
    names += " " + name;
  }
  ASSERT_EQ(Sh("cd " + src + " && zip -q -X " + area.Path(rel) + names), 0);
  Sh("rm -rf " + src);
}

std::string Text(int lines, int seed) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i * 7 + seed) + " of upload " + std::to_string(seed) + "\r\n";
  }
  return text;
}

// An area of n ZIP uploads PREFIX000.ZIP ..., each with a member named after
// its area and number, and a listing that names each once.
void MakeArea(const Area& area, const std::string& dir, char prefix, int n) {
  mkdir(area.Path(dir).c_str(), 0755);
  std::string listing;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d", prefix, i);
    Zip(area, dir + "/" + name + ".ZIP",
        {{std::string("READ") + prefix + std::to_string(i) + ".TXT", Text(40, i)}});
    listing += std::string(name) + ".ZIP  upload " + std::to_string(i) + "\r\n";
  }
  area.Write(dir + "/FILES.BBS", listing);
}

// Every upload of the area is one archive, named once in the listing, and
// holds its own member only.
void ExpectWhole(const Area& area, const std::string& dir, char prefix, int n,
                 const std::string& what) {
  std::map<std::string, int> listed;
  const std::string listing = area.Read(dir + "/FILES.BBS");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find("\r\n", at);
    const std::string line = listing.substr(at, end - at);
    ++listed[line.substr(0, line.find(' '))];
    at = end + 2;
  }
  const std::vector<std::string> files = area.List(dir);
  for (int i = 0; i < n; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "%c%03d.", prefix, i);
    std::vector<std::string> forms;
    for (const std::string& f : files) {
      if (f.rfind(base, 0) == 0) forms.push_back(f);
    }
    ASSERT_EQ(forms.size(), 1u) << what << ": " << base << " " << ::testing::PrintToString(files);
    EXPECT_EQ(listed[forms[0]], 1) << what << ": " << forms[0] << "\n" << listing;
    const Members members = ReadBack(area, dir + "/" + forms[0]);
    EXPECT_EQ(members.size(), 1u) << what << ": " << forms[0];
    EXPECT_EQ(members.count(std::string("READ") + prefix + std::to_string(i) + ".TXT"), 1u)
        << what << ": " << forms[0] << " holds another upload's member";
  }
}

// "kolbex: D:\WORK is in use by another Kolbex run (process 4242).", one
// line, for one of the area's directories.
bool IsLockLine(const std::string& err) {
  const std::string mid = " is in use by another Kolbex run (process ";
  const size_t at = err.find(mid);
  if (err.rfind("kolbex: D:\\", 0) != 0 || at == std::string::npos) return false;
  const std::string dir = err.substr(8, at - 8);
  const std::set<std::string> dirs = {"D:\\WORK", "D:\\WORK2", "D:\\F1\\", "D:\\F2\\"};
  const std::string pid = err.substr(at + mid.size());
  const size_t digits = pid.find_first_not_of("0123456789");
  return dirs.count(dir) > 0 && digits > 0 && digits != std::string::npos &&
         pid.substr(digits) == ").\n";
}

// Reproduction 1: two runs started together from one work directory.
TEST(OneRunPerDirectory, TwoRunsInOneWorkDirectoryNeverMixTwoAreas) {
  Area area;
  MakeArea(area, "F1", 'A', 12);
  MakeArea(area, "F2", 'B', 12);
  const std::map<std::string, std::string> before1 = ReadDir(area, "F1");
  const std::map<std::string, std::string> before2 = ReadDir(area, "F2");
  auto one = std::async(std::launch::async, [&] {
    return area.Run({"D:\\F1\\*.ZIP", "/P", "BATCH"});
  });
  auto two = std::async(std::launch::async, [&] {
    return area.Run({"D:\\F2\\*.ZIP", "/P", "BATCH"});
  });
  const Result r1 = one.get(), r2 = two.get();
  int converted = 0;
  for (const auto& [r, dir, prefix, before] :
       {std::tuple{&r1, "F1", 'A', &before1}, std::tuple{&r2, "F2", 'B', &before2}}) {
    if (r->exitCode == 0) {
      ++converted;
      ExpectWhole(area, dir, prefix, 12, dir);
    } else {
      // Refused at once, touching nothing.
      EXPECT_EQ(r->exitCode, 2) << dir << r->out << r->err;
      EXPECT_TRUE(IsLockLine(r->err)) << dir << ": " << r->err;
      EXPECT_EQ(ReadDir(area, dir), *before) << dir;
    }
  }
  EXPECT_GE(converted, 1);
  EXPECT_TRUE(area.List("WORK").empty());
}

// Reproduction 2: two runs on one area from two work directories.
TEST(OneRunPerDirectory, TwoRunsOnOneAreaConvertEachUploadOnce) {
  Area area;
  MakeArea(area, "F1", 'A', 16);
  mkdir(area.Path("WORK2").c_str(), 0755);
  auto one = std::async(std::launch::async, [&] {
    return area.Run({"D:\\F1\\*.ZIP", "/Z", "BATCH"});
  });
  auto two = std::async(std::launch::async, [&] {
    return area.Run({"D:\\F1\\*.ZIP", "/H", "BATCH"}, "", {}, area.Path("WORK2"));
  });
  const Result r1 = one.get(), r2 = two.get();
  for (const Result* r : {&r1, &r2}) {
    EXPECT_TRUE(r->exitCode == 0 || r->exitCode == 2) << r->out << r->err;
    if (r->exitCode == 2) {
      EXPECT_TRUE(IsLockLine(r->err)) << r->err;
    }
    EXPECT_EQ(r->out.find("Error"), std::string::npos) << r->out;
  }
  ExpectWhole(area, "F1", 'A', 16, "one area, two runs");
}

// A lock held by another process refuses the run with that process's id; one
// held by a process that has died is no lock.
TEST(OneRunPerDirectory, TheHolderIsNamedAndADeadHolderHoldsNothing) {
  for (const char* dir : {"WORK", "F1"}) {
    Area area;
    MakeArea(area, "F1", 'A', 2);
    const auto before = ReadDir(area, "F1");
    const int fd = open(area.Path(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Result r = area.Run({"D:\\F1\\*.ZIP", "/H", "BATCH"});
    const std::string shown = std::string(dir) == "WORK" ? "D:\\WORK" : "D:\\F1\\";
    const std::string line =
        shown + " is in use by another Kolbex run (process " + std::to_string(getpid()) + ").";
    EXPECT_EQ(r.exitCode, 2) << dir;
    EXPECT_EQ(r.out, line + "\n") << dir;
    EXPECT_EQ(r.err, "kolbex: " + line + "\n") << dir;
    EXPECT_EQ(ReadDir(area, "F1"), before) << dir;
    close(fd);

    // A holder killed outright.
    const pid_t child = fork();
    if (child == 0) {
      const int held = open(area.Path(dir).c_str(), O_RDONLY | O_DIRECTORY);
      if (held < 0 || flock(held, LOCK_EX) != 0) _exit(1);
      pause();
      _exit(0);
    }
    usleep(100 * 1000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    r = area.Run({"D:\\F1\\*.ZIP", "/H", "BATCH"});
    EXPECT_EQ(r.exitCode, 0) << dir << r.out << r.err;
    ExpectWhole(area, "F1", 'A', 2, dir);
  }
}

// Reproduction 4: 600 uploads, every one converted and listed.
TEST(AnyNumber, SixHundredUploadsAreAllConverted) {
  Area area;
  mkdir(area.Path("F1").c_str(), 0755);
  std::string listing;
  // One ZIP written 600 times under other names: zip once, copy.
  Zip(area, "ONE.ZIP", {{"READA.TXT", Text(20, 1)}});
  const std::string zip = area.Read("ONE.ZIP");
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%04d.ZIP", i);
    area.Write(std::string("F1/") + name, zip);
    listing += std::string(name) + "  upload\r\n";
  }
  area.Write("F1/FILES.BBS", listing);
  Result r = area.Run({"D:\\F1\\U*.ZIP", "/H", "BATCH"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(" 600 file(s) replaced"), std::string::npos);
  const std::vector<std::string> files = area.List("F1");
  ASSERT_EQ(files.size(), 601u);
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%04d.LZH", i);
    EXPECT_EQ(files[static_cast<size_t>(i) + 1], name);  // after FILES.BBS
  }
  EXPECT_EQ(ReadBack(area, "F1/U0599.LZH").count("READA.TXT"), 1u);
  EXPECT_EQ(area.Read("F1/FILES.BBS").find(".ZIP"), std::string::npos);
}

// Reproduction 5: an upload of 130 MB; its row in whole numbers, and the run
// ends with its report.
TEST(AnySize, A130MegabyteUploadIsReportedInWholeNumbers) {
  Area area;
  mkdir(area.Path("F1").c_str(), 0755);
  // Incompressible: the new archive is as big as the old one.
  ASSERT_EQ(Sh("head -c 136314880 /dev/urandom > " + area.Path("SRC.DAT") + " && cd " + area.root +
               " && zip -q -0 -X F1/BIG.ZIP SRC.DAT && rm SRC.DAT"),
            0);
  const std::string size = std::to_string(area.Read("F1/BIG.ZIP").size());
  Result r = area.Run({"D:\\F1\\*.ZIP", "/Z", "BATCH"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The old size widened, the new one a whole number of nine digits.
  const std::string head = "\nBIG.ZIP        " + size + " ";
  const size_t at = r.out.find(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string rest =
      r.out.substr(at + head.size(), r.out.find('\n', at + 1) - at - head.size());
  EXPECT_EQ(rest.find_first_not_of("0123456789"), 9u) << rest;
  EXPECT_EQ(rest.find_first_not_of(" -0123456789"), std::string::npos) << rest;
  EXPECT_EQ(r.out.find("E+"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" For a difference in Compression of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 1 file(s) replaced"), std::string::npos) << r.out;
}

// A record for scripts over a good, a damaged and a text file, appended to
// what the log held.
TEST(Records, KolbexLogOverAGoodADamagedAndATextFile) {
  Area area;
  mkdir(area.Path("F1").c_str(), 0755);
  Zip(area, "F1/GOOD.ZIP", {{"READ.TXT", Text(40, 3)}});
  std::string bad = area.Read("F1/GOOD.ZIP");
  bad[bad.size() / 2] ^= 0x55;  // a flipped byte in the member's data
  area.Write("F1/BAD.ZIP", bad);
  area.Write("F1/NOTES.TXT", "just notes\r\n");
  area.Write("LOG.JSON", "{\"earlier\":true}\n");
  const std::string good = std::to_string(area.Read("F1/GOOD.ZIP").size());
  Result r = area.Run({"D:\\F1\\*.*", "/H", "BATCH"}, "", {{"KOLBEX_LOG", area.Path("LOG.JSON")}});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "kolbex: D:\\F1\\BAD.ZIP left as it was: no extractor could unpack it whole\n");
  const std::string log = area.Read("LOG.JSON");
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  EXPECT_EQ(lines[1],
            "{\"file\":\"BAD.ZIP\",\"outcome\":\"given-up\",\"reason\":\"no extractor "
            "could unpack it whole\",\"old_size\":" +
                std::to_string(bad.size()) +
                ",\"new\":null,\"new_size\":null,\"targets\":{\"H\":null}}");
  EXPECT_EQ(lines[2],
            "{\"file\":\"NOTES.TXT\",\"outcome\":\"not-an-archive\",\"reason\":\"it is "
            "no archive\",\"old_size\":12,\"new\":null,\"new_size\":null,"
            "\"targets\":{\"H\":null}}");
  const std::string lzh = std::to_string(area.Read("F1/GOOD.LZH").size());
  EXPECT_EQ(lines[3],
            "{\"file\":\"GOOD.ZIP\",\"outcome\":\"converted\",\"reason\":\"\","
            "\"old_size\":" +
                good + ",\"new\":\"GOOD.LZH\",\"new_size\":" + lzh + ",\"targets\":{\"H\":" + lzh +
                "}}");
}

// A log that cannot be opened is said once; the run goes on and says how it
// went by its exit status.
TEST(Records, ALogThatCannotBeOpenedIsSaidOnce) {
  Area area;
  MakeArea(area, "F1", 'A', 2);
  const std::string log = area.Path("NONE/LOG.JSON");
  Result r = area.Run({"D:\\F1\\*.ZIP", "/H", "BATCH"}, "", {{"KOLBEX_LOG", log}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "kolbex: KOLBEX_LOG: " + log + " cannot be opened: No such file or directory\n");
  EXPECT_EQ(area.List("F1"), (std::vector<std::string>{"A000.LZH", "A001.LZH", "FILES.BBS"}));
}

// Reproduction 7: GAME.PAK and GAME.ZIP with /P both want GAME.ARC.
TEST(NameClash, TheUploadThatStaysIsNamedAndShownUnconverted) {
  Area area;
  mkdir(area.Path("F1").c_str(), 0755);
  Zip(area, "F1/GAME.ZIP", {{"ZIPPED.TXT", Text(60, 1)}});
  mkdir(area.Path("SRC").c_str(), 0755);
  area.Write("SRC/PACKED.TXT", Text(50, 2));
  ASSERT_EQ(Sh("cd " + area.Path("SRC") + " && arc a GAME.PAK PACKED.TXT && mv GAME.PAK " +
               area.Path("F1/")),
            0);
  const std::string zip = area.Read("F1/GAME.ZIP");
  Result r = area.Run({"D:\\F1\\GAME.*", "/P", "BATCH"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string line =
      "D:\\F1\\GAME.ZIP left as it was: its new name GAME.ARC is taken by another upload";
  EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kolbex: " + line + "\n");
  const std::string size = std::to_string(zip.size());
  const std::string row = "GAME.ZIP" + std::string(6 + 8 - size.size(), ' ') + size +
                          std::string(8 - size.size(), ' ') + size + "       0";
  EXPECT_NE(r.out.find("\n" + row + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(area.Read("F1/GAME.ZIP"), zip);
  EXPECT_EQ(ReadBack(area, "F1/GAME.ARC").count("PACKED.TXT"), 1u);
}

// Reproduction 8: an unknown switch once packed PAK and deleted the ZIPs.
TEST(CommandLine, UnknownSwitchesTouchNothing) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"D:\\F1\\*.ZIP", "-z", "BATCH"}, {"D:\\F1\\*.ZIP", "/Q"}}) {
    Area area;
    MakeArea(area, "F1", 'A', 2);
    const auto before = ReadDir(area, "F1");
    Result r = area.Run(args);
    EXPECT_EQ(r.exitCode, 2) << args[1];
    EXPECT_NE(r.out.find("Kolbex V X.121 Useage:"), std::string::npos) << args[1];
    EXPECT_EQ(r.err, "kolbex: " + UpperAscii(args[1]) + " is no switch of Kolbex.\n");
    EXPECT_EQ(ReadDir(area, "F1"), before) << args[1];
  }
  // Switches written onto the filespec keep working.
  Area area;
  MakeArea(area, "F1", 'A', 2);
  Result r = area.Run({"D:\\F1\\*.ZIP/H", "BATCH"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(area.List("F1"), (std::vector<std::string>{"A000.LZH", "A001.LZH", "FILES.BBS"}));
}

}  // namespace
}  // namespace kolbex::e2e
