// Faults around real runs of the kolbex binary with the bundled archivers:
// SIGKILL at random moments, interrupts with a hung tool, and full disks.
// After each, nothing is lost: every archive is its old self or a complete
// new one, the listing is old or new and never cut, and no process of the
// run is left over.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Members = std::map<std::string, std::string>;

constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

int Sh(const std::string& command) {
  return std::system(("timeout 120 sh -c '" + command + "' </dev/null >/dev/null 2>&1").c_str());
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

std::string Text(size_t lines, int tag) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    out += "Line " + std::to_string(i) + " of file " + std::to_string(tag) + ".\r\n";
  }
  return out;
}

// Packs members into area-relative rel with a packaged tool: ARC or ZIP.
void Pack(const Area& area, const std::string& rel, const Members& members) {
  const std::string src = area.Path("SRC");
  Sh("rm -rf " + src + " && mkdir " + src);
  std::string names;
  for (const auto& [name, data] : members) {
    area.Write("SRC/" + name, data, kOldTime);
    names += " " + name;
  }
  const std::string out = area.Path(rel);
  const std::string ext = Upper(rel.substr(rel.size() - 3));
  if (ext == "ARC") {
    ASSERT_EQ(Sh("cd " + src + " && arc a OUT.ARC" + names + " && mv OUT.ARC " + out), 0);
  } else {
    ASSERT_EQ(Sh("cd " + src + " && zip -q -X " + out + names), 0);
  }
  Sh("rm -rf " + src);
  area.Write(rel, area.Read(rel), kOldTime);
}

// An independent reader's view of an archive; empty when it is not whole.
Members ReadBackWhole(const Area& area, const std::string& rel) {
  const std::string out = area.Path("CHECK");
  Sh("rm -rf " + out + " && mkdir " + out);
  const std::string ext = Upper(rel.substr(rel.size() - 3));
  int rc = 0;
  if (ext == "ARC") {
    rc = Sh("cd " + out + " && nomarch " + area.Path(rel));
  } else {
    rc = Sh("cd " + out + " && unzip -qq " + area.Path(rel));
  }
  Members got;
  if (rc != 0) return got;
  for (const std::string& name : area.List("CHECK")) got[Upper(name)] = area.Read("CHECK/" + name);
  Sh("rm -rf " + out);
  return got;
}

std::vector<std::string> Hidden(const Area& area, const std::string& rel) {
  std::vector<std::string> out;
  for (const std::string& name : area.List(rel)) {
    if (name.starts_with('.')) out.push_back(name);
  }
  return out;
}

std::vector<std::string> Visible(const Area& area, const std::string& rel) {
  std::vector<std::string> out;
  for (const std::string& name : area.List(rel)) {
    if (!name.starts_with('.')) out.push_back(name);
  }
  return out;
}

// A run of the kolbex binary in the background. Every process of the run
// carries `tag` in its environment, so what outlives the run can be found.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  std::string tag;
};

// The tag's value in the environment: with this test process's id, so that
// runs of the suite side by side (other build trees, other users of the
// machine) never count or kill each other's processes.
std::string TagValue(const std::string& tag) {
  return "KOLBEX_TEST_RUN=" + tag + "." + std::to_string(getpid());
}

Spawned Spawn(const Area& area, const std::vector<std::string>& args, const std::string& tag,
              const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env = extraEnv;
  std::vector<std::string> base = {"KOLBEX_DRIVE_D=" + area.root,
                                   "PATH=" + area.Path("BIN") + ":/usr/local/bin:/usr/bin:/bin",
                                   "TZ=UTC", "HOME=" + area.root, TagValue(tag)};
  env.insert(env.end(), base.begin(), base.end());
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string program = KolbexBinary();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(area.Path("WORK").c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0], tag};
}

// Reads the run's output to its end and reaps it.
std::string Collect(Spawned& run, int* status = nullptr) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(run.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(run.out);
  int st = 0;
  waitpid(run.pid, &st, 0);
  if (status) *status = st;
  return out;
}

// Live processes (not zombies) whose environment carries the tag.
std::vector<pid_t> ProcessesOf(const std::string& tag) {
  std::vector<pid_t> found;
  const std::string wanted = TagValue(tag);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env("/proc/" + name + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), {});
    size_t at = 0;
    bool match = false;
    while (at < text.size()) {
      size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, end - at, wanted) == 0) match = true;
      at = end + 1;
    }
    if (!match) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  closedir(proc);
  return found;
}

bool NoneLeftWithin(const std::string& tag, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (ProcessesOf(tag).empty()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void KillAll(const std::string& tag) {
  for (pid_t pid : ProcessesOf(tag)) kill(pid, SIGKILL);
}

// --- the kill test ------------------------------------------------------------

struct Upload {
  std::string name;     // in IN
  std::string newName;  // after conversion to ZIP
  Members members;
};

// Ten archives, ARC and ZIP, each with text and incompressible members.
std::vector<Upload> KillArea() {
  std::vector<Upload> uploads;
  for (int i = 0; i < 10; ++i) {
    Upload u;
    const std::string base = "FILE" + std::to_string(i);
    u.name = base + (i % 2 ? ".ZIP" : ".ARC");
    u.newName = base + ".ZIP";
    u.members = {{"README.TXT", Text(200 + 50 * i, i)},
                 {"DATA.BIN", Noise(20000 + 3000 * i, i + 1)},
                 {"TINY.DOC", "x" + std::to_string(i)}};
    uploads.push_back(u);
  }
  return uploads;
}

std::string Listing(const std::vector<Upload>& uploads, bool converted) {
  std::string out = "-- Uploads --\r\n";
  for (const Upload& u : uploads) {
    out += (converted ? u.newName : u.name) + "  archive " + u.name + "\r\n";
  }
  return out;
}

// Checks the area after a kill: every upload is its old self or a complete
// new archive, the listing is old or new.
void CheckNothingLost(const Area& area, const std::vector<Upload>& uploads,
                      const std::map<std::string, std::string>& originals,
                      const std::string& context) {
  for (const Upload& u : uploads) {
    const bool oldThere = area.Exists("IN/" + u.name);
    const bool newThere = area.Exists("IN/" + u.newName);
    EXPECT_TRUE(oldThere || newThere) << context << ": " << u.name << " is gone";
    if (oldThere && area.Read("IN/" + u.name) == originals.at(u.name)) {
      if (u.newName != u.name && newThere) {
        // Copied in, old one not yet deleted: the copy must be complete.
        EXPECT_EQ(ReadBackWhole(area, "IN/" + u.newName), u.members)
            << context << ": " << u.newName;
      }
      continue;
    }
    const std::string placed = newThere ? u.newName : u.name;
    EXPECT_EQ(ReadBackWhole(area, "IN/" + placed), u.members)
        << context << ": " << placed << " is neither the old archive nor a complete new one";
  }
  const std::string listing = area.Read("IN/FILES.BBS");
  EXPECT_TRUE(listing == Listing(uploads, false) || listing == Listing(uploads, true))
      << context << ": FILES.BBS is cut or mixed:\n"
      << listing;
}

// Every name the listing gives stands in the input directory, as the old
// archive or a complete new one.
void CheckListedNamesStand(const Area& area, const std::vector<Upload>& uploads,
                           const std::map<std::string, std::string>& originals,
                           const std::string& context) {
  const std::string listing = area.Read("IN/FILES.BBS");
  std::vector<std::string> names;
  for (size_t at = listing.find("\r\n"); at != std::string::npos && at + 2 < listing.size();) {
    const size_t end = listing.find("\r\n", at + 2);
    const std::string line = listing.substr(at + 2, end - at - 2);
    names.push_back(line.substr(0, line.find(' ')));
    at = end;
  }
  ASSERT_EQ(names.size(), uploads.size()) << context << ":\n" << listing;
  for (size_t i = 0; i < uploads.size(); ++i) {
    const Upload& u = uploads[i];
    const std::string& name = names[i];
    ASSERT_TRUE(area.Exists("IN/" + name))
        << context << ": FILES.BBS names " << name << ", which is gone";
    if (name == u.name && area.Read("IN/" + name) == originals.at(u.name)) continue;
    EXPECT_EQ(ReadBackWhole(area, "IN/" + name), u.members)
        << context << ": FILES.BBS names " << name << ", which is not complete";
  }
}

// The name of the process's program, from /proc/<pid>/comm.
std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// What is left of a run: pid, program and state of each process, for a
// failure message.
std::string Describe(const std::string& tag) {
  std::string out;
  for (pid_t pid : ProcessesOf(tag)) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), {});
    std::replace(line.begin(), line.end(), '\0', ' ');
    out += std::to_string(pid) + " " + CommandOf(pid) + ": " + line + "\n";
  }
  return out;
}

bool HasHidden(const Area& area, const std::string& rel) { return !Hidden(area, rel).empty(); }

// The programs of a process's descendants, walked through
// /proc/<pid>/task/<tid>/children: far quicker than a scan of /proc, so that
// a tool that lives for a few milliseconds is seen.
std::set<std::string> DescendantPrograms(pid_t root) {
  std::set<std::string> programs;
  std::vector<pid_t> open = {root};
  while (!open.empty()) {
    const pid_t pid = open.back();
    open.pop_back();
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(task.c_str());
    if (dir == nullptr) continue;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream children(task + "/" + e->d_name + "/children");
      for (long child = 0; children >> child;) {
        open.push_back(static_cast<pid_t>(child));
        programs.insert(CommandOf(static_cast<pid_t>(child)));
      }
    }
    closedir(dir);
  }
  return programs;
}

// Starts a run and kills kolbex alone the moment `ready` holds. False when
// the run ended before. The run is not reaped before the kill, so its pid
// cannot have been given to another process.
bool KillWhen(const Area& area, const std::vector<std::string>& args, const std::string& tag,
              const std::function<bool(pid_t)>& ready) {
  Spawned run = Spawn(area, args, tag);
  const int flags = fcntl(run.out, F_GETFL);
  fcntl(run.out, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  bool hit = false;
  for (;;) {
    // The output is drained so that the run never waits on a full pipe.
    while (read(run.out, buffer, sizeof buffer) > 0) {
    }
    if (ready(run.pid)) {
      kill(run.pid, SIGKILL);
      hit = true;
      break;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == run.pid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  fcntl(run.out, F_SETFL, flags);
  Collect(run);
  return hit;
}

TEST(KillTest, SigkillAtRandomMomentsLosesNothing) {
  Area area;
  const std::vector<Upload> uploads = KillArea();
  // The uploads are made once and copied in fresh for every run.
  mkdir(area.Path("ORIG").c_str(), 0755);
  std::map<std::string, std::string> originals;
  for (const Upload& u : uploads) {
    Pack(area, "ORIG/" + u.name, u.members);
    originals[u.name] = area.Read("ORIG/" + u.name);
  }
  auto freshArea = [&] {
    Sh("rm -rf " + area.Path("IN") + " " + area.Path("WORK") + " && mkdir " + area.Path("IN") +
       " " + area.Path("WORK"));
    for (const Upload& u : uploads) area.Write("IN/" + u.name, originals[u.name], kOldTime);
    area.Write("IN/FILES.BBS", Listing(uploads, false));
  };
  const std::vector<std::string> args = {"D:\\IN\\*.*", "/Z", "BATCH"};

  // After a kill: nothing lost, nothing of the run left running, and the
  // next run removes the hidden entries the killed one left and still
  // refuses a work directory with visible files in it. Tells what the kill
  // left: hidden entries (in WORK, in IN) and visible work files.
  struct Left {
    bool hiddenWork = false, hiddenIn = false, visibleWork = false;
  };
  auto checkAfterKill = [&](const std::string& tag, const std::string& context) {
    Left left;
    EXPECT_TRUE(NoneLeftWithin(tag, std::chrono::seconds(2))) << context << "\n" << Describe(tag);
    KillAll(tag);
    CheckNothingLost(area, uploads, originals, context);
    CheckListedNamesStand(area, uploads, originals, context);
    left.hiddenWork = HasHidden(area, "WORK");
    left.hiddenIn = HasHidden(area, "IN");
    left.visibleWork = !Visible(area, "WORK").empty();
    std::string hidden;
    for (const char* dir : {"WORK", "IN"}) {
      for (const std::string& h : Hidden(area, dir)) {
        hidden += std::string(dir) + "/" + h + " [" +
                  area.Read(std::string(dir) + "/" + h + "/.kx-owner") + "] ";
      }
    }
    Spawned next = Spawn(area, {"D:\\IN\\*.NON", "/Z", "BATCH"}, tag + "-next");
    const std::string nextOut = Collect(next);
    EXPECT_EQ(nextOut.find("hidden work entr") != std::string::npos,
              left.hiddenWork || left.hiddenIn)
        << context << "\n"
        << nextOut;
    EXPECT_TRUE(Hidden(area, "WORK").empty()) << context << ": " << hidden;
    EXPECT_TRUE(Hidden(area, "IN").empty()) << context << ": " << hidden;
    EXPECT_EQ(nextOut.find("The temporary directory must be empty.") != std::string::npos,
              left.visibleWork)
        << context << "\n"
        << nextOut;
    CheckNothingLost(area, uploads, originals, context + ", after the next run");
    CheckListedNamesStand(area, uploads, originals, context + ", after the next run");
    return left;
  };

  // One whole run sets the time window the random kills fall into.
  freshArea();
  const auto start = Clock::now();
  Spawned whole = Spawn(area, args, "whole");
  const std::string wholeOut = Collect(whole);
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  for (const Upload& u : uploads) {
    ASSERT_EQ(ReadBackWhole(area, "IN/" + u.newName), u.members) << u.newName << "\n" << wholeOut;
  }
  ASSERT_EQ(area.Read("IN/FILES.BBS"), Listing(uploads, true)) << wholeOut;
  for (const Upload& u : uploads) {
    if (u.name != u.newName) {
      EXPECT_FALSE(area.Exists("IN/" + u.name)) << u.name;
    }
  }

  std::mt19937 random(20261221);
  std::uniform_int_distribution<int64_t> moment(0, window.count());
  for (int round = 0; round < 20; ++round) {
    freshArea();
    const std::string tag = "kill-" + std::to_string(round);
    Spawned run = Spawn(area, args, tag);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(run.pid, SIGKILL);  // kolbex alone: its programs must follow it
    Collect(run);
    checkAfterKill(tag, "round " + std::to_string(round));
  }

  // Kill points that random moments may miss on a fast or a slow machine,
  // each waited for. A point is tried again until the kill leaves what it
  // is meant to (a scratch directory may be gone before the kill lands).
  struct Point {
    const char* name;
    std::function<bool(pid_t)> ready;
    std::function<bool(const Left&)> leaves;
  };
  auto toolRunning = [](std::set<std::string> tools) {
    return [tools](pid_t run) {
      for (const std::string& program : DescendantPrograms(run)) {
        if (tools.count(program) > 0) return true;
      }
      return false;
    };
  };
  auto always = [](const Left&) { return true; };
  const Point points[] = {
      {"an extractor runs", toolRunning({"nomarch", "unzip"}), always},
      {"the packer runs", toolRunning({"zip"}), always},
      {"scratch in the work directory", [&](pid_t) { return HasHidden(area, "WORK"); },
       [](const Left& l) { return l.hiddenWork; }},
      {"visible work files", [&](pid_t) { return !Visible(area, "WORK").empty(); },
       [](const Left& l) { return l.visibleWork; }},
      {"a copy into the input directory", [&](pid_t) { return HasHidden(area, "IN"); },
       [](const Left& l) { return l.hiddenIn; }},
      // The first old archive goes: the listing must have named its new
      // archive before.
      {"an old archive is deleted",
       [&](pid_t) {
         for (const Upload& u : uploads) {
           if (u.name != u.newName && !area.Exists("IN/" + u.name)) return true;
         }
         return false;
       },
       always},
      // Between the listing's commit and the deletion of the old archives.
      {"the new listing stands",
       [&](pid_t) { return area.Read("IN/FILES.BBS") == Listing(uploads, true); }, always},
  };
  int pointRun = 0;
  for (const Point& p : points) {
    bool reached = false;
    for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
      freshArea();
      const std::string pointTag = "point-" + std::to_string(pointRun++);
      const std::string context = std::string(p.name) + ", attempt " + std::to_string(attempt);
      const bool hit = KillWhen(area, args, pointTag, p.ready);
      const Left left = checkAfterKill(pointTag, context);
      reached = hit && p.leaves(left);
    }
    EXPECT_TRUE(reached) << p.name << ": no kill at this point in 10 runs";
  }
}

// --- interrupts -------------------------------------------------------------------

// A stand-in archiver first on PATH that hangs and ignores every interrupt.
TEST(Interrupts, HungToolEndsWithTheRunAndTheRunEndsLikeEsc) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Area area;
    area.Script("PKUNZIP.EXE",
                "trap '' INT TERM HUP\necho hanging\nsleep 300 &\nwait\nsleep 300\n");
    Pack(area, "IN/GAME.ZIP", {{"README.TXT", Text(50, 1)}});
    const std::string listing = "GAME.ZIP  a game\r\n";
    area.Write("IN/FILES.BBS", listing);
    const std::string original = area.Read("IN/GAME.ZIP");
    const std::string tag = "sig-" + std::to_string(sig);
    Spawned run = Spawn(area, {"D:\\IN\\*.ZIP", "/H", "BATCH"}, tag);
    // Wait until the hung tool runs.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (ProcessesOf(tag).size() < 3 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(ProcessesOf(tag).size(), 3u) << sig;
    kill(run.pid, sig);
    const auto sent = Clock::now();
    EXPECT_TRUE(NoneLeftWithin(tag, std::chrono::seconds(2))) << sig << "\n" << Describe(tag);
    int status = 0;
    const std::string out = Collect(run, &status);
    // The run ends like ESC instead of waiting for the tool (300 s); the
    // bound leaves room for the listing update and the report on a loaded
    // machine.
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(6)) << sig;
    KillAll(tag);
    // Stopped early: exit status 3.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << sig << "\n" << out;
    // Like ESC: the listing update ran (backup made and removed), then the
    // report with its abort line.
    EXPECT_NE(out.find("Aborted due to Error or ESC keyin!"), std::string::npos) << sig << out;
    EXPECT_EQ(area.Read("IN/FILES.BBS"), listing) << sig;
    EXPECT_EQ(area.Read("IN/GAME.ZIP"), original) << sig;
    EXPECT_EQ(Visible(area, "IN"), (std::vector<std::string>{"FILES.BBS", "GAME.ZIP"})) << sig;
  }
}

// Every reader of ARC hangs: the archive is given up after one time limit,
// not one per tool and retry, and the next archive gets a limit of its own.
TEST(TimeLimit, OneLimitPerArchiveNotPerRetry) {
  Area area;
  Pack(area, "IN/ONE.ARC", {{"README.TXT", Text(50, 1)}});
  Pack(area, "IN/TWO.ARC", {{"README.TXT", Text(60, 2)}});
  const std::string one = area.Read("IN/ONE.ARC"), two = area.Read("IN/TWO.ARC");
  // Packaged tools are found on PATH, where BIN comes first.
  for (const char* tool : {"nomarch", "unar", "lsar", "7z", "unzip", "lhasa"}) {
    area.Script(tool, "sleep 300\n");
  }
  const auto start = Clock::now();
  Spawned run =
      Spawn(area, {"D:\\IN\\*.ARC", "/Z", "BATCH"}, "limit", {"KOLBEX_ARCHIVE_TIME_LIMIT=2"});
  int status = 0;
  const std::string out = Collect(run, &status);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(NoneLeftWithin("limit", std::chrono::seconds(2))) << Describe("limit");
  KillAll("limit");
  // Two archives, two limits (4 s), and the rest of the run, which on a
  // loaded machine with sanitizers takes seconds of its own. Without the
  // shared limit each of at least six tool runs and fallbacks of an archive
  // would wait its own 2 s: 24 s or more.
  EXPECT_GE(took, std::chrono::seconds(4)) << out;
  EXPECT_LT(took, std::chrono::seconds(20)) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;  // both given up
  EXPECT_EQ(area.Read("IN/ONE.ARC"), one);
  EXPECT_EQ(area.Read("IN/TWO.ARC"), two);
  EXPECT_FALSE(area.Exists("IN/ONE.ZIP"));
  EXPECT_TRUE(Hidden(area, "WORK").empty());
}

// ESC and each signal while a real tool works on a large upload: the run
// ends like ESC, and the work directory holds nothing of it (no member, no
// archive being made, no scratch), so the next run is not refused.
TEST(Interrupts, EscAndEachSignalWhileAToolRunsLeaveTheWorkDirectoryEmpty) {
  for (int sig : {0, SIGINT, SIGTERM, SIGHUP}) {  // 0: ESC
    Area area;
    Pack(area, "IN/GAME.ZIP", {{"BIG.BIN", Noise(24 << 20, 7)}, {"README.TXT", Text(50, 1)}});
    area.Write("IN/FILES.BBS", "GAME.ZIP  a game\r\n");
    const std::string original = area.Read("IN/GAME.ZIP");
    const std::string tag = "clean-" + std::to_string(sig);
    std::string out;
    if (sig == 0) {
      // Typed while the tools unpack and pack; seen at the first result check.
      out = area.Run({"D:\\IN\\*.ZIP", "/H", "/Z", "BATCH"}, "\x1b").out;
    } else {
      Spawned run = Spawn(area, {"D:\\IN\\*.ZIP", "/H", "BATCH"}, tag);
      // The members are unpacked: the packer is at work.
      const auto until = Clock::now() + std::chrono::seconds(30);
      while (Visible(area, "WORK").empty() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_FALSE(Visible(area, "WORK").empty()) << sig;
      kill(run.pid, sig);
      int status = 0;
      out = Collect(run, &status);
      EXPECT_TRUE(NoneLeftWithin(tag, std::chrono::seconds(5))) << sig << "\n" << Describe(tag);
      KillAll(tag);
    }
    EXPECT_NE(out.find("Aborted due to Error or ESC keyin!"), std::string::npos) << sig << out;
    EXPECT_EQ(area.List("WORK"), std::vector<std::string>{}) << sig << "\n" << out;
    EXPECT_EQ(area.Read("IN/GAME.ZIP"), original) << sig;
    EXPECT_EQ(area.Read("IN/FILES.BBS"), "GAME.ZIP  a game\r\n") << sig;
  }
}

// A tool that starts a program in a session of its own (setsid), which no
// process-group kill reaches: it ends with the command, whether the tool
// ends by itself, is interrupted, or runs out of its time limit.
TEST(Subreaper, AProgramInANewSessionDoesNotOutliveTheRun) {
  struct Case {
    const char* name;
    const char* tool;  // the body of the stand-in PKUNZIP
    int sig;           // sent once the program runs; 0: none
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"the tool ends", "setsid sleep 600 </dev/null >/dev/null 2>&1 &\nexit 0\n", 0, {}},
      {"the tool is interrupted",
       "setsid sleep 600 </dev/null >/dev/null 2>&1 &\ntrap '' INT TERM HUP\nsleep 300\n",
       SIGTERM,
       {}},
      {"the time limit",
       "setsid sleep 600 </dev/null >/dev/null 2>&1 &\ntrap '' INT TERM HUP\nsleep 300\n",
       0,
       {"KOLBEX_ARCHIVE_TIME_LIMIT=1"}},
  };
  for (const Case& c : cases) {
    Area area;
    area.Script("PKUNZIP.EXE", c.tool);
    Pack(area, "IN/GAME.ZIP", {{"README.TXT", Text(50, 1)}});
    const std::string tag = std::string("reaper-") + std::to_string(&c - cases);
    Spawned run = Spawn(area, {"D:\\IN\\*.ZIP", "/H", "BATCH", "NOOTHER"}, tag, c.env);
    if (c.sig != 0) {
      // kolbex, the interpreter, the tool's shell, its sleep and setsid's sleep.
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (ProcessesOf(tag).size() < 5 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(run.pid, c.sig);
    }
    int status = 0;
    const std::string out = Collect(run, &status);
    EXPECT_TRUE(NoneLeftWithin(tag, std::chrono::seconds(2))) << c.name << "\n" << Describe(tag);
    KillAll(tag);
    EXPECT_NE(out.find(" Free disk space:"), std::string::npos) << c.name << "\n" << out;
  }
}

// An upload sent again while its first version is converted: renamed into
// place or written in place, under the name that would be deleted (/H) or
// overwritten (/Z). The second upload stays, with its listing line, and no
// archive made from the first takes its place. The packaged readers are
// slowed, so the upload surely lands before the placement.
TEST(Uploads, OneSentAgainWhileConvertedIsNeverLost) {
  struct Case {
    const char* name;
    const char* sw;
    bool renamed;
  };
  const Case cases[] = {
      {"renamed into place, old name deleted", "/H", true},
      {"written in place, old name deleted", "/H", false},
      {"renamed into place, same name overwritten", "/Z", true},
      {"written in place, same name overwritten", "/Z", false},
  };
  for (const Case& c : cases) {
    Area area;
    for (const char* tool : {"unzip", "lhasa"}) {
      area.Script(tool, std::string("sleep 1\nexec /usr/bin/") + tool + " \"$@\"\n");
    }
    Pack(area, "IN/GAME.ZIP", {{"OLD.DAT", Noise(2 << 20, 3)}});
    Pack(area, "NEW.ZIP", {{"NEW.TXT", Text(40, 9)}});
    const std::string second = area.Read("NEW.ZIP");
    area.Write("IN/FILES.BBS", "GAME.ZIP  the game\r\n");
    const std::string tag = std::string("upload-") + std::to_string(&c - cases);
    Spawned run = Spawn(area, {"D:\\IN\\*.ZIP", c.sw, "BATCH"}, tag);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Visible(area, "WORK").empty() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(Visible(area, "WORK").empty()) << c.name;
    if (c.renamed) {
      area.Write("IN/.up.tmp", second);
      ASSERT_EQ(std::rename(area.Path("IN/.up.tmp").c_str(), area.Path("IN/GAME.ZIP").c_str()), 0);
    } else {
      std::ofstream(area.Path("IN/GAME.ZIP"), std::ios::binary | std::ios::trunc) << second;
    }
    int status = 0;
    const std::string out = Collect(run, &status);
    KillAll(tag);
    EXPECT_NE(out.find("D:\\IN\\GAME.ZIP not converted: it changed while it was converted"),
              std::string::npos)
        << c.name << "\n"
        << out;
    EXPECT_EQ(area.Read("IN/GAME.ZIP"), second) << c.name;
    EXPECT_EQ(Visible(area, "IN"), (std::vector<std::string>{"FILES.BBS", "GAME.ZIP"})) << c.name;
    EXPECT_EQ(area.Read("IN/FILES.BBS"), "GAME.ZIP  the game\r\n") << c.name;
    EXPECT_TRUE(area.List("WORK").empty()) << c.name;
  }
}

// --- full disks ---------------------------------------------------------------------

// A small tmpfs mounted over an area directory for one test.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& size) : path_(path) {
    mounted_ =
        mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

struct DiskCase {
  const char* name;
  const char* smallDir;  // WORK or IN
  const char* size;
  size_t textBytes;   // compressible member
  size_t noiseBytes;  // incompressible member
  size_t listingBytes;
  bool converts;     // the archive is converted in the end
  const char* says;  // part of the line that tells what happened
};

class DiskFull : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFull, NothingIsLostAndALineSaysWhy) {
  const DiskCase& c = GetParam();
  Area area;
  const Members members = {{"README.TXT", std::string(c.textBytes, 'a')},
                           {"DATA.BIN", Noise(c.noiseBytes, 7)}};
  // The upload is packed before the small disk goes over its directory.
  mkdir(area.Path("ORIG").c_str(), 0755);
  Pack(area, "ORIG/GAME.ARC", members);
  const std::string original = area.Read("ORIG/GAME.ARC");
  std::string listing = "GAME.ARC  the game\r\n";
  while (listing.size() < c.listingBytes) listing += "OTHER.ZIP  another file, not converted\r\n";
  SmallDisk disk(area.Path(c.smallDir), c.size);
  if (!disk.mounted()) {
    // Mounting needs root (CI runs as root and requires these cases).
    const std::string why = std::string("cannot mount a small tmpfs (") + std::strerror(errno) +
                            "): the disk-full cases need root";
    if (std::getenv("KOLBEX_REQUIRE_ROOT_TESTS")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  area.Write("IN/GAME.ARC", original, kOldTime);
  area.Write("IN/FILES.BBS", listing);

  Result r = area.Run({"D:\\IN\\*.ARC", "/Z", "BATCH"});
  EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
  const bool listingFailed = std::string(c.says).find("FILES.BBS") != std::string::npos;
  if (c.converts) {
    EXPECT_EQ(ReadBackWhole(area, "IN/GAME.ZIP"), members) << c.name;
    // The old archive goes only once the listing no longer names it.
    if (listingFailed) {
      EXPECT_EQ(area.Read("IN/GAME.ARC"), original) << c.name;
      EXPECT_NE(r.out.find("1 old archive(s) kept: D:\\IN\\FILES.BBS still names them."),
                std::string::npos)
          << c.name << "\n"
          << r.out;
    } else {
      EXPECT_FALSE(area.Exists("IN/GAME.ARC")) << c.name;
    }
  } else {
    EXPECT_EQ(area.Read("IN/GAME.ARC"), original) << c.name << "\n" << r.out;
    EXPECT_FALSE(area.Exists("IN/GAME.ZIP")) << c.name;
  }
  // The listing is whole: new when it could be written, else the old one.
  const std::string now = area.Read("IN/FILES.BBS");
  if (listingFailed || !c.converts) {
    EXPECT_EQ(now, listing) << c.name;
  } else {
    EXPECT_EQ(now, "GAME.ZIP" + listing.substr(8)) << c.name;
  }
  EXPECT_TRUE(Hidden(area, "IN").empty()) << c.name;
  EXPECT_TRUE(Hidden(area, "WORK").empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, DiskFull,
                         ::testing::Values(
                             // The members would not leave the work drive its reserve.
                             DiskCase{"extraction", "WORK", "200k", 0, 120000, 0, false,
                                      "not unpacked (too big for the work drive"},
                             // Unpacking fits beside the reserve; the new archive and its
                             // read-back do not.
                             DiskCase{"packing", "WORK", "33m", 0, 12000000, 0, false,
                                      "GAME.ZIP: not made (the work disk is full"},
                             // The input directory cannot take the new archive beside the old.
                             DiskCase{"copy", "IN", "160k", 0, 100000, 0, false,
                                      "Insufficient disk space"},
                             // The backup fits, the new listing beside it does not.
                             DiskCase{"listing", "IN", "512k", 1000, 2000, 200000, true,
                                      "FILES.BBS not updated: the disk is full."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolbex::e2e
