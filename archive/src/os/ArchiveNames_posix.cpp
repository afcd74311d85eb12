#include "../ArchiveLibrary.h"
#include "../ArchiveNames.h"
#include "kelra/core/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

namespace kelra::detail {

// libarchive converts entry names to the character set of the calling thread's locale. Names
// are wanted as UTF-8 whatever the process locale is, so the thread switches its own locale
// (not the process's) for the duration.
struct EntryNameScope::State
{
    locale_t locale = nullptr;
    locale_t previous = nullptr;
};

EntryNameScope::EntryNameScope() : m_state(std::make_unique<State>())
{
    m_state->locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!m_state->locale)
        throw ArchiveError("the C.UTF-8 locale is not available");
    m_state->previous = uselocale(m_state->locale);
}

EntryNameScope::~EntryNameScope()
{
    uselocale(m_state->previous);
    freelocale(m_state->locale);
}

int OpenArchiveFile(archive* reader, const std::filesystem::path& file, std::size_t blockSize)
{
    return Libarchive().readOpenFilename(reader, file.c_str(), blockSize);
}

std::optional<std::string> EntryNameUtf8(archive_entry* entry)
{
    const char* name = Libarchive().entryPathname(entry);
    if (!name)
        return std::nullopt;
    return std::string(name);
}

void SetEntryPath(archive_entry* entry, const std::filesystem::path& path)
{
    Libarchive().entryCopyPathname(entry, path.c_str());
}

} // namespace kelra::detail
