/*
 * Writes a file into a one-entry encrypted ZIP and reads such an archive back to a name, checksum,
 * size, execute flag and encryption kind. Both directions stream the contents through libarchive
 * in fixed chunks, so memory use does not grow with the file. Reading first parses the raw local
 * header by hand, because the encryption kind and the stored name are taken from there, and then
 * lets libarchive decrypt the data. Writing reports failure by throwing, while reading answers
 * with an empty optional.
 */
#include "ZulArchive.h"

#include "kelra/common/Crc32.h"

#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <fstream>
#include <memory>
#include <vector>

namespace kelra::publish {

namespace {

// 2000-01-01 00:00:00 UTC: any fixed time inside the ZIP format's range would do.
constexpr std::time_t kEntryTime = 946684800;
// 65536 bytes: the copy buffer in both directions, and the block size libarchive reads the archive
// with.
constexpr std::size_t kChunk = 1u << 16;

// These deleters let the early returns and throws below release libarchive's objects without
// cleanup code at each exit.
struct ArchiveDeleter
{
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct ReadArchiveDeleter
{
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

const char* encryptionOption(Encryption e)
{
    // Aes256 leaves the switch for the last return, so a value outside the three cases also gets
    // AES-256.
    switch (e) {
    case Encryption::Aes128:
        return "zip:encryption=aes128";
    case Encryption::ZipCrypto:
        return "zip:encryption=zipcrypt";
    case Encryption::Aes256:
        break;
    }
    return "zip:encryption=aes256";
}

// ZIP stores its numbers low byte first: the bytes 0x01 0x99 give 0x9901.
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The encryption of the first entry, from its local header: method 99 with the 0x9901 extra
// field is WinZip AES (strength 1 = 128 bits, 3 = 256 bits); flag bit 0 alone is the
// traditional PKWARE scheme.
struct LocalHeader
{
    std::optional<Encryption> encryption; // none: stored without (an empty file)
    std::string name;                     // as stored
};

// Expects the entry's header at offset 0 of the file, so an archive with other bytes in front
// gives none.
std::optional<LocalHeader> firstEntryHeader(const std::filesystem::path& archive)
{
    std::ifstream in(archive, std::ios::binary);
    // The fixed part of a local header is 30 bytes; a shorter file fails the read below.
    std::array<unsigned char, 30> h{};
    if (!in.read(reinterpret_cast<char*>(h.data()), h.size()))
        return std::nullopt;
    if (h[0] != 'P' || h[1] != 'K' || h[2] != 3 || h[3] != 4)
        return std::nullopt;
    const std::uint16_t flags = le16(&h[6]);
    const std::uint16_t method = le16(&h[8]);
    const std::uint16_t nameLength = le16(&h[26]);
    const std::uint16_t extraLength = le16(&h[28]);
    std::string name(nameLength, '\0');
    if (!in.read(name.data(), nameLength))
        return std::nullopt;
    // Flag bit 0 clear means the entry is not encrypted, which still counts as a readable header.
    if ((flags & 1u) == 0)
        return LocalHeader{std::nullopt, name};
    if (method != 99)
        return LocalHeader{Encryption::ZipCrypto, name};
    // The extra field follows the name directly, so this read depends on the name having been read
    // in full.
    std::vector<unsigned char> extra(extraLength);
    if (!in.read(reinterpret_cast<char*>(extra.data()), static_cast<std::streamsize>(extraLength)))
        return std::nullopt;
    // Each record is a 2-byte id, a 2-byte length and that many bytes. The loop condition keeps
    // the four header bytes inside the buffer, and the check on len does the same for the payload.
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const std::uint16_t id = le16(&extra[i]);
        const std::uint16_t len = le16(&extra[i + 2]);
        if (i + 4 + len > extra.size())
            break;
        if (id == 0x9901 && len >= 7) {
            // The payload starts at i + 4 and holds a 2-byte version and a 2-byte vendor id before
            // the strength, hence the second 4. Strength 2 (192 bits) has no Encryption value here
            // and gives none.
            const unsigned strength = extra[i + 4 + 4];
            if (strength == 1)
                return LocalHeader{Encryption::Aes128, name};
            if (strength == 3)
                return LocalHeader{Encryption::Aes256, name};
            return std::nullopt;
        }
        i += 4u + len;
    }
    return std::nullopt;
}

} // namespace

void WriteZulArchive(const std::filesystem::path& archive, const std::filesystem::path& source,
                     const std::string& entryName, bool executable,
                     const std::string& passwordBytes, Encryption encryption)
{
    // Does not return: the checks below rely on the throw to stop the function.
    auto fail = [&](const std::string& what) {
        throw PublishError(archive.string() + ": " + what);
    };
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw PublishError(source.string() + ": cannot be read");
    // The size is needed before the data, because it is declared in the entry's header.
    std::error_code ec;
    const auto size = std::filesystem::file_size(source, ec);
    if (ec)
        throw PublishError(source.string() + ": cannot be read (" + ec.message() + ")");

    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_write_new());
    if (!a)
        fail("cannot create an archive writer");
    // The format comes first, since the "zip:" options are addressed to it. The chain stops at the
    // first failure, so the error text belongs to that call.
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), encryptionOption(encryption)) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_set_passphrase(a.get(), passwordBytes.c_str()) != ARCHIVE_OK)
        fail(std::string("cannot set up the archive writer: ") + archive_error_string(a.get()));
    if (archive_write_open_filename(a.get(), archive.c_str()) != ARCHIVE_OK)
        fail(std::string("cannot be written: ") + archive_error_string(a.get()));

    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname_utf8(e.get(), entryName.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), executable ? 0755 : 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e.get(), kEntryTime, 0);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
        fail(std::string("cannot be written: ") + archive_error_string(a.get()));

    // The final read usually falls short and sets the stream's fail state, yet gcount still tells
    // how much arrived. A file of 100000 bytes comes as 65536 and then 34464.
    std::vector<char> buf(kChunk);
    std::uint64_t total = 0;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        if (archive_write_data(a.get(), buf.data(), static_cast<std::size_t>(got)) != got)
            fail(std::string("cannot be written: ") + archive_error_string(a.get()));
        total += static_cast<std::uint64_t>(got);
    }
    // A file that shrank since its size was taken ends early without a stream error; the byte
    // count exposes it.
    if (in.bad() || total != size)
        throw PublishError(source.string() + ": changed or failed while it was being read");
    // Closing writes the central directory and flushes, so a full disk may show only here. The
    // deleter would discard that error, which is why both calls are made and checked explicitly.
    if (archive_write_finish_entry(a.get()) != ARCHIVE_OK ||
        archive_write_close(a.get()) != ARCHIVE_OK)
        fail(std::string("cannot be written: ") + archive_error_string(a.get()));
}

std::optional<ZulContent> ReadZulArchive(const std::filesystem::path& archive,
                                         const std::string& passwordBytes)
{
    const auto header = firstEntryHeader(archive);
    if (!header)
        return std::nullopt;
    std::unique_ptr<struct archive, ReadArchiveDeleter> a(archive_read_new());
    if (!a)
        return std::nullopt;
    // No other format is enabled, so libarchive refuses files of other kinds. This reader finds
    // entries through the central directory at the end of the file.
    archive_read_support_format_zip_seekable(a.get());
    archive_read_add_passphrase(a.get(), passwordBytes.c_str());
    if (archive_read_open_filename(a.get(), archive.c_str(), kChunk) != ARCHIVE_OK)
        return std::nullopt;
    archive_entry* e = nullptr;
    // A warning here is a name libarchive could not convert to the locale's character set.
    if (archive_read_next_header(a.get(), &e) < ARCHIVE_WARN)
        return std::nullopt;
    if (archive_entry_filetype(e) != AE_IFREG)
        return std::nullopt;
    ZulContent content;
    content.encryption = header->encryption;
    // The name as stored (UTF-8 flagged): libarchive gives none without a UTF-8 locale.
    content.entry.name = header->name;
    // One execute bit is enough: 0755 & 0111 is nonzero, while 0644 & 0111 is 0.
    content.entry.executable = (archive_entry_perm(e) & 0111) != 0;
    Crc32Accumulator crc;
    std::vector<char> buf(kChunk);
    for (;;) {
        // Decryption happens during these reads, so a password that does not fit or damaged data
        // appears as a negative result.
        const la_ssize_t got = archive_read_data(a.get(), buf.data(), buf.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // Checksum and size are built from the decrypted bytes themselves, not copied from the
        // archive's headers.
        crc.update({reinterpret_cast<const std::byte*>(buf.data()), static_cast<std::size_t>(got)});
        content.entry.size += static_cast<std::uint64_t>(got);
    }
    content.entry.crc = crc.value();
    // Anything but the end of the archive here, be it a second entry or an error, rejects the
    // whole file.
    if (archive_read_next_header(a.get(), &e) != ARCHIVE_EOF)
        return std::nullopt;
    return content;
}

} // namespace kelra::publish
