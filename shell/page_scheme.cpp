#include "shell/page_scheme.hpp"

#include "shell/bench_marks.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace mlr::shell {

namespace {

// A large payload reaches the page in runs of this size (PageResources).
constexpr std::size_t kRunBytes = 1024 * 1024;

struct SchemeSources {
    const AppContext* ctx;
    PageResources* resources;
};

// The allocator keeps the free memory of its heap for later allocations
// (app/platform/allocator.hpp): what the result left there goes back now,
// walked off the main loop (a large heap takes a while).
void give_back_memory() {
    std::thread([] { malloc_trim(0); }).detach();
}

// A large event payload the page fetches run by run (PageResources); the
// program's page files otherwise.
PageResponse serve(const SchemeSources& from, std::string_view path) {
    if (path.starts_with(PageResources::kPrefix)) {
        PageResponse answer;
        answer.content_type = "text/plain; charset=utf-8";
        answer.csp = "default-src 'none'";
        if (std::optional<std::string> run = from.resources->take(path, kRunBytes)) {
            if (run->empty()) give_back_memory();  // the whole text is handed over and freed
            answer.body = std::move(*run);
        } else {
            answer.status = 404;
        }
        return answer;
    }
    return serve_page_file(*from.ctx->assets, path, from.ctx->csp);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* from = static_cast<const SchemeSources*>(data);
    const AppContext* ctx = from->ctx;
    // Only the program's own host holds files; mlr://elsewhere/ answers not found.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const bool own_host = std::strncmp(uri, ctx->page_origin.c_str(), ctx->page_origin.size()) == 0 &&
                          uri[ctx->page_origin.size()] == '/';
    const char* path = webkit_uri_scheme_request_get_path(request);
    mark_startup("served ", path ? path : "");
    PageResponse page = serve(*from, own_host && path ? path : "");

    const gsize size = page.body.size();
    auto* body = new std::string(std::move(page.body));
    GBytes* bytes =
        g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(page.status), nullptr);
    const std::string mime = page.content_type.substr(0, page.content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const AppContext& ctx, PageResources& resources) {
    auto* from = new SchemeSources{&ctx, &resources};  // as long as the context: the process
    webkit_web_context_register_uri_scheme(web_context, ctx.scheme.c_str(), on_request, from, nullptr);
    // A secure origin of its own: the page's storage and scripts behave as on https.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, ctx.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ctx.scheme.c_str());
}

}  // namespace mlr::shell
