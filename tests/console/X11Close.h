#pragma once

// Asks a top-level window to close as a window manager's close box does: the
// WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol. Xvfb has no window
// manager, and xdotool can only destroy or kill a window. Uses $DISPLAY.
// Returns false when the display cannot be opened or the message not sent.
bool sendDeleteWindow(unsigned long window);
