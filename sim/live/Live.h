// Live use: the service at the robot's real pace, driven by clients over the
// network (quelbor-sim --serve), and the line client that scripts use
// (quelbor-sim --connect).
//
// A client sends scenario lines, one message at a time; each message gets
// one answer: "ok", "error: REASON" (the reason a scenario file would get) or
// "busy". A few lines only live use knows:
//   joints RATE     the joints' commanded and measured angles RATE times per
//                   second (0 stops them)
//   trace on|off    every platform event as a JSON line
//   files           the motion files of the motion folder again
//   wait [SECONDS]  answered once the robot holds no command (60 s at most);
//                   the client's later messages wait behind it
//   stats           the pacing and command delay figures
// A message holds at most 64 lines (LiveLoop::kMaxLines).
// What the server sends, one line each:
//   design NAME | chains NAME|NAME... | channels NAME:KEY:CHAIN... | files NAME... |
//   account SECONDS TEXT |
//   joints SECONDS CMD MEAS CMD MEAS... (degrees, "-" before a first command) |
//   body SECONDS X Y Z ROLL PITCH YAW CONTACT1..4 (after each joints line, for
//   a robot with a body: metres, degrees, each leg's foot on the ground 1 or 0) |
//   footing SECONDS MARGIN CX CY X1 Y1 X2 Y2... (after them: the stability
//   margin in mm, "-" when nothing bears the weight; the centre of mass on
//   the ground and the support polygon's corners, metres) |
//   trace JSON | stats ... | ok | error: REASON | busy | bye
#pragma once

#include <string>

namespace sim {

struct LiveOptions {
  std::string design;
  bool designSet = false;
  std::string robot;  // "ideal" or "physics"; empty: ideal
  std::string motionDir = ".";
  std::string modulePath;
  std::string scenarioPath;  // run first, when given
  std::string listen = "127.0.0.1";
  int port = 8125;
  std::string token;  // empty: a new one
  double speed = 1.0;
  bool quiet = false;
  bool log = false;
  bool allowFaults = false;  // clients may send the fault lines
};

// Serves until SIGINT or SIGTERM, then stops and destroys the service.
int Serve(const LiveOptions& options);

// Sends the lines of `inputPath` (or standard input for "" or "-") to the
// server at `url`, each after the previous one was answered, and prints what
// comes back; `quiet`: only the answers to its lines (and the stats line that
// stats asks for). 0 when every line was taken.
int Connect(const std::string& url, const std::string& inputPath, bool quiet = false);

}  // namespace sim
