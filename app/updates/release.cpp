/*
 * Turns the JSON description of a release into a Release and judges download addresses.
 * read_release checks the size, parses, reads the version and the optional texts, then takes
 * address and signature from this platform's entry or, without a "platforms" field, from the top
 * level. It stores the address unjudged; acceptable_download_url is a separate step for the
 * caller. The platform names are fixed when the program is built.
 */
#include "updates/release.hpp"

#include <curl/curl.h>

#include <memory>

#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::updates {
namespace {

support::Result<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return support::fail(std::string(key) + " missing");
    return it->get<std::string>();
}

// A missing field gives empty text and is fine; one of another type, null included, clears `ok`.
// The flag is never set back to true, so one flag can collect the result of several calls.
std::string optional_text(const nlohmann::json& object, const char* key, bool& ok) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) ok = false;
    return it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view platform_target() {
    return "linux";
}

std::string_view platform_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

support::Result<Release> read_release(std::string_view text) {
    if (text.size() > kDescriptionLimit) return support::fail("description too large");
    auto parsed = support::parse_strict(text);
    if (!parsed) return support::fail(parsed.error());
    const auto& root = *parsed;
    if (!root.is_object()) return support::fail("description is not an object");

    // "name" is another spelling of "version"; both at once is the same field twice.
    bool has_version = root.contains("version"), has_name = root.contains("name");
    // Equal flags mean both fields or neither, and both cases are refused.
    if (has_version == has_name) return support::fail("exactly one of version and name");
    auto version_text = text_field(root, has_version ? "version" : "name");
    if (!version_text) return support::fail(version_text.error());
    auto version = parse_semver(*version_text);
    if (!version) return support::fail(version.error());

    Release release;
    release.version = *version;
    release.version_text = *version_text;
    // parse_semver skips leading "v" characters on its own copy of the view, so the stored text is
    // stripped here to match: "vv1.2.0" is kept as "1.2.0".
    while (!release.version_text.empty() && release.version_text.front() == 'v')
        release.version_text.erase(0, 1);
    bool ok = true;
    release.notes = optional_text(root, "notes", ok);
    release.pub_date = optional_text(root, "pub_date", ok);
    if (!ok) return support::fail("notes and pub_date are texts");

    const nlohmann::json* source = &root;
    // Once "platforms" is there, an address at the top level is no longer used, not even when this
    // platform has no entry.
    if (auto platforms = root.find("platforms"); platforms != root.end()) {
        if (!platforms->is_object()) return support::fail("platforms is not an object");
        std::string key = std::string(platform_target()) + "-" + std::string(platform_arch());
        // On x86_64 this looks for "linux-x86_64-tar" first and falls back to "linux-x86_64".
        auto entry = platforms->find(key + "-" + std::string(kBundleKind));
        if (entry == platforms->end()) entry = platforms->find(key);
        if (entry == platforms->end()) return support::fail("no package for this platform");
        if (!entry->is_object()) return support::fail("platform entry is not an object");
        // Points into `parsed`, which has to stay alive until both texts are read.
        source = &*entry;
    }
    auto url = text_field(*source, "url");
    if (!url) return support::fail(url.error());
    auto signature = text_field(*source, "signature");
    if (!signature) return support::fail(signature.error());
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

bool acceptable_download_url(const std::string& url) {
    // With no flags set, libcurl does not guess a scheme, so an address without one is refused
    // here.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        // libcurl reports a part the address lacks as an error, which becomes nullopt. A returned
        // string is ours to release with curl_free, hence the copy first.
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string copy(value);
        curl_free(value);
        return copy;
    };
    // A missing scheme compares unequal to "https", so it needs no test of its own.
    return part(CURLUPART_SCHEME) == "https" && !part(CURLUPART_USER) &&
           !part(CURLUPART_PASSWORD) && part(CURLUPART_HOST).has_value();
}

}  // namespace kestrovan::updates
