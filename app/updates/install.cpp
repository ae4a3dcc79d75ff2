// The install: refusals that leave everything as it was, then the point of no return
// (phase "installing"): checks cancelled, sessions and other windows closed, the folder
// swapped, and the new version started once this process has exited.
#include <unistd.h>

#include "core/main_thread.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/oneshot.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"
#include "updates/relaunch.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"
#include "wireguard/checks.hpp"

namespace kestrovan::updates {
namespace {

// The signature is verified before package::install gets the bytes. The executable's path supplies
// both the folder and the name: /opt/app/prog gives /opt/app and prog. Detailed error texts are
// dropped in favour of one rejection code.
support::Status install_package(const Settings& settings, const Release& release,
                                const std::vector<std::uint8_t>& bytes) {
    // Checked again: the bytes have sat in memory since the download.
    auto key = minisign::read_public_key_base64(settings.public_key);
    auto signature = minisign::read_signature_base64(release.signature);
    if (!key || !signature || !minisign::verify(*key, *signature, bytes))
        return support::fail(manifest::rejections::kUpdateInstallFailed);
    if (!package::install(bytes, settings.executable.parent_path(),
                          settings.executable.filename().string()))
        return support::fail(manifest::rejections::kUpdateInstallFailed);
    return {};
}

}  // namespace

// Refusals before the phase becomes "installing" leave sessions and windows open; later ones may
// come after some have been closed. The permit is a local of the coroutine, so it is held until
// the coroutine ends.
asio::awaitable<support::Status> install(App& app, std::string window, bool close_tabs) {
    auto& updates = app.state<Updates>();
    auto permit = updates.permit.try_take();
    if (!permit) co_return support::fail(manifest::rejections::kUpdateBusy);
    if (auto access = security::with_access(app, [](auto&) { return support::Status{}; }); !access)
        co_return support::fail(access.error());
    // exchange returns the earlier value, so true means a restart is already under way. This path
    // must not use undo, which would clear a flag that another caller set.
    if (lifecycle::RESTARTING.exchange(true))
        co_return support::fail(manifest::rejections::kUpdateBusy);

    // For refusals after the flag is set. The status turns to a failure only if the phase had
    // reached "installing", so an early refusal leaves it alone.
    auto undo = [&](const std::string& code) -> support::Status {
        lifecycle::RESTARTING.store(false);
        if (auto now = snapshot(app); now && now->phase == "installing")
            fail(app, manifest::rejections::kUpdateInstallFailed);
        return support::fail(code);
    };

    // Named, not temporaries inside the co_await: the compiler mishandles those.
    auto list_windows = [&app] { return app.shell().window_labels(); };
    auto labels = co_await on_main(std::move(list_windows));
    auto open_work = has_open_work(app, labels);
    if (!open_work) co_return undo(manifest::rejections::kUpdateState);
    if (updates.shell.transfers_pending && updates.shell.transfers_pending())
        co_return undo(manifest::rejections::kUpdateTransferPending);
    if (*open_work && !close_tabs) co_return undo(manifest::rejections::kUpdateCloseWork);

    if (updates.settings.executable.empty())
        co_return undo(manifest::rejections::kUpdateInstallFailed);
    // Only a folder of our own is ever swapped. Anything else stays as it is, and the
    // status tells the user to install the update by hand.
    auto check_folder = [executable = updates.settings.executable] {
        return package::check_folder(executable.parent_path(), executable.filename().string());
    };
    if (auto ours = co_await app.runtime().blocking(std::move(check_folder)); !ours) {
        // undo comes first and fail second, so that the manual-install text is the last one
        // reported.
        auto refused = undo(manifest::rejections::kUpdateInstallFailed);
        fail(app, kManualInstall);
        co_return refused;
    }
    // The result is nested: the outer one fails when the state cannot be used, the inner one when
    // no release or no bytes are waiting. The phase changes only if both are there.
    auto ready = updates.inner.with([](Inner& state) -> support::Result<Release> {
        if (!state.pending || !state.bytes)
            return support::fail(manifest::rejections::kUpdateUnavailable);
        Release release = *state.pending;
        state.status.phase = "installing";
        return release;
    });
    if (!ready) co_return undo(manifest::rejections::kUpdateState);
    if (!*ready) co_return undo(ready->error());
    Release release = std::move(**ready);
    publish(app, [](Inner&) {});

    app.state<wireguard::Checks>().cancel_all();
    if (!app.state<Backend>().close_all()) co_return undo(manifest::rejections::kUpdateState);
    auto close_others = [&app, window] {
        // The window that asked stays open. The first window that will not close ends the loop,
        // and those closed before it stay closed.
        for (const auto& label : app.shell().window_labels())
            if (label != window && !app.shell().close_window(label)) return false;
        return true;
    };
    auto closed = co_await on_main(std::move(close_others));
    if (!closed) co_return undo(manifest::rejections::kUpdateCloseFailed);

    // The bytes leave the shared state here, so after a later failure a new attempt is refused
    // until bytes are stored again.
    auto taken = updates.inner.with([](Inner& state) { return std::exchange(state.bytes, {}); });
    if (!taken) co_return undo(manifest::rejections::kUpdateState);
    if (!*taken) co_return undo(manifest::rejections::kUpdateUnavailable);
    // The reference to release holds because this coroutine's frame keeps it alive while the work
    // is awaited. The bytes are moved into the lambda.
    auto work = [settings = updates.settings, &release, bytes = std::move(**taken)] {
        return install_package(settings, release, bytes);
    };
    if (auto installed = co_await app.runtime().blocking(std::move(work)); !installed) {
        fail(app, manifest::rejections::kUpdateInstallFailed);
        co_return undo(manifest::rejections::kUpdateInstallFailed);
    }
    if (!spawn_relaunch(::getpid(), updates.settings.executable, updates.settings.arguments))
        co_return undo(manifest::rejections::kUpdateInstallFailed);
    // RESTARTING stays set on this path, so another install is still refused while the application
    // quits.
    platform::Application::post([&app] { app.shell().quit(); });
    co_return support::Status{};
}

}  // namespace kestrovan::updates
