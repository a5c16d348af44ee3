#!/usr/bin/python3
"""The tray application's start and idle cost, against the headless host in the same run.

On an Xvfb of its own and a private session bus with a StatusNotifierWatcher: the time from
spawning `tavlio` until its tray item has registered and it listens, then the CPU it uses over
IDLE seconds with the panel closed; the same for `tavlio --headless` (start until it listens).
Goals: the tray application ready in under 1 s, idle CPU about 0 (under 0.5 % of a core).
Prints figures, never fails.

  run_tray_bench.py --tavlio BIN [--rounds N] [--idle S]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
sys.dont_write_bytecode = True
from e2e_support import Lines, private_env, stop_process  # noqa: E402

WATCHER = os.path.join(HERE, "..", "..", "tests", "e2e", "desktop", "sni_watcher.py")
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def start(env, argv, wait_tray, watcher):
    mark = watcher.mark()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = Lines(proc.stdout, "", 30)
    out.wait_for(r"listening on port")
    if wait_tray:
        watcher.wait_for(r"^registered ", start=mark)
    return proc, time.monotonic() - t0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavlio", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tavlio-tray-bench-")
    procs = []
    try:
        os.makedirs(os.path.join(root, "home"), mode=0o700)
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        env = private_env(os.path.join(root, "home"), os.path.join(root, "run"),
                          os.path.join(root, "no-bus"), xdg_under_home=True)
        env["QT_QUICK_BACKEND"] = "software"
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(wfd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(wfd)
        env["DISPLAY"] = ":" + os.read(rfd, 16).decode().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # Nothing to set up, so no onboarding window either: the panel closed is all there is.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                       env=env, capture_output=True, timeout=30)
        watcher = subprocess.Popen(["/usr/bin/python3", WATCHER], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(watcher)
        watched = Lines(watcher.stdout, "", 30)
        watched.wait_for(r"^ready$")

        results = {}
        for label, extra, tray in (("tray", [], True), ("headless", ["--headless"], False)):
            starts, idles = [], []
            for r in range(args.rounds):
                config = os.path.join(root, "config-%s-%d" % (label, r))
                proc, took = start(env, [args.tavlio] + extra + ["--port", "0", "--config-dir",
                                                                 config], tray, watched)
                before = cpu_seconds(proc.pid)
                time.sleep(args.idle)
                idles.append((cpu_seconds(proc.pid) - before) / args.idle * 100)
                starts.append(took)
                stop_process(proc)
            starts.sort()
            idles.sort()
            results[label] = (starts[len(starts) // 2], idles[len(idles) // 2])
            print("%-8s start p50 %.3f s (min %.3f, max %.3f)   idle CPU p50 %.2f %% of a core"
                  % (label, results[label][0], starts[0], starts[-1], results[label][1]))
        tray_start, tray_idle = results["tray"]
        head_start, head_idle = results["headless"]
        print("ratio tray/headless start %.2fx; tray start %.3f s (goal < 1 s)%s"
              % (tray_start / head_start, tray_start, "" if tray_start < 1 else " MISSED"))
        print("tray idle CPU %.2f %% against headless %.2f %% (goal < 0.5 %%)%s"
              % (tray_idle, head_idle, "" if tray_idle < 0.5 else " MISSED"))
    finally:
        for p in reversed(procs):
            if p.stdin:
                p.stdin.close()
            stop_process(p)
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
