// What dictation does to an X11 desktop: the active window (its
// _NET_WM_PID) as the target, activating it through the window manager (or
// by input focus without one), Control+V through XTest, the CLIPBOARD
// through GTK with every target saved and put back, and the overlay window
// "dictation" on the App.
//
// Every method runs on the main thread; every X call sits in a GDK error
// trap, so an X error becomes an error value instead of aborting GTK.
#pragma once
#include <memory>

#include "audio/dictation/dictation.hpp"
#include "desktop/app.hpp"

namespace desktop {

// The overlay window's properties.
WindowSpec dictation_overlay_spec();

// `app` may be null (no windows: the display is used for typing and the
// clipboard only). It must outlive the returned object's use.
std::shared_ptr<dictation::Desktop> x11_dictation_desktop(App* app);

}  // namespace desktop
