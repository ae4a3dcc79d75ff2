// Prints the ids (decimal) of the pop-ups shown on $DISPLAY: top-level windows that bypass the
// window manager (menus, tooltips), one a line. The window manager's own 1x1 helper is left out.
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Window root, parent, *children = NULL;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || !attributes.override_redirect) continue;
        if (attributes.width <= 1 && attributes.height <= 1) continue;
        printf("%lu\n", (unsigned long)children[i]);
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return 0;
}
