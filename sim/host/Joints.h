// The joints a scenario can name: the locators of each design's joint list
// (and of the second design's two ear devices), with their joint keys, from
// the design vocabulary the tools share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/Vocabulary.h"

namespace sim {

using JointName = vocab::Joint;

// The design the service will pick for a design query answer: the second
// design for "KTV-3" and for a failed query, the first for any other name.
bool IsSecondDesign(std::string_view designName, bool queryFails);

// The design's joint list (18 joints, in list order), then for the second
// design its two ear devices.
std::span<const JointName> JointsOf(bool secondDesign);

// The short name of one of the design's joints ("head-tilt", "leg2-j3",
// "ear1"), as the outputs and the robot descriptions name it; empty for any
// other locator.
std::string ShortNameOf(std::string_view locator, bool secondDesign);

// Resolves a joint key (which names the joint, never the ear that shares it)
// or a locator of the design; nullptr when the design has no such joint.
const char* ResolveJoint(std::string_view token, bool secondDesign);

// The locators of a motion file's columns, in file order: the joint list
// without the joints that motion files do not carry (the first design's
// mouth and tail), the second design's ears after its head.
std::vector<std::string> MotionColumnsOf(bool secondDesign);

// The short name of a locator of either design ("leg1-j1", "ear2"); empty
// when neither design has it.
std::string ShortNameOf(std::string_view locator);

}  // namespace sim
