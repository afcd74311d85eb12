#include "kelra/common/ErrorLog.h"

#include "FileIo.h"
#include "LocaleFormat.h"
#include "kelra/common/ExePath.h"

#include <ctime>
#include <mutex>

namespace kelra {

namespace {

std::string& logName()
{
    static auto* name = new std::string("kelra2launcher.err");
    return *name;
}

// Never destroyed: workers may log while the process exits.
std::mutex& logMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

} // namespace

void SetErrorLogName(std::string name)
{
    logName() = std::move(name);
}

std::filesystem::path ErrorLogPath()
{
    return ExecutableFolder() / logName();
}

std::string FormatErrorLogLine(std::string_view message)
{
    // Two readings of the clock, as the log always did: a line written at midnight may join
    // one day's date with the next day's time.
    const std::string date = detail::formatLocalDate(std::time(nullptr));
    const std::string time = detail::formatLocalLongTime(std::time(nullptr));
    std::string line;
    line.reserve(date.size() + time.size() + message.size() + 8);
    line += '[';
    line += date;
    line += "] [";
    line += time;
    line += "] ";
    line += message;
    return line;
}

void WriteErrorLog(std::string_view message)
{
    std::string line = detail::toLocaleCharset(FormatErrorLogLine(message));
    line += "\r\n";
    const auto path = ErrorLogPath();
    // One append per line under a process-wide lock: concurrent failures give whole lines and
    // none is lost.
    std::lock_guard guard(logMutex());
    detail::appendToFile(path, line);
}

} // namespace kelra
