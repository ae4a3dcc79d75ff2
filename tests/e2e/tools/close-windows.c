// Asks every shown top-level window on $DISPLAY to close, as a window manager's close
// button does (WM_DELETE_WINDOW); given window ids (decimal, as xdotool prints them),
// asks only those, shown or not. Prints how many windows were asked.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // `children` is filled either from the arguments or by Xlib, and the two need different
    // release calls at the end; `argc > 1` tells them apart in both places.
    Window root, parent, *children = NULL;
    unsigned count = 0;
    if (argc > 1) {
        count = (unsigned)(argc - 1);
        children = calloc(count, sizeof *children);
        for (unsigned i = 0; i < count; i++) children[i] = (Window)strtoul(argv[i + 1], NULL, 10);
    } else {
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    }
    int asked = 0;
    for (unsigned i = 0; i < count; i++) {
        Atom* offered = NULL;
        int offered_count = 0;
        // Fails for a window without a WM_PROTOCOLS list, which leaves nothing to free.
        if (!XGetWMProtocols(display, children[i], &offered, &offered_count)) continue;
        XWindowAttributes attributes;
        // A window named by id needs only to exist; one found by the walk must also be viewable.
        int shown = XGetWindowAttributes(display, children[i], &attributes) &&
                    (argc > 1 || attributes.map_state == IsViewable);
        for (int j = 0; shown && j < offered_count; j++) {
            // Windows that do not offer WM_DELETE_WINDOW are neither messaged nor counted.
            if (offered[j] != delete_window) continue;
            XEvent event;
            memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            // The data is read as 32-bit items, which Xlib passes in the long array `l`.
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long)delete_window;
            event.xclient.data.l[1] = CurrentTime;
            // With an empty event mask the server delivers the event to the client that created
            // the window.
            XSendEvent(display, children[i], False, NoEventMask, &event);
            asked++;
        }
        XFree(offered);
    }
    if (children && argc > 1)
        free(children);
    else if (children)
        XFree(children);
    XFlush(display);
    XCloseDisplay(display);
    // Counts requests sent; a program may still keep its window open.
    printf("%d\n", asked);
    return 0;
}
