/*
 * Answers the page scheme from the built-in file table. serve_page_file finds a file by exact
 * path, inflates it, checks its size and SHA-256 against the recorded ones, and picks its content
 * type from the extension. Every answer, including 404 and 500, carries the security policy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <utility>

#include "shell/base64.hpp"

namespace mlr::shell {

namespace {

// content_security_policy joins these with "; " and appends the build's script digests to the
// script-src entry.
constexpr std::string_view kBasePolicy[] = {
    "default-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "script-src 'self'",
    "img-src 'self' data:",
};

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view path) {
    // Linear scan with exact, case-sensitive matching, so "index.html" does not find
    // "/index.html".
    const auto it = std::find_if(assets.files.begin(), assets.files.end(),
                                 [&](const EmbeddedFile& f) { return f.path == path; });
    return it == assets.files.end() ? nullptr : &*it;
}

std::string_view content_type_of(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    // The first suffix that matches wins, e.g. "/app.js" gives text/javascript; an unlisted
    // extension falls through to octet-stream.
    for (const auto& [ext, type] : kTypes)
        if (ends_with(path, ext)) return type;
    return "application/octet-stream";
}

std::optional<std::string> inflate(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    std::size_t out_size = out.size();
    // One extra byte of room would hide a stream longer than recorded, so the
    // decoder gets exactly the recorded size and must finish within it.
    const BrotliDecoderResult r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &out_size,
                                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // Success alone is not enough: a stream that ends early reports fewer bytes than recorded and
    // is rejected.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::nullopt;
    // The digest is taken over the inflated bytes and compared with the Base64 text recorded at
    // build time.
    if (sha256_base64({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}) != file.sha256) return std::nullopt;
    return out;
}

std::string content_security_policy(const EmbeddedAssets& assets) {
    std::string csp;
    for (std::string_view directive : kBasePolicy) {
        if (!csp.empty()) csp += "; ";
        csp += directive;
        // With sources 'sha256-A' and 'sha256-B' this yields "script-src 'self' 'sha256-A'
        // 'sha256-B'".
        if (directive.starts_with("script-src ")) {
            for (std::string_view source : assets.script_sources) {
                csp += ' ';
                csp += source;
            }
        }
    }
    return csp;
}

PageResponse serve_page_file(const EmbeddedAssets& assets, std::string_view path) {
    return serve_page_file(assets, path, content_security_policy(assets));
}

PageResponse serve_page_file(const EmbeddedAssets& assets, std::string_view path, std::string csp) {
    PageResponse response;
    // Set before any early return, so error answers carry the policy as well.
    response.csp = std::move(csp);
    // The plain-text default covers the 404 and 500 bodies; the file's own type replaces it only
    // on success.
    response.content_type = "text/plain; charset=utf-8";
    const EmbeddedFile* file = find_file(assets, path);
    if (!file) {
        response.status = 404;
        response.body = "Introuvable";
        return response;
    }
    std::optional<std::string> body = inflate(*file);
    if (!body) {
        response.status = 500;
        response.body = "Fichier de page endommagé";
        return response;
    }
    response.content_type = content_type_of(path);
    response.body = std::move(*body);
    return response;
}

}  // namespace mlr::shell
