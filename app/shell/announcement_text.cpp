/*
 * Cleans a text for a screen reader in one pass, copying, replacing or dropping one decoded
 * character at a time.
 */
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/utf8.hpp"
#include "shell/announcement.hpp"

namespace kestrovan::shell {

support::Result<std::string> announcement_text(std::string_view text) {
    std::string spoken;
    spoken.reserve(text.size());
    std::size_t characters = 0;
    bool blank = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = support::decode_utf8(text, i, c);
        // Nothing decodes here, so one byte is skipped without counting towards the limit.
        if (length == 0) {
            ++i;
            continue;
        }
        // The 500th character passes; the 501st refuses the whole text rather than cutting it.
        if (++characters > kMaxAnnouncementCharacters)
            return support::fail(manifest::rejections::kAnnouncementTooLong);
        if (c == '\n')
            spoken += '\n';
        else if (support::is_control(c))
            spoken += ' ';
        else
            spoken.append(text.substr(i, length));
        // Controls count as blank too, so "\n\t" comes back empty.
        blank = blank && (support::is_white_space(c) || support::is_control(c));
        i += length;
    }
    if (blank) spoken.clear();
    return spoken;
}

}  // namespace kestrovan::shell
