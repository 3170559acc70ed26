"""Throughput of quorvantis.areas() by number of threads, on the tests' mixed batch.

    PYTHONPATH=build/python python3 python/bench/bench_areas.py [--count 6000]
        [--repetitions 5] [--jobs 1,2,4,8,default]

Prints, per jobs value ("default": areas() without jobs), the median wall time of the
repetitions and the strings per second, and the speed-up over the first jobs value; then
for a batch of 10 strings, areas() by default against area() in a loop. Each batch opens one workspace per extra thread,
so the time includes those openings. Runs in a fresh workspace in a temporary directory.
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import quorvantis  # noqa: E402
from test_batch import mixed_batch  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=6000, help="strings per batch")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--jobs", default="1,2,4,8", help="comma-separated thread counts")
    options = parser.parse_args()
    jobs_values = [None if j == "default" else int(j) for j in options.jobs.split(",")]

    with tempfile.TemporaryDirectory() as directory:
        quorvantis.init_workspace(directory)
        os.environ["QUORVANTIS_WORKSPACE"] = directory
        quorvantis.set_message_handler(lambda message: None)  # the batch has unclosed figures
        strings, _, _ = mixed_batch(options.count)
        reference = quorvantis.areas(strings, jobs=1)  # also opens this thread's workspace

        print(f"{len(strings)} strings, median of {options.repetitions}, "
              f"{len(os.sched_getaffinity(0))} CPUs")
        print(f"{'jobs':>7} {'seconds':>9} {'strings/s':>11} {'speed-up':>9}")
        first = None
        for jobs in jobs_values:
            seconds = []
            for _ in range(options.repetitions):
                start = time.perf_counter()
                result = (quorvantis.areas(strings) if jobs is None else
                          quorvantis.areas(strings, jobs=jobs))
                seconds.append(time.perf_counter() - start)
                if result != reference:
                    sys.exit(f"jobs={jobs} gave other areas than jobs=1")
            median = statistics.median(seconds)
            first = first or median
            name = "default" if jobs is None else str(jobs)
            print(f"{name:>7} {median:>9.4f} {len(strings) / median:>11.0f} {first / median:>9.2f}")

        small = strings[:10]
        for name, run in (("areas(10 strings)", lambda: quorvantis.areas(small)),
                          ("area() x 10", lambda: [quorvantis.area(s) for s in small])):
            seconds = []
            for _ in range(max(options.repetitions, 20)):
                start = time.perf_counter()
                run()
                seconds.append(time.perf_counter() - start)
            print(f"{name}: {statistics.median(seconds) * 1000:.3f} ms")


if __name__ == "__main__":
    main()
