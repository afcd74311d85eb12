#include "kelra/qtui/ShapedWindow.h"

namespace kelra {

// Desktop composition is always on from Windows 8 on; layered windows blend everywhere.
bool ShapedWindow::compositing()
{
    return true;
}

} // namespace kelra
