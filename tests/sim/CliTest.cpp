// quelbor-sim run as a program: exit codes, messages, the tour's account, the
// CSV rows and the plot, each checked against the trace of the same run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XmlTree.h"
#include "mtnwriter/MTNWriter.h"
#include "mtnwriter/MotionSet.h"
#include "sim/inputs/InputFile.h"

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t comma = line.find(',', pos);
    out.push_back(line.substr(pos, comma - pos));
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

// The number after "key": in one trace line.
int64_t Field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? INT64_MIN : std::stoll(line.substr(at + key.size() + 3));
}

struct TraceEntry {
  int primitive;
  std::string joint;
  std::vector<int32_t> frames;
};

// The entries of a trace line of a command vector.
std::vector<TraceEntry> Entries(const std::string& line) {
  std::vector<TraceEntry> out;
  for (size_t at = line.find("{\"type\":"); at != std::string::npos; at = line.find("{\"type\":", at + 1)) {
    TraceEntry e;
    e.primitive = static_cast<int>(Field(line.substr(at), "primitive"));
    const size_t name = line.find("\"joint\":\"", at) + 9;
    e.joint = line.substr(name, line.find('"', name) - name);
    const size_t open = line.find("\"frames\":[", at) + 10;
    std::istringstream values(line.substr(open, line.find(']', open) - open));
    for (std::string v; std::getline(values, v, ',');) e.frames.push_back(std::stoi(v));
    out.push_back(e);
  }
  return out;
}

double Degrees(int32_t microRadians) { return microRadians / 1000000.0 * 180.0 / std::numbers::pi; }

std::string Seconds(int64_t frame) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%9.3f s  ", static_cast<double>(frame) / 125.0);
  return buf;
}

// The second design's home posture, in motion-file column order (the joints
// come to rest a little short of it).
constexpr double kHome[20] = {-43, 0, 0, -3, 0, 0, -10, 0, 30, 0, 0, 25, -10, 0, 30, 0, 0, 25, 5, 0};
constexpr int kLeg1J1 = 6, kLeg1J2 = 7;

// A second-design motion file: the home posture with one column changed in
// each key frame, degrees by key frame.
void WriteMotion(const std::string& path, int column, const std::vector<double>& degrees) {
  mtn::MotionSpec motion = mtn::ForDesign(DesignId::kSecond);
  motion.name = "test";
  for (double d : degrees) {
    mtn::KeyFrame frame;
    for (int c = 0; c < 20; ++c) frame.values.push_back(mtn::DegreesToMicro(c == column ? d : kHome[c]));
    motion.keyFrames.push_back(frame);
  }
  const std::vector<uint8_t> bytes = mtn::WriteMTN(motion);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where `lines` occur in `text`, in this order; the first one missing, else empty.
std::string MissingInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return line;
    at += line.size();
  }
  return {};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = mtn::MakeTempDir("quelbor-cli-");
    std::ofstream(dir + "/bad.scn") << "init\nfly away\n";
    std::ofstream(dir + "/late.scn") << "boot\n\n# comment\nmover J 11 99999\n";
    std::ofstream(dir + "/boot.scn") << "boot\n";
    std::ofstream(dir + "/short.scn") << "boot\nmover J\n";
    std::filesystem::create_directory(dir + "/empty");
  }
  void TearDown() override { mtn::RemoveTree(dir); }

  Outcome Run(const std::string& args, bool withModule = true) {
    const std::string cmd = std::string("cd ") + dir + " && " + QUELBOR_SIM +
                            (withModule ? std::string(" --module ") + QUELBOR_MODULE_PATH : std::string()) + " " +
                            args + " >out.txt 2>err.txt </dev/null";
    const int status = std::system(cmd.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "/out.txt"), Slurp(dir + "/err.txt")};
  }

  std::string dir;
};

TEST_F(CliTest, ExitCodesAndMessages) {
  struct Case {
    const char* args;
    int code;
    std::vector<const char*> errContains;
  };
  const Case cases[] = {
      {"--bogus", 2, {"quelbor-sim: unknown option --bogus\nusage: quelbor-sim", "Try 'quelbor-sim --help'"}},
      {"--trace", 2, {"--trace needs a FILE or -"}},
      {"--csv", 2, {"--csv needs a FILE or -"}},
      {"--plot", 2, {"--plot needs a FILE"}},
      {"--plot - boot.scn", 2, {"the plot cannot go to standard output"}},
      {"--view", 2, {"--view needs a FILE"}},
      {"--view - boot.scn", 2, {"the view cannot go to standard output"}},
      {"--trace - --csv - boot.scn", 2, {"cannot both take standard output"}},
      {"--design ABCDEFGHIJKLMNOPQRSTUVWXYZ123456 boot.scn", 1, {"--design: design: name longer than 31 characters"}},
      {"--design PLQ-500", 2, {"the tour runs the second design", "give a SCENARIO"}},
      {"boot.scn bad.scn", 2, {"more than one scenario given"}},
      {"missing.scn", 1, {"quelbor-sim: cannot read missing.scn"}},
      {"bad.scn", 1, {"bad.scn:2: unknown command 'fly'\n", "'quelbor-sim --help' lists its commands"}},
      {"late.scn", 1, {"late.scn:4: mover: value 99999 out of range"}},
      {"short.scn", 1, {"short.scn:2: mover: expected L KEY VALUE"}},
      {"--trace /nonexistent/dir/t.jsonl boot.scn", 1, {"cannot write /nonexistent/dir/t.jsonl", "writable"}},
      {"--csv /nonexistent/dir/c.csv boot.scn", 1, {"cannot write /nonexistent/dir/c.csv"}},
      {"--plot /nonexistent/dir/p.svg", 1, {"cannot write /nonexistent/dir/p.svg", "give --plot FILE"}},
      {"--view /nonexistent/dir/v.html", 1, {"cannot write /nonexistent/dir/v.html", "give --view FILE"}},
      {"--module /nonexistent/quelbor.so boot.scn", 1, {"cannot load the service", "or give --module PATH"}},
      {"--plot out.png boot.scn", 2, {"--plot writes SVG; name the file FILE.svg, not out.png"}},
      {"--plot OUT.SVG boot.scn", 0, {}},
      {"--motion-dir nowhere boot.scn", 1, {"--motion-dir nowhere is not a folder"}},
      {"--from 5 --to 2 boot.scn", 2, {"--to must come after --from"}},
      {"--from x boot.scn", 2, {"--from needs a time in seconds"}},
      {"--from 3 boot.scn", 2, {"--from and --to choose what the plot shows; give --plot FILE.svg too"}},
      {"--to 3 --csv c.csv boot.scn", 2, {"--from and --to choose what the plot shows"}},
      {"--view out.svg boot.scn", 2, {"--view writes an HTML page; name the file FILE.html, not out.svg"}},
      {"--view OUT.HTML boot.scn", 0, {}},
      // One file for two outputs, or for an output and the scenario, is refused before the run.
      {"--csv x.svg --plot x.svg boot.scn", 2, {"--csv and --plot both name x.svg; give each output a file"}},
      {"--trace t.txt --csv ./t.txt boot.scn", 2, {"--trace and --csv both name t.txt"}},
      {"--csv boot.scn boot.scn", 2, {"--csv boot.scn is the scenario"}},
      {"--csv quelbor-demo.svg", 2, {"--csv and --plot both name quelbor-demo.svg (the tour's plot and view go to"}},
      {"--from GO boot.scn", 2, {"--from and --to choose what the plot shows"}},
      // What came from outside is printed with its control characters escaped.
      {"\"$(printf 'a\\001b\\033.scn')\"", 1, {"quelbor-sim: cannot read a\\x01b\\x1b.scn: No such file"}},
      {"--plot \"$(printf 'p\\tq.png')\" boot.scn", 2, {"name the file FILE.svg, not p\\x09q.png"}},
      // Each option belongs to the batch run, the live server or the line client.
      {"--port 9000 boot.scn", 2, {"--port goes with --serve"}},
      {"--serve --csv out.csv", 2, {"--csv does not go with --serve"}},
      {"--connect http://127.0.0.1:1/ --module quelbor.so", 2, {"--module does not go with --connect"}},
      {"--serve --connect http://127.0.0.1:1/", 2, {"--serve and --connect are two programs' work"}},
      {"--serve --port 70000", 2, {"--port needs a number from 0 to 65535"}},
      {"--serve --speed 0", 2, {"--speed needs a factor from 0.01 to 100"}},
      {"--serve --token short", 2, {"--token: a token has 8 to 128 characters (this one has 5)"}},
      {"--serve --listen", 2, {"--listen needs an address"}},
      {"--serve --motion-dir nowhere", 1, {"--motion-dir nowhere is not a folder"}},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args, std::string(c.args).find("--module") == std::string::npos);
    EXPECT_EQ(o.code, c.code) << c.args;
    for (const char* text : c.errContains) EXPECT_NE(o.err.find(text), std::string::npos) << c.args << "\n" << o.err;
  }
  const Outcome version = Run("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("quelbor-sim ", 0), 0u) << version.out;
  const Outcome help = Run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("examples:\n  quelbor-sim "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  play NAME COUNT [FRAMES]\n"), std::string::npos) << "the scenario commands\n"
                                                                                << help.out;
  for (const char* live : {"\n  --serve ", "\n  --connect URL ", "\n  --speed X ", "\nlive use: "}) {
    EXPECT_NE(help.out.find(live), std::string::npos) << live << "\n" << help.out;
  }
  EXPECT_TRUE(help.err.empty());
}

// --design passes the name on exactly, blanks included: "KTV-3 " is not the
// second design.
TEST_F(CliTest, DesignNameIsTakenAsGiven) {
  struct Case {
    const char* args;
    const char* detected;
    const char* headLocator;
  };
  const Case cases[] = {
      {"--design 'KTV-3 '", "Robot design detected: KTV-3 \\n", "PRM:/r1/c1-Joint2:j1"},
      {"--design 'K T'", "Robot design detected: K T\\n", "PRM:/r1/c1-Joint2:j1"},
      {"--design KTV-3", "Robot design detected: KTV-3\\n", "PRM:/r1/c1-Joint2:11"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(std::string(c.args) + " --trace - --quiet boot.scn");
    EXPECT_EQ(o.code, 0) << c.args << "\n" << o.err;
    const std::vector<std::string> lines = SplitLines(o.out);
    ASSERT_FALSE(lines.empty()) << c.args;
    EXPECT_NE(lines[0].find(c.detected), std::string::npos) << c.args << "\n" << lines[0];
    EXPECT_NE(o.out.find(std::string("\"locator\":\"") + c.headLocator + "\""), std::string::npos) << c.args;
    EXPECT_NE(o.out.find("\"text\":\"GO\""), std::string::npos) << c.args << ": the robot stands";
  }
}

// Which stream gets what: the account, the trace, the CSV.
TEST_F(CliTest, StandardOutputCarriesOneThing) {
  struct Case {
    const char* args;
    const char* outStartsWith;  // nullptr: empty
    const char* errContains;    // nullptr: empty
  };
  const Case cases[] = {
      {"boot.scn", "quelbor-sim: boot.scn\n", nullptr},
      {"--quiet boot.scn", nullptr, nullptr},
      {"--trace - boot.scn",
       "{\"seq\":0,\"frame\":0,\"event\":\"log\",\"priority\":-2,\"text\":\"Robot design detected",
       "start-up finished: \"GO\""},
      {"--csv - --quiet boot.scn", "time_s,head_tilt_cmd,head_tilt_meas,", nullptr},
      {"--log boot.scn", "quelbor-sim: boot.scn\n", nullptr},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << c.args << "\n" << o.err;
    if (c.outStartsWith == nullptr) {
      EXPECT_TRUE(o.out.empty()) << c.args << "\n" << o.out.substr(0, 200);
    } else {
      EXPECT_EQ(o.out.rfind(c.outStartsWith, 0), 0u) << c.args << "\n" << o.out.substr(0, 200);
    }
    if (c.errContains == nullptr) {
      EXPECT_TRUE(o.err.empty()) << c.args << "\n" << o.err;
    } else {
      EXPECT_NE(o.err.find(c.errContains), std::string::npos) << c.args << "\n" << o.err;
    }
  }
  EXPECT_NE(Run("--log boot.scn").out.find("  log: Quelbor::DoStart()\n"), std::string::npos);
  EXPECT_EQ(Run("boot.scn").out.find("Quelbor::DoStart()"), std::string::npos) << "the log only with --log";
  for (const std::string& line : SplitLines(Run("--trace - boot.scn").out)) {
    ASSERT_EQ(line.rfind("{\"seq\":", 0), 0u) << line;
  }
}

TEST_F(CliTest, TheTourTellsWhatTheTraceShows) {
  const Outcome o = Run("--trace t.jsonl");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.err.empty()) << o.err;

  // The moments, from the trace: "GO", and the reports that open (0) and close (-1) each motion.
  int64_t go = -1;
  std::vector<int64_t> starts, ends;
  bool playing = false;
  for (const std::string& line : SplitLines(Slurp(dir + "/t.jsonl"))) {
    if (line.find("\"event\":\"start\"") != std::string::npos) go = Field(line, "frame");
    if (line.find("\"event\":\"report\"") == std::string::npos) continue;
    const int64_t index = std::stoll(line.substr(line.find("\"values\":[") + 10));
    if (index == 0 && !playing) starts.push_back(Field(line, "frame"));
    if (index == -1) ends.push_back(Field(line, "frame"));
    playing = index != -1;
  }
  ASSERT_GT(go, 0);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);

  const std::vector<std::string> expected = {
      "quelbor-sim tour: the second design boots",
      "service loaded on robot design KTV-3 (the second design)",
      "boot: init, then start",
      Seconds(go) + "start-up finished: \"GO\"",
      "mover V 11 1500: leg1-j1 at most 15.00°/s",
      "mover A 11 5000: leg1-j1 accelerates at 50.00°/s²",
      "mover J 11 0: leg1-j1 to 0.00°",
      "mover J 2 2500: head-pan to 25.00°",
      "mover J 2 -2500: head-pan to -25.00°",
      "batch: targets, speeds and accelerations of all joints",
      "play wave.mtn 1: play wave.mtn once",
      Seconds(starts[0]) + "motion wave.mtn started",
      Seconds(ends[0]) + "motion wave.mtn ended: 1 pass in ",
      "play wag.mtn 2: play wag.mtn 2 times",
      Seconds(starts[1]) + "motion wag.mtn started",
      Seconds(ends[1]) + "motion wag.mtn ended: 2 passes in ",
      "play crawl.mtn 1: play crawl.mtn once",
      Seconds(starts[2]) + "motion crawl.mtn started",
      Seconds(ends[2]) + "motion crawl.mtn ended: 1 pass in ",
      "end: ",
      "plot: quelbor-demo.svg",
      "view: quelbor-demo.html",
  };
  const std::vector<std::string> lines = SplitLines(o.out);
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "missing, or out of order: " << want << "\n" << o.out;
  }
  // Times never go back.
  double last = 0;
  for (const std::string& line : lines) {
    if (line.size() < 12 || line.compare(9, 2, " s") != 0) continue;
    const double t = std::stod(line.substr(0, 9));
    EXPECT_GE(t, last) << line;
    last = t;
  }

  EXPECT_EQ(Slurp(dir + "/quelbor-demo.html").rfind("<!doctype html>", 0), 0u) << "the tour's view";
  const std::string svg = Slurp(dir + "/quelbor-demo.svg");
  const xmltree::Document doc(svg);
  ASSERT_TRUE(doc.ok()) << doc.error();
  std::vector<std::string> panels;
  int lines_drawn = 0;
  for (const xmltree::Element& e : doc.elements()) {
    if (e.Attr("class") == "panel") panels.push_back(e.Attr("id"));
    if (e.name == "polyline" && e.Attr("class") == "joint") ++lines_drawn;
  }
  EXPECT_EQ(panels, (std::vector<std::string>{"panel-head", "panel-leg-1", "panel-leg-2", "panel-leg-3", "panel-leg-4",
                                              "panel-tail"}));
  EXPECT_EQ(lines_drawn, 20) << "one line per joint of the second design, ears included";
  EXPECT_NE(svg.find(">wave.mtn</text>"), std::string::npos);
  EXPECT_NE(svg.find(">wag.mtn</text>"), std::string::npos);
  EXPECT_NE(svg.find(">crawl.mtn</text>"), std::string::npos);

  // A window of the run: the time axis begins and ends with it.
  ASSERT_EQ(Run("--quiet --plot w.svg --from 20 --to 23").code, 0);
  const std::string window = Slurp(dir + "/w.svg");
  EXPECT_NE(window.find("shown from 20.000 s to 23.000 s"), std::string::npos);
  EXPECT_NE(window.find(">20.0</text>"), std::string::npos);
  EXPECT_NE(window.find(">23.0</text>"), std::string::npos);
  EXPECT_EQ(window.find(">19.0</text>"), std::string::npos);
  EXPECT_EQ(window.find(">24.0</text>"), std::string::npos);

  // The tour's motions come from the motion folder given.
  const Outcome none = Run("--motion-dir empty --plot p.svg");
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_NE(none.out.find("motion wave.mtn not loaded (\"stat\"): no such file in the motion directory"),
            std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("started"), std::string::npos);
}

// The account says when the service drops a command, and keeps the name of
// the motion that plays when another play command only changes its repeats.
TEST_F(CliTest, TheAccountTellsWhatTheServiceDoesWithACommand) {
  struct Case {
    const char* scenario;
    std::vector<const char*> lines;  // in this order
    const char* absent;
  };
  const Case cases[] = {
      {"init\nstart\nmover J 11 3000\n",
       {"mover J 11 3000: leg1-j1 to 30.00° (dropped: J is taken only once the start-up has sent \"GO\")"},
       nullptr},
      {"boot\nstop\nmover J 11 3000\nplay wag.mtn 1\n",
       {"start-up finished", "stop", "(dropped: J is taken only once", "play wag.mtn 1: the name is ignored"},
       "motion wag.mtn started"},
      {"boot\nmover J 11 3000\nrun\n", {"mover J 11 3000: leg1-j1 to 30.00°\n"}, "dropped"},
      {"boot\nplay wag.mtn 1\nready\nmover J 11 3000\nplay wave.mtn 3\nrun\n",
       {"motion wag.mtn started", "(dropped: J is not taken while a motion plays)",
        "play wave.mtn 3: a motion plays; only its repeat count", "motion wag.mtn ended: 3 passes"},
       "motion wave.mtn"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/c.scn") << c.scenario;
    const Outcome o = Run(std::string("--motion-dir ") + QUELBOR_SAMPLES + "/plq6000 c.scn");
    ASSERT_EQ(o.code, 0) << c.scenario << o.err;
    size_t at = 0;
    for (const char* line : c.lines) {
      at = o.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.scenario << "\nmissing or out of order: " << line << "\n" << o.out;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(o.out.find(c.absent), std::string::npos) << c.scenario << "\n" << o.out;
    }
  }
}

TEST_F(CliTest, CsvColumnsAndRowsFollowTheTrace) {
  const std::string joints1 =
      "head_tilt,head_pan,head_roll,mouth,leg1_j1,leg1_j2,leg1_j3,leg2_j1,leg2_j2,leg2_j3,leg3_j1,leg3_j2,leg3_j3,"
      "leg4_j1,leg4_j2,leg4_j3,tail1,tail2";
  const std::string joints2 =
      "head_tilt,head_pan,head_roll,mouth,ear1,ear2,leg1_j1,leg1_j2,leg1_j3,leg2_j1,leg2_j2,leg2_j3,leg3_j1,leg3_j2,"
      "leg3_j3,leg4_j1,leg4_j2,leg4_j3,tail1,tail2";
  struct Design {
    const char* args;
    std::string joints;
    // Locators whose frames the rows must show, with their joint.
    std::map<std::string, std::string> watch;
  };
  const Design designs[] = {
      {"--design PLQ-500",
       joints1,
       {{"PRM:/r1/c1-Joint2:j1", "head_tilt"}, {"PRM:/r2/c1-Joint2:j1", "leg1_j1"}, {"PRM:/r6/c1-Joint2:j1", "tail1"}}},
      {"",
       joints2,
       {{"PRM:/r1/c1-Joint2:11", "head_tilt"},
        {"PRM:/r2/c1-Joint2:21", "leg1_j1"},
        {"PRM:/r6/c1-Joint2:61", "tail2"},
        {"PRM:/r6/c2-Joint2:62", "tail1"},
        {"PRM:/r1/c1/c2/c3/e5-Joint4:15", "ear1"}}},
  };
  std::ofstream(dir + "/moves.scn") << "boot\nmover J 11 3000\nmover J 1 -1000\nrun\nplay wag.mtn 1 5\nrun\n";
  for (const Design& d : designs) {
    SCOPED_TRACE(d.args);
    const Outcome o = Run(std::string(d.args) + " --motion-dir " + QUELBOR_SAMPLES + "/plq6000" +
                          " --trace t.jsonl --csv c.csv --quiet moves.scn");
    ASSERT_EQ(o.code, 0) << o.err;

    const std::vector<std::string> rows = SplitLines(Slurp(dir + "/c.csv"));
    ASSERT_GT(rows.size(), 1000u);
    std::string header = "time_s";
    for (const std::string& j : SplitCsv(d.joints)) header += "," + j + "_cmd," + j + "_meas";
    header += ",margin_mm,zmp_x,zmp_y,zmp_margin_mm";
    ASSERT_EQ(rows[0], header);
    const std::vector<std::string> columns = SplitCsv(header);
    std::map<std::string, size_t> col;
    for (size_t c = 0; c < columns.size(); ++c) col[columns[c]] = c;

    std::vector<std::vector<std::string>> cells;
    for (size_t r = 1; r < rows.size(); ++r) {
      cells.push_back(SplitCsv(rows[r]));
      ASSERT_EQ(cells.back().size(), columns.size()) << rows[r];
      char time[32];
      std::snprintf(time, sizeof(time), "%.3f", static_cast<double>(r - 1) / 125.0);
      ASSERT_EQ(cells.back()[0], time) << "row " << r;
    }

    std::map<int, std::string> jointOf;  // primitive -> CSV joint
    int64_t lastFrame = 0;
    size_t checked = 0, multiFrame = 0;
    for (const std::string& line : SplitLines(Slurp(dir + "/t.jsonl"))) {
      lastFrame = Field(line, "frame");
      if (line.find("\"event\":\"open\"") != std::string::npos) {
        const size_t at = line.find("\"locator\":\"") + 11;
        const auto it = d.watch.find(line.substr(at, line.find('"', at) - at));
        if (it != d.watch.end()) jointOf[static_cast<int>(Field(line, "primitive"))] = it->second;
      }
      if (line.find("\"event\":\"vector\"") == std::string::npos) continue;
      const auto frame = static_cast<size_t>(Field(line, "frame"));
      size_t longest = 0;
      for (const TraceEntry& e : Entries(line)) longest = std::max(longest, e.frames.size());
      for (const TraceEntry& e : Entries(line)) {
        const auto it = jointOf.find(e.primitive);
        if (it == jointOf.end()) continue;
        std::string joint = it->second;
        std::replace(joint.begin(), joint.end(), '_', '-');
        EXPECT_EQ(e.joint, joint) << "the entry names its joint";
        if (e.frames.empty()) continue;
        // Each frame is the commanded angle of its row; the robot takes the
        // last one when the vector has played.
        for (size_t f = 0; f < e.frames.size(); ++f) {
          ASSERT_LT(frame + f, cells.size());
          EXPECT_NEAR(std::stod(cells[frame + f][col[it->second + "_cmd"]]), Degrees(e.frames[f]), 0.0006)
              << it->second << " frame " << frame + f;
          ++checked;
        }
        multiFrame += e.frames.size() > 1;
        ASSERT_LT(frame + longest, cells.size());
        EXPECT_NEAR(std::stod(cells[frame + longest][col[it->second + "_meas"]]), Degrees(e.frames.back()), 0.0006)
            << it->second << " frame " << frame + longest;
      }
    }
    EXPECT_EQ(jointOf.size(), d.watch.size());
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(cells.size(), static_cast<size_t>(lastFrame) + 1) << "one row per frame, and one at the end";
    if (d.joints == joints2) {
      EXPECT_GT(multiFrame, 0u) << "the motion's vectors carry several frames";
    }
  }
}

// What the service lets through without a word, told in the account; with
// --strict such a run fails.
TEST_F(CliTest, TheAccountTellsWhatPlaysWithoutAWord) {
  std::filesystem::create_directory(dir + "/m");
  // leg1-j1 stands 39.6 degrees from the first key frame: within the 45 that
  // start an approach, so it jumps.
  WriteMotion(dir + "/m/jump.mtn", kLeg1J1, {29.6, 29.6, 29.6});
  WriteMotion(dir + "/m/far.mtn", kLeg1J1, {50, 50});
  WriteMotion(dir + "/m/step.mtn", kLeg1J2, {0, 180, 0});
  std::ofstream(dir + "/m/bad.mtn") << "not a motion file";
  struct Case {
    const char* scenario;
    std::vector<std::string> lines;  // in this order
    int strictCode;
    std::vector<std::pair<std::string, size_t>> counts;  // how often a text occurs
  };
  const Case cases[] = {
      // Leg 1 lifted from home: the centre of mass falls outside the other three feet.
      {"boot\nmover J 11 4500\nrun\n",
       {"mover J 11 4500: leg1-j1 to 45.00°", "the robot would tip: its capture point ",
        "mm outside the feet of legs 2, 3 and 4 (leg1 lifted)", "leg1-j1 rests at 44.66°, 0.34° short of 45.00°"},
       1,
       {{"breach", 0}, {"the robot would tip", 1}}},
      // The head turns; the robot stands.
      {"boot\nmover J 2 4500\nrun\n", {"mover J 2 4500: head-pan to 45.00°"}, 0, {{"would tip", 0}}},
      // At a hundredth of a degree a second the move takes hours; it is told
      // so, and the joint is not said to rest while it creeps on.
      {"boot\nmover V 11 1\nmover J 11 4500\nwait 20\n",
       {"mover J 11 4500: leg1-j1 to 45.00° (at most 0.01°/s: a move of at least 5479 s)"},
       0,
       {{"rests at", 0}}},
      // head-pan stands at its target already; leg1-j1 reaches -30 at the end of its range.
      {"boot\nmover J 11 -4500\nmover J 2 0\nrun\n",
       {"breach: leg1-j1 at -30.", "°, outside its range -30.00° … 135.00°\n",
        "leg1-j1 rests at -44.90°, 0.10° short of -45.00°"},
       1,
       {{"head-pan rests", 0}}},
      // Ranges from the robot description.
      {"boot\nmover J 11 17000\nrun\n",
       {"breach: leg1-j1 at 135.", "°, outside its range -30.00° … 135.00°\n",
        "leg1-j1 rests at 169.21°, 0.79° short of 170.00°"},
       1,
       {{"breach", 1}}},
      {"boot\nmover J 99 3000\nmover X 11 0\n",
       {"mover J 99 3000: the design has no joint 99; the service ignores it",
        "mover X 11 0: a letter the service ignores"},
       1,
       {}},
      {"boot\nplay bad.mtn 1\n",
       {"motion bad.mtn not loaded (\"MTN file incompatible\"): not a motion file for this design; ask quelbor-mtn "
        "check m/bad.mtn --design KTV-3 why"},
       1,
       {}},
      {"boot\nplay jump.mtn 1\nrun\n",
       {"no approach before jump.mtn: every joint stands within 45° of its first key frame; leg1-j1, 39.",
        "° away, goes there in one frame", "motion jump.mtn started", "breach: leg1-j1 moves at 49", "°/s (39.",
        "° in one frame), above the limit of 344°/s and accelerates at", "(in jump.mtn)"},
       1,
       {{"breach", 1}}},
      {"boot\nplay far.mtn 1\nrun\n",
       {"approach before far.mtn: ", " s in which ", " joints moved: ", "leg1-j1", "motion far.mtn started",
        "the robot would tip: its capture point "},
       1,
       {{"breach", 0}}},
      // The first breach of each kind per joint and motion: two passes are one
      // motion, a second play another; the range is not hidden behind the speed.
      {"boot\nplay step.mtn 2\nrun\nplay step.mtn 1\nrun\n",
       {"breach: leg1-j2 moves at 112", "(in step.mtn)", "breach: leg1-j2 at 180.00°, outside its range",
        "motion step.mtn ended: 2 passes", "breach: leg1-j2 moves at 11250°/s (90.00° in one frame)",
        "breach: leg1-j2 at 180.00°, outside its range", "motion step.mtn ended: 1 pass"},
       1,
       {{"breach: ", 4}, {"outside its range", 2}}},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/c.scn") << c.scenario;
    const Outcome o = Run("--motion-dir m c.scn");
    ASSERT_EQ(o.code, 0) << c.scenario << o.err;
    const std::string missing = MissingInOrder(o.out, c.lines);
    EXPECT_EQ(missing, "") << c.scenario << "\nmissing or out of order\n" << o.out;
    for (const auto& [text, n] : c.counts) EXPECT_EQ(Count(o.out, text), n) << c.scenario << text << "\n" << o.out;
    const Outcome strict = Run("--motion-dir m --strict --quiet c.scn");
    EXPECT_EQ(strict.code, c.strictCode) << c.scenario << strict.err;
    EXPECT_EQ(strict.err.find("--strict: ") != std::string::npos, c.strictCode == 1) << strict.err;
  }

  // The resting angle is the last one sent.
  std::ofstream(dir + "/c.scn") << "boot\nmover J 11 4500\nrun\n";
  const Outcome o = Run("--csv c.csv c.scn");
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<std::string> rows = SplitLines(Slurp(dir + "/c.csv"));
  const std::vector<std::string> titles = SplitCsv(rows.front());
  const size_t column = static_cast<size_t>(std::find(titles.begin(), titles.end(), "leg1_j1_cmd") - titles.begin());
  ASSERT_LT(column, titles.size());
  char rest[64];
  std::snprintf(rest, sizeof rest, "leg1-j1 rests at %.2f°", std::stod(SplitCsv(rows.back())[column]));
  EXPECT_NE(o.out.find(rest), std::string::npos) << rest << "\n" << o.out;
}

// A plot's window is cut to the run; one that misses the run writes no plot
// and says how long the run was.
TEST_F(CliTest, APlotWindowMustMeetTheRun) {
  std::ofstream(dir + "/kept.svg") << "an older picture";
  struct Case {
    const char* args;
    int code;
    const char* said;   // on standard output with status 0, else on standard error
    const char* shown;  // in the plot's subtitle; nullptr: no plot written
  };
  const Case cases[] = {
      {"--plot w.svg --from 100 --to 200 boot.scn", 1,
       "quelbor-sim: --from 100.000 s lies after the end of the run, which lasted 11.720 s of robot time (1465 "
       "frames); no plot written\n",
       nullptr},
      {"--plot kept.svg --from 11.73 boot.scn", 1, "--from 11.728 s lies after the end of the run", nullptr},
      {"--plot w.svg --from 10 --to 200 boot.scn", 0,
       "plot: w.svg (cut at the end of the run, 11.720 s; --to asked for 200.000 s)\n",
       "shown from 10.000 s to the end, 11.720 s"},
      {"--plot w.svg --from 11.72 boot.scn", 0, "plot: w.svg\n", "shown from 11.720 s to the end, 11.720 s"},
      {"--plot w.svg --to 5 boot.scn", 0, "plot: w.svg\n", "shown from 0.000 s to 5.000 s"},
      {"--plot w.svg --from GO boot.scn", 0, "plot: w.svg\n", "shown from &quot;GO&quot; at 11.720 s to the end"},
      {"--plot w.svg --from GO --to 5 boot.scn", 1, "--to 5.000 s comes before \"GO\" at 11.720 s; no plot written\n",
       nullptr},
      {"--plot w.svg --from GO init.scn", 1, "--from GO: the start-up never sent \"GO\" in this run", nullptr},
  };
  std::ofstream(dir + "/init.scn") << "init\n";
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "/w.svg");
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << c.args << "\n" << o.err;
    EXPECT_NE((c.code == 0 ? o.out : o.err).find(c.said), std::string::npos) << c.args << "\n" << o.out << o.err;
    if (c.shown != nullptr) {
      EXPECT_NE(Slurp(dir + "/w.svg").find(c.shown), std::string::npos) << c.args;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir + "/w.svg")) << c.args;
      EXPECT_EQ(Slurp(dir + "/kept.svg"), "an older picture") << c.args;
    }
  }
}

// --from GO draws what --from at the time of "GO" draws.
TEST_F(CliTest, APlotFromGoBeginsAtGo) {
  std::ofstream(dir + "/move.scn") << "boot\nmover J 11 3000\nwait 2\n";
  ASSERT_EQ(Run("--plot go.svg --from GO move.scn").code, 0);
  ASSERT_EQ(Run("--plot at.svg --from 11.72 move.scn").code, 0);
  const auto withoutSubtitle = [](std::string svg) {
    const size_t at = svg.find("shown from");
    return at == std::string::npos ? svg : svg.erase(at, svg.find('<', at) - at);
  };
  const std::string go = Slurp(dir + "/go.svg");
  EXPECT_NE(go.find("shown from &quot;GO&quot; at 11.720 s"), std::string::npos);
  EXPECT_EQ(withoutSubtitle(go), withoutSubtitle(Slurp(dir + "/at.svg")));
}

// What the run writes lands whole or not at all: a run killed while it
// writes, or stopped by a full disk (a file size limit: EFBIG as a full disk
// gives ENOSPC), leaves each old file as it was.
class Outputs : public CliTest {
 protected:
  // The test's files other than these: temporaries left behind.
  std::vector<std::string> Strays(const std::vector<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".scn") || name == "empty" || name == "out.txt" || name == "err.txt") continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
  }

  // quelbor-sim with `args` in the test's folder, standard error in err.txt.
  pid_t Start(std::vector<std::string> args) const {
    args.insert(args.begin(), {QUELBOR_SIM, "--module", QUELBOR_MODULE_PATH, "--quiet"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::chdir(dir.c_str()) == 0 ? ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Polls for up to two minutes.
  static bool Eventually(const std::function<bool()>& happened) {
    for (int i = 0; i < 1200; ++i) {
      if (happened()) return true;
      ::usleep(100000);
    }
    return false;
  }

  // Whether a temporary of `name` holds bytes.
  bool Writing(const std::string& name) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::error_code ec;
      if (entry.path().filename().string().starts_with("." + name + ".") &&
          std::filesystem::file_size(entry.path(), ec) > 0)
        return true;
    }
    return false;
  }

  // Signals the run; whether it ended by that signal.
  static bool Stop(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
  }
};

TEST_F(Outputs, AKilledRunLeavesTheOldFiles) {
  std::ofstream(dir + "/long.scn") << "boot\nwait 1700\n";
  const std::vector<std::string> names = {"c.csv", "t.jsonl", "p.svg", "v.html"};
  struct Case {
    int signal;
    bool tidy;  // the temporaries are gone too
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGKILL, false}}) {
    SCOPED_TRACE(strsignal(c.signal));
    for (const std::string& name : names) std::ofstream(dir + "/" + name) << "old";
    const pid_t pid =
        Start({"--csv", "c.csv", "--trace", "t.jsonl", "--plot", "p.svg", "--view", "v.html", "long.scn"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Eventually([&] { return Writing("c.csv"); }));
    EXPECT_TRUE(Stop(pid, c.signal));
    for (const std::string& name : names) EXPECT_EQ(Slurp(dir + "/" + name), "old") << name;
    if (c.tidy) {
      EXPECT_EQ(Strays(names), std::vector<std::string>{});
    }
    for (const std::string& stray : Strays(names)) std::filesystem::remove(dir + "/" + stray);
  }
}

TEST_F(Outputs, AFullDiskLeavesTheOldFiles) {
  const char* const cases[][2] = {
      {"--csv", "c.csv"}, {"--trace", "t.jsonl"}, {"--plot", "p.svg"}, {"--view", "v.html"}};
  for (const auto& [option, name] : cases) {
    SCOPED_TRACE(option);
    std::ofstream(dir + "/" + name) << "old";
    const std::string command = "cd " + dir + " && trap '' XFSZ; prlimit --fsize=16384 " + QUELBOR_SIM + " --module " +
                                QUELBOR_MODULE_PATH + " --quiet " + option + " " + name + " boot.scn 2>err.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = Slurp(dir + "/err.txt");
    EXPECT_EQ(err,
              "quelbor-sim: writing " + std::string(name) + " failed: File too large; the file was left as it was\n");
    EXPECT_EQ(Slurp(dir + "/" + name), "old");
    EXPECT_EQ(Strays({name}), std::vector<std::string>{});
    std::filesystem::remove(dir + "/" + name);
  }
}

// The account, the CSV or the trace on a standard output that cannot be
// written fails the run, with one line.
TEST_F(Outputs, AFailedStandardOutputFailsTheRun) {
  for (const char* args : {"boot.scn", "--quiet --csv - boot.scn", "--quiet --trace - boot.scn"}) {
    SCOPED_TRACE(args);
    const std::string command =
        "cd " + dir + " && " + QUELBOR_SIM + " --module " + QUELBOR_MODULE_PATH + " " + args + " >/dev/full 2>err.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = Slurp(dir + "/err.txt");
    EXPECT_EQ(err.rfind("quelbor-sim: cannot write standard output: ", 0), 0u) << err;
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
  }
}

// A run too long for a page is refused before it runs; a CSV that will be
// very long is warned of when the run begins.
TEST_F(Outputs, ARunTooLongToViewIsRefusedUpFront) {
  std::ofstream(dir + "/year.scn") << "boot\nwait 31536000\n";
  std::ofstream(dir + "/v.html") << "old";
  const Outcome o = Run("--view v.html year.scn");
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("quelbor-sim: --view v.html: the scenario waits 31536000.000 s of robot time, and a page "
                       "holds at most 1800.000 s (30 minutes); nothing run"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("GO"), std::string::npos) << "nothing ran\n" << o.out;
  EXPECT_EQ(Slurp(dir + "/v.html"), "old");
  EXPECT_EQ(Strays({"v.html"}), std::vector<std::string>{});

  std::ofstream(dir + "/hours.scn") << "boot\nwait 3000\nwait 1000\n";
  const pid_t pid = Start({"--csv", "c.csv", "hours.scn"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Eventually([&] { return Writing("c.csv"); }));
  EXPECT_TRUE(Stop(pid, SIGTERM));
  EXPECT_EQ(Slurp(dir + "/err.txt"),
            "quelbor-sim: warning: the scenario waits 4000.000 s of robot time, so the CSV gets at least 500000 rows "
            "(about 165 MB), more than 450000 (an hour of robot time)\n");
}

// quelbor-sim --serve on a free port of 127.0.0.1, with its standard output
// and error in files (the same file: in the order written); Ctrl-C at Stop.
class Served {
 public:
  Served(const std::string& out, const std::string& err, const std::vector<std::string>& more) {
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::vector<std::string> args = {QUELBOR_SIM, "--module", QUELBOR_MODULE_PATH, "--serve", "--port", "0"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int e = err == out ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(o, STDOUT_FILENO);
      ::dup2(e, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600 && url_.empty(); ++i) {
      const std::string text = Slurp(err);
      const size_t at = text.find("serving on ");
      const size_t end = text.find('\n', at);
      if (at != std::string::npos && end != std::string::npos) url_ = text.substr(at + 11, end - at - 11);
      if (url_.empty()) ::usleep(100000);
    }
  }
  ~Served() { Stop(); }

  const std::string& url() const { return url_; }
  // Ctrl-C; the exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string url_;
};

// The live server's address comes first, on its own line on standard error,
// before the account of what ran before the clients came.
TEST_F(CliTest, TheServerSaysItsAddressFirstOnStandardError) {
  struct Case {
    const char* scenario;  // nullptr: none, the boot runs live
    bool merged;           // both streams into one file, in the order written
  };
  for (const Case& c : {Case{nullptr, true}, Case{"boot.scn", true}, Case{"boot.scn", false}}) {
    SCOPED_TRACE(c.scenario != nullptr ? c.scenario : "no scenario");
    const std::string out = dir + "/serve-out.txt", err = c.merged ? out : dir + "/serve-err.txt";
    Served served(
        out, err,
        c.scenario != nullptr ? std::vector<std::string>{dir + "/" + c.scenario} : std::vector<std::string>{});
    ASSERT_FALSE(served.url().empty()) << Slurp(err);
    ::usleep(200000);
    EXPECT_EQ(served.Stop(), 0) << Slurp(out) << Slurp(err);
    const std::vector<std::string> lines = SplitLines(Slurp(err));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("quelbor-sim: serving on http://127.0.0.1:", 0), 0u) << Slurp(err);
    EXPECT_NE(Slurp(out).find("service loaded on robot design KTV-3"), std::string::npos) << Slurp(out);
    if (!c.merged) {
      EXPECT_EQ(Slurp(out).find("serving on"), std::string::npos) << "not among the account's lines";
    }
  }
}

// The line client says why it could not begin: no address, a wrong token, no server.
TEST_F(CliTest, TheLineClientSaysWhyItCannotBegin) {
  Served served(dir + "/serve-out.txt", dir + "/serve-err.txt", {"--quiet", "--token", "right-token-4711"});
  const std::string url = served.url();
  ASSERT_FALSE(url.empty()) << Slurp(dir + "/serve-err.txt");
  const std::string base = url.substr(0, url.find('?'));
  struct Case {
    std::string url;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"", 2, "quelbor-sim: --connect: missing URL; give the address that quelbor-sim --serve printed"},
      {"127.0.0.1", 2, "--connect needs the address the server printed"},
      {base + "?token=wrong-token-0815", 1,
       "quelbor-sim: cannot connect to " + base + "?token=wrong-token-0815: the server refused the token"},
      {base, 1, "the server refused the token"},
      {"http://127.0.0.1:1/?token=right-token-4711", 1, "cannot connect to http://127.0.0.1:1/"},
      {url, 0, ""},
  };
  std::ofstream(dir + "/files.txt") << "files\n";
  for (const Case& c : cases) {
    const Outcome o = Run("--connect '" + c.url + "' files.txt", false);
    EXPECT_EQ(o.code, c.code) << c.url << "\n" << o.err;
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "") << c.url;
      EXPECT_NE(o.out.find("\nok\n"), std::string::npos) << o.out;
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << c.url << "\n" << o.err;
    }
  }
  EXPECT_EQ(served.Stop(), 0);
}

// "wait" lets robot time pass with or without vectors; the stamps stay in
// their column past 10,000 s.
TEST_F(CliTest, WaitPassesRobotTime) {
  std::ofstream(dir + "/w.scn")
      << "boot\nwait 10000\nmover J 11 3000\nwait 0.5\nplay wag.mtn 1\nwait 10\nplay wag.mtn 1\nwait 1\n";
  const Outcome o = Run(std::string("--motion-dir ") + QUELBOR_SAMPLES + "/plq6000 w.scn");
  ASSERT_EQ(o.code, 0) << o.err;
  const uint64_t go = 1465, moved = go + 1250000, played = moved + 63;  // 0.5 s: 62.5 frames, rounded
  const std::string missing =
      MissingInOrder(o.out, {Seconds(moved) + "mover J 11 3000", Seconds(played) + "play wag.mtn 1",
                             "motion wag.mtn ended", Seconds(played + 1250) + "play wag.mtn 1",
                             "motion wag.mtn still playing when the scenario ended", "end: "});
  EXPECT_EQ(missing, "") << o.out;
  int stamped = 0;
  for (const std::string& line : SplitLines(o.out)) {
    if (line.find(" s  ") == std::string::npos) continue;
    EXPECT_EQ(line.find(" s  "), 9u) << line;
    ++stamped;
  }
  EXPECT_GE(stamped, 6);
  std::ofstream(dir + "/w.scn") << "boot\nwait -1\n";
  EXPECT_NE(Run("w.scn").err.find("w.scn:2: wait: '-1' is not a number of seconds"), std::string::npos);
}

}  // namespace

// Each line is read once: what the account says of it is what the service
// did with it, by the trace.
TEST_F(CliTest, TheAccountTellsTheLineTheServiceGot) {
  struct Case {
    std::string scenario;
    int code;
    std::vector<std::string> told;    // in the account, in this order
    std::vector<std::string> absent;  // from the account
    int reports;                      // CommandedValue reports in the trace; -1: not checked
    int strictCode;
  };
  const Case cases[] = {
      // A count of 00 is 0: the service plays nothing and nothing approaches.
      {"boot\nplay nod.mtn 00\nrun\n",
       0,
       {"play nod.mtn 0: stop repeating the motion that plays"},
       {"00 times", "approach before"},
       0,
       0},
      // A quoted key is the key: the service moves leg1-j1.
      {"boot\nmover J \"2\" 3000\nrun\n", 0, {"mover J 2 3000: head-pan to 30.00°"}, {"has no joint"}, -1, 0},
      // The service takes any name but KTV-3 for PLQ-500: a name of another
      // design, or a misspelt one, is told, and fails --strict.
      {"design PLQ-6000\nboot\n",
       0,
       {"service loaded on robot design PLQ-6000 (the first design)",
        "warning: design PLQ-6000 is no name of PLQ-500, which the service loaded; did you mean KTV-3?"},
       {},
       -1,
       1},
      {"design ktv-3\nboot\n", 0, {"warning: design ktv-3 is no name of PLQ-500", "did you mean KTV-3?"}, {}, -1, 1},
      {"design PLQ-500\nboot\n", 0, {"(the first design)"}, {"warning: design"}, -1, 0},
      // Not connected: the line fails, and the account does not make up a reason.
      {"mover J 11 3000\n", 1, {"service loaded on robot design KTV-3"}, {"has no joint", "mover J 11"}, -1, 1},
      // A name the runner refuses begins no approach.
      {"boot\nplay averyverylongname.mtn 1\n", 1, {"start-up finished"}, {"averyverylongname"}, 0, 1},
      // A wait with no time lasts until the robot holds no command.
      {"boot\nplay nod.mtn 1\nwait\n", 0, {"motion nod.mtn ended: 1 pass"}, {"still playing"}, -1, 0},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/c.scn") << c.scenario;
    const Outcome o = Run(std::string("--motion-dir ") + QUELBOR_SAMPLES + "/plq6000 --trace t.jsonl c.scn");
    EXPECT_EQ(o.code, c.code) << c.scenario << o.err;
    EXPECT_EQ(MissingInOrder(o.out, c.told), "") << c.scenario << "\n" << o.out;
    for (const std::string& text : c.absent) {
      EXPECT_EQ(o.out.find(text), std::string::npos) << c.scenario << "\n" << o.out;
    }
    if (c.reports >= 0) {
      int reports = 0;
      for (const std::string& line : SplitLines(Slurp(dir + "/t.jsonl"))) {
        reports += line.find("\"event\":\"report\"") != std::string::npos;
      }
      EXPECT_EQ(reports, c.reports) << c.scenario;
    }
    EXPECT_EQ(Run(std::string("--motion-dir ") + QUELBOR_SAMPLES + "/plq6000 --strict --quiet c.scn").code,
              c.strictCode)
        << c.scenario;
  }
  // The quoted key moved the joint.
  std::ofstream(dir + "/c.scn") << "boot\nmover J \"2\" 3000\nrun\n";
  ASSERT_EQ(Run("--csv c.csv c.scn").code, 0);
  const std::vector<std::string> rows = SplitLines(Slurp(dir + "/c.csv"));
  const std::vector<std::string> titles = SplitCsv(rows.front());
  const auto column = static_cast<size_t>(std::find(titles.begin(), titles.end(), "head_pan_cmd") - titles.begin());
  ASSERT_LT(column, titles.size());
  EXPECT_NEAR(std::stod(SplitCsv(rows.back())[column]), 30.0, 1.0);
}

// Quiet, --strict still says what failed: the first line of each failing
// kind as the account words it, then the counts.
TEST_F(CliTest, StrictQuietNamesTheFirstFindingOfEachKind) {
  std::ofstream(dir + "/c.scn") << "boot\nmover J 99 3000\nmover J 11 20000\nrun\nmover J 12 -9000\nrun\n";
  const Outcome o = Run("--strict --quiet c.scn");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  const std::string missing =
      MissingInOrder(o.err, {"11.720 s  mover J 99 3000: the design has no joint 99; the service ignores it",
                             "14.672 s  breach: leg1-j1 at 135.", "outside its range -30.00° … 135.00°",
                             "--strict: 2 range breach(es); 1 command(s) or motion file(s) that the service dropped"});
  EXPECT_EQ(missing, "") << o.err;
  // One line per kind, however many breaches.
  size_t breachLines = 0;
  for (const std::string& line : SplitLines(o.err)) breachLines += line.find("breach: ") != std::string::npos;
  EXPECT_EQ(breachLines, 1u) << o.err;
}

// A scenario, a start-up scenario and a line file are text inputs: regular
// files within a bound, refused in one line before anything runs.
TEST_F(CliTest, TextInputsAreCheckedBeforeTheRun) {
  ASSERT_EQ(::mkfifo((dir + "/pipe.scn").c_str(), 0600), 0);
  std::ofstream(dir + "/huge.scn");
  std::filesystem::resize_file(dir + "/huge.scn", sim::kMaxTextBytes + 1);
  const std::string tooLarge = "huge.scn has " + std::to_string(sim::kMaxTextBytes + 1) +
                               " bytes; a text input holds at most " + std::to_string(sim::kMaxTextBytes) +
                               " bytes; nothing read";
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"/dev/zero", "quelbor-sim: cannot read /dev/zero: it is a character device, not a regular file\n"},
      {"empty", "quelbor-sim: cannot read empty: it is a folder, not a regular file\n"},
      {"pipe.scn", "quelbor-sim: cannot read pipe.scn: it is a FIFO, not a regular file\n"},
      {"huge.scn", "quelbor-sim: " + tooLarge + "\n"},
      {"--serve --port 0 empty", "quelbor-sim: cannot read empty: it is a folder, not a regular file\n"},
      {"--serve --port 0 pipe.scn", "quelbor-sim: cannot read pipe.scn: it is a FIFO, not a regular file\n"},
      {"--connect http://127.0.0.1:1/?token=abcdefgh empty",
       "quelbor-sim: cannot read empty: it is a folder, not a regular file\n"},
      {"--connect http://127.0.0.1:1/?token=abcdefgh huge.scn", "quelbor-sim: " + tooLarge + "\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args, c.args.find("--connect") == std::string::npos);
    EXPECT_EQ(o.code, 1) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
  }
  // A byte-order mark before the first line is no part of it.
  std::ofstream(dir + "/bom.scn") << "\xEF\xBB\xBF"
                                     "boot\n";
  const Outcome bom = Run("bom.scn");
  EXPECT_EQ(bom.code, 0) << bom.err;
  EXPECT_NE(bom.out.find("start-up finished"), std::string::npos) << bom.out;
}

// Lines from outside are bounded and printed as they are, control
// characters and all.
TEST_F(CliTest, BadLinesAreBoundedAndPrintable) {
  struct Case {
    std::string scenario;
    std::string error;
  };
  const Case cases[] = {
      {"boot\nready 99999999999\n", "c.scn:2: ready: count 99999999999 out of range for a count of ready signals"},
      {std::string("boot\nmover J 1\0001 3000\n", 21), "c.scn:2:10: a NUL byte; a text input holds none"},
      {"boot\nplay \x1b[31m.mtn 1\n", "c.scn:2: play: count '1' is"},
      {"boot\nfrobnicate\x07 1\n", "c.scn:2: unknown command 'frobnicate\\x07'"},
      {"joints 5\n", "c.scn:1: joints: only live use (quelbor-sim --serve) knows this line"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/c.scn", std::ios::binary) << c.scenario;
    const Outcome o = Run("c.scn");
    if (c.error.find("play:") != std::string::npos) {
      // A name with an escape sequence plays nothing, and the account shows it escaped.
      EXPECT_NE(o.out.find("play \\x1b[31m.mtn 1"), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.scenario;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
  }
}
