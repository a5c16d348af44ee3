#!/usr/bin/python3
"""Runs bench_input_e2e against the real host: a private dummy-driver desktop, tavlio --headless
on it, a tavlio-phone paired with it; then the benchmark with that phone's identity. Extra
arguments go to the benchmark (e.g. --benchmark_filter=Pointer). Prints the figures; a setup
that cannot be had is reported and the exit status stays 0.

  run_input_e2e_bench.py --tavlio BIN --phone BIN --bench BIN --desktop xorg_dummy.sh [ARGS...]
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing cached next to the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "input"))

from input_world import Failure, Skip, World  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--tavlio", "--phone", "--bench", "--desktop"):
        parser.add_argument(name, required=True)
    args, extra = parser.parse_known_args()
    world = World(args.tavlio, args.phone, args.desktop)
    try:
        world.start_desktop("1280x720")
        world.start_host()
        world.pair()
        result = subprocess.run([args.bench, "--port", str(world.port), "--identity",
                                 world.identity] + extra, env=world.env, timeout=600)
        if result.returncode != 0:
            print("bench_input_e2e exited %d" % result.returncode)
    except (Skip, Failure, subprocess.TimeoutExpired) as e:
        print("input end to end benchmark not run: %s" % e)
    finally:
        world.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
