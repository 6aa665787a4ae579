/*
 * Checks, row by row over a table of paths, the directory and name that DirectoryOf and NameOf
 * split each path into, then that IsPathSeparator accepts '/' and rejects a backslash.
 */
#include <gtest/gtest.h>

#include "PathUtils.h"

#include <string>

TEST(PathUtils, SplitsAsTheTableSays)
{
    struct Row
    {
        std::string path;
        std::string directory;
        std::string name;
    };
    // Four segments of 1 + 250 characters make 1004, so the rows below reach 1004 + 1 + 18 = 1023,
    // then 1024 and 1025 characters.
    const std::string longDir = "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" + std::string(250, 'f')
                                + "/" + std::string(250, 'g');
    // Only the last slash splits: "/a//b" keeps "/a/", a path without one has an empty directory,
    // and a lone root stays "/".
    const Row rows[] = {
        {"/a/b.txt", "/a", "b.txt"},
        {"/a.txt", "/", "a.txt"},
        {"/", "/", ""},
        {"a.txt", "", "a.txt"},
        {"", "", ""},
        {"a/", "a", ""},
        {"/a//b", "/a/", "b"},
        // A backslash is an ordinary character of a name.
        {"/trail\\/a.txt", "/trail\\", "a.txt"},
        {"/dir/\\lead.txt", "/dir", "\\lead.txt"},
        {"/back\\slash", "/", "back\\slash"},
        {"C:\\data\\a.txt", "", "C:\\data\\a.txt"},
        // Any length: 1023, 1024 and 1025 characters and far beyond.
        {longDir.substr(0, 1004) + "/" + std::string(18, 'n'), longDir.substr(0, 1004), std::string(18, 'n')},
        {longDir.substr(0, 1004) + "/" + std::string(19, 'n'), longDir.substr(0, 1004), std::string(19, 'n')},
        {longDir.substr(0, 1004) + "/" + std::string(20, 'n'), longDir.substr(0, 1004), std::string(20, 'n')},
        {longDir + longDir + longDir + "/x", longDir + longDir + longDir, "x"},
    };
    for (const Row& row : rows)
    {
        // Only the first 60 characters are shown, so the long rows keep the failure message short
        // while their size still tells them apart.
        SCOPED_TRACE("path '" + row.path.substr(0, 60) + "' of " + std::to_string(row.path.size()) + " characters");
        EXPECT_EQ(wxString(row.directory), DirectoryOf(wxString(row.path)));
        EXPECT_EQ(wxString(row.name), NameOf(wxString(row.path)));
    }
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_FALSE(IsPathSeparator('\\'));
}
