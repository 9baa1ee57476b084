#include "web/index_route.hpp"

#include "files/list_output_files.hpp"
#include "web/form_values.hpp"
#include "web/page.hpp"

namespace vf {

response index(const settings& s, std::span<const route> routes, flash_queue& flashes) {
  page_context ctx;
  ctx.routes = routes;
  ctx.title = s.APP_TITLE;
  ctx.form = default_form(s.OUTPUT_DIR.string());
  ctx.log = "Готово к работе.";
  ctx.files = list_output_files(s.OUTPUT_DIR);
  ctx.support = support_from(s);
  return page_response(ctx, flashes);
}

}  // namespace vf
