#include "host/line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "host/line_reader.h"
#include "host/session.h"
#include "host/shared_words.h"
#include "host/telnet_bridge.h"
#include "platform/output_shortcut.h"
#include "linesvc.h"
#include "platform/clock.h"

namespace host {
namespace {

// Looks without carrier, a second apart, before the listing is stopped: the
// session notices a hang-up by itself at any reader that is waiting.
constexpr int kCarrierlessLooks = 2;

}  // namespace

void StoreConnectSpeed(LineBlock* block, uint32_t speed) {
  block->BaudRate = static_cast<int16_t>(static_cast<uint16_t>(std::min<uint32_t>(speed, 65535)));
}

Line::Line(BoardServices& board, int number)
    : board_(board), number_(number), block_(board.installation().Block(number)) {}

Line::~Line() {
  if (session_.joinable()) session_.join();
}

// Readies the line block for a new caller: empty rings and stack, no requests.
void Line::PrepareBlock() {
  carrierless_looks_ = 0;
  install::Installation& inst = board_.installation();
  LineBlock* b = block_;
  install::InitLineBlock(b, static_cast<int16_t>(number_), inst.User(number_), inst.Gis(),
                         b->PageSlots[0].Text.get());
  for (PageSlot& slot : b->PageSlots) slot.InUse = 0;
  b->PagePending = 0;
  b->CmdPending = 0;
  b->PageLines = 0;
  b->LineEnds = 0;
  b->IdleStrikes = 0;
  b->InputBreak = 0;
  b->ChatRequest = 0;
  b->SysopWatch = 0;
  b->LocalCall = 0;
  b->CallFlags = 0;
  b->LineEnabled = 1;
}

void Line::RunSession(bool local) {
  CallerLine line;
  line.number = number_;
  line.local = local;
  line.block = block_;
  line.user = board_.installation().User(number_);
  line.address = address_;
  line.front = front_;
  if (TelnetBridge* bridge = bridge_.get()) {
    line.set_utf8 = [bridge](bool on) { bridge->SetUtf8(on); };
    line.set_transfer = [bridge](bool on) { bridge->SetTransfer(on); };
  }
  logon_deadline_ = int64_t{platform::Now()} + board_.settings().login_seconds;
  RunCallerSession(board_, line);
}

void Line::CallOver() {
  session_done_ = true;
  if (on_call_over_) on_call_over_();
}

bool Line::ConnectCaller(int caller_fd, const std::string& address, Framing framing, CallerFront front) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  PrepareBlock();
  block_->ComHandle = static_cast<uint16_t>(sv[0]);
  StoreConnectSpeed(block_, kTelnetSpeed);
  line_fd_ = sv[0];
  address_ = address;
  front_ = std::move(front);
  applied_rows_ = front_.rows ? front_.rows->load() : 0;
  // The caller's keys go from the bridge's thread straight into the ring.
  route_ = std::make_unique<InputRoute>(&board_.installation(), number_, sv[0]);
  bridge_ = std::make_unique<TelnetBridge>();
  if (!bridge_->Start(caller_fd, sv[1], route_.get(), framing)) {
    close(sv[0]);
    close(sv[1]);
    bridge_.reset();
    route_.reset();
    address_.clear();
    return false;
  }
  bridge_->TakeWritesOf(sv[0]);
  reader_ = std::make_unique<LineReader>();
  reader_->Start(&board_.installation(), number_, route_.get());
  session_done_ = false;
  board_.ShowLine(number_, "(logging on)", "Connected");
  session_ = std::thread([this] {
    route_->SetSessionThread(gettid());
    RunSession(false);
    route_->SetSessionThread(0);
    DropConnection();  // the caller is disconnected as soon as the call is over
    CallOver();
  });
  busy_ = true;
  return true;
}

void Line::StartLocalCall() {
  carrierless_looks_ = 0;
  block_->LocalCall = 1;
  session_done_ = false;
  session_ = std::thread([this] {
    RunSession(true);
    CallOver();
  });
  busy_ = true;
}

void Line::ServeModemCall() {
  const uint16_t device = block_->ComHandle;
  PrepareBlock();
  block_->ComHandle = device;
  session_done_ = false;
  busy_ = true;
  RunSession(false);
  session_done_ = true;
  busy_ = false;
  board_.ShowLine(number_, nullptr, nullptr);
}

// A telnet line hangs up by shutting its end of the socketpair down: the
// bridge reads the end of the stream and closes the caller's connection at
// once. (The 2-second DTR pulse of SERSETDTR is for modems; it would only
// hold the line up.) Safe from any thread, as often as wanted.
void Line::DropConnection() {
  if (line_fd_ < 0) return;
  // Nothing the line writes from now on may reach the caller.
  platform::SetOutputShortcut(line_fd_, nullptr);
  shutdown(line_fd_, SHUT_RDWR);
}

void Line::StopListing() {
  static constexpr uint8_t kStopAnswer[] = {'N'};
  block_->MoreEnabled = 0;
  board_.installation().PutSerial(number_, kStopAnswer);
  board_.installation().Wake(number_);
}

void Line::ReleaseCallWithoutCarrier() {
  if (number_ == 0 || !busy_ || session_done_ || SERCONNECTED(block_) != 0) {
    carrierless_looks_ = 0;
    return;
  }
  if (++carrierless_looks_ == kCarrierlessLooks) StopListing();
}

void Line::FollowWindowSize() {
  if (!busy_ || session_done_ || !front_.rows || LoadCallState(block_) != kCallStateLoggedOn) return;
  const int rows = front_.rows->load();
  if (rows <= 0 || rows == applied_rows_) return;
  applied_rows_ = rows;
  const uint8_t page = PageLengthForRows(rows);
  // The line's record is read by the caller's thread without a lock, as the
  // main program's other changes to it are; the byte is written whole.
  __atomic_store_n(&board_.installation().User(number_)->UserPageLength, page, __ATOMIC_RELAXED);
  lineword::MoreEnabled::Store(block_, page > 0 ? 1 : 0);
}

void Line::EndLogOnPastItsTime() {
  if (!busy_ || session_done_) return;
  LineBlock* b = block_;
  int16_t* state = CallStateWord(b);
  if (LoadCallState(b) != kCallStateConnected || int64_t{platform::Now()} <= logon_deadline_) return;
  // The caller may have logged on meanwhile: the call is ended only if it is
  // still logging on.
  int16_t logging_on = kCallStateConnected;
  if (__atomic_compare_exchange_n(state, &logging_on, kCallStateNone, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    board_.installation().Wake(number_);
  }
}

bool Line::HangUp() {
  if (!busy_ || serial_) return false;
  LineBlock* b = block_;
  if (!session_done_) {
    // Still in a call (shutdown): end it, drop carrier, and wake the session
    // until it has seen it.
    StoreCallState(b, kCallStateNone);
    DropConnection();
    while (!session_done_) {
      board_.installation().Wake(number_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (session_.joinable()) session_.join();
  DropConnection();
  if (reader_) reader_->Stop();
  if (bridge_) bridge_->Stop();
  if (line_fd_ >= 0) close(line_fd_);
  line_fd_ = -1;
  reader_.reset();
  bridge_.reset();
  route_.reset();
  b->LocalCall = 0;
  b->SysopWatch = 0;
  address_.clear();
  front_ = CallerFront{};
  busy_ = false;
  board_.ShowLine(number_, nullptr, nullptr);
  return true;
}

}  // namespace host
