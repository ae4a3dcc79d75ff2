/*
 * Runs one blocking HTTPS GET through libcurl and gives back the status and body, or an error
 * text. get keeps a Transfer on its own stack, and libcurl passes that Transfer to write_body as
 * the body arrives. write_body refuses a chunk by returning 0 and leaves the reason in a flag,
 * which get reads once the transfer has ended.
 */
#include "updates/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kestrovan::updates::http {
namespace {

struct Transfer {
    const Options* options = nullptr;
    CURL* handle = nullptr;
    Response response;
    bool too_large = false;
    bool stopped = false;
};

// Returning less than the given length makes libcurl end the transfer with a write error. on_chunk
// is called with the new chunk already counted.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    auto& body = transfer.response.body;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    const auto limit = transfer.options->max_bytes;
    // The min keeps the subtraction from wrapping. With a limit of 100 and 90 bytes held, 10 are
    // left, so a chunk of 20 is refused. A limit of 0 skips the check.
    if (limit && (length > limit - std::min(limit, body.size()) || (total && *total > limit))) {
        transfer.too_large = true;
        return 0;
    }
    body.insert(body.end(), data, data + length);
    if (transfer.options->on_chunk && !transfer.options->on_chunk(body.size(), total)) {
        transfer.stopped = true;
        return 0;
    }
    return length;
}

}  // namespace

support::Result<Response> get(const std::string& url, const Options& options) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return support::fail("no HTTP client");
    Transfer transfer;
    transfer.options = &options;
    transfer.handle = handle.get();
    CURL* h = handle.get();
    // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    if (options.accept)
        headers.reset(curl_slist_append(nullptr, ("Accept: " + *options.accept).c_str()));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrovan");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count() * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(options.total_timeout.count() * 1000));
    if (options.stall_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.stall_timeout.count()));
    }
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(h);
    // The flags are read before the code: a refused chunk also yields a curl error, whose text
    // would hide the reason.
    if (transfer.too_large) return support::fail("answer too large");
    if (transfer.stopped) return support::fail("stopped");
    if (code != CURLE_OK) return support::fail(curl_easy_strerror(code));
    // A 404 also gets here as a success, so callers must look at the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace kestrovan::updates::http
