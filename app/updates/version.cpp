/*
 * Reads, orders and writes semantic versions. parse_semver cuts the text from the right, first
 * build, then pre-release, and checks each piece with the small helpers before accepting the three
 * core numbers. The ordering relies on those checks, because it compares numeric identifiers as
 * text. plain_release and to_string work on the parsed form.
 */
#include "updates/version.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace kestrovan::updates {
namespace {

bool digits(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (c < '0' || c > '9') return false;
    return true;
}

// Refuses leading zeros, so "0" passes and "01" does not. A value too large for unsigned long long
// fails through from_chars instead of wrapping.
bool number(std::string_view part, unsigned long long& out) {
    if (!digits(part) || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc() && end == part.data() + part.size();
}

bool identifier(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

// Gives at least one part, and keeps empty ones: "a..b" becomes "a", "" and "b", which the
// callers' checks then refuse. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = digits(a), b_number = digits(b);
    if (a_number && b_number) {
        // Parsed identifiers have no leading zeros, so the longer number is the larger: "9" is
        // below "10", though plain text order says otherwise. With equal lengths, text order is
        // number order.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // Reached when the shared identifiers are equal; the longer list then wins, so 1.0.0-rc comes
    // before 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

support::Result<SemVer> parse_semver(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer version;
    // The build part goes first because it may hold dashes: in "1.2.3+a-b" the dash must not start
    // a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!identifier(part)) return support::fail("invalid version");
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            unsigned long long ignored = 0;
            // An identifier made of digits must also pass as a number, which refuses "rc.01" and
            // keeps the length comparison in compare_identifier valid.
            if (!identifier(part) || (digits(part) && !number(part, ignored)))
                return support::fail("invalid version");
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3 || !number(core[0], version.major) || !number(core[1], version.minor) ||
        !number(core[2], version.patch))
        return support::fail("invalid version");
    return version;
}

bool plain_release(const SemVer& version) {
    // The parser accepts larger numbers than this: 4294967296.0.0 is read without error but is not
    // a plain release.
    constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
    return version.pre.empty() && version.build.empty() && version.major <= limit &&
           version.minor <= limit && version.patch <= limit;
}

std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    // The first identifier follows a dash and the others a dot: "rc" and "1" after 1.2.0 give
    // "1.2.0-rc.1".
    for (std::size_t i = 0; i < version.pre.size(); ++i)
        text += (i == 0 ? "-" : ".") + version.pre[i];
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace kestrovan::updates
