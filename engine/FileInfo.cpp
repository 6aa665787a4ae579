// The entries of a job's file list and their index.
//
// Layout of the index: one open-addressing slot (linear probing, at most half
// the slots used) per distinct name holds the first and last entry of that
// name; m_next chains the entries of one name in array order. A lookup
// therefore finds the first entry of a name in constant time on average, and
// several entries of one name are visited in array order.
//
// RemoveAt does not close the gap at once: the entry is flagged, unlinked
// from the index and counted in a binary indexed tree, so that positions seen
// by callers (FindByName's result, RemoveAt's argument, GetCount) stay those
// of the array without the removed entries. Any other read compacts the
// array first, in one linear pass.
#include "FileInfo.h"

#include <wx/arrimpl.cpp>

#include <string_view>

WX_DEFINE_OBJARRAY(FileInfoArray);

static_assert(wxUSE_UNICODE_WCHAR, "names are hashed as wide character strings");

bool FileNamesEqual(const wxString& a, const wxString& b)
{
    return a.length() == b.length() && a == b;
}

namespace
{
constexpr size_t kMinSlots = 16;

size_t LowBit(size_t i)
{
    return i & (~i + 1);
}

// Whole seconds of a time, rounded down, so that a time before 1970 gives the
// second its local date and time shows.
int64_t WholeSeconds(const wxDateTime& time)
{
    const int64_t ms = time.GetValue().GetValue();
    return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}
}

FileInfoManager::FileInfoManager(const FileInfoManager& other) : FileInfoArray()
{
    *this = other;
}

FileInfoManager& FileInfoManager::operator=(const FileInfoManager& other)
{
    if (this == &other)
        return *this;
    other.Compact();
    FileInfoArray::operator=(other);
    // Same entries in the same order: the other list's index is this one's.
    m_slots = other.m_slots;
    m_names = other.m_names;
    m_next = other.m_next;
    m_listedSpan = other.m_listedSpan;
    m_removed.clear();
    m_removedTree.clear();
    m_removedCount = 0;
    m_guess = 0;
    return *this;
}

uint32_t FileInfoManager::Hash(const wxString& name)
{
    const size_t h = std::hash<std::wstring_view>()(std::wstring_view(name.wx_str(), name.length()));
    return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
}

size_t FileInfoManager::FindSlot(const wxString& name, uint32_t hash) const
{
    if (m_slots.empty())
        return m_slots.size();
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
    {
        const Slot& slot = m_slots[i];
        if (slot.m_head == 0)
            return m_slots.size();
        if (slot.m_hash == hash && FileNamesEqual(RawAt(slot.m_head - 1).m_name, name))
            return i;
    }
}

void FileInfoManager::Grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? kMinSlots : old.size() * 2, Slot{0, 0, 0});
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old)
    {
        if (slot.m_head == 0)
            continue;
        size_t i = slot.m_hash & mask;
        while (m_slots[i].m_head != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void FileInfoManager::IndexAppend(size_t raw)
{
    const uint32_t id = static_cast<uint32_t>(raw + 1);
    const wxString& name = RawAt(raw).m_name;
    const uint32_t hash = Hash(name);
    size_t i = FindSlot(name, hash);
    if (i < m_slots.size())
    {
        Slot& slot = m_slots[i];
        m_next[slot.m_tail - 1] = id;
        slot.m_tail = id;
        return;
    }
    if ((m_names + 1) * 2 > m_slots.size())
        Grow();
    const size_t mask = m_slots.size() - 1;
    for (i = hash & mask; m_slots[i].m_head != 0; i = (i + 1) & mask)
    {
    }
    m_slots[i] = Slot{id, id, hash};
    ++m_names;
}

void FileInfoManager::IndexUnlink(size_t raw)
{
    const uint32_t id = static_cast<uint32_t>(raw + 1);
    const wxString& name = RawAt(raw).m_name;
    size_t i = FindSlot(name, Hash(name));
    if (i >= m_slots.size())
        return;
    Slot& slot = m_slots[i];
    if (slot.m_head != id)
    {
        uint32_t before = slot.m_head;
        while (before != 0 && m_next[before - 1] != id)
            before = m_next[before - 1];
        if (before == 0)
            return;
        m_next[before - 1] = m_next[raw];
        if (slot.m_tail == id)
            slot.m_tail = before;
        m_next[raw] = 0;
        return;
    }
    slot.m_head = m_next[raw];
    m_next[raw] = 0;
    if (slot.m_head != 0)
        return;

    // The name's last entry went: free the slot and move later slots of the
    // probe run back so that no lookup stops early.
    const size_t mask = m_slots.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; m_slots[j].m_head != 0; j = (j + 1) & mask)
    {
        const size_t home = m_slots[j].m_hash & mask;
        const bool homeInRange = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (homeInRange)
            continue;
        m_slots[hole] = m_slots[j];
        hole = j;
    }
    m_slots[hole] = Slot{0, 0, 0};
    --m_names;
}

void FileInfoManager::RebuildIndex()
{
    const size_t count = RawCount();
    size_t slots = kMinSlots;
    while (slots < count * 2)
        slots *= 2;
    m_slots.assign(count == 0 ? 0 : slots, Slot{0, 0, 0});
    m_names = 0;
    m_next.assign(count, 0);
    for (size_t raw = 0; raw < count; ++raw)
        IndexAppend(raw);
}

void FileInfoManager::Append(const FileInfo& info)
{
    Append(new FileInfo(info));
}

void FileInfoManager::Append(FileInfo* info)
{
    FileInfoArray::Add(info);
    const size_t raw = RawCount() - 1;
    m_next.push_back(0);
    if (m_removedCount > 0)
    {
        // Extend the tree by one unflagged entry: its node covers the raw
        // indices (n - lowbit(n), n], of which only the earlier ones count.
        m_removed.push_back(false);
        const size_t n = raw + 1;
        size_t sum = 0;
        for (size_t i = n - 1; i > n - LowBit(n); i -= LowBit(i))
            sum += m_removedTree[i];
        m_removedTree.push_back(static_cast<uint32_t>(sum));
    }
    IndexAppend(raw);
}

template <typename Keep> bool FileInfoManager::Retain(Keep keep)
{
    const size_t count = RawCount();
    // Most runs keep every entry: then nothing is allocated or changed.
    size_t first = 0;
    while (first < count && keep(first))
        ++first;
    if (first == count)
        return false;
    std::vector<FileInfo*> kept;
    kept.reserve(count);
    for (size_t raw = 0; raw < count; ++raw)
    {
        if (raw < first || keep(raw))
            kept.push_back(&RawAt(raw));
    }
    // Take every pointer out from the end (no element moves), delete the
    // dropped entries and put the kept ones back in order. The array keeps
    // its capacity, so putting back allocates nothing.
    for (size_t raw = count; raw-- > 0;)
    {
        const bool stays = keep(raw);
        FileInfo* const info = FileInfoArray::Detach(raw);
        if (!stays)
            delete info;
    }
    for (FileInfo* info : kept)
        FileInfoArray::Add(static_cast<const FileInfo*>(info));
    return true;
}

void FileInfoManager::Compact() const
{
    if (m_removedCount == 0)
        return;
    // Only a list that RemoveAt has changed gets here, and that list is no
    // constant object.
    FileInfoManager& self = const_cast<FileInfoManager&>(*this);
    self.Retain([&self](size_t raw) { return !self.m_removed[raw]; });
    self.m_removed.clear();
    self.m_removedTree.clear();
    self.m_removedCount = 0;
    self.RebuildIndex();
}

void FileInfoManager::Truncate(size_t count)
{
    Compact();
    if (RawCount() <= count)
        return;
    // Taken from the end, so nothing moves and nothing is allocated: this
    // also undoes a load that ran out of memory. The room of the dropped
    // entries goes back as well.
    while (RawCount() > count)
        delete FileInfoArray::Detach(RawCount() - 1);
    FileInfoArray::Shrink();
    RebuildIndex();
    m_slots.shrink_to_fit();
    m_next.shrink_to_fit();
}

size_t FileInfoManager::PositionOf(size_t raw) const
{
    if (m_removedCount == 0)
        return raw;
    size_t removedBefore = 0;
    for (size_t i = raw; i > 0; i -= LowBit(i))
        removedBefore += m_removedTree[i];
    return raw - removedBefore;
}

size_t FileInfoManager::RawIndexOf(size_t position) const
{
    if (m_removedCount == 0)
        return position;
    // Descend the tree to the smallest prefix holding position + 1 entries
    // that are still there.
    const size_t n = RawCount();
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    size_t prefix = 0;
    size_t wanted = position + 1;
    for (; step > 0; step /= 2)
    {
        const size_t next = prefix + step;
        if (next <= n)
        {
            const size_t present = step - m_removedTree[next];
            if (present < wanted)
            {
                prefix = next;
                wanted -= present;
            }
        }
    }
    return prefix;
}

int FileInfoManager::FindByName(const wxString& name) const
{
    const size_t i = FindSlot(name, Hash(name));
    if (i >= m_slots.size())
        return -1;
    return static_cast<int>(PositionOf(m_slots[i].m_head - 1));
}

bool FileInfoManager::MarkIfUnchanged(const FileInfo& info)
{
    // An unknown time on either side never matches.
    if (!info.m_time.IsValid())
        return false;
    const int64_t seconds = WholeSeconds(info.m_time);
    // A walk meets the files in the order of the list it wrote last time:
    // the entry after the one found before is tried first. It is the entry
    // of that name when no name has two entries.
    const size_t guess = m_guess;
    if (guess < RawCount() && m_names == GetCount() && !(m_removedCount > 0 && m_removed[guess]) &&
        FileNamesEqual(RawAt(guess).m_name, info.m_name))
    {
        m_guess = guess + 1;
        FileInfo& entry = RawAt(guess);
        if (!entry.m_time.IsValid() || WholeSeconds(entry.m_time) != seconds)
            return false;
        entry.m_marked = true;
        return true;
    }
    const size_t i = FindSlot(info.m_name, Hash(info.m_name));
    if (i >= m_slots.size())
        return false;
    m_guess = m_slots[i].m_head;
    for (uint32_t id = m_slots[i].m_head; id != 0; id = m_next[id - 1])
    {
        FileInfo& entry = RawAt(id - 1);
        if (entry.m_time.IsValid() && WholeSeconds(entry.m_time) == seconds)
        {
            entry.m_marked = true;
            return true;
        }
    }
    return false;
}

void FileInfoManager::AddOrUpdate(const FileInfo& info)
{
    const size_t i = FindSlot(info.m_name, Hash(info.m_name));
    if (i >= m_slots.size())
    {
        Append(info);
        return;
    }
    // Names compare exactly, so taking over the name changes nothing the
    // index depends on.
    FileInfo& entry = RawAt(m_slots[i].m_head - 1);
    entry.m_name = info.m_name;
    entry.m_time = info.m_time;
    entry.m_marked = info.m_marked;
}

void FileInfoManager::RemoveUnmarked()
{
    const bool pending = m_removedCount > 0;
    const bool changed =
        Retain([this, pending](size_t raw) { return !(pending && m_removed[raw]) && RawAt(raw).m_marked; });
    m_removed.clear();
    m_removedTree.clear();
    m_removedCount = 0;
    // With every entry kept, the index is still true.
    if (changed)
        RebuildIndex();
}

void FileInfoManager::Add(const FileInfo& info, size_t copies)
{
    for (size_t i = 0; i < copies; ++i)
        Append(info);
}

void FileInfoManager::RemoveAt(size_t index, size_t count)
{
    const size_t present = GetCount();
    if (index >= present)
        return;
    if (count > present - index)
        count = present - index;
    if (count == 0)
        return;
    if (m_removedCount == 0)
    {
        m_removed.assign(RawCount(), false);
        m_removedTree.assign(RawCount() + 1, 0);
    }
    for (size_t k = 0; k < count; ++k)
    {
        // Removing one entry moves the following ones up by one position,
        // so every round removes the entry now at index.
        const size_t raw = RawIndexOf(index);
        IndexUnlink(raw);
        m_removed[raw] = true;
        for (size_t i = raw + 1; i < m_removedTree.size(); i += LowBit(i))
            ++m_removedTree[i];
        ++m_removedCount;
    }
    if (m_removedCount == RawCount())
        Empty();
}

void FileInfoManager::Empty()
{
    FileInfoArray::Empty();
    std::vector<Slot>().swap(m_slots);
    m_names = 0;
    std::vector<uint32_t>().swap(m_next);
    std::vector<bool>().swap(m_removed);
    std::vector<uint32_t>().swap(m_removedTree);
    m_removedCount = 0;
    m_listedSpan = SecondSpan();
}

size_t FileInfoManager::GetCount() const
{
    return RawCount() - m_removedCount;
}

const FileInfo& FileInfoManager::operator[](size_t index) const
{
    Compact();
    return RawAt(index);
}
