// The pure rules of the bundled archivers: member names, command forms,
// lsar listings, and the limits on a packaged tool.

#include <gtest/gtest.h>

#include <cctype>

#include "archivers/archiver_cli.h"
#include "archivers/lsar_listing.h"
#include "archivers/member_names.h"
#include "dosapi/dos_rules.h"
#include "formats/archive_index.h"
#include "host/tool_runner_posix.h"
#include "testing/hostile_test_util.h"

namespace kolbex::bundle {

using host::RunTool;
using host::ToolLimits;
using host::ToolRun;

namespace {

using Format = ArchiveFormat;

// Each row is checked twice: against the exact name, and through IsValidDosName, so an expectation
// that is itself no DOS name fails too.
TEST(DosMemberName, HostileNamesBecomeValid83Names) {
  struct Case {
    const char* member;
    const char* expected;
    const char* pins;
  };
  // "my file+x.t;t" shows two rules meeting: the blank and '+' turn into '_', giving the nine
  // characters "my_file_x", and the cut to 8 then drops the 'x', leaving MY_FILE_. The extension
  // "t;t" has three characters and keeps its length.
  const Case cases[] = {
      {"readme.txt", "README.TXT", "upper-cased"},
      {"dir/sub/file.c", "FILE.C", "directories dropped"},
      {"..\\..\\EV3.TXT", "EV3.TXT", "backslash paths dropped"},
      {"C:x.txt", "X.TXT", "drive letter dropped"},
      {"../../etc/passwd", "PASSWD", "parent steps dropped"},
      {"/tmp/ev2.txt", "EV2.TXT", "absolute path dropped"},
      {"longfilename.text", "LONGFILE.TEX", "base cut to 8, extension to 3"},
      {"my file+x.t;t", "MY_FILE_.T_T", "blanks and shell syntax become _"},
      {"a.b.c", "A_B.C", "inner dots become _, last dot is the extension"},
      {".profile", "PROFILE", "leading dots dropped"},
      {"..", "_", "nothing usable left"},
      {"", "_", "empty name"},
      {"NAME.", "NAME", "trailing dot dropped"},
      {"con.txt", "CON_.TXT", "a DOS device name is never a member's"},
      {"lpt1", "LPT1_", "nor a printer port"},
      {"bel\a.txt", "BEL_.TXT", "control bytes become _"},
  };
  for (const Case& c : cases) {
    std::string got = DosMemberName(c.member);
    EXPECT_EQ(got, c.expected) << c.pins;
    EXPECT_TRUE(IsValidDosName(got)) << got;
  }
}

// Names from other code pages and UTF-8 come out as printable ASCII that
// every packer can write.
TEST(DosMemberName, HighBytesBecomeAsciiWholeCharactersAtATime) {
  struct Case {
    const char* member;
    const char* expected;  // "" when the name is a replacement (checked by shape)
    const char* pins;
  };
  // The sharp s literal is split before "e.txt" because a hex escape takes in the hex digits that
  // follow it, and 'e' is one. The row of umlauts has nine two-byte characters: each becomes one
  // 'A' and the base is cut to eight, so the cut counts letters written, not bytes read.
  const Case cases[] = {
      {"README.TXT", "README.TXT", "a valid name stays as it is"},
      {"A~1.B", "A~1.B", "tails and all"},
      {"-", "-", "a dash stays a name; the packers pass it after --"},
      {"@x", "@X", "so does an @ name"},
      {"\x8E\x99\x9A.TXT", "AOU.TXT", "cp437 upper-case letters: \xC4\xD6\xDC"},
      {"\x80\xA5.DOC", "CN.DOC", "cp437 C cedilla, N tilde"},
      {"M\xC3\xBCller.doc", "MULLER.DOC", "UTF-8 u umlaut"},
      {"Stra\xC3\x9F"
       "e.txt",
       "STRASSE.TXT", "UTF-8 sharp s is spelt SS"},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "OTCHET.TXT", "UTF-8 Cyrillic"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.txt",
       "AAAAAAAA.TXT", "cut after whole characters"},
      {"\x8E\x92\x97\x85\x92.TXT", "", "cp866 (cannot be told from cp437): a replacement"},
      {"\x83\x65\x83\x58\x83\x67.TXT", "", "Shift-JIS: a replacement"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "", "UTF-8 CJK: a replacement"},
      {"\xE9t\xE9.txt", "", "Latin-1 bytes, not UTF-8: a replacement"},
      {"caf\xC3", "", "a UTF-8 character cut short is no character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pins);
    std::string got = DosMemberName(c.member);
    EXPECT_TRUE(IsValidDosName(got)) << got;
    // Stricter than a valid DOS name: blanks and high bytes fail as well. A high byte fails
    // whether char is signed (it is negative) or unsigned (it is above 0x7F).
    for (char ch : got) EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << got;
    // An empty expectation can serve as the mark for "check the shape", since even an empty member
    // name comes out as "_" and no row needs "" as a result.
    if (*c.expected != '\0') {
      EXPECT_EQ(got, c.expected);
    } else {
      // What is left of the name (at most 3), "~" and four digits.
      size_t tilde = got.find('~');
      // Must stop the test: with npos, tilde + 1 wraps round to 0 and the digit loop below would
      // look at the start of the name. The shape adds up to at most 3 + 1 + 4 = 8 characters, a
      // full DOS base name.
      ASSERT_NE(tilde, std::string::npos) << got;
      EXPECT_LE(tilde, 3u) << got;
      for (size_t i = tilde + 1; i < tilde + 5; ++i) EXPECT_TRUE(std::isdigit(got[i])) << got;
      // The same name mapped again must give the same digits, so they have to come from the name
      // itself and not from a counter or a random source.
      EXPECT_EQ(DosMemberName(c.member), got) << "stable";
    }
  }
  // Of the pairs 83 65, 83 58 and 83 67, the second bytes are the ASCII letters 'e', 'X' and 'g';
  // upper-cased they make the EXG in front of the tilde.
  EXPECT_EQ(DosMemberName("\x83\x65\x83\x58\x83\x67.TXT").substr(0, 3), "EXG")
      << "the ASCII bytes of the name are kept";
  EXPECT_NE(DosMemberName("\x83\x65.TXT"), DosMemberName("\x83\x66.TXT"))
      << "different bytes, different digits";
}

TEST(DosNameAllocator, NamesThatClashOnlyAfterMappingStayApart) {
  // One allocator serves the whole test, and the tails depend on the order of the calls: the first
  // name to arrive keeps MULLER.TXT, the next ones take ~1 and ~2.
  DosNameAllocator names;
  EXPECT_EQ(names.Allocate("M\xC3\xBCller.txt"), "MULLER.TXT");
  EXPECT_EQ(names.Allocate("Muller.txt"), "MULLER~1.TXT");
  EXPECT_EQ(names.Allocate("M\x9Aller.txt"), "MULLER~2.TXT") << "cp437 U umlaut";
  // DosMemberName gives the same replacement for the same bytes, so here it is the allocator that
  // has to tell the two apart.
  std::string a = names.Allocate("\x83\x65.TXT");
  std::string b = names.Allocate("\x83\x65.TXT");
  EXPECT_NE(a, b) << "the same replacement twice gets a tail";
}

TEST(TerminalSafe, NoControlByteReachesTheScreen) {
  // Control bytes are replaced one for one: BEL, ESC and 0x9B, the single-byte form of ESC [, each
  // become '?'. The "[2J" and "1m" after them stay, as plain text without their introducer. The
  // literal is split because the '1' would otherwise be read as part of the hex escape.
  EXPECT_EQ(TerminalSafe("unar could not unpack BEL\a\x1B[2J\x9B"
                         "1m.TXT"),
            "unar could not unpack BEL??[2J?1m.TXT");
  EXPECT_EQ(TerminalSafe("plain text: 1 file(s)"), "plain text: 1 file(s)");
}

TEST(DosNameAllocator, ClashesGetTildeTailsWithoutRegardToCase) {
  DosNameAllocator names;
  // Reserve takes a name without handing it out, so a later "subdir" has to move aside to
  // SUBDIR~1.
  names.Reserve("SUBDIR");
  EXPECT_EQ(names.Allocate("a.txt"), "A.TXT");
  EXPECT_EQ(names.Allocate("A.TXT"), "A~1.TXT");
  EXPECT_EQ(names.Allocate("x/a.txt"), "A~2.TXT");
  EXPECT_EQ(names.Allocate("subdir"), "SUBDIR~1") << "a directory's name is taken";
  EXPECT_EQ(names.Allocate("longname1.doc"), "LONGNAME.DOC");
  EXPECT_EQ(names.Allocate("longname2.doc"), "LONGNA~1.DOC") << "tail keeps 8 characters";
  // Nine more clashes use up the tails ~2 to ~10. The next tail, ~11, is three characters long, so
  // the base shrinks from LONGNA to LONGN to stay within 8.
  for (int i = 2; i <= 10; ++i) names.Allocate("longname.doc");
  EXPECT_EQ(names.Allocate("longname.doc"), "LONGN~11.DOC");
}

TEST(DosTreeNamer, EveryComponentUniqueAndEveryPathBelowTheTarget) {
  DosTreeNamer names;
  // The second argument is false for a directory and true for a file. Nothing may take the
  // directory's name, while a file may still take the file's name.
  names.ReserveTop("OLDDIR", false);     // a directory in the target
  names.ReserveTop("README.1ST", true);  // a file there: a file may replace it
  // The rows share one namer and depend on their order. The first row makes MODULES a directory,
  // which is why the plain file "at2/modules" later becomes MODULE~1. Likewise "readme.1st/Z"
  // needs a directory and gets README~1.1ST, which leaves README.1ST free for the file two rows
  // on.
  const std::pair<const char*, const char*> cases[] = {
      {"at2/modules/hydra/HYDRA.MOD", "AT2/MODULES/HYDRA/HYDRA.MOD"},
      {"AT2/Modules/DRUMS.MOD", "AT2/MODULES/DRUMS.MOD"},  // the same directory in another case
      {"at2/modules", "AT2/MODULE~1"},                     // a file beside its namesake
      {"Long Directory One/A.TXT", "LONG_DIR/A.TXT"},
      {"Long Directory Two/A.TXT", "LONG_D~1/A.TXT"},
      {"../../etc/passwd", "ETC/PASSWD"},
      {"/abs/./olddir/X", "ABS/OLDDIR/X"},  // reserved at the top only
      {"C:/AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"olddir/Y", "OLDDIR~1/Y"},          // never merged into what was there
      {"readme.1st/Z", "README~1.1ST/Z"},  // nor into a file
      {"README.1ST", "README.1ST"},        // which a file replaces
      {"a//b", "A/B"},
      {"con/nul.txt", "CON_/NUL_.TXT"},
  };
  for (const auto& [member, path] : cases) {
    // Allocate returns the path as separate components; they are joined with '/' here just for
    // comparison. Unlike DosMemberName, which keeps the last component alone, this keeps the
    // directories and drops drive letters, "." and "..".
    EXPECT_EQ(JoinComponents(names.Allocate(member), '/'), path) << member;
  }
  // Deeper than DOS can reach: the member lands in the deepest directory
  // that fits.
  std::string deep;
  // Ten names of 7 characters and twenty of 8, slashes included, make a directory path of 230
  // characters.
  for (int i = 0; i < 30; ++i) deep += "level" + std::to_string(i) + "/";
  const std::vector<std::string> parts = names.Allocate(deep + "DEEP.TXT");
  EXPECT_EQ(parts.back(), "DEEP.TXT");
  // The 12 leaves room for the longest DOS file name: 8, a dot and 3.
  EXPECT_LE(JoinComponents(parts, '\\').size(), kMaxDosDirectoryPath + 12);
  // A second member from the same deep directory must land beside the first. The expected
  // directory is cut from the first result, so the test needs no knowledge of how many levels fit.
  EXPECT_EQ(
      JoinComponents(names.Allocate(deep + "NEXT.TXT"), '/'),
      JoinComponents(parts, '/').substr(0, JoinComponents(parts, '/').rfind('/')) + "/NEXT.TXT");
}

TEST(ArchiveIndex, PathsOfDosMadeZipsAndTheirCommentsAreRead) {
  // Backslashes stand inside a path, at the end of a name and in a name from Unix. The first
  // member alone has a comment, so the checks below can tell a member's comment from its
  // neighbour's and from the archive's.
  const std::vector<hostile::Member> members = {
      {"a\\b\\c", "data", 0, -1, false, "the member's own"},
      {"d\\e\\", ""},
      {"unix\\name", "x"},
  };
  struct Case {
    int madeBy;
    std::vector<std::string> names;  // as indexed
    std::vector<bool> directories;
  };
  const Case cases[] = {
      {0, {"a/b/c", "d/e/", "unix/name"}, {false, true, false}},
      {11, {"a/b/c", "d/e/", "unix/name"}, {false, true, false}},
      // Made on Unix a backslash is part of a name; a name ending in one is
      // still no file.
      {3, {"a\\b\\c", "d\\e\\", "unix\\name"}, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.madeBy);
    // The members and the archive comment are the same for each row; the made-by value is the one
    // thing that changes, so a difference in the indexed names can come from nothing else.
    const std::string zip = hostile::Zip(members, {c.madeBy, "BBS notice\r\n"});
    ArchiveIndex index;
    std::string why;
    ASSERT_TRUE(ReadArchiveIndex(StringSource(zip), ArchiveFormat::Zip, 0, index, why)) << why;
    // Must stop the test on a wrong count, because the loop and the comment checks below index the
    // members directly.
    ASSERT_EQ(index.members.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(index.members[i].name, c.names[i]);
      EXPECT_EQ(index.members[i].isDirectory, c.directories[i]) << c.names[i];
    }
    EXPECT_EQ(index.members[0].comment, "the member's own");
    EXPECT_EQ(index.members[2].comment, "");
    // The archive comment comes back byte for byte, line end included.
    EXPECT_EQ(index.comment, "BBS notice\r\n");
  }
}

TEST(ArchiveIndex, MagicBytesDecideBeforeAnyTool) {
  struct Case {
    std::string bytes;
    // Whether the search may go past a leading program. The same "MZ" bytes give Lzh at 102 with
    // it and None without it.
    bool behindStub;
    ArchiveFormat format;
    // Offset of the archive within the bytes. Behind the stub it is 2 for "MZ" plus 100 zero
    // bytes, 102.
    uint64_t start;
  };
  const std::string lzh = hostile::Lzh({{"A.TXT", "a"}});
  // The Lbr row is built with explicit lengths because its first byte is NUL, which would end a
  // plain string literal at once; its parts add up to 12 + 2 + 1 + 113 = 128 bytes. The last row
  // holds a method name with no header around it, which must not pass for an archive.
  const Case cases[] = {
      {hostile::Zip({{"A.TXT", "a"}}), false, ArchiveFormat::Zip, 0},
      {hostile::Arc({{"A.TXT", "a"}}), false, ArchiveFormat::Arc, 0},
      {lzh, false, ArchiveFormat::Lzh, 0},
      {hostile::Zoo({{"A.TXT", "a"}}), false, ArchiveFormat::Zoo, 0},
      {std::string("\0           ", 12) + std::string(2, '\0') + "\x01" + std::string(113, '\0'),
       false, ArchiveFormat::Lbr, 0},
      {"GAME.ARC  a game\r\nNEWS.ZIP  the news\r\n", false, ArchiveFormat::None, 0},
      {"", false, ArchiveFormat::None, 0},
      {"MZ" + std::string(100, '\0') + lzh, true, ArchiveFormat::Lzh, 102},
      {"MZ" + std::string(100, '\0') + lzh, false, ArchiveFormat::None, 0},
      {"MZ" + std::string(100, '-') + "-lh5- no header here", true, ArchiveFormat::None, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a format that is found without its start being set fails, even where
    // the right start is 0.
    uint64_t start = 99;
    EXPECT_EQ(SniffFormat(StringSource(c.bytes), c.behindStub, start), c.format) << c.bytes;
    // For None the start has no meaning and is left unchecked.
    if (c.format != ArchiveFormat::None) {
      EXPECT_EQ(start, c.start);
    }
  }
}

// Counts what is read, to show that finding a ZIP's end reads its tail only.
class CountingSource : public StringSource {
 public:
  using StringSource::StringSource;
  // Counts the bytes asked for, not those delivered, so a request reaching past the end counts in
  // full.
  bool ReadAt(uint64_t offset, size_t n, std::string& out) const override {
    read += n;
    return StringSource::ReadAt(offset, n, out);
  }
  // Mutable because ReadAt is const and still has to count.
  mutable uint64_t read = 0;
};

TEST(ArchiveIndex, AZipsEndIsFoundFromItsTailAlone) {
  CountingSource big(hostile::Zip({{"BIG.BIN", std::string(3u << 20, 'x')}}));
  EXPECT_TRUE(ZipEndRecordPresent(big));
  // 65557 is the 22 bytes of a ZIP end record plus 65535, the longest comment that may follow it.
  // Reading the 3 MiB member as well would go far past this.
  EXPECT_LE(big.read, 65557u);
  std::string zip = hostile::Zip({{"A.TXT", "a"}});
  // The end record comes last in a ZIP, so dropping one byte leaves it incomplete.
  EXPECT_FALSE(ZipEndRecordPresent(StringSource(zip.substr(0, zip.size() - 1))));
}

// One level-2 member whose header is exactly 256 bytes long (a long name).
std::string Level2WithHeaderOf256() {
  const std::string data = "level two";
  // 26 bytes come before the name's type byte; that byte and the closing two-byte size are the
  // other 3. This leaves 227 for the name, and changing a field's width below means changing this
  // sum.
  std::string name(256 - 26 - 3, 'n');
  std::string h;
  // Stored low byte first, 256 is 00 01. The header therefore begins with the same zero byte that
  // marks the end of an archive, which is the case this member is built for.
  hostile::Put16(h, 256);
  h += "-lh0-";
  // Packed and unpacked size are equal because -lh0- stores the data as it is.
  hostile::Put32(h, static_cast<uint32_t>(data.size()));
  hostile::Put32(h, static_cast<uint32_t>(data.size()));
  hostile::Put32(h, 0);  // Unix time
  h += '\x20';
  // The header level, which tells a reader that the first two bytes are one 16-bit header length.
  h += '\x02';
  hostile::Put16(h, hostile::Crc(CrcKind::Arc16, data));
  h += 'U';
  // The extended header's size counts its type byte, the 227 bytes of name and the two-byte size
  // of the next one: 230.
  hostile::Put16(h, static_cast<uint32_t>(name.size() + 3));
  h += '\x01';
  h += name;
  // A next size of zero ends the chain of extended headers; the data follows directly.
  hostile::Put16(h, 0);
  return h + data;
}

TEST(ArchiveIndex, AChainThatStopsShortOfItsEndIsDamaged) {
  const std::string lzh = hostile::Lzh({{"A.TXT", "alpha"}, {"B.TXT", "beta"}});
  struct Case {
    std::string bytes;
    bool sound;
    const char* pins;
  };
  // What follows the end marker decides: padding or text that starts no member is accepted, a
  // second archive is not. Zeroing the first byte makes the first header look like the end marker,
  // with members still behind it, so that is refused by the same rule. The level-2 row must not be
  // mistaken for this, although it too begins with a zero byte.
  const Case cases[] = {
      {lzh, true, "the whole archive"},
      {lzh + std::string(100, '\x1A'), true, "transfer padding after the end"},
      {lzh.substr(0, lzh.size() - 1), false, "no end marker"},
      {lzh.substr(0, 30), false, "cut inside the first member"},
      {lzh + "garbage", true, "bytes after the end that start no member"},
      {lzh + lzh, false, "a second archive after the end"},
      {std::string(1, '\0') + lzh.substr(1), false, "a header taken for the end"},
      {Level2WithHeaderOf256() + lzh, true, "a level-2 header whose length's low byte is 0"},
  };
  for (const Case& c : cases) {
    ArchiveIndex index;
    std::string why;
    EXPECT_EQ(ReadArchiveIndex(StringSource(c.bytes), ArchiveFormat::Lzh, 0, index, why), c.sound)
        << c.pins << ": " << why;
    if (c.sound) {
      // Two members for the rows built on the plain archive, three where the level-2 member stands
      // in front.
      EXPECT_GE(index.members.size(), 2u) << c.pins;
    }
  }
}

TEST(WithDefaultExtension, OnlyTheLastComponentCounts) {
  // An extension already there is kept even when it is not the default one. The dot in the
  // directory OLD.LZH does not count as the file's, and a drive prefix does not hide that the name
  // has none.
  EXPECT_EQ(WithDefaultExtension("GAME", ".ARC"), "GAME.ARC");
  EXPECT_EQ(WithDefaultExtension("GAME.ZIP", ".ARC"), "GAME.ZIP");
  EXPECT_EQ(WithDefaultExtension("C:\\OLD.LZH\\GAME", ".LZH"), "C:\\OLD.LZH\\GAME.LZH");
  EXPECT_EQ(WithDefaultExtension("D:GAME", ".ZOO"), "D:GAME.ZOO");
}

TEST(ProgramName, UpperCasedBaseWithoutExtension) {
  EXPECT_EQ(ProgramName("/opt/kolbex/dos/PKZIP.EXE"), "PKZIP");
  // Upper-casing comes before the extension is compared, so ".exe" is dropped in lower case as
  // well.
  EXPECT_EQ(ProgramName("lharc.exe"), "LHARC");
  EXPECT_EQ(ProgramName("Arc"), "ARC");
}

TEST(ParseArchiverCommand, TheFormsKolbexBuilds) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    Action action;
    Format format;
    const char* archive;
    std::vector<std::string> patterns;
    bool move;
  };
  // The PKZIP rows near the end turn on the step back. In "-ex -M *.*" both words count as
  // options, but the pattern right after them shows that "-M" is the archive, so the parser backs
  // up one word and move stays false. In "-m -ex -M *.*" it backs up to the second "-M", and the
  // first still sets move. "-Q" is no option at all and passes because a pattern follows it.
  const Case cases[] = {
      {"PKXARC", {"C:\\F\\GAME.ARC"}, Action::Extract, Format::Arc, "C:\\F\\GAME.ARC", {}, false},
      {"ARC", {"E", "GAME.ARC"}, Action::Extract, Format::Arc, "GAME.ARC", {}, false},
      {"ARC", {"e", "GAME"}, Action::Extract, Format::Arc, "GAME.ARC", {}, false},
      {"PAK", {"E", "GAME.PAK"}, Action::Extract, Format::Pak, "GAME.PAK", {}, false},
      {"PKUNZIP", {"GAME"}, Action::Extract, Format::Zip, "GAME.ZIP", {}, false},
      {"ZOO", {"-E", "GAME.ZOO"}, Action::Extract, Format::Zoo, "GAME.ZOO", {}, false},
      {"LHARC", {"E", "GAME.LZH"}, Action::Extract, Format::Lzh, "GAME.LZH", {}, false},
      {"LUE", {"GAME.LBR"}, Action::Extract, Format::Lbr, "GAME.LBR", {}, false},
      {"UNARJ",
       {"e", "C:\\F\\GAME.ARJ"},
       Action::Extract,
       Format::Arj,
       "C:\\F\\GAME.ARJ",
       {},
       false},
      {"UNRAR", {"E", "GAME"}, Action::Extract, Format::Rar, "GAME.RAR", {}, false},
      {"PKARC", {"m", "GAME.ARC", "*.*"}, Action::Pack, Format::Arc, "GAME.ARC", {"*.*"}, true},
      {"ARC", {"-m", "GAME", "*.*"}, Action::Pack, Format::Arc, "GAME.ARC", {"*.*"}, true},
      {"ARCA", {"GAME", "*.*"}, Action::Pack, Format::Arc, "GAME.ARC", {"*.*"}, false},
      {"PAK", {"m", "GAME", "*.*"}, Action::Pack, Format::Pak, "GAME.PAK", {"*.*"}, true},
      {"PKZIP", {"-m", "-ex", "GAME", "*.*"}, Action::Pack, Format::Zip, "GAME.ZIP", {"*.*"}, true},
      {"PKZIP",
       {"-EX", "GAME", "A*.*", "B.*"},
       Action::Pack,
       Format::Zip,
       "GAME.ZIP",
       {"A*.*", "B.*"},
       false},
      {"ZOO", {"m", "GAME", "*.*"}, Action::Pack, Format::Zoo, "GAME.ZOO", {"*.*"}, true},
      {"LHARC", {"m", "/m", "GAME", "*.*"}, Action::Pack, Format::Lzh, "GAME.LZH", {"*.*"}, true},
      {"LHARC",
       {"M", "/M", "GAME.LZH", "*.*"},
       Action::Pack,
       Format::Lzh,
       "GAME.LZH",
       {"*.*"},
       true},
      {"LHARC", {"s", "/m", "GAME"}, Action::SelfExtract, Format::Lzh, "GAME.LZH", {}, false},
      {"LHARC",
       {"s /m C:\\F\\GAME.LZH"},
       Action::SelfExtract,
       Format::Lzh,
       "C:\\F\\GAME.LZH",
       {},
       false},
      {"LHARC",
       {"E", "/FILES/GAME.LZH"},
       Action::Extract,
       Format::Lzh,
       "/FILES/GAME.LZH",
       {},
       false},
      {"PKZIP", {"-m", "GAME"}, Action::Pack, Format::Zip, "GAME.ZIP", {"*.*"}, true},
      // Uploads whose names look like options or response files are names.
      {"PKZIP", {"-m", "-ex", "-Q.ZIP", "*.*"}, Action::Pack, Format::Zip, "-Q.ZIP", {"*.*"}, true},
      {"PKZIP",
       {"-m", "-ex", "-EX.ZIP", "*.*"},
       Action::Pack,
       Format::Zip,
       "-EX.ZIP",
       {"*.*"},
       true},
      {"PKZIP", {"-m", "-ex", "@R.ZIP", "*.*"}, Action::Pack, Format::Zip, "@R.ZIP", {"*.*"}, true},
      {"PKZIP", {"-m", "-ex", "-Q", "*.*"}, Action::Pack, Format::Zip, "-Q.ZIP", {"*.*"}, true},
      {"PKZIP", {"-ex", "-M", "*.*"}, Action::Pack, Format::Zip, "-M.ZIP", {"*.*"}, false},
      {"PKZIP", {"-m", "-ex", "-M", "*.*"}, Action::Pack, Format::Zip, "-M.ZIP", {"*.*"}, true},
      {"PKARC", {"m", "-Q.ARC", "*.*"}, Action::Pack, Format::Arc, "-Q.ARC", {"*.*"}, true},
      {"ARC", {"-m", "-Q.ARC", "*.*"}, Action::Pack, Format::Arc, "-Q.ARC", {"*.*"}, true},
      {"LHARC", {"m", "/m", "-Q.LZH", "*.*"}, Action::Pack, Format::Lzh, "-Q.LZH", {"*.*"}, true},
      {"ZOO", {"m", "@Q.ZOO", "*.*"}, Action::Pack, Format::Zoo, "@Q.ZOO", {"*.*"}, true},
  };
  for (const Case& c : cases) {
    ArchiverCommand command;
    std::string error;
    std::string shown = std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]);
    // Stops at the first form refused, since the fields of a command that did not parse say
    // nothing.
    ASSERT_TRUE(ParseArchiverCommand(c.program, c.args, command, error)) << shown << ": " << error;
    EXPECT_EQ(command.action, c.action) << shown;
    EXPECT_EQ(command.format, c.format) << shown;
    EXPECT_EQ(command.archive, c.archive) << shown;
    EXPECT_EQ(command.patterns, c.patterns) << shown;
    EXPECT_EQ(command.move, c.move) << shown;
  }
}

TEST(ParseArchiverCommand, RefusesWhatItCannotDo) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // The refusals come from different places. "PKUNZIP GAME.ZIP *.TXT" gets as far as Finish, which
  // allows patterns for packing alone. "LHARC s /m" skips the switch and finds no word left for
  // the archive. "PKZIP -d GAME X" fails because "-d" is no accepted option and the word after it
  // holds no wildcard, so it cannot be an archive's name.
  const Case cases[] = {
      {"PKXARC", {}},                       // no archive
      {"PKUNZIP", {"-d", "GAME.ZIP"}},      // an option it does not know
      {"PKUNZIP", {"GAME.ZIP", "*.TXT"}},   // extracting a selection
      {"ARC", {"d", "GAME.ARC", "X"}},      // delete
      {"PKARC", {"e", "GAME.ARC"}},         // PKARC only packs
      {"LHARC", {"l", "GAME.LZH"}},         // list
      {"PKZIP", {"-d", "GAME", "X"}},       // delete
      {"LHARC", {"s", "/m"}},               // no archive after the switch
      {"UNARJ", {"a", "GAME.ARJ", "*.*"}},  // the free extractors only extract
      {"UNRAR", {"m", "GAME.RAR", "*.*"}},
      {"FOO", {"a"}},  // not one of ours
  };
  for (const Case& c : cases) {
    ArchiverCommand command;
    std::string error;
    EXPECT_FALSE(ParseArchiverCommand(c.program, c.args, command, error)) << c.program;
    // RunArchiver prints this text to the user, so a refusal has to give a reason.
    EXPECT_FALSE(error.empty()) << c.program;
  }
}

TEST(ParseLsarListing, ReadsMembersDirectoriesAndLinks) {
  const char* json = R"({
  "lsarFormatVersion": 2,
  "lsarContents": [
    {"XADFileName": "a\u00e9\/b.txt", "XADFileSize": 2009, "XADIndex": 0,
     "XADVolumes": ["x", {"y": [1, 2.5e3, null, false]}]},
    {"XADFileName": "dir", "XADIsDirectory": true, "XADIndex": 1},
    {"XADFileName": "LINK.TXT", "XADIsLink": 1, "XADFileSize": 11, "XADIndex": 2}
  ],
  "lsarFormatName": "ZIP"
})";
  std::vector<ListedMember> m;
  ASSERT_TRUE(ParseLsarListing(json, m));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].name, "a\xC3\xA9/b.txt");
  EXPECT_TRUE(m[0].sizeKnown);
  EXPECT_EQ(m[0].size, 2009u);
  EXPECT_FALSE(m[0].isDirectory || m[0].isLink);
  EXPECT_TRUE(m[1].isDirectory);
  // The directory entry gives no XADFileSize; that must show as unknown, not as a size of 0.
  EXPECT_FALSE(m[1].sizeKnown);
  EXPECT_TRUE(m[2].isLink);
  EXPECT_EQ(m[2].index, 2);
}

TEST(ParseLsarListing, RefusesWhatIsNotAListing) {
  std::vector<ListedMember> m;
  // Well-formed JSON is not enough: without lsarContents there is no listing, even though
  // lsarError is 0.
  EXPECT_FALSE(ParseLsarListing(R"({"lsarFormatVersion": 2, "lsarError": 0})", m))
      << "lsar did not recognise the archive";
  EXPECT_FALSE(ParseLsarListing(R"({"lsarContents": [{"XADFileName": "a")", m)) << "cut short";
  EXPECT_FALSE(ParseLsarListing("warning: something\n{}", m)) << "noise before the JSON";
  EXPECT_FALSE(ParseLsarListing(std::string(200, '[') + std::string(200, ']'), m))
      << "nesting without end";
}

TEST(RunTool, NoInputTimeLimitAndOutputCap) {
  // cat copies its input until the end, so an empty result that finishes shows the tool was given
  // an input already at its end. With an inherited terminal it would wait.
  ToolRun cat = RunTool({"cat"}, "/");
  EXPECT_TRUE(cat.Finished());
  EXPECT_EQ(cat.output, "") << "standard input is /dev/null";

  ToolLimits shortLimit;
  shortLimit.timeout = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's output. Ending the shell alone would leave that
  // output open for 30 seconds, and a reader waiting for its end would hang as long; the 10-second
  // bound below catches this.
  ToolRun sleeper = RunTool({"sh", "-c", "sleep 30 & sleep 30"}, "/", shortLimit);
  EXPECT_TRUE(sleeper.timedOut);
  EXPECT_FALSE(sleeper.Finished());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  ToolLimits smallCap;
  smallCap.outputCap = 1000;
  // yes writes without end, so the call returns in good time only if the cap stops the tool. The
  // output kept is cut to exactly the cap.
  ToolRun yes = RunTool({"yes"}, "/", smallCap);
  EXPECT_TRUE(yes.tooMuchOutput);
  EXPECT_EQ(yes.output.size(), 1000u);

  // A program that cannot be found is reported as not started, apart from one that ran and failed.
  ToolRun missing = RunTool({"no-such-tool-kolbex"}, "/");
  EXPECT_FALSE(missing.started);

  // $$ is the shell's own process number, so the tool itself dies by the signal, which must be
  // told apart from a plain exit code.
  ToolRun crash = RunTool({"sh", "-c", "kill -SEGV $$"}, "/");
  EXPECT_TRUE(crash.crashed);

  ToolLimits noStderr;
  noStderr.keepStderr = false;
  // Dropping the error output must leave the standard output and the exit code as they were.
  ToolRun err = RunTool({"sh", "-c", "echo out; echo err >&2; exit 3"}, "/", noStderr);
  EXPECT_EQ(err.output, "out\n");
  EXPECT_EQ(err.exitCode, 3);
}

}  // namespace
}  // namespace kolbex::bundle
