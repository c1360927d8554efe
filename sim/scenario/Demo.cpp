/*
 * Holds the scenario text that runs when no scenario is given, and the names of the sample motions
 * that text plays.
 */
#include "sim/scenario/Demo.h"

namespace sim {

// These are the files the tour's play lines name, in the order it plays them; a name changed here
// must also change there.
const char* const kDemoMotions[3] = {"wave.mtn", "wag.mtn", "crawl.mtn"};

// Amounts in hundredths follow the tour's own comments: 1500 is 15 °/s and 5000 is 50 °/s². The
// batch line spans three adjacent literals with "\n" only at the end, so it stays one line. It
// holds 18 targets, 18 speeds and 18 accelerations, one per listed key, so 6250 is 62.5 °/s and
// 4883 is 48.83 °/s². "play wag.mtn 2" plays that motion twice.
const char* const kDemoTour =
    "# The second design boots: gains, three start-up postures, home, \"GO\".\n"
    "design KTV-3\n"
    "boot\n"
    "\n"
    "# One joint at a time. Leg 1's first joint gets a lower top speed and a\n"
    "# gentler acceleration, then a target; the head pans at the default speed.\n"
    "# Its foot stays on the ground: swung further forward, it would lift off\n"
    "# and the robot would tip towards it.\n"
    "mover V 11 1500    # at most 15 degrees per second\n"
    "mover A 11 5000    # 50 degrees per second squared\n"
    "mover J 11 0       # leg1-j1 to 0 degrees\n"
    "mover J 2 2500     # head-pan to 25 degrees\n"
    "run\n"
    "mover J 2 -2500    # and the other way\n"
    "run\n"
    "\n"
    "# All joints in one batch: a crouch, knees bent far. Positions follow the\n"
    "# joint list (keys 1 2 3 4 11 12 13 21 22 23 31 32 33 41 42 43 52 51);\n"
    "# targets in 0.01 degree, then speeds in 0.01 degree/s, then accelerations.\n"
    "batch -3000 1500 0 -300  -2500 0 8000  1500 0 7500  -2500 0 8000  1500 0 7500  2000 1500"
    "  6250 6250 6250 6250  6250 6250 6250  6250 6250 6250  6250 6250 6250  6250 6250 6250  6250 6250"
    "  4883 4883 4883 4883  4883 4883 4883  4883 4883 4883  4883 4883 4883  4883 4883 4883  4883 4883\n"
    "run\n"
    "\n"
    "# Two sample motions. The knees are more than 45 degrees away from the\n"
    "# wave's first key frame, so the joints approach it before it plays.\n"
    "play wave.mtn 1\n"
    "run\n"
    "play wag.mtn 2\n"
    "run\n"
    "\n"
    "# Then it walks: three cycles of the crawl that quelbor-mtn gait wrote. It\n"
    "# shifts the body away from each pair of legs before they step.\n"
    "play crawl.mtn 1\n"
    "run\n";

}  // namespace sim
