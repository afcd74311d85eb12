#include "kelra/archive/LibarchiveReader.h"

#include "AesKeyCache.h"
#include "ArchiveLibrary.h"
#include "ArchiveNames.h"
#include "kelra/common/AtomicFile.h"
#include "kelra/common/InstallNames.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kelra {

namespace fs = std::filesystem;
using detail::Libarchive;

namespace {

// Below this many bytes a second reader costs more than it saves.
constexpr std::int64_t kParallelMinimumBytes = 8 << 20;
constexpr size_t kReadBlockSize = 1 << 20;

// Secure-extraction flags of the disk writer. Absolute names are refused by SafeRelativePath
// before the base folder is put in front (the writer only ever sees absolute paths, so its own
// absolute-path refusal cannot be used). The stored permission bits are applied under the
// process umask, so a read-only entry stays read-only but an archive made on a system without
// permission bits does not install world-writable files.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                            ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK;

// A file entry is written under this suffix beside its target and renamed over the target
// only once it is complete: a wrong password, damaged data or a full disk leave the old file
// as it was. (The writer itself would finish a failed entry by padding it to its stored size.)
constexpr const char* kPartSuffix = ".kelra-part";

// A path for messages with "/" between folders, as entry names are shown.
std::string GenericPathText(const fs::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// The disk writer sets the process umask to 0 while it creates an entry and puts it back
// afterwards. Two writers doing that at once can read each other's 0 and leave the process
// with umask 0 for good; one lock around those calls keeps the readers from racing there.
std::mutex& UmaskLock()
{
    static std::mutex lock;
    return lock;
}

int WriteHeader(archive* out, archive_entry* entry)
{
    std::lock_guard lock(UmaskLock());
    return Libarchive().writeHeader(out, entry);
}

struct FreeReader
{
    void operator()(archive* a) const { Libarchive().readFree(a); }
};

class ReadHandle
{
public:
    // The handle is owned before anything can fail, so an archive that cannot be opened (a
    // truncated download, say) frees it like any other.
    ReadHandle(const fs::path& file, const std::string& password)
        : m_archive(Libarchive().readNew())
    {
        if (!m_archive)
            throw ArchiveError("out of memory");
        Libarchive().readSupportFormatZipSeekable(get());
        // Names of entries not flagged UTF-8 are in the DOS code page.
        Libarchive().readSetFormatOption(get(), "zip", "hdrcharset", "CP437");
        if (!password.empty() &&
            Libarchive().readAddPassphrase(get(), password.c_str()) != ARCHIVE_OK)
            throw ArchiveError("cannot set the archive password");
        if (detail::OpenArchiveFile(get(), file, kReadBlockSize) != ARCHIVE_OK)
            throw ArchiveError("cannot open archive " + PathToUtf8(file) + ": " + error());
    }

    archive* get() const { return m_archive.get(); }
    std::string error() const
    {
        const char* text = Libarchive().errorString(get());
        return text ? text : "unknown error";
    }

private:
    std::unique_ptr<archive, FreeReader> m_archive;
};

class WriteHandle
{
public:
    WriteHandle()
    {
        {
            std::lock_guard lock(UmaskLock());
            m_archive = Libarchive().writeDiskNew();
        }
        if (!m_archive)
            throw ArchiveError("out of memory");
        Libarchive().writeDiskSetOptions(m_archive, kWriteFlags);
    }
    ~WriteHandle()
    {
        Libarchive().writeFree(m_archive); // finishes an entry left open by a failure
        if (!m_pending.empty()) {
            std::error_code ec;
            fs::remove(m_pending, ec);
        }
    }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;

    archive* get() const { return m_archive; }
    std::string error() const
    {
        const char* text = Libarchive().errorString(m_archive);
        return text ? text : "unknown error";
    }
    // Applies the deferred folder times and modes; to be called once every writer into the
    // same tree has finished.
    void close()
    {
        if (Libarchive().writeClose(m_archive) != ARCHIVE_OK)
            throw ArchiveError("cannot finish folders: " + error());
    }

    // The unfinished file that must go if the extraction stops before it is renamed.
    void setPending(fs::path part) { m_pending = std::move(part); }

private:
    archive* m_archive = nullptr;
    fs::path m_pending;
};

struct Plan
{
    std::size_t entries = 0;
    std::size_t split = 0; // entries [0, split) go to the first reader, the rest to the second
    bool parallel = false;
};

// Reads only the headers to decide how to share the work.
Plan MakePlan(const fs::path& file, const std::string& password, unsigned workers)
{
    detail::EntryNameScope names8;
    ReadHandle in(file, password);
    std::vector<std::int64_t> sizes;
    std::unordered_set<std::u8string> names;
    bool duplicates = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = Libarchive().readNextHeader(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw ArchiveError("damaged archive " + PathToUtf8(file) + ": " + in.error());
        const auto name = detail::EntryNameUtf8(entry);
        if (name && IsReservedInstallName(*name))
            throw ArchiveNameRefused("An entry of the archive is named \"" + *name +
                                     "\", which the launcher keeps for itself");
        // A drive letter or a stream: written on Windows, such an entry would leave the
        // folder or hide in another file, so no system unpacks an archive that has one.
        if (name && name->find(':') != std::string::npos)
            throw ArchiveNameRefused("An entry of the archive is named \"" + *name +
                                     "\", which on Windows is a drive or a file's stream");
        if (name &&
            !names.insert(LibarchiveReader::SafeRelativePath(*name).generic_u8string()).second)
            duplicates = true; // later entries must win, which needs one reader in order
        sizes.push_back(std::max<std::int64_t>(0, Libarchive().entrySize(entry)));
    }
    Plan plan;
    plan.entries = sizes.size();
    plan.split = plan.entries;
    std::int64_t total = 0;
    for (auto s : sizes)
        total += s;
    if (workers < 2 || duplicates || plan.entries < 2 || total < kParallelMinimumBytes)
        return plan;
    std::int64_t running = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (running >= total / 2) {
            plan.split = i;
            break;
        }
        running += sizes[i];
    }
    plan.parallel = plan.split > 0 && plan.split < plan.entries;
    if (!plan.parallel)
        plan.split = plan.entries;
    return plan;
}

void ThrowIfStopRequested(const std::function<bool()>& stopRequested)
{
    if (stopRequested && stopRequested())
        throw ArchiveError("extraction stopped: the program is closing");
}

// Extracts entries [first, last) of the archive through out. stop is raised by a failing
// sibling so this one ends at the next entry; stopRequested by the reader's owner.
void ExtractRange(const fs::path& file, const fs::path& root, const std::string& password,
                  WriteHandle& out, std::size_t first, std::size_t last,
                  const std::atomic<bool>& stop, const std::function<bool()>& stopRequested)
{
    detail::EntryNameScope names8;
    ReadHandle in(file, password);
    archive_entry* entry = nullptr;
    for (std::size_t index = 0; index < last && !stop; ++index) {
        ThrowIfStopRequested(stopRequested);
        const int r = Libarchive().readNextHeader(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw ArchiveError("damaged archive " + PathToUtf8(file) + ": " + in.error());
        if (index < first)
            continue;

        const auto type = Libarchive().entryFiletype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || Libarchive().entryHardlink(entry))
            continue; // links and special files are never written
        const auto name = detail::EntryNameUtf8(entry);
        if (!name)
            continue;
        const fs::path relative = LibarchiveReader::SafeRelativePath(*name);
        if (relative.empty())
            continue;
        const fs::path target = root / relative;
        const std::string shownName = GenericPathText(relative);
        if (type == AE_IFDIR) {
            detail::SetEntryPath(entry, target);
            if (WriteHeader(out.get(), entry) < ARCHIVE_WARN ||
                Libarchive().writeFinishEntry(out.get()) < ARCHIVE_WARN)
                throw ArchiveError("cannot create folder " + PathToUtf8(target) + ": " +
                                   out.error());
            continue;
        }

        fs::path part = target;
        part += kPartSuffix;
        detail::SetEntryPath(entry, part);
        out.setPending(part);
        if (WriteHeader(out.get(), entry) < ARCHIVE_WARN)
            throw ArchiveError("cannot write " + PathToUtf8(target) + ": " + out.error());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        la_int64_t end = 0;
        for (;;) {
            const int rr = Libarchive().readDataBlock(in.get(), &block, &size, &offset);
            if (rr == ARCHIVE_EOF)
                break;
            // A warning here is a checksum or authentication mismatch: the data is wrong.
            if (rr != ARCHIVE_OK)
                throw ArchiveError("cannot read " + shownName + " from " + PathToUtf8(file) + ": " +
                                   in.error());
            ThrowIfStopRequested(stopRequested);
            if (Libarchive().writeDataBlock(out.get(), block, size, offset) != ARCHIVE_OK)
                throw ArchiveError("cannot write " + PathToUtf8(target) + ": " + out.error());
            end = std::max(end, offset + static_cast<la_int64_t>(size));
        }
        // The writer would pad data shorter than the header's size with zeros (and the reader
        // compares only the low 32 bits of a Zip64 size), so a header that claims more or less
        // than the data holds is caught here, before the entry is finished.
        if (Libarchive().entrySizeIsSet(entry) && Libarchive().entrySize(entry) != end)
            throw ArchiveError("damaged archive " + PathToUtf8(file) + ": " + shownName +
                               " holds " + std::to_string(end) + " bytes, its header says " +
                               std::to_string(Libarchive().entrySize(entry)));
        if (Libarchive().writeFinishEntry(out.get()) < ARCHIVE_WARN)
            throw ArchiveError("cannot write " + PathToUtf8(target) + ": " + out.error());
        try {
            MoveFileOver(part, target); // read-only targets too
        } catch (const std::system_error& e) {
            throw ArchiveError("cannot replace " + PathToUtf8(target) + ": " + e.what());
        }
        out.setPending({});
    }
}

} // namespace

LibarchiveReader::LibarchiveReader(LibarchiveReaderOptions options) : m_options(options)
{
    detail::LinkAesKeyCache();
}

fs::path LibarchiveReader::SafeRelativePath(const std::string& entryName)
{
    const auto parts = InstallNameParts(entryName);
    if (!parts)
        return {};
    fs::path out;
    for (const auto& part : *parts)
        out /= PathFromUtf8(part);
    return out;
}

void LibarchiveReader::extractAll(const fs::path& archive, const fs::path& baseFolder,
                                  const std::string& password)
{
    // The writer is given absolute paths (no working-folder change, so this is thread-safe).
    // The base is resolved first: its own path may go through links; only what lies inside
    // it is checked for links.
    fs::path root;
    try {
        const fs::path base = baseFolder.empty() ? fs::current_path() : baseFolder;
        fs::create_directories(base);
        root = fs::canonical(base);
    } catch (const fs::filesystem_error& e) {
        throw ArchiveError(std::string("cannot use the target folder: ") + e.what());
    }

    unsigned workers = m_options.workers;
    if (workers == 0)
        workers = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
    const Plan plan = MakePlan(archive, password, workers);

    std::atomic<bool> stop{false};
    if (!plan.parallel) {
        WriteHandle out;
        ExtractRange(archive, root, password, out, 0, plan.entries, stop, m_options.stopRequested);
        out.close();
        return;
    }

    WriteHandle firstOut, secondOut;
    std::exception_ptr firstError, secondError;
    std::thread second([&] {
        try {
            ExtractRange(archive, root, password, secondOut, plan.split, plan.entries, stop,
                         m_options.stopRequested);
        } catch (...) {
            secondError = std::current_exception();
            stop = true;
        }
    });
    try {
        ExtractRange(archive, root, password, firstOut, 0, plan.split, stop,
                     m_options.stopRequested);
    } catch (...) {
        firstError = std::current_exception();
        stop = true;
    }
    second.join();
    if (firstError)
        std::rethrow_exception(firstError);
    if (secondError)
        std::rethrow_exception(secondError);
    firstOut.close();
    secondOut.close();
}

} // namespace kelra
