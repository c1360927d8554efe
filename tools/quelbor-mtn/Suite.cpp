#include "Suite.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Columns.h"
#include "Damage.h"
#include "Files.h"
#include "Lint.h"
#include "PlayName.h"
#include "Walk.h"
#include "files/OutputFile.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "service/Design.h"
#include "sim/host/Joints.h"
#include "sim/host/Number.h"
#include "sim/host/Printable.h"
#include "sim/scenario/Recorder.h"
#include "sim/scenario/Session.h"

namespace mtntool {
namespace {

using sim::Fixed;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One run: a motion file on the design it is for.
struct Job {
  std::string path;
  std::string name;  // relative to the folder, printable
  DesignId designId = DesignId::kFirst;
  std::string design;   // the name the run gives the design
  std::string problem;  // why the file cannot run at all, found while listing
};

// What a run found: a summary, why it failed, and the lines that tell it.
struct Outcome {
  enum Verdict { kPass, kFail, kError } verdict = kPass;
  std::string summary;
  std::vector<std::string> reasons;  // short: "1 speed breach(es)", "tips over at 12.464 s"
  std::vector<std::string> details;  // the account's first line of each kind
  double seconds = 0;

  void Fail(const std::string& reason) {
    verdict = kFail;
    reasons.push_back(reason);
  }
};

Outcome Failed(Outcome::Verdict verdict, const std::string& why) {
  Outcome o;
  o.verdict = verdict;
  o.summary = why;
  o.reasons.push_back(why);
  return o;
}

std::string Seconds(uint64_t frame) { return Fixed(static_cast<double>(frame) / sim::kFramesPerSecond, 3) + " s"; }

// What the body did from the motion's first frame on: when it first tipped
// over (by the account's rule), and the travel, heading change and largest
// tilt at the end of the run.
std::optional<Travel> TellBody(const std::vector<BodyLog::Frame>& frames, uint64_t from, Outcome* o) {
  const std::optional<Travel> travel = TravelOf(frames, from);
  if (!travel) return travel;
  const auto tip = std::find_if(frames.begin(), frames.end(), [](const BodyLog::Frame& f) {
    const sim::BodyAngles a = sim::AnglesOf(f.body);
    return std::fabs(a.roll) > sim::kTipOverDegrees || std::fabs(a.pitch) > sim::kTipOverDegrees;
  });
  // The account's tip-over is a finding of the run already; the summary says when.
  if (tip != frames.end()) o->summary += "; tips over at " + Seconds(tip->frame);
  o->summary += "; forward " + Fixed(travel->forwardMm, 1) + " mm, sideways " + Fixed(travel->sidewaysMm, 1) +
                " mm, heading " + Fixed(travel->headingDeg, 1) + "°, tilt up to " + Fixed(travel->tiltDeg, 1) + "°";
  return travel;
}

// Plays the job's file once on its design and weighs its key frames; runs
// in a process of its own, as the service is one per process.
Outcome RunOne(const Job& job, const SuiteOptions& options) {
  const bool physics = options.robot == "physics";
  std::string bytes, error;
  if (!ReadMotionFile(job.path, &bytes, &error)) return Failed(Outcome::kFail, error);
  const MTNFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Outcome o;
  std::optional<LeastMargin> margin;
  // A file the design refuses has no key frames to weigh: the run tells why.
  if (mtn::Judge(file, design::Get(job.designId)).Loads()) {
    LeastMargin m;
    if (!WeighKeyFrames(file, ColumnTitles(file), &m, &error)) return Failed(Outcome::kError, error);
    margin = m;
  }
  const std::string fileName = fs::path(job.path).filename().string();
  if (fileName.size() > kPlayNameBytes || fileName.find('"') != std::string::npos) {
    return Failed(
        Outcome::kFail,
        "a play command cannot name it: " + sim::Printable(fileName) + " has " + std::to_string(fileName.size()) +
            " characters" +
            (fileName.size() > kPlayNameBytes ? "; the most is " + std::to_string(kPlayNameBytes) : ", one a quote"));
  }

  std::optional<Source::Plan> plan;
  if (physics && margin) {
    std::string problem;
    plan = PlanBeside(job.path, bytes, job.designId, &problem);
    if (!problem.empty()) o.Fail(problem);
  }

  sim::Trace trace;
  BodyLog body;
  sim::Findings findings;
  std::vector<sim::MotionSpan> motions;
  {
    sim::Session session(trace, [](uint64_t, const std::string&) {});
    const std::string folder = fs::path(job.path).parent_path().string();
    session.host().SetMotionDirectory(folder.empty() ? "." : folder);
    session.recorder().AddSink(&body);
    session.recorder().SetMaxTilt(options.maxTilt);
    bool ok = session.Configure(options.robot, &job.design, &error);
    // As long as the motion plays (less a little, for the wait until the
    // robot is still to end it, after the approach), then a second for the
    // body to settle, or to fall.
    const double plays = margin ? (2.0 * file.GetNumKeyFrames() - 2) * sim::kFrameSeconds - 0.5 : 0;
    const std::string lines[] = {"boot", "play \"" + fileName + "\" 1", "wait " + Fixed(std::max(0.0, plays), 3),
                                 "wait", "wait 1"};
    int number = 0;
    for (const std::string& line : lines) {
      if (!ok) break;
      ok = session.Line(line, "test", ++number, &error);
    }
    ok = session.Finish(ok, &error) && ok;
    if (!ok) return Failed(Outcome::kError, error);
    findings = session.findings();
    motions = session.recorder().Motions();
  }

  const std::string planProblem = o.reasons.empty() ? "" : o.reasons.front();
  o.summary = findings.Total() == 0 ? "no breach, no refusal" : findings.Summary();
  if (findings.Total() > 0) o.Fail(findings.Summary());
  if (findings.Count(sim::Finding::kFall) > 0) {
    const std::string line = findings.First(sim::Finding::kFall);
    const std::string prefix = "the robot falls: ";
    const std::string fall = "falls at " + Seconds(findings.FirstFrame(sim::Finding::kFall)) + ": " +
                             (line.starts_with(prefix) ? line.substr(prefix.size()) : line);
    o.summary += "; " + fall;
    o.Fail(fall);
  }
  // The first line of each kind, as quelbor-sim --strict --quiet gives them.
  std::vector<std::pair<uint64_t, std::string>> first;
  for (int k = 0; k < static_cast<int>(sim::Finding::kCount); ++k) {
    const auto kind = static_cast<sim::Finding>(k);
    if (findings.Count(kind) > 0) first.emplace_back(findings.FirstFrame(kind), findings.First(kind));
  }
  std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // One line may tell two kinds (a step too fast and too sharp).
  first.erase(std::unique(first.begin(), first.end()), first.end());
  for (const auto& [frame, line] : first) o.details.push_back(Seconds(frame) + "  " + line);
  if (motions.empty() && findings.Total() == 0) o.Fail("the service did not play it");

  if (margin) {
    o.summary +=
        "; least margin " + Fixed(margin->marginMm, 1) + " mm at key frame " + std::to_string(margin->keyFrame);
    if (!margin->leans.empty()) o.summary += " (" + margin->leans + ")";
    // On the ideal robot the key frames' balance is the verdict; on the
    // physics robot the body is, and a key frame that would tip tells why.
    if (margin->tipsAt >= 0) {
      const std::string tips = "key frame " + std::to_string(margin->tipsAt) + " would tip";
      o.summary += margin->tipsAt == margin->keyFrame ? " (would tip)" : "; " + tips;
      if (!physics) o.Fail(tips);
    }
  }
  std::optional<Travel> travel;
  if (!motions.empty()) travel = TellBody(body.Frames(), motions.front().begin, &o);
  if (!planProblem.empty()) o.summary += "; " + planProblem;
  if (plan && travel && !motions.front().passStarts.empty()) {
    std::string figures;
    const std::vector<std::string> failed =
        JudgePlan(*plan, *travel, file, job.designId, body.Frames(), motions.front().passStarts.front(),
                  motions.front().end, &figures);
    o.summary += "; plan " + PlanText(*plan) + "; " + figures;
    for (const std::string& f : failed) {
      o.summary += "; " + f;
      o.Fail(f);
    }
  }
  if (margin && margin->tipsAt >= 0 && o.verdict == Outcome::kFail) {
    o.details.push_back("key frame " + std::to_string(margin->tipsAt) + ": " + margin->tips);
  }
  return o;
}

// The outcome as the child writes it to its parent, a line per field.
std::string Encode(const Outcome& o) {
  const char* verdicts[] = {"pass", "fail", "error"};
  std::string text = std::string("verdict ") + verdicts[o.verdict] + "\nsummary " + sim::Printable(o.summary) + "\n";
  for (const std::string& r : o.reasons) text += "reason " + sim::Printable(r) + "\n";
  for (const std::string& d : o.details) text += "detail " + sim::Printable(d) + "\n";
  return text;
}

Outcome Decode(const std::string& text) {
  Outcome o;
  o.verdict = Outcome::kError;
  o.summary = "the run ended without a result";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "verdict") {
      o.verdict = value == "pass" ? Outcome::kPass : value == "fail" ? Outcome::kFail : Outcome::kError;
    } else if (key == "summary") {
      o.summary = value;
    } else if (key == "reason") {
      o.reasons.push_back(value);
    } else if (key == "detail") {
      o.details.push_back(value);
    }
  }
  return o;
}

bool IsMotionFile(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mtn";
}

// The motion files under the folder, by name, each with the design its code
// names; `skipped` counts those of another design than --design's.
bool ListJobs(const SuiteOptions& options, std::vector<Job>* jobs, int* skipped, std::string* error) {
  const std::string shown = sim::Printable(options.folder);
  std::error_code ec;
  if (!fs::is_directory(options.folder, ec)) {
    *error = fs::exists(options.folder, ec) ? shown + " is not a folder" : "cannot read " + shown + ": no such folder";
    return false;
  }
  // Links to folders are not followed: one that points up the tree would
  // walk it for ever. What is left out is named, on standard error.
  const auto leaveOut = [&](const fs::path& path, const char* why) {
    std::fprintf(stderr, "quelbor-mtn: test leaves out %s: %s\n",
                 sim::Printable(path.lexically_relative(options.folder).string()).c_str(), why);
  };
  fs::recursive_directory_iterator it(options.folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    const fs::path& path = it->path();
    if (it->is_symlink(ignored)) {
      const fs::file_status target = fs::status(path, ignored);
      if (!fs::exists(target)) {
        leaveOut(path, "a link to nothing");
        continue;
      }
      if (fs::is_directory(target)) {
        leaveOut(path, "a link to a folder (test follows none; name the folder itself)");
        continue;
      }
    }
    // A folder is walked, whatever its name.
    if (!IsMotionFile(path) || it->is_directory(ignored)) continue;
    if (!it->is_regular_file(ignored)) {
      leaveOut(path, it->is_fifo(ignored) ? "a FIFO, not a regular file" : "not a regular file");
      continue;
    }
    Job job;
    job.path = path.string();
    job.name = sim::Printable(path.lexically_relative(options.folder).string());
    jobs->push_back(job);
  }
  if (ec) {
    *error = "cannot read " + shown + ": " + ec.message();
    return false;
  }
  std::sort(jobs->begin(), jobs->end(), [](const Job& a, const Job& b) { return a.name < b.name; });
  // The command line's check refused any other name.
  const std::optional<DesignId> only = options.design ? sim::DesignNamed(*options.design) : std::nullopt;
  std::vector<Job> kept;
  for (Job& job : *jobs) {
    std::string bytes;
    if (!ReadMotionFile(job.path, &bytes, &job.problem)) {
      kept.push_back(job);
      continue;
    }
    const MTNFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const MTNFault fault = file.Bounds().fault;
    const std::optional<DesignId> code = DesignOfCode(file.GetDesign());
    if (const std::string source = MotionSource(job.path, file); !code && !source.empty()) {
      job.problem = source;
    } else if (fault == MTNFault::kHeader || fault == MTNFault::kText) {
      job.problem = "damaged: its design code lies outside the file (quelbor-mtn check tells more)";
    } else if (!code) {
      job.problem = "its design code \"" + sim::Printable(file.GetDesign()) + "\" is no design's (" +
                    design::Get(DesignId::kFirst).designCode + " or " + design::Get(DesignId::kSecond).designCode + ")";
    } else if (only && *code != *only) {
      ++*skipped;
      continue;
    } else {
      // The name its robot reports: what the service detects it by.
      job.designId = *code;
      job.design = design::Get(*code).name;
    }
    kept.push_back(job);
  }
  *jobs = std::move(kept);
  return true;
}

// A running child: its process, the pipe its outcome comes through, and what came so far.
struct Child {
  pid_t pid;
  int fd;
  size_t job;
  Clock::time_point start;
  std::string text;
};

bool Start(const std::vector<Job>& jobs, size_t index, const SuiteOptions& options, std::vector<Child>* running,
           std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = Encode(RunOne(jobs[index], options));
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Not exit(): the parent's buffers and handlers are the parent's.
    ::_exit(0);
  }
  ::close(fds[1]);
  running->push_back({pid, fds[0], index, start, {}});
  return true;
}

// Reaps a child whose pipe closed: its outcome, or why it has none.
Outcome Reap(Child& child) {
  ::close(child.fd);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome o = Decode(child.text);
  if (WIFSIGNALED(status)) {
    o = Failed(Outcome::kError, std::string("the run stopped: ") + ::strsignal(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    o = Failed(Outcome::kError, "the run ended with status " + std::to_string(WEXITSTATUS(status)));
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
  return o;
}

const char* Word(Outcome::Verdict v) { return v == Outcome::kPass ? "PASS " : v == Outcome::kFail ? "FAIL " : "ERROR"; }

void Print(const Job& job, const Outcome& o) {
  const std::string on = job.design.empty() ? "" : " on " + sim::Printable(job.design);
  std::printf("%s %s%s: %s\n", Word(o.verdict), job.name.c_str(), on.c_str(), o.summary.c_str());
  for (const std::string& d : o.details) std::printf("        %s\n", d.c_str());
  std::fflush(stdout);
}

// "2/4".
std::string Shard(const SuiteOptions& options) {
  return std::to_string(options.shard) + "/" + std::to_string(options.shards);
}

// The results as JUnit XML: a testsuite of one testcase per file and design.
bool WriteJUnit(std::FILE* out, const SuiteOptions& options, const std::vector<Job>& jobs,
                const std::vector<Outcome>& outcomes, double seconds) {
  size_t failures = 0, errors = 0;
  for (const Outcome& o : outcomes) {
    failures += o.verdict == Outcome::kFail ? 1 : 0;
    errors += o.verdict == Outcome::kError ? 1 : 0;
  }
  const std::string tests = std::to_string(jobs.size());
  const std::string suite = "quelbor-mtn test " + sim::Printable(options.folder) + " (" + options.robot + " robot" +
                            (options.shards > 1 ? ", shard " + Shard(options) : "") + ")";
  tinyxml2::XMLPrinter xml(out);
  xml.PushHeader(false, true);
  xml.OpenElement("testsuites");
  xml.PushAttribute("name", suite.c_str());
  xml.PushAttribute("tests", tests.c_str());
  xml.PushAttribute("failures", std::to_string(failures).c_str());
  xml.PushAttribute("errors", std::to_string(errors).c_str());
  xml.PushAttribute("time", Fixed(seconds, 3).c_str());
  xml.OpenElement("testsuite");
  xml.PushAttribute("name", suite.c_str());
  xml.PushAttribute("tests", tests.c_str());
  xml.PushAttribute("failures", std::to_string(failures).c_str());
  xml.PushAttribute("errors", std::to_string(errors).c_str());
  xml.PushAttribute("skipped", "0");
  xml.PushAttribute("time", Fixed(seconds, 3).c_str());
  xml.OpenElement("properties");
  std::vector<std::pair<const char*, std::string>> properties = {
      {"robot", options.robot}, {"design", options.design ? sim::Printable(*options.design) : "each file's own"}};
  if (options.shards > 1) properties.emplace_back("shard", Shard(options));
  for (const auto& [name, value] : properties) {
    xml.OpenElement("property");
    xml.PushAttribute("name", name);
    xml.PushAttribute("value", value.c_str());
    xml.CloseElement();
  }
  xml.CloseElement();
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Outcome& o = outcomes[i];
    xml.OpenElement("testcase");
    const std::string classname = jobs[i].design.empty() ? "no design" : sim::Printable(jobs[i].design);
    xml.PushAttribute("classname", classname.c_str());
    xml.PushAttribute("name", jobs[i].name.c_str());
    xml.PushAttribute("time", Fixed(o.seconds, 3).c_str());
    std::string details;
    for (const std::string& d : o.details) details += d + "\n";
    if (o.verdict != Outcome::kPass) {
      xml.OpenElement(o.verdict == Outcome::kFail ? "failure" : "error");
      std::string message;
      for (const std::string& r : o.reasons) message += (message.empty() ? "" : "; ") + r;
      xml.PushAttribute("message", message.c_str());
      xml.PushText(details.c_str());
      xml.CloseElement();
    }
    xml.OpenElement("system-out");
    xml.PushText((o.summary + "\n" + details).c_str());
    xml.CloseElement();
    xml.CloseElement();
  }
  xml.CloseElement();
  xml.CloseElement();
  return std::ferror(out) == 0;
}

}  // namespace

int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int RunSuite(const SuiteOptions& options) {
  const Clock::time_point begin = Clock::now();
  // Opened first, so that a path that cannot be written fails before the runs.
  files::OutputFile junitFile;
  std::string why;
  if (!options.junitPath.empty() && !junitFile.Open(options.junitPath, &why)) {
    std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", sim::Printable(options.junitPath).c_str(), why.c_str());
    return 1;
  }
  std::FILE* junit = junitFile.stream();
  std::vector<Job> jobs;
  int skipped = 0;
  std::string error;
  if (!ListJobs(options, &jobs, &skipped, &error)) {
    std::fprintf(stderr, "quelbor-mtn: %s\n", error.c_str());
    return 1;
  }
  if (jobs.empty()) {
    std::fprintf(stderr, "quelbor-mtn: no motion files (.mtn) in %s%s\n", sim::Printable(options.folder).c_str(),
                 options.design ? (" for " + sim::Printable(*options.design)).c_str() : "");
    return 1;
  }
  // Every shards-th motion by name from the shard's own on: the same split
  // on every machine, each motion in one part, the parts a motion apart at most.
  const size_t all = jobs.size();
  std::string shard;
  if (options.shards > 1) {
    std::vector<Job> mine;
    for (size_t i = static_cast<size_t>(options.shard - 1); i < jobs.size(); i += static_cast<size_t>(options.shards)) {
      mine.push_back(std::move(jobs[i]));
    }
    jobs = std::move(mine);
    shard = ", shard " + Shard(options) + " of " + std::to_string(all);
  }

  std::vector<Outcome> outcomes(jobs.size());
  std::vector<bool> done(jobs.size(), false);
  std::vector<Child> running;
  size_t next = 0, printed = 0;
  const size_t slots = static_cast<size_t>(std::max(1, options.jobs));
  while (printed < jobs.size()) {
    while (running.size() < slots && next < jobs.size()) {
      const size_t index = next++;
      if (!jobs[index].problem.empty()) {
        outcomes[index] = Failed(Outcome::kFail, jobs[index].problem);
        done[index] = true;
      } else if (!Start(jobs, index, options, &running, &error)) {
        outcomes[index] = Failed(Outcome::kError, error);
        done[index] = true;
      }
    }
    if (!running.empty()) {
      std::vector<pollfd> fds;
      for (const Child& c : running) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        std::fprintf(stderr, "quelbor-mtn: waiting for the runs failed: %s\n", std::strerror(errno));
        return 1;
      }
      for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        Child& child = running[i];
        char buffer[4096];
        const ssize_t n = ::read(child.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          child.text.append(buffer, static_cast<size_t>(n));
          continue;
        }
        outcomes[child.job] = Reap(child);
        done[child.job] = true;
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // In the order of the names, whichever run ends first.
    while (printed < jobs.size() && done[printed]) {
      Print(jobs[printed], outcomes[printed]);
      ++printed;
    }
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  size_t passed = 0, failed = 0, errors = 0;
  for (const Outcome& o : outcomes) {
    passed += o.verdict == Outcome::kPass ? 1 : 0;
    failed += o.verdict == Outcome::kFail ? 1 : 0;
    errors += o.verdict == Outcome::kError ? 1 : 0;
  }
  std::string counts = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (errors > 0) counts += ", " + std::to_string(errors) + " could not run";
  std::string left;
  if (skipped > 0) left = "; " + std::to_string(skipped) + " file(s) of the other design left out";
  std::printf("test: %s (%zu motion file(s) on the %s robot%s, %zu at a time, %s s%s)\n", counts.c_str(), jobs.size(),
              options.robot.c_str(), shard.c_str(), std::min(slots, jobs.size()), Fixed(seconds, 1).c_str(),
              left.c_str());
  int status = passed == jobs.size() ? 0 : 1;
  if (junit != nullptr) {
    // The writer fails only when its stream does: Commit tells why.
    const bool written = WriteJUnit(junit, options, jobs, outcomes, seconds);
    if (!junitFile.Commit(&why) || !written) {
      std::fprintf(stderr, "quelbor-mtn: writing %s failed: %s\n", sim::Printable(options.junitPath).c_str(),
                   why.c_str());
      status = 1;
    } else {
      std::printf("JUnit: %s\n", sim::Printable(options.junitPath).c_str());
    }
  }
  return status;
}

}  // namespace mtntool
