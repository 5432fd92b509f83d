#!/usr/bin/python3
"""Stands in for curl on PATH in the tests: records its arguments (with the
body it is asked to send and the descriptors it was started with) as one
JSON line in $GOURLO_CURL_LOG, rewrites a URL that begins with
$GOURLO_CURL_FROM to begin with $GOURLO_CURL_TO instead, and runs the real
curl ($GOURLO_REAL_CURL) with the same arguments."""
import json
import os
import sys


def inherited_descriptors():
    """What each descriptor open at start names, as /proc shows it."""
    names = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            names[fd] = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass  # the listing's own descriptor, already closed
    return names


fds = inherited_descriptors()
args = sys.argv[1:]
log = os.environ.get("GOURLO_CURL_LOG")
if log:
    entry = {"args": args, "fds": fds}
    for arg in args:
        if arg.startswith("@"):
            with open(arg[1:], "rb") as body:
                entry["body"] = body.read().decode("latin-1")
    with open(log, "a") as out:
        out.write(json.dumps(entry) + "\n")
old, new = os.environ.get("GOURLO_CURL_FROM"), os.environ.get("GOURLO_CURL_TO")
if old and new and args and args[-1].startswith(old):
    args[-1] = new + args[-1][len(old):]
real = os.environ.get("GOURLO_REAL_CURL", "/usr/bin/curl")
os.execv(real, [real] + args)
