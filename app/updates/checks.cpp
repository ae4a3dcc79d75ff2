// Update checks: the due rule, the periodic task and one check against the feed.
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "updates/http.hpp"
#include "updates/minisign.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

namespace kestrovan::updates {
namespace {

using Clock = std::chrono::system_clock;

// Upper limit on the pause between rounds of the periodic task. With a long interval most rounds
// find nothing due, but a retry after a failure is picked up within about half a minute of falling
// due.
constexpr std::chrono::seconds kTick{30};
constexpr std::chrono::seconds kAfterFailure{60};
constexpr std::chrono::seconds kQueryBound{12};

// A check is due if none has been made, or if the wall clock now stands before the last one, since
// a clock set back would otherwise block checks until it caught up. With an interval of 3600 s the
// wait is 3600 s, or 60 s after an error; with an interval of 10 s it is 10 s either way.
bool due(const Inner& state, std::chrono::seconds interval, Clock::time_point now) {
    if (!state.last_check || now < *state.last_check) return true;
    auto wait = state.status.phase == "error" ? std::min(interval, kAfterFailure) : interval;
    return now - *state.last_check >= wait;
}

std::string trimmed(std::string text) {
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start])) ++start;
    return text.substr(start);
}

// The network part of a check: a newer valid release, none, or a code.
support::Result<std::optional<Release>> query(const Settings& settings, const std::string& channel,
                                              const std::string& running) {
    // The key, address and running version are all settled before any request, so a faulty setup
    // is reported under its own code and not as a failed check.
    auto key = trimmed(settings.public_key);
    if (key.empty()) return support::fail(manifest::rejections::kUpdateKeyMissing);
    if (!minisign::read_public_key_base64(key))
        return support::fail(manifest::rejections::kUpdateConfiguration);
    auto address = endpoint(settings, channel, running);
    if (!address) return support::fail(address.error());
    auto current = parse_semver(running);
    if (!current) return support::fail(manifest::rejections::kUpdateConfiguration);

    http::Options options;
    options.total_timeout = kQueryBound;
    options.max_bytes = kDescriptionLimit;
    options.accept = "application/json";
    options.ca_file = settings.ca_file;
    auto answer = http::get(*address, options);
    if (!answer) return support::fail(manifest::rejections::kUpdateCheckFailed);
    // 204 is the feed's way of saying there is nothing newer. It has to be tested before has_body,
    // because such an answer carries no body.
    if (answer->status == 204) return std::optional<Release>();
    if (!http::has_body(*answer)) return support::fail(manifest::rejections::kUpdateCheckFailed);
    // Only a view into answer->body, so answer must stay alive until the release has been read.
    std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    auto release = read_release(body);
    if (!release) return support::fail(manifest::rejections::kUpdateCheckFailed);
    // Running 1.4.0, an offered 1.4.0 or 1.3.9 counts as no update and 1.5.0 goes on. The form of
    // the version and the URL is judged afterwards, so an older entry with an unacceptable URL is
    // still just no update.
    if (!(release->version > *current)) return std::optional<Release>();
    if (!plain_release(release->version) || !acceptable_download_url(release->url))
        return support::fail(manifest::rejections::kUpdateResponse);
    return std::optional<Release>(std::move(*release));
}

// Checks first and waits afterwards, so the first check comes at startup. Results are dropped, as
// a later round tries again. It holds app by reference, which must outlive the task.
asio::awaitable<void> periodic(App& app, std::chrono::seconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto period = std::min(interval, kTick);
    for (;;) {
        (void)co_await check(app, false);
        timer.expires_after(period);
        // as_tuple hands the error back as a value instead of throwing, so a cancelled timer ends
        // the loop quietly.
        auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;
    }
}

}  // namespace

void manage(App& app, Settings settings, std::function<void(const Status&)> on_published) {
    // Stands in when there is no build context. It still parses as a version, so query can compare
    // against it.
    std::string version = "0.0.0";
    if (auto context = manifest::build_context()) version = context->version.text;
    auto state = std::make_shared<Updates>(std::move(version), std::move(settings));
    state->on_published = std::move(on_published);
    app.manage(std::move(state));
}

void setup(App& app, std::function<void(const Status&)> on_published, ShellView shell) {
    const char* automation = std::getenv("KESTROVAN_AUTOMATION");
    manage(app, configured(automation && std::string_view(automation) == "1"),
           std::move(on_published));
    // The state exists only once manage has run, and the shell is set before the periodic task is
    // spawned.
    app.state<Updates>().shell = std::move(shell);
    app.runtime().spawn(periodic(app, app.state<Updates>().interval));
}

asio::awaitable<void> refresh_if_due(App& app) {
    (void)co_await check(app, false);
}

asio::awaitable<support::Status> check(App& app, bool manual) {
    auto& updates = app.state<Updates>();
    // A build without a signing key has nothing to check against; only an asked-for check
    // says so.
    if (!manual && trimmed(updates.settings.public_key).empty()) co_return support::Status{};
    // Held until this coroutine ends, across the network wait too. download takes the same permit,
    // so the two cannot overlap and a second caller gets kUpdateBusy at once.
    auto permit = updates.permit.try_take();
    if (!permit) co_return support::fail(manifest::rejections::kUpdateBusy);

    struct Start {
        bool run = false;
        std::string channel, version;
    };
    auto now = Clock::now();
    // Decides and stamps last_check in one step, before the result is known, so a failed attempt
    // also counts towards the wait in due. A manual check skips that wait but not the waiting
    // package. Channel and version are copied out for the worker.
    auto start = updates.inner.with([&](Inner& state) {
        Start out;
        if (state.bytes) return out;  // a package waits for its install
        if (!manual && !due(state, updates.interval, now)) return out;
        state.last_check = now;
        return Start{true, state.status.channel, state.status.version};
    });
    if (!start) co_return support::fail(manifest::rejections::kUpdateState);
    if (!start->run) co_return support::Status{};

    publish(app, [](Inner& state) {
        state.status.phase = "checking";
        state.status.error.reset();
    });
    auto settings = updates.settings;
    // Captures copies, so the blocking work does not touch the shared state while it runs.
    auto work = [settings, channel = start->channel, version = start->version] {
        return query(settings, channel, version);
    };
    auto found = co_await app.runtime().blocking(std::move(work));
    if (!found) {
        fail(app, found.error());
        co_return support::fail(found.error());
    }
    // A release that cannot be kept is a failure, not a quiet success.
    bool kept = publish(app, [&](Inner& state) {
        if (*found) {
            state.status.phase = "available";
            state.status.target_version = (*found)->version_text;
        } else {
            state.status.phase = "current";
            state.status.target_version.reset();
        }
        // Must come last, since the move empties what the lines above read. When nothing newer was
        // found this clears pending, and download then answers kUpdateUnavailable.
        state.pending = std::move(*found);
    });
    if (!kept) co_return support::fail(manifest::rejections::kUpdateState);
    co_return support::Status{};
}

}  // namespace kestrovan::updates
