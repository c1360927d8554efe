// The command line of live use: quelbor-sim --serve ... and --connect URL.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/Live.h"

namespace sim {
namespace {

constexpr const char* kLiveUsage =
    "usage: quelbor-sim --serve [--port N] [--listen ADDR] [--token T] [--speed X] [--robot ideal]\n"
    "                   [--design NAME] [--motion-dir DIR] [--module PATH] [--log] [--quiet] [SCENARIO]\n"
    "       quelbor-sim --connect URL [FILE|-]\n";

constexpr const char* kLiveHelp =
    R"(
--serve runs the service at the robot's pace (125 frames a second) and
serves the panel at the printed address; the robot boots, or SCENARIO runs
first at full speed. Clients send scenario lines over a WebSocket and get
"ok", "error: REASON" or "busy" for each message; also "joints RATE",
"trace on|off", "files", "wait [SECONDS]" and "stats". Ctrl-C stops and
destroys the service and exits 0.

  --port N        port (default 8125; 0: any free one)
  --listen ADDR   address to listen on (default 127.0.0.1)
  --token T       the token clients present (default: a new random one)
  --speed X       robot time X times as fast as real time (0.01 to 100)
  --robot ideal   the robot that follows every command exactly

--connect sends the lines of FILE (or standard input), each once the
previous one was answered, prints all that comes back, and exits 1 if a
line was refused.
)";

// Exit code 2 for usage errors, the same code Connect returns for a bad URL.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "quelbor-sim: %s\n%s", problem.c_str(), kLiveUsage);
  return 2;
}

// strtod must use up the whole text, so "12x" is refused. NaN fails the range test because every
// comparison with it is false.
bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

}  // namespace

// Any argument position counts, so the mode flag may come after other options.
bool IsLiveCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve" || arg == "--connect") return true;
  }
  return false;
}

int LiveMain(int argc, char** argv) {
  LiveOptions o;
  bool serve = false;
  std::string connectUrl;
  std::string positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it; at the end of argv it
    // returns false.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    double number = 0;
    // Help prints and exits at once, whatever other arguments came before or after it.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kLiveUsage, stdout);
      std::fputs(kLiveHelp, stdout);
      return 0;
    }
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--connect") {
      if (!value(&connectUrl)) return Usage("--connect needs the URL that the server printed");
    } else if (arg == "--port") {
      if (!value(&v) || !ParseNumber(v, 0, 65535, &number)) return Usage("--port needs a number from 0 to 65535");
      o.port = static_cast<int>(number);
    } else if (arg == "--listen") {
      if (!value(&o.listen) || o.listen.empty()) return Usage("--listen needs an address, e.g. 0.0.0.0");
    } else if (arg == "--token") {
      // The token goes into query strings such as "/ws?token=T", so separators and quotes are
      // refused, and at least eight characters are required.
      if (!value(&o.token) || o.token.size() < 8 || o.token.find_first_of(" &;=\"'") != std::string::npos) {
        return Usage("--token needs at least 8 characters, none of them space, &, ;, = or quotes");
      }
    } else if (arg == "--speed") {
      if (!value(&v) || !ParseNumber(v, 0.01, 100, &number)) return Usage("--speed needs a factor from 0.01 to 100");
      o.speed = number;
    } else if (arg == "--robot") {
      // Only "ideal" is accepted; the value is checked but not stored in o.
      if (!value(&v) || v != "ideal") return Usage("--robot: the robot here is 'ideal'");
    } else if (arg == "--design") {
      if (!value(&o.design)) return Usage("--design needs a NAME");
      o.designSet = true;
    } else if (arg == "--motion-dir") {
      if (!value(&o.motionDir)) return Usage("--motion-dir needs a DIR");
    } else if (arg == "--module") {
      if (!value(&o.modulePath)) return Usage("--module needs a PATH");
    } else if (arg == "--quiet" || arg == "-q") {
      o.quiet = true;
    } else if (arg == "--log") {
      o.log = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg + " in live use");
    } else if (!positional.empty()) {
      // The wording depends on whether --serve appeared before this argument.
      return Usage("more than one " + std::string(serve ? "scenario" : "input file") + " given");
    } else {
      positional = arg;
    }
  }
  if (serve && !connectUrl.empty()) return Usage("--serve and --connect are two programs' work; give one");
  // Connect ignores every serve option that was given, such as --port or --design.
  if (!connectUrl.empty()) return Connect(connectUrl, positional);
  // The design name is checked only for --serve and only when --design was given.
  if (o.designSet &&
      (o.design.empty() || o.design.size() > 31 || o.design.find_first_of(" \t\r\n\v\f#") != std::string::npos)) {
    return Usage("--design NAME must be one word of 1 to 31 characters");
  }
  o.scenarioPath = positional;
  return Serve(o);
}

}  // namespace sim
