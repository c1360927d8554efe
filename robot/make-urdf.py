#!/usr/bin/env python3
"""Writes robot/plq-500.urdf and robot/ktv-3.urdf from the proportions below,
and beside each what a URDF has no place for: the acceleration limits of its
joints, robot/<design>-accelerations.txt, and its servos' flaws with their
ranges and what a drawn robot varies, robot/<design>-servos.txt. With
--table, --servo-table or --variation-table, prints the table of joint
limits, of servo flaws or of drawn values in docs/robot.md instead.

The robot is schematic: boxes, cylinders and spheres of our own sizes. To
change it, edit a number here, run `robot/make-urdf.py`, and run ctest: the
robot model test checks that the home posture still stands level on four feet.

Frames follow the usual convention: x forward, y to the robot's left, z up.
Every joint's frame is parallel to its parent's at angle 0 (except the second
design's head-tilt, whose zero looks up by its offset).
"""
import math
import os
import sys

DEG = math.pi / 180

# The joint axes and signs, shared by both designs. A positive angle:
#   head-tilt lifts the nose, head-pan turns it to the left, head-roll drops
#   the right ear, mouth closes the jaw (negative opens it);
#   leg j1 swings the foot forward on a foreleg and backward on a hind leg;
#   leg j2 swings the leg outward, away from the body;
#   leg j3 swings the foot forward on a foreleg (elbow behind) and backward
#   on a hind leg (knee in front);
#   tail1 swings the tail to the left, tail2 lifts it;
#   ear1 and ear2 tip the ear outward.
# Legs 1 and 3 are the forelegs, legs 1 and 2 are on the left side.
LEGS = {  # name: (fore, left)
    "leg1": (True, True),
    "leg2": (False, True),
    "leg3": (True, False),
    "leg4": (False, False),
}

# Ranges in degrees, each wide enough for the start-up postures, the home
# postures and the sample motions with room to spare. Speed limits in rad/s,
# torque limits in N·m: the servos of the physics robot.
RANGES = {
    "head-pan": (-90, 90),
    "head-roll": (-30, 30),
    "mouth": (-55, 10),
    "fore-j1": (-30, 135),
    "hind-j1": (-135, 30),
    "j2": (-15, 100),
    "fore-j3": (-10, 130),
    "hind-j3": (-10, 160),
    "tail1": (-60, 60),
    "tail2": (-30, 60),
    "ear": (-45, 45),
}
SERVO = {  # velocity rad/s, effort N·m
    "head": (6.0, 0.8),
    "mouth": (8.0, 0.3),
    "leg": (6.0, 1.5),
    "tail": (8.0, 0.2),
    "ear": (8.0, 0.1),
}
# Acceleration limits in degrees/s²: about what half the servo's torque gives
# the heaviest load it moves (its chain stretched out, plus its rotor as the
# physics robot models it); the other half holds the load against gravity.
# MuJoCo's joint-space inertia of that load on the second design, in kg·m²:
# leg j1 2.0e-3 (half of 1.5 N·m: 21,500 °/s²), head-tilt 2.2e-3 (10,200),
# mouth 2.2e-4 (40,000), tail 1.7e-4 (34,700), ear 6.6e-5 (43,000).
ACCEL = {
    "head": 10000,
    "mouth": 40000,
    "leg": 20000,
    "tail": 30000,
    "ear": 40000,
}

# What a real servo does that the physics robot's ideal one does not: each
# flaw's unit, its value on every joint of the nominal robot (none: the ideal
# servo), and the range a real robot's servos lie in (docs/robot.md argues
# each). A flaw changes nothing while it is 0.
SERVO_FLAWS = [  # name, unit, nominal, lowest, highest
    ("delay", "frames", 0, 0, 3),
    ("deadband", "°", 0, 0, 1),
    ("backlash", "°", 0, 0, 2),
    ("step", "°", 0, 0, 0.35),
]
# What a drawn robot (quelbor-sim --vary) varies besides the flaws above,
# each drawn evenly from its range (docs/robot.md argues each): name, unit,
# nominal, lowest, highest, and whether each joint draws its own. The servo's
# torque, speed and rotor inertia are factors of the description's; its
# back-EMF braking follows the drawn torque over the drawn speed.
VARIATIONS = [  # name, unit, nominal, lowest, highest, per joint
    ("friction", "", 1, 0.4, 1, False),
    ("payload", "kg", 0, 0, 0.3, False),
    ("payload-x", "mm", 0, -20, 20, False),
    ("payload-y", "mm", 0, -10, 10, False),
    ("tilt", "°", 0, 0, 3, False),
    ("tilt-towards", "°", 0, 0, 360, False),
    ("torque", "×", 1, 0.75, 1.1, True),
    ("speed", "×", 1, 0.8, 1.1, True),
    ("rotor", "×", 1, 0.8, 3, True),
]
VARIATION_MEANING = {
    "friction": "the floor's and the feet's friction coefficient",
    "payload": "mass carried on the body, at the top of its box",
    "payload-x": "where the payload sits, forward of the body's centre",
    "payload-y": "where the payload sits, left of the body's centre",
    "tilt": "the floor's slope",
    "tilt-towards": "the way down the slope, from the robot's forward, to its left",
    "torque": "each servo's torque limit, of the description's",
    "speed": "each servo's speed limit, of the description's",
    "rotor": "each servo's rotor inertia, of the nominal",
}
SERVO_FLAW_MEANING = {
    "delay": "frames between a command and the servo acting on it",
    "deadband": "an error within it moves nothing; a move stops within it",
    "backlash": "the gears' play: lost motion on each reversal",
    "step": "resolution of the angle the servo reports and the service reads",
}

# One column per design, by its robot description's name: a new design is a
# column here.
DESIGNS = {
    "plq-500": dict(
        body=(0.22, 0.11, 0.07), body_mass=0.80,
        mount_x=0.085, mount_y=0.07, mount_z=-0.015,
        thigh=0.065, shin=0.070, foot=0.012,
        thigh_mass=0.06, shin_mass=0.045, hip_mass=0.02,
        neck=0.045, neck_mass=0.03, head=(0.09, 0.075, 0.06), head_mass=0.12,
        tilt_offset=0.0, head_tilt=(-40, 60), ears=False, tail_order=("tail1", "tail2"),
    ),
    "ktv-3": dict(
        body=(0.24, 0.12, 0.08), body_mass=0.95,
        mount_x=0.095, mount_y=0.075, mount_z=-0.02,
        thigh=0.070, shin=0.075, foot=0.013,
        thigh_mass=0.07, shin_mass=0.05, hip_mass=0.02,
        neck=0.04, neck_mass=0.03, head=(0.10, 0.08, 0.065), head_mass=0.15,
        tilt_offset=43.0, head_tilt=(-85, 60), ears=True, tail_order=("tail2", "tail1"),
    ),
}

# The home posture's leg angles (j1, j3), which the feet must stand on.
HOME_FORE = (-10.0, 30.0)
HOME_HIND = (0.0, 25.0)


def f(x, digits=6):
    s = f"{x:.{digits}f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def vec(*v):
    return " ".join(f(x) for x in v)


def box_inertia(m, sx, sy, sz):
    return (m * (sy * sy + sz * sz) / 12, m * (sx * sx + sz * sz) / 12, m * (sx * sx + sy * sy) / 12)


def cyl_inertia(m, r, h):  # axis along z
    side = m * (3 * r * r + h * h) / 12
    return (side, side, m * r * r / 2)


class Writer:
    def __init__(self, name):
        self.lines = [
            '<?xml version="1.0"?>',
            f"<!-- Schematic model of the {name} design, written by robot/make-urdf.py: edit that, not this. -->",
            f'<robot name="{name}">',
        ]

    def link(self, name, mass, com, inertia, shapes):
        """shapes: list of (geometry xml, origin xyz, origin rpy)."""
        self.lines.append(f'  <link name="{name}">')
        ixx, iyy, izz = inertia
        self.lines.append(
            f'    <inertial><origin xyz="{vec(*com)}"/><mass value="{f(mass)}"/>'
            f'<inertia ixx="{ixx:.3e}" ixy="0" ixz="0" iyy="{iyy:.3e}" iyz="0" izz="{izz:.3e}"/></inertial>'
        )
        for geom, xyz, rpy in shapes:
            origin = f'<origin xyz="{vec(*xyz)}" rpy="{vec(*rpy)}"/>'
            self.lines.append(f"    <visual>{origin}<geometry>{geom}</geometry></visual>")
            self.lines.append(f"    <collision>{origin}<geometry>{geom}</geometry></collision>")
        self.lines.append("  </link>")

    def revolute(self, name, parent, child, xyz, axis, limits, servo, rpy=(0, 0, 0)):
        lo, hi = limits
        vel, eff = servo
        self.lines.append(
            f'  <joint name="{name}" type="revolute"><parent link="{parent}"/><child link="{child}"/>'
            f'<origin xyz="{vec(*xyz)}" rpy="{vec(*rpy)}"/><axis xyz="{vec(*axis)}"/>'
            f'<limit lower="{f(lo * DEG, 9)}" upper="{f(hi * DEG, 9)}" velocity="{f(vel)}" effort="{f(eff)}"/></joint>'
        )

    def text(self):
        return "\n".join(self.lines + ["</robot>", ""])


def box(sx, sy, sz):
    return f'<box size="{vec(sx, sy, sz)}"/>'


def cylinder(r, h):
    return f'<cylinder radius="{f(r)}" length="{f(h)}"/>'


def sphere(r):
    return f'<sphere radius="{f(r)}"/>'


def leg_drop(d, j1, j3):
    """Height of the foot's centre below the leg's mount."""
    return d["thigh"] * math.cos(j1 * DEG) + d["shin"] * math.cos((j1 + j3) * DEG)


def standing_height(d):
    """Height of the body's centre above the ground in the home posture."""
    return -d["mount_z"] + leg_drop(d, *HOME_FORE) + d["foot"]


def hind_mount_z(d):
    # The hind legs fold a little differently at home; their mounts sit so that
    # all four feet reach the same ground.
    return d["mount_z"] - leg_drop(d, *HOME_FORE) + leg_drop(d, *HOME_HIND)


def write_design(name, d):
    w = Writer(name)
    bx, by, bz = d["body"]
    w.lines.append("  <!-- The ground: a box whose top is the plane z = 0. -->")
    w.link("world", 100.0, (0, 0, -0.05), box_inertia(100.0, 4, 4, 0.1), [(box(4, 4, 0.1), (0, 0, -0.05), (0, 0, 0))])
    w.link("body", d["body_mass"], (0, 0, 0), box_inertia(d["body_mass"], bx, by, bz), [(box(bx, by, bz), (0, 0, 0), (0, 0, 0))])
    w.lines.append("  <!-- The floating joint places the body where the home posture stands on the ground. -->")
    w.lines.append(
        f'  <joint name="floating" type="floating"><parent link="world"/><child link="body"/>'
        f'<origin xyz="0 0 {f(standing_height(d))}"/></joint>'
    )

    # Head: tilt at the front of the body, then pan, roll, and the jaw.
    nr = 0.014
    w.link("neck", d["neck_mass"], (0, 0, d["neck"] / 2), cyl_inertia(d["neck_mass"], nr, d["neck"]),
           [(cylinder(nr, d["neck"]), (0, 0, d["neck"] / 2), (0, 0, 0))])
    w.revolute("head-tilt", "body", "neck", (bx / 2 - 0.02, 0, bz / 2), (0, -1, 0), d["head_tilt"], SERVO["head"],
               rpy=(0, -d["tilt_offset"] * DEG, 0))
    w.link("head-base", 0.01, (0, 0, 0), cyl_inertia(0.01, nr, 0.01), [(cylinder(nr, 0.01), (0, 0, 0), (0, 0, 0))])
    w.revolute("head-pan", "neck", "head-base", (0, 0, d["neck"]), (0, 0, 1), RANGES["head-pan"], SERVO["head"])
    hx, hy, hz = d["head"]
    hc = (hx / 2 - 0.02, 0, hz / 2)
    w.link("head", d["head_mass"], hc, box_inertia(d["head_mass"], hx, hy, hz), [(box(hx, hy, hz), hc, (0, 0, 0))])
    w.revolute("head-roll", "head-base", "head", (0, 0, 0.008), (1, 0, 0), RANGES["head-roll"], SERVO["head"])
    jx, jy, jz = hx * 0.6, hy * 0.6, 0.014
    jc = (jx / 2, 0, -jz / 2)
    w.link("jaw", 0.02, jc, box_inertia(0.02, jx, jy, jz), [(box(jx, jy, jz), jc, (0, 0, 0))])
    w.revolute("mouth", "head", "jaw", (hx / 2 - 0.02 - jx / 2 + 0.01, 0, 0), (0, -1, 0), RANGES["mouth"], SERVO["mouth"])
    if d["ears"]:
        for ear, side in (("ear1", 1), ("ear2", -1)):
            ec = (0, 0, 0.02)
            w.link(f"{ear}-flap", 0.005, ec, box_inertia(0.005, 0.025, 0.004, 0.04), [(box(0.025, 0.004, 0.04), ec, (0, 0, 0))])
            w.revolute(ear, "head", f"{ear}-flap", (hc[0] - 0.02, side * (hy / 2 - 0.006), hz), (-side, 0, 0), RANGES["ear"], SERVO["ear"])

    # Legs: j1 at the mount beside the body, j2 right after it, j3 at the knee.
    for leg, (fore, left) in LEGS.items():
        side = 1 if left else -1
        x = d["mount_x"] if fore else -d["mount_x"]
        z = d["mount_z"] if fore else hind_mount_z(d)
        pitch = (0, -1, 0) if fore else (0, 1, 0)
        kind = "fore" if fore else "hind"
        hr = 0.014
        w.link(f"{leg}-hip", d["hip_mass"], (0, 0, 0), cyl_inertia(d["hip_mass"], hr, 0.02),
               [(cylinder(hr, 0.02), (0, 0, 0), (math.pi / 2, 0, 0))])
        w.revolute(f"{leg}-j1", "body", f"{leg}-hip", (x, side * d["mount_y"], z), pitch, RANGES[f"{kind}-j1"], SERVO["leg"])
        t = d["thigh"]
        w.link(f"{leg}-thigh", d["thigh_mass"], (0, 0, -t / 2), box_inertia(d["thigh_mass"], 0.022, 0.018, t),
               [(box(0.022, 0.018, t), (0, 0, -t / 2), (0, 0, 0))])
        w.revolute(f"{leg}-j2", f"{leg}-hip", f"{leg}-thigh", (0, 0, 0), (side, 0, 0), RANGES["j2"], SERVO["leg"])
        s, r = d["shin"], d["foot"]
        w.link(f"{leg}-shin", d["shin_mass"], (0, 0, -s / 2), box_inertia(d["shin_mass"], 0.018, 0.016, s),
               [(box(0.018, 0.016, s), (0, 0, -s / 2), (0, 0, 0)), (sphere(r), (0, 0, -s), (0, 0, 0))])
        w.revolute(f"{leg}-j3", f"{leg}-thigh", f"{leg}-shin", (0, 0, -t), pitch, RANGES[f"{kind}-j3"], SERVO["leg"])

    # Tail: at the back of the body; the first design turns it before lifting
    # it, the second lifts it before turning it.
    tail_axes = {"tail1": (0, 0, -1), "tail2": (0, 1, 0)}
    first, second = d["tail_order"]
    tr = 0.006
    w.link("tail-base", 0.008, (0, 0, 0), cyl_inertia(0.008, tr * 1.5, 0.012), [(cylinder(tr * 1.5, 0.012), (0, 0, 0), (0, 0, 0))])
    w.revolute(first, "body", "tail-base", (-bx / 2 - 0.008, 0, bz / 2 - 0.012), tail_axes[first], RANGES[first], SERVO["tail"])
    tl = 0.08
    tc = (-tl / 2 - 0.006, 0, 0)
    w.link("tail", 0.015, tc, (cyl_inertia(0.015, tr, tl)[2], cyl_inertia(0.015, tr, tl)[0], cyl_inertia(0.015, tr, tl)[0]),
           [(cylinder(tr, tl), tc, (0, math.pi / 2, 0))])
    w.revolute(second, "tail-base", "tail", (0, 0, 0), tail_axes[second], RANGES[second], SERVO["tail"])
    return w.text()


# What a positive angle does, for the table in docs/robot.md.
POSITIVE = {
    "head-tilt": "y: lifts the nose",
    "head-pan": "z: turns the head to the left",
    "head-roll": "x: drops the right ear",
    "mouth": "y: lifts the jaw (negative opens the mouth)",
    "ear1": "x: tips the left ear outward",
    "ear2": "x: tips the right ear outward",
    "fore-j1": "y: swings the foreleg forward",
    "hind-j1": "y: swings the hind leg backward",
    "j2": "x: swings the leg outward",
    "fore-j3": "y: swings the forefoot forward (elbow behind)",
    "hind-j3": "y: swings the hind foot backward (knee in front)",
    "tail1": "z: swings the tail to the left",
    "tail2": "y: lifts the tail",
}


def joint_rows():
    """(name, kind, ranges by design, servo class) of every driven joint."""
    legs = [(f"{leg}-j{j}", ("fore" if fore else "hind") + f"-j{j}" if j != 2 else "j2")
            for leg, (fore, _) in LEGS.items() for j in (1, 2, 3)]
    rows = [("head-tilt", "head-tilt", {design: d["head_tilt"] for design, d in DESIGNS.items()}, "head")]
    rows += [(n, n, None, s) for n, s in (("head-pan", "head"), ("head-roll", "head"), ("mouth", "mouth"))]
    rows += [("ear1", "ear1", "ear", "ear"), ("ear2", "ear2", "ear", "ear")]
    rows += [(n, kind, kind, "leg") for n, kind in legs]
    rows += [("tail1", "tail1", None, "tail"), ("tail2", "tail2", None, "tail")]
    out = []
    for name, kind, ranges, servo in rows:
        by_design = {}
        for design, d in DESIGNS.items():
            if name.startswith("ear") and not d["ears"]:
                continue
            by_design[design] = ranges[design] if isinstance(ranges, dict) else RANGES[ranges or name]
        out.append((name, kind, by_design, servo))
    return out


def table():
    lines = [
        "| joint | axis: a positive angle | " + "".join(f"{design} (°) | " for design in DESIGNS)
        + "speed limit (°/s) | acceleration limit (°/s²) | torque limit (N·m) |",
        "|" + "---|" * (len(DESIGNS) + 5),
    ]
    for name, kind, by_design, servo in joint_rows():
        vel, eff = SERVO[servo]
        cells = [f"{lo} .. {hi}" if design in by_design else "-" for design in DESIGNS
                 for lo, hi in [by_design.get(design, (0, 0))]]
        lines.append(f"| {name} | {POSITIVE[kind]} | " + "".join(f"{cell} | " for cell in cells)
                     + f"{vel / DEG:.0f} | {ACCEL[servo]} | {eff:g} |")
    return "\n".join(lines)


def accelerations(name, d):
    lines = [
        f"# Acceleration limits of the {name} design's driven joints, rad/s², beside {name}.urdf",
        "# (a URDF <limit> has no place for them). Written by robot/make-urdf.py: edit that, not this.",
    ]
    for joint, _, by_design, servo in joint_rows():
        if name in by_design:
            lines.append(f"{joint} {f(ACCEL[servo] * DEG, 9)}")
    return "\n".join(lines + [""])


def servo_table():
    lines = [
        "| servo flaw | unit | what it is | nominal | range |",
        "|---|---|---|---|---|",
    ]
    for name, unit, nominal, low, high in SERVO_FLAWS:
        lines.append(f"| {name} | {unit} | {SERVO_FLAW_MEANING[name]} | {nominal:g} | {low:g} .. {high:g} |")
    return "\n".join(lines)


def variation_table():
    lines = [
        "| drawn | unit | what it is | nominal | range | per joint |",
        "|---|---|---|---|---|---|",
    ]
    for name, unit, nominal, low, high, each in VARIATIONS:
        lines.append(f"| {name} | {unit} | {VARIATION_MEANING[name]} | {nominal:g} | {low:g} .. {high:g} | "
                     + ("yes" if each else "no") + " |")
    return "\n".join(lines)


def servos(name, d):
    lines = [
        f"# The servos' flaws on the {name} design's driven joints, beside {name}.urdf (a URDF has",
        "# no place for them). Written by robot/make-urdf.py: edit that, not this.",
        "# The documented range of each flaw (docs/robot.md says why): range NAME LOWEST HIGHEST",
    ]
    lines += [f"range {flaw} {low:g} {high:g}" for flaw, _, _, low, high in SERVO_FLAWS]
    lines.append("# What a drawn robot (quelbor-sim --vary) varies besides the flaws, each drawn evenly")
    lines.append("# from its range: vary NAME LOWEST HIGHEST; the flaws are drawn from their ranges above.")
    lines += [f"vary {v} {low:g} {high:g}" for v, _, _, low, high, _ in VARIATIONS]
    lines.append("# Each joint's: NAME " + " ".join(f"{flaw.upper()}({unit})" for flaw, unit, *_ in SERVO_FLAWS))
    for joint, _, by_design, _ in joint_rows():
        if name in by_design:
            lines.append(f"{joint} " + " ".join(f"{nominal:g}" for _, _, nominal, _, _ in SERVO_FLAWS))
    return "\n".join(lines + [""])


def main():
    if sys.argv[1:] == ["--table"]:
        print(table())
        return
    if sys.argv[1:] == ["--servo-table"]:
        print(servo_table())
        return
    if sys.argv[1:] == ["--variation-table"]:
        print(variation_table())
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name, d in DESIGNS.items():
        path = os.path.join(here, f"{name}.urdf")
        with open(path, "w", encoding="utf-8") as out:
            out.write(write_design(name, d))
        with open(os.path.join(here, f"{name}-accelerations.txt"), "w", encoding="utf-8") as out:
            out.write(accelerations(name, d))
        with open(os.path.join(here, f"{name}-servos.txt"), "w", encoding="utf-8") as out:
            out.write(servos(name, d))
        print(f"{path}: body stands {standing_height(d) * 1000:.1f} mm high", file=sys.stderr)


if __name__ == "__main__":
    main()
