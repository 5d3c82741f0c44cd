// Draws the shared sysop screen on the process's terminal with ncurses and
// reads the terminal's keys.
//
// Two threads: the watcher sleeps on the screen's change counter and pokes
// the server through a pipe; the server is the only thread that calls
// ncurses: it waits in poll() for the pipe or a key, draws the cells that
// changed, and hands decoded keys to the sink.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/keyboard.h"

namespace platform {
namespace {

// How long a lone Escape waits for the rest of a key sequence.
constexpr int kEscapeDelayMs = 50;
// The shortest time between two frames: a burst of changes becomes one.
constexpr auto kFrameInterval = std::chrono::milliseconds(10);

constexpr int kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Wide output needs a UTF-8 character type; the terminals we serve use it.
void UseUtf8Characters() {
  setlocale(LC_CTYPE, "");
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") setlocale(LC_CTYPE, "C.UTF-8");
}

// A resize of the terminal pokes the server through its pipe, whichever
// thread the signal lands on; the handler ncurses had is called first.
std::atomic<int> resize_pipe{-1};
struct sigaction previous_winch {};

void OnResize(int sig) {
  const int saved_errno = errno;
  if ((previous_winch.sa_flags & SA_SIGINFO) == 0 && previous_winch.sa_handler != SIG_DFL &&
      previous_winch.sa_handler != SIG_IGN)
    previous_winch.sa_handler(sig);
  const int fd = resize_pipe.load();
  const char poke = 'r';
  if (fd >= 0) (void)!write(fd, &poke, 1);
  errno = saved_errno;
}

void WatchResizes(int pipe_fd) {
  resize_pipe = pipe_fd;
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &previous_winch);
}

void StopWatchingResizes() {
  sigaction(SIGWINCH, &previous_winch, nullptr);
  resize_pipe = -1;
}

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int CursesColour(int pc_colour) { return kPcToCurses[pc_colour & 7]; }

TerminalStyle StyleOfAttribute(uint8_t attr, bool rich) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  TerminalStyle style{};
  style.blink = (attr & 0x80) != 0;
  if (rich) {
    style.pair = static_cast<short>(bg * 16 + fg);
  } else {
    style.pair = static_cast<short>(bg * 8 + (fg & 7));
    style.bold = (fg & 8) != 0;
  }
  return style;
}

// The ncurses side: what is on the terminal now.
struct TerminalConsole::Terminal {
  SCREEN* term = nullptr;
  bool colour = false;
  bool rich = false;
  bool drawn_once = false;
  ScreenSnapshot shown{};
  int cursor_visibility = -1;

  void SetUpColours() {
    colour = has_colors();
    if (!colour) return;
    start_color();
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);  // pair 0: black on black
    rich = COLORS >= 16 && COLOR_PAIRS >= 128;
    const int pairs = rich ? 128 : 64;
    for (int p = 1; p < pairs && p < COLOR_PAIRS; ++p) {
      const int bg = rich ? p / 16 : p / 8;
      const int fg = rich ? p % 16 : p % 8;
      const int fg_colour = CursesColour(fg) + (fg >= 8 ? 8 : 0);
      init_pair(static_cast<short>(p), static_cast<short>(fg_colour), static_cast<short>(CursesColour(bg)));
    }
  }

  void DrawCell(int row, int col, ScreenCell cell) {
    wchar_t glyph[2] = {static_cast<wchar_t>(cell.ch == 0 ? U' ' : Cp437Glyph(cell.ch)), 0};
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (colour) {
      const TerminalStyle style = StyleOfAttribute(cell.attr, rich);
      pair = style.pair < COLOR_PAIRS ? style.pair : 0;
      if (style.bold) attrs |= A_BOLD;
      if (style.blink) attrs |= A_BLINK;
    } else {
      if (cell.attr & 0x08) attrs |= A_BOLD;
      if ((cell.attr & 0x70) != 0 && (cell.attr & 0x07) == 0) attrs |= A_REVERSE;
    }
    cchar_t cc;
    setcchar(&cc, glyph, attrs, pair, nullptr);
    mvadd_wch(row, col, &cc);
  }

  // Draws the cells that differ from what the terminal shows.
  void Draw(const ScreenSnapshot& snap, bool everything) {
    for (int row = 0; row < kScreenRows && row < LINES; ++row) {
      for (int col = 0; col < kScreenColumns && col < COLS; ++col) {
        if (everything || !drawn_once || !(snap.cells[row][col] == shown.cells[row][col]))
          DrawCell(row, col, snap.cells[row][col]);
      }
    }
    if (drawn_once && snap.bells != shown.bells) beep();
    const int visibility = snap.cursor.attr == -1 ? 0 : 1;
    if (visibility != cursor_visibility) {
      curs_set(visibility);
      cursor_visibility = visibility;
    }
    if (snap.row < LINES && snap.col < COLS) move(snap.row, snap.col);
    refresh();
    shown = snap;
    drawn_once = true;
  }

  // Follows a change of the terminal's size.
  bool Resized() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return false;
    if (ws.ws_row == LINES && ws.ws_col == COLS) return false;
    resize_term(ws.ws_row, ws.ws_col);
    clear();
    return true;
  }
};

TerminalConsole::TerminalConsole(ScreenState* screen, KeySink sink) : screen_(screen), sink_(std::move(sink)) {}

TerminalConsole::~TerminalConsole() { Stop(); }

KeySink TerminalConsole::ConsoleKeySink() {
  return [](int16_t code) { ConsoleKeyPush(code); };
}

uint16_t TerminalConsole::Start() {
  if (running_) return kNoError;
  if (screen_ == nullptr) return kErrInvalidParameter;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return kErrInvalidHandle;
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return ErrorFromErrno(errno);
  UseUtf8Characters();
  term_ = std::make_unique<Terminal>();
  term_->term = newterm(nullptr, stdout, stdin);
  if (term_->term == nullptr) {
    term_.reset();
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
    return kErrGeneralFailure;
  }
  set_term(term_->term);
  raw();  // every key reaches the console, Ctrl-C included
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  term_->SetUpColours();
  WatchResizes(wake_pipe_[1]);
  stopping_ = false;
  running_ = true;
  server_ = std::thread([this] { ServeTerminal(); });
  watcher_ = std::thread([this] { WatchScreen(); });
  return kNoError;
}

void TerminalConsole::Stop() {
  if (!running_) return;
  stopping_ = true;
  // An empty write changes nothing on the screen but wakes its watchers.
  Screen(screen_).WriteCells(0, 0, {});
  const char poke = 'q';
  (void)!write(wake_pipe_[1], &poke, 1);
  watcher_.join();
  server_.join();
  StopWatchingResizes();
  endwin();
  delscreen(term_->term);
  term_.reset();
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  wake_pipe_[0] = wake_pipe_[1] = -1;
  running_ = false;
}

void TerminalConsole::WatchScreen() {
  // Signals go to the other threads of the process (ncurses handles the
  // resize signal there).
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const Screen screen(screen_);
  uint32_t seen = screen.Changes();
  const char poke = 'c';
  (void)!write(wake_pipe_[1], &poke, 1);  // the first frame
  while (!stopping_) {
    screen.WaitForChange(seen, -1);  // no limit
    seen = screen.Changes();
    if (stopping_) break;
    (void)!write(wake_pipe_[1], &poke, 1);
    std::this_thread::sleep_for(kFrameInterval);
  }
}

void TerminalConsole::ServeTerminal() {
  pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  nfds_t watched = 2;
  ScreenSnapshot snap;
  bool everything = true;
  auto read_input = []() -> std::optional<TerminalInput> {
    wint_t ch = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR) return std::nullopt;
    return TerminalInput{rc == KEY_CODE_YES, static_cast<uint32_t>(ch)};
  };
  while (!stopping_) {
    if (poll(fds, watched, -1) < 0) {
      if (errno != EINTR) break;
      fds[0].revents = fds[1].revents = 0;  // a signal, perhaps a resize
    }
    if (stopping_) break;
    bool draw = false;
    if (fds[0].revents & POLLIN) {
      Drain(wake_pipe_[0]);
      draw = true;
    }
    if (watched == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) watched = 1;  // the terminal is gone
    if (watched == 2 && (fds[1].revents & POLLIN)) {
      while (std::optional<TerminalInput> in = read_input()) {
        int16_t codes[2];
        const int n = DecodeTerminalInput(*in, read_input, codes);
        for (int i = 0; i < n; ++i) {
          if (codes[i] == kTerminalResized) {
            everything = draw = true;
          } else {
            sink_(codes[i]);
          }
        }
      }
    }
    if (term_->Resized()) everything = draw = true;
    if (draw) {
      Screen(screen_).Snapshot(&snap);
      term_->Draw(snap, everything);
      everything = false;
    }
  }
}

}  // namespace platform
