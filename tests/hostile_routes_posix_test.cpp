// Hostile uploads through the real kolbex binary and every route by which
// an archive reaches an extractor: its extension, an unknown one, USEPAK,
// the fallback after a failed extractor, a damaged ZIP, native Zoo long
// names. Each row ends converted with every member, or given up with the
// archive and its listing line untouched; nothing outside the area's input
// and work directories ever changes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "dosapi/dos_rules.h"
#include "formats/zoo_writer_posix.h"
#include "testing/fixtures.h"
#include "testing/host_files.h"
#include "testing/hostile_test_util.h"
#include "tests/e2e_util_posix.h"

namespace fs = std::filesystem;

namespace kolbex::e2e {
namespace {

using hostile::Member;

// The seconds are even because a DOS file time counts in steps of two, so the value survives being
// stored that way. ConvertExpecting compares it exactly when an archive is given up.
constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC
const std::string kFixtures = kolbex::testing::FixtureDir();

using kolbex::testing::ReadFile;

// Everything in the area except IN and WORK, with contents.
std::map<std::string, std::string> Outside(const Area& area) {
  // Keyed by path relative to the area, so comparing two of these maps shows a file created,
  // removed or changed. Times and permissions are not recorded.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(area.root);
       it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), area.root).string();
    // A plain prefix test on the relative path: it drops the directory itself and all below it,
    // but also a top-level entry whose name merely begins with IN or WORK. A file meant to be
    // watched needs another name, as HOST has.
    if (rel.rfind("IN", 0) == 0 || rel.rfind("WORK", 0) == 0) continue;
    // symlink_status does not follow links, so a symlink is recorded as "(not a file)" instead of
    // with its target's contents. Directories get the same mark, which means that a stray new one
    // still changes the map.
    const auto st = fs::symlink_status(it->path());
    out[rel] = fs::is_regular_file(st) ? ReadFile(it->path()) : "(not a file)";
  }
  return out;
}

// Builds a member name that reaches the victim file from wherever it is unpacked. Forty "..\"
// steps climb to the root from any directory up to forty deep, since ".." at the root stays there,
// and the victim's absolute path follows. For an area at /tmp/a the name ends in
// "..\tmp\a\HOST\VICTIM.TXT".
std::string VictimChain(const Area& area) {
  std::string path;
  for (int i = 0; i < 40; ++i) path += "..\\";
  // The leading slash goes because the chain already ends in a separator.
  std::string abs = area.Path("HOST/VICTIM.TXT").substr(1);
  std::replace(abs.begin(), abs.end(), '/', '\\');
  return path + abs;
}

// A path of "D" directories as deep as DOS can still reach (48
// characters), where a deeper member lands.
std::string DeepTree() {
  std::string path;
  while (path.size() + 2 <= 48) path += "D/";
  return path;
}

// The defaults describe an archive that is given up; newName and members are read only when
// converted is true.
struct Expected {
  bool converted = false;
  std::string newName;  // converted: the new archive in IN
  Members members;      // converted: what it holds
};

Expected Converted(const std::string& newName, Members members) {
  return {true, newName, std::move(members)};
}
Expected GivenUp() { return {}; }

// Converts IN/file and checks the exact outcome. screen: text the run
// must show ("" = none asked).
void ConvertExpecting(const Area& area, const std::string& file, const std::string& bytes,
                      const std::vector<std::string>& switches, const Expected& expected,
                      const std::string& screen = "") {
  // Many rows share this function, so a failure must say which file it belongs to.
  SCOPED_TRACE(file);
  Sh("mkdir -p " + area.Path("HOST"));
  area.Write("HOST/VICTIM.TXT", "the host's own file");
  area.Write("IN/" + file, bytes, kOldTime);
  const std::string listing = file + "  an upload\r\n";
  area.Write("IN/FILES.BBS", listing);
  // Taken after the victim is written afresh and before the run: damage from an earlier row cannot
  // carry over, and the setup itself does not count as a change.
  const auto outside = Outside(area);
  std::vector<std::string> args = {"D:\\IN\\" + file};
  args.insert(args.end(), switches.begin(), switches.end());
  Result r = area.Run(args);
  EXPECT_EQ(Outside(area), outside) << "nothing outside IN and WORK changes\n" << r.out;
  EXPECT_TRUE(area.List("WORK").empty()) << r.out;
  // One row has a BEL inside a member name, which must not reach the screen raw when the name is
  // shown.
  EXPECT_EQ(r.out.find('\a'), std::string::npos) << "no BEL on the screen";
  if (!screen.empty()) {
    EXPECT_NE(r.out.find(screen), std::string::npos) << r.out;
  }
  if (expected.converted) {
    // A failed ASSERT leaves this function but not the calling test, which goes on with its next
    // row. The removal below is then skipped, so later complaints about the contents of IN may
    // stem from this one.
    ASSERT_TRUE(area.Exists("IN/" + expected.newName)) << r.out;
    EXPECT_EQ(ReadBack(area, "IN/" + expected.newName), expected.members);
    // Only the name changes and the description stays: "EVIL.PAK  an upload" becomes "EVIL.ZIP  an
    // upload".
    EXPECT_EQ(area.Read("IN/FILES.BBS"), expected.newName + "  an upload\r\n");
    if (expected.newName != file) {
      EXPECT_FALSE(area.Exists("IN/" + file));
    }
    // Sorted because the archive may fall on either side of the listing: EVIL.ZIP comes before
    // FILES.BBS, LONG.ZIP after it. The exact comparison also catches leftovers such as a
    // temporary file.
    std::vector<std::string> in = {"FILES.BBS", expected.newName};
    std::sort(in.begin(), in.end());
    EXPECT_EQ(area.List("IN"), in);
    // Rows share one area, so the result must go before the next row checks the full contents of
    // IN.
    Sh("rm -f " + area.Path("IN/" + expected.newName));
  } else {
    EXPECT_EQ(area.Read("IN/" + file), bytes) << r.out;
    // Equal bytes alone would not reveal an archive that was rewritten in place; the old time
    // does.
    EXPECT_EQ(area.MTime("IN/" + file), kOldTime);
    EXPECT_EQ(area.Read("IN/FILES.BBS"), listing);
    std::vector<std::string> in = {"FILES.BBS", file};
    std::sort(in.begin(), in.end());
    EXPECT_EQ(area.List("IN"), in);
    Sh("rm -f " + area.Path("IN/" + file));
  }
}

// Rows that count on the fallback after a failed extractor spell out their switches without
// NOOTHER instead of using this list.
const std::vector<std::string> kZip = {"/Z", "BATCH", "NOOTHER"};

// The reproduction first: a ZIP named EVIL.PAK whose member climbs to a
// host file by backslashes.
TEST(HostileRoutes, ZipDataUnderEveryRouteNeverWritesOutside) {
  Area area;
  // One member climbs to the root, one climbs two levels, and a plain one shows that the harmless
  // rest is not lost.
  const std::vector<Member> evil = {
      {VictimChain(area), "overwritten!"}, {"..\\..\\HOST\\VICTIM.TXT", "again"}, {"B.TXT", "b"}};
  // Only the last path component survives. Both climbing names shrink to VICTIM.TXT, so the first
  // in the archive keeps it and the second becomes VICTIM~1.TXT; swapping the members above would
  // swap these contents.
  const Members placed = {
      {"VICTIM.TXT", "overwritten!"}, {"VICTIM~1.TXT", "again"}, {"B.TXT", "b"}};
  const std::string zip = hostile::Zip(evil);
  struct Row {
    const char* file;
    std::vector<std::string> switches;
    const char* newName;
  };
  // The bytes are the same in every row, so the extension and the switches alone decide the route.
  const Row rows[] = {
      {"EVIL.PAK", kZip, "EVIL.ZIP"},
      {"EVIL.ARC", kZip, "EVIL.ZIP"},
      {"EVIL.ZOO", kZip, "EVIL.ZIP"},
      {"EVIL.LBR", kZip, "EVIL.ZIP"},
      {"EVIL.DAT", kZip, "EVIL.ZIP"},                                  // no row: "PAK E"
      {"EVIL.ZIP", {"/H", "BATCH", "NOOTHER", "USEPAK"}, "EVIL.LZH"},  // "Pak E"
      {"EVIL.LZH", {"/Z", "BATCH"}, "EVIL.ZIP"},                       // LHARC fails, the fallback
  };
  for (const Row& row : rows) {
    ConvertExpecting(area, row.file, zip, row.switches, Converted(row.newName, placed));
    EXPECT_EQ(area.Read("HOST/VICTIM.TXT"), "the host's own file");
  }
  // A damaged ZIP through every fallback: given up.
  ConvertExpecting(area, "CUT.ZIP", zip.substr(0, zip.size() - 30), {"/H", "BATCH"}, GivenUp());
  EXPECT_EQ(area.Read("HOST/VICTIM.TXT"), "the host's own file");
}

TEST(HostileRoutes, NativeZooLongNamesKeepTheirDirectories) {
  Area area;
  const std::string zoo =
      hostile::Zoo({{VictimChain(area), "overwritten!"}, {"dir/sub/LONG NAME.TEXT", "long"}});
  ConvertExpecting(
      area, "LONG.ZOO", zoo, kZip,
      Converted("LONG.ZIP", {{"VICTIM.TXT", "overwritten!"}, {"DIR/SUB/LONG_NAM.TEX", "long"}}));
  EXPECT_EQ(area.Read("HOST/VICTIM.TXT"), "the host's own file");
}

TEST(HostileRoutes, OddNamesConvertCompleteAndLinksOrDevicesAreGivenUp) {
  Area area;
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "d/";
  ConvertExpecting(area, "ODD.ZIP",
                   hostile::Zip({{"/etc/ABS.TXT", "abs"},
                                 {"C:\\DRIVE.TXT", "drive"},
                                 {deep + "DEEP.TXT", "deep"},
                                 {"@list", "at"},
                                 {"-", "dash"},
                                 {"bel\a.txt", "ring"}}),
                   {"/H", "BATCH", "NOOTHER"},
                   Converted("ODD.LZH", {{"ETC/ABS.TXT", "abs"},
                                         {"DRIVE.TXT", "drive"},
                                         {DeepTree() + "DEEP.TXT", "deep"},
                                         {"@LIST", "at"},
                                         {"-", "dash"},
                                         {"BEL_.TXT", "ring"}}));
  ConvertExpecting(
      area, "LINK.ZIP",
      hostile::Zip({{"LINK.TXT", area.Path("HOST/VICTIM.TXT"), 0120777}, {"REAL.TXT", "real"}}),
      {"/H", "BATCH"}, GivenUp(), "link");
  ConvertExpecting(area, "DEVICE.ZIP", hostile::Zip({{"TTY", "", 0020644}, {"REAL.TXT", "real"}}),
                   {"/H", "BATCH"}, GivenUp(), "device");
}

// The extraction places such a member under its own name; the packing side
// renames it to a free 8.3 name and packs it with the rest.
TEST(HostileRoutes, AMemberNamedLikeTheNewArchiveIsPackedToo) {
  // ConvertExpecting does not fit here, because it needs exact member names and the free name is
  // not fixed in advance.
  Area area;
  const std::string arc = hostile::Arc({{"GAME.ZIP", "an inner archive"}, {"OTHER.TXT", "other"}});
  area.Write("IN/GAME.ARC", arc, kOldTime);
  area.Write("IN/FILES.BBS", "GAME.ARC  an upload\r\n");
  Result r = area.Run({"D:\\IN\\GAME.ARC", "/Z", "BATCH", "NOOTHER"});
  ASSERT_TRUE(area.Exists("IN/GAME.ZIP")) << r.out;
  Members got = ReadBack(area, "IN/GAME.ZIP");
  // A multiset keeps duplicates, so a member packed twice would fail as surely as one lost.
  std::multiset<std::string> contents;
  for (const auto& [name, data] : got) contents.insert(data);
  EXPECT_EQ(contents, (std::multiset<std::string>{"an inner archive", "other"}))
      << "every member packed, the inner GAME.ZIP under a free name";
  EXPECT_EQ(got.count("OTHER.TXT"), 1u);
  EXPECT_TRUE(area.List("WORK").empty());
}

TEST(HostileRoutes, BombsAreGivenUpWithAOneLineReason) {
  Area area;
  Sh("mkdir -p " + area.Path("SRC"));
  // 40 MiB of zeros, which bzip2 shrinks to a tiny fraction.
  area.Write("SRC/ZERO.BIN", std::string(40u << 20, '\0'));
  ASSERT_EQ(Sh("cd " + area.Path("SRC") + " && zip -q -Z bzip2 ../BOMB.ZIP ZERO.BIN"), 0);
  const std::string bomb = area.Read("BOMB.ZIP");
  // Outside reads every file outside IN and WORK into memory before and after a run, so the large
  // source is removed first.
  Sh("rm -rf " + area.Path("SRC") + " " + area.Path("BOMB.ZIP"));
  ConvertExpecting(area, "BOMB.ZIP", bomb, {"/H", "BATCH"}, GivenUp(), "expansion bound");
  std::vector<Member> many;
  // The bound is inclusive, giving F0 to F10000: 10001 members, one above the number in the
  // expected message. They are empty, so their count and not their size is what is tested.
  for (int i = 0; i <= 10000; ++i) many.push_back({"F" + std::to_string(i), ""});
  ConvertExpecting(area, "MANY.ZIP", hostile::Zip(many), {"/H", "BATCH"}, GivenUp(),
                   "10000 members");
}

std::string Fixture(const std::string& name) { return ReadFile(kFixtures + "/" + name); }

// The cut points 1240 and 1370 are offsets into these particular fixtures; a replaced fixture
// needs new ones.
TEST(HostileRoutes, TheIssuesTruncatedFixturesAreGivenUp) {
  KOLBEX_NEED_FIXTURE("LH5.LZH");
  Area area;
  // LH5.LZH cut inside its third header: lhasa took that for the end.
  ConvertExpecting(area, "LH5.LZH", Fixture("LH5.LZH").substr(0, 1240), {"/Z", "BATCH"}, GivenUp());
  // HWIMPODE.ZIP cut before its central directory: unar read the local
  // headers past it.
  ConvertExpecting(area, "HWIMPODE.ZIP", Fixture("HWIMPODE.ZIP").substr(0, 1370), {"/H", "BATCH"},
                   GivenUp());
}

// Member names that a tool's own messages are made of: success is never
// read from words.
TEST(HostileRoutes, MembersNamedLikeToolMessagesConvertByteExact) {
  Area area;
  const Members members = {{"MIRROR.TXT", "mirror\r\n"},
                           {"FAILED.TXT", "failed\r\n"},
                           {"ERROR.LOG", "error\r\n"},
                           {"FAIL.DAT", std::string(3000, 'F')}};
  std::string names;
  Sh("mkdir -p " + area.Path("SRC"));
  for (const auto& [name, data] : members) {
    area.Write("SRC/" + name, data);
    names += " " + name;
  }
  // Packing from inside SRC stores bare names without a directory part.
  const std::string src = "cd " + area.Path("SRC") + " && ";
  ASSERT_EQ(Sh(src + "zip -q ../W.ZIP" + names), 0);
  ASSERT_EQ(Sh(src + "jlha a ../W.LZH" + names), 0);
  std::vector<ZooMember> zoo;
  for (const auto& [name, data] : members) zoo.push_back({name, data, 0x2000, 0});
  const std::string zip = area.Read("W.ZIP"), lzh = area.Read("W.LZH");
  Sh("rm -rf " + area.Path("SRC") + " " + area.Path("W.ZIP") + " " + area.Path("W.LZH"));
  // WORDS.ZIP and WORDS.LZH each serve as both input and result in these calls, which works
  // because ConvertExpecting removes its result before returning.
  ConvertExpecting(area, "WORDS.ZIP", zip, {"/H", "BATCH", "NOOTHER"},
                   Converted("WORDS.LZH", members));
  ConvertExpecting(area, "WORDS.LZH", lzh, kZip, Converted("WORDS.ZIP", members));
  ConvertExpecting(area, "WORDS.ZOO", BuildZooArchive(zoo), kZip, Converted("WORDS.ZIP", members));
}

// cp866 names (a Russian board's): every target gets printable 8.3 names.
TEST(HostileRoutes, AZipWithCp866NamesConvertsToEveryTarget) {
  Area area;
  // A hex escape swallows any hex digits that follow it; the dot after the last one ends it here.
  // Keep that in mind when changing these names.
  const std::vector<Member> cp866 = {{"\x8E\x92\x97\x85\x92.TXT", "otchet"},
                                     {"\xAF\xE0\xA8\xA2\xA5\xE2.DOC", "privet"},
                                     {"PLAIN.TXT", "plain"}};
  const std::string zip = hostile::Zip(cp866);
  struct Target {
    const char* sw;
    const char* ext;
  };
  const Target targets[] = {{"/P", ".ARC"}, {"/A", ".ARC"}, {"/C", ".ARC"}, {"/K", ".PAK"},
                            {"/Z", ".ZIP"}, {"/O", ".ZOO"}, {"/H", ".LZH"}, {"/X", ".COM"}};
  for (const Target& t : targets) {
    // Three switches produce RUS.ARC, so the trace names the switch, not the file.
    SCOPED_TRACE(t.sw);
    area.Write("IN/RUS.ZIP", zip, kOldTime);
    area.Write("IN/FILES.BBS", "RUS.ZIP  an upload\r\n");
    Result r = area.Run({"D:\\IN\\RUS.ZIP", t.sw, "BATCH", "NOOTHER"});
    const std::string newName = std::string("RUS") + t.ext;
    // This ASSERT sits in the test body, so a missing archive ends the whole test and the
    // remaining targets are not tried.
    ASSERT_TRUE(area.Exists("IN/" + newName)) << r.out;
    Members got = ReadBack(area, "IN/" + newName);
    std::multiset<std::string> contents;
    for (const auto& [name, data] : got) {
      contents.insert(data);
      // Works whether char is signed or not: the byte 0x8E is either negative and fails the first
      // bound, or 142 and fails the second. Blanks are refused too.
      for (char c : name) EXPECT_TRUE(c > 0x20 && c < 0x7F) << name;
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"otchet", "privet", "plain"}));
    EXPECT_EQ(got.count("PLAIN.TXT"), 1u);
    // Clears the input as well as the result, so the next target starts from a newly written
    // RUS.ZIP; -f accepts that the conversion may already have removed it.
    Sh("rm -f " + area.Path("IN/" + newName) + " " + area.Path("IN/RUS.ZIP"));
  }
}

}  // namespace
}  // namespace kolbex::e2e
