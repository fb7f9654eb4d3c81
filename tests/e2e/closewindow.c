/*
 * Asks a window to close the way a window manager does when its close box is
 * clicked: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The
 * end-to-end test runs without a window manager, and xdotool's windowclose
 * destroys the window instead of asking.
 *
 * Usage: tkl_e2e_closewindow <window id>; exit 0 once the message is sent,
 * 2 when the window does not take WM_DELETE_WINDOW.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <window id>\n", argv[0]);
        return 1;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);

    /* A window manager sends it only to a window that asked for it. */
    Atom *offered = NULL;
    int count = 0, takesIt = 0;
    if (XGetWMProtocols(dpy, window, &offered, &count)) {
        for (int i = 0; i < count; ++i)
            takesIt |= offered[i] == deleteWindow;
        XFree(offered);
    }
    if (!takesIt) {
        fprintf(stderr, "window %s does not take WM_DELETE_WINDOW\n", argv[1]);
        XCloseDisplay(dpy);
        return 2;
    }

    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
