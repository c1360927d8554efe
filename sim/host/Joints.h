// The joints a scenario can name: the locators of each design's joint list
// (and of the second design's two ear devices), with their joint keys, from
// the design vocabulary the tools share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/Design.h"

namespace sim {

using JointName = vocab::Joint;

// The design the service will pick for a design query answer, by the
// service's own detection table.
DesignId DetectedDesign(std::string_view designName, bool queryFails);

// The design a name means to its users: the design's name, the design code
// of its motion files, or the folder of its samples, as exact text. The
// service itself knows only the names in its detection table.
std::optional<DesignId> DesignNamed(std::string_view name);
// Those names, each design's in turn, for messages: "PLQ-500, plq500, ...".
std::string DesignNames();
// The design whose name (as DesignNamed knows them) is fewest edits away,
// letter case aside: for advice on a misspelt name.
DesignId NearestDesign(std::string_view name);
// Why a name selects no design, with the nearest design and all the names.
std::string NoSuchDesign(std::string_view name);

// The design's joint list (18 joints, in list order), then for the second
// design its two ear devices.
std::span<const JointName> JointsOf(DesignId designId);

// The short name of one of the design's joints ("head-tilt", "leg2-j3",
// "ear1"), as the outputs and the robot descriptions name it; empty for any
// other locator.
std::string ShortNameOf(std::string_view locator, DesignId designId);

// Resolves a joint key (which names the joint, never the ear that shares it)
// or a locator of the design; nullptr when the design has no such joint.
const char* ResolveJoint(std::string_view token, DesignId designId);

// The locators of a motion file's columns, in file order: the joint list
// without the joints that motion files do not carry (the first design's
// mouth and tail), the second design's ears after its head.
std::vector<std::string> MotionColumnsOf(DesignId designId);

// The design whose joints include this locator (the designs share none).
std::optional<DesignId> DesignOfLocator(std::string_view locator);

// The short name of a locator of any design ("leg1-j1", "ear2"); empty
// when no design has it.
std::string ShortNameOf(std::string_view locator);

}  // namespace sim
