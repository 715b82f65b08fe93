/*
 * Builds the program's fixed configuration once, deriving the window title and page origin from
 * other fields.
 */
#include "shell/app_context.hpp"

#include "app/identity.hpp"

namespace mlr::shell {

AppContext build_app_context(const EmbeddedAssets& assets) {
    AppContext ctx;
    ctx.product_name = app::kProductName;
    ctx.identifier = app::kAppIdentifier;
    ctx.window.title = ctx.product_name;
    ctx.scheme = "mlr";
    ctx.page_origin = ctx.scheme + "://app";
    ctx.csp = content_security_policy(assets);
    // Keeps only a pointer, so `assets` must outlive the returned context.
    ctx.assets = &assets;
    return ctx;
}

}  // namespace mlr::shell
