// The widget side of the application object: message boxes on a real display, minimise, title.
#pragma once

class WidgetApplication
{
public:
    // Before the QApplication exists: the platform Qt would choose, falling back to offscreen when
    // its display cannot be opened; offscreen alone without any display. QT_QPA_PLATFORM, when
    // set, stays the caller's choice.
    static void choosePlatform();
    // True unless Qt runs on a platform without a screen a user can see (offscreen, minimal).
    static bool hasDisplay();
    // Installs the message-box presenter when there is a display, and shows the application
    // title as the display name. Call once after the QApplication exists.
    static void install();
    // Minimises every visible top-level window.
    static void minimize();
};
