// Real conversions with the bundled archivers: every source type into every
// target, the archives the DOS tools made themselves, hostile and damaged
// archives. Each new archive is read back with an independent reader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "dosapi/dos_rules.h"
#include "testing/fixtures.h"
#include "testing/hostile_test_util.h"
#include "tests/e2e_util_posix.h"

namespace kolbex::e2e {
namespace {

// Puts archives into an area's IN directory, runs Kolbex on them and compares what lies there
// afterwards with what went in. MakeSource builds an archive of the fixed TestMembers and
// ConvertAndCheck converts one and reads the result back; EveryTarget joins the two over source
// types and targets, while DosMade feeds ConvertAndCheck with fixture files. The remaining tests
// pad, cut, corrupt or hand-write archives and look either for intact members or for an upload
// left as it was. An archive must be in place with kOldTime before ConvertAndCheck runs, because
// the new archive is expected to carry that same time.
constexpr int64_t kOldTime = 946684798;  // 1999-12-31 23:59:58 UTC

// What a failed comparison prints: each member's size and a hash of it.
std::map<std::string, std::string> Summary(const Members& members) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : members) {
    // std::hash is good for comparing two strings within one process, which is all this needs; its
    // values are not meant to be stored or compared between builds.
    out[name] = std::to_string(data.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(data));
  }
  return out;
}

// The result must be the same on each call: MakeSource packs one copy and the tests compare the
// archive read back with another. That is why the noise comes from a fixed seed instead of a
// random source.
Members TestMembers() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of a BBS text file.\r\n";
  // Noise that no packer shrinks, so that a stored source (LBR) still
  // passes the one-tenth size rule after packing.
  std::string binary;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    // The multiplication wraps modulo 2^32 by design. The byte is taken from the top because the
    // low bits of such a generator repeat after short periods, which a packer could exploit.
    x = x * 1103515245u + 12345u;
    binary += static_cast<char>(x >> 24);
  }
  return {{"README.TXT", text}, {"GAME.BIN", binary}, {"TINY.DOC", "x"}};
}

// Builds a source archive of the test members with the packaged tools or
// our fixture writers; rel names it inside the area.
void MakeSource(const Area& area, const std::string& type, const std::string& rel) {
  // The ASSERT_EQ checks below return from this function alone, so after a failed tool the calling
  // test still runs on. An SRC directory left behind that way is cleared by the next call in the
  // same area.
  const std::string src = area.Path("SRC");
  Sh("rm -rf " + src + " && mkdir " + src);
  std::string names;
  for (const auto& [name, data] : TestMembers()) {
    area.Write("SRC/" + name, data, kOldTime);
    // The list starts with a space, so it can be appended straight after a command's output path.
    names += " " + name;
  }
  const std::string cd = "cd " + src + " && ";
  const std::string tools = std::string(KOLBEX_BUILD_DIR) + "/tools/";
  const std::string out = area.Path(rel);
  // A PAK source is made by the same arc command as an ARC one; the two differ in the name that
  // rel gives them. The archive is built inside SRC under a plain name and then moved to its
  // place.
  if (type == "ARC" || type == "PAK") {
    ASSERT_EQ(Sh(cd + "arc a OUT.ARC" + names + " && mv OUT.ARC " + out), 0);
  } else if (type == "ZIP") {
    ASSERT_EQ(Sh(cd + "zip -q -X " + out + names), 0);
  } else if (type == "LZH") {
    ASSERT_EQ(Sh(cd + "jlha a OUT.LZH" + names + " && mv OUT.LZH " + out), 0);
  } else if (type == "ZOO") {
    ASSERT_EQ(Sh(cd + tools + "mkzoo " + out + names), 0);
  } else if (type == "LBR") {
    ASSERT_EQ(Sh(cd + tools + "mklbr " + out + names), 0);
  } else if (type == "ARJ") {
    ASSERT_EQ(Sh(cd + "arj a -y OUT.ARJ" + names + " && mv OUT.ARJ " + out), 0);
  } else if (type == "RAR") {
    // No free RAR packer exists: stored members, as RAR 2.9 writes them.
    std::vector<hostile::Member> members;
    for (const auto& [name, data] : TestMembers()) members.push_back({name, data});
    area.Write(rel, hostile::Rar(members));
  } else if (type == "COM") {
    // Two steps: jlha packs the members into SRC.LZH, then mksfx turns that into SRC.COM. The
    // commands are joined with &&, so a failure in any of them, a missing SRC.COM included,
    // reaches the assertion.
    ASSERT_EQ(Sh(cd + "jlha a1 SRC.LZH" + names + " && " + tools +
                 "mksfx SRC.LZH . && mv SRC.COM " + out),
              0);
  }
  Sh("rm -rf " + src);
  // Writes the same bytes back to set the file's time, since the tools leave the current one.
  // kOldTime has an even second because DOS file times count in steps of two seconds; an odd one
  // could not survive the conversion.
  area.Write(rel, area.Read(rel), kOldTime);
}

struct Target {
  const char* sw;
  const char* ext;  // of the new archive
};

// /P, /A and /C share the extension .ARC, so a test case is told apart by its switch and not by
// the file it makes. With the nine source types these eight targets give 72 cases.
const Target kTargets[] = {{"/P", ".ARC"}, {"/A", ".ARC"}, {"/C", ".ARC"}, {"/K", ".PAK"},
                           {"/Z", ".ZIP"}, {"/O", ".ZOO"}, {"/H", ".LZH"}, {"/X", ".COM"}};
const char* const kSources[] = {"ARC", "PAK", "ZIP", "LZH", "ZOO", "LBR", "COM", "ARJ", "RAR"};

// Converts IN/<file> with one target switch and checks the placed archive
// against `expected`.
void ConvertAndCheck(const Area& area, const std::string& file, const Target& t,
                     const Members& expected) {
  area.Write("IN/FILES.BBS", file + "  the description\r\n");
  Result r = area.Run({"D:\\IN\\" + file, t.sw, "BATCH"});
  // The base name ends at the first dot: SRC.LBR with /Z is looked for as SRC.ZIP.
  const std::string base = file.substr(0, file.find('.'));
  std::string newName = base + t.ext;
  // A self-extractor too large for a .COM program is an .EXE.
  if (std::string(t.ext) == ".COM" && !area.Exists("IN/" + newName)) newName = base + ".EXE";
  ASSERT_TRUE(area.Exists("IN/" + newName)) << file << " " << t.sw << "\n" << r.out;
  EXPECT_EQ(Summary(ReadBack(area, "IN/" + newName)), Summary(expected)) << file << " " << t.sw;
  // The new archive must take over the time of the old one, not the time of the run.
  EXPECT_EQ(area.MTime("IN/" + newName), kOldTime) << file << " " << t.sw;
  EXPECT_EQ(area.Read("IN/FILES.BBS"), newName + "  the description\r\n") << file << " " << t.sw;
  // When source and target share an extension, as with SRC.ZIP and /Z, the new archive takes the
  // old one's place under the same name, so there is no old file whose absence could be checked.
  if (newName != file) {
    EXPECT_FALSE(area.Exists("IN/" + file)) << file << " " << t.sw;
  }
  EXPECT_TRUE(area.List("WORK").empty()) << file << " " << t.sw;
}

class EveryTarget : public ::testing::TestWithParam<std::tuple<const char*, Target>> {};

TEST_P(EveryTarget, SourceConvertsWithItsMembersIntact) {
  const auto& [type, target] = GetParam();
  Area area;
  const std::string file = std::string("SRC.") + type;
  MakeSource(area, type, "IN/" + file);
  ConvertAndCheck(area, file, target, TestMembers());
}

INSTANTIATE_TEST_SUITE_P(RealArchives, EveryTarget,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(kTargets)),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so sw + 1 steps over the slash: ARC with /P becomes ARC_to_P.
                           return std::string(std::get<0>(info.param)) + "_to_" +
                                  (std::get<1>(info.param).sw + 1);
                         });

// /X unpacks a self-extracting source whatever came before it: as the first
// file of the run, and after a file whose self-extractor is over 64 KB (an
// .EXE, so the probe for its .COM fails). The filespec leaves FILES.BBS out:
// its own extractor search would set the archiver flag again.
TEST(SelfExtractorSource, XUnpacksItFirstInTheRunAndAfterALargeOne) {
  std::string noise;
  uint32_t x = 777;
  for (int i = 0; i < 90000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  struct Case {
    const char* what;
    bool largeFirst;
  };
  for (const Case& c : {Case{"first in the run", false}, Case{"after a large one", true}}) {
    SCOPED_TRACE(c.what);
    Area area;
    std::string listing;
    if (c.largeFirst) {
      Sh("mkdir " + area.Path("SRC"));
      // The 90000 bytes of noise are more than the 65536 a .COM program can hold, and zip -0
      // stores them unpacked.
      area.Write("SRC/NOISE.BIN", noise);
      ASSERT_EQ(
          Sh("cd " + area.Path("SRC") + " && zip -q -0 " + area.Path("IN/ABIG.ZIP") + " NOISE.BIN"),
          0);
      listing += "ABIG.ZIP  a large one\r\n";
    }
    // This call deletes SRC with the noise in it, so it has to come after ABIG.ZIP is made. ABIG
    // sorts before ASFX and stands first in the listing too.
    MakeSource(area, "COM", "IN/ASFX.COM");
    listing += "ASFX.COM  a self-extractor\r\n";
    area.Write("IN/FILES.BBS", listing);
    Result r = area.Run({"D:\\IN\\A*.*", "/X", "BATCH"});
    if (c.largeFirst) {
      ASSERT_TRUE(area.Exists("IN/ABIG.EXE")) << r.out;
      EXPECT_EQ(area.Read("IN/FILES.BBS").substr(0, 9), "ABIG.EXE ");
    }
    EXPECT_EQ(r.out.find("ASFX.COM: not unpacked"), std::string::npos) << r.out;
    // ASFX.COM was replaced by our own self-extractor of the same members.
    EXPECT_NE(area.Read("IN/FILES.BBS").find("ASFX.COM  a self-extractor"), std::string::npos);
    EXPECT_EQ(Summary(ReadBack(area, "IN/ASFX.COM")), Summary(TestMembers())) << r.out;
    // ASFX.COM has the same name and members before and after, so reading it back cannot tell a
    // conversion from an untouched file. The count of replaced files can.
    EXPECT_NE(r.out.find(c.largeFirst ? " 2 file(s) replaced" : " 1 file(s) replaced"),
              std::string::npos)
        << r.out;
  }
}

// Uploads that came over XMODEM: padded with Ctrl-Z to its 128-byte blocks.
// Every member is there, so the upload converts and one line counts the
// padding dropped.
TEST(XmodemPadding, EverySourceConvertsAndTheLineCountsWhatWasDropped) {
  for (const char* type : kSources) {
    SCOPED_TRACE(type);
    Area area;
    const std::string file = std::string("SRC.") + type;
    MakeSource(area, type, "IN/" + file);
    std::string bytes = area.Read("IN/" + file);
    // The padding is 1 to 128 bytes, never 0: an archive of 1000 bytes gets 24 to reach 1024, and
    // one of exactly 1024 gets a whole block of 128. So there is something to drop for any size.
    const size_t pad = 128 - bytes.size() % 128;
    area.Write("IN/" + file, bytes + std::string(pad, '\x1A'), kOldTime);
    area.Write("IN/FILES.BBS", file + "  the description\r\n");
    Result r = area.Run({"D:\\IN\\" + file, "/Z", "BATCH"});
    EXPECT_NE(r.out.find(file + ": " + std::to_string(pad) +
                         " byte(s) after the end of the archive dropped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Summary(ReadBack(area, "IN/SRC.ZIP")), Summary(TestMembers()));
  }
}

// The archives made by the DOS tools themselves.
Members FixtureMembers() {
  Members m;
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}) {
    // A file that cannot be opened gives an empty string here, not an error.
    std::ifstream in(kolbex::testing::FixtureDir() + "/" + name, std::ios::binary);
    m[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return m;
}

class DosMade : public ::testing::TestWithParam<std::tuple<const char*, Target>> {};

TEST_P(DosMade, FixtureConvertsWithItsThreeFilesIntact) {
  const auto& [fixture, target] = GetParam();
  // These come before anything is read, because a missing fixture would otherwise pass through the
  // stream below as empty data.
  KOLBEX_NEED_FIXTURE(fixture);
  KOLBEX_NEED_FIXTURE("TESTDAT1.TXT");
  Area area;
  std::ifstream in(kolbex::testing::FixtureDir() + "/" + fixture, std::ios::binary);
  area.Write(std::string("IN/") + fixture, std::string(std::istreambuf_iterator<char>(in), {}),
             kOldTime);
  ConvertAndCheck(area, fixture, target, FixtureMembers());
}

const char* const kFixtureFiles[] = {"ARC601.ARC", "PAK100.PAK", "HWSHRINK.ZIP", "HWIMPODE.ZIP",
                                     "LH113.LZH",  "LH0.LZH",    "LH5.LZH"};

INSTANTIATE_TEST_SUITE_P(Fixtures, DosMade,
                         ::testing::Combine(::testing::ValuesIn(kFixtureFiles),
                                            ::testing::ValuesIn(kTargets)),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param);
                           // The dot is not allowed in a test name: ARC601.ARC with /P becomes
                           // ARC601_ARC_to_P.
                           name[name.find('.')] = '_';
                           return name + "_to_" + (std::get<1>(info.param).sw + 1);
                         });

TEST(DosMadeFixture, ReduceZipIsGivenUpAndLeftUntouched) {
  KOLBEX_NEED_FIXTURE("HWREDUCE.ZIP");
  const std::string path = kolbex::testing::FixtureDir() + "/HWREDUCE.ZIP";
  Area area;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // The old time matters as much as the bytes: a file rewritten with identical contents would
  // still show by its changed time.
  area.Write("IN/HWREDUCE.ZIP", bytes, kOldTime);
  area.Write("IN/FILES.BBS", "HWREDUCE.ZIP  reduced\r\n");
  area.Run({"D:\\IN\\HWREDUCE.ZIP", "/H", "BATCH"});
  EXPECT_EQ(area.Read("IN/HWREDUCE.ZIP"), bytes);
  EXPECT_EQ(area.MTime("IN/HWREDUCE.ZIP"), kOldTime);
  EXPECT_FALSE(area.Exists("IN/HWREDUCE.LZH"));
  EXPECT_EQ(area.Read("IN/FILES.BBS"), "HWREDUCE.ZIP  reduced\r\n");
  EXPECT_TRUE(area.List("WORK").empty());
}

// ARJ and RAR uploads that cannot be unpacked whole, or that need another
// volume or a password, are given up with their reason and left as they were.
TEST(ArjAndRar, DamagedOrUnreadableUploadsAreGivenUpUntouched) {
  // One area serves all the cases, so each pass of the loop has to remove its upload at the end or
  // the next listing of IN would hold a stray file.
  Area area;
  Sh("mkdir " + area.Path("ARJ"));
  // The ARJ directory must exist by now, as MakeSource moves the finished archive into it. Working
  // there keeps the raw material out of IN, whose contents are compared exactly.
  MakeSource(area, "ARJ", "ARJ/GOOD.ARJ");
  const std::string arj = area.Read("ARJ/GOOD.ARJ");
  area.Write("ARJ/S.TXT", "secret text\r\n");
  // Random bytes do not shrink, so 120000 of them cannot fit into one 50K volume and arj has to go
  // on to VOLUME.A01.
  ASSERT_EQ(Sh("cd " + area.Path("ARJ") + " && arj a -y -gSECRET LOCKED.ARJ S.TXT && " +
               "head -c 120000 /dev/urandom > BIG.BIN && arj a -y -v50K VOLUME.ARJ BIG.BIN"),
            0);
  ASSERT_TRUE(area.Exists("ARJ/VOLUME.A01")) << "arj made no second volume";
  std::vector<hostile::Member> members;
  for (const auto& [name, data] : TestMembers()) members.push_back({name, data});
  std::vector<hostile::Member> badCrc = members;
  // The members come out of the map sorted by name: GAME.BIN, README.TXT, TINY.DOC. Index 1 is
  // therefore README.TXT, the name that the CRC.RAR case expects in the message.
  badCrc[1].badCrc = true;
  const std::string rar = hostile::Rar(members);
  std::string arjData = arj;
  arjData[arj.size() - 100] ^= 0x20;  // inside the last member's data
  hostile::RarOptions encrypted, volume;
  encrypted.fileFlags = 0x04;
  volume.mainFlags = 0x01;
  struct Case {
    const char* file;
    std::string bytes;
    const char* says;
  };
  // The third column is text that the run's output must contain. The RAR 5 signature ends in a
  // zero byte, so its length of 8 is given; without it the string would stop after seven.
  const Case cases[] = {
      {"DATA.ARJ", arjData, "not unpacked"},
      {"CUT.ARJ", arj.substr(0, arj.size() - 200), "not unpacked"},
      {"LOCKED.ARJ", area.Read("ARJ/LOCKED.ARJ"), "encrypted ARJ"},
      {"VOLUME.ARJ", area.Read("ARJ/VOLUME.ARJ"), "multi-volume ARJ"},
      {"CRC.RAR", hostile::Rar(badCrc), "CRC error in README.TXT"},
      {"CUT.RAR", rar.substr(0, rar.size() - 500), "RAR member data cut short"},
      {"LOCKED.RAR", hostile::Rar(members, encrypted), "encrypted RAR member"},
      {"VOLUME.RAR", hostile::Rar(members, volume), "multi-volume RAR"},
      {"RAR5.RAR", std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(100, '\0'),
       "RAR 5 archives are not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    area.Write(std::string("IN/") + c.file, c.bytes, kOldTime);
    area.Write("IN/FILES.BBS", std::string(c.file) + "  an upload\r\n");
    Result r = area.Run({std::string("D:\\IN\\") + c.file, "/Z", "BATCH"});
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(area.Read(std::string("IN/") + c.file), c.bytes);
    EXPECT_EQ(area.MTime(std::string("IN/") + c.file), kOldTime);
    std::vector<std::string> in = {c.file, "FILES.BBS"};
    // The list is compared in sorted order, and the upload's place varies: CUT.ARJ comes before
    // FILES.BBS, LOCKED.ARJ after it.
    std::sort(in.begin(), in.end());
    EXPECT_EQ(area.List("IN"), in);
    EXPECT_EQ(area.Read("IN/FILES.BBS"), std::string(c.file) + "  an upload\r\n");
    EXPECT_TRUE(area.List("WORK").empty());
    Sh("rm -f " + area.Path(std::string("IN/") + c.file));
  }
}

// Members named like the new archive (GAME.ZIP inside GAME.ZOO, converted
// with /Z) are packed like any other, under a free name.
TEST(NamedLikeTheNewArchive, TheMemberIsPackedUnderAFreeName) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the read-me.\r\n";
  // The four GAME members are equally long and differ in three letters, so if two were swapped the
  // sizes in Summary would agree and only the hashes would tell.
  const Members members = {{"GAME.ARC", "an old ARC " + text},
                           {"GAME.ZIP", "an old ZIP " + text},
                           {"GAME.LZH", "an old LZH " + text},
                           {"GAME.PAK", "an old PAK " + text},
                           {"README.TXT", text}};
  const Target targets[] = {{"/P", ".ARC"}, {"/K", ".PAK"}, {"/Z", ".ZIP"}, {"/H", ".LZH"}};
  for (const Target& t : targets) {
    Area area;
    Sh("mkdir -p " + area.Path("SRC"));
    std::string names;
    for (const auto& [name, data] : members) {
      area.Write("SRC/" + name, data, kOldTime);
      names += " " + name;
    }
    ASSERT_EQ(Sh("cd " + area.Path("SRC") + " && " + KOLBEX_BUILD_DIR + "/tools/mkzoo " +
                 area.Path("IN/GAME.ZOO") + names),
              0);
    // Gives the finished ZOO the time that ConvertAndCheck expects on the new archive.
    area.Write("IN/GAME.ZOO", area.Read("IN/GAME.ZOO"), kOldTime);
    Members expected = members;
    // With /Z the data of GAME.ZIP is expected as GAME~1.ZIP, while GAME.ARC, GAME.LZH and
    // GAME.PAK keep their names. The copy has to be made before the old entry is erased.
    expected["GAME~1" + std::string(t.ext)] = expected["GAME" + std::string(t.ext)];
    expected.erase("GAME" + std::string(t.ext));
    ConvertAndCheck(area, "GAME.ZOO", t, expected);
  }
}

TEST(Damaged, TruncatedOrBadCrcArchivesAreGivenUpUntouched) {
  struct Case {
    const char* type;
    const char* file;
    bool truncate;  // else flip a byte inside the packed data
    const char* target = "/Z";
  };
  const Case cases[] = {
      {"ZIP", "CUT.ZIP", true},
      {"ZIP", "BADCRC.ZIP", false},
      {"LZH", "CUT.LZH", true},
      {"LZH", "BADCRC.LZH", false},
      {"ARC", "CUT.ARC", true},
      {"ZOO", "BADCRC.ZOO", false},
      // /X wraps an LZH source without unpacking it first: the wrapping
      // itself must read it whole and give it up.
      {"LZH", "CUTX.LZH", true, "/X"},
      {"LZH", "BADX.LZH", false, "/X"},
  };
  for (const Case& c : cases) {
    Area area;
    MakeSource(area, c.type, std::string("IN/") + c.file);
    std::string bytes = area.Read(std::string("IN/") + c.file);
    if (c.truncate) {
      // Keeps the first two thirds: 9000 bytes become 6000. A ZIP loses its central directory this
      // way, since that stands at the end.
      bytes.resize(bytes.size() * 2 / 3);
    } else {
      // XOR with a value other than zero is certain to change the byte, and the length stays the
      // same, so the damage must be found by reading the data and not from the file's size.
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    }
    area.Write(std::string("IN/") + c.file, bytes, kOldTime);
    area.Write("IN/FILES.BBS", std::string(c.file) + "  damaged\r\n");
    area.Run({std::string("D:\\IN\\") + c.file, c.target, "BATCH"});
    EXPECT_EQ(area.Read(std::string("IN/") + c.file), bytes) << c.file;
    EXPECT_EQ(area.Read("IN/FILES.BBS"), std::string(c.file) + "  damaged\r\n") << c.file;
    std::vector<std::string> expected = {"FILES.BBS", c.file};
    std::sort(expected.begin(), expected.end());
    // Comparing the whole directory also shows that no new archive or temporary file was left
    // beside the upload.
    EXPECT_EQ(area.List("IN"), expected) << c.file;
  }
}

// A stored ZIP written by hand, so member names can be anything.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  auto crc32 = [](const std::string& d) {
    uint32_t c = 0xFFFFFFFFu;
    // The bytes are taken as unsigned char: a plain char of 0x80 or more may be negative and would
    // spread its sign over the upper 24 bits of c.
    for (unsigned char b : d) {
      c ^= b;
      // 0u - (c & 1u) is a mask: all ones when the low bit is set, so the polynomial is applied,
      // and zero when it is not. This saves a branch and a table.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto u16 = [](std::string& s, uint32_t v) {
    // ZIP stores numbers with the low byte first, whatever the machine's own order; u32 builds on
    // this by writing its low half first.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  std::string local, central;
  for (const auto& [name, data] : members) {
    // Must be taken before the header is appended, as the central entry points to where the local
    // header starts. The first member below takes 30 bytes of header, 16 of name and 3 of data, so
    // the second one's offset is 49.
    const uint32_t offset = static_cast<uint32_t>(local.size());
    const uint32_t crc = crc32(data);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t nameLen = static_cast<uint32_t>(name.size());
    u32(local, 0x04034b50);
    u16(local, 10), u16(local, 0), u16(local, 0), u16(local, 0), u16(local, 0x2821);
    // Nothing is packed, so the packed and the unpacked size are the same number. The name goes in
    // below exactly as given, with its dots, slashes and duplicates.
    u32(local, crc), u32(local, size), u32(local, size), u16(local, nameLen), u16(local, 0);
    local += name + data;
    u32(central, 0x02014b50);
    u16(central, 10), u16(central, 10), u16(central, 0), u16(central, 0), u16(central, 0),
        u16(central, 0x2821);
    u32(central, crc), u32(central, size), u32(central, size), u16(central, nameLen);
    u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0);
    u32(central, offset);
    central += name;
  }
  std::string end;
  u32(end, 0x06054b50);
  u16(end, 0), u16(end, 0), u16(end, static_cast<uint32_t>(members.size())),
      u16(end, static_cast<uint32_t>(members.size()));
  // The size of the local part doubles as the offset of the central directory. That holds only
  // while the return below puts the local part first and the central directory right behind it.
  u32(end, static_cast<uint32_t>(central.size())), u32(end, static_cast<uint32_t>(local.size()));
  u16(end, 0);
  return local + central + end;
}

TEST(Hostile, MembersWithPathsAndClashingNamesStayInsideAndNothingIsLost) {
  Area area;
  // clash.txt and CLASH.TXT are two members in the ZIP but one name under DOS, where case does not
  // count. The contents are six different words, so each member can be recognised whatever it is
  // renamed to.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"../../ESCAPE.TXT", "one"},   {"/tmp/ABSOLUTE.TXT", "two"},
      {"sub/dir/DEEP.TXT", "three"}, {"clash.txt", "four"},
      {"CLASH.TXT", "five"},         {"a very long member name.text", "six"},
  };
  // A file left in /tmp by something else would make the check after the run fail for no reason.
  unlink("/tmp/ABSOLUTE.TXT");
  area.Write("IN/EVIL.ZIP", StoredZip(members), kOldTime);
  const std::string before = area.Read("IN/EVIL.ZIP");
  area.Run({"D:\\IN\\EVIL.ZIP", "/H", "BATCH", "NOBBS"});
  // Looks beside the area, in its root and in IN, the places a climbing path could reach from
  // inside it.
  EXPECT_FALSE(area.Exists("../ESCAPE.TXT"));
  EXPECT_FALSE(area.Exists("ESCAPE.TXT"));
  EXPECT_FALSE(area.Exists("IN/ESCAPE.TXT"));
  EXPECT_NE(access("/tmp/ABSOLUTE.TXT", F_OK), 0);
  EXPECT_TRUE(area.List("WORK").empty());
  // Giving the archive up is accepted as well as converting it; what is not accepted is a half-way
  // result.
  if (!area.Exists("IN/EVIL.LZH")) {
    // Given up: the old archive stays as it was.
    EXPECT_EQ(area.Read("IN/EVIL.ZIP"), before);
    return;
  }
  // Converted: every member arrives, each under its own visible 8.3 path.
  Members got = ReadBack(area, "IN/EVIL.LZH");
  std::vector<std::string> contents;
  for (const auto& [path, data] : got) {
    contents.push_back(data);
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.find('.');
    // A name without a dot counts in full. "a very long member name.text" has 23 characters before
    // its dot and must arrive with at most 8.
    EXPECT_LE(dot == std::string::npos ? name.size() : dot, 8u) << path;
  }
  EXPECT_EQ(got.count("SUB/DIR/DEEP.TXT"), 1u);
  EXPECT_EQ(got.count("TMP/ABSOLUTE.TXT"), 1u) << "the root dropped";
  std::sort(contents.begin(), contents.end());
  // Compares contents instead of names, because the test leaves open which new names the clashing
  // and the long member get. Sorted, the six words show that none was lost, doubled or
  // overwritten.
  EXPECT_EQ(contents, (std::vector<std::string>{"five", "four", "one", "six", "three", "two"}));
}

TEST(Hostile, SymbolicLinkMembersAreNotFollowed) {
  Area area;
  area.Write("SECRET.TXT", "do not pack me");
  // zip -y stores the link itself; without it zip would follow LINK.TXT and pack the secret text
  // as an ordinary member.
  Sh("mkdir -p " + area.Path("LINKS") + " && cd " + area.Path("LINKS") + " && ln -s " +
     area.Path("SECRET.TXT") + " LINK.TXT && echo real > REAL.TXT && zip -q -y " +
     area.Path("IN/LINKED.ZIP") + " LINK.TXT REAL.TXT");
  area.Write("IN/LINKED.ZIP", area.Read("IN/LINKED.ZIP"), kOldTime);
  area.Run({"D:\\IN\\LINKED.ZIP", "/H", "BATCH", "NOBBS"});
  EXPECT_EQ(area.Read("SECRET.TXT"), "do not pack me");
  if (area.Exists("IN/LINKED.LZH")) {
    Members got = ReadBack(area, "IN/LINKED.LZH");
    // Searches under every name, since the secret text would be a leak whatever the member holding
    // it was called.
    for (const auto& [name, data] : got) EXPECT_NE(data, "do not pack me") << name;
  } else {
    EXPECT_TRUE(area.Exists("IN/LINKED.ZIP"));  // given up: the old archive stays
  }
}

}  // namespace
}  // namespace kolbex::e2e
