#pragma once
// The program's own URI scheme, which serves the embedded page files from
// memory with their content type and the page's security policy, and the
// large event payloads waiting for the page.
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"
#include "shell/page_resources.hpp"

namespace mlr::shell {

void register_page_scheme(WebKitWebContext* web_context, const AppContext& ctx, PageResources& resources);

}  // namespace mlr::shell
