// Whether there is a display to show a window on, decided before any Gui code runs.
#pragma once

// QT_QPA_PLATFORM, when set, decides: a platform other than offscreen or minimal has a display.
// Unset, a Wayland socket or an X11 display named by the environment must accept a connection.
bool displayAvailable();
