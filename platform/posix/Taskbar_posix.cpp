// Taskbar progress on POSIX desktops: the launcher-entry "Update" signal on the session bus,
// which docks and panels (Plasma, Dash to Dock, Unity, Plank) show on the program's button.
#include "SessionVariables_posix.h"
#include "kelra/platform/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <dbus/dbus.h>
#include <mutex>
#include <unistd.h>

namespace kelra {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/kelra";

// The session bus's address, without ever starting a bus of our own (libdbus would autolaunch
// one over X11 when the variable is missing).
// As root, only an address that passes the same check as at the elevation, checked again here:
// a root process cannot trust what it was handed.
std::string sessionBusAddress()
{
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? posix::InvokingUid().value_or(0) : ::getuid();
    const auto usable = [&](const std::string& address) {
        return !root || posix::CheckedSessionValue("DBUS_SESSION_BUS_ADDRESS", address, owner);
    };
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return usable(address) ? address : std::string();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code ec;
        const auto socket = std::filesystem::path(runtime) / "bus";
        if (std::filesystem::exists(socket, ec) && usable("unix:path=" + socket.string()))
            return "unix:path=" + socket.string();
    }
    return {};
}

struct Property
{
    const char* name;
    int type; // DBUS_TYPE_BOOLEAN or DBUS_TYPE_DOUBLE
    double number;
    bool flag;
};

bool appendVariantEntry(DBusMessageIter* dict, const Property& p)
{
    DBusMessageIter entry, variant;
    if (!dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry))
        return false;
    const char* name = p.name;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    const char signature[2] = {static_cast<char>(p.type), '\0'};
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    if (p.type == DBUS_TYPE_DOUBLE) {
        const double v = p.number;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &v);
    } else {
        const dbus_bool_t v = p.flag ? TRUE : FALSE;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &v);
    }
    dbus_message_iter_close_container(&entry, &variant);
    return dbus_message_iter_close_container(dict, &entry);
}

} // namespace

struct SystemTaskbar::Impl
{
    std::string appUri;
    mutable std::mutex mutex; // one call at a time, in the order the callers arrive
    DBusConnection* connection = nullptr;

    ~Impl()
    {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    bool connect()
    {
        const std::string address = sessionBusAddress();
        if (address.empty())
            return false;
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
        if (!c) {
            dbus_error_free(&error);
            return false;
        }
        // A bus that goes away must not take the program with it.
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        if (!dbus_bus_register(c, &error)) {
            dbus_error_free(&error);
            dbus_connection_close(c);
            dbus_connection_unref(c);
            return false;
        }
        connection = c;
        return true;
    }

    bool send(std::initializer_list<Property> properties)
    {
        if (!connection || !dbus_connection_get_is_connected(connection))
            return false;
        DBusMessage* message = dbus_message_new_signal(kObjectPath, kInterface, "Update");
        if (!message)
            return false;
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(message, &args);
        const char* uri = appUri.c_str();
        bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &uri) &&
                  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        if (ok) {
            for (const auto& p : properties)
                ok = appendVariantEntry(&dict, p) && ok;
            ok = dbus_message_iter_close_container(&args, &dict) && ok;
        }
        ok = ok && dbus_connection_send(connection, message, nullptr);
        dbus_message_unref(message);
        if (ok)
            dbus_connection_flush(connection);
        return ok && dbus_connection_get_is_connected(connection);
    }
};

SystemTaskbar::SystemTaskbar(std::string appId) : m_impl(std::make_unique<Impl>())
{
    dbus_threads_init_default();
    m_impl->appUri = "application://" + appId;
}

SystemTaskbar::~SystemTaskbar() = default;

bool SystemTaskbar::InitTaskbar()
{
    std::lock_guard guard(m_impl->mutex);
    return m_impl->connection || m_impl->connect();
}

void SystemTaskbar::attachWindow(std::uintptr_t /*nativeWindow*/)
{
    // The launcher entry names the program by its desktop file, not by a window.
}

bool SystemTaskbar::ready() const
{
    std::lock_guard guard(m_impl->mutex);
    return m_impl->connection != nullptr;
}

bool SystemTaskbar::setState(int state)
{
    std::lock_guard guard(m_impl->mutex);
    // The entry has no indeterminate or paused look: both show the bar as it stands; the
    // error state asks for attention, which docks draw in their alert colour.
    switch (state) {
    case tsIndeterminate:
    case tsNormal:
    case tsPaused:
        return m_impl->send({{"progress-visible", DBUS_TYPE_BOOLEAN, 0, true},
                             {"urgent", DBUS_TYPE_BOOLEAN, 0, false}});
    case tsError:
        return m_impl->send({{"progress-visible", DBUS_TYPE_BOOLEAN, 0, true},
                             {"urgent", DBUS_TYPE_BOOLEAN, 0, true}});
    default:
        return m_impl->send({{"progress-visible", DBUS_TYPE_BOOLEAN, 0, false},
                             {"urgent", DBUS_TYPE_BOOLEAN, 0, false}});
    }
}

bool SystemTaskbar::setProgress(std::uint64_t completed, std::uint64_t total)
{
    std::lock_guard guard(m_impl->mutex);
    const double value =
        total == 0 ? 0.0
                   : std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
    // Setting a value shows the bar, as the taskbar does when no state was set before.
    return m_impl->send({{"progress", DBUS_TYPE_DOUBLE, value, false},
                         {"progress-visible", DBUS_TYPE_BOOLEAN, 0, true}});
}

} // namespace kelra
