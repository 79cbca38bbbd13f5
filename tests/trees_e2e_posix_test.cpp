// Directory trees, comments and DOS-made paths through the real binary and
// the bundled archivers: a tree arrives wherever the target holds paths and
// is flattened, with a line, where it does not; comments travel into the
// targets that hold them and are dropped with a line elsewhere.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/archive_index.h"
#include "testing/host_files.h"
#include "testing/hostile_test_util.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

using hostile::Member;
using kolbex::testing::CountOf;

// Each test takes an input archive from GameZip, hostile::Zip or an earlier run, passes it through
// Convert, and checks the members, the archive's index and the screen lines that come back.
// Convert leaves IN empty again, so one Area can serve several runs in a row. ReadBack gives names
// and contents to compare with a Members value, while IndexOf parses the archive's bytes for what
// such a value does not hold: directory entries and comments.
constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

std::string Text(int lines, const std::string& what) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += what + " line " + std::to_string(i % 7) + "\r\n";
  return s;
}

// A game as uploads hold one: three levels of directories, a name that
// clashes once the tree is flattened, members in lower case.
const Members& Game() {
  // Names are in upper case because this is the expected result; GameZip lowers them for the
  // input, so a match also proves the conversion raised them.
  static const Members game = {
      {"README.TXT", Text(40, "top")},
      {"AT2/README.TXT", Text(30, "game")},
      {"AT2/GAME.EXE", Text(50, "code")},
      {"AT2/MODULES/MOD1.DAT", Text(60, "module")},
      {"AT2/MODULES/HYDRA/HYDRA.DAT", Text(70, "hydra")},
  };
  return game;
}

std::string GameZip(const Area& area) {
  Sh("rm -rf " + area.Path("SRC"));
  for (const auto& [path, data] : Game()) {
    std::string lower = path;
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For "at2/modules/mod1.dat" this makes "at2/modules/". A name without a slash gives npos,
    // which wraps to 0 with the + 1, so only SRC itself is made.
    Sh("mkdir -p " + area.Path("SRC/" + lower.substr(0, lower.rfind('/') + 1)));
    area.Write("SRC/" + lower, data);
  }
  Sh("mkdir -p " + area.Path("SRC/at2/saves"));  // empty, where the game saves
  // Zipping from inside SRC keeps the host's path out of the member names, and writing to the
  // parent keeps the archive out of itself.
  Sh("cd " + area.Path("SRC") + " && zip -qr ../GAME.ZIP .");
  std::string zip = area.Read("GAME.ZIP");
  Sh("rm -rf " + area.Path("SRC") + " " + area.Path("GAME.ZIP"));
  return zip;
}

struct RunOut {
  bool made = false;
  Members members;
  std::string screen;
  std::string archive;  // its bytes
};

// Converts IN/file with the switches; the new archive read back.
RunOut Convert(const Area& area, const std::string& file, const std::string& bytes,
               const std::vector<std::string>& switches, const std::string& newName) {
  // The time is an even second, which a DOS timestamp with its steps of two can hold exactly.
  area.Write("IN/" + file, bytes, kOldTime);
  area.Write("IN/FILES.BBS", file + "  an upload\r\n");
  std::vector<std::string> args = {"D:\\IN\\" + file};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("BATCH");
  RunOut out;
  out.screen = area.Run(args).out;
  // EXPECT rather than ASSERT here, since ASSERT needs a void function. WORK must be empty after a
  // failed conversion too.
  EXPECT_TRUE(area.List("WORK").empty()) << "the tree and its comments go\n" << out.screen;
  // Without the new archive, members and archive stay empty, so callers check made before they
  // rely on them.
  out.made = area.Exists("IN/" + newName);
  if (out.made) {
    out.members = ReadBack(area, "IN/" + newName);
    out.archive = area.Read("IN/" + newName);
    // Only the name in the listing changes: "GAME.ZIP  an upload" becomes "GAME.LZH  an upload".
    EXPECT_EQ(area.Read("IN/FILES.BBS"), newName + "  an upload\r\n");
  }
  // A leftover would pass for a result of the next run: the /K row's GAME.PAK would satisfy the
  // later run with several targets, which expects the same name.
  Sh("rm -f " + area.Path("IN") + "/*");
  return out;
}

// The new archive as our own reading of it sees it.
bundle::ArchiveIndex IndexOf(const std::string& bytes, bundle::ArchiveFormat format) {
  bundle::ArchiveIndex index;
  std::string why;
  EXPECT_TRUE(bundle::ReadArchiveIndex(bundle::StringSource(bytes), format, 0, index, why)) << why;
  return index;
}

TEST(Trees, AThreeLevelTreeArrivesWhereTheTargetHoldsPaths) {
  Area area;
  const std::string zip = GameZip(area);
  // Both README.TXT files end up in one directory, so the one from AT2 takes README~1.TXT, still
  // within eight characters. The other names are unique and stay.
  Members flat = {{"README.TXT", Text(40, "top")},
                  {"README~1.TXT", Text(30, "game")},
                  {"GAME.EXE", Text(50, "code")},
                  {"MOD1.DAT", Text(60, "module")},
                  {"HYDRA.DAT", Text(70, "hydra")}};
  struct Row {
    const char* target;
    const char* newName;
    bool paths;
    const char* emptyDropped;  // the line for the empty directory, "" for none
  };
  const Row rows[] = {
      {"/Z", "GAME.ZIP", true, ""},
      {"/H", "GAME.LZH", true, "1 empty directory dropped: LZH holds none"},
      {"/O", "GAME.ZOO", true, "1 empty directory dropped: Zoo holds none"},
      {"/X", "GAME.COM", true, "1 empty directory dropped: LZH holds none"},
      {"/K", "GAME.PAK", false, "1 empty directory dropped: ARC holds none"},
      {"/C", "GAME.ARC", false, "1 empty directory dropped: ARC holds none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    RunOut r = Convert(area, "GAME.ZIP", zip, {row.target}, row.newName);
    ASSERT_TRUE(r.made) << r.screen;
    EXPECT_EQ(r.members, row.paths ? Game() : flat) << r.screen;
    // The ZIP row has no line to look for, so the index must show the directory itself, in upper
    // case and with its closing slash.
    if (*row.emptyDropped != '\0') {
      EXPECT_EQ(CountOf(r.screen, row.emptyDropped), 1u) << r.screen;
    } else {
      bool saves = false;
      for (const auto& m : IndexOf(r.archive, bundle::ArchiveFormat::Zip).members)
        saves = saves || (m.name == "AT2/SAVES/" && m.isDirectory);
      EXPECT_TRUE(saves) << "the empty directory kept";
    }
    // Four, not five: the top README.TXT lies in no directory and does not count as flattened.
    EXPECT_EQ(CountOf(r.screen, "ARC holds no directories: 4 file(s) flattened under unique names"),
              row.paths ? 0u : 1u)
        << r.screen;
  }
  // Several targets: the tree is kept between them and restored for each.
  RunOut r = Convert(area, "GAME.ZIP", zip, {"/K", "/O", "/H"}, "GAME.PAK");
  EXPECT_TRUE(r.made) << r.screen;
  // Flattening for the PAK must not cost the other targets a file, so Zoo and LZH each still
  // report all five.
  EXPECT_EQ(CountOf(r.screen, "Packing GAME.ZOO: 5 file(s)"), 1u) << r.screen;
  EXPECT_EQ(CountOf(r.screen, "Packing GAME.LZH: 5 file(s)"), 1u) << r.screen;
  EXPECT_EQ(CountOf(r.screen, "ARC holds no directories"), 1u) << r.screen;
}

TEST(Trees, AZipMadeOnDosReadsBackslashesAsPathsAndADirectoryEntryMakesNoFile) {
  Area area;
  // The name ending in a backslash is the directory entry. It must not turn up as an empty file,
  // so the expected members hold nothing for D/E.
  const std::string zip =
      hostile::Zip({{"a\\b\\c", "the member"}, {"d\\e\\", ""}, {"f\\G.TXT", "g"}}, {0, ""});
  for (const char* target : {"/H", "/Z"}) {
    SCOPED_TRACE(target);
    const std::string newName = std::string(target) == "/H" ? "DOSMADE.LZH" : "DOSMADE.ZIP";
    RunOut r = Convert(area, "DOSMADE.ZIP", zip, {target, "NOOTHER"}, newName);
    ASSERT_TRUE(r.made) << r.screen;
    EXPECT_EQ(r.members, (Members{{"A/B/C", "the member"}, {"F/G.TXT", "g"}}));
  }
}

TEST(Comments, KeptWhereTheTargetHoldsThemAndDroppedWithALineElsewhere) {
  Area area;
  const std::string notice = "Downloaded from The Dunmarrow BBS\r\n";
  const std::string zip = hostile::Zip(
      {{"README.TXT", "read me", 0, -1, false, "the member's own note"}, {"A.DAT", "a"}},
      {0, notice});
  RunOut zoo = Convert(area, "NOTICE.ZIP", zip, {"/O"}, "NOTICE.ZOO");
  // The runs below take zoo.archive as their input, so going on without it would tell nothing.
  ASSERT_TRUE(zoo.made) << zoo.screen;
  EXPECT_EQ(zoo.members, (Members{{"README.TXT", "read me"}, {"A.DAT", "a"}}));
  EXPECT_EQ(IndexOf(zoo.archive, bundle::ArchiveFormat::Zoo).comment, notice);
  EXPECT_EQ(CountOf(zoo.screen, "member comments dropped: Zoo keeps the archive comment"), 1u)
      << zoo.screen;

  // Zoo to Zoo, and Zoo's comment into a ZIP.
  RunOut again = Convert(area, "NOTICE.ZOO", zoo.archive, {"/O", "SAMEXT"}, "NOTICE.ZOO");
  ASSERT_TRUE(again.made) << again.screen;
  EXPECT_EQ(IndexOf(again.archive, bundle::ArchiveFormat::Zoo).comment, notice);
  RunOut zipped = Convert(area, "NOTICE.ZOO", zoo.archive, {"/Z"}, "NOTICE.ZIP");
  ASSERT_TRUE(zipped.made) << zipped.screen;
  EXPECT_EQ(IndexOf(zipped.archive, bundle::ArchiveFormat::Zip).comment, notice);

  // ZIP to ZIP: the archive's comment and each member's, in its directory.
  const std::string tree = hostile::Zip(
      {{"sub\\readme.txt", "read me", 0, -1, false, "its note"}, {"A.DAT", "a"}}, {0, notice});
  RunOut z = Convert(area, "TREE.ZIP", tree, {"/Z"}, "TREE.ZIP");
  ASSERT_TRUE(z.made) << z.screen;
  const bundle::ArchiveIndex index = IndexOf(z.archive, bundle::ArchiveFormat::Zip);
  EXPECT_EQ(index.comment, notice);
  // Keyed by name, the comparison does not depend on the order of the members. The empty entry for
  // A.DAT shows that the other member's note did not spread to it.
  std::map<std::string, std::string> comments;
  for (const bundle::IndexedMember& m : index.members) comments[m.name] = m.comment;
  EXPECT_EQ(comments,
            (std::map<std::string, std::string>{{"SUB/README.TXT", "its note"}, {"A.DAT", ""}}));

  // The third value is the word on the screen, not the extension: a PAK is reported as ARC. One
  // line covers the archive's comment and the member's together.
  for (const auto& [target, newName, format] :
       {std::tuple{"/H", "NOTICE.LZH", "LZH"}, std::tuple{"/K", "NOTICE.PAK", "ARC"}}) {
    RunOut r = Convert(area, "NOTICE.ZIP", zip, {target}, newName);
    ASSERT_TRUE(r.made) << r.screen;
    EXPECT_EQ(CountOf(r.screen, std::string("comments dropped: ") + format + " holds none"), 1u)
        << r.screen;
  }
  // Without comments nothing is said.
  RunOut plain = Convert(area, "PLAIN.ZIP", hostile::Zip({{"A.DAT", "a"}}), {"/H"}, "PLAIN.LZH");
  // This shorter text is part of both wordings checked above, the one for Zoo and the one for LZH
  // and ARC.
  EXPECT_EQ(CountOf(plain.screen, "comments dropped"), 0u) << plain.screen;
}

}  // namespace
}  // namespace kolbex::e2e
