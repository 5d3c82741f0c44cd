// One caller of the web page's terminal: the WebSocket (Boost.Beast) is
// accepted, the caller admitted like a telnet caller and given a line
// through a socketpair whose other end the board bridges to the line in
// plain framing, UTF-8 both ways. The line's output goes to the browser in
// binary messages (a message may end inside a character; xterm.js joins
// them); the caller's text or binary messages, bounded in size, go to the
// line. The browser leaving is carrier loss on the line; the line hanging up
// closes the WebSocket. A caller who gets no line is told why in one text
// message before the close. Runs on the front's thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <memory>
#include <string>

#include "host/web_context.h"

namespace host {

class WebCall : public std::enable_shared_from_this<WebCall> {
 public:
  WebCall(WebContext& context, boost::asio::ip::tcp::socket socket, std::string address, int rows);
  ~WebCall();
  WebCall(const WebCall&) = delete;
  WebCall& operator=(const WebCall&) = delete;

  // Accepts the upgrade `request` and serves the call until it is over.
  void Start(boost::beast::http::request<boost::beast::http::empty_body> request);

 private:
  void OnAccepted();
  bool ConnectLine();
  void Refuse(std::string text);
  void ReadCaller();
  void ReadLine();
  void CallerGone();
  void LineGone();

  WebContext& context_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::asio::posix::stream_descriptor line_;  // the front's end of the relay
  const std::string address_;
  const int rows_;
  bool counted_ = false;  // admitted, and the count not yet handed to a line
  bool over_ = false;     // one side has gone; the other is being ended
  boost::beast::flat_buffer from_caller_;
  std::array<char, 4096> from_line_{};
  boost::beast::http::request<boost::beast::http::empty_body> upgrade_;  // kept while it is answered
  std::string refusal_;
};

}  // namespace host
