// The file list: its operations and index, the list file both ways (checked
// against written-out bytes), and saving and loading a job's list.
#include "BackupCopy.h"
#include "FileInfo.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
wxDateTime Local(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), year,
                      static_cast<wxDateTime::wxDateTime_t>(hour), static_cast<wxDateTime::wxDateTime_t>(minute),
                      static_cast<wxDateTime::wxDateTime_t>(second), static_cast<wxDateTime::wxDateTime_t>(ms));
}

// 2003-10-12_10:11:12 and 2004-02-29_23:59:59, local time.
const wxDateTime kT1 = Local(2003, 10, 12, 10, 11, 12);
const wxDateTime kT2 = Local(2004, 2, 29, 23, 59, 59);
const char kS1[] = "2003-10-12_10:11:12";
const char kS2[] = "2004-02-29_23:59:59";

std::string S(const std::string& a, const std::string& b = "", const std::string& c = "", const std::string& d = "")
{
    return a + b + c + d;
}

FileInfoManager MakeList(const std::vector<FileInfo>& entries)
{
    FileInfoManager list;
    for (const FileInfo& e : entries)
        list.Add(e);
    return list;
}

std::string Describe(const FileInfoManager& list)
{
    std::string out;
    for (size_t i = 0; i < list.GetCount(); ++i)
    {
        const FileInfo& e = list[i];
        out += Utf8(e.m_name) + "|" + (e.m_time.IsValid() ? Utf8(e.m_time.Format("%Y-%m-%d_%H:%M:%S.%l")) : "-")
               + (e.m_marked ? "|m" : "") + "\n";
    }
    return out;
}

bool LocaleIsUtf8()
{
    return std::string(nl_langinfo(CODESET)) == "UTF-8";
}

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
        tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

std::string Gzip(const TempDir& dir, const std::string& bytes)
{
    const wxString path = dir / "gzip-scratch";
    gzFile gz = gzopen(Utf8(path).c_str(), "wb");
    EXPECT_NE(nullptr, gz);
    if (gz == nullptr)
        return std::string();
    if (!bytes.empty())
    {
        EXPECT_EQ(static_cast<int>(bytes.size()), gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())));
    }
    EXPECT_EQ(Z_OK, gzclose(gz));
    std::string out = ReadFile(path);
    remove(Utf8(path).c_str());
    return out;
}

std::string Gunzip(const wxString& path)
{
    gzFile gz = gzopen(Utf8(path).c_str(), "rb");
    if (gz == nullptr)
        return "<cannot open>";
    std::string out;
    char buf[4096];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return n < 0 ? "<broken>" : out;
}

// ---------------------------------------------------------------------------
// Writing: exact bytes, and the same entries read back.

struct SaveCase
{
    const char* what;
    std::vector<FileInfo> entries;
    std::string bytes;
};

TEST(FileListFormat, WritesExactBytesAndReadsThemBack)
{
    const std::vector<SaveCase> cases = {
        {"empty list is an empty file", {}, ""},
        {"top-level files only: no directory line",
         {FileInfo("/a.txt", kT1), FileInfo("/b.txt", kT2)},
         S("/a.txt\t", kS1, "\r\n") + S("/b.txt\t", kS2, "\r\n")},
        {"top-level file, then a sub-directory",
         {FileInfo("/readme.txt", kT1), FileInfo("/docs/a.doc", kT2)},
         S("/readme.txt\t", kS1, "\r\n") + "$NewPath$=/docs\r\n" + S("/a.doc\t", kS2, "\r\n")},
        {"back to the top after a sub-directory: empty directory line",
         {FileInfo("/sub/x", kT1), FileInfo("/y", kT2)},
         "$NewPath$=/sub\r\n" + S("/x\t", kS1, "\r\n") + "$NewPath$=\r\n" + S("/y\t", kS2, "\r\n")},
        {"directories differing in case are two directories",
         {FileInfo("/Dir/a", kT1), FileInfo("/dir/b", kT2)},
         "$NewPath$=/Dir\r\n" + S("/a\t", kS1, "\r\n") + "$NewPath$=/dir\r\n" + S("/b\t", kS2, "\r\n")},
        {"a directory whose entries are not adjacent gets a line each time",
         {FileInfo("/d/a", kT1), FileInfo("/d/e/b", kT1), FileInfo("/d/c", kT2)},
         "$NewPath$=/d\r\n" + S("/a\t", kS1, "\r\n") + "$NewPath$=/d/e\r\n" + S("/b\t", kS1, "\r\n")
             + "$NewPath$=/d\r\n" + S("/c\t", kS2, "\r\n")},
        {"same directory, same length: no new line",
         {FileInfo("/ab/x", kT1), FileInfo("/ab/y", kT1), FileInfo("/cd/z", kT1)},
         "$NewPath$=/ab\r\n" + S("/x\t", kS1, "\r\n") + S("/y\t", kS1, "\r\n") + "$NewPath$=/cd\r\n"
             + S("/z\t", kS1, "\r\n")},
        {"a backslash separates too",
         {FileInfo("/w\\x\\y.txt", kT1)},
         "$NewPath$=/w\\x\r\n" + S("\\y.txt\t", kS1, "\r\n")},
        {"milliseconds are dropped", {FileInfo("/m", Local(2003, 10, 12, 10, 11, 12, 999))}, S("/m\t", kS1, "\r\n")},
        {"a TAB in a name is kept", {FileInfo("/a\tb", kT1)}, S("/a\tb\t", kS1, "\r\n")},
        {"an entry without a time gets the zero date part", {FileInfo("/u", wxInvalidDateTime)},
         "/u\t0000-00-00_00:00:00\r\n"},
        {"a name without a separator", {FileInfo("plain", kT1)}, S("plain\t", kS1, "\r\n")},
        {"two entries of one name", {FileInfo("/z", kT1), FileInfo("/z", kT2)},
         S("/z\t", kS1, "\r\n") + S("/z\t", kS2, "\r\n")},
    };
    for (const SaveCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const FileInfoManager list = MakeList(c.entries);
        const wxString path = dir / "list.txt";
        ASSERT_TRUE(list.SaveList(path));
        EXPECT_EQ(c.bytes, ReadFile(path));
        EXPECT_EQ("list.txt", ListDir(dir.Path()));

        FileInfoManager back;
        EXPECT_EQ(!c.entries.empty(), back.LoadList(path));
        ASSERT_EQ(c.entries.size(), back.GetCount());
        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            EXPECT_EQ(Utf8(c.entries[i].m_name), Utf8(back[i].m_name));
            EXPECT_FALSE(back[i].m_marked);
            ASSERT_EQ(c.entries[i].m_time.IsValid(), back[i].m_time.IsValid());
            if (c.entries[i].m_time.IsValid())
            {
                EXPECT_EQ(c.entries[i].m_time.GetTicks(), back[i].m_time.GetTicks());
            }
        }
    }
}

TEST(FileListFormat, ReplacesAnExistingFile)
{
    TempDir dir;
    const wxString path = dir / "list.txt";
    WriteFile(path, "an older, longer list\r\n with more lines\r\n");
    ASSERT_TRUE(MakeList({FileInfo("/a", kT1)}).SaveList(path));
    EXPECT_EQ(S("/a\t", kS1, "\r\n"), ReadFile(path));
    EXPECT_EQ("list.txt", ListDir(dir.Path()));
}

TEST(FileListFormat, WritesLocalTime)
{
    // 2003-07-01 12:00:00 and 2003-12-01 12:00:00 UTC, in a zone with summer
    // time: two and one hours ahead.
    ScopedEnv tz("TZ", "Europe/Berlin");
    TempDir dir;
    const wxString path = dir / "list.txt";
    ASSERT_TRUE(MakeList({FileInfo("/s", wxDateTime(static_cast<time_t>(1057060800))),
                          FileInfo("/w", wxDateTime(static_cast<time_t>(1070280000)))})
                    .SaveList(path));
    EXPECT_EQ("/s\t2003-07-01_14:00:00\r\n/w\t2003-12-01_13:00:00\r\n", ReadFile(path));

    FileInfoManager back;
    ASSERT_TRUE(back.LoadList(path));
    ASSERT_EQ(2u, back.GetCount());
    EXPECT_EQ(1057060800, back[0].m_time.GetTicks());
    EXPECT_EQ(1070280000, back[1].m_time.GetTicks());
}

TEST(FileListFormat, WritesNamesInTheLocaleEncoding)
{
    if (!LocaleIsUtf8())
        GTEST_SKIP() << "the bytes below are UTF-8";
    TempDir dir;
    const wxString path = dir / "list.txt";
    ASSERT_TRUE(MakeList({FileInfo(wxString::FromUTF8("/Grüße/naïve.txt"), kT1)}).SaveList(path));
    EXPECT_EQ(S("$NewPath$=/Gr\xc3\xbc\xc3\x9f" "e\r\n/na\xc3\xafve.txt\t", kS1, "\r\n"), ReadFile(path));
    FileInfoManager back;
    ASSERT_TRUE(back.LoadList(path));
    ASSERT_EQ(1u, back.GetCount());
    EXPECT_EQ("/Grüße/naïve.txt", Utf8(back[0].m_name));
}

// ---------------------------------------------------------------------------
// Reading.

struct Expected
{
    std::string name;
    wxDateTime time;
};

struct LoadCase
{
    const char* what;
    std::string bytes;
    bool result;
    std::vector<Expected> entries;
};

TEST(FileListFormat, ReadsLines)
{
    const wxDateTime none = wxInvalidDateTime;
    const std::vector<LoadCase> cases = {
        {"empty file", "", false, {}},
        {"LF line ends read like CR LF", S("/a\t", kS1, "\n$NewPath$=/d\n/b\t", kS2) + "\n", true,
         {{"/a", kT1}, {"/d/b", kT2}}},
        {"a last line without line end counts", S("/a\t", kS1), true, {{"/a", kT1}}},
        {"empty lines are skipped", S("\r\n/a\t", kS1, "\r\n\r\n"), true, {{"/a", kT1}}},
        {"a line without TAB is an undated entry", "/no-tab\r\n", false, {{"/no-tab", none}}},
        {"directory key in other case is an entry", "$newpath$=/x\r\n", false, {{"$newpath$=/x", none}}},
        {"a blank before the key makes an entry", " $NewPath$=/x\r\n", false, {{" $NewPath$=/x", none}}},
        {"an empty directory line goes back to the top",
         S("$NewPath$=/sub\r\n/x\t", kS1, "\r\n$NewPath$=\r\n/y\t", kS2) + "\r\n", true,
         {{"/sub/x", kT1}, {"/y", kT2}}},
        {"two TABs: split at the second", S("/a\tb\t", kS1, "\r\n"), true, {{"/a\tb", kT1}}},
        {"month 13", "/m\t2003-13-01_10:11:12\r\n", true, {{"/m", none}}},
        {"February 30", "/f\t2003-02-30_10:11:12\r\n", true, {{"/f", none}}},
        {"February 29 of a common year", "/f\t2003-02-29_10:11:12\r\n", true, {{"/f", none}}},
        {"hour 24", "/h\t2003-10-12_24:00:00\r\n", true, {{"/h", none}}},
        {"minute 60", "/h\t2003-10-12_10:60:00\r\n", true, {{"/h", none}}},
        {"second 61 is a time of day", "/l\t2003-10-12_10:11:61\r\n", true, {{"/l", Local(2003, 10, 12, 10, 12, 1)}}},
        {"day 0", "/z\t2003-10-00_10:11:12\r\n", true, {{"/z", none}}},
        {"letters in a field read as 0", "/x\t2003-1x-12_10:11:12\r\n", true, {{"/x", Local(2003, 1, 12, 10, 11, 12)}}},
        {"fields read like atoi: blanks and signs", "/b\t2003- 2-+3_ 4:05:06\r\n", true,
         {{"/b", Local(2003, 2, 3, 4, 5, 6)}}},
        {"text after the time is ignored", S("/t\t", kS1, " and more\r\n"), true, {{"/t", kT1}}},
        {"a short date part gives no time", "/s\t2003-10-12_10:11:1\r\n", true, {{"/s", none}}},
        {"a date without the time gives no time", "/s\t2003-10-12\r\n", true, {{"/s", none}}},
        {"nothing after the TAB", "/e\t\r\n", true, {{"/e", none}}},
        {"year 0", "/y\t0000-01-01_00:00:00\r\n", true, {{"/y", none}}},
        {"several entries of one name all remain", S("/d\t", kS1, "\r\n/d\t", kS2) + "\r\n/d\r\n", true,
         {{"/d", kT1}, {"/d", kT2}, {"/d", none}}},
        {"a CR inside a line stays", S("/c\rr\t", kS1, "\r\n"), true, {{"/c\rr", kT1}}},
    };
    for (const LoadCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const wxString path = dir / "list.txt";
        WriteFile(path, c.bytes);
        FileInfoManager list;
        EXPECT_EQ(c.result, list.LoadList(path));
        ASSERT_EQ(c.entries.size(), list.GetCount());
        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            EXPECT_EQ(c.entries[i].name, Utf8(list[i].m_name));
            EXPECT_FALSE(list[i].m_marked);
            ASSERT_EQ(c.entries[i].time.IsValid(), list[i].m_time.IsValid());
            if (c.entries[i].time.IsValid())
            {
                EXPECT_TRUE(c.entries[i].time == list[i].m_time)
                    << Utf8(list[i].m_time.Format("%Y-%m-%d_%H:%M:%S.%l"));
            }
        }
    }
}

TEST(FileListFormat, AppendsToTheEntriesItHolds)
{
    TempDir dir;
    const wxString path = dir / "list.txt";
    WriteFile(path, S("/b\t", kS2, "\r\n"));
    FileInfoManager list = MakeList({FileInfo("/a", kT1, true), FileInfo("/b", kT1)});
    EXPECT_TRUE(list.LoadList(path));
    EXPECT_EQ(Describe(MakeList({FileInfo("/a", kT1, true), FileInfo("/b", kT1), FileInfo("/b", kT2)})),
              Describe(list));
    EXPECT_EQ(1, list.FindByName("/b"));
}

TEST(FileListFormat, UnreadableListGivesNothing)
{
    TempDir dir;
    FileInfoManager list;
    EXPECT_FALSE(list.LoadList(dir / "missing.txt"));
    // A directory opens but every read fails: no entries, and no endless
    // wait for an end of file.
    EXPECT_FALSE(list.LoadList(dir.Path()));
    EXPECT_EQ(0u, list.GetCount());
}

TEST(FileListFormat, LinesThatDoNotConvertAreLeftOut)
{
    if (!LocaleIsUtf8())
        GTEST_SKIP() << "the bytes below are invalid only in UTF-8";
    TempDir dir;
    const wxString path = dir / "list.txt";
    WriteFile(path, S("/bad\xff\t", kS1, "\r\n$NewPath$=/dir\xfe\r\n/under-bad\t", kS1) + "\r\n$NewPath$=/ok\r\n"
                        + S("/y\t", kS2, "\r\n"));
    FileInfoManager list;
    EXPECT_TRUE(list.LoadList(path));
    EXPECT_EQ(Describe(MakeList({FileInfo("/ok/y", kT2)})), Describe(list));
}

// A line longer than any entry can be (a path of the longest the system
// allows, its time and separators fit many times into 64 KiB) makes the
// whole file one that cannot be read: nothing of it is added, and the line
// is never held whole. Up to 64 KiB, without the line end, a line is read.
TEST(FileListFormat, ALineLongerThanAnyEntryMakesTheListUnreadable)
{
    constexpr size_t kLongest = 64 * 1024;
    struct Row
    {
        const char* what;
        size_t length;  // of the long entry's line, without its line end
        const char* end;
        bool readable;
    };
    const Row rows[] = {
        {"the longest line", kLongest, "\r\n", true},
        {"the longest line with LF alone", kLongest, "\n", true},
        {"the longest line, last and unterminated", kLongest, "", true},
        {"one byte more", kLongest + 1, "\r\n", false},
        {"one byte more with LF alone", kLongest + 1, "\n", false},
        {"one byte more, last and unterminated", kLongest + 1, "", false},
        {"the longest line and a CR, last and unterminated", kLongest, "\r", true},
        {"far longer", 5 * kLongest, "\r\n", false},
    };
    TempDir dir;
    for (const bool gzip : {false, true})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.what) + (gzip ? ", compressed" : ", plain"));
            const std::string name = "/" + std::string(row.length - 1 - 1 - strlen(kS1), 'n');
            const std::string text = S("/first\t", kS1, "\r\n") + name + "\t" + kS1 + row.end
                                     + (std::string(row.end).empty() || std::string(row.end) == "\r" ? "" : S("/after\t", kS2, "\r\n"));
            const wxString path = dir / (gzip ? "list.txt.GZIP" : "list.txt");
            WriteFile(path, gzip ? Gzip(dir, text) : text);

            FileInfoManager list = MakeList({FileInfo("/held", kT2, true)});
            bool unreadable = false;
            EXPECT_EQ(row.readable, list.LoadList(path, gzip, &unreadable));
            EXPECT_EQ(!row.readable, unreadable);
            std::string expected = Describe(MakeList({FileInfo("/held", kT2, true)}));
            if (row.readable)
            {
                expected += Describe(MakeList({FileInfo("/first", kT1), FileInfo(wxString::FromUTF8(name.c_str()), kT1)}));
                if (!std::string(row.end).empty() && std::string(row.end) != "\r")
                    expected += Describe(MakeList({FileInfo("/after", kT2)}));
            }
            EXPECT_EQ(expected, Describe(list));
            EXPECT_EQ(0, list.FindByName("/held"));
            EXPECT_EQ(row.readable ? 1 : -1, list.FindByName("/first"));
        }
    }
}

// ---------------------------------------------------------------------------
// Writes that fail leave nothing behind.

TEST(FileListWrite, FailsWithoutLeavingAFile)
{
    TempDir dir;
    struct Case
    {
        const char* what;
        wxString path;
        std::vector<FileInfo> entries;
    };
    const std::vector<Case> cases = {
        {"directory does not exist", dir / "missing/list.txt", {FileInfo("/a", kT1)}},
        {"a name that does not convert", dir / "list.txt",
         {FileInfo("/a", kT1), FileInfo(wxString(wxUniChar(0xD800)) + "x", kT1)}},
        {"a name holding LF", dir / "list.txt", {FileInfo("/a", kT1), FileInfo("/b\nc", kT1)}},
        {"a name holding CR", dir / "list.txt", {FileInfo("/b\rc", kT1)}},
        {"a directory holding LF", dir / "list.txt", {FileInfo("/d\n/c", kT1)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MakeList(c.entries).SaveList(c.path));
        EXPECT_EQ("", ListDir(dir.Path()));
    }
}

TEST(FileListWrite, FullMediumLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    Media media(dir / "drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString medium = media.Path();
    const wxString path = medium + "/RA_VOVIDU_2003-10-12_10-11-12.txt";
    WriteFile(path, "old list\r\n");

    FileInfoManager list;
    for (int i = 0; i < 4000; ++i)
        list.Add(FileInfo(wxString::Format("/some/rather/long/directory/name/file-%05d.dat", i), kT1));
    EXPECT_FALSE(list.SaveList(path));
    EXPECT_EQ("old list\r\n", ReadFile(path));
    EXPECT_EQ("RA_VOVIDU_2003-10-12_10-11-12.txt", ListDir(medium));
}

// ---------------------------------------------------------------------------
// Lookup, marking and updating: names compare exactly.

TEST(FileInfoManager, FindsTheFirstEntryOfExactlyThatName)
{
    const FileInfoManager list =
        MakeList({FileInfo("/Dir/a", kT1), FileInfo("/dir/b", kT1), FileInfo("/x", kT1), FileInfo("/x", kT2)});
    EXPECT_EQ(0, list.FindByName("/Dir/a"));
    EXPECT_EQ(-1, list.FindByName("/DIR/A"));
    EXPECT_EQ(-1, list.FindByName("/dir/a"));
    EXPECT_EQ(1, list.FindByName("/dir/b"));
    EXPECT_EQ(2, list.FindByName("/x"));
    EXPECT_EQ(-1, list.FindByName("/x "));
    EXPECT_EQ(-1, list.FindByName(""));
    EXPECT_EQ(-1, FileInfoManager().FindByName("/x"));
}

TEST(FileInfoManager, AddOrUpdateTakesOverTheFirstEntryOfThatName)
{
    FileInfoManager list = MakeList({FileInfo("/a.txt", kT1), FileInfo("/b", kT1), FileInfo("/b", kT1)});
    list.AddOrUpdate(FileInfo("/A.TXT", kT2, true));
    list.AddOrUpdate(FileInfo("/b", kT2, true));
    list.AddOrUpdate(FileInfo("/new", kT1, false));
    EXPECT_EQ(Describe(MakeList({FileInfo("/a.txt", kT1), FileInfo("/b", kT2, true), FileInfo("/b", kT1),
                                 FileInfo("/A.TXT", kT2, true), FileInfo("/new", kT1)})),
              Describe(list));
    EXPECT_EQ(3, list.FindByName("/A.TXT"));
}

TEST(FileInfoManager, MarkIfUnchangedComparesWholeSeconds)
{
    struct Case
    {
        const char* what;
        std::vector<FileInfo> entries;
        FileInfo walked;
        bool unchanged;
        int markedIndex;
    };
    const wxDateTime t2040 = wxDateTime(static_cast<time_t>(2207520000));  // 2039-12-15
    const wxDateTime t2050 = wxDateTime(static_cast<time_t>(2523052800));  // 2049-12-14
    const std::vector<Case> cases = {
        {"same name, same seconds", {FileInfo("/a", kT1)}, FileInfo("/a", kT1, true), true, 0},
        {"milliseconds do not count", {FileInfo("/a", kT1)}, FileInfo("/a", Local(2003, 10, 12, 10, 11, 12, 999)),
         true, 0},
        {"other seconds", {FileInfo("/a", kT1)}, FileInfo("/a", Local(2003, 10, 12, 10, 11, 13)), false, -1},
        {"other case is another file", {FileInfo("/a", kT1)}, FileInfo("/A", kT1), false, -1},
        {"first of two with other seconds, second equal", {FileInfo("/a", kT2), FileInfo("/a", kT1)},
         FileInfo("/a", kT1), true, 1},
        {"both equal: the first is marked", {FileInfo("/a", kT1), FileInfo("/a", kT1)}, FileInfo("/a", kT1), true, 0},
        {"an entry without a time never matches", {FileInfo("/a", wxInvalidDateTime)}, FileInfo("/a", kT1), false,
         -1},
        {"a walked file without a time never matches", {FileInfo("/a", wxInvalidDateTime)},
         FileInfo("/a", wxInvalidDateTime), false, -1},
        {"times after 2038 are told apart", {FileInfo("/a", t2040)}, FileInfo("/a", t2050), false, -1},
        {"times after 2038 match themselves", {FileInfo("/a", t2040)}, FileInfo("/a", t2040), true, 0},
        {"times before 1970 are told apart", {FileInfo("/a", wxDateTime(static_cast<time_t>(-300000000)))},
         FileInfo("/a", wxDateTime(static_cast<time_t>(-200000000))), false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileInfoManager list = MakeList(c.entries);
        EXPECT_EQ(c.unchanged, list.MarkIfUnchanged(c.walked));
        for (size_t i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(static_cast<int>(i) == c.markedIndex, list[i].m_marked) << i;
    }
}

TEST(FileInfoManager, MillisecondsSurviveAWriteAsUnchanged)
{
    TempDir dir;
    const FileInfo walked("/m", Local(2003, 10, 12, 10, 11, 12, 750), true);
    ASSERT_TRUE(MakeList({walked}).SaveList(dir / "l.txt"));
    FileInfoManager back;
    ASSERT_TRUE(back.LoadList(dir / "l.txt"));
    EXPECT_EQ(0, back[0].m_time.GetMillisecond());
    EXPECT_TRUE(back.MarkIfUnchanged(walked));
}

TEST(FileInfoManager, NamesDifferingInCaseStayTwoFiles)
{
    TempDir dir;
    FileInfoManager walk;
    walk.AddOrUpdate(FileInfo("/README", kT1, true));
    walk.AddOrUpdate(FileInfo("/readme", kT2, true));
    ASSERT_EQ(2u, walk.GetCount());
    ASSERT_TRUE(walk.SaveList(dir / "l.txt"));
    EXPECT_EQ(S("/README\t", kS1, "\r\n/readme\t", kS2) + "\r\n", ReadFile(dir / "l.txt"));

    FileInfoManager next;
    ASSERT_TRUE(next.LoadList(dir / "l.txt"));
    EXPECT_TRUE(next.MarkIfUnchanged(FileInfo("/README", kT1)));
    EXPECT_TRUE(next.MarkIfUnchanged(FileInfo("/readme", kT2)));
    next.RemoveUnmarked();
    EXPECT_EQ(2u, next.GetCount());

    // The restore meets both and removes both.
    next.RemoveAt(static_cast<size_t>(next.FindByName("/readme")));
    EXPECT_EQ(0, next.FindByName("/README"));
    next.RemoveAt(static_cast<size_t>(next.FindByName("/README")));
    EXPECT_TRUE(next.IsEmpty());
}

// ---------------------------------------------------------------------------
// The index stays true through removal, copying and pruning.

TEST(FileInfoManager, RemovalKeepsPositionsOfTheArray)
{
    FileInfoManager list = MakeList({FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/a", kT2),
                                     FileInfo("/c", kT1), FileInfo("/d", kT1)});
    list.RemoveAt(static_cast<size_t>(list.FindByName("/a")));
    // Still before compaction: positions are those without the removed entry.
    EXPECT_EQ(4u, list.GetCount());
    EXPECT_EQ(0, list.FindByName("/b"));
    EXPECT_EQ(1, list.FindByName("/a"));
    EXPECT_EQ(2, list.FindByName("/c"));
    // Read in place, without compacting, an entry is found at the same
    // positions.
    EXPECT_EQ("/a", list.EntryAt(1).m_name);
    EXPECT_TRUE(list.EntryAt(1).m_time == kT2);
    EXPECT_EQ("/d", list.EntryAt(3).m_name);
    list.RemoveAt(2);
    EXPECT_EQ("/d", list.EntryAt(2).m_name);
    EXPECT_EQ(-1, list.FindByName("/c"));
    EXPECT_EQ(2, list.FindByName("/d"));
    list.RemoveAt(3);  // beyond the end: nothing happens
    list.Add(FileInfo("/e", kT1));
    EXPECT_EQ(3, list.FindByName("/e"));
    list.RemoveAt(1);
    EXPECT_EQ(2, list.FindByName("/e"));
    EXPECT_EQ(Describe(MakeList({FileInfo("/b", kT1), FileInfo("/d", kT1), FileInfo("/e", kT1)})), Describe(list));
    // Several at once, the count held within the array.
    list.RemoveAt(1, 5);
    EXPECT_EQ(Describe(MakeList({FileInfo("/b", kT1)})), Describe(list));
    list.RemoveAt(0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(-1, list.FindByName("/b"));
}

TEST(FileInfoManager, CopiesAreDeepAndIndexed)
{
    FileInfoManager original = MakeList({FileInfo("/a", kT1, true), FileInfo("/b", kT2), FileInfo("/c", kT1)});
    original.RemoveAt(0);
    const FileInfoManager copy(original);
    FileInfoManager assigned = MakeList({FileInfo("/old", kT1)});
    assigned = copy;
    original.AddOrUpdate(FileInfo("/b", kT1, true));
    original.RemoveAt(static_cast<size_t>(original.FindByName("/c")));

    const std::string expected = Describe(MakeList({FileInfo("/b", kT2), FileInfo("/c", kT1)}));
    for (const FileInfoManager* list : std::vector<const FileInfoManager*>{&copy, &assigned})
    {
        EXPECT_EQ(expected, Describe(*list));
        EXPECT_EQ(-1, list->FindByName("/a"));
        EXPECT_EQ(1, list->FindByName("/c"));
        EXPECT_EQ(-1, list->FindByName("/old"));
    }
    EXPECT_EQ(Describe(MakeList({FileInfo("/b", kT1, true)})), Describe(original));
    assigned = assigned;
    EXPECT_EQ(expected, Describe(assigned));
}

TEST(FileInfoManager, RemoveUnmarkedKeepsOrderAndIndex)
{
    FileInfoManager list = MakeList({FileInfo("/a", kT1, true), FileInfo("/b", kT1), FileInfo("/c", kT1, true),
                                     FileInfo("/a", kT2), FileInfo("/d", kT1, true)});
    list.RemoveAt(static_cast<size_t>(list.FindByName("/c")));
    list.RemoveUnmarked();
    EXPECT_EQ(Describe(MakeList({FileInfo("/a", kT1, true), FileInfo("/d", kT1, true)})), Describe(list));
    EXPECT_EQ(1, list.FindByName("/d"));
    EXPECT_EQ(-1, list.FindByName("/b"));
    EXPECT_FALSE(list.MarkIfUnchanged(FileInfo("/a", kT2)));
}

// A walk meets the files in the order of the list it left last time, and
// meeting the next entry is the quick case; every case must still mark the
// first entry of that name, and only an entry that is still in the list.
TEST(FileInfoManager, MarkIfUnchangedInWalkOrderMarksTheRightEntry)
{
    struct Case
    {
        const char* what;
        std::vector<FileInfo> list;
        int removed; // position removed before the walk, -1: none
        std::vector<FileInfo> walk;
        std::vector<bool> unchanged;
        std::vector<FileInfo> kept; // after RemoveUnmarked
    };
    const std::vector<Case> cases = {
        {"in list order, one changed",
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/c", kT1)},
         -1,
         {FileInfo("/a", kT1), FileInfo("/b", kT2), FileInfo("/c", kT1)},
         {true, false, true},
         {FileInfo("/a", kT1, true), FileInfo("/c", kT1, true)}},
        {"out of order and a new file",
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/c", kT1)},
         -1,
         {FileInfo("/c", kT1), FileInfo("/new", kT1), FileInfo("/a", kT1), FileInfo("/b", kT1)},
         {true, false, true, true},
         {FileInfo("/a", kT1, true), FileInfo("/b", kT1, true), FileInfo("/c", kT1, true)}},
        {"a name listed twice: the first entry is marked, not the next one",
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/a", kT1)},
         -1,
         {FileInfo("/b", kT1), FileInfo("/a", kT1)},
         {true, true},
         {FileInfo("/a", kT1, true), FileInfo("/b", kT1, true)}},
        {"the next entry was removed",
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/c", kT1)},
         1,
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/c", kT1)},
         {true, false, true},
         {FileInfo("/a", kT1, true), FileInfo("/c", kT1, true)}},
        {"no time on either side",
         {FileInfo("/a", kT1), FileInfo("/b", wxInvalidDateTime), FileInfo("/c", kT1)},
         -1,
         {FileInfo("/a", kT1), FileInfo("/b", kT1), FileInfo("/c", wxInvalidDateTime)},
         {true, false, false},
         {FileInfo("/a", kT1, true)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileInfoManager list = MakeList(c.list);
        if (c.removed >= 0)
            list.RemoveAt(static_cast<size_t>(c.removed));
        for (size_t i = 0; i < c.walk.size(); ++i)
            EXPECT_EQ(c.unchanged[i], list.MarkIfUnchanged(c.walk[i])) << i;
        list.RemoveUnmarked();
        EXPECT_EQ(Describe(MakeList(c.kept)), Describe(list));
    }
}

// The list against a plain array searched from the front, over a long run
// of mixed operations on few names (many duplicates, collisions, removals
// that stay pending across other operations).
TEST(FileInfoManager, AgreesWithALinearScanOverMixedOperations)
{
    struct Model
    {
        std::vector<FileInfo> items;
        int Find(const wxString& name) const
        {
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].m_name == name)
                    return static_cast<int>(i);
            return -1;
        }
    };
    std::mt19937 random(7);
    std::vector<wxString> names;
    for (int i = 0; i < 30; ++i)
    {
        names.push_back(wxString::Format("/n%d", i));
        names.push_back(wxString::Format("/N%d", i));
    }
    const std::vector<wxDateTime> times = {kT1, kT2, wxInvalidDateTime, Local(2003, 10, 12, 10, 11, 12, 500)};

    FileInfoManager list;
    Model model;
    for (int step = 0; step < 30000; ++step)
    {
        SCOPED_TRACE(step);
        const wxString& name = names[random() % names.size()];
        const FileInfo info(name, times[random() % times.size()], random() % 2 == 0);
        switch (random() % 20)
        {
        case 0: case 1: case 2: case 3:
            list.Add(info);
            model.items.push_back(info);
            break;
        case 4: case 5: case 6: {
            list.AddOrUpdate(info);
            const int i = model.Find(name);
            if (i < 0)
                model.items.push_back(info);
            else
                model.items[static_cast<size_t>(i)] = info;
            break;
        }
        case 7: case 8: {
            bool expected = false;
            for (FileInfo& e : model.items)
            {
                if (e.m_name == name && e.m_time.IsValid() && info.m_time.IsValid()
                    && e.m_time.GetTicks() == info.m_time.GetTicks())
                {
                    e.m_marked = true;
                    expected = true;
                    break;
                }
            }
            ASSERT_EQ(expected, list.MarkIfUnchanged(info));
            break;
        }
        case 9: case 10: case 11: case 12: case 13: {
            const int i = list.FindByName(name);
            ASSERT_EQ(model.Find(name), i);
            if (i >= 0)
            {
                list.RemoveAt(static_cast<size_t>(i));
                model.items.erase(model.items.begin() + i);
            }
            break;
        }
        case 14: {
            const size_t at = random() % (model.items.size() + 2);
            const size_t count = 1 + random() % 3;
            list.RemoveAt(at, count);
            if (at < model.items.size())
                model.items.erase(model.items.begin() + static_cast<long>(at),
                                  model.items.begin() + static_cast<long>(std::min(at + count, model.items.size())));
            break;
        }
        case 15:
            if (random() % 8 == 0)
            {
                list.RemoveUnmarked();
                model.items.erase(std::remove_if(model.items.begin(), model.items.end(),
                                                 [](const FileInfo& e) { return !e.m_marked; }),
                                  model.items.end());
            }
            break;
        case 16:
            if (random() % 4 == 0)
            {
                const FileInfoManager copy(list);
                list = copy;
            }
            break;
        case 17:
            if (random() % 50 == 0)
            {
                list.Empty();
                model.items.clear();
            }
            break;
        default:
            if (random() % 5 == 0)
            {
                ASSERT_EQ(model.items.size(), list.GetCount());
                for (size_t i = 0; i < model.items.size(); ++i)
                {
                    ASSERT_EQ(model.items[i].m_name, list[i].m_name) << i;
                    ASSERT_EQ(model.items[i].m_marked, list[i].m_marked) << i;
                    ASSERT_EQ(model.items[i].m_time.IsValid(), list[i].m_time.IsValid()) << i;
                    if (model.items[i].m_time.IsValid())
                    {
                        ASSERT_TRUE(model.items[i].m_time == list[i].m_time) << i;
                    }
                }
            }
            break;
        }
        ASSERT_EQ(model.items.size(), list.GetCount());
        for (const wxString& n : names)
            ASSERT_EQ(model.Find(n), list.FindByName(n)) << Utf8(n);
    }
}

// ---------------------------------------------------------------------------
// A job's list: saved beside its folder, loaded from the newest folder.

class FileListJob : public testing::Test
{
protected:
    FileListJob() : m_tmp("TMPDIR", Utf8(m_scratch.Path())) {}

    // The job's temporary files go to the system's temporary directory,
    // which is a directory of its own here: it must be empty after each call.
    std::string Leftovers() const { return ListDir(m_scratch.Path()); }

    TempDir m_scratch;
    TempDir m_backupDir;
    ScopedEnv m_tmp;
};

const std::string kJobList = "$NewPath$=/docs\r\n" + S("/a.doc\t", kS1, "\r\n") + "$NewPath$=\r\n" + S("/b\t", kS2, "\r\n");

TEST_F(FileListJob, SavesThePlainList)
{
    BackupCopy job(OVERWRITE_NEWER, false);
    job.m_fileList = MakeList({FileInfo("/docs/a.doc", kT1, true), FileInfo("/b", kT2, true)});
    const wxString folder = m_backupDir / "RA_VOVIDU_2003-10-12_10-11-12";
    ASSERT_TRUE(job.SaveFileList(folder));
    EXPECT_EQ(kJobList, ReadFile(folder + ".txt"));
    EXPECT_EQ("RA_VOVIDU_2003-10-12_10-11-12.txt", ListDir(m_backupDir.Path()));
    EXPECT_EQ("", Leftovers());
}

TEST_F(FileListJob, SavesOnlyTheCompressedListWhenCompressing)
{
    BackupCopy job(OVERWRITE_NEWER, true);
    job.m_fileList = MakeList({FileInfo("/docs/a.doc", kT1, true), FileInfo("/b", kT2, true)});
    const wxString folder = m_backupDir / "RA_VOVIDU_2003-10-12_10-11-12";
    ASSERT_TRUE(job.SaveFileList(folder));
    EXPECT_EQ("RA_VOVIDU_2003-10-12_10-11-12.txt.GZIP", ListDir(m_backupDir.Path()));
    EXPECT_EQ(kJobList, Gunzip(folder + ".txt.GZIP"));
    // The same bytes as the gzip library writes by default.
    EXPECT_EQ(Gzip(m_scratch, kJobList), ReadFile(folder + ".txt.GZIP"));
    EXPECT_EQ("", Leftovers());
}

TEST_F(FileListJob, FailedSaveLeavesNoFile)
{
    // Names that do not compress much, so the compressed list does not fit
    // either.
    std::mt19937 random(3);
    FileInfoManager entries;
    for (int i = 0; i < 6000; ++i)
        entries.Add(FileInfo(wxString::Format("/d/%08x%08x%08x%08x", static_cast<unsigned>(random()),
                                              static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                                              static_cast<unsigned>(random())),
                             kT1, true));
    Media media(m_backupDir / "drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString medium = media.Path();
    // The media's own stores lie in the temporary directory too.
    const std::string before = Leftovers();
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        BackupCopy job(OVERWRITE_NEWER, zlib);
        job.m_fileList = entries;
        EXPECT_FALSE(job.SaveFileList(medium + "/RA_VOVIDU_2003-10-12_10-11-12"));
        EXPECT_EQ("", ListDir(medium));
        EXPECT_EQ(before, Leftovers());
        EXPECT_EQ("Could not write the file list '" + Utf8(medium) + "/RA_VOVIDU_2003-10-12_10-11-12.txt"
                      + (zlib ? ".GZIP" : "") + "' !",
                  Utf8(job.m_message));
        // Once taken for a list that cannot be written at all: a list
        // without room on its medium goes whole onto the next medium, like a
        // file without room.
        EXPECT_FALSE(job.m_listNotWritten);
    }
    // A list that cannot be written for another cause is said as what it
    // is, so that it is not taken for a full medium.
    BackupCopy job(OVERWRITE_NEWER, true);
    job.m_fileList = entries;
    EXPECT_FALSE(job.SaveFileList(m_backupDir / "missing/RA_VOVIDU_2003-10-12_10-11-12"));
    EXPECT_TRUE(job.m_listNotWritten);
    EXPECT_EQ(before, Leftovers());
}

namespace
{
// A gzip stream of `size` bytes: unit over and over, the last one cut at
// `size`. (Unused, like the helpers below, where the sanitizer skips the
// tests that need them.)
[[maybe_unused]] std::string GzipOf(const std::string& unit, size_t size)
{
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY));
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    for (size_t done = 0; done <= size; done += unit.size())
    {
        const bool last = done + unit.size() >= size;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(unit.data()));
        stream.avail_in = static_cast<uInt>(last ? size - done : unit.size());
        do
        {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// The address space this process takes now, from the kernel's record.
[[maybe_unused]] size_t AddressSpaceInUse()
{
    const std::string status = ReadFile("/proc/self/status");
    const size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : static_cast<size_t>(std::strtoull(status.c_str() + at + 7, nullptr, 10)) * 1024;
}

// The refusals of a list that LoadInChild tells apart.
[[maybe_unused]] const char kUnreadable[] = " could not be read ! This is not a complete backup.";
[[maybe_unused]] const char kNoMemory[] = "Not enough memory for the file list ";

// Loads the newest list of the backup folder for a job of that kind in a
// child process whose address space is limited to `limit` bytes, so that the
// limit and a failure stay there. The child's exit status: 0 when the list
// was refused with a message that holds `refusal` (entries 0), or loaded
// with that many entries; 1 to 3 for other outcomes, 4 when an exception
// escaped. A child that died of a signal gives 128 plus the signal.
[[maybe_unused]] int LoadInChild(const wxString& folder, int jobCode, rlim_t limit, size_t entries,
                                 const char* refusal = kUnreadable)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        const struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(10);
        // Nothing of the child may return into the test program.
        try
        {
            BackupCopy job(OVERWRITE_NEWER, false);
            job.m_job = jobCode;
            job.m_backups.Add(folder);
            const bool loaded = job.LoadLastFileList();
            if (loaded != (entries > 0))
                _exit(1);
            if (job.m_fileListLoaded != (entries > 0) || job.m_fileList.GetCount() != entries)
                _exit(2);
            const bool asking = entries == 0 && (jobCode == JOB_RESTORE || jobCode == JOB_FIND_FILE);
            if (asking != job.m_message.Contains(refusal))
                _exit(3);
            // A refusal for memory says that the list needs more than
            // there is.
            unsigned long needed = 0, room = 0;
            if (asking && refusal == kNoMemory &&
                (sscanf(job.m_message.AfterFirst('\n').utf8_str(), "It needs %lu MB, %lu MB are free.", &needed,
                        &room) != 2 ||
                 needed <= room))
                _exit(3);
        }
        catch (...)
        {
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
}

// A small list that expands to one line of hundreds of megabytes, and a
// plain one of a gigabyte without a line end, are refused as lists that
// cannot be read, within 64 MiB more address space than the process has:
// memory stays bounded by the longest line an entry can have.
TEST_F(FileListJob, AListBombIsRefusedWithinBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space far beyond any limit";
#else
    constexpr size_t kBomb = size_t(256) << 20;
    const wxString plainDir = m_backupDir / "plain";
    const wxString gzipDir = m_backupDir / "compressed";
    const wxString folder = "/RA_VOVIDU_2004-01-01_00-00-00";
    WriteFile(plainDir + folder + ".txt", "");
    ASSERT_EQ(0, truncate(Utf8(plainDir + folder + ".txt").c_str(), static_cast<off_t>(4 * kBomb)));
    const std::string bomb = GzipOf(std::string(1 << 20, 'b'), kBomb);
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    WriteFile(gzipDir + folder + ".txt.GZIP", bomb);

    const rlim_t limit = AddressSpaceInUse() + (size_t(64) << 20);
    for (const wxString& dir : {plainDir, gzipDir})
    {
        for (const int jobCode : {JOB_RESTORE, JOB_BACKUP})
        {
            SCOPED_TRACE(Utf8(dir) + ", job " + std::to_string(jobCode));
            // 4: it ran out of memory; above 128: it died of a signal.
            EXPECT_EQ(0, LoadInChild(dir + folder, jobCode, limit, 0));
        }
    }
    EXPECT_EQ("", Leftovers());
#endif
}

// Twenty million short entries, a list file of about a megabyte once
// compressed, under a 2.5 GB limit of the address space: more than a job can
// hold beside its work (a restore that finds none of them gives each a
// report line). Backup, restore and search refuse it once it outgrows that
// room and without running out of memory later, saying that memory is
// short, not that the backup is incomplete: the list itself is whole. A
// real list of two million files loads whole under the same limit.
TEST_F(FileListJob, AListTooLargeToHoldIsRefusedUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space far beyond any limit";
#else
    const std::string line = "/x\t2004-01-01_00:00:00\r\n";
    std::string unit;
    for (int i = 0; i < 40000; ++i)
        unit += line;
    const std::string huge = GzipOf(unit, 20000000 * line.size());
    EXPECT_LT(huge.size(), size_t(2) << 20);
    constexpr size_t kReal = 2000000;
    std::string real;
    for (size_t i = 0; i < kReal; ++i)
        real += "$NewPath$=/tree/d" + std::to_string(i / 100) + "\r\n/file " + std::to_string(i) + ".txt\t" + kS1 + "\r\n";
    const wxString folder = "/RA_VOVIDU_2004-01-01_00-00-00";
    WriteFile(m_backupDir / "huge" + folder + ".txt.GZIP", huge);
    WriteFile(m_backupDir / "real" + folder + ".txt.GZIP", GzipOf(real, real.size()));
    real.clear();
    real.shrink_to_fit();

    const struct
    {
        const char* dir;
        size_t entries;
    } cases[] = {{"huge", 0}, {"real", kReal}};
    for (const auto& list : cases)
    {
        for (const int jobCode : {JOB_BACKUP, JOB_RESTORE, JOB_FIND_FILE})
        {
            SCOPED_TRACE(std::string(list.dir) + ", job " + std::to_string(jobCode));
            EXPECT_EQ(0, LoadInChild(m_backupDir / list.dir + folder, jobCode, rlim_t(2560) << 20, list.entries,
                                     kNoMemory));
        }
    }
    EXPECT_EQ("", Leftovers());
#endif
}

// The restore of a backup whose list holds a million files (about 400 MB
// of entries, more than a quarter of the room), in a run of this test
// program of its own whose address space is limited to 1.5 GB, as on a
// small machine: the list is taken, the three
// files the backup holds come back, and every other entry is named as not
// found. The run is this test itself, told by kMillionListDir where its
// backup is.
constexpr char kMillionListDir[] = "QS_MILLION_LIST_DIR";

TEST_F(FileListJob, AMillionFileListRestoresUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space far beyond any limit";
#else
    constexpr size_t kEntries = 1000000;
    const char* const stored[] = {"album-0000/IMG_0000000.jpg", "album-5000/IMG_0500000.jpg",
                                  "album-9999/IMG_0999999.jpg"};
    const char* childDir = getenv(kMillionListDir);
    if (childDir != nullptr)
    {
        const wxString dir = wxString::FromUTF8(childDir);
        auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, dir + "/target", dir + "/backup");
        ASSERT_TRUE(job->PrepareJob(true, false, false)) << Utf8(job->m_message);
        ASSERT_EQ(kEntries, job->m_fileList.GetCount());
        RunJob(*job);
        for (const char* name : stored)
            EXPECT_EQ(name, ReadFile(dir + "/target/home/someone/Pictures/holidays in 2019/" + name));
        EXPECT_EQ(kEntries, job->m_report.GetCount());
        EXPECT_TRUE(job->m_message.EndsWith("Files of the list that were not restored: 999997 !"))
            << Utf8(job->m_message);
        return;
    }

    const wxString backup = m_backupDir / "backup";
    const wxString folder = backup + "/RA_VOVIDU_2004-01-01_00-00-00";
    std::string list;
    for (size_t i = 0; i < kEntries; ++i)
    {
        char line[96];
        if (i % 100 == 0)
        {
            snprintf(line, sizeof line, "$NewPath$=/home/someone/Pictures/holidays in 2019/album-%04zu\r\n", i / 100);
            list += line;
        }
        snprintf(line, sizeof line, "/IMG_%07zu.jpg\t%s\r\n", i, kS1);
        list += line;
    }
    WriteFile(folder + ".txt.GZIP", GzipOf(list, list.size()));
    list.clear();
    list.shrink_to_fit();
    for (const char* name : stored)
    {
        WriteFile(folder + "/home/someone/Pictures/holidays in 2019/" + name, name);
        SetMTime(folder + "/home/someone/Pictures/holidays in 2019/" + name, kT1.GetTicks());
    }
    auto logged = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, true, m_backupDir / "target", backup);
    ASSERT_TRUE(logged->WriteLogFile(backup + "/backup.txt"));

    // Everything the new run needs is made before the fork.
    const std::string self = "/proc/self/exe";
    const std::string filter =
        std::string("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
        testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.push_back(*entry);
    environment.push_back(std::string(kMillionListDir) + "=" + Utf8(m_backupDir.Path()));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string argv0 = "engine_tests";
    char* argv[] = {&argv0[0], const_cast<char*>(filter.c_str()), nullptr};
    const struct rlimit limit = {rlim_t(1536) << 20, rlim_t(1536) << 20};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (setrlimit(RLIMIT_AS, &limit) == 0)
            execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the run ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the restore failed in its run under the limit";
#endif
}

// The list is written beside its folder, compressed on the way: a full
// temporary directory of the system does not matter.
TEST_F(FileListJob, AFullTemporaryDirectoryDoesNotStopTheList)
{
    Media full(m_scratch / "tmp", 1, 16 * 1024);
    QS_SKIP_UNLESS_MEDIA(full);
    full.Insert(1);
    WriteFile(full / "filler", std::string(static_cast<size_t>(full.FreeBytes()), 'f'));
    ASSERT_EQ(0, full.FreeBytes());
    ScopedEnv tmp("TMPDIR", Utf8(full.Path()));
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        BackupCopy job(OVERWRITE_NEWER, zlib);
        job.m_fileList = MakeList({FileInfo("/docs/a.doc", kT1, true), FileInfo("/b", kT2, true)});
        const wxString folder = m_backupDir / (zlib ? "RA_VOVIDU_2003-10-12_10-11-13" : "RA_VOVIDU_2003-10-12_10-11-12");
        ASSERT_TRUE(job.SaveFileList(folder)) << Utf8(job.m_message);
        EXPECT_EQ(zlib ? Gzip(m_backupDir, kJobList) : kJobList, ReadFile(folder + (zlib ? ".txt.GZIP" : ".txt")));
        EXPECT_EQ("filler", ListDir(full.Path()));
        EXPECT_FALSE(job.m_listNotWritten);
    }
    EXPECT_EQ("RA_VOVIDU_2003-10-12_10-11-12.txt RA_VOVIDU_2003-10-12_10-11-13.txt.GZIP", ListDir(m_backupDir.Path()));
}

TEST_F(FileListJob, LoadLastFileList)
{
    const std::string plain = S("/p\t", kS1, "\r\n");
    const std::string gz = Gzip(m_scratch, S("/g\t", kS2, "\r\n"));
    const std::string cut = gz.substr(0, gz.size() / 2);
    const std::string tooLong = plain + "/" + std::string(64 * 1024, 'x') + "\r\n";
    const std::string plainEntries = "/p|2003-10-12_10:11:12.000\n";
    const std::string gzEntries = "/g|2004-02-29_23:59:59.000\n";
    enum Message
    {
        KEEP,
        NO_BACKUPS,
        NOT_FOUND,
        UNREADABLE,
        PLAIN_UNREADABLE
    };
    struct Case
    {
        const char* what;
        std::vector<int> jobs;
        bool noBackups;
        std::string newestTxt, newestGz, olderTxt;  // "-" for no file
        bool result;
        bool loaded;
        Message message;
        std::string entries;
    };
    const std::vector<int> all = {JOB_BACKUP, JOB_SIZE_EVALUATION, JOB_RESTORE, JOB_FIND_FILE};
    const std::vector<int> asking = {JOB_RESTORE, JOB_FIND_FILE};
    const std::vector<int> quiet = {JOB_BACKUP, JOB_SIZE_EVALUATION};
    const std::vector<Case> cases = {
        {"no backups, asking jobs", asking, true, "-", "-", "-", false, false, NO_BACKUPS, ""},
        {"no backups, backup and evaluation", quiet, true, "-", "-", "-", false, false, KEEP, ""},
        {"plain list", all, false, plain, "-", "-", true, true, KEEP, plainEntries},
        {"compressed list", all, false, "-", gz, "-", true, true, KEEP, gzEntries},
        {"the plain list wins over the compressed one", all, false, plain, gz, "-", true, true, KEEP, plainEntries},
        {"empty list", all, false, "", "-", "-", true, false, KEEP, ""},
        {"undated entries only", all, false, "/x\r\n", "-", "-", true, false, KEEP, "/x|-\n"},
        {"newest without list, older with one: asking jobs", asking, false, "-", "-", plain, false, false, NOT_FOUND,
         ""},
        {"newest without list, older with one: backup", quiet, false, "-", "-", plain, false, false, KEEP, ""},
        {"compressed list cut short: asking jobs", asking, false, "-", cut, "-", false, false, UNREADABLE, ""},
        {"compressed list cut short: backup", quiet, false, "-", cut, "-", false, false, KEEP, ""},
        {"a line longer than any entry: asking jobs", asking, false, tooLong, "-", "-", false, false,
         PLAIN_UNREADABLE, ""},
        {"a line longer than any entry: backup", quiet, false, tooLong, "-", "-", false, false, KEEP, ""},
        {"compressed, a line longer than any entry: asking jobs", asking, false, "-", Gzip(m_scratch, tooLong), "-",
         false, false, UNREADABLE, ""},
        {"compressed, a line longer than any entry: backup", quiet, false, "-", Gzip(m_scratch, tooLong), "-", false,
         false, KEEP, ""},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        for (const int jobCode : c.jobs)
        {
            SCOPED_TRACE(std::string(c.what) + ", job " + std::to_string(jobCode));
            const wxString dir = m_backupDir / wxString::Format("row%d", ++row);
            const wxString newest = dir + "/RA_VOVIDU_2004-01-01_00-00-00";
            const wxString older = dir + "/RA_VOVIDU_2003-01-01_00-00-00";
            mkdir(Utf8(dir).c_str(), 0777);
            if (c.newestTxt != "-")
                WriteFile(newest + ".txt", c.newestTxt);
            if (c.newestGz != "-")
                WriteFile(newest + ".txt.GZIP", c.newestGz);
            if (c.olderTxt != "-")
                WriteFile(older + ".txt", c.olderTxt);

            BackupCopy job(OVERWRITE_NEWER, false);
            job.m_job = jobCode;
            job.m_fileListLoaded = true;
            job.m_message = "keep";
            if (!c.noBackups)
            {
                job.m_backups.Add(newest);
                job.m_backups.Add(older);
            }
            EXPECT_EQ(c.result, job.LoadLastFileList());
            EXPECT_EQ(c.loaded, job.m_fileListLoaded);
            // The job does not compress: the list missing is the plain one,
            // and the message names that, not the ".txt.GZIP" name.
            const std::string messages[] = {
                "keep", "No backups available !",
                Utf8(newest) + ".txt not found ! This is not a complete backup.\nPlease choose another one.",
                Utf8(newest) + ".txt.GZIP could not be read ! This is not a complete backup.\nPlease choose another one.",
                Utf8(newest) + ".txt could not be read ! This is not a complete backup.\nPlease choose another one."};
            EXPECT_EQ(messages[c.message], Utf8(job.m_message));
            EXPECT_EQ(c.entries, Describe(job.m_fileList));
            EXPECT_EQ("", Leftovers());
        }
    }
}
}
