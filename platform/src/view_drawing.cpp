#include "view_drawing.hpp"

#include <cstdlib>
#include <cstring>

#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::platform {

namespace {

// Turns on an engine feature by its name; a web view without it keeps its default.
void enable_feature(WebKitSettings* settings, const char* name) {
    auto* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        auto* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

bool damage_compositing_wanted() {
    const char* value = std::getenv("KESTROVAN_DAMAGE_COMPOSITING");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// With its frames in shared memory (no GPU), the composited view paints a part of itself
// upside down: asked for a band at the top, it paints the band at the bottom, which the clip
// then drops. What a closed menu or tooltip uncovered then stays the window's grey until the
// page's next frame, which paints the whole view. A partial draw therefore asks for a whole
// one; a draw of the whole view is right and asks for nothing.
gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer) {
    support::hop_trace::mark("view_drawn");
    GdkRectangle clip;
    if (gdk_cairo_get_clip_rectangle(cr, &clip) &&
        (clip.x > 0 || clip.y > 0 || clip.x + clip.width < gtk_widget_get_allocated_width(view) ||
         clip.y + clip.height < gtk_widget_get_allocated_height(view)))
        gtk_widget_queue_draw(view);
    return FALSE;
}

}  // namespace

void set_up_view_drawing(WebKitWebView* view) {
    // Without it the web process composites the whole window again for every change, however
    // small: with software GL (no GPU) each blink of the terminal's cursor costs about 40 ms
    // of CPU. With it only the changed region is drawn again.
    if (damage_compositing_wanted())
        enable_feature(webkit_web_view_get_settings(view), "UseDamagingInformationForCompositing");
    g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
}

}  // namespace kestrovan::platform
