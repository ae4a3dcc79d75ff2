// The embedded front end as the asset scheme serves it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::platform {

struct Asset {
    std::span<const std::uint8_t> compressed;  // brotli
    std::string_view mime;
};

class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // Looks up a request path ("/index.html", "/assets/...") by exact key.
    virtual std::optional<Asset> find(std::string_view path) const = 0;
    // The Content-Security-Policy header sent with every asset.
    virtual std::string content_security_policy() const = 0;
};

// Decompresses a brotli asset; nothing when the stored bytes are damaged.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed);

}  // namespace kestrovan::platform
