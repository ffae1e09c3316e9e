#!/usr/bin/env python3
"""A fleet of update-client hosts behind a delivery cache, on real web servers.

Starts nginx as the origin and a second nginx with proxy_cache in front of it (free loopback ports,
a prefix of their own each, stopped by process id), seeds HOSTS install folders and runs them, up to
PARALLEL at a time, through the cache twice, publishing a new release on the origin when half of the
first round is done. Each scenario reports the outcomes, the origin's share of the requests, the bytes
each host moved and the fleet's time, and checks what it promises:

  snapshot        a snapshot tree behind a cache that keeps what the origin lets it keep: every host
                  ends on the new release within two runs, none installs a mix or fails, and the cache
                  absorbs at least 90% of the requests for files of release folders;
  stale-snapshot  the same tree behind a cache that keeps everything for an hour and never revalidates:
                  it converges too, since only the root manifest changes and the origin forbids keeping it;
  stale-plain     a plain tree (published in place) behind that cache: no host installs a mix; how many
                  reach the new release is reported, not promised.

Usage: fleet.py --build BUILD [--hosts 200] [--parallel 50] [--scenario NAME ...] [--work DIR]
Exit 0 when every check holds, 1 when one fails, 77 when nginx is not installed.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PUBLISHED = ["2026-12-01 08:00:00", "2026-12-01 09:00:00"]  # fixed, so a scratch copy gives equal bytes
EXPIRES = "2036-01-01 00:00:00"
ENGINE_FILES = 12          # definition files of the main stream, one engine file each
ENGINE_SIZE = 32 * 1024    # bytes of each engine file
CHANGED = 3                # engine files the second release changes
ALLOWED = {0: "applied", 4: "nothing-to-do", 7: "deferred", 8: "stale-server"}
SCENARIOS = {
    # name: (snapshot tree, cache keeps everything an hour without revalidating)
    "snapshot": (True, False),
    "stale-snapshot": (True, True),
    "stale-plain": (False, True),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def engine_bytes(i, release):
    """Incompressible content of engine file i as of the release (the first CHANGED change in release 2)."""
    seed = f"engine {i} release {release if (release == 2 and i < CHANGED) else 1}".encode()
    out = bytearray()
    block = seed
    while len(out) < ENGINE_SIZE:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:ENGINE_SIZE])


def manifest_json(release):
    """The publisher's manifest of a release: the main stream's revision and dates move with it."""
    files = ",\n".join(
        f'{{"name": "vd{i:04d}.def", "from": "12.00", "to": "12.09", '
        f'"date": "2026-12-{10 + release} 10:{i:02d}:00", "engine_files": ["e{i:04d}.vdb"]}}'
        for i in range(ENGINE_FILES))
    return ('{"layout": "folders", "product": {"version": "12.05", "date": "2026-11-01 08:00:00"},\n'
            '"streams": [{"id": 2, "type": 2, "folder": "defs/main", "connection": true, '
            f'"revision": {release + 3}, "source": "engine", "files": [\n{files}]}}],\n'
            '"incremental": {"revision": 1, "source": "extra", "files": [{"name": "iu202612_weekly.dat", '
            '"kind": "i", "date": "2026-12-04 12:00:00", "engine_files": ["vinc.vdb"]}]},\n'
            '"outbreak": {"source": "extra/outbreak.txt"}}\n')


class Fleet:
    def __init__(self, args, work):
        self.build = os.path.abspath(args.build)
        self.publish_prog = os.path.join(self.build, "tools", "update-publish")
        self.client_prog = os.path.join(self.build, "tools", "update-client")
        self.modules = os.path.join(self.build, "modules")
        self.work = work
        self.hosts = args.hosts
        self.parallel = args.parallel
        self.servers = []  # nginx processes to stop

    # --- trees -------------------------------------------------------------------------------------
    def write_sources(self, folder, release):
        os.makedirs(os.path.join(folder, "engine"), exist_ok=True)
        os.makedirs(os.path.join(folder, "extra"), exist_ok=True)
        for i in range(ENGINE_FILES):
            with open(os.path.join(folder, "engine", f"e{i:04d}.vdb"), "wb") as f:
                f.write(engine_bytes(i, release))
        with open(os.path.join(folder, "extra", "vinc.vdb"), "w") as f:
            f.write("incremental signatures\n")
        with open(os.path.join(folder, "extra", "outbreak.txt"), "w") as f:
            f.write("no outbreak\n")
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            f.write(manifest_json(release))

    def publish(self, tree, release, snapshot, seed=None):
        src = os.path.join(self.work, f"sources{release}")
        if not os.path.isdir(src):
            self.write_sources(src, release)
        cmd = [self.publish_prog, "-m", os.path.join(src, "manifest.json"), "-o", tree,
               "--key", os.path.join(self.work, "secret.key"), "--release", str(release),
               "--published", PUBLISHED[release - 1], "--expires", EXPIRES]
        if snapshot:
            cmd.append("--snapshots")
        if seed:
            cmd += ["--install", seed, "--modules", self.modules]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, cwd=src)

    def client(self, host, server):
        """One run of the client of a host; (exit code, bytes fetched, its standard error)."""
        h = os.path.join(self.work, "hosts", str(host)) if isinstance(host, int) else host
        cmd = [self.client_prog, "run", "-i", os.path.join(h, "install"), "-d", os.path.join(h, "download"),
               "-s", server, "--state", os.path.join(h, "state"), "--key", os.path.join(self.work, "public.key"),
               "--backoff-ms", "200"]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        fetched = sum(int(n) for n in re.findall(r"^fetched \S+ \((\d+) bytes\)$", p.stderr, re.M))
        return p.returncode, fetched, p.stdout

    def new_host(self, path, seed):
        os.makedirs(path)
        shutil.copytree(seed, os.path.join(path, "install"), symlinks=True)
        os.makedirs(os.path.join(path, "download"), mode=0o700)

    def references(self, snapshot, seed):
        """The installed files of release 1 and of release 2, each from a direct run against a scratch tree."""
        scratch = os.path.join(self.work, "scratch")
        refs = []
        for release in (1, 2):
            self.publish(scratch, release, snapshot)
            host = os.path.join(self.work, f"reference{release}")
            self.new_host(host, seed)
            code, _, text = self.client(host, scratch)
            if code != 0:
                raise RuntimeError(f"the reference update of release {release} failed ({code}):\n{text}")
            refs.append(installed_set(os.path.join(host, "install")))
        shutil.rmtree(scratch)
        return refs

    # --- web servers -------------------------------------------------------------------------------
    def start_nginx(self, name, server_block):
        prefix = os.path.join(self.work, name)
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        user = "user root;\n" if os.geteuid() == 0 else ""  # workers must read the trees in a private folder
        conf = (f"worker_processes 2;\n{user}error_log {prefix}/logs/error.log;\npid {prefix}/logs/nginx.pid;\n"
                "events { worker_connections 1024; }\nhttp {\n"
                "log_format fleet '$request_uri $status $body_bytes_sent $upstream_cache_status';\n"
                f"access_log {prefix}/logs/access.log fleet;\n"
                f"client_body_temp_path {prefix}/tmp; proxy_temp_path {prefix}/tmp;\n"
                f"fastcgi_temp_path {prefix}/tmp; uwsgi_temp_path {prefix}/tmp; scgi_temp_path {prefix}/tmp;\n"
                f"{server_block}\n}}\n")
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write(conf)
        proc = subprocess.Popen(["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"),
                                 "-g", "daemon off;"], stderr=subprocess.DEVNULL)
        self.servers.append(proc)
        return proc, os.path.join(prefix, "logs", "access.log")

    def start_origin(self, root):
        port = free_port()
        # The root manifest and signature are the only mutable files of a snapshot tree; everything
        # under releases/ names its release and never changes. A plain tree's files carry no header.
        block = (f"server {{ listen 127.0.0.1:{port}; root {root};\n"
                 ' location = /manifest.json { add_header Cache-Control "no-cache"; }\n'
                 ' location = /manifest.sig { add_header Cache-Control "no-cache"; }\n'
                 ' location /releases/ { add_header Cache-Control "public, max-age=31536000, immutable"; }\n}')
        _, log = self.start_nginx("origin", block)
        wait_port(port)
        return port, log

    def start_cache(self, origin_port, stale):
        port = free_port()
        cache = os.path.join(self.work, "cache", "objects")
        if stale:
            # Keeps every answer an hour and never revalidates: after a publish it serves old objects.
            policy = "proxy_cache_valid 200 404 1h;"
        else:
            # Keeps what the origin allows, revalidates expired objects and lets a client's explicit
            # request for revalidation through.
            policy = ("proxy_cache_valid 200 1m; proxy_cache_valid 404 1s; proxy_cache_revalidate on;\n"
                      " proxy_cache_bypass $http_cache_control $http_pragma;")
        block = (f"proxy_cache_path {cache} levels=1:2 keys_zone=fleet:10m max_size=1g inactive=2h "
                 "use_temp_path=off;\n"
                 f"server {{ listen 127.0.0.1:{port};\n location / {{ proxy_pass http://127.0.0.1:{origin_port};\n"
                 " proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
                 f" proxy_cache fleet; proxy_cache_lock on; {policy}\n }}\n}}")
        _, log = self.start_nginx("cache", block)
        wait_port(port)
        return port, log

    def stop_servers(self):
        for proc in self.servers:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.servers = []

    # --- one scenario ------------------------------------------------------------------------------
    def run_scenario(self, name):
        snapshot, stale = SCENARIOS[name]
        self.work = os.path.join(self.base, name)
        os.makedirs(self.work)
        subprocess.run([self.publish_prog, "keygen", "--secret", os.path.join(self.work, "secret.key"),
                        "--public", os.path.join(self.work, "public.key")], check=True, stdout=subprocess.DEVNULL)
        origin = os.path.join(self.work, "origin-tree")
        seed = os.path.join(self.work, "seed")
        self.publish(origin, 1, snapshot, seed)
        refs = [installed_set(seed)] + self.references(snapshot, seed)  # not updated, release 1, release 2
        for host in range(self.hosts):
            self.new_host(os.path.join(self.work, "hosts", str(host)), seed)
        try:
            origin_port, origin_log = self.start_origin(origin)
            cache_port, cache_log = self.start_cache(origin_port, stale)
            url = f"http://127.0.0.1:{cache_port}"
            t0 = time.monotonic()
            rounds = [self.round(url, origin, snapshot, publish_midway=True), self.round(url, origin, snapshot)]
            seconds = time.monotonic() - t0
        finally:
            self.stop_servers()
        return self.judge(name, rounds, refs, origin_log, cache_log, seconds)

    def round(self, url, origin, snapshot, publish_midway=False):
        done = [0]
        lock = threading.Lock()

        def one(host):
            result = self.client(host, url)
            with lock:
                done[0] += 1
                if publish_midway and done[0] == self.hosts // 2:
                    self.publish(origin, 2, snapshot)  # under the lock: the other half waits for it
            return result

        with concurrent.futures.ThreadPoolExecutor(self.parallel) as pool:
            return list(pool.map(one, range(self.hosts)))

    def judge(self, name, rounds, refs, origin_log, cache_log, seconds):
        snapshot, stale = SCENARIOS[name]
        checks = []
        finals = [installed_set(os.path.join(self.work, "hosts", str(h), "install")) for h in range(self.hosts)]
        on_new = sum(1 for f in finals if f == refs[2])
        mixed = sum(1 for f in finals if f not in refs)
        failures = [(r + 1, h, code, text) for r, results in enumerate(rounds)
                    for h, (code, _, text) in enumerate(results) if code not in ALLOWED]
        origin_files, origin_roots = count_requests(origin_log)
        cache_files, cache_roots = count_requests(cache_log)
        moved = [sum(results[h][1] for results in rounds) for h in range(self.hosts)]
        print(f"== {name}: {self.hosts} hosts, {self.parallel} at a time, "
              f"{'snapshot' if snapshot else 'plain'} tree, {'stale' if stale else 'revalidating'} cache")
        for r, results in enumerate(rounds):
            tally = {}
            for code, _, _ in results:
                key = ALLOWED.get(code, f"exit {code}")
                tally[key] = tally.get(key, 0) + 1
            print(f"   run {r + 1}: " + ", ".join(f"{v} {k}" for k, v in sorted(tally.items())))
        print(f"   on the new release after two runs: {on_new} of {self.hosts}; a mix of releases installed: {mixed}")
        share = 100.0 * (1 - origin_files / cache_files) if cache_files else 0.0
        print(f"   origin: {origin_files} file requests of {cache_files} at the cache ({share:.1f}% absorbed), "
              f"{origin_roots} root-manifest requests of {cache_roots}")
        print(f"   bytes moved by a host in two runs: min {min(moved)}, median {sorted(moved)[len(moved) // 2]}, "
              f"max {max(moved)}; fleet time {seconds:.1f} s")
        checks.append(("no host installs a mix of releases", mixed == 0))
        if snapshot:
            checks.append(("every host on the new release within two runs", on_new == self.hosts))
            checks.append(("no failure but nothing to do, deferred or stale", not failures))
        if snapshot and not stale:
            checks.append(("the cache absorbs at least 90% of file requests", share >= 90.0))
        for r, h, code, text in failures[:3]:
            print(f"   run {r}, host {h}: exit {code}: {text.strip()}")
        ok = True
        for what, held in checks:
            print(f"   {'ok  ' if held else 'FAIL'} {what}")
            ok = ok and held
        return ok


def installed_set(folder):
    """Name to SHA-256 of the install folder's own files (the backup folder apart)."""
    out = {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                out[entry] = hashlib.sha256(f.read()).hexdigest()
    return out


def count_requests(log):
    """(requests for files other than the root manifest and signature, requests for those two)."""
    files = roots = 0
    with open(log) as f:
        for line in f:
            uri = line.split(" ", 1)[0]
            if uri in ("/manifest.json", "/manifest.sig"):
                roots += 1
            else:
                files += 1
    return files, roots


def wait_port(port):
    for _ in range(100):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nginx did not listen on port {port}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build folder holding tools/ and modules/")
    ap.add_argument("--hosts", type=int, default=200)
    ap.add_argument("--parallel", type=int, default=50)
    ap.add_argument("--scenario", action="append", choices=sorted(SCENARIOS), help="default: all")
    ap.add_argument("--work", help="keep the trees, hosts and logs in this new folder")
    args = ap.parse_args()
    if shutil.which("nginx") is None:
        print("fleet: nginx is not installed; skipped")
        return 77
    base = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="fleet-")
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)  # started as root, the client fetches from a folder as its unprivileged user
    fleet = Fleet(args, base)
    fleet.base = base
    ok = True
    try:
        for name in args.scenario or list(SCENARIOS):
            ok = fleet.run_scenario(name) and ok
    finally:
        fleet.stop_servers()
        if not args.work:
            shutil.rmtree(base, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
