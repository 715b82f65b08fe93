#include "app/platform/udisks_authority.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace mlr::app {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
// Listing the service's objects answers at once; only the prompt may take long.
constexpr int kLookupTimeoutMs = 10'000;

struct Unref {
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, Unref>;
using VariantPtr = std::unique_ptr<GVariant, Unref>;
template <class T>
using ObjectPtr = std::unique_ptr<T, Unref>;

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::string remote_name(const GError* e) {
    gchar* name = g_dbus_error_get_remote_error(e);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

Error refused(const ErrorText& why) { return Error::make(ErrorKind::PermissionDenied, why); }

constexpr std::string_view kErrors = "org.freedesktop.UDisks2.Error.";

// What the bus or the service answered, as the user is told it. Polkit's
// verdict reaches us through the service's error names: CanObtain when a
// password would do but no prompt was shown, Dismissed when the prompt was
// closed, and a bare NotAuthorized both for a password not accepted and for
// a rule that says no: `asked` tells which (the prompt was allowed).
Error failure(GError* raw, bool asked = false) {
    ErrorPtr e(raw);
    const std::string name = remote_name(e.get());
    if (starts_with(name, kErrors)) {
        const std::string_view what = std::string_view(name).substr(kErrors.size());
        if (what == "NotAuthorizedCanObtain") return refused(device_refusal::no_prompt);
        if (what == "NotAuthorizedDismissed" || what == "Cancelled") return refused(device_refusal::dismissed);
        if (what == "NotAuthorized") return refused(asked ? device_refusal::not_accepted : device_refusal::refused);
    }
    if (name.empty() || starts_with(name, "org.freedesktop.DBus.Error.")) return refused(device_refusal::unavailable);
    // The service's own words (a busy device, a failed open): shown as they stand.
    g_dbus_error_strip_remote_error(e.get());
    return Error::make(ErrorKind::Other, std::string(e->message ? e->message : name));
}

// A connection of our own to the system bus, wherever DBUS_SYSTEM_BUS_ADDRESS
// points: never the process-wide one, which would outlive a vanished bus.
Result<ObjectPtr<GDBusConnection>> connect() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!address) return failure(err);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!c) return failure(err);
    return ObjectPtr<GDBusConnection>(c);
}

// The service's object of the block device numbered `number` (or, failing
// that, whose node is `path`).
Result<std::string> find_block(GDBusConnection* bus, dev_t number, const std::string& path) {
    GError* err = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kService, "/org/freedesktop/UDisks2",
                                                 "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                                                 G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE,
                                                 kLookupTimeoutMs, nullptr, &err));
    if (!reply) return failure(err);
    VariantPtr objects(g_variant_get_child_value(reply.get(), 0));
    GVariantIter it;
    g_variant_iter_init(&it, objects.get());
    const gchar* object = nullptr;
    GVariant* interfaces = nullptr;
    std::optional<std::string> by_node;
    while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &object, &interfaces)) {
        VariantPtr owned(interfaces);
        VariantPtr block(g_variant_lookup_value(interfaces, kBlock, G_VARIANT_TYPE("a{sv}")));
        if (!block) continue;
        guint64 device_number = 0;
        if (g_variant_lookup(block.get(), "DeviceNumber", "t", &device_number) && device_number == number)
            return std::string(object);
        const gchar* node = nullptr;
        if (g_variant_lookup(block.get(), "Device", "^&ay", &node) && node && path == node) by_node = object;
    }
    if (by_node) return *by_node;
    return refused(device_refusal::unknown);
}

GVariant* options(bool prompt) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(!prompt));
    return g_variant_builder_end(&options);
}

// The service's answer to one request: a descriptor, or the bus's error.
struct Answer {
    UniqueFd fd;
    ErrorPtr error;
    std::string error_name() const { return error ? remote_name(error.get()) : std::string(); }
};

// One call of OpenDevice("r") or OpenForBackup; with `prompt`, the desktop's
// own password prompt may come up, and the call waits for it.
Answer call_open(GDBusConnection* bus, const std::string& object, bool open_device, bool prompt) {
    GError* err = nullptr;
    GUnixFDList* raw_fds = nullptr;
    GVariant* args = open_device ? g_variant_new("(s@a{sv})", "r", options(prompt))
                                 : g_variant_new("(@a{sv})", options(prompt));
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kService, object.c_str(), kBlock, open_device ? "OpenDevice" : "OpenForBackup", args,
        G_VARIANT_TYPE("(h)"), prompt ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
        prompt ? G_MAXINT : kLookupTimeoutMs, nullptr, &raw_fds, nullptr, &err));
    ObjectPtr<GUnixFDList> fds(raw_fds);
    Answer out;
    if (reply && fds) {
        gint32 index = -1;
        g_variant_get(reply.get(), "(h)", &index);
        out.fd.reset(g_unix_fd_list_get(fds.get(), index, &err));  // our own copy
    }
    out.error.reset(err);
    return out;
}

// OpenDevice("r") where the service has it, OpenForBackup on older ones.
// Each is asked first without a prompt: a device this user may already read
// comes at once, and a refusal then is the system's rule, not a password
// given wrong. Only when a password would do is the prompt allowed.
Result<UniqueFd> ask_descriptor(GDBusConnection* bus, const std::string& object) {
    for (const bool open_device : {true, false}) {
        Answer answer = call_open(bus, object, open_device, false);
        if (open_device && answer.error_name() == "org.freedesktop.DBus.Error.UnknownMethod") continue;
        const bool prompt = answer.error_name() == std::string(kErrors) + "NotAuthorizedCanObtain";
        if (prompt) answer = call_open(bus, object, open_device, true);
        if (answer.fd.get() >= 0) return std::move(answer.fd);
        if (answer.error) return failure(answer.error.release(), prompt);
        return refused(device_refusal::unavailable);  // an answer without its descriptor
    }
    return refused(device_refusal::unavailable);
}

}  // namespace

Result<UniqueFd> UdisksAuthority::open_for_reading(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
    auto bus = connect();
    if (!bus) return bus.error();
    auto object = find_block(bus->get(), st.st_rdev, path);
    if (!object) return object.error();
    return ask_descriptor(bus->get(), *object);
}

}  // namespace mlr::app
