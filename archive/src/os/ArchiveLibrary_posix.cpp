// Linux: the system's libarchive, loaded by the first reader (see ArchiveLibrary.h for why).
#include "../ArchiveLibrary.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/SharedLibrary.h"

#include <memory>
#include <stdexcept>

namespace kelra::detail {

namespace {

// Fills the function table from the shared library by symbol name, for Libarchive() to hand out.
// The first call there runs Load, which opens the library before it binds the fields one by one; a
// std::runtime_error on the way reaches the caller as an ArchiveError.
std::unique_ptr<ArchiveLibrary> Load()
{
    // The soname is the ABI the reader was compiled against (os-posix.cmake).
    static const SharedLibrary library(KELRA_ARCHIVE_SONAME);
    // The library object is static and outlives this call, so the pointers bound below stay
    // usable. The table is owned here until it is returned, so a bind that throws leaves nothing
    // behind.
    auto table = std::make_unique<ArchiveLibrary>();
    library.bind(table->entryCopyPathname, "archive_entry_copy_pathname");
    library.bind(table->entryFiletype, "archive_entry_filetype");
    // The symbol is looked up at run time, so the compiler cannot tell when the string names
    // another function than the field.
    library.bind(table->entryHardlink, "archive_entry_hardlink");
    library.bind(table->entryPathname, "archive_entry_pathname");
    library.bind(table->entrySize, "archive_entry_size");
    library.bind(table->entrySizeIsSet, "archive_entry_size_is_set");
    library.bind(table->errorString, "archive_error_string");
    library.bind(table->readAddPassphrase, "archive_read_add_passphrase");
    library.bind(table->readDataBlock, "archive_read_data_block");
    library.bind(table->readFree, "archive_read_free");
    library.bind(table->readNew, "archive_read_new");
    library.bind(table->readNextHeader, "archive_read_next_header");
    library.bind(table->readOpenFilename, "archive_read_open_filename");
    library.bind(table->readSetFormatOption, "archive_read_set_format_option");
    library.bind(table->readSupportFormatZipSeekable, "archive_read_support_format_zip_seekable");
    library.bind(table->writeClose, "archive_write_close");
    library.bind(table->writeDataBlock, "archive_write_data_block");
    library.bind(table->writeDiskNew, "archive_write_disk_new");
    library.bind(table->writeDiskSetOptions, "archive_write_disk_set_options");
    library.bind(table->writeFinishEntry, "archive_write_finish_entry");
    library.bind(table->writeFree, "archive_write_free");
    library.bind(table->writeHeader, "archive_write_header");
    return table;
}

} // namespace

const ArchiveLibrary& Libarchive()
{
    static LoadedOnce<ArchiveLibrary> table;
    try {
        return table.get(Load);
    } catch (const std::runtime_error& error) {
        // Other exceptions, such as std::bad_alloc, pass through unchanged.
        throw ArchiveError(std::string("the archive library could not be loaded: ") + error.what());
    }
}

} // namespace kelra::detail
