/*
 * Translates the manifest's window descriptions and embedded files into the types the shell works
 * with. A window description is copied field by field into a fresh configuration. The files are
 * indexed by path once and looked up there on each request, through one source shared by all
 * callers.
 */
#include "core/manifest_adapter.hpp"

#include <map>

namespace kestrovan::manifest_adapter {

namespace {

class EmbeddedAssets final : public platform::AssetSource {
  public:
    EmbeddedAssets() {
        // The keys are views, so the text behind each path must outlive the index. For a repeated
        // path emplace keeps the first entry.
        for (const auto& asset : manifest::embedded_assets()) index_.emplace(asset.path, asset);
    }
    std::optional<platform::Asset> find(std::string_view path) const override {
        auto it = index_.find(path);
        if (it == index_.end()) return std::nullopt;
        return platform::Asset{it->second.compressed, it->second.mime};
    }
    std::string content_security_policy() const override {
        return manifest::content_security_policy();
    }

  private:
    std::map<std::string_view, manifest::EmbeddedAsset, std::less<>> index_;
};

}  // namespace

platform::WindowConfig window_config(const manifest::WindowDescription& window) {
    platform::WindowConfig config;
    config.label = window.label;
    config.page = window.page;
    config.title = window.title;
    config.width = window.width;
    config.height = window.height;
    config.min_width = window.min_width;
    config.min_height = window.min_height;
    config.visible = window.visible;
    config.focus = window.focus;
    config.overlay_title_bar = window.overlay_title_bar;
    config.buttons_x = window.buttons_x;
    config.buttons_y = window.buttons_y;
    config.background = {window.background.red, window.background.green, window.background.blue,
                         window.background.alpha};
    config.dark = window.dark;
    return config;
}

const platform::AssetSource& assets() {
    // Built on first use, and only once even if several threads arrive together.
    static const EmbeddedAssets source;
    return source;
}

}  // namespace kestrovan::manifest_adapter
