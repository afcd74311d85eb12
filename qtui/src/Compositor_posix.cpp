/*
 * Tells whether an X11 compositing manager is running by asking who owns its selection; off the
 * xcb platform, or without a display connection, the answer is no.
 */
#include "kelra/qtui/ShapedWindow.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <string>

namespace kelra {

bool ShapedWindow::compositing()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return false;
    Display* display = x11->display();
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    // False creates a missing atom, so it is the owner that decides.
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != 0 && XGetSelectionOwner(display, selection) != 0;
}

} // namespace kelra
