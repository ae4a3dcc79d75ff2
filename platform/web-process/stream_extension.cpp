// Loaded into every web process of the shell. It gives the application's own page
// `__kestrovanStream`: `open(receiver)` connects the page to its window's outbox over a
// local socket and hands each batch of arriving bytes to `receiver` as an array and a
// length: the batch is the array's first `length` bytes, which the next batch overwrites,
// so the receiver copies them out (null once the stream ends); `send(text)` sends one call
// back on the same socket. Bytes then move between the back end and page script without a
// turn of the shell's main loop in between.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "stream_hello.hpp"

namespace {

using kestrovan::support::UniqueFd;
namespace hello = kestrovan::platform::stream_hello;
namespace hop_trace = kestrovan::support::hop_trace;

struct Settings {
    std::string address;  // abstract socket name, without the leading zero byte
    std::string origin;   // only pages of this origin get the stream
    std::vector<std::uint8_t> token;
};
Settings g_settings;

constexpr std::size_t kReadSlice = 256 * 1024;
constexpr std::size_t kBatchLimit = 1 << 20;
constexpr std::size_t kMailbox = kBatchLimit + kReadSlice;
constexpr const char* kConnectionKey = "kestrovan-stream";

// One page's stream; owned by its WebKitWebPage, replaced by each open().
class Connection {
  public:
    Connection(UniqueFd fd, JSCValue* receiver)
        : fd_(std::move(fd)), receiver_(JSC_VALUE(g_object_ref(receiver))) {
        // Bytes are read straight into one array that page script copies out of: making a
        // fresh array from here for every batch costs the engine far more than that copy.
        mailbox_ = jsc_value_new_typed_array(jsc_value_get_context(receiver_),
                                             JSC_TYPED_ARRAY_UINT8, kMailbox);
        gsize length = 0;
        mailbox_data_ =
            static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(mailbox_, &length));
        // Ahead of timers and drawing: the session waits for this page's answer to every chunk.
        watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, fd_.get(),
                                    static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    &Connection::on_ready, this, nullptr);
    }
    ~Connection() {
        if (watch_) g_source_remove(watch_);
        g_object_unref(mailbox_);
        g_object_unref(receiver_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one message (length, then the text). A full socket refuses it rather than
    // stall the page; once begun, a message is finished so the framing stays whole.
    bool send(std::string_view text) {
        hop_trace::mark("web_send", text.size());
        std::vector<std::uint8_t> message(4 + text.size());
        for (std::size_t i = 0; i < 4; ++i)
            message[i] = static_cast<std::uint8_t>(text.size() >> (8 * i));
        std::memcpy(message.data() + 4, text.data(), text.size());
        std::size_t sent = 0;
        while (sent < message.size()) {
            int flags = MSG_NOSIGNAL | (sent == 0 ? MSG_DONTWAIT : 0);
            ssize_t n = ::send(fd_.get(), message.data() + sent, message.size() - sent, flags);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    static gboolean on_ready(gint, GIOCondition, gpointer self) {
        return static_cast<Connection*>(self)->drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    // Reads what is there (up to a batch) and hands it over; false once the stream ended.
    bool drain() {
        hop_trace::mark("web_wake");
        std::size_t size = 0;
        bool open = true;
        while (size < kBatchLimit) {
            ssize_t n = ::recv(fd_.get(), mailbox_data_ + size, kReadSlice, MSG_DONTWAIT);
            if (n > 0) {
                size += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            open = false;
            break;
        }
        hop_trace::mark("web_read", size);
        if (size > 0) deliver(size);
        hop_trace::mark("web_done", size);
        if (!open) {
            watch_ = 0;
            deliver_end();
        }
        return open;
    }

    void deliver(std::size_t size) {
        JSCValue* result = jsc_value_function_call(receiver_, JSC_TYPE_VALUE, mailbox_, G_TYPE_UINT,
                                                   static_cast<guint>(size), G_TYPE_NONE);
        finish_call(result);
    }

    void deliver_end() {
        JSCValue* null = jsc_value_new_null(jsc_value_get_context(receiver_));
        finish_call(jsc_value_function_call(receiver_, JSC_TYPE_VALUE, null, G_TYPE_NONE));
        g_object_unref(null);
    }

    void finish_call(JSCValue* result) {
        if (result) g_object_unref(result);
        // The page's own handler reports its errors; one must not stop the next batch.
        jsc_context_clear_exception(jsc_value_get_context(receiver_));
    }

    UniqueFd fd_;
    JSCValue* receiver_;
    JSCValue* mailbox_;
    std::uint8_t* mailbox_data_;
    guint watch_ = 0;
};

UniqueFd connect_to_shell(std::uint64_t page_id) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (g_settings.address.size() + 1 > sizeof address.sun_path) return {};
    std::memcpy(address.sun_path + 1, g_settings.address.data(), g_settings.address.size());
    auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + g_settings.address.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
    auto message = hello::encode(g_settings.token, page_id);
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        sent += static_cast<std::size_t>(n);
    }
    return fd;
}

gboolean open_stream(JSCValue* receiver, gpointer page_pointer) {
    auto* page = WEBKIT_WEB_PAGE(page_pointer);
    // Replacing the data closes the previous stream of this page.
    g_object_set_data(G_OBJECT(page), kConnectionKey, nullptr);
    if (!jsc_value_is_function(receiver)) return FALSE;
    UniqueFd fd = connect_to_shell(webkit_web_page_get_id(page));
    if (!fd) return FALSE;
    auto connection = std::make_unique<Connection>(std::move(fd), receiver);
    g_object_set_data_full(G_OBJECT(page), kConnectionKey, connection.release(),
                           [](gpointer data) { delete static_cast<Connection*>(data); });
    return TRUE;
}

// Only while tracing: page script marks its own steps in the trace, as "tag" or
// "tag:value". They are few and written out at once: a web process ends by being killed.
gboolean mark_hop(const char* tag, gpointer) {
    if (tag == nullptr) return TRUE;
    std::string text(tag);
    auto colon = text.find(':');
    if (colon == std::string::npos)
        hop_trace::mark(text.c_str());
    else
        hop_trace::mark(text.substr(0, colon).c_str(),
                        std::strtoull(text.c_str() + colon + 1, nullptr, 10));
    hop_trace::flush();
    return TRUE;
}

gboolean send_message(const char* text, gpointer page_pointer) {
    auto* connection =
        static_cast<Connection*>(g_object_get_data(G_OBJECT(page_pointer), kConnectionKey));
    return connection && text && connection->send(text);
}

bool from_origin(WebKitFrame* frame) {
    const char* uri = webkit_frame_get_uri(frame);
    std::string prefix = g_settings.origin + "/";
    return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    // A new document: the old one's stream is over.
    g_object_set_data(G_OBJECT(page), kConnectionKey, nullptr);
    if (!from_origin(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* open = jsc_value_new_function(context, "open", G_CALLBACK(open_stream), page, nullptr,
                                            G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
    JSCValue* send = jsc_value_new_function(context, "send", G_CALLBACK(send_message), page,
                                            nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
    JSCValue* stream = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(stream, "open", JSC_VALUE_PROPERTY_ENUMERABLE, open);
    jsc_value_object_define_property_data(stream, "send", JSC_VALUE_PROPERTY_ENUMERABLE, send);
    if (hop_trace::enabled()) {
        JSCValue* mark = jsc_value_new_function(context, "mark", G_CALLBACK(mark_hop), nullptr,
                                                nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
        jsc_value_object_define_property_data(stream, "mark", JSC_VALUE_PROPERTY_ENUMERABLE, mark);
        g_object_unref(mark);
    }
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "__kestrovanStream",
                                          JSC_VALUE_PROPERTY_ENUMERABLE, stream);
    g_object_unref(global);
    g_object_unref(stream);
    g_object_unref(send);
    g_object_unref(open);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
    const gchar* address = nullptr;
    const gchar* origin = nullptr;
    GVariant* token = nullptr;
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(ssay)"))) return;
    g_variant_get(variant, "(&s&s@ay)", &address, &origin, &token);
    gsize size = 0;
    auto* bytes = static_cast<const std::uint8_t*>(
        g_variant_get_fixed_array(token, &size, sizeof(std::uint8_t)));
    g_settings = Settings{address, origin, std::vector<std::uint8_t>(bytes, bytes + size)};
    g_variant_unref(token);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
