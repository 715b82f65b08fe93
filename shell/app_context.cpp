#include "shell/app_context.hpp"

namespace mlr::shell {

AppContext build_app_context(const EmbeddedAssets& assets) {
    AppContext ctx;
    ctx.product_name = "Marrowlight Recovery";
    ctx.version = "2.6.0";
    ctx.identifier = "app.velmora.recover";
    ctx.package_name = "velmora-app";
    ctx.package_description = "Velmora Recover — interface graphique";
    ctx.window.title = ctx.product_name;
    ctx.scheme = "mlr";
    ctx.page_origin = ctx.scheme + "://app";
    ctx.csp = content_security_policy(assets);
    ctx.assets = &assets;
    return ctx;
}

}  // namespace mlr::shell
