// End-to-end helpers: the board program running in a process of its own, and
// callers that reach it over telnet on loopback.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The port of the first "<prefix><dotted address>:<port>" in `text`, or 0
// when there is none (yet).
int PortAfter(const std::string& text, const std::string& prefix);

// True while a process runs a program whose file name is `program` with
// `argument` among its arguments (the doors of a test are told apart by an
// argument of their own).
bool ProgramRuns(const std::string& program, const std::string& argument);
// Waits until no such process is left; false when one still runs after the
// safety limit.
bool WaitProgramGone(const std::string& program, const std::string& argument);

// bbshost started headless on a free loopback port with its own data
// directory; stopped with SIGTERM when the object goes.
class BoardProcess {
 public:
  explicit BoardProcess(std::vector<std::string> extra_args = {});
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& data_dir() const { return data_dir_; }
  // Stops the board with `signal_number`; its exit status, or minus the
  // signal that ended it.
  int Stop(int signal_number = SIGTERM);
  // What the board printed so far (its log).
  std::string Output();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string data_dir_;
  std::string output_;
};

// A loopback address of its own for each caller (127.1.x.y): the board
// counts connections per address, and callers of a test are different
// people unless a test says otherwise.
std::string NextCallerAddress();

// A caller with a minimal telnet client: it refuses nothing, answers
// nothing, and drops the board's negotiation from what it reads. It calls
// from `from`, a loopback address.
class Caller {
 public:
  explicit Caller(int port, const std::string& from = NextCallerAddress());
  ~Caller();
  // A caller by SSH: the OpenSSH client in a pseudo-terminal of `rows` x 80
  // (TERM=xterm) calling the board's SSH port on loopback as `user`, with
  // `known_hosts` as its only known-hosts file (a new host key is taken, a
  // changed one refused) and `extra` before the destination (a command
  // after it when `command` is not empty). What it reads is the client's
  // terminal; Line types into it.
  static std::unique_ptr<Caller> OverSsh(int port, const std::string& user, const std::string& known_hosts,
                                         const std::vector<std::string>& extra = {},
                                         const std::string& command = "", int rows = 25);
  // The SSH caller's terminal changes size (the client tells the board).
  void ResizeTerminal(int rows);
  // The SSH client's exit status once it has ended (the rest of its output
  // read first), or -1 when it does not end within the safety limit.
  int ClientExit();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Reads until `text` has arrived (true) or the board closes the
  // connection or 20 s pass (false). The text read is consumed.
  bool Expect(const std::string& text);
  // Like Expect, and hands back what came before `text` in `before`.
  bool ExpectAfter(const std::string& text, std::string* before);
  // Like Expect for whichever text comes first; its index, or -1.
  int ExpectAny(const std::vector<std::string>& texts);
  // Sends a line ended by CR, as a telnet client does.
  void Line(const std::string& text);
  // Sends bytes as they are (keys typed without Enter).
  void Send(const std::string& bytes);
  // Sends what the connection takes within a second; the count sent (0 when
  // the board has taken nothing for a second, or the connection is gone).
  size_t SendSome(const std::string& bytes);
  // True once the board has closed the connection (reads the rest).
  bool WaitClosed();
  void Close();
  // Everything read since the last Expect that matched.
  const std::string& pending() const { return buffer_; }
  // The telnet commands the board sent so far (IAC, verb, option each).
  const std::string& negotiation() const { return negotiation_; }

  // Answers the terminal questions (plain, CP437, no pauses); true at the
  // name prompt.
  bool ToTheNamePrompt();
  // Answers the terminal questions (plain, CP437, no pauses) and signs up
  // or logs on; true when the menu came.
  bool SignUp(const std::string& name, const std::string& password, const std::string& page_length = "0");
  // SignUp for a caller who has already read the first question.
  bool SignUpFromTheFirstQuestion(const std::string& name, const std::string& password,
                                  const std::string& page_length = "0");
  bool LogOn(const std::string& name, const std::string& password);

  // Runs a file-transfer program (sz, rz) in `dir` with this connection as
  // its line, the way a terminal program does: the board's bytes (telnet
  // commands dropped, IAC IAC as one byte) go to its standard input, bytes
  // already read but not yet expected first; its output goes to the board
  // with IAC doubled. Its exit status, or minus the signal that ended it.
  // With `hang_up_after`, the connection is closed (and the program killed)
  // once that many bytes have passed, both ways together (so a download or
  // an upload is cut in its middle): -1 then.
  int Transfer(const std::vector<std::string>& argv, const std::string& dir, size_t hang_up_after = 0);

 private:
  Caller() = default;
  bool ReadSome(int timeout_ms);
  // Telnet decoding of bytes from the board into `out`.
  void Decode(const unsigned char* bytes, size_t n, std::string* out);
  ssize_t Put(const char* data, size_t size, int flags);

  int fd_ = -1;
  pid_t client_ = -1;  // the SSH client, whose terminal fd_ is
  int client_status_ = -1;
  bool closed_ = false;
  std::string buffer_;
  std::string negotiation_;
  int telnet_state_ = 0;
};

// A caller who got a line and has read its first question ("ANSI colour?
// [Y,n]: "); one who finds every line busy tries again, until the safety
// limit. Null when no line came.
std::unique_ptr<Caller> CallerOnALine(int port);

// A configuration file of its own for one test board; removed with the
// object. path() is empty when it could not be written.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text);
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
