#pragma once

// The libarchive functions the reader calls, reached through one table. On Linux the library
// is loaded when the first reader is made, not when the program starts: libarchive and what it
// depends on (libxml2, the compression libraries, a crypto library, ...) are shared objects
// whose loading and relocation would delay the launcher's splash, and nothing is unpacked
// before the splash is on the screen. On Windows the library is linked in and the table holds
// its functions directly.

#include <archive.h>
#include <archive_entry.h>

namespace kelra::detail {

struct ArchiveLibrary
{
    decltype(&::archive_entry_copy_pathname) entryCopyPathname;
    decltype(&::archive_entry_filetype) entryFiletype;
    decltype(&::archive_entry_hardlink) entryHardlink;
    decltype(&::archive_entry_pathname) entryPathname;
    decltype(&::archive_entry_size) entrySize;
    decltype(&::archive_entry_size_is_set) entrySizeIsSet;
    decltype(&::archive_error_string) errorString;
    decltype(&::archive_read_add_passphrase) readAddPassphrase;
    decltype(&::archive_read_data_block) readDataBlock;
    decltype(&::archive_read_free) readFree;
    decltype(&::archive_read_new) readNew;
    decltype(&::archive_read_next_header) readNextHeader;
    decltype(&::archive_read_open_filename) readOpenFilename;
    decltype(&::archive_read_set_format_option) readSetFormatOption;
    decltype(&::archive_read_support_format_zip_seekable) readSupportFormatZipSeekable;
    decltype(&::archive_write_close) writeClose;
    decltype(&::archive_write_data_block) writeDataBlock;
    decltype(&::archive_write_disk_new) writeDiskNew;
    decltype(&::archive_write_disk_set_options) writeDiskSetOptions;
    decltype(&::archive_write_finish_entry) writeFinishEntry;
    decltype(&::archive_write_free) writeFree;
    decltype(&::archive_write_header) writeHeader;
};

// The table, loaded on first use (thread-safe). Throws ArchiveError naming the library and
// the system's reason when it cannot be loaded; the next call tries again.
const ArchiveLibrary& Libarchive();

} // namespace kelra::detail
