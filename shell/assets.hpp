#pragma once
// The page files built into the program: each is held Brotli-compressed and
// inflated only when the web view asks for it. No GUI headers here, so the
// table and the answers built from it are tested without a display.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mlr::shell {

struct EmbeddedFile {
    std::string_view path;                 // "/index.html"
    std::span<const std::uint8_t> brotli;  // the file, compressed
    std::size_t size = 0;                  // its size once inflated
    // Its SHA-256 once inflated, in Base64: Brotli holds no check of its own,
    // and a damaged byte may inflate to another text of the same size.
    std::string_view sha256;
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
    // One "'sha256-…'" source per script file, digested when the program was built.
    std::span<const std::string_view> script_sources;
    // Digests of the inline scripts of "/index.html": none, the page has no inline script.
    std::span<const std::string_view> index_inline_hashes;
};

// The five page files of ui/, generated at build time.
const EmbeddedAssets& embedded_assets();

// The program icon's PNG images ("/16x16.png" to "/256x256.png"), generated too.
const EmbeddedAssets& window_icons();

const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view path);

// The content type of a page file, from its extension.
std::string_view content_type_of(std::string_view path);

// Inflates one file; nullopt when the stream is damaged or not of the size recorded.
std::optional<std::string> inflate(const EmbeddedFile& file);

// The page's security policy with one source per script added to script-src.
std::string content_security_policy(const EmbeddedAssets& assets);

// One answer of the program's URI scheme.
struct PageResponse {
    int status = 200;          // 404 for a path the program does not hold, 500 for a damaged file
    std::string content_type;  // with its charset for text
    std::string body;
    std::string csp;           // the Content-Security-Policy header
};

// With the policy already computed (AppContext::csp), or computed for this answer.
PageResponse serve_page_file(const EmbeddedAssets& assets, std::string_view path, std::string csp);
PageResponse serve_page_file(const EmbeddedAssets& assets, std::string_view path);

}  // namespace mlr::shell
