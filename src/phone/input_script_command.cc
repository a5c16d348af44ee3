// tavlio-phone input-script HOST PORT STEP...
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <cstdio>
#include <istream>
#include <memory>

#include "phone/app_lines.h"
#include "phone/input_script.h"
#include "phone/phone_command.h"
#include "phone/phone_runtime.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds to wait for streamInfo (the host has aimed input at the captured display).
constexpr double kStreamInfoWait = 3;

// CLOCK_MONOTONIC seconds, comparable with other processes on this machine.
std::string stamp() {
  // Cut off at the buffer's size rather than overrun, like the text in fixed().
  char text[40];
  double t =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::snprintf(text, sizeof text, "t=%.6f", t);
  return text;
}

std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// Runs the steps over one session. After authorization it sends the session configuration, starts
// pinging and waits for streamInfo or the fallback timer; either one calls begin(), and from then
// on next() runs one step at a time. A step continues through a timer, a queued call or, for an
// await, a matching message or line. `ending_` is the stop mark: once it is set next() does
// nothing, and the closing of the session prints it and finishes with `status_`. Callbacks, timers
// and standard input share this state without a lock, so all of it must run on the runtime's
// queue.
class ScriptRun {
 public:
  ScriptRun(PhoneRuntime& rt, std::vector<ScriptStep> steps)
      : rt_(rt), steps_(std::move(steps)), client_(rt.connect()) {}

  ~ScriptRun() {
    if (input_) {
      boost::system::error_code ignored;
      input_->close(ignored);  // our duplicate of standard input
    }
    stopPinging();
    for (auto* h : {&fallback_, &pause_, &awaitLimit_})
      if (*h)
        (*h)->cancel();
    // The client is shared and may outlive this object, and these callbacks hold `this`.
    client_->onAuthorized = nullptr;
    client_->onFailed = nullptr;
    client_->onMessage = nullptr;
    client_->onSessionClosed = nullptr;
  }

  void start() {
    client_->onAuthorized = [this](const Authorized& a) { authorized(a); };
    client_->onFailed = [this](const PhoneFailure& failure) {
      printLine(describe(failure));
      rt_.finish(1);
    };
    client_->onMessage = [this](MessageType type, const Bytes& payload) {
      received(type, payload);
    };
    client_->onSessionClosed = [this](std::optional<StreamError> error) {
      stopPinging();
      // An empty `ending_` means that neither next() nor failAwait() said goodbye, so the host
      // closed the session first.
      if (ending_.empty()) {
        ending_ = "closed by the host" + (error ? " (" + error->message + ")" : std::string());
        status_ = 1;  // the script did not run to its end
      }
      printLine("ended: " + ending_);
      rt_.finish(status_);
    };
    client_->start();
  }

 private:
  void authorized(const Authorized& a) {
    printLine(authorizedText(a));
    client_->sendRecord(MessageType::sessionConfig, rt_.options().config);
    startPinging();
    // Started only once authorized, so a slow connection doesn't use up the 3 seconds. begin()
    // cancels it when streamInfo comes first.
    fallback_ = rt_.after(kStreamInfoWait, [this] {
      printLine("started (no streamInfo after 3 s)");
      begin();
    });
  }

  void received(MessageType type, const Bytes& payload) {
    switch (type) {
      case MessageType::streamInfo:
        if (auto s = decodeRecord<StreamInfo>(payload)) {
          printLine("streamInfo " + std::to_string(s->pixelWidth) + "x" +
                    std::to_string(s->pixelHeight) + " shaped " +
                    (s->isShapedDisplay ? "true " : "false ") + stamp());
          if (!started_) {
            printLine("started (after streamInfo)");
            begin();
          }
        }
        break;
      case MessageType::pointer:
        if (auto p = decodeRecord<PointerState>(payload))
          printLine("pointer " + fixed(p->x) + " " + fixed(p->y) + " " + stamp());
        break;
      case MessageType::textFocus:
        if (auto f = decodeRecord<TextFocus>(payload)) {
          printLine(std::string("textFocus editing=") + (f->isEditing ? "true" : "false") +
                    " x=" + fixed(f->x) + " y=" + fixed(f->y) + " width=" + fixed(f->width) +
                    " height=" + fixed(f->height) + " " + stamp());
          // Stored before the await check below, which compares against it, and kept so that a
          // later await can be met at once.
          lastEditing_ = f->isEditing;
        }
        break;
      case MessageType::appList:
        if (auto list = decodeRecord<AppList>(payload))
          for (const AppInfo& a : *list)
            printLine(appLine(a) + " " + stamp());
        break;
      case MessageType::notice:
        if (auto n = decodeRecord<Notice>(payload))
          printLine("notice " + std::string(enumName(n->kind)) + ": " + n->message);
        break;
      default:
        break;
    }
    // Runs after the message was printed, and for types that aren't printed too. begin() above
    // runs the first step directly, so a script starting with await:streamInfo is met by the same
    // message that started it.
    if (awaiting_ && !awaiting_->awaitLine && awaiting_->awaitType == type &&
        editingMatches(*awaiting_))
      awaited();
  }

  // Reads standard input line by line while the script runs; each line ends an await:stdin
  // (a line that comes while none waits is kept for the next one).
  void readLines() {
    if (!input_) {
      input_ = std::make_unique<boost::asio::posix::stream_descriptor>(rt_.queue()->ioContext());
      boost::system::error_code ec;
      // A duplicate, so that closing it leaves the process's own standard input open.
      int fd = ::dup(STDIN_FILENO);
      if (fd >= 0)
        input_->assign(fd, ec);
      if (fd < 0 || ec) {
        if (fd >= 0)
          ::close(fd);
        inputEnded();
        return;
      }
    }
    boost::asio::async_read_until(*input_, lineBuffer_, '\n',
                                  [this](const boost::system::error_code& ec, size_t) {
                                    // The end of input arrives as an error as well. Text after the
                                    // last newline doesn't count as a line.
                                    if (ec) {
                                      inputEnded();
                                      return;
                                    }
                                    // Takes exactly one line out of the buffer. The read may have
                                    // brought in more, which stays there for the next call; the
                                    // text itself is dropped, as only the number of lines matters.
                                    std::istream in(&lineBuffer_);
                                    std::string line;
                                    std::getline(in, line);
                                    ++linesPending_;
                                    takeLine();
                                    readLines();
                                  });
  }

  void inputEnded() {
    inputEnded_ = true;
    if (awaiting_ && awaiting_->awaitLine)
      failAwait("standard input ended");
  }

  // Uses up one line if an await:stdin is waiting, and otherwise leaves the count alone. Called
  // both when a line arrives and when such a step begins.
  void takeLine() {
    if (awaiting_ && awaiting_->awaitLine && linesPending_ > 0) {
      --linesPending_;
      awaited();
    }
  }

  // Ends the script early. `ending_` and `status_` are set before the goodbye, so that the close
  // callback reports the failure and not a close by the host. `awaiting_` must be set, since its
  // text goes into the message.
  void failAwait(const std::string& why) {
    printError("nothing matched \"" + awaiting_->text + "\": " + why);
    awaiting_ = nullptr;
    if (awaitLimit_)
      awaitLimit_->cancel();
    ending_ = "goodbye (script failed)";
    status_ = 1;
    stopPinging();
    client_->sayGoodbye();
  }

  bool editingMatches(const ScriptStep& step) const {
    // Before the first textFocus `lastEditing_` is empty and equals neither true nor false, so
    // nothing matches yet.
    return !step.awaitEditing || lastEditing_ == *step.awaitEditing;
  }

  void awaited() {
    printLine("awaited " + awaiting_->text + " " + stamp());
    awaiting_ = nullptr;
    if (awaitLimit_)
      awaitLimit_->cancel();
    // Queued rather than called: next() may itself have called this, and a row of awaits that are
    // met at once would otherwise nest ever deeper.
    rt_.queue()->async([this] { next(); });
  }

  void begin() {
    // The fallback timer and each streamInfo can lead here, but the steps must start once.
    if (started_)
      return;
    started_ = true;
    // Standard input is read only if some step needs it; one reader serves all of those steps.
    for (const auto& step : steps_)
      if (step.awaitLine) {
        readLines();
        break;
      }
    if (fallback_)
      fallback_->cancel();
    next();
  }

  void next() {
    // A timer or queued call may still arrive after the script has failed or the session has
    // closed.
    if (!ending_.empty())
      return;
    if (index_ >= steps_.size()) {
      printLine("script done: " + std::to_string(steps_.size()) + " steps");
      ending_ = "goodbye";
      stopPinging();
      client_->sayGoodbye();
      return;
    }
    // The index moves on before the step runs, so whatever calls next() later gets the following
    // step.
    const ScriptStep& step = steps_[index_++];
    switch (step.kind) {
      case ScriptStep::Kind::send: {
        // Taken before the send, so the printed time is not later than the sending, for comparing
        // with times from other processes.
        std::string when = stamp();
        client_->send(step.sendType, step.payload);
        printLine("sent " + step.text + " " + when);
        double gap = rt_.options().interval;
        // With no interval the next step is still queued, which lets other work on the queue run
        // between two sends.
        if (gap > 0)
          pause_ = rt_.after(gap, [this] { next(); });
        else
          rt_.queue()->async([this] { next(); });
        break;
      }
      case ScriptStep::Kind::wait:
        pause_ = rt_.after(step.seconds, [this] { next(); });
        break;
      case ScriptStep::Kind::quiet:
        stopPinging();
        printLine("quiet " + stamp());
        pause_ = rt_.after(step.seconds, [this] {
          printLine("talking " + stamp());
          // Sent directly, so the silence ends with the step and not when the new timer first
          // fires.
          client_->send(MessageType::ping, {});
          startPinging();
          next();
        });
        break;
      case ScriptStep::Kind::await:
        // Points into `steps_`, which doesn't change after construction, so it stays valid while
        // the step waits.
        awaiting_ = &step;
        if (step.awaitLine) {
          // Lines already counted are used before the end of input is looked at: with two lines
          // and then the end, two await:stdin steps pass and the third fails.
          if (linesPending_ > 0) {
            takeLine();
            break;
          }
          if (inputEnded_) {
            failAwait("standard input ended");
            break;
          }
        }
        if (step.awaitEditing && editingMatches(step)) {  // the last textFocus already says so
          awaited();
          break;
        }
        // Set only if nothing above met or failed the step, so no limit is left running for a step
        // that is over.
        awaitLimit_ = rt_.after(step.seconds, [this] { failAwait("not in time"); });
        break;
    }
  }

  void startPinging() {
    // The timer holds a plain pointer. `pinger_` is declared after `client_` and is therefore
    // destroyed before it.
    PhoneClient* client = client_.get();
    pinger_ = std::make_unique<RepeatingTimer>(*rt_.queue(), 1.0, 1.0,
                                               [client] { client->send(MessageType::ping, {}); });
  }
  void stopPinging() { pinger_.reset(); }

  PhoneRuntime& rt_;
  std::vector<ScriptStep> steps_;
  std::shared_ptr<PhoneClient> client_;
  std::unique_ptr<RepeatingTimer> pinger_;
  WorkHandle fallback_, pause_, awaitLimit_;
  size_t index_ = 0;
  bool started_ = false;
  const ScriptStep* awaiting_ = nullptr;
  std::unique_ptr<boost::asio::posix::stream_descriptor> input_;
  boost::asio::streambuf lineBuffer_;
  size_t linesPending_ = 0;
  bool inputEnded_ = false;
  std::optional<bool> lastEditing_;
  std::string ending_;
  int status_ = 0;
};

int runInputScript(const CliOptions& options) {
  // Usage errors return 2 before anything connects; later failures come back as 1 through
  // finish().
  if (options.arguments.empty()) {
    printError("input-script needs at least one step (see tavlio-phone input-script --help)");
    return 2;
  }
  auto steps = parseInputScript(options.arguments);
  if (!steps) {
    printError(steps.error());
    return 2;
  }
  return withRuntime(options, [&](PhoneRuntime& rt) {
    // Lives inside the callback, so it is destroyed after run() returns and while the runtime it
    // refers to still exists.
    ScriptRun run(rt, std::move(*steps));
    run.start();
    return rt.run();
  });
}

// The step forms in this text repeat what parseInputScript accepts, including the default of 10
// seconds and the start after 3, so a change there has to be made here too.
PhoneCommand::Registration registration({
    "input-script",
    "input-script HOST PORT STEP... [--interval S] [display options of session]",
    "run a timed script of input events, pauses and waits; print pointer and textFocus",
    "Checks every step first (a bad one exits 2 before connecting), holds a session like\n"
    "\"session\" and, once the host reports the stream (or after 3 s), runs the steps in order,\n"
    "then says goodbye. Steps:\n"
    "  {\"case\":{...}}   send one input event (InputEvent JSON); --interval S pauses after it\n"
    "  grab:X,Y  move:DX,DY[,SCALE]  release:SNAP  arrange:SNAP\n"
    "                   the window gestures, X and Y fractions of the shaped display, SNAP one\n"
    "                   of left, right, full, center, none\n"
    "  bring-here       ask for every window on the shaped display\n"
    "  apps             ask for the app list (printed as \"app PID BUNDLE ...\" lines)\n"
    "  activate:PID     switch to an app\n"
    "  wait:S           pause S seconds, pinging as usual\n"
    "  quiet:S          pause S seconds sending nothing at all, not even pings (the host\n"
    "                   releases held keys and buttons after 3 s of silence)\n"
    "  await:TYPE[:S]   wait up to S seconds (default 10) for a message the host sends\n"
    "                   (pointer, textFocus, ...; editing / notEditing: a textFocus with that\n"
    "                   isEditing, or the last one received already has it; stdin: a line on\n"
    "                   standard input, for a program driving the phone); exits 1 if none\n"
    "Prints each pointer, textFocus, streamInfo, appList and notice message with its values,\n"
    "and each step as it runs (\"sent ...\", \"quiet\", \"talking\", \"awaited ...\"), all\n"
    "stamped with CLOCK_MONOTONIC seconds (t=...). Example:\n"
    "  input-script 127.0.0.1 7720 '{\"moveAbsolute\":{\"x\":0.5,\"y\":0.5}}' wait:0.5 \\\n"
    "    '{\"key\":{\"keyCode\":56,\"down\":true,\"flags\":0}}' quiet:4 await:pointer\n",
    runInputScript,
});

}  // namespace
}  // namespace tavlio
