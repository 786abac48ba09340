#pragma once

// A window's pixels as the X server shows them, read back from the display: on an Xvfb root
// that is black (-br), a pixel that is not black is a window's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

struct DisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayClose>;

// Inside the client area of a window at the program's place, where it sits at 217,147 without
// a window manager.
inline constexpr int WindowPixelX = 217 + 4;
inline constexpr int WindowPixelY = 147 + 4;

inline bool WindowShownAt(Display *display, int x = WindowPixelX, int y = WindowPixelY) {
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return false;
  const bool shown = XGetPixel(image, 0, 0) != 0;
  XDestroyImage(image);
  return shown;
}
