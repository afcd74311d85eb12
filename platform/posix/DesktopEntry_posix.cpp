#include "kelra/common/AtomicFile.h"
#include "kelra/platform/Platform.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelra {

namespace {

namespace fs = std::filesystem;

fs::path DataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local/share";
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no XDG_DATA_HOME and no HOME");
}

// A value of a string key: backslash and line ends escaped.
std::string EscapeValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// One argument of the Exec key: in double quotes, with the characters the quoting reserves
// escaped and "%" doubled (it starts field codes); the whole is then a string value, whose
// own escaping doubles every backslash once more.
std::string ExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

std::string EntryText(const DesktopEntry& entry)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EscapeValue(entry.name) + "\n"
           "Comment=" + EscapeValue(entry.comment) + "\n"
           "Exec=" + ExecArgument(entry.executable.string()) + "\n"
           "Icon=" + EscapeValue(entry.id) + "\n"
           "StartupWMClass=" + EscapeValue(entry.windowClass) + "\n"
           "Categories=Game;\n"
           "Terminal=false\n";
}

// Writes the file unless it already holds exactly `content`; true when it wrote.
bool WriteIfChanged(const fs::path& target, const std::string& content)
{
    std::ifstream in(target, std::ios::binary);
    if (in) {
        const std::string current{std::istreambuf_iterator<char>(in), {}};
        if (current == content)
            return false;
    }
    in.close();
    fs::create_directories(target.parent_path());
    WriteFileAtomically(target, content);
    return true;
}

} // namespace

int InstallDesktopEntry(const DesktopEntry& entry)
{
    const fs::path data = DataHome();
    int written = 0;
    // Icons first: an entry that names an icon not there yet would show a blank one.
    for (const auto& icon : entry.icons) {
        const std::string size = std::to_string(icon.size);
        written += WriteIfChanged(data / "icons/hicolor" / (size + "x" + size) / "apps" /
                                      (entry.id + ".png"),
                                  icon.png);
    }
    written += WriteIfChanged(data / "applications" / (entry.id + ".desktop"), EntryText(entry));
    return written;
}

} // namespace kelra
