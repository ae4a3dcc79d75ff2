// Presses a key on $DISPLAY (through XTest, as xdotool does) and reads one window's pixels
// back from the X server every few milliseconds until at least COUNT of them have the colour
// RRGGBB: the moment a user would see it. Prints "pressed <ns> shown <ns> captures <n>" on
// the monotonic clock (the clock of the application's diagnostic trace); exits 1 when the
// colour did not show within the time limit.
//
// The window is read through shared memory where the server offers it: a 1280x800 window
// read over the socket takes 60 ms or more per capture on a busy machine against under 10
// ms for a small terminal window, which would add most of that to the larger window's time.
//
//   press-and-watch WINDOW-ID KEYSYM RRGGBB COUNT INTERVAL-MS LIMIT-MS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static uint64_t now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

// The visual's pixel value of one 8-bit channel.
static unsigned long place(unsigned value, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) shift++;
    unsigned long top = mask >> shift;
    return ((unsigned long)value * top / 255) << shift;
}

static long matching(XImage* image, unsigned long wanted) {
    long count = 0;
    if (image->bits_per_pixel == 32) {
        unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
        for (int y = 0; y < image->height; y++) {
            const uint32_t* row = (const uint32_t*)(image->data + (long)y * image->bytes_per_line);
            for (int x = 0; x < image->width; x++) count += (row[x] & mask) == wanted;
        }
        return count;
    }
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) count += XGetPixel(image, x, y) == wanted;
    return count;
}

// One capture of the window, kept in shared memory with the server when it allows that.
struct capture {
    Display* display;
    Window window;
    XWindowAttributes attributes;
    XShmSegmentInfo segment;
    XImage* shared;  // null: read over the socket each time
};

static void open_capture(struct capture* capture) {
    capture->shared = NULL;
    if (!XShmQueryExtension(capture->display)) return;
    XImage* image = XShmCreateImage(capture->display, capture->attributes.visual,
                                    (unsigned)capture->attributes.depth, ZPixmap, NULL,
                                    &capture->segment, (unsigned)capture->attributes.width,
                                    (unsigned)capture->attributes.height);
    if (!image) return;
    capture->segment.shmid =
        shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height, IPC_CREAT | 0600);
    if (capture->segment.shmid < 0) {
        XDestroyImage(image);
        return;
    }
    capture->segment.shmaddr = image->data = shmat(capture->segment.shmid, NULL, 0);
    capture->segment.readOnly = False;
    // Marked for removal now: it goes with the last process that detaches.
    int attached = image->data != (char*)-1 && XShmAttach(capture->display, &capture->segment);
    XSync(capture->display, False);
    shmctl(capture->segment.shmid, IPC_RMID, NULL);
    if (!attached) {
        if (image->data != (char*)-1) shmdt(image->data);
        image->data = NULL;
        XDestroyImage(image);
        return;
    }
    capture->shared = image;
}

// The window's pixels now, or null; `release` says whether the caller frees the image.
static XImage* take(struct capture* capture, int* release) {
    if (capture->shared) {
        *release = 0;
        return XShmGetImage(capture->display, capture->window, capture->shared, 0, 0, AllPlanes)
                   ? capture->shared
                   : NULL;
    }
    *release = 1;
    return XGetImage(capture->display, capture->window, 0, 0, (unsigned)capture->attributes.width,
                     (unsigned)capture->attributes.height, AllPlanes, ZPixmap);
}

// A window resized or gone for a moment fails one capture, not the watch.
static int ignore_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr,
                "usage: press-and-watch WINDOW-ID KEYSYM RRGGBB COUNT INTERVAL-MS LIMIT-MS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    Window window = (Window)strtoul(argv[1], NULL, 10);
    KeySym keysym = XStringToKeysym(argv[2]);
    KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    unsigned long colour = strtoul(argv[3], NULL, 16);
    long wanted_count = strtol(argv[4], NULL, 10);
    long interval_ms = strtol(argv[5], NULL, 10);
    uint64_t limit_ns = (uint64_t)strtoul(argv[6], NULL, 10) * 1000000ull;
    if (!code) {
        fprintf(stderr, "no key for %s\n", argv[2]);
        return 2;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        fprintf(stderr, "window %s is not shown\n", argv[1]);
        return 2;
    }
    Visual* visual = attributes.visual;
    struct capture capture = {display, window, attributes, {0}, NULL};
    open_capture(&capture);
    unsigned long wanted = place((colour >> 16) & 0xff, visual->red_mask) |
                           place((colour >> 8) & 0xff, visual->green_mask) |
                           place(colour & 0xff, visual->blue_mask);

    uint64_t pressed = now_ns();
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);

    long captures = 0;
    for (;;) {
        int release = 0;
        XImage* image = take(&capture, &release);
        uint64_t taken = now_ns();
        captures++;
        if (image) {
            long found = matching(image, wanted);
            if (release) XDestroyImage(image);
            if (found >= wanted_count) {
                printf("pressed %llu shown %llu captures %ld\n", (unsigned long long)pressed,
                       (unsigned long long)taken, captures);
                break;
            }
        }
        if (taken - pressed > limit_ns) {
            fprintf(stderr, "the colour did not show within the limit (%ld captures)\n", captures);
            XCloseDisplay(display);
            return 1;
        }
        struct timespec pause = {0, interval_ms * 1000000L};
        nanosleep(&pause, NULL);
    }
    XCloseDisplay(display);
    return 0;
}
