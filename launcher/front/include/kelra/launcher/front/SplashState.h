#pragma once
// The splash's states and what each one looks like, and which part of it a press lands on.
// The window of each toolkit draws what this says and reports presses here.

#include "kelra/launcher/front/Layout.h"

#include <string_view>

namespace kelra::launcher {

class SplashState
{
public:
    enum class Phase { Hidden, Connecting, Failed, Closed };

    // The main window's first show.
    void show();
    // FailLoader: true when the look changed (only the first call of a run does that; a
    // closed splash stays closed).
    bool fail();
    // ExecuteLauncher and the close button: hidden for the rest of the run.
    void close();

    Phase phase() const { return m_phase; }
    bool failed() const { return m_failed; }
    std::string_view infoText() const { return m_failed ? kFailedText : kConnectingText; }
    Colour infoColour() const { return m_failed ? kFailedColour : kConnectingColour; }
    bool closeButtonVisible() const { return m_failed; }
    // The logo stops on the frame it reached once the splash has failed.
    bool logoAnimating() const { return !m_failed; }

    enum class Part {
        CloseButton, // clicks end the application
        Surface,     // a left-button press drags the window (bare surface, logo, caption, text)
    };
    // The part under a window position.
    Part partAt(int x, int y) const;

private:
    Phase m_phase = Phase::Hidden;
    bool m_failed = false;
};

} // namespace kelra::launcher
