/*
 * Serves one TCP connection of the web front. ReadRequest arms a fresh header-only parser and a
 * 30-second deadline. OnRequest then either hands a WebSocket upgrade of the terminal path to a
 * WebCall or answers from the loaded pages. Send writes the answer and loops back to ReadRequest
 * while the connection is kept alive. Each async handler captures shared_from_this, so the object
 * lives while a read or write is pending for it, and the context's open count rises in the
 * constructor and falls in the destructor.
 */
#include "host/web_connection.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <charconv>
#include <chrono>

#include "host/web_call.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// A request is small: the page's few GETs and the terminal's upgrade.
constexpr uint32_t kHeaderLimit = 8 * 1024;
// The flat_buffer's maximum size: a request whose bytes do not fit makes the read fail, and the
// connection closes.
constexpr size_t kBufferLimit = 16 * 1024;
// A connection that sends no (complete) request within this long is closed.
constexpr auto kRequestTime = std::chrono::seconds(30);
constexpr std::string_view kTerminalPath = "/ws";
// Used when the terminal path names no rows or names them badly.
constexpr int kDefaultRows = 25;

constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; font-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Drops the query, so "/ws?rows=30" gives "/ws". Without a '?', find gives npos and substr returns
// the whole target.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// A missing field comes back as an empty view, which OriginAllowed treats as a refusal.
std::string_view Field(const http::request<http::empty_body>& request, http::field field) {
  const auto value = request[field];
  return {value.data(), value.size()};
}

}  // namespace

bool OriginAllowed(std::string_view origin, std::string_view host, std::string_view allowed) {
  if (origin.empty()) return false;
  if (!allowed.empty()) return beast::iequals(origin, allowed);
  if (host.empty()) return false;
  for (const std::string_view scheme : {"http://", "https://"}) {
    // The size test comes first so that the host comparison covers the whole rest of the origin.
    if (origin.size() == scheme.size() + host.size() && beast::iequals(origin.substr(0, scheme.size()), scheme) &&
        beast::iequals(origin.substr(scheme.size()), host)) {
      return true;
    }
  }
  return false;
}

// Only the first "rows=" pair counts, and a bad value gives the default without searching further.
// "?x=1&rows=40" gives 40, "?rows=1" gives 2, "?rows=400" gives 99, "?rows=4a" gives 25, and a
// value too big for int fails from_chars and gives 25.
int RowsAsked(std::string_view target) {
  const size_t query = target.find('?');
  if (query == std::string_view::npos) return kDefaultRows;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    if (pair.substr(0, 5) == "rows=") {
      int rows = 0;
      const std::string_view digits = pair.substr(5);
      // from_chars would accept a leading '-', so testing the first character keeps negative and
      // signed values out.
      if (digits.empty() || digits[0] < '0' || digits[0] > '9') return kDefaultRows;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rows);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) return rows < 2 ? 2 : rows > 99 ? 99 : rows;
      return kDefaultRows;
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return kDefaultRows;
}

WebConnection::WebConnection(WebContext& context, boost::asio::ip::tcp::socket socket, std::string address)
    : context_(context), stream_(std::move(socket)), address_(std::move(address)), buffer_(kBufferLimit) {
  ++context_.open;
}

WebConnection::~WebConnection() { --context_.open; }

void WebConnection::ReadRequest() {
  // A parser handles one message, so each request gets a new one in place of the last.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // A body limit of zero makes any request that carries a body fail the read.
  parser_->body_limit(0);
  // The deadline covers the whole read; when it expires, async_read ends with an error and
  // OnRequest closes the socket.
  stream_.expires_after(kRequestTime);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
}

void WebConnection::OnRequest(beast::error_code ec) {
  if (ec) {
    // A bad or oversized request gets no answer: the connection closes.
    stream_.socket().close(ec);
    return;
  }
  Request request = parser_->release();
  // A plain GET of "/ws" without the upgrade falls through to Answer, which finds no file there
  // and answers 404.
  if (beast::websocket::is_upgrade(request) && PathOf(request.target()) == kTerminalPath &&
      request.method() == http::verb::get) {
    if (OriginAllowed(Field(request, http::field::origin), Field(request, http::field::host), context_.origin)) {
      Upgrade(std::move(request));
      return;
    }
    context_.board.Log("Web caller from " + address_ + " refused: its page's origin is not allowed");
    // The refusal is not kept alive, so Send closes the connection once it is written.
    Response refusal{http::status::forbidden, request.version()};
    refusal.set(http::field::content_type, "text/plain; charset=utf-8");
    refusal.body() = "This page's origin may not call the board.\n";
    refusal.keep_alive(false);
    Send(std::move(refusal));
    return;
  }
  Send(Answer(request));
}

// The method is checked first, so a non-GET gets 405 on any path, known or not.
WebConnection::Response WebConnection::Answer(const Request& request) const {
  Response response{http::status::ok, request.version()};
  response.set(http::field::server, "bbshost");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  // Mirrors the request, so Send's handler decides between reading again and closing.
  response.keep_alive(request.keep_alive());
  const WebFile* file = context_.pages.Find(PathOf(request.target()));
  if (request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Only GET is served here.\n";
  } else if (!file) {
    response.result(http::status::not_found);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Not found.\n";
  } else {
    response.set(http::field::content_type, file->content_type);
    response.set(http::field::cache_control, "no-cache");
    // Only the HTML page gets the content policy and frame refusal; scripts and the style sheet do
    // not.
    if (file->page) {
      response.set("Content-Security-Policy", kPagePolicy);
      response.set("X-Frame-Options", "DENY");
    }
    response.body() = file->body;
  }
  return response;
}

void WebConnection::Send(Response response) {
  // Sets Content-Length from the body, which keep-alive needs to delimit responses.
  response.prepare_payload();
  // Kept in a member so that the message outlives async_write, which reads it until the handler
  // runs.
  response_.emplace(std::move(response));
  stream_.expires_after(kRequestTime);
  http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, size_t) {
    // keep_alive is read before reset destroys the response.
    const bool again = !ec && self->response_->keep_alive();
    self->response_.reset();
    if (again) {
      self->ReadRequest();
    } else {
      // Errors from shutdown and close are left in ec and ignored; the connection ends either way.
      self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      self->stream_.socket().close(ec);
    }
  });
}

void WebConnection::Upgrade(Request request) {
  // Clears the read deadline before the socket leaves the stream.
  stream_.expires_never();
  const int rows = RowsAsked(request.target());
  // After release, no handler holds this connection, so it is destroyed when OnRequest returns,
  // and the WebCall carries on with the request.
  std::make_shared<WebCall>(context_, stream_.release_socket(), address_, rows)->Start(std::move(request));
}

}  // namespace host
