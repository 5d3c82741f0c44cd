/*
 * Runs the web front on two threads of its own. An acceptor thread blocks in the listener's Accept
 * and posts each new socket to an io_context. A serving thread runs that io_context, where every
 * WebConnection and its handlers run. Start loads the pages and listens before either thread
 * starts. Stop ends the listener so the accept loop returns, joins it, and then releases and stops
 * the io_context.
 */
#include "host/web_front.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <optional>
#include <thread>

#include "host/telnet_listener.h"
#include "host/web_connection.h"
#include "host/web_context.h"

namespace host {
namespace {

namespace asio = boost::asio;

// Connections open at once (page loads and terminals together): one more is
// closed at once.
constexpr int kMostConnections = 200;

}  // namespace

struct WebFront::Server {
  Server(BoardServices& board, const WebFrontHooks& hooks) : context{.board = board, .hooks = hooks, .pages = {}, .origin = {}} {}

  // Loops until Accept gives a negative fd. Each assigned socket moves to the serving thread, so
  // connections are created only there.
  void AcceptCallers() {
    std::string address;
    while (true) {
      const int fd = listener.Accept(&address);
      if (fd < 0) break;
      asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      // If assign fails, the socket never took the fd, so it is closed here by hand.
      socket.assign(asio::ip::tcp::v4(), fd, ec);
      if (ec) {
        close(fd);
        continue;
      }
      asio::post(io, [this, socket = std::move(socket), address]() mutable {
        // With 200 connections open, the next one is dropped: the lambda returns and the moved
        // socket is destroyed with it, with no reply.
        if (context.open >= kMostConnections) return;  // the socket closes here
        std::make_shared<WebConnection>(context, std::move(socket), address)->Start();
      });
    }
  }

  // Declared first, destroyed last: the connections that the io_context's
  // handlers still hold refer to it.
  WebContext context;
  TelnetListener listener;
  asio::io_context io;
  // Keeps io.run from returning while no connection is pending; Stop resets it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread serving;
  std::thread acceptor;
  // Stop runs from the destructor as well, so a second call must do nothing.
  bool stopped = false;
};

WebFront::WebFront(BoardServices& board, WebFrontHooks hooks)
    : board_(board), hooks_(std::move(hooks)), server_(std::make_unique<Server>(board_, hooks_)) {}

WebFront::~WebFront() { Stop(); }

bool WebFront::Start(const std::string& address, uint16_t port, const WebSite& site, std::string* error) {
  Server& s = *server_;
  if (!s.context.pages.Load(site.files_dir, site.board_name, error)) return false;
  s.context.origin = site.origin;
  if (!s.listener.Listen(address, port, error)) return false;
  s.work.emplace(s.io.get_executor());
  s.serving = std::thread([&s] { s.io.run(); });
  s.acceptor = std::thread([&s] { s.AcceptCallers(); });
  return true;
}

void WebFront::Stop() {
  Server& s = *server_;
  if (s.stopped) return;
  s.stopped = true;
  s.listener.Stop();
  if (s.acceptor.joinable()) s.acceptor.join();
  // Every connection still open ends with the io_context's handlers.
  s.work.reset();
  // stop makes run return even while connection handlers are still pending.
  s.io.stop();
  if (s.serving.joinable()) s.serving.join();
}

uint16_t WebFront::port() const { return server_->listener.port(); }

}  // namespace host
