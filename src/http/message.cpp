#include "http/message.hpp"

#include "text/ascii.hpp"

namespace vf {

std::optional<std::string_view> request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

response& response::set(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

response text_response(int status, std::string body) {
  response r;
  r.status = status;
  r.body = std::move(body);
  r.set("Content-Type", "text/plain; charset=utf-8");
  return r;
}

response html_response(std::string body) {
  response r;
  r.body = std::move(body);
  r.set("Content-Type", "text/html; charset=utf-8");
  return r;
}

response html_response(piece_body body) {
  response r;
  r.pieces = std::move(body);
  r.set("Content-Type", "text/html; charset=utf-8");
  return r;
}

std::size_t piece_body::size() const {
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  return n;
}

std::string piece_body::joined() const {
  std::string text;
  text.reserve(size());
  for (std::string_view p : pieces) text.append(p);
  return text;
}

response bad_request(std::string_view reason) {
  std::string body = "Запрос составлен неверно, и программа его не выполнила.\n400 Bad Request";
  if (!reason.empty()) (body += ": ") += reason;
  return text_response(400, body + "\n");
}

response content_too_large() {
  return text_response(413,
                       "Запрос слишком велик: программа принимает не больше 1 МиБ.\n"
                       "413 Content Too Large\n");
}

response header_fields_too_large() {
  return text_response(431,
                       "Заголовки запроса слишком велики: программа принимает не больше 8 КиБ.\n"
                       "431 Request Header Fields Too Large\n");
}

response not_found() {
  return text_response(404,
                       "Здесь ничего нет: у программы нет такой страницы или файла.\n"
                       "404 Not Found\n");
}

response method_not_allowed(std::string allow) {
  response r =
      text_response(405, "По этому адресу так обратиться нельзя.\n405 Method Not Allowed\n");
  r.set("Allow", std::move(allow));
  return r;
}

response request_timeout() {
  return text_response(408,
                       "Запрос не пришёл целиком вовремя, и программа перестала его ждать.\n"
                       "408 Request Timeout\n");
}

response internal_error() {
  return text_response(500,
                       "В программе случилась ошибка, и запрос не выполнен. Программа продолжает "
                       "работать.\n500 Internal Server Error\n");
}

response coding_not_implemented() {
  return text_response(501,
                       "Запрос закодирован так, как программа не умеет читать, и она его не "
                       "выполнила.\n501 Not Implemented: no transfer coding but chunked alone "
                       "is applied\n");
}

response redirect_response(std::string location) {
  response r;
  r.status = 302;
  r.set("Location", std::move(location));
  r.set("Content-Type", "text/plain; charset=utf-8");
  return r;
}

}  // namespace vf
