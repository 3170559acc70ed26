"""Requests per second of `quorvantis serve` for POST /api/area with the worked example, with
1 and 8 workers, beside the tool's own rates on the same string: one `quorvantis area STRING`
per answer, and the in-process rate of `quorvantis area --file` over many lines.

Usage: python3 bench/serve_bench.py build/bin/quorvantis [SECONDS]
Clients are processes (one keep-alive connection each), as many as the server has workers,
so the client's interpreter lock does not cap the rate; they run on the same machine.
"""
import http.client
import multiprocessing
import re
import subprocess
import sys
import tempfile
import time

SQUARE = ("1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
          "4,3401000.00,38500000.00,0,0,0,1,")
BODY = (SQUARE + "\n").encode()
ANSWER = b'{"area_km2":1.0,"line":1}\n'


def client(port, seconds, lines, queue):
    body = BODY * lines
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    done = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        connection.request("POST", "/api/area", body, {"Content-Type": "text/plain"})
        response = connection.getresponse()
        answer = response.read()
        if response.status != 200 or not answer.startswith(ANSWER):
            raise RuntimeError(f"wrong answer {response.status}: {answer[:100]!r}")
        done += 1
    connection.close()
    queue.put(done)


def serve_rate(qv, jobs, seconds, lines=1):
    server = subprocess.Popen([qv, "serve", "--port", "0", "--jobs", str(jobs)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(re.search(rb":([0-9]+)/", server.stdout.readline()).group(1))
        queue = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=client, args=(port, seconds, lines, queue))
                   for _ in range(jobs)]
        for c in clients:
            c.start()
        total = sum(queue.get() for _ in clients)
        for c in clients:
            c.join()
        return total / seconds
    finally:
        server.terminate()
        server.wait()


def cli_invocation_rate(qv, seconds):
    done, start = 0, time.monotonic()
    while time.monotonic() - start < seconds:
        subprocess.run([qv, "area", SQUARE], check=True, stdout=subprocess.DEVNULL)
        done += 1
    return done / (time.monotonic() - start)


def cli_line_rate(qv, jobs, lines=200000):
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write((SQUARE + "\n") * lines)
        f.flush()
        start = time.monotonic()
        subprocess.run([qv, "area", "--jobs", str(jobs), "--file", f.name], check=True,
                       stdout=subprocess.DEVNULL)
        return lines / (time.monotonic() - start)


def main():
    qv = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f"tool, one process per answer: {cli_invocation_rate(qv, seconds):,.0f} answers/s")
    for jobs in (1, 8):
        print(f"tool --jobs {jobs} --file (200 000 lines): {cli_line_rate(qv, jobs):,.0f} lines/s")
        print(f"serve --jobs {jobs}, {jobs} clients, 1 string per request: "
              f"{serve_rate(qv, jobs, seconds):,.0f} requests/s")
        print(f"serve --jobs {jobs}, {jobs} clients, 1000 strings per request: "
              f"{serve_rate(qv, jobs, seconds, 1000) * 1000:,.0f} lines/s")


if __name__ == "__main__":
    main()
