// What a user sees of a window and what a window manager would do to it, for the run-command
// test on a bare X server (no window manager):
//   window-probe look WINDOW X Y WIDTH HEIGHT   prints a hash of the pixels of that rectangle
//   window-probe close WINDOW                   asks the window to close, as its close button does
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

int usage()
{
    std::fputs("usage: window-probe look WINDOW X Y WIDTH HEIGHT | close WINDOW\n", stderr);
    return 2;
}

int look(Display* display, Window window, int x, int y, unsigned width, unsigned height)
{
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 1;
    // FNV-1a over the pixel values, row by row.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            const unsigned long pixel =
                XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
            hash = (hash ^ pixel) * 1099511628211ull;
        }
    }
    XDestroyImage(image);
    std::printf("%016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}

int close(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0)
        return 1;
    XFlush(display);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("window-probe: cannot open the display\n", stderr);
        return 1;
    }
    const Window window = std::strtoul(argv[2], nullptr, 0);
    int result = 2;
    if (std::strcmp(argv[1], "look") == 0 && argc == 7)
        result = look(display, window, std::atoi(argv[3]), std::atoi(argv[4]),
                      static_cast<unsigned>(std::atoi(argv[5])),
                      static_cast<unsigned>(std::atoi(argv[6])));
    else if (std::strcmp(argv[1], "close") == 0 && argc == 3)
        result = close(display, window);
    else
        usage();
    XCloseDisplay(display);
    return result;
}
