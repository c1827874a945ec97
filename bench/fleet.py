#!/usr/bin/env python3
"""Many sites from one machine: one `serve` process against one `watch` process per site.

Usage: bench/fleet.py BUILD [--sites N] [--seconds S] [--jobs J] [--delay MS] [--addresses A]
                      [--mode serve|watch|both]

A loopback nginx serves N sites (/s0001/ ... under one 127.0.0.1 port), each with a
plain-text sitemap long enough to keep it requesting at its pace for the whole window
(--addresses sets its length instead: with a short list each site runs once and then waits
for its next day, as a small site between its runs).
Then, one after the other:

  run    one site's `run` of 200 addresses: CPU per request, the reference;
  serve  `serve --jobs J` over N site files for S seconds;
  watch  N `watch` processes, one per site, for S seconds.

For each: requests the server logged in the window, CPU time of the program's
processes (utime + stime from /proc, read just before SIGTERM), CPU per request and
its ratio to `run`'s, peak RSS (serve: VmHWM; watch: the largest sum of the
processes' RSS and of their PSS seen by the sampler), and the most threads seen.
For serve also its resident memory by kind of mapping at the end of the window
(thread stacks, malloc's arenas, the main heap, mapped files, the rest) and its
resident memory five seconds after its start.
`serve` runs with the environment its systemd unit gives it (the unit's
Environment= lines, dist/systemd/cache-rebuilder-serve.service.in); --bare runs it
without.
Every server and program is started here, on 127.0.0.1, and stopped by its PID.
Needs python3, nginx (scripts/deps.sh installs it) and a built cache-rebuilder.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK  # utime, stime


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return out


def proc_pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def unit_environment():
    """The Environment= settings of the serve unit, as a dict."""
    unit = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist", "systemd",
                        "cache-rebuilder-serve.service.in")
    env = {}
    with open(unit) as f:
        for line in f:
            if line.startswith("Environment="):
                key, _, value = line[len("Environment="):].strip().partition("=")
                env[key] = value
    return env


def memory_by_mapping(pid):
    """Resident kB by kind of mapping: thread stacks (the 8 MB mappings
    pthread makes), malloc's arenas (mappings aligned to the arenas' 64 MB),
    the main heap, mapped files and the rest."""
    kinds = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    name = head[5] if len(head) > 5 else ""
                    if name == "[heap]":
                        kind = "main heap"
                    elif name.startswith("/"):
                        kind = "files"
                    elif name:
                        kind = "other"
                    elif hi - lo == 8 << 20:
                        kind = "thread stacks"
                    elif lo % (64 << 20) == 0:
                        kind = "arenas"
                    else:
                        kind = "other"
                elif line.startswith("Rss:"):
                    kinds[kind] = kinds.get(kind, 0) + int(head[1])
    except OSError:
        pass
    return kinds


def log_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


class Site:
    def __init__(self, root, sites, per_site):
        self.root = root
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        www = os.path.join(root, "www")
        for i in range(1, sites + 1):
            d = os.path.join(www, f"s{i:04d}")
            os.makedirs(d)
            with open(os.path.join(d, "sitemap.txt"), "w") as f:
                for j in range(1, per_site + 1):
                    f.write(f"{self.base}/s{i:04d}/p{j}.html\n")
        self.log = os.path.join(root, "access.log")
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 4;
worker_rlimit_nofile 65536;
pid {root}/nginx.pid;
error_log {root}/error.log;
daemon off;
events {{ worker_connections 16384; }}
http {{
  access_log {self.log} combined buffer=256k flush=1s;
  client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
  server {{
    listen 127.0.0.1:{self.port} backlog=8192;
    root {www};
    location ~ \\.html$ {{ default_type text/html; return 200 "<html><head><meta charset=gbk></head><body>page</body></html>"; }}
  }}
}}
""")
        os.makedirs(os.path.join(root, "tmp"))
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", root],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def measure(pids, seconds, site, sample_every=1.0, early=None):
    """Samples the processes for `seconds`; returns requests, cpu, peaks.
    `early`, a list, gets the first process's RSS (kB) at 5 s."""
    start_lines = log_lines(site.log)
    started = time.monotonic()
    start_cpu = sum(proc_cpu(p) for p in pids)
    peak_rss = peak_pss = peak_threads = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rss = pss = threads = 0
        for p in pids:
            try:
                st = proc_status(p)
            except OSError:
                continue
            rss += int(st.get("VmRSS", "0 kB").split()[0])
            threads += int(st.get("Threads", "0"))
            if len(pids) > 1:
                pss += proc_pss_kb(p)
        peak_rss, peak_threads = max(peak_rss, rss), max(peak_threads, threads)
        peak_pss = max(peak_pss, pss)
        if early is not None and not early and time.monotonic() - started >= 3:
            early.append(rss)
        time.sleep(sample_every)
    cpu = sum(proc_cpu(p) for p in pids) - start_cpu
    time.sleep(1.2)  # nginx flushes its log buffer every second
    requests = log_lines(site.log) - start_lines
    hwm = 0
    if len(pids) == 1:
        hwm = int(proc_status(pids[0]).get("VmHWM", "0 kB").split()[0])
    return requests, cpu, peak_rss, peak_pss, peak_threads, hwm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sites", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--jobs", type=int, default=0, help="serve --jobs (default: the site count)")
    ap.add_argument("--delay", type=int, default=300)
    ap.add_argument("--addresses", type=int, default=0,
                    help="addresses per sitemap (default: enough for the window)")
    ap.add_argument("--mode", default="both", choices=["serve", "watch", "both"])
    ap.add_argument("--bare", action="store_true",
                    help="run serve without its unit's Environment= settings")
    a = ap.parse_args()
    exe = os.path.realpath(os.path.join(a.build, "cache-rebuilder"))
    jobs = a.jobs or a.sites
    per_site = a.addresses or max(200, a.seconds * 1000 // a.delay + 50)
    root = tempfile.mkdtemp(prefix="cr-fleet.")
    os.chmod(root, 0o755)  # nginx's workers read the site as another user
    site = Site(root, a.sites, per_site)
    rows = []
    notes = []
    try:
        # The reference: one site's run of 200 addresses, the whole process.
        ref_settings = os.path.join(root, "ref.ini")
        t0 = log_lines(site.log)
        r = subprocess.Popen([exe, "run", "-q", "--settings", ref_settings, "--all",
                              "--site", f"{site.base}/s0001/", "--delay", str(a.delay),
                              "--pages", "1", "--limit", "200", "--allow-failures"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(r.pid, 0)
        time.sleep(1.2)
        ref_req = log_lines(site.log) - t0
        ref_cpu = ru.ru_utime + ru.ru_stime
        ref_per = ref_cpu / max(ref_req, 1)
        rows.append(("run, one site, 200 addresses", ref_req, ref_cpu, ref_per, 1.0,
                     ru.ru_maxrss, 0, 0))

        if a.mode in ("serve", "both"):
            sites_dir = os.path.join(root, "sites.d")
            state = os.path.join(root, "state")
            os.makedirs(sites_dir)
            os.makedirs(state)
            for i in range(1, a.sites + 1):
                with open(os.path.join(sites_dir, f"s{i:04d}.toml"), "w") as f:
                    f.write(f'site = "{site.base}/s{i:04d}/"\ndelay = {a.delay}\npages = 1\n'
                            f'mode = "all"\n[[schedule]]\nmode = "all"\nevery = "1d"\n')
            env = dict(os.environ)
            unit_env = {} if a.bare else unit_environment()
            env.update(unit_env)
            p = subprocess.Popen([exe, "serve", "--sites", sites_dir, "--state", state,
                                  "--jobs", str(jobs)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "serve.err"), "w"))
            time.sleep(2)
            early = []
            req, cpu, rss, _, threads, hwm = measure([p.pid], a.seconds, site, early=early)
            kinds = memory_by_mapping(p.pid)
            t = time.monotonic()
            p.send_signal(signal.SIGTERM)
            rc = p.wait()
            stop_s = time.monotonic() - t
            rows.append((f"serve --jobs {jobs}, {a.sites} sites (exit {rc}, SIGTERM to exit {stop_s:.2f} s)",
                         req, cpu, cpu / max(req, 1), (cpu / max(req, 1)) / ref_per, hwm, 0, threads))
            notes.append("serve environment: " + (" ".join(f"{k}={v}" for k, v in unit_env.items())
                                                  or "none"))
            notes.append(f"serve RSS 5 s after its start: {early[0] / 1024 if early else float('nan'):.1f} MB; "
                         "at the end of the window by mapping: " +
                         ", ".join(f"{k} {v / 1024:.1f} MB" for k, v in
                                   sorted(kinds.items(), key=lambda kv: -kv[1])))

        if a.mode in ("watch", "both"):
            procs = []
            for i in range(1, a.sites + 1):
                procs.append(subprocess.Popen(
                    [exe, "watch", "-q", "--settings", os.path.join(root, f"w{i:04d}.ini"), "--all",
                     "--site", f"{site.base}/s{i:04d}/", "--delay", str(a.delay), "--pages", "1"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(2)
            req, cpu, rss, pss, threads, _ = measure([q.pid for q in procs], a.seconds, site, 5.0)
            for q in procs:
                q.send_signal(signal.SIGTERM)
            for q in procs:
                q.wait()
            rows.append((f"{a.sites} watch processes", req, cpu, cpu / max(req, 1),
                         (cpu / max(req, 1)) / ref_per, rss, pss, threads))
    finally:
        site.stop()
    print(f"fleet: {a.sites} sites, {a.seconds} s window, {a.delay} ms pause, "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}")
    print("| Measure | requests | CPU s | CPU ms/request | ratio to run | peak RSS MB | peak PSS MB | threads |")
    print("|---|---|---|---|---|---|---|---|")
    for name, req, cpu, per, ratio, rss_kb, pss_kb, threads in rows:
        print(f"| {name} | {req} | {cpu:.2f} | {per * 1000:.4f} | {ratio:.2f}x | "
              f"{rss_kb / 1024:.1f} | {pss_kb / 1024 if pss_kb else float('nan'):.1f} | {threads} |")
    for note in notes:
        print(note)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
