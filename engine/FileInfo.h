// The file list of a job: one FileInfo per file of the source tree, held in
// an owning object array. FileInfoManager adds lookup, marking and the list
// file format; it keeps a hash index from name to entries so that every
// lookup of a walked file costs constant time on average, while the results
// stay those of a scan in array order.
#pragma once

#include <wx/datetime.h>
#include <wx/dynarray.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

// One entry: source-relative name, modification time (invalid when unknown),
// and a mark set when the current backup walk has seen the file.
struct FileInfo
{
    FileInfo() : m_marked(false) {}
    FileInfo(const wxString& name, const wxDateTime& time, bool marked = false)
        : m_name(name), m_time(time), m_marked(marked) {}

    wxString m_name;
    wxDateTime m_time;
    bool m_marked;
};

WX_DECLARE_OBJARRAY(FileInfo, FileInfoArray);

// A span of whole seconds since the epoch, both ends included; empty unless
// set.
struct SecondSpan
{
    int64_t m_from = 1;
    int64_t m_to = 0;
    bool Holds(int64_t seconds) const { return seconds >= m_from && seconds <= m_to; }
};

// Names compare exactly (letter case counts): on this platform README and
// readme are two files.
bool FileNamesEqual(const wxString& a, const wxString& b);

// The local date and time that a list writes for time; empty for no time.
// A copy carries an entry's listed time when this text of its time is the
// text of the entry's: in an hour that the end of summer time repeats, the
// text reads back as either of its two times (the C library takes the one
// of the zone offset it met last), but both times write the same text.
wxString ListedTextOf(const wxDateTime& time);
// The same for a file dated seconds (whole seconds since the epoch); empty
// when the toolkit has no time for seconds.
wxString ListedTextOf(int64_t seconds);

class FileInfoManager : public FileInfoArray
{
public:
    FileInfoManager() = default;
    FileInfoManager(const FileInfoManager& other);
    FileInfoManager& operator=(const FileInfoManager& other);

    // Index of the first entry of that name, -1 when there is none.
    int FindByName(const wxString& name) const;
    // True when an entry of that name has the same time in whole seconds;
    // the first such entry is marked.
    bool MarkIfUnchanged(const FileInfo& info);
    // The first entry of that name takes name, time and mark of info;
    // without one, a copy of info is appended.
    void AddOrUpdate(const FileInfo& info);
    // Deletes every entry whose mark is not set.
    void RemoveUnmarked();
    // Appends the entries of a list file (with gzip, of a gzip-compressed
    // one); true when a line carried a TAB. A file that cannot be read to
    // its end (it cannot be opened, a read fails, its gzip stream is damaged
    // or a line is longer than any entry can be) adds nothing and gives
    // false, with *unreadable set when given. A list that the process
    // cannot hold beside a job's work is refused the same way, and *memory,
    // when given, then says so and how much it would take.
    struct MemoryRefusal
    {
        bool m_refused = false;
        uint64_t m_needed = 0; // bytes the list and the job's reserve take
        uint64_t m_room = 0;   // bytes the process could take
    };
    bool LoadList(const wxString& path, bool gzip = false, bool* unreadable = nullptr,
                  MemoryRefusal* memory = nullptr);
    // The seconds in which the backup run that wrote the loaded list ran,
    // from its start to the moment it wrote the list: a file listed with a
    // time among them may have changed after that run read it, within the
    // same second, so its listed time does not show it unchanged. Copied
    // with the list; emptied with it.
    SecondSpan m_listedSpan;

    // Writes all entries as a list file (with compress, gzip-compressed);
    // true when every write succeeded. The file is written beside its name
    // and renamed into place, so a failed write leaves no file behind.
    // *error, when given, receives the system's error code of a failed write
    // (0 when no call of the system failed).
    bool SaveList(const wxString& path, bool compress = false, int* error = nullptr) const;

    // The array members that change or read the entries, hidden so that the
    // index stays true. RemoveAt makes the entry invisible to FindByName at
    // once; the array is compacted before anything else reads it.
    void Add(const FileInfo& info, size_t copies = 1);
    void RemoveAt(size_t index, size_t count = 1);
    void Empty();
    void Clear() { Empty(); }
    size_t GetCount() const;
    size_t Count() const { return GetCount(); }
    size_t size() const { return GetCount(); }
    bool IsEmpty() const { return GetCount() == 0; }
    // Entries are read-only here: a name changed in place would escape the
    // index. Marks and times change through the operations above.
    const FileInfo& operator[](size_t index) const;
    const FileInfo& Item(size_t index) const { return (*this)[index]; }
    // The entry at a position, read in place: unlike operator[] it leaves
    // the removed entries in the array, so a walk that looks entries up and
    // removes them one by one never compacts the whole array in between.
    const FileInfo& EntryAt(size_t index) const { return RawAt(RawIndexOf(index)); }
    const FileInfo& Last() const { return (*this)[GetCount() - 1]; }

private:
    // The other array members that change or find entries by position stay
    // out of reach, so that nothing bypasses the index.
    using FileInfoArray::Detach;
    using FileInfoArray::Index;
    using FileInfoArray::Insert;
    using FileInfoArray::Sort;
    using FileInfoArray::empty;
    using FileInfoArray::push_back;

    // One slot per distinct name: the first and last entry of that name
    // (entry index + 1, 0 = free slot) and the name's hash.
    struct Slot
    {
        uint32_t m_head;
        uint32_t m_tail;
        uint32_t m_hash;
    };

    size_t RawCount() const { return FileInfoArray::GetCount(); }
    FileInfo& RawAt(size_t raw) const { return FileInfoArray::operator[](raw); }
    static uint32_t Hash(const wxString& name);
    // Slot of that name, or m_slots.size() when the name has no entry.
    size_t FindSlot(const wxString& name, uint32_t hash) const;
    void IndexAppend(size_t raw);
    void IndexUnlink(size_t raw);
    void Grow();
    void RebuildIndex();
    void Append(const FileInfo& info);
    // Appends an entry made on the heap; the array owns it from here on.
    void Append(FileInfo* info);
    // Keeps, in order, the entries for which keep(raw index) is true and
    // deletes the others; true when any was deleted. The index is left as
    // it was: the caller rebuilds it when something changed.
    template <typename Keep> bool Retain(Keep keep);
    // Drops the entries removed by RemoveAt from the array.
    void Compact() const;
    // Deletes the entries from position count on (the array compacted).
    void Truncate(size_t count);
    // Raw index of the entry at a position / position of a raw index while
    // removed entries are still in the array.
    size_t RawIndexOf(size_t position) const;
    size_t PositionOf(size_t raw) const;

    std::vector<Slot> m_slots;
    size_t m_names = 0;
    // Per entry: the next entry of the same name (entry index + 1, 0 = none).
    std::vector<uint32_t> m_next;
    // Entries removed by RemoveAt but still in the array: a flag per entry
    // and a binary indexed tree of the flags, so positions and raw indices
    // convert in logarithmic time until the array is compacted.
    std::vector<bool> m_removed;
    std::vector<uint32_t> m_removedTree;
    size_t m_removedCount = 0;
    // The raw index that MarkIfUnchanged tries first: the one after the
    // entry it found last. Only a guess, checked before it is used.
    size_t m_guess = 0;
};
