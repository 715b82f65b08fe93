// The page files built into the program: every file of ui/ and the
// protocol constants the build writes are served byte for byte with its content type, the policy carries the SHA-256 of
// each script as it is on disk, and nothing else is served.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "shell/assets.hpp"
#include "app/ops/base64.hpp"
#include "shell/base64.hpp"

namespace mlr::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the comparison with served bodies is byte for byte.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The oracle: OpenSSL's SHA-256 and Base64, not ours.
std::string oracle_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // A 32-byte digest encodes to 44 Base64 characters plus the NUL that EVP_EncodeBlock appends,
    // so 64 bytes hold it and the string stops at that NUL.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    // The quoted 'sha256-…' form is how a Content-Security-Policy script-src names a script by its
    // hash.
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Collects each regular file directly in the page folder plus the generated protocol file;
// subfolders are not entered.
std::vector<fs::path> page_files_on_disk() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(MLR_PAGE_DIR))
        if (e.is_regular_file()) files.push_back(e.path());
    files.push_back(MLR_PAGE_PROTOCOL);
    // Directory order is unspecified; sorting fixes the order in which the policy test expects the
    // script hashes.
    std::sort(files.begin(), files.end());
    return files;
}

// Each file on disk must be held under "/" plus its bare name, and each of the eleven named paths
// must be held too. Extra entries in the table would still pass.
TEST(PageAssets, HoldsThePageFilesByPath) {
    const std::set<std::string> expected = {"/index.html", "/base.css", "/retro.css",  "/i18n.js",  "/vhs.js",
                                            "/bridge.js",  "/rows.js",  "/page.js",  "/dialogs.js", "/results.js",
                                            "/protocol.js"};
    std::set<std::string> held;
    for (const EmbeddedFile& f : embedded_assets().files) held.insert(std::string(f.path));
    for (const auto& p : page_files_on_disk()) EXPECT_TRUE(held.count("/" + p.filename().string())) << p;
    for (const auto& path : expected) EXPECT_TRUE(held.count(path)) << path;
}

TEST(PageAssets, ServesEveryFileByteForByteWithItsType) {
    for (const auto& p : page_files_on_disk()) {
        const std::string path = "/" + p.filename().string();
        const PageResponse r = serve_page_file(embedded_assets(), path);
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, read_file(p)) << path;
        EXPECT_EQ(r.content_type, content_type_of(path));
        // Every response carries the same policy, whatever the file's type.
        EXPECT_EQ(r.csp, content_security_policy(embedded_assets())) << path;
    }
}

// The type follows the last extension only, so "/app.js.map" is not JavaScript. A name without an
// extension gets application/octet-stream.
TEST(PageAssets, ContentTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/retro.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/i18n.js", "text/javascript; charset=utf-8"},
        {"/icon.png", "image/png"},
        {"/notes", "application/octet-stream"},
        {"/app.js.map", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_of(path), type) << path;
}

// The expected policy lists each disk script's hash after 'self', separated by spaces, in sorted
// path order. A script changed on disk but not re-embedded fails here. The eight script sources
// match the eight .js files named in the first test.
TEST(PageAssets, PolicyListsTheDiskScriptsDigests) {
    std::string sources;
    for (const auto& p : page_files_on_disk())
        if (p.extension() == ".js") sources += " " + oracle_source(read_file(p));
    EXPECT_EQ(content_security_policy(embedded_assets()),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'" + sources +
                  "; img-src 'self' data:");
    EXPECT_EQ(embedded_assets().script_sources.size(), 8u);
    EXPECT_TRUE(embedded_assets().index_inline_hashes.empty());
}

// Only an exact, case-sensitive path is found. A missing slash, a trailing or doubled one, "..", a
// folder prefix, a shorter extension or an encoded NUL all give 404. They still get a plain-text
// type and the policy.
TEST(PageAssets, UnknownPathsAreNotFound) {
    const char* paths[] = {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html",
                           "/ui/index.html", "/index.htm", "/page.js%00", "//index.html"};
    for (const char* path : paths) {
        const PageResponse r = serve_page_file(embedded_assets(), path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.content_type, "text/plain; charset=utf-8") << path;
        EXPECT_EQ(r.csp, content_security_policy(embedded_assets())) << path;
    }
}

TEST(PageAssets, DamagedOrMisSizedStreamIsNotServed) {
    const EmbeddedFile& real = *find_file(embedded_assets(), "/index.html");
    // Each copy breaks one thing. The compressed stream loses its last byte or has a middle byte
    // XORed, the declared size is off by one either way, or the digest does not match.
    std::vector<std::uint8_t> cut(real.brotli.begin(), real.brotli.end() - 1);
    std::vector<std::uint8_t> flipped(real.brotli.begin(), real.brotli.end());
    flipped[flipped.size() / 2] ^= 0x5a;
    const EmbeddedFile files[] = {
        {"/cut.html", cut, real.size, real.sha256},
        {"/flipped.html", flipped, real.size, real.sha256},
        {"/short.html", real.brotli, real.size - 1, real.sha256},
        {"/long.html", real.brotli, real.size + 1, real.sha256},
        {"/digest.html", real.brotli, real.size, "AAAA"},
    };
    const EmbeddedAssets damaged{files, {}, {}};
    // Each damaged entry must fail to inflate and be served as 500, not as 404 or a partial body.
    for (const EmbeddedFile& f : files) {
        EXPECT_FALSE(inflate(f)) << f.path;
        EXPECT_EQ(serve_page_file(damaged, f.path).status, 500) << f.path;
    }
    // The intact entry still inflates, so the failures above come from the damage alone.
    EXPECT_TRUE(inflate(real));
}

TEST(Base64, Rfc4648Vectors) {
    // Padding by length: one byte "f" gives two characters and "==", two give three and "=", three
    // give four with none. The last input has an explicit length of 4 so its NUL stays. Its 0xff
    // yields six one-bits, 63, which is '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(app::ops::base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
}

TEST(Base64, ScriptDigestMatchesOracle) {
    // Covers an empty input, a short script and a 1000-byte one. The project's sha256_base64,
    // wrapped in the same quotes, must equal OpenSSL's result.
    for (const std::string& text : {std::string(), std::string("alert(1)"), std::string(1000, 'x')}) {
        const std::string ours =
            "'sha256-" + sha256_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) + "'";
        EXPECT_EQ(ours, oracle_source(text));
    }
}

}  // namespace
}  // namespace mlr::shell
