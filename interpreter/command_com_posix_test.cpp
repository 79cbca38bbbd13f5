// End-to-end tests of the built COMMAND.COM. Each test copies it into a
// bundled directory of its own, so that the programs it can find are only
// those the test puts there.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dosapi/environment_posix.h"
#include "gtest/gtest.h"
#include "host/dos_path_posix.h"
#include "testing/temp_dir_posix.h"

namespace {

namespace fs = std::filesystem;

// What one run left behind. The status is the exit code, or 128 plus the signal number when the
// child was killed, so SIGKILL (9) reads as 137.
struct Outcome {
  // Stays -1 if no pipe could be made. No finished child can yield that value, so a status check
  // fails instead of passing by chance.
  int status = -1;
  std::string output;  // stdout and stderr as one stream
};

// Limits placed on the child alone. RLIM_INFINITY means that the inherited limit is left as it is.
struct RunOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Runs exe with args in cwd and exactly the environment env.
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& env,
                   RunOptions options = {}) {
  // execve wants arrays of writable char pointers, so the strings are copied here and the arrays
  // point into the copies. The loops go by reference, since pointers into loop copies would
  // dangle, and the stores must not change once the pointers are taken.
  std::vector<std::string> argStore = {exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    // Input is empty, and both output streams share one pipe, so messages and usage text arrive in
    // the order in which they were written.
    dup2(devNull, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      // A file that may not grow stands in for a full disk.
      signal(SIGXFSZ, SIG_IGN);
      // An ignored signal stays ignored across execve. A write past the limit therefore fails with
      // EFBIG, which COPY reports as a lack of disk space, instead of killing the interpreter.
      struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(cwd.c_str()) == 0) execve(exe.c_str(), argv.data(), envp.data());
    // Reached when chdir or execve failed. _exit leaves without running the exit handlers and
    // stream buffers inherited from the test process.
    _exit(126);
  }
  // The parent must give up its own write end, or the loop below would never see the end of the
  // output.
  close(fds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t n;
  // Reads to the end before waiting: a child with more output than the pipe holds would block in
  // write while the parent blocked in waitpid.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// The stream is a temporary that closes at the end of its statement, so the content is written
// before the mode is set. That allows a read-only 0444 file to be filled, and setting the mode
// explicitly keeps the umask out of it.
void WriteFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, mode);
}

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
// Compare against content known not to be empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A host script that says which file it is, with its arguments.
void WriteScript(const fs::path& path, const std::string& body = "") {
  // $0 is the path the interpreter passed to execv, so the output shows which candidate the search
  // chose. It ends in a bare newline, while the interpreter's own messages end in CR LF.
  WriteFile(path, "#!/bin/sh\necho \"ran $0\"\n" + body, fs::perms(0755));
}

// Lists one level, hidden entries included, as a set because directory order is unspecified.
// Comparing the whole set is what exposes a leftover temporary file.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Nanoseconds since the epoch, or -1 if stat fails. The seconds are widened first so that the
// product is computed in 64 bits.
int64_t MTimeNs(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets access and modification time alike. The assertion returns from this helper alone, so the
// calling test records the failure and goes on.
void SetMTime(const fs::path& path, time_t seconds, long ns) {
  struct timespec times[2] = {{seconds, ns}, {seconds, ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The count line exactly as COPY prints it, with eight leading blanks. A COPY here handles a
// single file, so n is 0 or 1.
std::string Copied(int n) { return "        " + std::to_string(n) + " file(s) copied\r\n"; }

// Builds a fresh tree for each test and maps drive D: to its root, so root/in is D:\IN. Children
// start in root/work and search bin1, then bin2, then the directory of the copied interpreter.
class CommandComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This affects the test process. Children receive exactly the list from Env(), which carries
    // its own TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    temp_.emplace("command-com");
    root_ = temp_->path();
    for (const char* dir : {"bundle", "work", "in", "bin1", "bin2"})
      fs::create_directory(root_ / dir);
    // A real copy, not a link: the interpreter finds its own directory by resolving
    // /proc/self/exe, and a link would lead the search back to the build directory.
    fs::copy_file(KOLBEX_COMMAND_COM, Interpreter());
    // The length of 16 is needed because the literal contains a NUL and would otherwise end after
    // four bytes. NUL, 0x1A, CR LF and 0xFF are bytes that a text-mode copy might stop at or
    // alter.
    WriteFile(Work() / "SRC.ZIP", std::string("PK\3\4\0\x1a\r\n\xff binary", 16) + "tail");
    path_ = (root_ / "bin1").string() + ":" + (root_ / "bin2").string();
  }

  void TearDown() override { temp_.reset(); }

  fs::path Interpreter() const { return root_ / "bundle" / "COMMAND.COM"; }
  fs::path Work() const { return root_ / "work"; }
  fs::path Bin1() const { return root_ / "bin1"; }

  // Built anew for each run, so a test changes the child's PATH simply by assigning path_ first.
  std::vector<std::string> Env() const {
    return {"PATH=" + path_, "KOLBEX_DRIVE_D=" + root_.string(), "TZ=UTC"};
  }
  // Arguments reach the interpreter as separate strings with no shell in between; moreEnv is added
  // after the standard variables.
  Outcome RunArgs(const std::vector<std::string>& args, RunOptions options = {},
                  const std::vector<std::string>& moreEnv = {}) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    return RunProgram(Interpreter(), args, Work(), env, options);
  }
  Outcome Run(const std::string& line, RunOptions options = {}) {
    return RunArgs({"/C", line}, options);
  }

  std::optional<kolbex::testing::ScopedTempDir> temp_;
  fs::path root_;
  // The child's PATH in host form, separated by colons. A test that changes it for one case must
  // restore it if later cases rely on the default.
  std::string path_;
};

// --- COPY -------------------------------------------------------------------

TEST_F(CommandComTest, CopyKeepsBytesAndModificationTime) {
  // A date well in the past, so a copy that merely received the current time would fail the
  // comparison below.
  SetMTime(Work() / "SRC.ZIP", 981173106, 0);  // 2001-02-03 04:05:06
  Outcome out = Run("COPY SRC.ZIP D:\\IN\\DEST.ZIP");
  EXPECT_EQ(out.output, Copied(1));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadFile(root_ / "in" / "DEST.ZIP"), ReadFile(Work() / "SRC.ZIP"));
  EXPECT_EQ(MTimeNs(root_ / "in" / "DEST.ZIP"), MTimeNs(Work() / "SRC.ZIP"));
  EXPECT_EQ(Names(root_ / "in"), std::set<std::string>{"DEST.ZIP"});  // no temporary left
}

// The old file has 5000 bytes and the source 20, so overwriting without truncating would leave a
// visible tail. The existing spelling Files.BBS must survive, though the command spells it
// differently.
TEST_F(CommandComTest, CopyReplacesExistingFileMatchedWithoutRegardToCase) {
  WriteFile(root_ / "in" / "Files.BBS", std::string(5000, 'x'));
  Outcome out = Run("copy src.zip d:\\in\\FILES.bbs");
  EXPECT_EQ(out.output, Copied(1));
  EXPECT_EQ(ReadFile(root_ / "in" / "Files.BBS"), ReadFile(Work() / "SRC.ZIP"));
  EXPECT_EQ(Names(root_ / "in"), std::set<std::string>{"Files.BBS"});
}

TEST_F(CommandComTest, CopyIntoDirectoryUsesTheSourceName) {
  for (const char* dest : {"D:\\IN", "D:\\IN\\", "..\\IN"}) {
    // The directory is emptied for each spelling; otherwise a SRC.ZIP from the previous round
    // would satisfy the check even if nothing was copied.
    fs::remove_all(root_ / "in");
    fs::create_directory(root_ / "in");
    Outcome out = Run(std::string("COPY SRC.ZIP ") + dest);
    EXPECT_EQ(out.output, Copied(1)) << dest;
    EXPECT_EQ(ReadFile(root_ / "in" / "SRC.ZIP"), ReadFile(Work() / "SRC.ZIP")) << dest;
  }
}

// Each refusal must print its reason and the zero count, return 1 and leave the whole tree as it
// was. LOCKED.ZIP is refused by its missing owner-write bit, not by a failed open, so the outcome
// holds for root too.
TEST_F(CommandComTest, CopyFailureChangesNothing) {
  const std::string old = "old archive";
  WriteFile(root_ / "in" / "LOCKED.ZIP", old, fs::perms(0444));
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"COPY NONE.ZIP D:\\IN\\X.ZIP", "File not found"},
      {"COPY SRC.ZIP D:\\NODIR\\X.ZIP", "Path not found"},
      {"COPY SRC.ZIP D:\\NODIR\\", "Path not found"},  // must not create a file NODIR
      {"COPY SRC.ZIP D:\\IN\\LOCKED.ZIP", "Access denied"},
      {"COPY SRC.ZIP D:\\WORK\\src.zip", "File cannot be copied onto itself"},
      {"COPY SRC.ZIP Q:\\X.ZIP", "Invalid drive specification"},
      {"COPY D:\\IN D:\\WORK\\X", "File not found"},  // a directory is no file
      {"COPY", "Required parameter missing"},
  };
  const std::string source = ReadFile(Work() / "SRC.ZIP");
  for (const Case& c : cases) {
    Outcome out = Run(c.line);
    EXPECT_EQ(out.output, c.message + "\r\n" + Copied(0)) << c.line;
    EXPECT_EQ(out.status, 1) << c.line;
    // Catches a stray file NODIR, or any temporary left in the root; the next two checks do the
    // same for the destination and the work directory.
    EXPECT_EQ(Names(root_), (std::set<std::string>{"bundle", "work", "in", "bin1", "bin2"}))
        << c.line;
    EXPECT_EQ(Names(root_ / "in"), std::set<std::string>{"LOCKED.ZIP"}) << c.line;
    EXPECT_EQ(Names(Work()), std::set<std::string>{"SRC.ZIP"}) << c.line;
    EXPECT_EQ(ReadFile(root_ / "in" / "LOCKED.ZIP"), old) << c.line;
    EXPECT_EQ(ReadFile(Work() / "SRC.ZIP"), source) << c.line;
  }
}

// The staged copy stops at 100000 of 300000 bytes with EFBIG, before the rename, so the old
// archive stays in place. The last check proves that the partial temporary was removed as well.
TEST_F(CommandComTest, CopyOnFullDiskKeepsTheOldDestination) {
  WriteFile(Work() / "BIG.ZIP", std::string(300000, 'b'));
  WriteFile(root_ / "in" / "BIG.ZIP", "the old archive");
  Outcome out = Run("COPY BIG.ZIP D:\\IN\\BIG.ZIP", {.fileSizeLimit = 100000});
  EXPECT_EQ(out.output, "Insufficient disk space\r\n" + Copied(0));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(ReadFile(root_ / "in" / "BIG.ZIP"), "the old archive");
  EXPECT_EQ(Names(root_ / "in"), std::set<std::string>{"BIG.ZIP"});
}

// Kolbex names the file a COPY may replace (device:inode:size:mtime-ns), or
// zeros where the name was free: an upload that took its place meanwhile is
// never overwritten.
TEST_F(CommandComTest, CopyReplacesOnlyTheFileItWasToldOf) {
  // Builds the value from the file as it is now, or zeros if there is none. A delta of 1 changes
  // the inode alone, so device, size and time still match and the refusal must come from the
  // inode.
  auto identity = [](const fs::path& path, long inodeDelta) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string("0:0:0:0");
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + inodeDelta) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(MTimeNs(path));
  };
  const fs::path dest = root_ / "in" / "GAME.ZIP";
  struct Case {
    const char* name;
    bool destThere;
    long inodeDelta;  // 0: the destination as it is
    bool copies;
    bool toldFree = false;  // told the name is free: zeros, nothing may be replaced
  };
  // In the second case the identity differs from what stat finds just before the rename. In the
  // last one zeros meet an existing file, so the rename that may not replace anything is refused.
  const Case cases[] = {
      {"still the file", true, 0, true},
      {"another file in its place", true, 1, false},
      {"no file there", false, 0, true},
      {"a free name still free", false, 0, true, true},
      {"a free name taken meanwhile", true, 0, false, true},
  };
  for (const Case& c : cases) {
    fs::remove(dest);
    if (c.destThere) WriteFile(dest, "the caller's upload");
    // Built after the destination is written, because the identity is read from that very file.
    std::vector<std::string> env = Env();
    env.push_back("KOLBEX_COPY_OVER=" +
                  (c.toldFree ? std::string("0:0:0:0") : identity(dest, c.inodeDelta)));
    Outcome out = RunProgram(Interpreter(), {"/C", "COPY SRC.ZIP D:\\IN\\GAME.ZIP"}, Work(), env);
    if (c.copies) {
      EXPECT_EQ(out.output, Copied(1)) << c.name;
      EXPECT_EQ(ReadFile(dest), ReadFile(Work() / "SRC.ZIP")) << c.name;
    } else {
      EXPECT_EQ(out.output, "The destination changed meanwhile\r\n" + Copied(0)) << c.name;
      EXPECT_EQ(ReadFile(dest), "the caller's upload") << c.name;
    }
    EXPECT_EQ(Names(root_ / "in"), std::set<std::string>{"GAME.ZIP"}) << c.name;
  }
}

// --- the command line --------------------------------------------------------

TEST_F(CommandComTest, LineSplitsAtRunsOfBlanksHoweverItArrives) {
  // The interpreter drops the first two characters of its first argument and joins the rest with
  // blanks. "/CCOPY SRC.ZIP D:\IN\A.ZIP" thus gives the same three words as the separate arguments
  // do.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"/C", "   COPY    SRC.ZIP     D:\\IN\\A.ZIP   "}},
      {{"/c", "COPY", "SRC.ZIP", "D:\\IN\\A.ZIP"}},
      {{"/C", "COPY SRC.ZIP", "D:\\IN\\A.ZIP"}},
      {{"/CCOPY SRC.ZIP D:\\IN\\A.ZIP"}},
      {{"/C", "COPY\tSRC.ZIP\t D:\\IN\\A.ZIP"}},
  };
  for (const Case& c : cases) {
    // Removed first, so that a copy from an earlier case cannot pass for this one's.
    fs::remove(root_ / "in" / "A.ZIP");
    Outcome out = RunArgs(c.args);
    EXPECT_EQ(out.output, Copied(1)) << c.args[0] << "|" << c.args.back();
    EXPECT_TRUE(fs::exists(root_ / "in" / "A.ZIP")) << c.args.back();
  }
}

// An empty line yields no words and returns 0 before the drives are read. A lone /C counts as an
// empty line, not as wrong usage.
TEST_F(CommandComTest, EmptyLineDoesNothing) {
  for (const auto& args : {std::vector<std::string>{"/C", ""}, {"/C", "    "}, {"/C"}}) {
    Outcome out = RunArgs(args);
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(out.status, 0);
  }
}

TEST_F(CommandComTest, WithoutSlashCNothingRuns) {
  // The script leaves a marker beside itself, since $0 is its full path. That proves a run even if
  // its output were lost.
  WriteScript(Bin1() / "TOOL.EXE", "touch \"$0.ran\"\n");
  for (const auto& args : {std::vector<std::string>{"TOOL"}, {"/K", "TOOL"}, {}}) {
    Outcome out = RunArgs(args);
    EXPECT_NE(out.output.find("Usage"), std::string::npos) << out.output;
    EXPECT_EQ(out.status, 1);
  }
  EXPECT_FALSE(fs::exists(Bin1() / "TOOL.EXE.ran"));
}

// README.TXT lacks a program extension and gives no candidates, TOOL must not match the longer
// TOOLS.EXE, and Q: names no drive. /bin/sh contains a slash, so it is tried as a DOS path with
// program extensions added and not run as a host shell.
TEST_F(CommandComTest, UnknownCommandIsBadCommand) {
  WriteFile(Bin1() / "README.TXT", "not a program");
  WriteScript(Bin1() / "TOOLS.EXE");
  for (const char* line : {"NOSUCH", "README.TXT", "README", "TOOL", "D:\\WORK\\NONE.EXE",
                           "D:\\BIN1\\README.TXT", "Q:\\X.EXE", "/bin/sh"}) {
    Outcome out = Run(line);
    EXPECT_EQ(out.output, "Bad command or file name\r\n") << line;
    EXPECT_EQ(out.status, 1) << line;
  }
}

// --- programs found on PATH --------------------------------------------------

TEST_F(CommandComTest, SearchTakesComThenExeThenBatInEachPathEntryInTurn) {
  // Extensions are tried within one directory before the next is opened, so bin1/FOO.BAT beats
  // bin2/FOO.COM. The interpreter's own directory comes last, and a word with an extension matches
  // that extension alone.
  struct Case {
    std::vector<std::string> files;  // relative to the test root
    std::string word;
    std::string runs;
  } cases[] = {
      {{"bin1/FOO.EXE", "bin1/FOO.COM", "bin1/FOO.BAT"}, "FOO", "bin1/FOO.COM"},
      {{"bin1/FOO.BAT", "bin1/FOO.EXE"}, "FOO", "bin1/FOO.EXE"},
      {{"bin1/FOO.BAT"}, "foo", "bin1/FOO.BAT"},
      {{"bin1/FOO.BAT", "bin2/FOO.COM"}, "FOO", "bin1/FOO.BAT"},
      {{"bin2/FOO.COM"}, "Foo", "bin2/FOO.COM"},
      {{"bin1/foo.exe"}, "FOO", "bin1/foo.exe"},
      {{"bin1/FOO.COM", "bin1/FOO.EXE"}, "FOO.EXE", "bin1/FOO.EXE"},
      {{"bin2/FOO.EXE", "bundle/FOO.EXE"}, "FOO", "bin2/FOO.EXE"},
      {{"bundle/FOO.EXE"}, "FOO", "bundle/FOO.EXE"},
      // Of names that differ only in case, the first in byte order is the
      // one a directory search shows, however it is found.
      {{"bin1/foo.com", "bin1/Foo.com"}, "FOO", "bin1/Foo.com"},
      {{"bin1/pkunzip.exe", "bin1/PkUnzip.exe"}, "pkunzip", "bin1/PkUnzip.exe"},
      {{"bin1/pkunzip.exe", "bin1/PKUNZIP.EXE"}, "pkunzip", "bin1/PKUNZIP.EXE"},
      {{"bin1/pkunzip.bat", "bin2/pkunzip.com"}, "PKUNZIP", "bin1/pkunzip.bat"},
  };
  fs::create_directory_symlink(Bin1(), root_ / "link1");
  for (const Case& c : cases) {
    for (const char* dir : {"bin1", "bin2"}) {
      fs::remove_all(root_ / dir);
      fs::create_directory(root_ / dir);
    }
    // The bundle directory holds the interpreter and cannot be emptied like the other two, so the
    // programs of earlier cases are removed by name.
    for (const char* stale : {"FOO.EXE", "FOO.COM"}) fs::remove(root_ / "bundle" / stale);
    for (const std::string& file : c.files) WriteScript(root_ / file);
    // A directory named again on PATH, itself or through a link, is
    // searched once and changes nothing.
    const std::string plain = path_;
    const std::string again = Bin1().string() + ":" + (root_ / "link1").string() + ":" +
                              (root_ / "bin2").string() + ":" + Bin1().string();
    for (const std::string& path : {plain, again}) {
      path_ = path;
      Outcome out = Run(c.word);
      EXPECT_EQ(out.output, "ran " + (root_ / c.runs).string() + "\n") << c.runs << " " << path;
      EXPECT_EQ(out.status, 0) << c.runs;
    }
    path_ = plain;
  }
}

TEST_F(CommandComTest, OnlyTheVisibleNameOfACaseGroupCounts) {
  // FOO.COM sorts first and is a directory: the script beside it is hidden.
  fs::create_directory(Bin1() / "FOO.COM");
  WriteScript(Bin1() / "foo.com");
  // Upper case sorts before lower case in byte order, so FOO.COM stands for the group. Being a
  // directory it is no match, and the search goes on to the EXE and BAT names without trying
  // foo.com.
  EXPECT_EQ(Run("FOO").output, "Bad command or file name\r\n");
  WriteScript(Bin1() / "foo.exe");
  // Hiding applies to one DOS name, not to the whole word: FOO.COM is still blocked, but FOO.EXE
  // is a group of its own.
  EXPECT_EQ(Run("FOO").output, "ran " + (Bin1() / "foo.exe").string() + "\n");
  // A link to nowhere hides the later spelling in the same way.
  fs::create_symlink("nowhere", Bin1() / "BAR.EXE");
  WriteScript(Bin1() / "bar.exe");
  EXPECT_EQ(Run("bar").output, "Bad command or file name\r\n");
  // Words that no DOS name can be are never looked up.
  WriteScript(Bin1() / "A*B.EXE");
  EXPECT_EQ(Run("A*B").output, "Bad command or file name\r\n");
}

TEST_F(CommandComTest, UploadedProgramInCurrentDirectoryIsNeverRun) {
  // A member of an uploaded archive, named like the archiver.
  WriteScript(Work() / "PKZIP.EXE", "touch \"$0.ran\"\n");
  fs::create_directory_symlink(Work(), root_ / "link");
  const std::string work = Work().string();
  // Ways in which PATH can reach the current directory: absolute, with a trailing slash, as a dot,
  // through an empty entry, a link or a parent step. Plain "work" is relative to the work
  // directory itself and names nothing there.
  for (const std::string& path : std::vector<std::string>{
           work, work + "/", ".", "", ":" + work, (root_ / "link").string(), "work", "../work"}) {
    path_ = path;
    for (const char* word : {"PKZIP", "pkzip.exe"}) {
      Outcome out = Run(std::string(word) + " -m -ex NEW.ZIP *.*");
      EXPECT_EQ(out.output, "Bad command or file name\r\n") << "PATH=" << path;
      EXPECT_FALSE(fs::exists(Work() / "PKZIP.EXE.ran")) << "PATH=" << path;
    }
  }
  // The archiver installed further on is found past the current directory.
  WriteScript(Bin1() / "PKZIP.EXE");
  // Passing over the current directory must drop that one entry and not end the search.
  path_ = work + ":" + Bin1().string();
  EXPECT_EQ(Run("PKZIP").output, "ran " + (Bin1() / "PKZIP.EXE").string() + "\n");
}

// Kolbex's DOS PATH (what it shows and where its archiver search looks) and
// the interpreter's search are one view: the program the interpreter runs
// lies in the first directory of the PATH kolbex shows that holds it.
TEST_F(CommandComTest, KolbexAndTheInterpreterAgreeOnTheDosPath) {
  fs::create_directory_symlink(Work(), root_ / "worklink");
  fs::create_directory_symlink(Bin1(), root_ / "binlink");
  const std::string work = Work().string(), bin1 = Bin1().string(),
                    bin2 = (root_ / "bin2").string();
  struct Case {
    std::string hostPath;
    std::string dosPath;  // kolbex's view, the bundled directory last
    std::string runs;     // the FOO.EXE the interpreter runs
  } cases[] = {
      {bin1 + ":" + bin2, "D:\\BIN1;D:\\BIN2;D:\\BUNDLE", "bin1"},
      // The work directory however it is named: never a place to look.
      {work + ":" + bin2, "D:\\BIN2;D:\\BUNDLE", "bin2"},
      {work + "/:" + (root_ / "worklink").string() + ":.::work", "D:\\BUNDLE", "bundle"},
      {root_.string() + "/in/../work:" + bin2, "D:\\BIN2;D:\\BUNDLE", "bin2"},
      // Kept as written: a link, a directory twice, one that does not exist.
      {(root_ / "binlink").string() + ":" + bin1, "D:\\BINLINK;D:\\BIN1;D:\\BUNDLE", "bin1"},
      {(root_ / "gone").string() + ":" + bin2, "D:\\GONE;D:\\BIN2;D:\\BUNDLE", "bin2"},
      // Off the drives: left out (C: is mapped away from the host root here).
      {"/usr/bin:" + bin2, "D:\\BIN2;D:\\BUNDLE", "bin2"},
  };
  // The same program name lies in the work directory too, so a search that wrongly looked there
  // would show it in the printed path.
  for (const char* dir : {"work", "bin1", "bin2", "bundle"}) WriteScript(root_ / dir / "FOO.EXE");
  const std::map<char, std::string> drives = {{'C', (root_ / "in").string()},
                                              {'D', root_.string()}};
  const std::string ownPath = getenv("PATH") ? getenv("PATH") : "";
  for (const Case& c : cases) {
    // The in-process view takes its host PATH from this process's environment, while the child
    // gets the same string through path_. Both sides must be fed alike for the comparison to mean
    // anything.
    setenv("PATH", c.hostPath.c_str(), 1);
    kolbex::host::HostEnvironment kolbex(kolbex::host::DriveMap(drives, Work()),
                                         (root_ / "bundle").string());
    EXPECT_EQ(kolbex.Get("PATH"), c.dosPath) << c.hostPath;
    path_ = c.hostPath;
    // The expected path names the real directory: for the link entry the shown PATH says BINLINK,
    // yet the program runs from bin1, because the search goes by resolved directories.
    EXPECT_EQ(RunArgs({"/C", "FOO"}, {}, {"KOLBEX_DRIVE_C=" + drives.at('C')}).output,
              "ran " + (root_ / c.runs / "FOO.EXE").string() + "\n")
        << c.hostPath;
  }
  // setenv is process-wide, so the saved value is put back for whatever runs next in this process.
  setenv("PATH", ownPath.c_str(), 1);
}

// Kolbex's survey lets the interpreter pass over a directory where no search
// can find anything, and only while its entries stay as they were.
TEST_F(CommandComTest, SurveyedDirectoryWithoutProgramNamesIsPassedOverWhileUnchanged) {
  // In the first case no name can answer a search: they lack a program extension, or, like
  // long-name.exe with nine characters before the dot, do not fit a DOS name. One matching name in
  // any case, even a directory's, makes the directory worth searching.
  struct Case {
    std::vector<std::string> names;
    bool plain;
  } cases[] = {
      {{"zip", "unzip", "README.TXT", "foo", "FOO.EXE~", "long-name.exe", "A.COMX"}, true},
      {{"zip", "Foo.Exe"}, false},
      {{"x.bat"}, false},
      {{"NOTE.COM/"}, false},  // a directory: it hides its other spellings
      {{}, false},             // nothing read: nothing proved
  };
  const timespec later{time(nullptr) + 10, 0};  // every directory here counts as old
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = root_ / ("d" + std::to_string(i));
    fs::create_directory(dir);
    for (const std::string& name : cases[i].names) {
      if (name.ends_with('/')) {
        fs::create_directory(dir / name.substr(0, name.size() - 1));
      } else {
        WriteFile(dir / name, "");
      }
    }
    const std::vector<kolbex::host::DosPathEntry> entries = {{dir, dir, "D:\\D"}};
    struct stat st;
    // Taken after the last entry is created, since each new entry changes the directory's times
    // and would make the survey stale.
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(kolbex::host::IsPlainDir(kolbex::host::SurveyPlainDirs(entries, later), st),
              cases[i].plain)
        << i;
    // Entries changed within the last two seconds: the change time cannot
    // tell the next change apart, so the directory is searched.
    const timespec now{time(nullptr), 0};
    EXPECT_EQ(kolbex::host::SurveyPlainDirs(entries, now), "") << i;
  }

  const fs::path plain = root_ / "d0";
  WriteScript(root_ / "bin2" / "FOO.EXE");
  path_ = plain.string() + ":" + (root_ / "bin2").string();
  const std::string survey = kolbex::host::SurveyPlainDirs(
      {{plain, plain, "D:\\D0"}, {root_ / "bin2", root_ / "bin2", "D:\\BIN2"}}, later);
  const std::string hint = std::string(kolbex::host::kPlainDirsVariable) + "=" + survey;
  // The program is in the second directory, so it would be found with or without the hint. This
  // shows that passing over d0 loses nothing; the decision itself is checked above.
  EXPECT_EQ(RunArgs({"/C", "FOO"}, {}, {hint}).output,
            "ran " + (root_ / "bin2" / "FOO.EXE").string() + "\n");
  // A program put there afterwards is found: the hint no longer holds.
  WriteScript(plain / "foo.exe");
  // The new entry changed the directory's times, so the old survey no longer matches and d0 is
  // searched again, ahead of bin2.
  EXPECT_EQ(RunArgs({"/C", "FOO"}, {}, {hint}).output,
            "ran " + (plain / "foo.exe").string() + "\n");
}

TEST_F(CommandComTest, HostScriptRunsWithItsWordsAsArgumentsAndNothingElse) {
  WriteFile(Bin1() / "TOOL.EXE",
            "#!/bin/sh\nprintf '[%s]' \"$@\"\necho\n/usr/bin/readlink /proc/$$/fd/0\nexit 3\n",
            fs::perms(0755));
  // Quotes do not group, so 'q  r' arrives as two words with their quote marks. Redirection, pipe
  // and substitution signs are passed on as plain text, because the words go straight to execv.
  Outcome out = Run("  tool   -a  B:x   'q  r'  >out |more;ls&&id $(id) \"* ");
  EXPECT_EQ(out.output, "[-a][B:x]['q][r'][>out][|more;ls&&id][$(id)][\"*]\n/dev/null\n");
  // The script's own code comes through because execv replaces the interpreter process.
  EXPECT_EQ(out.status, 3);
  EXPECT_EQ(Names(Work()), std::set<std::string>{"SRC.ZIP"});  // no redirection happened
}

TEST_F(CommandComTest, HostElfProgramRuns) {
  // COPY is the one internal command, so echo is searched for like any program. The .COM name does
  // not matter: the ELF mark and the execute bit make it a host program.
  fs::copy_file("/bin/echo", Bin1() / "ECHO.COM");
  Outcome out = Run("echo  hello    world");
  EXPECT_EQ(out.output, "hello world\n");
  EXPECT_EQ(out.status, 0);
}

// --- DOS programs --------------------------------------------------------------

TEST_F(CommandComTest, ExplicitPathIsNeverRunAsHostCode) {
  // A runnable script and an ELF file, both of which would run if found by a bare word. The path
  // in the command word is what sends them to the DOS branch instead.
  WriteScript(Bin1() / "TOOL.EXE", "touch \"$0.ran\"\n");
  fs::copy_file("/bin/echo", Bin1() / "ECHO.EXE");
  // The message names the file that was found, in full upper-case DOS form with its extension,
  // however the word was spelled. In the fifth case the parent steps cancel BIN1 and WORK when
  // read from D:\WORK, though WORK\BIN1 does not exist.
  struct Case {
    std::string word;
    std::string named;
  } cases[] = {
      {"D:\\BIN1\\TOOL.EXE", "D:\\BIN1\\TOOL.EXE"},
      {"D:\\BIN1\\TOOL", "D:\\BIN1\\TOOL.EXE"},
      {"d:\\bin1\\tool.exe", "D:\\BIN1\\TOOL.EXE"},
      {"..\\BIN1\\TOOL.EXE", "D:\\BIN1\\TOOL.EXE"},
      {"D:BIN1\\..\\..\\BIN1\\TOOL", "D:\\BIN1\\TOOL.EXE"},
      {"D:\\BIN1\\ECHO.EXE", "D:\\BIN1\\ECHO.EXE"},
  };
  for (const Case& c : cases) {
    Outcome out = Run(c.word + " ARG");
    EXPECT_EQ(out.output, "Cannot run DOS program " + c.named + "\r\n") << c.word;
    EXPECT_EQ(out.status, 1) << c.word;
    EXPECT_FALSE(fs::exists(Bin1() / "TOOL.EXE.ran")) << c.word;
  }
}

// Each file misses one condition for host code: GAME.EXE and RUN.BAT are executable but start with
// neither "#!" nor the ELF mark, and NOEXEC.COM is a script without its execute bit.
TEST_F(CommandComTest, DosProgramFoundBySearchIsNotRun) {
  WriteFile(Bin1() / "GAME.EXE", "MZ\x90\0\3\0\0\0", fs::perms(0755));
  WriteFile(Bin1() / "NOEXEC.COM", "#!/bin/sh\ntouch \"$0.ran\"\n", fs::perms(0644));
  WriteFile(Bin1() / "RUN.BAT", "@echo off\r\n", fs::perms(0755));
  for (const char* name : {"GAME.EXE", "NOEXEC.COM", "RUN.BAT"}) {
    std::string word(name);
    // The extension is cut off so that the file is found through the PATH search and not by its
    // full name.
    Outcome out = Run(word.substr(0, word.find('.')));
    EXPECT_EQ(out.output, "Cannot run DOS program D:\\BIN1\\" + word + "\r\n");
    EXPECT_EQ(out.status, 1);
  }
  EXPECT_FALSE(fs::exists(Bin1() / "NOEXEC.COM.ran"));
}

}  // namespace
