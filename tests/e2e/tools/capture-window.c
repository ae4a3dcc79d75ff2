// Writes what the X server shows of one window (decimal id, as xdotool prints it) on
// $DISPLAY as a binary PPM image to the given file: the pixels on screen, as a user sees
// them, not what the application believes it drew.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

// One 8-bit channel of a pixel, whatever the visual's channel layout.
static unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    while (!(mask & 1)) {
        mask >>= 1;
        pixel >>= 1;
    }
    return (unsigned char)((pixel & mask) * 255 / mask);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: capture-window WINDOW-ID OUTPUT.ppm\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Window window = (Window)strtoul(argv[1], NULL, 10);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        fprintf(stderr, "window %s is not shown\n", argv[1]);
        return 1;
    }
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                              (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        fprintf(stderr, "cannot read window %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; y++) {
        for (int x = 0; x < image->width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            unsigned char rgb[3] = {channel(pixel, image->red_mask),
                                    channel(pixel, image->green_mask),
                                    channel(pixel, image->blue_mask)};
            fwrite(rgb, 1, 3, out);
        }
    }
    int failed = fclose(out) != 0;
    XDestroyImage(image);
    XCloseDisplay(display);
    return failed;
}
