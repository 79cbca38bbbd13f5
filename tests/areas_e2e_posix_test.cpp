// kolbex-areas over trees of real file areas: side by side under GNU
// parallel as one by one, an upload given up, a locked area, the records of
// every run in one log, /R, which directories are areas, usage errors, a
// stop half-way, and runs on "other hosts" through a stand-in for ssh.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

struct Ran {
  int exit = -1;
  std::string out;
};

// A shell command line with no input; its exit status and standard output.
Ran Capture(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " </dev/null").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, got);
  const int status = pclose(pipe);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file and directory of a tree by its relative path: the bytes of each
// file and its modification time ("dir" for a directory). A listing is
// rewritten at the end of its run, so its time is left out.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    struct stat st;
    lstat(e.path().c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      got[rel] = "dir";
    } else if (e.path().filename() == "FILES.BBS") {
      got[rel] = "listing " + ReadFile(e.path().string());
    } else {
      got[rel] = std::to_string(st.st_mtime) + " " + ReadFile(e.path().string());
    }
  }
  return got;
}

// What differs between two snapshots, entry by entry, short enough to read
// in a CI log: empty when they are the same.
std::string SnapshotDiff(const std::map<std::string, std::string>& a,
                         const std::map<std::string, std::string>& b) {
  auto brief = [](const std::string& value) {
    std::string head = value.substr(0, 60);
    for (char& c : head) c = (c < 32 || c > 126) ? '.' : c;
    return head + " (" + std::to_string(value.size()) + " bytes)";
  };
  std::string diff;
  for (const auto& [name, value] : a) {
    const auto other = b.find(name);
    if (other == b.end()) {
      diff += "only in the first: " + name + " " + brief(value) + "\n";
    } else if (other->second != value) {
      diff += "differs: " + name + "\n  " + brief(value) + "\n  " + brief(other->second) + "\n";
    }
  }
  for (const auto& [name, value] : b) {
    if (a.count(name) == 0) diff += "only in the second: " + name + " " + brief(value) + "\n";
  }
  return diff;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The summary row of an area, split at blanks.
std::vector<std::string> Row(const std::string& summary, const std::string& area) {
  for (const std::string& line : Lines(summary)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty() && words[0] == area) return words;
  }
  return {};
}

class Areas : public ::testing::Test {
 protected:
  kolbex::testing::ScopedTempDir temp_{"areas"};
  const std::string root_ = temp_.path().string();

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  // An area of `count` ZIP archives with a FILES.BBS naming them; `tag`
  // makes the contents its own.
  void MakeArea(const std::string& top, const std::string& area, int count,
                const std::string& tag) const {
    const std::string dir = Path(top) + "/" + area;
    const std::string src = Path("src");
    std::string listing;
    for (int i = 0; i < count; ++i) {
      fs::remove_all(src);
      fs::create_directories(src);
      const std::string name = "UP" + std::to_string(100 + i).substr(1);
      std::string text;
      for (int l = 0; l < 200 + 37 * i; ++l)
        text += tag + " " + name + " line " + std::to_string(l) + "\r\n";
      WriteFile(src + "/" + name + ".TXT", text);
      WriteFile(src + "/" + name + ".DOC", "notes on " + tag + " " + name + "\r\n");
      fs::create_directories(dir);
      ASSERT_EQ(
          Capture("cd " + src + " && touch -d @" + std::to_string(kOldTime) +
                  " * && zip -q -X -9 " + dir + "/" + name + ".ZIP *.TXT *.DOC && touch -d @" +
                  std::to_string(kOldTime + 3600 * i) + " " + dir + "/" + name + ".ZIP")
              .exit,
          0);
      listing += name + ".ZIP  Upload " + std::to_string(i) + " of " + tag + "\r\n";
    }
    WriteFile(dir + "/FILES.BBS", listing);
    fs::remove_all(src);
  }

  // kolbex-areas with HOME and TMPDIR in the test's directory.
  Ran RunAreas(const std::string& args) const {
    fs::create_directories(Path("home"));
    fs::create_directories(Path("tmp"));
    return Capture("cd " + root_ + " && HOME=" + Path("home") + " TMPDIR=" + Path("tmp") + " " +
                   KOLBEX_AREAS + " " + args + " 2>" + Path("stderr.txt"));
  }

  // One run of kolbex on one area, the way a sysop runs it by hand.
  int Kolbex(const std::string& top, const std::string& dosArea, const std::string& args) const {
    const std::string work = Path("work");
    fs::remove_all(work);
    fs::create_directories(work);
    return Capture("cd " + work + " && KOLBEX_DRIVE_D=" + Path(top) + " " + KOLBEX_BINARY +
                   " \"D:\\" + dosArea + "\\*.*\" " + args + " >/dev/null 2>&1")
        .exit;
  }

  bool TmpIsEmpty() const { return fs::is_empty(Path("tmp")); }
};

// The areas of a sysop's tree: 40 of them, two levels deep.
std::vector<std::string> FortyAreas() {
  std::vector<std::string> areas;
  for (int i = 0; i < 30; ++i) areas.push_back("AREA" + std::to_string(100 + i).substr(1));
  for (int i = 0; i < 10; ++i) areas.push_back("GAMES/SUB" + std::to_string(100 + i).substr(1));
  return areas;
}

TEST_F(Areas, SideBySideGivesWhatOneRunAfterAnotherGives) {
  const std::vector<std::string> areas = FortyAreas();
  for (size_t i = 0; i < areas.size(); ++i) MakeArea("one", areas[i], 3, "t" + std::to_string(i));
  fs::copy(Path("one"), Path("all"), fs::copy_options::recursive);
  // copy does not keep the times: set them again from the first tree.
  for (const auto& e : fs::recursive_directory_iterator(Path("one"))) {
    const std::string rel = fs::relative(e.path(), Path("one")).string();
    fs::last_write_time(Path("all/" + rel), fs::last_write_time(e.path()));
  }
  ASSERT_EQ(Snapshot(Path("one")), Snapshot(Path("all")));

  for (const std::string& area : areas) {
    std::string dos = area;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    ASSERT_EQ(Kolbex("one", dos, "/Z BATCH"), 0) << area;
  }
  const Ran ran = RunAreas("all -j 8 -o " + Path("out") + " /Z");
  EXPECT_EQ(ran.exit, 0) << ran.out << ReadFile(Path("stderr.txt"));

  const auto sequential = Snapshot(Path("one"));
  EXPECT_EQ(SnapshotDiff(Snapshot(Path("all")), sequential), "");
  EXPECT_NE(sequential.find("AREA00/UP00.ZIP"), sequential.end());
  EXPECT_EQ(sequential.at("AREA00/FILES.BBS"),
            "listing UP00.ZIP  Upload 0 of t0\r\nUP01.ZIP  Upload 1 of t0\r\nUP02.ZIP  Upload 2 of "
            "t0\r\n");

  // One row per area and a total; the summary is also kept.
  const std::vector<std::string> lines = Lines(ran.out);
  ASSERT_EQ(lines.size(), areas.size() + 2) << ran.out;
  EXPECT_EQ(ReadFile(Path("out/summary.txt")), ran.out);
  for (const std::string& area : areas) {
    const auto row = Row(ran.out, area);
    ASSERT_GE(row.size(), 7u) << area << "\n" << ran.out;
    EXPECT_EQ(row[1], "0") << area;
    EXPECT_EQ(row[2], "3") << area;
  }
  EXPECT_EQ(Row(ran.out, "total")[1], "0");
  EXPECT_EQ(Row(ran.out, "total")[2], "120");
  // GNU parallel's job log: a line per run, each with exit 0.
  const auto joblog = Lines(ReadFile(Path("out/joblog")));
  EXPECT_EQ(joblog.size(), areas.size() + 1);
  EXPECT_TRUE(TmpIsEmpty()) << "a work directory was left behind";
}

TEST_F(Areas, EveryRecordOfEveryRunInOneLogWithItsArea) {
  MakeArea("top", "FILES", 2, "f");
  MakeArea("top", "GAMES/DOS", 3, "g");
  WriteFile(Path("top/GAMES/DOS/BAD.ZIP"), "PK\x03\x04 this upload was cut short");
  // A read-only upload: converted, and its old archive kept beside the new.
  MakeArea("top", "KEPT", 2, "k");
  chmod(Path("top/KEPT/UP01.ZIP").c_str(), 0444);
  auto bytes = [&](const std::string& area) {
    int64_t sum = 0;
    for (const auto& e : fs::directory_iterator(Path("top/" + area)))
      sum += static_cast<int64_t>(fs::file_size(e.path()));
    return std::to_string(sum);
  };
  const std::string keptBefore = bytes("KEPT");
  const Ran ran = RunAreas("top -o " + Path("out") + " /H");
  EXPECT_EQ(ran.exit, 1) << ran.out << ReadFile(Path("stderr.txt"));

  // One record per file of each area: 2 + 1, 3 + 1 + 1 and 2 + 1.
  const auto records = Lines(ReadFile(Path("out/log.jsonl")));
  ASSERT_EQ(records.size(), 11u) << ReadFile(Path("out/log.jsonl"));
  int inFiles = 0, inGames = 0;
  for (const std::string& record : records) {
    if (record.rfind("{\"area\":\"FILES\",", 0) == 0) ++inFiles;
    if (record.rfind("{\"area\":\"GAMES/DOS\",", 0) == 0) ++inGames;
  }
  EXPECT_EQ(inFiles, 3);
  EXPECT_EQ(inGames, 5);
  EXPECT_EQ(records.size(), Lines(ReadFile(Path("out/areas/FILES/log.jsonl"))).size() +
                                Lines(ReadFile(Path("out/areas/GAMES/DOS/log.jsonl"))).size() +
                                Lines(ReadFile(Path("out/areas/KEPT/log.jsonl"))).size());

  // The damaged upload's area says so; the other is clean.
  const auto games = Row(ran.out, "GAMES/DOS");
  ASSERT_GE(games.size(), 9u) << ran.out;
  EXPECT_EQ(games[1], "1");
  EXPECT_EQ(games[2], "3");  // converted: the uploads (FILES.BBS is no archive)
  EXPECT_EQ(games[3], "1");  // given up
  EXPECT_EQ(games[7], "BAD.ZIP:") << ran.out;
  EXPECT_EQ(Row(ran.out, "FILES")[1], "0");
  EXPECT_EQ(Row(ran.out, "total")[1], "1");
  EXPECT_TRUE(fs::exists(Path("top/GAMES/DOS/BAD.ZIP")));

  // The kept upload's row: both its archives count after.
  const auto kept = Row(ran.out, "KEPT");
  ASSERT_GE(kept.size(), 8u) << ran.out;
  EXPECT_EQ(kept[1], "1");
  EXPECT_EQ(kept[2], "1");  // converted
  EXPECT_EQ(kept[3], "0");  // given up
  EXPECT_EQ(kept[4], "1");  // kept
  EXPECT_EQ(kept[5], keptBefore);
  EXPECT_TRUE(fs::exists(Path("top/KEPT/UP01.ZIP")));
  EXPECT_TRUE(fs::exists(Path("top/KEPT/UP01.LZH")));
  EXPECT_EQ(kept[6], bytes("KEPT")) << ran.out;
  EXPECT_EQ(kept[7], "UP01.ZIP:") << ran.out;
}

// The run's transcript and, with /R, its QARN.RPT are kept with each area's
// results; no work directory is left for the next run to refuse.
TEST_F(Areas, ReportsKeptPerAreaOutsideTheWorkDirectories) {
  MakeArea("top", "FILES", 2, "f");
  MakeArea("top", "MORE", 1, "m");
  const Ran ran = RunAreas("top -o " + Path("out") + " /H /R");
  EXPECT_EQ(ran.exit, 0) << ran.out << ReadFile(Path("stderr.txt"));
  for (const char* area : {"FILES", "MORE"}) {
    const std::string report = ReadFile(Path("out/areas/") + area + "/QARN.RPT");
    EXPECT_NE(report.find(std::string("Processing D:\\") + area + "\\*.* /H /R BATCH"),
              std::string::npos)
        << area << ": " << report;
    EXPECT_NE(ReadFile(Path("out/areas/") + area + "/transcript.txt").find("Total Bytes of files"),
              std::string::npos)
        << area;
  }
  EXPECT_TRUE(fs::exists(Path("top/MORE/UP00.LZH")));
  EXPECT_TRUE(TmpIsEmpty());
  // And again: nothing of the first run stands in the way.
  MakeArea("top", "NEW", 1, "n");
  const Ran again = RunAreas("top -o " + Path("out2") + " /H /R");
  EXPECT_EQ(again.exit, 0) << again.out;
  EXPECT_TRUE(fs::exists(Path("top/NEW/UP00.LZH")));
}

// Which directories are areas: those holding files, TOP too; hidden ones
// (a killed run's scratch) and empty ones are not.
TEST_F(Areas, EveryDirectoryHoldingFilesIsAnArea) {
  MakeArea("top", "A", 1, "a");
  MakeArea("top", "A/B/C", 1, "c");
  fs::create_directories(Path("top/EMPTY/ALSO"));
  WriteFile(Path("top/.kx-keep-123456/X.TXT"), "scratch of a killed run");
  WriteFile(Path("top/README.TXT"), "the tree's own notes\r\n");
  // A directory no DOS command line can name: refused, with the reason.
  WriteFile(Path("top/My Files/GAME.ZIP"), "PK\x05\x06");
  const Ran ran = RunAreas("top -o " + Path("out") + " /Z");
  std::vector<std::string> names;
  for (const std::string& line : Lines(ran.out)) names.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"area", ".", "A", "A/B/C", "My", "total"})) << ran.out;
  EXPECT_EQ(ran.exit, 2);
  EXPECT_EQ(Row(ran.out, ".")[1], "0");
  EXPECT_EQ(Row(ran.out, "A/B/C")[1], "0");
  EXPECT_EQ(Row(ran.out, "My")[2], "2") << ran.out;  // "My" "Files" "2" ...
  EXPECT_NE(ran.out.find("My Files is no DOS path"), std::string::npos) << ran.out;
  EXPECT_TRUE(fs::exists(Path("top/A/B/C/UP00.ZIP")));
  EXPECT_TRUE(fs::exists(Path("top/.kx-keep-123456/X.TXT")));
  EXPECT_TRUE(fs::exists(Path("out/areas/transcript.txt")));  // TOP's own
}

TEST_F(Areas, UsageErrorsTouchNothing) {
  MakeArea("top", "FILES", 1, "f");
  fs::create_directories(Path("full"));
  WriteFile(Path("full/x"), "earlier results");
  fs::create_directories(Path("top/TMP"));
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"top -z /Z", "unknown option -z"},
      {"", "Usage: kolbex-areas TOP"},
      {"nowhere /Z", "nowhere is no directory"},
      {"top -j many /Z", "-j needs a number"},
      {"top -o full /Z", "full is not empty"},
      {"top -o top/RESULTS /Z", "the results would lie in"},
      {"top -o out -j", "-j needs a value"},
  };
  const auto before = Snapshot(Path("top"));
  for (const Case& c : cases) {
    const Ran ran = RunAreas(c.args);
    EXPECT_EQ(ran.exit, 2) << c.args;
    EXPECT_NE(ReadFile(Path("stderr.txt")).find(c.says), std::string::npos)
        << c.args << ": " << ReadFile(Path("stderr.txt"));
    EXPECT_EQ(Snapshot(Path("top")), before) << c.args;
  }
  // A tree without a file: nothing to run, and no results directory left.
  fs::create_directories(Path("empty/SUB"));
  const Ran none = RunAreas("empty -o " + Path("none") + " /Z");
  EXPECT_EQ(none.exit, 2);
  EXPECT_NE(ReadFile(Path("stderr.txt")).find("no directory under"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("none")));
  // Work directories inside the tree would be areas of their own.
  const Ran inside = Capture("cd " + root_ + " && HOME=" + root_ + " TMPDIR=" + Path("top/TMP") +
                             " " + KOLBEX_AREAS + " top /Z 2>&1");
  EXPECT_EQ(inside.exit, 2);
  EXPECT_NE(inside.out.find("would lie in"), std::string::npos) << inside.out;
}

// An area another run holds is refused with a line that says so; the other
// areas are converted all the same.
TEST_F(Areas, LockedAreaIsReportedAndTheOthersConverted) {
  MakeArea("top", "BUSY", 1, "b");
  MakeArea("top", "FREE1", 2, "f");
  MakeArea("top", "FREE2", 2, "g");
  // The other run: kolbex on BUSY with an extractor earlier on PATH that
  // waits until the test lets it go.
  const std::string bin = Path("bin");
  WriteFile(bin + "/PKUNZIP.EXE", "#!/bin/sh\ntouch " + Path("started") + "\nwhile [ ! -e " +
                                      Path("go") + " ]; do sleep 0.1; done\nexit 1\n");
  chmod((bin + "/PKUNZIP.EXE").c_str(), 0755);
  fs::create_directories(Path("work"));
  const pid_t holder = fork();
  if (holder == 0) {
    if (chdir(Path("work").c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr)
      _exit(127);
    setenv("KOLBEX_DRIVE_D", Path("top").c_str(), 1);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    execl(KOLBEX_BINARY, "kolbex", "D:\\BUSY\\*.ZIP", "/H", "BATCH", "NOBBS", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 300 && !fs::exists(Path("started")); ++i) usleep(20000);
  ASSERT_TRUE(fs::exists(Path("started")));

  const Ran ran = RunAreas("top -o " + Path("out") + " /Z");
  WriteFile(Path("go"), "");
  int status = 0;
  waitpid(holder, &status, 0);

  EXPECT_EQ(ran.exit, 2) << ran.out;
  const auto busy = Row(ran.out, "BUSY");
  ASSERT_GE(busy.size(), 2u) << ran.out;
  EXPECT_EQ(busy[1], "2");
  const std::string note = ran.out.substr(ran.out.find("BUSY"));
  EXPECT_NE(note.substr(0, note.find('\n')).find(std::to_string(holder)), std::string::npos)
      << "the row names the other run: " << ran.out;
  EXPECT_EQ(Row(ran.out, "FREE1")[1], "0");
  EXPECT_EQ(Row(ran.out, "FREE2")[1], "0");
  EXPECT_TRUE(fs::exists(Path("top/FREE1/UP01.ZIP")));
  EXPECT_EQ(ReadFile(Path("top/FREE2/FILES.BBS")).substr(0, 9), "UP00.ZIP ");
}

// Stopped half-way (SIGTERM to the whole group, as a shutdown sends it): the
// runs under way end, no more start, the summary has every area (those not
// run marked so), no work directory is left and the status says stopped.
TEST_F(Areas, StoppedHalfWaySumsUpWhatRan) {
  for (int i = 0; i < 16; ++i) MakeArea("top", "A" + std::to_string(10 + i), 3, std::to_string(i));
  fs::create_directories(Path("home"));
  fs::create_directories(Path("tmp"));
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(root_.c_str()) != 0 || freopen(Path("summary").c_str(), "w", stdout) == nullptr ||
        freopen("/dev/null", "r", stdin) == nullptr)
      _exit(127);
    setenv("HOME", Path("home").c_str(), 1);
    setenv("TMPDIR", Path("tmp").c_str(), 1);
    execl(KOLBEX_AREAS, "kolbex-areas", "top", "-j", "2", "-o", "out", "/Z", nullptr);
    _exit(127);
  }
  // Once the first area is done.
  auto firstDone = [&] {
    std::error_code ec;
    const auto size = fs::file_size(Path("out/jobs/1"), ec);
    return !ec && size > 0;
  };
  for (int i = 0; i < 3000 && !firstDone(); ++i) usleep(10000);
  ASSERT_TRUE(firstDone());
  kill(-pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string summary = ReadFile(Path("summary"));
  const auto lines = Lines(summary);
  ASSERT_EQ(lines.size(), 18u) << summary;
  int ran = 0, notRun = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i].find("not run") != std::string::npos) {
      ++notRun;
    } else {
      ++ran;
    }
  }
  EXPECT_GE(ran, 1) << summary;
  EXPECT_GE(notRun, 1) << summary;
  EXPECT_TRUE(TmpIsEmpty());
  // What a run that ended converted stands, listed.
  const std::string first = ReadFile(Path("top/A10/FILES.BBS"));
  EXPECT_EQ(first.substr(0, 9), "UP00.ZIP ");
}

// Other hosts reached through GNU parallel's --ssh: here a stand-in that
// runs the command on this machine, as sshd would run it on a host sharing
// the tree at the same path. The result is that of a run here.
TEST_F(Areas, RunsOnOtherHostsConvertTheSameAreas) {
  for (const char* area : {"A1", "A2", "A3", "A4", "B/B5"}) {
    MakeArea("remote", area, 2, area);
    MakeArea("local", area, 2, area);
  }
  for (const auto& e : fs::recursive_directory_iterator(Path("remote"))) {
    const std::string rel = fs::relative(e.path(), Path("remote")).string();
    fs::last_write_time(Path("local/" + rel), fs::last_write_time(e.path()));
  }
  const std::string ssh = Path("fake-ssh");
  WriteFile(ssh,
            "#!/bin/bash\n"
            "# ssh [options] host command...: the host is logged, the command run here\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in\n"
            "    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;\n"
            "    -*) shift ;;\n"
            "    *) break ;;\n"
            "  esac\n"
            "done\n"
            "echo \"$1\" >>" +
                Path("hosts.log") +
                "\n"
                "shift\n"
                "[ \"${1-}\" = -- ] && shift\n"
                "# as sshd runs it: by the login shell, named in SHELL\n"
                "export SHELL=/bin/bash\n"
                "exec /bin/bash -c \"$*\"\n");
  chmod(ssh.c_str(), 0755);

  const Ran here = RunAreas("local -o " + Path("out-local") + " /Z");
  const Ran there =
      RunAreas("remote -o " + Path("out-remote") + " --ssh " + ssh + " -S 1/nodeA -S 1/nodeB /Z");
  EXPECT_EQ(here.exit, 0) << here.out;
  EXPECT_EQ(there.exit, 0) << there.out << ReadFile(Path("stderr.txt"));
  std::string transcripts;
  for (const char* area : {"A1", "A2", "A3", "A4", "B/B5"}) {
    for (const char* side : {"out-remote", "out-local"}) {
      transcripts += std::string("--- ") + side + " " + area + "\n" +
                     ReadFile(Path(side) + "/areas/" + area + "/transcript.txt") +
                     ReadFile(Path(side) + "/areas/" + area + "/errors.txt");
    }
  }
  EXPECT_EQ(SnapshotDiff(Snapshot(Path("remote")), Snapshot(Path("local"))), "")
      << there.out << ReadFile(Path("stderr.txt")) << ReadFile(Path("hosts.log")) << transcripts;
  EXPECT_TRUE(fs::exists(Path("remote/B/B5/UP01.ZIP")));
  // Each result came back from its host: the same rows (areas' names aside,
  // the same figures), every area's transcript, both hosts used.
  EXPECT_EQ(Lines(there.out).size(), Lines(here.out).size());
  for (const char* area : {"A1", "A2", "A3", "A4", "B/B5"}) {
    EXPECT_EQ(Row(there.out, area), Row(here.out, area)) << area;
    EXPECT_NE(
        ReadFile(Path("out-remote/areas/") + area + "/transcript.txt").find("file(s) replaced"),
        std::string::npos)
        << area;
  }
  const std::string hosts = ReadFile(Path("hosts.log"));
  EXPECT_NE(hosts.find("nodeA"), std::string::npos) << hosts;
  EXPECT_NE(hosts.find("nodeB"), std::string::npos) << hosts;
  const std::string joblog = ReadFile(Path("out-remote/joblog"));
  EXPECT_NE(joblog.find("\tnodeA\t"), std::string::npos) << joblog;
  EXPECT_NE(joblog.find("\tnodeB\t"), std::string::npos) << joblog;
}

// A host where the run never happens though ssh says all went well (a login
// that runs no command, a remote shell that is missing): nothing came back,
// so each area is a failure, not a success with no records.
TEST_F(Areas, AHostThatLosesTheRunIsAFailure) {
  MakeArea("top", "A1", 2, "A1");
  MakeArea("top", "B/B2", 1, "B2");
  const auto before = Snapshot(Path("top"));
  const std::string ssh = Path("lossy-ssh");
  WriteFile(ssh, "#!/bin/sh\nexit 0\n");
  chmod(ssh.c_str(), 0755);

  const Ran ran = RunAreas("top -o " + Path("out") + " --ssh " + ssh + " -S 1/nodeA /Z");
  EXPECT_EQ(ran.exit, 3) << ran.out;
  for (const char* area : {"A1", "B/B2"}) {
    const auto row = Row(ran.out, area);
    ASSERT_GE(row.size(), 2u) << ran.out;
    EXPECT_EQ(row[1], "3") << ran.out;
  }
  EXPECT_NE(ran.out.find("no result from the run (job exit 0)"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("no records"), std::string::npos) << ran.out;
  EXPECT_EQ(Row(ran.out, "total")[1], "3") << ran.out;
  EXPECT_EQ(SnapshotDiff(Snapshot(Path("top")), before), "");
}

}  // namespace
}  // namespace kolbex
