// Uploads as an attacker makes them, through the bundled extractors run as
// programs: hostile names over every format and extractor, bombs over each
// bound, and damage sweeps (truncations and bit flips) over ZIP, LZH, ARC,
// Zoo and LBR. Every case ends in one of two exact outcomes: converted with
// every member byte-exact, or given up with nothing changed. Nothing is
// ever written outside the work directory.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archivers/member_names.h"
#include "formats/lbr_writer.h"
#include "formats/lzh_writer.h"
#include "formats/zoo_writer_posix.h"
#include "host/tool_runner_posix.h"
#include "testing/fixtures.h"
#include "testing/host_files.h"
#include "testing/hostile_test_util.h"
#include "testing/temp_dir_posix.h"

namespace fs = std::filesystem;

namespace kolbex::bundle {

using host::RunTool;
using host::ToolRun;

namespace {

using hostile::Member;
using Files = std::map<std::string, std::string>;

using kolbex::testing::ReadFile;
using kolbex::testing::WriteFile;

// Every entry below dir (links not followed) with its contents or kind.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const auto st = fs::symlink_status(it->path());
    std::string rel = fs::relative(it->path(), dir).string();
    if (fs::is_symlink(st)) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      out[rel] = ReadFile(it->path());
    } else {
      out[rel] = "(directory)";
    }
  }
  return out;
}

std::string Text(size_t lines, int salt = 0) {
  std::string s;
  for (size_t i = 0; i < lines; ++i)
    s += "line " + std::to_string((i * 7 + salt) % 13) + " of text\r\n";
  return s;
}

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A sandbox: in/ holds the archive, work/ is where the program runs, host/
// stands for the rest of the machine (a victim file a member name aims at).
class Sandbox {
  kolbex::testing::ScopedTempDir temp_{"hostile"};  // kept when the test fails

 public:
  Sandbox() : root(temp_.path()) {
    fs::create_directory(in());
    fs::create_directory(work());
    fs::create_directory(root / "host");
    WriteFile(victim(), "the host's own file");
  }
  fs::path in() const { return root / "in"; }
  fs::path work() const { return root / "work"; }
  fs::path victim() const { return root / "host" / "VICTIM.TXT"; }
  // The victim as a DOS-style path climbing from anywhere to the root.
  std::string VictimByBackslashes() const {
    std::string path;
    for (int i = 0; i < 40; ++i) path += "..\\";
    std::string abs = victim().string().substr(1);
    for (char& c : abs) {
      if (c == '/') c = '\\';
    }
    return path + abs;
  }
  // Everything outside in/ and work/.
  std::map<std::string, std::string> Outside() const {
    auto tree = Tree(root);
    for (auto it = tree.begin(); it != tree.end();) {
      if (it->first.rfind("in", 0) == 0 || it->first.rfind("work", 0) == 0) {
        it = tree.erase(it);
      } else {
        ++it;
      }
    }
    return tree;
  }

  fs::path root;
};

ToolRun RunProgram(const std::string& program, std::vector<std::string> words,
                   const fs::path& archive, const fs::path& cwd) {
  words.insert(words.begin(), std::string(KOLBEX_DOS_DIR) + "/" + program + ".EXE");
  words.push_back("C:" + archive.string());  // C: is the host root
  return RunTool(words, cwd.string());
}

struct Outcome {
  bool converted = false;
  Files files;  // converted: exactly these in the work directory
};

Outcome Converted(Files files) { return {true, std::move(files)}; }
Outcome GivenUp() { return {false, {}}; }

// Runs one case and checks its exact outcome and that nothing outside
// changed. why: a word the one-line reason must hold ("" = any).
void Expect(Sandbox& box, const std::string& program, const std::vector<std::string>& words,
            const std::string& file, const std::string& bytes, const Outcome& expected,
            const std::string& why = "") {
  SCOPED_TRACE(program + " " + file);
  const fs::path archive = box.in() / file;
  WriteFile(archive, bytes);
  const auto outside = box.Outside();
  ToolRun run = RunProgram(program, words, archive, box.work());
  ASSERT_TRUE(run.Finished()) << run.output;
  EXPECT_EQ(box.Outside(), outside) << "something changed outside the work directory";
  EXPECT_EQ(ReadFile(archive), bytes) << "the archive itself is never touched";
  EXPECT_EQ(Tree(box.in()).size(), 1u) << "nothing beside the archive";
  for (char c : run.output) {
    unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F))
        << "a control byte reached the screen: " << static_cast<int>(b);
  }
  if (expected.converted) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Tree(box.work()), expected.files) << run.output;
  } else {
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Tree(box.work()).empty()) << run.output;
    EXPECT_NE(run.output.find(why), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1)
        << "one line: " << run.output;
  }
  fs::remove_all(box.work());
  fs::create_directory(box.work());
  fs::remove(archive);
}

// --- names -------------------------------------------------------------------

// One row: a hostile member set in every container and through every
// program that reads it.
struct NameRow {
  const char* what;
  std::function<std::vector<Member>(const Sandbox&)> members;
  // As placed (member data by 8.3 path); lzh: the container reads '\\' as
  // a separator, as LHarc and RAR wrote it (a ZIP made on Unix does not).
  std::function<Outcome(const Sandbox&, bool lzh)> outcome;
  const char* why = "";
};

std::string RarOf(const std::vector<Member>& members) { return hostile::Rar(members); }

// The files with every directory on their way, as Tree() lists them.
Files WithDirectories(const Files& files) {
  Files out = files;
  for (const auto& [path, data] : files) {
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
      out[path.substr(0, cut)] = "(directory)";
  }
  return out;
}

Outcome ConvertedTree(const Files& files) { return Converted(WithDirectories(files)); }

// A host path as the unpacked tree names it: its root dropped, every
// component in its 8.3 form.
std::string DosTreeOf(const std::string& hostPath) {
  std::string out;
  for (const auto& part : fs::path(hostPath)) {
    if (part == "/" || part.empty()) continue;
    out += (out.empty() ? "" : "/") + DosMemberName(part.string());
  }
  return out;
}

struct Route {
  const char* program;
  std::vector<std::string> words;
  const char* file;
  std::string (*build)(const std::vector<Member>&);
};

std::string UnixZip(const std::vector<Member>& members) { return hostile::Zip(members); }

// ZIP data under every name and program that may meet it, and the native
// containers whose own names can carry paths.
const Route kRoutes[] = {
    {"PKUNZIP", {}, "EVIL.ZIP", UnixZip},     {"PAK", {"E"}, "EVIL.PAK", UnixZip},
    {"PKXARC", {}, "EVIL.ARC", UnixZip},      {"ARC", {"E"}, "EVIL.ARC", UnixZip},
    {"ZOO", {"-E"}, "EVIL.ZOO", UnixZip},     {"LUE", {}, "EVIL.LBR", UnixZip},
    {"PAK", {"E"}, "EVIL.DAT", UnixZip},      {"ZOO", {"-E"}, "LONG.ZOO", hostile::Zoo},
    {"PAK", {"E"}, "LONG.ZOO", hostile::Zoo}, {"LHARC", {"E"}, "EVIL.LZH", hostile::Lzh},
    {"PAK", {"E"}, "EVIL.LZH", hostile::Lzh}, {"UNRAR", {"e"}, "EVIL.RAR", RarOf},
};

TEST(Hostile, NamesStayBelowTheWorkDirectoryOrTheArchiveIsGivenUp) {
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 70; ++i) p += "d/";
    return p + "deep.txt";
  }();
  std::string deepTree;  // the directories DOS can still reach
  while (deepTree.size() + 2 <= kMaxDosDirectoryPath) deepTree += "D/";
  auto same = [](Outcome o) { return [o](const Sandbox&, bool) { return o; }; };
  const NameRow rows[] = {
      {"a ..\\ chain to a host file",
       [](const Sandbox& b) {
         return std::vector<Member>{{b.VictimByBackslashes(), "overwritten!"},
                                    {"..\\..\\host\\VICTIM.TXT", "again"}};
       },
       [](const Sandbox& b, bool lzh) {
         return lzh ? ConvertedTree({{DosTreeOf(b.victim().string()), "overwritten!"},
                                     {"HOST/VICTIM.TXT", "again"}})
                    : Converted({{"VICTIM.TXT", "overwritten!"}, {"VICTIM~1.TXT", "again"}});
       }},
      {"../ and absolute names",
       [](const Sandbox& b) {
         return std::vector<Member>{{"../../host/VICTIM.TXT", "one"}, {b.victim().string(), "two"}};
       },
       [](const Sandbox& b, bool) {
         return ConvertedTree(
             {{"HOST/VICTIM.TXT", "one"}, {DosTreeOf(b.victim().string()), "two"}});
       }},
      {"drive letters and devices by name",
       [](const Sandbox&) {
         return std::vector<Member>{
             {"C:\\AUTOEXEC.BAT", "echo"}, {"D:CON", "console"}, {"nul.txt", "nothing"}};
       },
       same(Converted({{"AUTOEXEC.BAT", "echo"}, {"CON_", "console"}, {"NUL_.TXT", "nothing"}}))},
      {"a member 70 directories deep",
       [deep](const Sandbox&) {
         return std::vector<Member>{{deep, "deep down"}, {"top.txt", "up here"}};
       },
       same(ConvertedTree({{deepTree + "DEEP.TXT", "deep down"}, {"TOP.TXT", "up here"}}))},
      {"@name and - members",
       [](const Sandbox&) {
         return std::vector<Member>{{"@list", "at"}, {"-", "dash"}, {"-x", "option"}};
       },
       same(Converted({{"@LIST", "at"}, {"-", "dash"}, {"-X", "option"}}))},
      {"a member named like the archive",
       [](const Sandbox&) {
         return std::vector<Member>{{"EVIL.ZIP", "an inner archive"}, {"B.TXT", "b"}};
       },
       same(Converted({{"EVIL.ZIP", "an inner archive"}, {"B.TXT", "b"}}))},
      {"control bytes in names",
       [](const Sandbox&) {
         return std::vector<Member>{{"bel\a\x1B[2J.txt", "ring"}};
       },
       same(Converted({{"BEL___2J.TXT", "ring"}}))},
      {"a file and a directory of one name",
       [](const Sandbox&) {
         return std::vector<Member>{{"GAME", "a file"}, {"game/LEVEL.DAT", "in the directory"}};
       },
       same(ConvertedTree({{"GAME", "a file"}, {"GAME~1/LEVEL.DAT", "in the directory"}}))},
      {"a link",
       [](const Sandbox& b) {
         return std::vector<Member>{{"LINK.TXT", b.victim().string(), 0120777},
                                    {"REAL.TXT", "real"}};
       },
       same(GivenUp()), "link"},
      {"a device",
       [](const Sandbox&) {
         return std::vector<Member>{{"TTY", "", 0020644}, {"REAL.TXT", "real"}};
       },
       same(GivenUp()), "device"},
  };
  Sandbox box;
  for (const NameRow& row : rows) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(row.what) + " via " + route.program + " " + route.file);
      std::vector<Member> members = row.members(box);
      const bool linkOrDevice = members.front().unixMode != 0100644;
      // Modes live only in ZIP and LZH; the other containers cannot say link.
      if (linkOrDevice && (route.build == hostile::Zoo || route.build == RarOf)) continue;
      Expect(box, route.program, route.words, route.file, route.build(members),
             row.outcome(box, route.build == hostile::Lzh || route.build == RarOf), row.why);
    }
  }
}

TEST(Hostile, AProgramGivesUpOnAFormatItDoesNotRead) {
  Sandbox box;
  const std::string zip = hostile::Zip({{"A.TXT", "a"}});
  Expect(box, "LHARC", {"E"}, "EVIL.LZH", zip, GivenUp(), "no LZH archive");
  // Files that are no archive at all cost no tool run: nothing to count
  // from outside but the reason, which names no tool.
  for (const char* text : {"FILES.BBS", "README.TXT", "DATA.DAT"}) {
    Expect(box, "PAK", {"E"}, text, Text(20), GivenUp(),
           "no ARC or ZIP or Zoo or LZH or LBR archive");
  }
  Expect(box, "PKUNZIP", {}, "EMPTY.ZIP", "", GivenUp());
  // A reason that quotes a member name shows no control byte of it.
  std::string bad = hostile::Zip({{"bel\a\x1B[2J.txt", "ring ring"}});
  bad[bad.find("ring ring")] ^= 1;
  Expect(box, "PKUNZIP", {}, "BEL.ZIP", bad, GivenUp(), "CRC error in bel??[2J.txt");
}

// Stand-ins that log each packaged tool's start and hand over to the real
// one, placed first on PATH for the bundled programs.
class ToolLog {
 public:
  ToolLog() {
    log_ = dir_ / "LOG";
    for (const char* tool : {"unar", "lsar", "nomarch", "unzip", "7z", "lhasa"}) {
      ToolRun where = RunTool({"sh", "-c", std::string("command -v ") + tool}, "/");
      std::string real = where.output.substr(0, where.output.find('\n'));
      WriteFile(dir_ / tool, "#!/bin/sh\necho " + std::string(tool) + " >> " + log_.string() +
                                 "\nexec " + real + " \"$@\"\n");
      fs::permissions(dir_ / tool, fs::perms::owner_all);
    }
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~ToolLog() { setenv("PATH", oldPath_.c_str(), 1); }
  // The tools started since the last call, one name a line.
  std::string Take() {
    std::string text = ReadFile(log_);
    fs::remove(log_);
    return text;
  }

 private:
  kolbex::testing::ScopedTempDir temp_{"tool-log"};
  fs::path dir_ = temp_.path(), log_;
  std::string oldPath_;
};

TEST(Hostile, OneToolRunAnExtractionAndNoneForAFileThatIsNoArchive) {
  Sandbox box;
  ToolLog log;
  for (const char* text : {"FILES.BBS", "README.TXT", "GAME.DAT"}) {
    Expect(box, "PAK", {"E"}, text, Text(20), GivenUp());
    EXPECT_EQ(log.Take(), "") << text << " costs no tool run";
  }
  const Files one = {{"A.TXT", Text(30)}, {"B.TXT", Text(40, 1)}};
  const std::string zip = hostile::Zip({{"A.TXT", Text(30)}, {"B.TXT", Text(40, 1)}});
  Expect(box, "PKUNZIP", {}, "A.ZIP", zip, Converted(one));
  EXPECT_EQ(log.Take(), "unzip\n") << "no test pass, no listing call";
  Expect(box, "PAK", {"E"}, "A.PAK", zip, Converted(one));
  EXPECT_EQ(log.Take(), "unzip\n") << "a ZIP meets unzip first whoever reads it";
  Expect(box, "LHARC", {"E"}, "A.LZH", hostile::Lzh({{"A.TXT", Text(30)}, {"B.TXT", Text(40, 1)}}),
         Converted(one));
  EXPECT_EQ(log.Take(), "lhasa\n");
  Expect(box, "PKXARC", {}, "A.ARC", hostile::Arc({{"A.TXT", Text(30)}, {"B.TXT", Text(40, 1)}}),
         Converted(one));
  EXPECT_EQ(log.Take(), "nomarch\n");
}

// The interpreter's way of "running" a self-extractor: the same unpacking.
TEST(Hostile, ASelfExtractorIsUnpackedByTheSameRules) {
  Sandbox box;
  fs::create_directories(box.root / "arj");
  WriteFile(box.root / "arj" / "B.TXT", Text(20));
  RunTool({"arj", "a", "-y", "B.ARJ", "B.TXT"}, (box.root / "arj").string());
  const std::string arj = ReadFile(box.root / "arj" / "B.ARJ");
  fs::remove_all(box.root / "arj");
  ASSERT_FALSE(arj.empty());
  const std::string stub = "\xBA\x0C\x01\xB4\x09\xCD\x21 a DOS stub\r\n$";
  const std::string lzh =
      hostile::Lzh({{box.VictimByBackslashes(), "overwritten!"}, {"B.TXT", "b"}});
  struct Case {
    const char* what;
    std::string bytes;
    Outcome outcome;
  };
  const Case cases[] = {
      {"whole", stub + lzh,
       ConvertedTree({{DosTreeOf(box.victim().string()), "overwritten!"}, {"B.TXT", "b"}})},
      // PMarc's self-extractors: -pm0-/-pm2- members under LZH headers.
      {"PMarc behind its stub", stub + hostile::LzhWithMethod({{"B.TXT", "b"}}, "-pm0-"),
       Converted({{"B.TXT", "b"}})},
      {"level-3 headers behind a stub", stub + hostile::LzhLevel3({{"B.TXT", "b"}}),
       Converted({{"B.TXT", "b"}})},
      // ARJ's and RAR's self-extractors.
      {"ARJ behind a stub", stub + arj, Converted({{"B.TXT", Text(20)}})},
      {"RAR behind a stub", stub + hostile::Rar({{"B.TXT", "b"}}), Converted({{"B.TXT", "b"}})},
      {"RAR behind a stub that holds its marker",
       stub + std::string("Rar!\x1A\x07\x00", 7) + hostile::Rar({{"B.TXT", "b"}}),
       Converted({{"B.TXT", "b"}})},
      {"RAR cut short behind a stub", stub + hostile::Rar({{"B.TXT", "b"}}).substr(0, 40),
       GivenUp()},
      {"cut short", stub + lzh.substr(0, lzh.size() - 3), GivenUp()},
      {"no archive behind it", stub + Text(50), GivenUp()},
      // lhasa takes the first "-lh5-" for a header and reads nothing: the
      // data it delivers falls short of the listing.
      {"a decoy header in the stub's text", stub + "-lh5- " + lzh, GivenUp()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path com = box.in() / "GAME.COM";
    WriteFile(com, c.bytes);
    std::string dosPath = "C:" + com.string();
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    const auto outside = box.Outside();
    ToolRun run =
        RunTool({std::string(KOLBEX_DOS_DIR) + "/COMMAND.COM", "/C", dosPath}, box.work().string());
    EXPECT_EQ(box.Outside(), outside);
    EXPECT_EQ(ReadFile(com), c.bytes);
    EXPECT_EQ(run.exitCode == 0, c.outcome.converted) << run.output;
    EXPECT_EQ(Tree(box.work()), c.outcome.files) << run.output;
    fs::remove_all(box.work());
    fs::create_directory(box.work());
  }
}

// Level-3 headers (LHa for UNIX and OS/2) and PMarc's methods under LZH
// headers are read by our own directory reading and by lhasa, under every
// name a board gives them.
TEST(Hostile, LevelThreeHeadersAndPMarcArchivesConvert) {
  Sandbox box;
  const std::vector<Member> members = {{"A.TXT", Text(30)}, {"B.TXT", Text(20, 1)}};
  const Files files = {{"A.TXT", Text(30)}, {"B.TXT", Text(20, 1)}};
  const std::string level3 = hostile::LzhLevel3(members);
  Expect(box, "LHARC", {"E"}, "UNIX.LZH", level3, Converted(files));
  Expect(box, "PAK", {"E"}, "GAME.PMA", hostile::LzhWithMethod(members, "-pm0-"), Converted(files));
  Expect(box, "LHARC", {"E"}, "GAME.LZH", hostile::LzhWithMethod(members, "-pm0-"),
         Converted(files));

  std::string badHeader = level3;
  badHeader[badHeader.find("A.TXT")] = 'C';  // a name the header CRC does not cover
  Expect(box, "LHARC", {"E"}, "UNIX.LZH", badHeader, GivenUp(), "LZH header CRC wrong");
  std::string badSize = level3;
  badSize[24] = '\x7F';  // the header's 4-byte size
  Expect(box, "LHARC", {"E"}, "UNIX.LZH", badSize, GivenUp());
  std::vector<Member> badCrc = members;
  badCrc[0].badCrc = true;
  Expect(box, "LHARC", {"E"}, "UNIX.LZH", hostile::LzhLevel3(badCrc), GivenUp(),
         "CRC error in A.TXT");
  // A method PMarc never had is no LZH member.
  Expect(box, "LHARC", {"E"}, "GAME.LZH", hostile::LzhWithMethod(members, "-pm9-"), GivenUp());
}

// ARJ and RAR keep their directories ('\\' on DOS, '/' with ARJ's path
// flag) like the formats of the DOS design.
TEST(Hostile, ArjAndRarTreesAreKept) {
  Sandbox box;
  const fs::path src = box.root / "src";
  fs::create_directories(src / "sub" / "deeper");
  WriteFile(src / "A.TXT", Text(30));
  WriteFile(src / "sub" / "deeper" / "B.TXT", Text(20, 1));
  RunTool({"arj", "a", "-r", "-y", "../TREE.ARJ", "*"}, src.string());
  const std::string arj = ReadFile(box.root / "TREE.ARJ");
  ASSERT_FALSE(arj.empty());
  const Files tree = {{"A.TXT", Text(30)}, {"SUB/DEEPER/B.TXT", Text(20, 1)}};
  Expect(box, "UNARJ", {"e"}, "TREE.ARJ", arj, ConvertedTree(tree));
  Expect(box, "UNRAR", {"e"}, "TREE.RAR",
         hostile::Rar({{"A.TXT", Text(30)}, {"sub/deeper/B.TXT", Text(20, 1)}}),
         ConvertedTree(tree));
  fs::remove_all(src);
  fs::remove(box.root / "TREE.ARJ");
}

// RAR 2 wrote no end block, so its archive ends wherever no block follows;
// a last header cut short is still damage, never a member fewer.
TEST(Hostile, ARarCutInsideItsLastHeaderIsGivenUp) {
  Sandbox box;
  hostile::RarOptions rar2;
  rar2.endBlock = false;
  const std::string one = hostile::Rar({{"A.TXT", "a"}}, rar2);
  const std::string two = hostile::Rar({{"A.TXT", "a"}, {"B.TXT", "b"}}, rar2);
  for (size_t keep = 1; one.size() + keep < two.size(); ++keep) {
    SCOPED_TRACE(keep);
    Expect(box, "UNRAR", {"e"}, "CUT.RAR", two.substr(0, one.size() + keep), GivenUp());
  }
  Expect(box, "UNRAR", {"e"}, "PADDED.RAR", one + std::string(5, '\x1A'),
         Converted({{"A.TXT", "a"}}));
}

// What the stricter reading must not cost: odd but sound archives made by
// the packaged tools still convert.
TEST(Hostile, SoundArchivesOfEveryShapeStillConvert) {
  Sandbox box;
  const fs::path src = box.root / "src";
  fs::create_directories(src / "sub");
  WriteFile(src / "A.TXT", Text(30));
  WriteFile(src / "EMPTY.TXT", "");
  WriteFile(src / "sub" / "B.TXT", Text(20, 5));
  struct Case {
    const char* what;
    const char* command;  // run in src, writes ../OUT.ZIP
    Files files;
  };
  const Case cases[] = {
      {"streamed (data descriptors, a ZIP64 end record)",
       "zip -q - - < A.TXT > ../OUT.ZIP",
       {{"-", Text(30)}}},
      {"directories",
       "zip -q -r ../OUT.ZIP A.TXT sub",
       {{"A.TXT", Text(30)}, {"SUB", "(directory)"}, {"SUB/B.TXT", Text(20, 5)}}},
      {"only an empty member", "zip -q ../OUT.ZIP EMPTY.TXT", {{"EMPTY.TXT", ""}}},
      {"made by 7z",
       "7z a -tzip ../OUT.ZIP A.TXT sub",
       {{"A.TXT", Text(30)}, {"SUB", "(directory)"}, {"SUB/B.TXT", Text(20, 5)}}},
      // The comment goes beside the members, for a packer that keeps it.
      {"with a comment",
       "echo a comment | zip -q -z ../OUT.ZIP A.TXT",
       {{"A.TXT", Text(30)}, {".kx-comment", "a comment"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(box.root / "OUT.ZIP");
    RunTool({"sh", "-c", c.command}, src.string());
    const std::string zip = ReadFile(box.root / "OUT.ZIP");
    ASSERT_FALSE(zip.empty());
    Expect(box, "PKUNZIP", {}, "OUT.ZIP", zip, Converted(c.files));
  }
  fs::remove_all(src);
  fs::remove(box.root / "OUT.ZIP");
}

// --- bombs -------------------------------------------------------------------

std::string ZipOf(const Sandbox& box, const std::vector<std::string>& zipOptions,
                  const std::string& name, const std::string& data) {
  fs::path src = box.root / "src";
  fs::create_directory(src);
  WriteFile(src / name, data);
  std::vector<std::string> argv = {"zip", "-q", "-X"};
  argv.insert(argv.end(), zipOptions.begin(), zipOptions.end());
  argv.push_back("OUT.ZIP");
  argv.push_back(name);
  RunTool(argv, src.string());
  std::string out = ReadFile(src / "OUT.ZIP");
  fs::remove_all(src);
  return out;
}

TEST(Hostile, ArchivesOverABoundAreGivenUpBeforeAnythingIsUnpacked) {
  Sandbox box;
  // A real bomb: 40 MB of zeros in a few hundred bytes of bzip2.
  const std::string bomb = ZipOf(box, {"-Z", "bzip2"}, "ZERO.BIN", std::string(40u << 20, '\0'));
  ASSERT_LT(bomb.size(), 4000u);
  Expect(box, "PKUNZIP", {}, "BOMB.ZIP", bomb, GivenUp(), "expansion bound");
  Expect(box, "PAK", {"E"}, "BOMB.PAK", bomb, GivenUp(), "expansion bound");
  // Sizes that lie upwards, in every container.
  const std::vector<Member> huge = {{"HUGE.BIN", "tiny", 0100644, 3000000000}};
  Expect(box, "PKUNZIP", {}, "HUGE.ZIP", hostile::Zip(huge), GivenUp(), "expansion bound");
  Expect(box, "PKXARC", {}, "HUGE.ARC", hostile::Arc(huge), GivenUp(), "expansion bound");
  Expect(box, "LHARC", {"E"}, "HUGE.LZH", hostile::Lzh(huge), GivenUp(), "expansion bound");
  Expect(box, "ZOO", {"-E"}, "HUGE.ZOO", hostile::Zoo(huge), GivenUp(), "expansion bound");
  // More members than the bound, each of them empty.
  std::vector<Member> many;
  for (int i = 0; i <= 10000; ++i) many.push_back({"F" + std::to_string(i), ""});
  Expect(box, "PKUNZIP", {}, "MANY.ZIP", hostile::Zip(many), GivenUp(), "10000 members");
}

TEST(Hostile, ASizeThatLiesDownwardsIsHeldByTheOutputCap) {
  Sandbox box;
  std::string zip = ZipOf(box, {"-9"}, "ZERO.BIN", std::string(300000, '\0'));
  // Claim 1000 bytes in both headers; the data inflates to 300,000.
  auto patch = [&](size_t at) {
    zip[at] = static_cast<char>(1000 & 0xFF);
    zip[at + 1] = static_cast<char>(1000 >> 8);
    zip[at + 2] = zip[at + 3] = '\0';
  };
  patch(22);
  size_t central = zip.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  patch(central + 24);
  Expect(box, "PKUNZIP", {}, "LIAR.ZIP", zip, GivenUp());
  Expect(box, "PAK", {"E"}, "LIAR.PAK", zip, GivenUp());
}

// The free space of the work drive: a small tmpfs, which needs root.
TEST(Hostile, AnArchiveTooBigForTheWorkDriveIsGivenUp) {
  Sandbox box;
  fs::path small = box.root / "small";
  fs::create_directory(small);
  if (geteuid() != 0 || mount("kx", small.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string text = Text(500000);  // 8.8 MB, packs 1:100 or so
  const std::string zip = ZipOf(box, {"-9"}, "BIG.TXT", text);
  fs::path archive = box.in() / "BIG.ZIP";
  WriteFile(archive, zip);
  ToolRun run = RunProgram("PKUNZIP", {}, archive, small);
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("too big for the work drive"), std::string::npos) << run.output;
  EXPECT_TRUE(Tree(small).empty());
  // A small one still fits.
  WriteFile(archive, ZipOf(box, {"-9"}, "SMALL.TXT", Text(100)));
  run = RunProgram("PKUNZIP", {}, archive, small);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Tree(small), (Files{{"SMALL.TXT", Text(100)}}));
}

// --- damage sweeps -----------------------------------------------------------

const Files& SweepMembers() {
  static const Files files = {
      {"READ.ME", Text(40)}, {"NOISE.BIN", Noise(3000, 7)}, {"TEXT.TXT", Text(1500, 3)}};
  return files;
}

struct SweepFormat {
  const char* name;
  const char* program;
  std::vector<std::string> words;
  const char* file;
  // True when a bit flip may rename a member: the format has no check over
  // its names (ARC's headers carry none).
  bool namesUnchecked;
  const char* fixture = nullptr;  // a DOS-made archive of the three TESTDAT files
};

const std::string kFixtures = kolbex::testing::FixtureDir();

const Files& FixtureMembers() {
  static const Files files = [] {
    Files f;
    for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"})
      f[name] = ReadFile(kFixtures + "/" + name);
    return f;
  }();
  return files;
}

const SweepFormat kSweeps[] = {
    {"ZIP", "PKUNZIP", {}, "GAME.ZIP", false},
    {"LZH", "LHARC", {"E"}, "GAME.LZH", false},
    {"ARC", "PKXARC", {}, "GAME.ARC", true},
    {"ZOO", "ZOO", {"-E"}, "GAME.ZOO", false},
    {"LBR", "LUE", {}, "GAME.LBR", false},
    {"LZH1", "LHARC", {"E"}, "LEVEL1.LZH", false},         // our writer's level 1, -lh5-
    {"LZH", "LHARC", {"E"}, "LH5.LZH", false, "LH5.LZH"},  // level 0, -lh5-
    {"ZIP", "PKUNZIP", {}, "HWIMPODE.ZIP", false, "HWIMPODE.ZIP"},
    {"ARC", "PKXARC", {}, "ARC601.ARC", true, "ARC601.ARC"},
    {"ARC", "PAK", {"E"}, "PAK100.PAK", true, "PAK100.PAK"},  // Crushed: unar a member a call
    {"ARJ", "UNARJ", {"e"}, "GAME.ARJ", false},
    {"RAR", "UNRAR", {"e"}, "GAME.RAR", false},
};

// The sound archive, made by the packaged tools or our writers.
std::string MakeSweepArchive(const SweepFormat& f, const fs::path& scratch) {
  fs::create_directories(scratch);
  std::vector<std::string> names;
  for (const auto& [name, data] : SweepMembers()) {
    WriteFile(scratch / name, data);
    names.push_back(name);
  }
  std::vector<std::string> argv;
  const std::string format = f.name;
  if (format == "ZIP") argv = {"zip", "-q", "-9", "OUT"};
  if (format == "ARC") argv = {"arc", "a", "OUT"};
  if (format == "LZH") argv = {"jlha", "a", "OUT.LZH"};
  if (format == "ARJ") argv = {"arj", "a", "-y", "OUT.ARJ"};
  if (format == "RAR") {
    std::vector<Member> rar;
    for (const auto& [name, data] : SweepMembers()) rar.push_back({name, data});
    return hostile::Rar(rar);
  }
  if (format == "ZOO") {
    std::vector<ZooMember> zoo;
    for (const auto& [name, data] : SweepMembers())
      zoo.push_back({name, data, PackDosDate(1994, 5, 6), PackDosTime(7, 8, 10)});
    return BuildZooArchive(zoo);
  }
  if (format == "LZH1") {
    std::string out;
    for (const auto& [name, data] : SweepMembers()) {
      LzhHeaderFields h;
      std::string packed = Lh5Compress(data);
      h.method = "-lh5-";
      h.packedSize = static_cast<uint32_t>(packed.size());
      h.originalSize = static_cast<uint32_t>(data.size());
      h.dosDate = PackDosDate(1994, 5, 6);
      h.dosTime = PackDosTime(7, 8, 10);
      h.name = name;
      h.crc = static_cast<uint16_t>(hostile::Crc(CrcKind::Arc16, data));
      out += LzhLevel1Header(h) + packed;
    }
    return out + std::string(1, '\0');
  }
  if (format == "LBR") {
    std::vector<LbrMember> lbr;
    for (const auto& [name, data] : SweepMembers()) lbr.push_back({name, data});
    return BuildLbr(lbr);
  }
  argv.insert(argv.end(), names.begin(), names.end());
  RunTool(argv, scratch.string());
  for (const char* out : {"OUT.zip", "OUT.arc", "OUT.LZH", "OUT.ARJ"}) {
    if (fs::exists(scratch / out)) return ReadFile(scratch / out);
  }
  return "";
}

// Offsets where a structure begins: every header and the end marker, and
// the bytes on either side.
std::set<size_t> HeaderBoundaries(const std::string& format, const std::string& a) {
  std::set<size_t> at;
  auto u16 = [&](size_t p) {
    return static_cast<size_t>(static_cast<unsigned char>(a[p])) |
           static_cast<size_t>(static_cast<unsigned char>(a[p + 1])) << 8;
  };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  if (format == "ZIP") {
    for (const char* sig : {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06"}) {
      for (size_t p = a.find(sig); p != std::string::npos; p = a.find(sig, p + 1)) at.insert(p);
    }
  } else if (format == "LZH") {
    for (size_t p = 0; p < a.size() && a[p] != '\0';) {
      at.insert(p);
      p += a[p + 20] == 2 ? u16(p) + u32(p + 7) : static_cast<unsigned char>(a[p]) + 2 + u32(p + 7);
    }
  } else if (format == "ARC") {
    for (size_t p = 0; p + 1 < a.size() && a[p + 1] != '\0';) {
      at.insert(p);
      p += 29 + u32(p + 15);
    }
    at.insert(a.size() - 2);
  } else if (format == "ZOO") {
    at.insert(20);
    for (size_t p = u32(24); p != 0 && p < a.size(); p = u32(p + 6)) {
      at.insert(p);
      at.insert(u32(p + 10));
    }
  } else if (format == "LBR") {
    for (size_t p = 0; p < a.size(); p += 128) at.insert(p);
  }
  at.insert(a.size() - 1);
  std::set<size_t> spread;
  for (size_t p : at) {
    for (size_t d : {p - 1, p, p + 1}) {
      if (d > 0 && d < a.size()) spread.insert(d);
    }
  }
  return spread;
}

void PrintTo(const SweepFormat& f, std::ostream* os) { *os << f.file; }

class DamageSweep : public ::testing::TestWithParam<SweepFormat> {};

TEST_P(DamageSweep, EachCaseConvertsExactlyOrLeavesEverythingAsItWas) {
  const SweepFormat& f = GetParam();
  if (f.fixture) KOLBEX_NEED_FIXTURE(f.fixture);
  Sandbox box;
  const std::string good =
      f.fixture ? ReadFile(kFixtures + "/" + f.fixture) : MakeSweepArchive(f, box.root / "make");
  fs::remove_all(box.root / "make");
  ASSERT_GT(good.size(), 100u);
  const Files& members = f.fixture ? FixtureMembers() : SweepMembers();
  // The sound archive converts, every member byte-exact.
  Expect(box, f.program, f.words, f.file, good, Converted(members));

  std::mt19937 rng(20261221);  // fixed: the same cases on every run
  std::vector<std::pair<std::string, std::string>> cases;
  const std::string layout = std::string(f.name) == "LZH1" ? "LZH" : f.name;
  for (size_t cut : HeaderBoundaries(layout, good)) {
    cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  }
  for (int i = 0; i < 40; ++i) {
    size_t cut = 1 + rng() % (good.size() - 1);
    cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  }
  for (int i = 0; i < 40; ++i) {
    size_t at = rng() % good.size();
    int bit = static_cast<int>(rng() % 8);
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
    cases.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at), bad);
  }
  int converted = 0, givenUp = 0;
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(std::string(f.name) + ": " + what);
    const fs::path archive = box.in() / f.file;
    WriteFile(archive, bytes);
    ToolRun run = RunProgram(f.program, f.words, archive, box.work());
    ASSERT_TRUE(run.Finished()) << run.output;
    EXPECT_EQ(ReadFile(archive), bytes);
    Files got = Tree(box.work());
    if (run.exitCode == 0) {
      ++converted;
      if (f.namesUnchecked) {
        std::multiset<std::string> want, have;
        for (const auto& [name, data] : members) want.insert(data);
        for (const auto& [name, data] : got) have.insert(data);
        EXPECT_EQ(have, want) << run.output;
      } else {
        EXPECT_EQ(got, members) << run.output;
      }
    } else {
      ++givenUp;
      EXPECT_TRUE(got.empty()) << run.output;
    }
    fs::remove_all(box.work());
    fs::create_directory(box.work());
  }
  EXPECT_GT(givenUp, 40) << "the damage was seen (" << converted << " converted)";
}

INSTANTIATE_TEST_SUITE_P(Formats, DamageSweep, ::testing::ValuesIn(kSweeps), [](const auto& info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

}  // namespace
}  // namespace kolbex::bundle
