// A walk checked against its plan: where the physics robot's body went, how
// its feet slid while they bore weight and how high they swung, against the
// "walk:", "side:" and "turn:" lines of the motion's source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Source.h"
#include "WalkCheck.h"
#include "motionfile/MTNFile.h"
#include "service/Design.h"

namespace mtntool {

// The plan of the motion file at `path` (its bytes `mtn`, for design
// `designId`), read from FILE.txt beside it when that source declares
// one and still makes the same bytes. None without such a source; `problem`
// says why a source beside it cannot be used.
std::optional<Source::Plan> PlanBeside(const std::string& path, const std::string& mtn, DesignId designId,
                                       std::string* problem);

// "walk 400 mm, side 0 mm, turn 0°".
std::string PlanText(const Source::Plan& plan);

// Judges the run against the plan: travel, heading, foot slip while a foot
// bears weight and each swinging foot's height at mid-swing. `passStart` is
// the frame the file's first key frame played at. Each failed check is a
// line naming it and the figure measured; `figures` gets the slip and
// clearance seen, for the summary.
std::vector<std::string> JudgePlan(const Source::Plan& plan, const Travel& travel, const MTNFile& file,
                                   DesignId designId, const std::vector<BodyLog::Frame>& frames, uint64_t passStart,
                                   uint64_t end, std::string* figures);

}  // namespace mtntool
