#include "TextFile.h"

#include "TextCodec.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SafeTextWriter::SafeTextWriter(const wxString& path)
{
    if (!ToEightBit(path, m_target) || m_target.empty())
        return;
    const size_t slash = m_target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    m_temp = dir + ".qs-XXXXXX";
    const int fd = mkstemp(&m_temp[0]);
    if (fd < 0)
    {
        m_temp.clear();
        return;
    }
    // mkstemp creates the file for the owner alone; give it the mode a newly
    // created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr)
    {
        close(fd);
        unlink(m_temp.c_str());
        m_temp.clear();
        return;
    }
    m_ok = true;
}

SafeTextWriter::~SafeTextWriter()
{
    Discard();
}

void SafeTextWriter::Discard()
{
    if (m_file != nullptr)
    {
        fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty())
    {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_ok = false;
}

bool SafeTextWriter::WriteLine(const wxString& line)
{
    std::string bytes;
    if (!ToEightBit(line, bytes))
        m_ok = false;
    return IsOk() && WriteRawLine(bytes);
}

bool SafeTextWriter::WriteRawLine(const std::string& bytes)
{
    if (!IsOk())
        return false;
    if ((!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        || fwrite("\r\n", 1, 2, m_file) != 2)
        m_ok = false;
    return m_ok;
}

bool SafeTextWriter::Commit()
{
    if (!IsOk())
    {
        Discard();
        return false;
    }
    bool ok = fflush(m_file) == 0 && !ferror(m_file) && fsync(fileno(m_file)) == 0;
    ok = (fclose(m_file) == 0) && ok;
    m_file = nullptr;
    if (ok && rename(m_temp.c_str(), m_target.c_str()) == 0)
    {
        m_temp.clear();
        m_ok = false;
        return true;
    }
    Discard();
    return false;
}

TextLineReader::TextLineReader(const wxString& path)
{
    std::string name;
    if (ToEightBit(path, name) && !name.empty())
        m_file = fopen(name.c_str(), "rb");
}

TextLineReader::~TextLineReader()
{
    if (m_file != nullptr)
        fclose(m_file);
}

bool TextLineReader::ReadLine(std::string& line)
{
    line.clear();
    if (m_file == nullptr)
        return false;
    // getline keeps bytes after a NUL in their line.
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t got = getline(&buffer, &capacity, m_file);
    if (got > 0)
        line.assign(buffer, static_cast<size_t>(got));
    free(buffer);
    if (got <= 0)
        return false;
    if (line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}
