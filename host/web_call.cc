#include "host/web_call.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A caller's message is typed keys or a paste: anything bigger ends the call.
constexpr size_t kCallerMessageLimit = 16 * 1024;
constexpr char kAllBusy[] = "All lines are busy. Please call again later.";

// The board's refusals are written for a terminal: the page and the log get
// them without their line ends.
std::string WithoutLineEnds(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

WebCall::WebCall(WebContext& context, asio::ip::tcp::socket socket, std::string address, int rows)
    : context_(context),
      ws_(std::move(socket)),
      line_(ws_.get_executor()),
      address_(std::move(address)),
      rows_(rows) {}

WebCall::~WebCall() {
  if (counted_) context_.hooks.release(address_);
}

void WebCall::Start(beast::http::request<beast::http::empty_body> request) {
  // The handshake and the close are bounded in time; an idle connection is
  // pinged, and one that stops answering is dropped like a lost carrier.
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(beast::http::field::server, "bbshost"); }));
  ws_.read_message_max(kCallerMessageLimit);
  upgrade_ = std::move(request);
  ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->OnAccepted();
  });
}

void WebCall::OnAccepted() {
  if (std::string refusal = WithoutLineEnds(context_.hooks.admit(address_)); !refusal.empty()) {
    context_.board.Log("Web caller from " + address_ + " refused: " + refusal);
    Refuse(std::move(refusal));
    return;
  }
  counted_ = true;
  if (!ConnectLine()) {
    context_.board.Log("A web caller found every line busy");
    Refuse(kAllBusy);
    return;
  }
  ReadCaller();
  ReadLine();
}

bool WebCall::ConnectLine() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  // A browser's terminal: ANSI and UTF-8, and the rows the page has.
  CallerFront front;
  front.terminal_known = true;
  front.ansi = true;
  front.utf8 = true;
  front.rows = std::make_shared<std::atomic<int>>(rows_);
  if (!context_.hooks.connect(sv[1], address_, front)) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  counted_ = false;  // the line gives the connection back when it hangs up
  line_.assign(sv[0]);
  return true;
}

void WebCall::Refuse(std::string text) {
  refusal_ = std::move(text);
  ws_.text(true);
  ws_.async_write(asio::buffer(refusal_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return;
    self->ws_.async_close(websocket::close_code::try_again_later, [self](beast::error_code) {});
  });
}

void WebCall::ReadCaller() {
  ws_.async_read(from_caller_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->CallerGone();
    asio::async_write(self->line_, self->from_caller_.data(), [self](beast::error_code ec, size_t) {
      self->from_caller_.clear();
      if (ec) return self->LineGone();
      self->ReadCaller();
    });
  });
}

void WebCall::ReadLine() {
  line_.async_read_some(asio::buffer(from_line_), [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (ec) return self->LineGone();
    self->ws_.binary(true);
    self->ws_.async_write(asio::buffer(self->from_line_.data(), n), [self](beast::error_code ec, size_t) {
      if (ec) return self->CallerGone();
      self->ReadLine();
    });
  });
}

// The browser closed the page or the connection broke: carrier loss.
void WebCall::CallerGone() {
  if (over_) return;
  over_ = true;
  beast::error_code ec;
  line_.close(ec);
  beast::get_lowest_layer(ws_).socket().close(ec);
}

// The line hung up: the WebSocket is closed in good order.
void WebCall::LineGone() {
  if (over_) return;
  over_ = true;
  beast::error_code ec;
  line_.close(ec);
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
}

}  // namespace host
