// How a window is created: the declared window record, or a copy of it with another label.
#pragma once

#include <string>

namespace kestrovan::platform {

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct WindowConfig {
    std::string label;
    std::string page = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool focus = true;
    bool overlay_title_bar = false;  // the page draws the title bar; the system draws none
    int buttons_x = 16;              // native window buttons inside an overlay title bar
    int buttons_y = 20;
    Rgba background;
    bool dark = false;
    // Made ahead of need for a tab moved into a new window: hidden, and out of every list of
    // windows until a move claims it.
    bool spare = false;
};

}  // namespace kestrovan::platform
