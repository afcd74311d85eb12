/*
 * Remembers the digest and identity of hashed files between runs, so that an unchanged file need
 * not be hashed again. The constructor loads the saved records into m_previous, and stillVerified
 * looks only there. record collects this run's files in m_current, and save writes nothing else,
 * so a path not recorded again drops out of the file.
 */
#include "kelra/core/update/VerifiedFiles.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Text.h"

#include <charconv>
#include <fstream>
#include <iterator>

// One record a line: "<size> <modified> <changed> <device> <file number> <sha256> <path>", the
// path to the line's end, after a header naming the format.

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "kelra-verified-files 1";

// Takes the number before the next space off the front of line. On a bad number line has still
// moved on, so the caller must drop the whole record.
template <typename T>
bool takeNumber(std::string_view& line, T& value)
{
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    const auto [end, err] = std::from_chars(line.data(), line.data() + space, value);
    line.remove_prefix(space + 1);
    // line now begins just after the space, so data() - 1 is that space. Parsing must have stopped
    // exactly there: "12x " fails.
    return err == std::errc() && end == line.data() - 1;
}

} // namespace

VerifiedFiles::VerifiedFiles(fs::path file) : m_file(std::move(file))
{
    // A file that cannot be opened, or has another header, leaves m_previous empty; the cost is
    // hashing again, not an error.
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto lines = SplitLines(text);
    if (lines.empty() || lines.front() != kHeader)
        return;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        Record r;
        const bool numbers = takeNumber(line, r.identity.size) &&
                             takeNumber(line, r.identity.modifiedNs) &&
                             takeNumber(line, r.identity.changedNs) &&
                             takeNumber(line, r.identity.device) &&
                             takeNumber(line, r.identity.fileNumber);
        // 64 hex digits, a space and at least one character of path make 66. A line that fails is
        // skipped alone, and the others still count.
        if (!numbers || line.size() < 66 || line[64] != ' ' ||
            !release::FromHex(line.substr(0, 64), r.sha256))
            continue;
        // The path is the rest of the line, so spaces in it survive.
        m_previous.emplace(std::string(line.substr(65)), r);
    }
}

bool VerifiedFiles::stillVerified(const std::string& localPath, const FileIdentity& identity,
                                  const release::Sha256Digest& sha256) const
{
    if (identity.recent)
        return false;
    const auto it = m_previous.find(localPath);
    return it != m_previous.end() && it->second.identity == identity &&
           it->second.sha256 == sha256;
}

void VerifiedFiles::record(const std::string& localPath, const FileIdentity& identity,
                           const release::Sha256Digest& sha256)
{
    // A file changed just now may change again within its clock's tick unseen; a path that
    // cannot be one line is not kept either. Both are hashed again next time.
    if (identity.recent || localPath.find_first_of("\r\n") != std::string::npos)
        return;
    std::lock_guard lock(m_mutex);
    m_current[localPath] = {identity, sha256};
}

void VerifiedFiles::save() const
{
    std::string text(kHeader);
    text += '\n';
    {
        // The lock covers only the building of the text; the disk is written after its release, so
        // record does not wait for it.
        std::lock_guard lock(m_mutex);
        for (const auto& [path, r] : m_current) {
            const auto& id = r.identity;
            text += std::to_string(id.size) + ' ' + std::to_string(id.modifiedNs) + ' ' +
                    std::to_string(id.changedNs) + ' ' + std::to_string(id.device) + ' ' +
                    std::to_string(id.fileNumber) + ' ' + release::ToHex(r.sha256) + ' ' + path +
                    '\n';
        }
    }
    fs::create_directories(m_file.parent_path());
    WriteFileAtomically(m_file, text);
}

} // namespace kelra::update
