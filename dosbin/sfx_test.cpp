/*
 * Checks the bytes of the DOS stubs and the files that MakeSelfExtractor builds from them. The
 * DosStub tests follow the offsets stored in the code and the MZ header to the message and the
 * stack, and pass the message text to ExpectSafeMessage. The SfxTest cases write archives into a
 * temporary directory, call MakeSelfExtractor and look at the name, the bytes and the directory it
 * leaves. The case that packs with jlha and unpacks with lhasa is skipped without those tools.
 */
#include "dosbin/sfx.h"

#include <algorithm>
#include <sstream>

#include "dosbin/formats_test_util_posix.h"
#include "testing/temp_dir_posix.h"

namespace kolbex {
namespace {

using namespace formats_test;  // the shared helpers of the format tests

// Builds the string from a list with a known length, so zero bytes are kept; a plain literal
// converted to a string would end at the first one.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads a little-endian word: the bytes 0C 01 give 0x010C. The casts stop bytes from 80h up from
// being sign-extended where char is signed. The byte at at + 1 must exist.
unsigned Get16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// What must hold for any message: '$' ends it, and lhasa would take an LZH
// method id inside it for the archive.
void ExpectSafeMessage(const std::string& message) {
  // DOS prints a string up to the first '$', so one inside the message would cut it short.
  EXPECT_EQ(message.find('$'), std::string::npos);
  // Slides a five-byte window over the text; a message shorter than that has no window and passes.
  for (size_t i = 0; i + 5 <= message.size(); ++i) {
    std::string id = message.substr(i, 5);
    bool methodId =
        id[0] == '-' && id[4] == '-' &&
        ((id[1] == 'l' && (id[2] == 'h' || id[2] == 'z')) || (id[1] == 'p' && id[2] == 'm'));
    EXPECT_FALSE(methodId) << id;
  }
}

TEST(DosStub, ComStubCodeAndMessage) {
  std::string stub = DosStubCom();
  // Twelve bytes of code and the three that end the string make 15, so anything longer has at
  // least one character of message.
  ASSERT_GT(stub.size(), 15u);
  // The word at offset 1 is 0x010C. A .COM is loaded at 0100h, so taking that off leaves 12, the
  // first byte behind this code.
  EXPECT_EQ(stub.substr(0, 12),
            Bytes({0xBA, 0x0C, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21}));
  // DX = 0100h + file offset of the message; the string ends CR LF '$'.
  EXPECT_EQ(Get16(stub, 1) - 0x100, 12u);
  EXPECT_EQ(stub.substr(stub.size() - 3), "\r\n$");
  // Starts behind the code and leaves out only the closing '$': a stub of 40 bytes gives 27
  // characters, offsets 12 to 38.
  ExpectSafeMessage(stub.substr(12, stub.size() - 13));
}

TEST(DosStub, ExeHeaderDescribesOnlyTheStub) {
  std::string exe = DosStubExe();
  // Asserted first, so that the header fields read below lie inside the string.
  ASSERT_GE(exe.size(), 64u);
  EXPECT_EQ(exe.substr(0, 2), "MZ");
  // The header size is stored in 16-byte paragraphs, so 2 stands for 32 bytes.
  const size_t header = Get16(exe, 8) * 16;
  ASSERT_EQ(header, 32u);
  EXPECT_EQ(Get16(exe, 6), 0u);  // no relocations
  // Load module = pages and last-page bytes, less the header: exactly the stub.
  size_t pages = Get16(exe, 4), last = Get16(exe, 2);
  // A last-page count of 0 means a full page. A file of 600 bytes has 2 pages and 88 bytes in the
  // last: 512 + 88.
  size_t fileSize = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
  EXPECT_EQ(fileSize, exe.size());
  std::string image = exe.substr(header);
  // Entry CS:IP = 0:0; DS is set from CS, so DX addresses the image.
  EXPECT_EQ(Get16(exe, 20), 0u);
  EXPECT_EQ(Get16(exe, 22), 0u);
  ASSERT_EQ(image.substr(0, 2), "\x0E\x1F");  // PUSH CS / POP DS
  ASSERT_EQ(static_cast<unsigned char>(image[2]), 0xBA);
  // Two bytes and the one-byte opcode come before this word. The message follows all the code, at
  // 2 + 3 + 9 = 14, and the offset counts from the image because the header is not loaded.
  size_t msg = Get16(image, 3);
  EXPECT_EQ(image.substr(5, 9), Bytes({0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21}));
  EXPECT_EQ(msg, 14u);
  // The search starts at the message, so a code byte that happens to equal '$' is not taken for
  // its end.
  size_t dollar = image.find('$', msg);
  ASSERT_NE(dollar, std::string::npos);
  EXPECT_EQ(image.substr(dollar - 2, 2), "\r\n");
  ExpectSafeMessage(image.substr(msg, dollar - msg - 2));
  // Stack above the image, inside the extra memory the header asks for.
  size_t ss = Get16(exe, 14) * 16, sp = Get16(exe, 16), minExtra = Get16(exe, 10) * 16;
  // SS counts paragraphs from the start of the loaded image, so times 16 it compares directly with
  // the image size; a smaller value would let the stack overwrite the stub.
  EXPECT_GE(ss, image.size());
  EXPECT_GT(sp, 64u);
  // The stack top must stay within the image, rounded up to whole paragraphs, plus the extra
  // memory: an image of 50 bytes takes up 64.
  EXPECT_LE(ss + sp, (image.size() + 15) / 16 * 16 + minExtra);
}

class SfxTest : public kolbex::testing::TempDirTest {
 protected:
  // lhasa's listing: names are the last column between the dashed rules.
  std::vector<std::string> LhasaNames(const std::string& archive) {
    ToolResult r = RunTool({"lhasa", "l", archive}, root_);
    std::vector<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    int rules = 0;
    while (std::getline(in, line)) {
      // Counts the dashed rules, so that the headings above the first and the totals below the
      // second are passed over.
      if (line.rfind("----------", 0) == 0) {
        ++rules;
        continue;
      }
      if (rules == 1) names.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    // Sorted, as the expected names are, so the comparison does not depend on the order in the
    // archive.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SfxTest, ComAndExeFormsListAndExtractWithLhasa) {
  if (!HaveTool("jlha") || !HaveTool("lhasa")) GTEST_SKIP() << "jlha/lhasa not installed";
  struct Case {
    std::string base;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expectName;
  } cases[] = {
      {"GAME",
       {{"HELLO.TXT", "Hello, world.\r\n"}, {"README.DOC", SampleText(4000, 1)}},
       "GAME.COM"},
      // Incompressible data over 64 KiB: only an .EXE can carry it.
      {"BIGGAME",
       {{"DATA.BIN", Noise(90000, 2)}, {"NOTE.TXT", SampleText(3000, 3)}},
       "BIGGAME.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectName);
    std::string src = MakeDir("src-" + c.base);
    std::vector<std::string> args = {"jlha", "a", c.base + ".LZH"};
    std::vector<std::string> expected;
    for (const auto& [name, data] : c.files) {
      WriteFile(src + "/" + name, data);
      args.push_back(name);
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      expected.push_back(lower);
    }
    std::sort(expected.begin(), expected.end());
    RunTool(args, src);
    // The result of the jlha run is not looked at, so this is where a failed packing stops the
    // test.
    ASSERT_FALSE(ReadFile(src + "/" + c.base + ".LZH").empty());

    std::string out = MakeDir("sfx-" + c.base), name, error;
    ASSERT_TRUE(MakeSelfExtractor(src + "/" + c.base + ".LZH", out, name, error)) << error;
    EXPECT_EQ(name, c.expectName);
    std::string whole = ReadFile(out + "/" + name);
    std::string stub = name.ends_with(".COM") ? DosStubCom() : DosStubExe();
    // Nothing may lie between the two parts, as the extractor looks for the archive right behind
    // its own image.
    EXPECT_EQ(whole, stub + ReadFile(src + "/" + c.base + ".LZH"));
    EXPECT_EQ(Listing("sfx-" + c.base), std::vector<std::string>{name});

    std::vector<std::string> listed = LhasaNames(out + "/" + name);
    for (auto& n : listed) std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    EXPECT_EQ(listed, expected);

    std::string x = MakeDir("x-" + c.base);
    RunTool({"lhasa", "x", out + "/" + name}, x);
    for (const auto& [file, data] : c.files) {
      std::string lower = file;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      std::string got = ReadFile(x + "/" + lower);
      // Both spellings are tried because the case of the names lhasa writes is left open; no
      // packed file is empty, so an empty read means the first spelling gave nothing.
      if (got.empty()) got = ReadFile(x + "/" + file);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 90000 bytes of data.
      EXPECT_TRUE(got == data) << file;
    }
  }
}

// The .COM limit is the whole file; one byte more makes an .EXE.
TEST_F(SfxTest, ComLimitIsTheWholeFile) {
  const size_t stub = DosStubCom().size();
  struct Case {
    size_t total;
    const char* name;
  } cases[] = {{65280, "T.COM"}, {65281, "T.EXE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    // Two leading bytes and the five of the method id make the 7 taken off here, so the .COM stub
    // and this string together are exactly total bytes long.
    std::string lzh = Bytes({0x20, 0x00}) + "-lh0-" + std::string(c.total - stub - 7, 'x');
    WriteFile(Path("t.lzh"), lzh);  // base name upper-cased
    std::string out = MakeDir(std::string("o") + c.name), name, error;
    ASSERT_TRUE(MakeSelfExtractor(Path("t.lzh"), out, name, error)) << error;
    EXPECT_EQ(name, c.name);
    std::string whole = ReadFile(out + "/" + name);
    if (name == "T.COM") {
      EXPECT_EQ(whole.size(), c.total);
    }
    // Compares the end of the file only, which works for either stub length.
    EXPECT_EQ(whole.substr(whole.size() - lzh.size()), lzh);
  }
}

TEST_F(SfxTest, RefusesWhatItCannotName) {
  std::string lzh = Bytes({0x20, 0x00}) + "-lh5-" + std::string(100, '\0');
  struct Case {
    std::string file, content;
    const char* why;
  } cases[] = {
      {"NOTLZH.LZH", "PK\x03\x04 not an lzh", "no LZH header"},
      {"long archive name.lzh", lzh, "base not a DOS name"},
      {"TWO.DOTS.LZH", lzh, "base with a dot"},
      {"MISSING.LZH", "", "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The entry without content stands for a file that does not exist, so nothing is written for
    // it.
    if (!c.content.empty()) WriteFile(Path(c.file), c.content);
    // name starts with a marker value, so the check below notices if a refused call writes to it.
    std::string out = MakeDir("out"), name = "unchanged", error;
    EXPECT_FALSE(MakeSelfExtractor(Path(c.file), out, name, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(Listing("out").empty());
  }
}

}  // namespace
}  // namespace kolbex
