#!/usr/bin/env python3
"""Checks the release archive that scripts/package.sh makes from a build.

    check_package.py --build <build dir> --probe <version_probe.exe>
                     [--launcher <program that starts another one>]

Under Wine (VEILMARK_WINE_DIR names the environment, scripts/wine-exec.sh
runs the programs): the archive is packed twice and must come out the same;
it holds exactly the two programs and the read-me; each program is a PE32+
GUI x86-64 image under 12 MB, without debug sections, link time or build
folder inside, with readable version information and the program icon;
unpacked into an empty folder, Veilmark.exe runs its smoke mode to exit 0
and veilmark-config.exe in its headless mode announces its address, answers
the page and ends on close. --launcher, when given, starts the settings
program (the way the test harnesses start it with a limited token).
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PROGRAMS = ("Veilmark.exe", "veilmark-config.exe")
ENTRIES = ["Veilmark.exe", "veilmark-config.exe", "README.txt"]
MAX_SIZE = 12 * 1024 * 1024

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_pe(data):
    """Machine, optional-header magic, subsystem, link time and section names."""
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, sections, stamp, symtab, symbols, opt_size = struct.unpack_from("<HHIIIH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    strings = symtab + symbols * 18 if symtab else None
    names = []
    for i in range(sections):
        raw = data[opt + opt_size + 40 * i: opt + opt_size + 40 * i + 8].rstrip(b"\0").decode("latin-1")
        if raw.startswith("/") and raw[1:].isdigit():
            if strings is None:
                names.append(raw)  # a long name with no string table left to read it
                continue
            start = strings + int(raw[1:])
            raw = data[start:data.index(b"\0", start)].decode("latin-1")
        names.append(raw)
    return machine, magic, subsystem, stamp, names


def check_image(path, forbidden):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) < MAX_SIZE, f"{name}: {len(data)} bytes, under 12 MB")
    try:
        machine, magic, subsystem, stamp, sections = read_pe(data)
    except (ValueError, struct.error) as e:
        check(False, f"{name}: a PE image ({e})")
        return
    check(machine == 0x8664 and magic == 0x20B, f"{name}: PE32+ x86-64")
    check(subsystem == 2, f"{name}: GUI subsystem")
    check(stamp == 0, f"{name}: no link time")
    debug = [s for s in sections if s.startswith(".debug") or s.startswith("/")]
    check(not debug, f"{name}: no debug sections ({', '.join(sections)})")
    for text in forbidden:
        check(text.encode() not in data, f"{name}: does not hold {text}")


def wine(args, env=None, timeout=60, **kwargs):
    source = os.environ["VEILMARK_SOURCE_DIR"]
    return subprocess.run(["bash", os.path.join(source, "scripts", "wine-exec.sh"), *args],
                          env={**os.environ, **(env or {})}, timeout=timeout, **kwargs)


def check_version(probe, path):
    name = os.path.basename(path)
    run = wine([probe, windows_path(path)], capture_output=True, text=True)
    fields = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
    check(run.returncode == 0, f"{name}: version information readable")
    check(fields.get("ProductName") == "Veilmark", f"{name}: product name ({fields.get('ProductName')})")
    check(fields.get("FileVersion") == "3.2.0.0" and fields.get("fixed") == "3.2.0.0",
          f"{name}: version 3.2.0 ({fields.get('FileVersion')}, {fields.get('fixed')})")
    check(fields.get("CompanyName") == "Oskvell", f"{name}: maker ({fields.get('CompanyName')})")
    check(bool(fields.get("FileDescription")), f"{name}: description ({fields.get('FileDescription')})")
    check(fields.get("OriginalFilename") == name, f"{name}: file name ({fields.get('OriginalFilename')})")
    check(fields.get("icon32512") == "yes", f"{name}: program icon")


class Page:
    """The settings program's page, spoken to as the page does."""

    def __init__(self, url):
        m = re.match(r"http://127\.0\.0\.1:(\d+)/\?t=(\S+)", url)
        if not m:
            raise ValueError(f"not an address of the program: {url!r}")
        self.port, self.token, self.cookie = int(m.group(1)), m.group(2), None

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)

    def get(self, target, headers=None):
        c = self.connect()
        c.request("GET", target, headers={**(headers or {}), **({"Cookie": self.cookie} if self.cookie else {})})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def exchange(self):
        r, _ = self.get(f"/?t={self.token}")
        cookie = r.getheader("Set-Cookie") or ""
        m = re.match(r"(vm_auth=[^;]+)", cookie)
        self.cookie = m.group(1) if m else None
        return self.cookie is not None

    def open_stream(self):
        c = self.connect()
        c.request("GET", "/api/events", headers={"X-Veilmark-Bridge": "1", "Cookie": self.cookie})
        r = c.getresponse()
        if r.status != 200:
            return None, None
        event = self.next_event(r)
        return (r, str(event[1]["stream"])) if event and event[0] == "hello" else (r, None)

    @staticmethod
    def next_event(stream):
        name = data = None
        while True:
            line = stream.fp.readline()
            if not line:
                return None
            line = line.decode().rstrip("\r\n")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
            elif line == "" and name:
                return name, data

    def post(self, sid, items):
        c = self.connect()
        c.request("POST", "/api/call", body=json.dumps(items),
                  headers={"Content-Type": "application/json", "X-Veilmark-Bridge": "1",
                           "X-Veilmark-Stream": sid, "Cookie": self.cookie})
        r = c.getresponse()
        r.read()
        c.close()
        return r.status


def check_settings_program(folder, launcher):
    url_file = os.path.join(folder, "url.txt")
    appdata = os.path.join(folder, "appdata")
    os.makedirs(appdata)
    env = {"VEILMARK_SHELL": "headless", "VEILMARK_SHELL_URL_FILE": windows_path(url_file),
           "APPDATA": windows_path(appdata)}
    program = os.path.join(folder, "veilmark-config.exe")
    args = [launcher, windows_path(program)] if launcher else [program]
    source = os.environ["VEILMARK_SOURCE_DIR"]
    child = subprocess.Popen(["bash", os.path.join(source, "scripts", "wine-exec.sh"), *args],
                             env={**os.environ, **env}, start_new_session=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        url = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and child.poll() is None and not url:
            if os.path.exists(url_file):
                m = re.search(r"http://127\.0\.0\.1:\d+/\?t=\S+", open(url_file, encoding="utf-8").read())
                url = m.group(0) if m else None
            time.sleep(0.1)
        if not check(url is not None, f"veilmark-config.exe: announces its address (exit {child.poll()})"):
            return
        page = Page(url)
        if not check(page.exchange(), "veilmark-config.exe: the launch token gives the page's cookie"):
            return
        r, body = page.get("/")
        check(r.status == 200 and b"<html" in body.lower(), f"veilmark-config.exe: serves the page ({r.status})")
        stream, sid = page.open_stream()
        if not check(sid is not None, "veilmark-config.exe: event stream says hello"):
            return
        check(page.post(sid, [{"id": 1, "cmd": "app_info", "args": {}}]) == 202, "veilmark-config.exe: takes a call")
        reply = None
        while True:
            event = page.next_event(stream)
            if event is None or (event[0] == "reply" and event[1].get("id") == 1):
                reply = event
                break
        answer = json.dumps(reply[1]) if reply else ""
        check('"3.2.0"' in answer, f"veilmark-config.exe: app_info answers version 3.2.0")
        try:
            page.post(sid, [{"id": 2, "window": "close", "args": {}}])
        except (OSError, http.client.HTTPException):
            pass  # it may end before its answer is sent
        try:
            code = child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"veilmark-config.exe: ends on close with exit code 0 ({code})")
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--launcher")
    args = parser.parse_args()
    source = os.environ["VEILMARK_SOURCE_DIR"]
    build = os.path.abspath(args.build)
    work = os.path.join(build, "release-check")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    archives = []
    for attempt in ("first", "second"):
        out = os.path.join(work, attempt)
        subprocess.run(["bash", os.path.join(source, "scripts", "package.sh"), "--from-build", build, "--out", out],
                       check=True, timeout=120)
        found = [f for f in os.listdir(out) if f.endswith(".zip")]
        archives.append(os.path.join(out, found[0]) if len(found) == 1 else None)
    if not check(all(archives), "one archive each time"):
        return 1
    check(os.path.basename(archives[0]) == "Veilmark-3.2.0-windows-x64.zip", f"named {os.path.basename(archives[0])}")
    with open(archives[0], "rb") as a, open(archives[1], "rb") as b:
        check(a.read() == b.read(), "packed twice, the same bytes")

    unpacked = os.path.join(work, "unpacked")
    os.makedirs(unpacked)
    with zipfile.ZipFile(archives[0]) as z:
        check(z.namelist() == ENTRIES, f"holds {', '.join(z.namelist())}")
        check(z.testzip() is None, "entries intact")
        z.extractall(unpacked)
    readme = open(os.path.join(unpacked, "README.txt"), "rb").read()
    check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "read-me has Windows line ends")

    forbidden = sorted({source, build, os.path.realpath(source), os.path.realpath(build)})
    for program in PROGRAMS:
        path = os.path.join(unpacked, program)
        check_image(path, forbidden)
        check_version(args.probe, path)

    smoke = wine([windows_path(os.path.join(unpacked, "Veilmark.exe")), "smoke", "3000"], timeout=90,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(smoke.returncode == 0, f"Veilmark.exe smoke 3000 exits 0 ({smoke.returncode})")

    check_settings_program(unpacked, args.launcher)

    if failures:
        print(f"release archive: {len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("release archive: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
