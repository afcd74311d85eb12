/*
 * Keeps numbered records of the objects that releases use, and deletes objects no longer needed.
 * writeRecord takes the object names from the plan, so they must have been filled in before, and
 * stores them under the next free number. PruneObjects joins the names in the newest records with
 * those in the live lists, walks the object store for files outside that set, and deletes these
 * and then the older records. Both work while the update folder is locked, so numbers and objects
 * do not change under them.
 */
#include "PublishSteps.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>

// Each published release leaves a record of the objects it serves in update/.releases/
// (a dot folder: never served), numbered in publication order. Pruning keeps what the last K
// records and the live lists name and removes every other object.

namespace kelra::publish {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* kRecordsFolder = ".releases";
constexpr const char* kRecordSuffix = ".objects";
constexpr std::size_t kRecordDigits = 10;

fs::path recordsFolder(const fs::path& updateFolder)
{
    return updateFolder / kRecordsFolder;
}

// The records' numbers, oldest first; anything else in the folder is not ours and is left.
std::vector<std::uint64_t> recordNumbers(const fs::path& folder)
{
    std::vector<std::uint64_t> numbers;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // The length is checked first, so the digit check cannot run past the end of a short name.
        // A matching name looks like 0000000012.objects; ten digits also fit the 64-bit number
        // below.
        if (name.size() != kRecordDigits + std::string(kRecordSuffix).size() ||
            !name.ends_with(kRecordSuffix) ||
            !std::all_of(name.begin(), name.begin() + kRecordDigits,
                         [](char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        numbers.push_back(std::stoull(name.substr(0, kRecordDigits)));
    }
    // A folder is listed in no particular order, and callers take the last number as the newest.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

fs::path recordFile(const fs::path& folder, std::uint64_t number)
{
    std::string digits = std::to_string(number);
    // Pads 12 to 0000000012. The min keeps the unsigned subtraction from wrapping when the number
    // has more than ten digits.
    digits.insert(0, kRecordDigits - std::min(kRecordDigits, digits.size()), '0');
    return folder / (digits + kRecordSuffix);
}

std::string readText(const fs::path& file)
{
    // A file that cannot be opened throws instead of giving an empty text, because pruning would
    // take an empty record to mean that its release needs no objects.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(file.string() + ": cannot be read");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PublishError(file.string() + ": cannot be read");
    return s;
}

// The objects the live lists name: whatever the records say, these stay.
void addLiveObjects(const fs::path& release, std::set<std::string>& keep)
{
    const fs::path inc = release / "inc";
    std::error_code ec;
    if (fs::is_regular_file(inc / "files.ini", ec))
        for (const auto& line : SplitLines(readText(inc / "files.ini")))
            keep.insert(ObjectNameOf(ParseCatalogueLine(line).url));
    if (fs::is_regular_file(inc / "zullauncher.ini", ec))
        keep.insert(ObjectNameOf(ParseZulLauncher(readText(inc / "zullauncher.ini")).url));
    // A URL that names no object gives an empty name, which has no place in the set.
    keep.erase(std::string());
}

} // namespace

namespace detail {

fs::path writeRecord(const ReleasePlan& plan, const ReleaseOutput& output)
{
    const fs::path folder = recordsFolder(output.release().parent_path());
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto numbers = recordNumbers(folder);
    // Counts on from the newest record, so pruning old ones frees no numbers: with 4, 5 and 6 left
    // the next is 7.
    const fs::path target = recordFile(folder, numbers.empty() ? 1 : numbers.back() + 1);
    // A set, so an object shared by several files gets one line.
    std::set<std::string> names = {plan.launcherObject};
    for (const auto& f : plan.files)
        names.insert(f.object);
    std::string text;
    for (const auto& n : names)
        text += n + "\n";
    // A leftover .part file fails the name check of recordNumbers, so a killed run leaves no
    // half-written record to be read. The flush comes before the rename, so the final name stands
    // for contents already on the disk.
    const fs::path temp = target.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out)
            throw PublishError(temp.string() + ": cannot be written");
    }
    Fd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw PublishError(temp.string() + ": cannot be flushed to the disk");
    fs::rename(temp, target, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be written (" + ec.message() + ")");
    return target;
}

} // namespace detail

PruneReport PruneObjects(const fs::path& outputFolder, int keepReleases)
{
    if (keepReleases < 1)
        throw PublishError("--prune: keep at least the last release");
    const fs::path update = outputFolder / "update";
    // Checked before locking, since lockUpdateFolder would create the missing folder.
    if (!fs::is_directory(update))
        throw PublishError(update.string() + ": no published release here");
    // Held until return. An object just stored by a running publication may be in no record or
    // live list yet, and would be deleted without this lock.
    Fd lock(lockUpdateFolder(update));
    const fs::path records = recordsFolder(update);
    const auto numbers = recordNumbers(records);
    const std::size_t keep = static_cast<std::size_t>(keepReleases);
    // With 5 records and 2 to keep this is 3, so indexes 3 and 4 count and 0 to 2 go at the end.
    // With fewer records than asked for it is 0, which avoids an unsigned wrap.
    const std::size_t first = numbers.size() > keep ? numbers.size() - keep : 0;

    PruneReport report;
    std::set<std::string> names;
    // Records hold bare names, so each line is given the form of an object URL path for
    // ObjectNameOf to parse.
    for (std::size_t i = first; i < numbers.size(); ++i)
        for (const auto& line : SplitLines(readText(recordFile(records, numbers[i]))))
            names.insert(ObjectNameOf("/" + std::string(kObjectsFolder) + "/" + line));
    addLiveObjects(ReleaseFolder(outputFolder), names);
    report.releases = static_cast<int>(numbers.size() - first);

    const fs::path objects = update / kObjectsFolder;
    // Files are only gathered during the walk and removed after it, so an error while reading the
    // folders leaves the store untouched.
    std::vector<fs::path> doomed;
    std::error_code ec;
    if (!fs::exists(objects, ec))
        return report; // only releases of the fixed-URL layout: nothing to prune
    for (auto it = fs::recursive_directory_iterator(objects, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() == 0 && it->path().filename().string().starts_with("."))
            it.disable_recursion_pending(); // a publication's incoming files: not objects
        // Objects lie exactly one folder deep; files at other depths are neither removed nor
        // counted.
        if (!it->is_regular_file() || it.depth() != 1)
            continue;
        const std::string name = fs::relative(it->path(), objects).generic_string();
        // A file whose name does not come back unchanged from ObjectNameOf is not recognised as an
        // object and stays.
        if (ObjectNameOf("/" + std::string(kObjectsFolder) + "/" + name) != name ||
            names.count(name)) {
            ++report.kept;
            continue;
        }
        report.bytes += it->file_size();
        doomed.push_back(it->path());
    }
    if (ec)
        throw PublishError(objects.string() + ": cannot be read (" + ec.message() + ")");
    for (const auto& file : doomed) {
        if (!fs::remove(file, ec) || ec)
            throw PublishError(file.string() + ": cannot be removed (" + ec.message() + ")");
        ++report.removed;
    }
    // Old records go last: if removing an object throws, they are still there for the next run. A
    // failure here is ignored, as a record left over is still among the oldest next time.
    for (std::size_t i = 0; i < first; ++i)
        fs::remove(recordFile(records, numbers[i]), ec);
    return report;
}

} // namespace kelra::publish
