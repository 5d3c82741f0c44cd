// The board's web front: one page with a terminal in it (xterm.js) and a
// WebSocket that connects the terminal to a line. It listens on its own port
// (the telnet address rule) and serves every connection on one thread of its
// own; the HTTP and WebSocket work is Boost.Beast's (host/web_connection.h,
// host/web_call.h). It is meant to sit behind a reverse proxy that adds TLS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/services.h"

namespace host {

struct WebFrontHooks {
  // The refusal of a new caller from `address` (locked, too many
  // connections) for the caller, or empty when it is admitted and counted.
  std::function<std::string(const std::string& address)> admit;
  // Gives back an admitted caller that got no line (a line gives its
  // connection back when it hangs up).
  std::function<void(const std::string& address)> release;
  // Gives the caller a free line: `fd` is the line's end of the relay (the
  // board owns it from then on). False when every line is busy (`fd` is
  // still the caller's).
  std::function<bool(int fd, const std::string& address, const CallerFront& front)> connect;
};

// What the front serves and whom it lets in.
struct WebSite {
  // index.html, board.js, xterm.js and xterm.css.
  std::string files_dir;
  // In the page's title and heading.
  std::string board_name;
  // The Origin a WebSocket upgrade must carry; empty: the page's own host.
  std::string origin;
};

class WebFront {
 public:
  WebFront(BoardServices& board, WebFrontHooks hooks);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // Reads the page's files, listens and starts serving. False with *error
  // set when a file is missing or the address is bad or taken.
  bool Start(const std::string& address, uint16_t port, const WebSite& site, std::string* error);
  // Stops accepting and ends every connection (lines already connected hang
  // up on their own); waits for the front's threads.
  void Stop();
  uint16_t port() const;

 private:
  struct Server;
  BoardServices& board_;
  const WebFrontHooks hooks_;
  std::unique_ptr<Server> server_;
};

}  // namespace host
