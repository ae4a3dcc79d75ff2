// The download of the release the last check found, with progress published at most
// every 200 ms, bounded at 256 MiB, and the package's signature and version checked before
// it is kept.
#include "kestrovan/manifest/contract.hpp"
#include "updates/http.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

namespace kestrovan::updates {
namespace {

constexpr std::uint64_t kPackageLimit = 268435456;
constexpr std::chrono::milliseconds kProgressEvery{200};
constexpr std::chrono::seconds kDownloadBound{300};
// A transfer that moves nothing for this long is dropped rather than held to the bound.
constexpr std::chrono::seconds kStall{20};

support::Result<std::vector<std::uint8_t>> fetch_verified(
    const Settings& settings, const Release& release, const std::string& running,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
    auto key = minisign::read_public_key_base64(settings.public_key);
    auto signature = minisign::read_signature_base64(release.signature);
    if (!key || !signature) return support::fail(manifest::rejections::kUpdateDownloadOrSignature);
    http::Options options;
    options.total_timeout = kDownloadBound;
    options.stall_timeout = kStall;
    options.max_bytes = kPackageLimit;
    options.accept = "application/octet-stream";
    options.ca_file = settings.ca_file;
    options.on_chunk = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress(received, total);
        return true;
    };
    auto answer = http::get(release.url, options);
    if (!answer || !http::has_body(*answer))
        return support::fail(manifest::rejections::kUpdateDownloadOrSignature);
    if (!minisign::verify(*key, *signature, answer->body))
        return support::fail(manifest::rejections::kUpdateDownloadOrSignature);
    // The signature vouches for the bytes, not for the feed's word on which release they
    // are: an older signed package offered as new would bring its faults back.
    auto carried = package::read_version(answer->body);
    auto current = parse_semver(running);
    if (!carried || !current || *carried != release.version || !(*carried > *current))
        return support::fail(manifest::rejections::kUpdateDownloadOrSignature);
    return std::move(answer->body);
}

}  // namespace

asio::awaitable<support::Status> download(App& app) {
    auto& updates = app.state<Updates>();
    auto permit = updates.permit.try_take();
    if (!permit) co_return support::fail(manifest::rejections::kUpdateBusy);
    struct Pending {
        std::optional<Release> release;
        std::string running;
    };
    auto pending = updates.inner.with([](Inner& state) {
        return Pending{state.pending, state.status.version};
    });
    if (!pending) co_return support::fail(manifest::rejections::kUpdateState);
    if (!pending->release) co_return support::fail(manifest::rejections::kUpdateUnavailable);
    auto release = std::move(*pending->release);
    auto running = std::move(pending->running);

    publish(app, [](Inner& state) {
        state.status.phase = "downloading";
        state.status.total.reset();
        state.status.downloaded = 0;
        state.status.error.reset();
        state.bytes.reset();
    });
    auto progress = [&app, last = std::chrono::steady_clock::now()](
                        std::uint64_t received, std::optional<std::uint64_t> total) mutable {
        auto now = std::chrono::steady_clock::now();
        if (now - last < kProgressEvery) return;
        publish(app, [&](Inner& state) {
            state.status.downloaded = received;
            state.status.total = total;
        });
        last = now;
    };
    auto work = [settings = updates.settings, &release, &running, &progress] {
        return fetch_verified(settings, release, running, progress);
    };
    auto package = co_await app.runtime().blocking(std::move(work));
    if (!package) {
        fail(app, package.error());
        co_return support::fail(package.error());
    }
    auto size = package->size();
    // A package that cannot be kept is a failure, not a quiet success.
    bool kept = publish(app, [&](Inner& state) {
        state.status.phase = "ready";
        state.status.downloaded = size;
        state.status.total = size;
        state.bytes = std::move(*package);
    });
    if (!kept) co_return support::fail(manifest::rejections::kUpdateState);
    co_return support::Status{};
}

}  // namespace kestrovan::updates
