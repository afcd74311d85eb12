// Windows: libarchive is our own static build, linked into the program.
#include "../ArchiveLibrary.h"

namespace kelra::detail {

// Gives every caller the same constant table of the linked-in libarchive functions. It is filled
// on the first call, and as nothing is loaded at run time, there is no load failure to report as
// an ArchiveError.
const ArchiveLibrary& Libarchive()
{
    // The values are matched to the fields by position, so their order must be that of the
    // declarations in ArchiveLibrary. The compiler catches a swap only where the types differ:
    // entryHardlink and entryPathname share one type, and with those two exchanged ExtractRange
    // would take every entry that has a name for a hard link and skip it.
    static const ArchiveLibrary library{&::archive_entry_copy_pathname,
                                        &::archive_entry_filetype,
                                        &::archive_entry_hardlink,
                                        &::archive_entry_pathname,
                                        &::archive_entry_size,
                                        &::archive_entry_size_is_set,
                                        &::archive_error_string,
                                        &::archive_read_add_passphrase,
                                        &::archive_read_data_block,
                                        &::archive_read_free,
                                        &::archive_read_new,
                                        &::archive_read_next_header,
                                        &::archive_read_open_filename,
                                        &::archive_read_set_format_option,
                                        &::archive_read_support_format_zip_seekable,
                                        &::archive_write_close,
                                        &::archive_write_data_block,
                                        &::archive_write_disk_new,
                                        &::archive_write_disk_set_options,
                                        &::archive_write_finish_entry,
                                        &::archive_write_free,
                                        &::archive_write_header};
    return library;
}

} // namespace kelra::detail
