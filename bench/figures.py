#!/usr/bin/python3
"""The one line every benchmark figure is printed as: the value, the
reference measured in the same run, their ratio, the goal, whether it is
met, and the load average (1 minute) when the figure's measurement began
and ended. A goal is either a bound on the ratio or a bound on the value.

As a module: report(...). From a shell (bench/run.sh):

    bench/figures.py NAME VALUE UNIT REFERENCE ratio|value GOAL LOAD_BEFORE LOAD_AFTER

prints the line and exits with status 1 when the goal is missed.
"""
import sys
from pathlib import Path


def load():
    """The load average over the last minute."""
    return float(Path("/proc/loadavg").read_text().split()[0])


def report(name, value, unit, reference, goal_kind, goal, loads):
    """Prints one figure line; True when the goal is met."""
    ratio = value / reference if reference > 0 else float("inf")
    if goal_kind == "ratio":
        met, goal_text = ratio < goal, f"goal ratio < {goal:g}"
    else:
        met, goal_text = value < goal, f"goal < {goal:g} {unit}"
    load_text = "load " + " -> ".join(f"{l:.2f}" for l in loads)
    print(f"{name:<14} {value:9.3f} {unit:<3} reference {reference:9.3f} {unit:<3} ratio {ratio:7.2f}  "
          f"{goal_text:<18} {'met' if met else 'MISSED':<6}  {load_text}", flush=True)
    return met


def main(argv):
    if len(argv) != 9 or argv[5] not in ("ratio", "value"):
        sys.exit(__doc__)
    name, value, unit, reference, goal_kind, goal, before, after = argv[1:]
    met = report(name, float(value), unit, float(reference), goal_kind, float(goal), (float(before), float(after)))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
