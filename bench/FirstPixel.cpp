// Waits for a window's first pixel on the X display: the pixel inside the client area of a
// window at the program's place, on an Xvfb root that is black (-br). Exits 0 once it is shown,
// 1 if nothing is shown within two minutes, so that a script can stop a program at its first
// pixel however slow its start (under callgrind, on a loaded machine).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
struct DisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

bool shownAt(Display *display, int x, int y) {
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return false;
  const bool shown = XGetPixel(image, 0, 0) != 0;
  XDestroyImage(image);
  return shown;
}
} // namespace

int main() {
  const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display)
    return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!shownAt(display.get(), 217 + 4, 147 + 4)) {
    if (std::chrono::steady_clock::now() > deadline)
      return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
