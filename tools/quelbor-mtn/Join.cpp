// quelbor-mtn join: motions of one design chained into one file, with a
// transition between each two that keeps every joint within its speed and
// acceleration limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Columns.h"
#include "Commands.h"
#include "Damage.h"
#include "Files.h"
#include "files/OutputFile.h"
#include "motionfile/MTNFile.h"
#include "motionfile/Verdict.h"
#include "mtnwriter/MTNWriter.h"
#include "service/Design.h"
#include "sim/host/Printable.h"
#include "sim/physics/RobotDescription.h"

namespace mtntool {
namespace {

using sim::Printable;

// Playback sends two frames per key-frame interval at 125 frames per second.
constexpr double kKeyFrameInterval = 2.0 / 125.0;
// Room below each limit for the file's whole micro-radians.
constexpr double kLimitShare = 0.999;
// No transition is longer: a joint at 1°/s would cross its range in minutes.
constexpr int kMaxTransition = 60000;

struct Motion {
  std::string path;
  std::string bytes;
  DesignId designId = DesignId::kFirst;
  MTNFile View() const { return MTNFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
};

// Reads a motion file and checks that its design's service would load it;
// false once the reason is printed, as check would give it.
bool ReadMotion(const std::string& path, Motion* motion) {
  motion->path = path;
  if (!ReadFile(path, &motion->bytes)) return false;
  const MTNFile file = motion->View();
  const DesignId designId = DesignOfCode(file.GetDesign()).value_or(DesignId::kFirst);
  const MTNVerdict verdict = mtn::Judge(file, design::Get(designId));
  if (!verdict.Loads()) {
    std::string reason = RefusalReason(file, verdict, designId);
    if (const std::string damage = Damaged(file); file.InBounds() && !damage.empty()) {
      reason += " (the file is damaged: " + damage + ")";
    }
    std::fprintf(stderr, "quelbor-mtn: %s: refused by %s: %s\n", Printable(path).c_str(), DesignLabel(designId),
                 reason.c_str());
    return false;
  }
  motion->designId = designId;
  return true;
}

// One joint's move from rest to rest over `n` key-frame intervals: steps in
// the proportions 1, 2, .. r, r, .., 2, 1, so that the step (the speed) is
// largest in the middle and changes by one part (the acceleration) at most.
// Whole micro-radians from `from`, the last one `to`; empty when the joint
// would pass a limit (per interval: `speed` degrees, `accel` degrees per
// interval).
std::vector<int32_t> Profile(int32_t from, int32_t to, int n, double speed, double accel) {
  const double delta = mtn::MicroToDegrees(to) - mtn::MicroToDegrees(from);
  for (int r = 1; 2 * r <= n + 1; ++r) {
    std::vector<double> parts(static_cast<size_t>(n));
    double whole = 0;
    for (int k = 1; k <= n; ++k) whole += parts[static_cast<size_t>(k - 1)] = std::min({k, r, n + 1 - k});
    // Past this r the steps only grow; before it the changes are too large.
    if (std::fabs(delta) * r / whole > speed) return {};
    if (std::fabs(delta) / whole > accel) continue;
    std::vector<int32_t> values;
    double sum = 0;
    for (const double part : parts) {
      sum += part;
      values.push_back(from + static_cast<int32_t>(std::llround(static_cast<double>(to - from) * sum / whole)));
    }
    if (!values.empty()) values.back() = to;
    return values;
  }
  return {};
}

// Whether the values keep the limits as lint weighs them: from rest at
// `from`, each step and each change of step within them, and to rest.
bool Keeps(int32_t from, const std::vector<int32_t>& values, double speed, double accel) {
  double before = 0;
  int32_t at = from;
  for (size_t k = 0; k <= values.size(); ++k) {
    const double step = k < values.size() ? mtn::MicroToDegrees(values[k]) - mtn::MicroToDegrees(at) : 0.0;
    if (std::fabs(step) > speed / kLimitShare || std::fabs(step - before) > accel / kLimitShare) return false;
    before = step;
    if (k < values.size()) at = values[k];
  }
  return true;
}

struct Transition {
  std::vector<std::vector<int32_t>> columns;  // per column, the key frames after the hold
  std::string pacedBy;                        // the joint that needs it longest
};

// From `from` (held one interval) to `to` in as few intervals as every
// column's joint allows; no key frames when the poses are the same.
bool Plan(const std::vector<int32_t>& from, const std::vector<int32_t>& to,
          const std::vector<const sim::JointRange*>& limits, const std::vector<std::string>& titles, Transition* out,
          std::string* error) {
  out->columns.assign(from.size(), {});
  int n = 0;
  for (size_t j = 0; j < from.size(); ++j) {
    if (from[j] == to[j]) continue;
    const sim::JointRange& l = *limits[j];
    const double speed = l.maxSpeedDegPerS * kKeyFrameInterval * kLimitShare;
    const double accel = l.maxAccelDegPerS2 * kKeyFrameInterval * kKeyFrameInterval * kLimitShare;
    // Every joint moves over the same intervals: the slowest sets them.
    const int least = n;
    for (; n <= kMaxTransition; ++n) {
      const std::vector<int32_t> values = Profile(from[j], to[j], n, speed, accel);
      if (!values.empty() && Keeps(from[j], values, speed, accel)) break;
    }
    if (n > kMaxTransition) {
      char why[160];
      std::snprintf(why, sizeof why, " cannot move from %.2f° to %.2f° within %d key-frame intervals",
                    mtn::MicroToDegrees(from[j]), mtn::MicroToDegrees(to[j]), kMaxTransition);
      *error = titles[j] + why;
      return false;
    }
    if (n > least) out->pacedBy = titles[j];
  }
  for (size_t j = 0; j < from.size() && n > 0; ++j) {
    if (from[j] == to[j]) {
      out->columns[j].assign(static_cast<size_t>(n), from[j]);
      continue;
    }
    const sim::JointRange& l = *limits[j];
    out->columns[j] = Profile(from[j], to[j], n, l.maxSpeedDegPerS * kKeyFrameInterval * kLimitShare,
                              l.maxAccelDegPerS2 * kKeyFrameInterval * kKeyFrameInterval * kLimitShare);
  }
  return true;
}

}  // namespace

int RunJoin(const Args& args) {
  const std::vector<std::string>& paths = args.operands;
  const std::string& output = args.Need("-o", ", the motion file to write");
  if (paths.size() < 2) throw UsageError{"join needs two motion files or more, in the order they play"};
  std::vector<Motion> motions(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (std::error_code ec; std::filesystem::equivalent(paths[i], output, ec)) {
      std::fprintf(stderr, "quelbor-mtn: %s is one of the motions joined; give -o another file\n",
                   Printable(output).c_str());
      return kFailed;
    }
    if (!ReadMotion(paths[i], &motions[i])) return kFailed;
  }
  const Motion& first = motions.front();
  for (const Motion& m : motions) {
    if (m.designId == first.designId) continue;
    std::fprintf(stderr, "quelbor-mtn: %s is for %s and %s for %s; join chains motions of one design\n",
                 Printable(first.path).c_str(), DesignLabel(first.designId), Printable(m.path).c_str(),
                 DesignLabel(m.designId));
    return kFailed;
  }

  std::vector<sim::JointRange> joints;
  std::string error;
  if (!sim::JointLimits(first.designId, &joints, &error)) {
    std::fprintf(stderr, "quelbor-mtn: no joint limits for the transitions: %s\n", error.c_str());
    return kFailed;
  }
  const std::vector<std::string> titles = ColumnTitles(first.View());
  std::vector<const sim::JointRange*> limits;
  for (const std::string& title : titles) {
    const auto found = std::find_if(joints.begin(), joints.end(), [&](const auto& r) { return r.name == title; });
    if (found == joints.end()) {
      std::fprintf(stderr, "quelbor-mtn: the robot description has no joint %s\n", title.c_str());
      return kFailed;
    }
    limits.push_back(&*found);
  }

  const MTNFile head = first.View();
  mtn::MotionSpec joined = mtn::ForDesign(first.designId);
  joined.magic.assign(reinterpret_cast<const char*>(head.Bytes()), 4);
  joined.name = BaseName(output);
  joined.author = head.GetAuthor();
  joined.frameRate = head.GetFrameRate();
  joined.dataType = head.GetDataType();
  const auto pose = [](const MTNFile& f, int k) {
    std::vector<int32_t> values;
    for (int j = 0; j < f.GetNumJoints(); ++j) values.push_back(f.GetJointValue(k, j));
    return values;
  };
  // The value between two records is the one between them in their file; 0 next to a transition.
  const auto add = [&joined](mtn::KeyFrame frame, int32_t between) {
    if (!joined.keyFrames.empty()) joined.interValues.push_back(between);
    joined.keyFrames.push_back(std::move(frame));
  };
  std::vector<std::string> told;
  for (size_t i = 0; i < motions.size(); ++i) {
    const MTNFile f = motions[i].View();
    if (i > 0) {
      const std::vector<int32_t> from = joined.keyFrames.back().values, to = pose(f, 0);
      Transition t;
      if (!Plan(from, to, limits, titles, &t, &error)) {
        std::fprintf(stderr, "quelbor-mtn: after %s: %s\n", Printable(motions[i - 1].path).c_str(), error.c_str());
        return kFailed;
      }
      const size_t n = t.columns.front().size();
      if (n > 0) {
        // Held one interval first: the motion before ends at rest.
        add(mtn::KeyFrame{{}, from}, 0);
        for (size_t k = 0; k < n; ++k) {
          mtn::KeyFrame frame;
          for (const std::vector<int32_t>& column : t.columns) frame.values.push_back(column[k]);
          add(std::move(frame), 0);
        }
      }
      std::string what = "the poses meet, no transition";
      if (n > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%zu key frames (%.3f s)", n + 1,
                      static_cast<double>(n + 1) * kKeyFrameInterval);
        what = line + (t.pacedBy.empty() ? "" : ", paced by " + t.pacedBy);
      }
      told.push_back("  " + Printable(motions[i - 1].path) + " to " + Printable(motions[i].path) + ": " + what);
    }
    for (int k = 0; k < f.GetNumKeyFrames(); ++k) {
      mtn::KeyFrame frame;
      for (int w = 0; w < 3; ++w) frame.header[static_cast<size_t>(w)] = f.GetKeyFrameHeader(k, w);
      frame.values = pose(f, k);
      add(std::move(frame), k > 0 ? f.GetInterKeyFrameValue(k - 1) : 0);
    }
  }
  if (joined.keyFrames.size() > mtn::kMaxKeyFrames) {
    std::fprintf(stderr, "quelbor-mtn: the joined motion has %zu key frames; a motion file holds at most %zu\n",
                 joined.keyFrames.size(), mtn::kMaxKeyFrames);
    return kFailed;
  }

  std::vector<uint8_t> bytes;
  try {
    bytes = mtn::WriteMTN(joined);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quelbor-mtn: %s: %s\n", Printable(output).c_str(), Printable(e.what()).c_str());
    return kFailed;
  }
  if (!files::WriteFile(output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error)) {
    std::fprintf(stderr, "quelbor-mtn: cannot write %s: %s\n", Printable(output).c_str(), error.c_str());
    return kFailed;
  }
  std::printf("%s: \"%s\" for %s, %zu motions, %zu key frames, %zu bytes\n", Printable(output).c_str(),
              Printable(joined.name).c_str(), DesignLabel(first.designId), motions.size(), joined.keyFrames.size(),
              bytes.size());
  for (const std::string& line : told) std::printf("%s\n", line.c_str());
  return kOk;
}

}  // namespace mtntool
