#!/usr/bin/python3
"""A first upload of COUNT cards (10000) by `velmora sync` and by vdirsyncer at the same time, each against
a private Radicale of its own (scripts/davstack: separate storage and ports, the same TLS and config),
each client pinned with its server to its own cores so the two runs do not compete. An upload of 10,000
cards takes Radicale about 25 minutes, so running the two one after the other would not fit a session.

Prints, per client, the wall time, its own CPU (user+sys) and its peak memory.

  bench/bench_carddav_first_up.py BUILD_DIR WORK_DIR

Environment: COUNT (10000), VELMORA_CORES (2-5), VDIRSYNCER_CORES (6-9).
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_carddav as bench  # noqa: E402

CORES = {"velmora": os.environ.get("VELMORA_CORES", "2-5"), "vdirsyncer": os.environ.get("VDIRSYNCER_CORES", "6-9")}


def server(work, side):
    """A private Radicale for one side, started under that side's cores (its processes keep them)."""
    stack = os.path.join(work, "stack-" + side)
    subprocess.run(["taskset", "-c", CORES[side], "/usr/bin/python3", os.path.join(bench.ROOT, "scripts", "davstack"),
                    "start", stack], check=True, stdout=subprocess.DEVNULL, timeout=120)
    env = bench.read_env(os.path.join(stack, "env"))
    user = env["VELMORA_DAV_USER"]
    dav = bench.Dav("Radicale (%s)" % side, env["VELMORA_DAV_URL"], "%s/%s/" % (env["VELMORA_DAV_URL"], user), user,
                    env["VELMORA_DAV_PASSWORD"], os.path.join(stack, "collections", "collection-root", user),
                    env["VELMORA_DAV_CA_FILE"])
    return stack, dav


def main(build, work):
    velmora = os.path.join(build, "bin", "velmora")
    stacks = []
    try:
        commands = {}
        for index, side in enumerate(("velmora", "vdirsyncer")):
            stack, dav = server(work, side)
            stacks.append(stack)
            book = dav.book(side)
            # prepare() makes both clients; each side keeps the one it runs against its own server.
            (sync, venv), (vsync, denv) = bench.prepare(dav, velmora, os.path.join(work, side), book, book)
            commands[side] = (dav, book, (sync, venv) if index == 0 else (vsync, denv))
        with ThreadPoolExecutor(2) as pool:
            runs = {side: pool.submit(bench.timed, ["taskset", "-c", CORES[side]] + args, env,
                                      trace=side == "velmora", may_fail=side == "vdirsyncer")
                    for side, (_, _, (args, env)) in commands.items()}
            results = {side: future.result()[0] for side, future in runs.items()}
        print("| first upload (%d cards, Radicale) | wall | CPU (user+sys) | peak memory | requests | cards on the "
              "server |" % bench.COUNT)
        print("|---|---|---|---|---|---|")
        for side, run in results.items():
            dav, book, _ = commands[side]
            failed = " (failed)" if run.failed else ""
            print("| %s%s | %.1f s | %.2f s | %.0f MB | %s | %d |"
                  % (side, failed, run.seconds, run.cpu, run.mb, run.requests if side == "velmora" else "",
                     len(dav.etags(book))), flush=True)
    finally:
        for stack in stacks:
            subprocess.run(["/usr/bin/python3", os.path.join(bench.ROOT, "scripts", "davstack"), "stop", stack],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
