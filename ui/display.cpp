#include "display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether an X server answers on DISPLAY, asked the way the window's platform will ask it, with
// its own library (libxcb, which Qt's X11 platform is built on): the connection, the
// authorisation and the screen. Where that library cannot be loaded, the answer is left to Qt.
bool XAnswers()
{
    if (Environment("DISPLAY").empty())
        return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr)
        return true;
    using TConnect = void* (*)(const char*, int*);
    using TError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    const auto connect = reinterpret_cast<TConnect>(::dlsym(xcb, "xcb_connect"));
    const auto error = reinterpret_cast<TError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool answers = true;
    if (connect != nullptr && error != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        answers = connection != nullptr && error(connection) == 0;
        if (connection != nullptr)
            disconnect(connection); // also frees a connection that failed
    }
    ::dlclose(xcb);
    return answers;
}

// Whether a Wayland compositor listens where the window's platform will look: WAYLAND_DISPLAY (by
// default wayland-0) in XDG_RUNTIME_DIR, or the absolute path it gives.
bool WaylandAnswers()
{
    if (!Environment("WAYLAND_SOCKET").empty())
        return true; // a connection handed over by the one who started us
    std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    if (name[0] != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        name = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // no way to ask: Qt will tell
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The platforms Qt will try, in order: QT_QPA_PLATFORM's list ("wayland;xcb", each perhaps with
// ":options"), or by default X11, after Wayland in a Wayland session.
std::vector<std::string> Platforms()
{
    std::vector<std::string> platforms;
    std::string_view list;
    const std::string chosen = Environment("QT_QPA_PLATFORM");
    if (!chosen.empty())
        list = chosen;
    else if (Environment("XDG_SESSION_TYPE") == "wayland")
        list = "wayland;xcb";
    else
        list = "xcb";
    while (!list.empty()) {
        const size_t end = std::min(list.find(';'), list.size());
        const std::string_view entry = list.substr(0, end);
        platforms.emplace_back(entry.substr(0, entry.find(':')));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return platforms;
}

} // namespace

std::string MissingDisplay()
{
    for (const std::string& platform : Platforms()) {
        if (platform == "xcb") {
            if (XAnswers())
                return {};
        } else if (platform.rfind("wayland", 0) == 0) {
            if (WaylandAnswers())
                return {};
        } else if (!platform.empty()) {
            return {}; // offscreen, vnc, eglfs, ...: a platform that needs no display server
        }
    }
    const std::string display = Environment("DISPLAY");
    const std::string why = display.empty() && Environment("WAYLAND_DISPLAY").empty()
                                ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                                : "no display answers at " +
                                      (display.empty() ? "WAYLAND_DISPLAY " + Environment("WAYLAND_DISPLAY")
                                                       : "DISPLAY " + display);
    return "kolonia: no display to open the window on (" + why +
           "); start it on a desktop, or in a virtual X server: xvfb-run kolonia";
}
