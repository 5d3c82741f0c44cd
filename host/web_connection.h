// One HTTP connection to the web front: reads requests (bounded in size and
// time), answers them from the front's files, and hands a WebSocket upgrade
// of the terminal's address, from an allowed Origin, to a call
// (host/web_call.h). Runs on the front's thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string>

#include "host/web_context.h"

namespace host {

class WebConnection : public std::enable_shared_from_this<WebConnection> {
 public:
  WebConnection(WebContext& context, boost::asio::ip::tcp::socket socket, std::string address);
  ~WebConnection();
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  void Start() { ReadRequest(); }

 private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void ReadRequest();
  void OnRequest(boost::beast::error_code ec);
  Response Answer(const Request& request) const;
  void Send(Response response);
  void Upgrade(Request request);

  WebContext& context_;
  boost::beast::tcp_stream stream_;
  const std::string address_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::optional<Response> response_;  // the answer being written
};

// The Origin check of a WebSocket upgrade: `origin` must be `allowed` when
// that is set, else the page's own address, http or https, on `host`.
bool OriginAllowed(std::string_view origin, std::string_view host, std::string_view allowed);

// The window rows that the terminal's address asks for ("/ws?rows=25"),
// between 2 and 99; 25 when it says none.
int RowsAsked(std::string_view target);

}  // namespace host
