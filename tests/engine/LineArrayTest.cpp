// Growing arrays of lines by moving them: the lines keep their text, their
// order and their storage, whatever the order of appends and reservations.
#include "LineArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Each index gives a different text, so a line out of place, lost or doubled fails the comparison
// at the end.
wxString Line(size_t i)
{
    return wxString::Format("/some/source/dir/%05zu/file name %zu.txt\t%zu kB\tSaved", i % 97, i, i % 13);
}
}

TEST(LineArray, GrowingMovesTheLinesWithoutCopyingThem)
{
    struct Case
    {
        const char* what;
        size_t lines;
        size_t reserveEvery; // 0: only the appends make room
        size_t reserveAhead;
    };
    const Case cases[] = {
        {"appends only", 5000, 0, 0},
        {"a reservation of one more line at a time", 3000, 1, 1},
        {"large reservations now and then", 4000, 700, 2500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        wxArrayString lines;
        std::vector<const wxChar*> storage;
        size_t grown = 0;
        for (size_t i = 0; i < c.lines; ++i)
        {
            const size_t before = lines.capacity();
            // With 700 and 2500, reservations come at i = 0, 700, 1400 and so on, each for the
            // size plus 2500; with 1 and 1, each step asks for one line more than is held.
            if (c.reserveEvery > 0 && i % c.reserveEvery == 0)
                ReserveByMoving(lines, lines.size() + c.reserveAhead);
            wxString line = Line(i);
            const wxChar* text = line.wx_str();
            // Every third line is copied in and the others are moved, so both kinds are held when
            // the array grows.
            if (i % 3 == 0)
            {
                AppendLine(lines, line);
                EXPECT_EQ(Line(i), line);
                // A copied line's address is taken from the array's element, since that is the
                // storage the later growths must keep.
                storage.push_back(lines.Last().wx_str());
            }
            else
            {
                AppendMoved(lines, line);
                EXPECT_TRUE(line.empty());
                EXPECT_EQ(text, lines.Last().wx_str());
                storage.push_back(text);
            }
            if (lines.capacity() != before)
                ++grown;
        }
        EXPECT_GT(grown, 1u);
        ASSERT_EQ(c.lines, lines.size());
        for (size_t i = 0; i < c.lines; ++i)
        {
            ASSERT_EQ(Line(i), lines[i]) << i;
            // The same buffer after every growth shows that growing moved each string instead of
            // copying its text.
            ASSERT_EQ(storage[i], lines[i].wx_str()) << i;
        }
    }
}

TEST(LineArray, ReservingLessThanTheRoomChangesNothing)
{
    wxArrayString lines;
    ReserveByMoving(lines, 10);
    const size_t room = lines.capacity();
    EXPECT_GE(room, 10u);
    for (size_t i = 0; i < room; ++i)
        AppendLine(lines, Line(i));
    // Asking for exactly the room already there, with the array full, leaves the capacity as it
    // was.
    ReserveByMoving(lines, room);
    EXPECT_EQ(room, lines.capacity());
    // An emptied array grows again when asked for more room.
    lines.Empty();
    ReserveByMoving(lines, room + 1);
    EXPECT_GT(lines.capacity(), room);
    EXPECT_TRUE(lines.empty());
}
