#include <gtest/gtest.h>

#include "BackupCopy.h"

TEST(AppendPath, JoinsAsTheTableSays)
{
    struct Row
    {
        const char* base;
        const char* part;
        const char* expected;
    };
    const Row rows[] = {
        {"D:/Backup/", "RA_VOVIDU_2003-10-12_14-05-09", "D:/Backup/RA_VOVIDU_2003-10-12_14-05-09"},
        {"", "a.txt", "/a.txt"},
        {"/sub", "a.txt", "/sub/a.txt"},
        {"C:/data", "/sub/a.txt", "C:/data/sub/a.txt"},
        {"C:/", "", "C:"},
        {"C:/data//", "a", "C:/data//a"},
        {"", "", ""},
        // These three rows changed when the backslash stopped being a
        // separator: on this platform it is an ordinary character of a name,
        // so it is neither dropped at the end of base nor taken for one at
        // the start of part (they used to give "D:\Backup/x", "/base\x" and
        // "/base/x").
        {"D:\\Backup\\", "x", "D:\\Backup\\/x"},
        {"/base", "\\x", "/base/\\x"},
        {"/base\\", "/x", "/base\\/x"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string("base '") + row.base + "' part '" + row.part + "'");
        EXPECT_EQ(wxString(row.expected), AppendPath(row.base, row.part));
    }
}
