// The exFAT media that the removable-media tests rely on behave as the
// sticks users have: names folded together, every file 0777, data kept
// across insertions, and a medium that goes away or fails mid-use.
#include "TestSupport.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(ExfatMedia, BehaveAsAStickDoes)
{
    TempDir dir;
    Media sticks(dir / "drive", 2, 16 << 20, MediaKind::Exfat, 128 * 1024);
    QS_SKIP_UNLESS_MEDIA(sticks);

    sticks.Insert(1);
    WriteFile(sticks / "Data.bin", "upper");
    EXPECT_EQ("upper", ReadFile(sticks / "data.bin")) << "names differing in case are one name";
    struct stat st;
    ASSERT_EQ(0, stat(Utf8(sticks / "Data.bin").c_str(), &st));
    EXPECT_EQ(0777u, st.st_mode & 07777);
    EXPECT_NE(0, mkdir(Utf8(sticks / "Q&A: misc").c_str(), 0755)) << "a name exFAT refuses";
    const int64_t free1 = sticks.FreeBytes();
    EXPECT_GT(free1, 0);

    sticks.Insert(2);
    EXPECT_FALSE(FileExistsAt(sticks / "Data.bin"));
    sticks.Insert(1);
    EXPECT_EQ("upper", ReadFile(sticks / "Data.bin")) << "a medium keeps its data";

    sticks.Eject();
    EXPECT_EQ("", ListDir(sticks.Path())) << "an ejected medium leaves an empty directory";

    sticks.Insert(2, Media::Mount::ReadOnly);
    errno = 0;
    EXPECT_LT(open(Utf8(sticks / "x").c_str(), O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_EQ(EROFS, errno);

    sticks.Insert(1);
    sticks.BreakDriver();
    errno = 0;
    EXPECT_NE(0, stat(Utf8(sticks / "Data.bin").c_str(), &st));
    EXPECT_EQ(ENOTCONN, errno);
    sticks.Insert(1);
    EXPECT_EQ("upper", ReadFile(sticks / "Data.bin")) << "a failed medium comes back when inserted again";
}
