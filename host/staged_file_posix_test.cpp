#include "host/staged_file_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testing/temp_dir_posix.h"

namespace kolbex::host {
namespace {

class StagedFileTest : public testing::TempDirTest {};

// Placed or given up, the directory ends with the target alone: the
// scratch goes either way, and the old file stays whole until the rename.
TEST_F(StagedFileTest, TheTargetChangesOnlyWhenPlaced) {
  for (bool place : {true, false}) {
    SCOPED_TRACE(place);
    Write("T.DAT", "old");
    {
      StagedFile staged(Path("T.DAT"), "new");
      ASSERT_TRUE(staged.ok()) << staged.error();
      ASSERT_TRUE(staged.Write("new bytes", 9));
      EXPECT_EQ(Read("T.DAT"), "old");
      ASSERT_TRUE(staged.Close()) << staged.error();
      if (place) {
        ASSERT_TRUE(staged.Place(true)) << staged.error();
      }
    }
    EXPECT_EQ(Read("T.DAT"), place ? "new bytes" : "old");
    EXPECT_EQ(Listing(), std::vector<std::string>{"T.DAT"});
  }
}

// The kernel's copy from a file, and read and write from a pipe, where it
// refuses; both whole, past any one buffer.
TEST_F(StagedFileTest, CopiesFromFilesAndPipes) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 23);
  Write("SRC", data);
  for (bool pipeIn : {false, true}) {
    SCOPED_TRACE(pipeIn);
    int in = -1;
    std::thread feeder;
    if (pipeIn) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      in = fds[0];
      feeder = std::thread([&data, out = fds[1]] {
        EXPECT_TRUE(WriteAll(out, data.data(), data.size()));
        close(out);
      });
    } else {
      in = open(Path("SRC").c_str(), O_RDONLY);
    }
    StagedFile staged(Path("DST"), "copy");
    CopySide side;
    EXPECT_TRUE(staged.CopyFrom(in, side)) << staged.error();
    if (feeder.joinable()) feeder.join();
    close(in);
    ASSERT_TRUE(staged.Close() && staged.Place(false)) << staged.error();
    EXPECT_EQ(Read("DST"), data);
  }
}

TEST_F(StagedFileTest, ADirectoryThatIsNotThereIsAnError) {
  StagedFile staged(Path("NO/T.DAT"), "new");
  EXPECT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), ENOENT);
  EXPECT_FALSE(staged.Write("x", 1));
  EXPECT_FALSE(staged.Place(false));
}

}  // namespace
}  // namespace kolbex::host
