/*
 * Builds the whole text that quelbor-mtn prints for --help, in one pass over fixed strings and the
 * command, option and design tables. HelpText first writes a usage line per command through
 * UsageLine, measuring the longest command name as it goes. It then lists each command's help
 * through Entry, aligned by that width, so the usage pass must come before the commands section.
 * Next come the options through Entry at a fixed column, then the source format, each known
 * design's column names, and the notes on lint, test and gait. Entry and UsageLine only lay out
 * text and keep no state.
 */
#include "Help.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "Cli.h"
#include "Columns.h"

namespace mtntool {
namespace {

// The help's first line; HelpText follows it with a blank line and the usage heading.
const char kAbout[] = "quelbor-mtn: make, show and check the robot's motion files\n";

// Ends on the heading of the column lists without giving them. HelpText appends one wrapped list
// per known design right after this text, so these two parts must stay next to each other and in
// this order.
const char kSourceHelp[] = R"(source format (make)
  # a comment, to the end of the line
  name: nod                  the motion's name (default: the source's file name)
  author: anna               optional
  design: KTV-3              see --design
  frame-rate: 30             optional, stored only; playback does not read it
  steps  head-tilt  head-pan  ...   column titles
  1      0          0         ...   the starting pose
  20     -30        0         ...   reached over 20 key-frame intervals
  Each row after the titles is one pose, angles in degrees. Name every column
  of the design once, in any order, by short name, by joint key (a key names
  the joint, never an ear) or by locator. Fields are separated by blanks, or
  by commas when the title row has a comma (CSV).
  Timing: the optional first column "steps" moves from the previous pose
  over that many key-frame intervals of 16 ms (default 1: the row is the
  next key frame). A value such as "240ms" gives the time in milliseconds
  instead, rounded to whole intervals; a first column titled "ms" holds
  milliseconds throughout.
  Easing: an optional column "easing" after the timing says how a row moves
  from the previous pose: "ease" (in and out, the default) or "linear" (one
  speed all the way).
  An "easing: ease|linear" header line gives the easing of rows that say none.
  Poses: "pose NAME" followed by the angles (in title order) names a pose
  without playing it; a later row, or pose, gives NAME instead of its angles.
  "home" is the design's home posture. "mirror NAME" is the pose with left
  and right exchanged: legs 1 and 3, legs 2 and 4 and the ears swap,
  head-pan, head-roll and tail1 change sign.
  Partial rows: "-" keeps the previous row's value; "from NAME" at the start
  of a row (or after its timing) takes pose NAME's values for the fields the
  row gives as "-" or leaves out at its end, e.g. "480 from home".
  Feet and the body: instead of a leg's joints, the columns legN-x, legN-y,
  legN-z give its foot's centre in mm, in the body's frame (x forward, y
  left, z up); body-x, body-y, body-z (mm), body-roll, body-pitch, body-yaw
  (degrees) move the body, and the feet stay where the row puts them. The
  legs' inverse kinematics gives the angles; a foot out of reach or a joint
  out of range is an error that says by how much. A row gives a leg by its
  joints or by its foot, never both; a foot moves on a straight line
  relative to the body between rows.
  Example (second design):
    ms   easing  head-tilt head-pan head-roll mouth ear1 ear2 leg1-j1 leg1-j2 ...
    pose stand   -43  0  0 -3  0   0  -10 0 30  0 0 25  -10 0 30  0 0 25   5  0
    pose look    -20 30 10 -3 20 -20   60 5 90  0 0 25   60 0 90  0 0 25  40 20
    16    ease   stand
    480   ease   look
    320   linear mirror look
    480   ease   stand
  The columns, in file order (leg N is the chain /rN+1; joint keys 1-4,
  11-43, 51-52; ear1 and ear2 carry no key of their own):
)";

// The leading newline puts a blank line between the last design's column list and the notes that
// follow.
const char kMoreHelp[] = R"(
lint
  A key-frame interval plays in 2 frames at 125 frames per second (16 ms).
  speed = step / 16 ms; acceleration = change of speed from one interval to
  the next / 16 ms, with the joint at rest before the first key frame and
  after the last. Playback itself limits nothing. Each column is checked
  against its joint's range, speed limit and acceleration limit, from the
  robot description of the file's design (robot/<design>.urdf and
  robot/<design>-accelerations.txt; docs/robot.md's joint table lists them).
  --max-speed and --max-accel replace every joint's own limit.
  Balance: each key frame's stability margin on the ideal robot (body level,
  on the plane through its lowest point; a part within 5 mm of it bears
  weight; joints the file does not move stand at home): the distance in mm
  from the centre of mass's ground projection to the edge of the support
  polygon, negative outside. lint prints the least margin and each run of
  key frames below 0 ("would tip") or below 10 mm ("thin margin"). A pose
  whose weight falls outside but that comes to rest within 30 degrees on
  another support (sitting back on its haunches) "leans" instead.

test
  Every file whose name ends in .mtn, in DIR and its subfolders, plays once
  on the design its code names (PLQ-500, or KTV-3 for PLQ-6000; --design
  runs only that design's files, under the name given): the design boots,
  the file plays, and the run goes on a second after it ends. Each run
  prints a line: PASS or FAIL, the file, the design, the breaches and
  refusals the account told, and the least margin of its key frames as lint
  weighs them; under physics also whether the robot fell or tipped over,
  and from the motion's start to the end how far the body went forward and
  sideways (mm, to the left, in the frame it started in), its heading
  change (degrees, to the left) and its largest tilt against the floor.
  Below a failing line, the account's first line of each kind. The run
  lasts as long as the motion, then a second more.
  A run fails on a breach, a refusal, a key frame that would tip (ideal
  robot), a fall or a tip-over (physics robot), or a file that no play
  command can name (more than 12 characters) or of no design.
  A plan: a source FILE.txt beside FILE.mtn may declare where the motion
  leaves the body, in header lines "walk: D mm" (forward, negative
  backwards), "side: S mm" (to the left) and "turn: A deg" (to the left);
  make keeps them in the source only. Under physics, when make of that
  source still gives FILE.mtn byte for byte (else the source is stale and
  the run fails), the run also fails when forward is off by more than 15%
  of |walk| + 10 mm, sideways by more than 10% of (|walk| + |side|) +
  10 mm, the heading by more than 10% of |turn| + 5 degrees, a foot that
  bears weight slides more than 5 mm (its rolling removed), or a swinging
  foot clears the ground at mid-swing by less than half its planned lift.
  --junit FILE writes the same as JUnit XML: one testcase per file, named
  by its path under DIR, its design as the class name; a failure's message
  names each check that failed and its figure.
  --shard K/N runs the K-th of N parts of the files (every N-th by name
  from the K-th), so that N machines share a library; each writes its own
  JUnit file.

gait
  Writes FILE and, beside it, its source in foot space (FILE.txt), which
  make builds into FILE byte for byte. The crawl steps one leg at a time,
  after shifting the body away from it (the least margin at 5 mm or more on
  the ideal robot); the trot swings the diagonal pairs, each foot leaving
  and meeting the ground at rest, the body swaying over the two feet that
  stand. Defaults, crawl and trot: --stride 40 and 60 (mm the body goes per
  cycle; negative backwards), --lift 20 and 10 (mm), --body-height home's
  less 10 and 17 mm (162 and 155 on KTV-3, 147 and 140 on PLQ-500),
  --period 3 and 0.6 (s per cycle, played on the 16 ms key-frame grid),
  --turn 0 (degrees per cycle, to the left; how far the legs reach depends
  on the stride, and gait says the largest when they do not), --cycles 4.
  --speed MM_PER_S chooses the stride and the period (and a lift of 10 mm
  or more) within every joint's limits, or says which limit stops it; each
  option's range is in the list above. gait warns of a joint beyond its
  range, speed or acceleration limit, and of a file name longer than a play
  command takes.

exit status: 0 success, 1 failure (refused, unreadable or flagged file, a
failing run), 2 wrong command line

examples:
  quelbor-mtn make nod.txt -o nod.mtn
  quelbor-mtn check nod.mtn --design KTV-3
  quelbor-mtn lint nod.mtn --max-speed 300
  quelbor-mtn csv nod.mtn > nod.csv
  quelbor-mtn make nod.csv -o nod.mtn
  quelbor-mtn dump nod.mtn | less
  quelbor-mtn plot nod.mtn -o nod.svg
  quelbor-mtn view nod.mtn --design KTV-3 -o nod.html --robot physics
  quelbor-mtn test motions/ --robot physics --junit motions.xml
  quelbor-mtn gait crawl --design KTV-3 -o crawl.mtn --cycles 10
)";

// `head`, then `text` from `column` on (below it, when the head is as wide),
// each of its lines after the first indented to that column.
std::string Entry(std::string head, std::string text, size_t column) {
  // With column 10, a head "  make" of 6 characters gets 4 spaces and the text starts on the same
  // line. A head of 10 characters or more ends its line, and the text starts on the next one, 10
  // spaces in.
  head += head.size() < column ? std::string(column - head.size(), ' ') : "\n" + std::string(column, ' ');
  // The search goes on past what was just inserted: the newline at `at`, then `column` spaces. So
  // it never rescans the indent or finds the same newline twice.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + column + 1)) {
    text.insert(at + 1, column, ' ');
  }
  // The closing newline ends the entry, so callers can append entries one after another.
  return head + text + "\n";
}

// A usage line; where it runs long, it goes on under the operand, an
// option and its value always together.
std::string UsageLine(const Command& command) {
  // Wrapped lines are indented by this head's width, so continued options line up under the first
  // one after the operand.
  const std::string head = std::string("  quelbor-mtn ") + command.name + " " + command.operand;
  std::vector<std::string> items;
  std::istringstream words(command.options);
  for (std::string word; words >> word;) {
    // A word joins the last item when that item is an open bracket group, as with "[-o" then
    // "FILE]". It also joins when the last item is an option and the word is neither an option nor
    // a new group. So "[-o FILE] --design D" gives the two items "[-o FILE]" and "--design D".
    // front() and back() always find a character, because >> never yields an empty word.
    const bool inside = !items.empty() && items.back().front() == '[' && items.back().back() != ']';
    const bool value = !items.empty() && items.back().front() == '-' && word.front() != '-' && word.front() != '[';
    // Joining keeps an option and its value, or a whole bracket group, as one item, so the
    // wrapping below never splits them.
    if (inside || value) {
      items.back() += " " + word;
    } else {
      items.push_back(word);
    }
  }
  std::string line = head;
  size_t width = line.size();
  for (const std::string& item : items) {
    // An item moves to a new line when, with its leading space, it would pass column 79. An item
    // wider than that still goes whole onto a line, because nothing breaks an item.
    if (width + 1 + item.size() > 79) {
      line.append("\n").append(head.size(), ' ');
      width = head.size();
    }
    line.append(" ").append(item);
    // `width` counts only the current output line, so it restarts at the head's width after each
    // wrap.
    width += 1 + item.size();
  }
  return line + "\n";
}

}  // namespace

std::string HelpText() {
  std::string out = std::string(kAbout) + "\nusage:\n";
  // Only the commands section reads this, after the usage loop has seen every name.
  size_t nameWidth = 0;
  for (const Command& command : Commands()) {
    out += UsageLine(command);
    nameWidth = std::max(nameWidth, std::strlen(command.name));
  }
  out += "  quelbor-mtn --help | --version\n\ncommands:\n";
  // Descriptions start at column nameWidth + 4: two columns for the indent and two of space after
  // the longest name. For example, a longest name of 5 characters gives column 9, so "  check"
  // gets 2 spaces before its text.
  for (const Command& command : Commands()) out += Entry(std::string("  ") + command.name, command.help, nameWidth + 4);
  out += "\noptions:\n";
  for (const Option& option : Options()) {
    // An option with a value shows it after one space, as "-o FILE"; an empty value adds no space.
    // Descriptions start at column 24, so a head of 24 characters or more puts its description on
    // the next line.
    out +=
        Entry(std::string("  ") + option.name + (option.value[0] != '\0' ? " " : "") + option.value, option.help, 24);
  }
  // The source-format text ends on the column-list heading, which the design loop below completes.
  out += "\n" + std::string(kSourceHelp);
  // The column lists come from the design tables.
  for (const design::Descriptor& descriptor : design::Known()) {
    const DesignId d = descriptor.id;
    // Each list starts below its design's label. The line opens with 3 spaces, and every name adds
    // a leading space, so names begin in the fourth column.
    out += std::string("  ") + DesignLabel(d) + ":\n   ";
    size_t width = 3;
    for (int p = 0; p < ColumnCount(d); ++p) {
      const std::string name = ColumnName(d, p);
      // A name that would pass column 78 starts a new line, back at the 3-space indent; `width`
      // restarts to match.
      if (width + 1 + name.size() > 78) {
        out += "\n   ";
        width = 3;
      }
      out += " " + name;
      width += 1 + name.size();
    }
    // Ends the design's last line of names, so the next label or kMoreHelp starts on a line of its
    // own.
    out += "\n";
  }
  // The notes on lint, test and gait, the exit status and the examples come last, after the final
  // design's list.
  return out + kMoreHelp;
}

}  // namespace mtntool
