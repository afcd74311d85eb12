#include "kelra/launcher/front/Layout.h"

namespace kelra::launcher {

Point CentredOrigin(int screenWidth, int screenHeight, int windowWidth, int windowHeight)
{
    // C++ division truncates toward zero, as the placement asks for.
    return {(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2};
}

} // namespace kelra::launcher
