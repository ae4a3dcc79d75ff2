// Starts a program and times its first window on $DISPLAY, as a user sees it: from just
// before the program starts to the window named NAME shown, and to the first capture of it
// that shows drawn content (a window its page has not drawn yet is one flat colour; a drawn
// page has text, so many colours). Prints "started <ns>" (the monotonic clock at the start,
// to set against the program's own trace), "shown <ms>", "drawn <ms>" and "size <w> <h>",
// or "timeout". Then, once its standard input ends, asks the window to close as a window
// manager's close button does and waits for the program and its helpers to end (its
// process group is killed after 15 s).
//
//   first-drawn NAME TIMEOUT_MS PROGRAM [ARGUMENT...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Colours a capture must hold to count as drawn.
enum { kDrawnColours = 8 };

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;  // a window that went away during the walk
}

// The shown window named `name` below `top`, or 0.
static Window find_shown(Display* display, Window top, const char* name) {
    char* title = NULL;
    if (XFetchName(display, top, &title) && title) {
        int same = strcmp(title, name) == 0;
        XFree(title);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(display, top, &attributes) &&
            attributes.map_state == IsViewable)
            return top;
    }
    Window root, parent, *children = NULL;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) found = find_shown(display, children[i], name);
    if (children) XFree(children);
    return found;
}

// How many colours the window shows, counted up to kDrawnColours.
static int colours(Display* display, Window window, int* width, int* height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    *width = attributes.width;
    *height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long seen[kDrawnColours];
    int count = 0;
    for (int y = 0; y < image->height && count < kDrawnColours; y++) {
        for (int x = 0; x < image->width && count < kDrawnColours; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < count && !known; i++) known = seen[i] == pixel;
            if (!known) seen[count++] = pixel;
        }
    }
    XDestroyImage(image);
    return count;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: first-drawn NAME TIMEOUT_MS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const char* name = argv[1];
    const int64_t timeout = atoll(argv[2]) * 1000000;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const int64_t started = now_ns();
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        _exit(127);
    }
    setpgid(child, child);
    printf("started %lld\n", (long long)started);
    Window window = 0;
    int64_t shown = 0, drawn = 0;
    int width = 0, height = 0;
    while (!drawn && now_ns() - started < timeout) {
        if (waitpid(child, NULL, WNOHANG) == child) {
            printf("exited\n");
            return 1;
        }
        if (!window) {
            window = find_shown(display, DefaultRootWindow(display), name);
            if (window) shown = now_ns();
        }
        if (window && colours(display, window, &width, &height) >= kDrawnColours) drawn = now_ns();
        if (!drawn) usleep(2000);
    }
    if (!drawn) {
        printf("timeout\n");
    } else {
        printf("shown %.1f\ndrawn %.1f\nsize %d %d\n", (double)(shown - started) / 1e6,
               (double)(drawn - started) / 1e6, width, height);
    }
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
    }
    if (window) {
        XEvent close = {0};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &close);
        XFlush(display);
    } else {
        kill(-child, SIGTERM);
    }
    int ended = 0;
    for (int waited = 0; waited < 1500 && !ended; waited++) {
        ended = waitpid(child, NULL, WNOHANG) == child;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        kill(-child, SIGKILL);
        waitpid(child, NULL, 0);
    }
    // Its helper processes (the web processes) go after it: the next start must not meet them.
    for (int waited = 0; waited < 500 && kill(-child, 0) == 0; waited++) usleep(10000);
    return drawn && ended ? 0 : 1;
}
