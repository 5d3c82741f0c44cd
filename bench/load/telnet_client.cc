/*
 * Implements the caller's side of a telnet connection over a nonblocking socket. Connect binds a
 * chosen loopback source and waits out a pending connect, and SendSome and Send push bytes,
 * waiting in short polls while the buffer is full. ReadSome reads one chunk and passes it to
 * Decode, which puts plain text into text_ and has Answer queue negotiation replies in replies_;
 * ReadSome then sends those replies. ExpectAny, DrainQuiet and WaitClosed call ReadSome in a loop
 * until a deadline. Close resets the buffers, the parser state and the table of answered options,
 * so the next Connect starts fresh.
 */
#include "bench/load/telnet_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace load {
namespace {

// WILL, WONT, DO and DONT are 251 to 254, which lets Decode test them as one range.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3;

// Clamped at 0 because a negative poll time-out would wait forever.
int MsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TelnetClient::~TelnetClient() { Close(); }

bool TelnetClient::Connect(const std::string& source, int port, int timeout_ms) {
  Close();
  // Close does not reset closed_, so a reused client clears it here.
  closed_ = false;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  // Turns off Nagle so a single keystroke is sent at once instead of waiting to be batched.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    Close();
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A nonblocking connect normally fails with EINPROGRESS; poll reports when the socket is
  // writable, and SO_ERROR then gives the connect's result.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) {
      Close();
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, timeout_ms) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      Close();
      return false;
    }
  }
  return true;
}

void TelnetClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  text_.clear();
  replies_.clear();
  state_ = 0;
  // Lets a new connection's negotiation be answered again.
  std::fill(&answered_[0][0], &answered_[0][0] + sizeof answered_, false);
}

long TelnetClient::SendSome(std::string_view bytes, int timeout_ms) {
  if (fd_ < 0 || closed_) return -1;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN, EINTR or a zero return fall through to wait for room. Any other error marks the
    // connection gone but still reports a partial count.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      closed_ = true;
      return sent > 0 ? static_cast<long>(sent) : -1;
    }
    const int left = MsLeft(until);
    if (left == 0) break;
    pollfd p{fd_, POLLOUT, 0};
    // Waits at most 50 ms per poll; with 120 ms left it waits 50, 50, then 20.
    poll(&p, 1, std::min(left, 50));
  }
  return static_cast<long>(sent);
}

bool TelnetClient::Send(std::string_view bytes, int timeout_ms) {
  return SendSome(bytes, timeout_ms) == static_cast<long>(bytes.size());
}

bool TelnetClient::ReadSome(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A time-out, or a poll error, counts as still open.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  unsigned char buf[16384];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closed_ = true;
    return false;
  }
  if (n < 0) return true;
  bytes_read_ += n;
  Decode(buf, n);
  if (!replies_.empty()) {
    const std::string replies = std::move(replies_);
    replies_.clear();
    SendSome(replies, 1000);
  }
  return true;
}

// Plain text goes to text_ (NULs dropped: the board pads CR with NUL until
// binary is agreed); commands are answered once per option and verb.
void TelnetClient::Decode(const unsigned char* data, long n) {
  for (long i = 0; i < n; ++i) {
    const unsigned char c = data[i];
    switch (state_) {
      case 0:
        if (c == kIac) {
          state_ = 1;
        } else if (c != 0) {
          text_.push_back(static_cast<char>(c));
        }
        break;
      case 1:
        if (c == kIac) {
          text_.push_back(static_cast<char>(c));
          state_ = 0;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = 2;
        } else {
          // Subnegotiation is skipped until IAC SE, and other two-byte commands are dropped.
          state_ = c == kSb ? 3 : 0;
        }
        break;
      case 2:
        Answer(verb_, c);
        state_ = 0;
        break;
      case 3:
        if (c == kIac) state_ = 4;
        break;
      default:
        state_ = c == kSe ? 0 : 3;
        break;
    }
  }
}

void TelnetClient::Answer(unsigned char verb, unsigned char option) {
  if (silent_ || (verb != kWill && verb != kDo)) return;
  // Row 0 is for WILL and row 1 for DO, indexed by option, so a repeated request gets no second
  // reply.
  bool& done = answered_[verb == kDo ? 1 : 0][option];
  if (done) return;
  done = true;
  unsigned char reply;
  if (verb == kWill) {
    // The board's IAC WILL ECHO (255 251 1) gets IAC DO ECHO, and WILL for option 31 gets DONT. A
    // DO ECHO gets WONT, because this side does not echo.
    reply = (option == kOptBinary || option == kOptEcho || option == kOptSga) ? kDo : kDont;
  } else {
    reply = (option == kOptBinary || option == kOptSga) ? kWill : kWont;
  }
  replies_ += {static_cast<char>(kIac), static_cast<char>(reply), static_cast<char>(option)};
}

bool TelnetClient::Expect(std::string_view text, int timeout_ms) {
  return ExpectAny({text}, timeout_ms) == 0;
}

int TelnetClient::ExpectAny(std::initializer_list<std::string_view> texts, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int best = -1;
    size_t best_at = std::string::npos, best_len = 0;
    int index = 0;
    for (std::string_view t : texts) {
      const size_t at = text_.find(t);
      // npos is the largest value, so a text that was not found never wins. The earliest match
      // wins, and a tie goes to the text listed first.
      if (at < best_at) {
        best_at = at;
        best = index;
        best_len = t.size();
      }
      ++index;
    }
    if (best >= 0) {
      // Consumes everything up to and including the match.
      text_.erase(0, best_at + best_len);
      return best;
    }
    const int left = MsLeft(until);
    // Reads in slices of at most 100 ms, so the search reruns after each chunk arrives.
    if (left == 0 || !ReadSome(std::min(left, 100))) return -1;
  }
}

bool TelnetClient::DrainQuiet(int quiet_ms, int limit_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (MsLeft(until) > 0) {
    const long long before = bytes_read_;
    if (!ReadSome(std::min(quiet_ms, MsLeft(until)))) return false;
    // A whole quiet_ms window with no new bytes counts as quiet.
    if (bytes_read_ == before) break;
  }
  text_.clear();
  return true;
}

bool TelnetClient::WaitClosed(int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_) {
    const int left = MsLeft(until);
    if (left == 0 || fd_ < 0) return false;
    ReadSome(std::min(left, 100));
    // Keeps unread output from piling up while it waits.
    text_.clear();
  }
  return true;
}

}  // namespace load
