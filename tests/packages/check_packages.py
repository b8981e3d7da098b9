#!/usr/bin/env python3
"""Checks the release packages as a user would meet them: the .deb unpacked,
its program run on an example and its manual page rendered, lintian without
errors; the zip and the tarball holding the right images."""
import argparse
import glob
import gzip
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harborstub", "image"))
from macho_check import problems as macho_problems, slices as macho_slices  # noqa: E402



class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {what}")


# How each architecture's program runs here: its own, or under qemu.
RUNNERS = {"amd64": [], "arm64": ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]}


def check_deb(c, path, example, version, arch):
    info = subprocess.run(["dpkg-deb", "-f", path, "Architecture"], capture_output=True, text=True).stdout.strip()
    c.expect(info == arch, f"{os.path.basename(path)} is for {arch}, says {info!r}")
    listing = subprocess.run(["dpkg-deb", "-c", path], capture_output=True, text=True, check=True).stdout
    names = {line.split()[-1] for line in listing.splitlines()}
    for want in ("./usr/bin/subsetmax", "./usr/share/man/man1/subsetmax.1.gz",
                 "./usr/share/doc/subsetmax/copyright", "./usr/share/bash-completion/completions/subsetmax"):
        c.expect(want in names, f"{os.path.basename(path)} holds {want}")
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", path, root], check=True)
        run = subprocess.run(RUNNERS[arch] + [os.path.join(root, "usr/bin/subsetmax"), example], capture_output=True)
        c.expect(run.returncode == 0 and run.stdout == b"81\n", f"the packaged {arch} program gives 81, got {run!r}")
        page = gzip.decompress(open(os.path.join(root, "usr/share/man/man1/subsetmax.1.gz"), "rb").read())
        shown = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou"], input=page, capture_output=True)
        text = shown.stdout.decode("utf-8", "replace")
        c.expect(shown.returncode == 0 and not shown.stderr, f"the manual page renders cleanly: {shown.stderr!r}")
        for section in ("SYNOPSIS", "INPUT", "OPTIONS", "EXIT STATUS", "EXAMPLES", "--explain", "--exhaustive"):
            c.expect(section in text.replace("\u2010", "-"), f"the manual page covers {section}")
        first = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou"], input=page, capture_output=True)
        c.expect(f"subsetmax {version}" in first.stdout.decode("utf-8", "replace"),
                 f"the manual page is of version {version}")
        log = gzip.decompress(open(os.path.join(root, "usr/share/doc/subsetmax/changelog.gz"), "rb").read())
        c.expect(log.startswith(f"subsetmax ({version})".encode()), f"the changelog's last entry is {version}")
        copyright_text = open(os.path.join(root, "usr/share/doc/subsetmax/copyright")).read()
        c.expect("Permission is hereby granted" in copyright_text, "the copyright file holds the MIT license")
        completion = os.path.join(root, "usr/share/bash-completion/completions/subsetmax")
        if os.path.exists(completion):
            check = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "subsetmax", "cli", "check_completion.sh")
            done = subprocess.run([check, completion], capture_output=True, text=True)
            c.expect(done.returncode == 0, f"the packaged bash completion completes: {done.stdout}")
    lint = subprocess.run(["lintian", "--pedantic", "--tag-display-limit", "0", path], capture_output=True, text=True)
    errors = [line for line in lint.stdout.splitlines() if line.startswith(("E:", "W:"))]
    c.expect(not errors, f"lintian --pedantic reports no errors or warnings: {errors}")
    lint_page = subprocess.run(["mandoc", "-Tlint", "-Wstyle"], input=page, capture_output=True)
    c.expect(lint_page.returncode == 0 and not lint_page.stdout, f"mandoc -Tlint finds nothing: {lint_page.stdout!r}")


def check_zip(c, path, version):
    folder = f"subsetmax-{version}-win32/"
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        for want in ("subsetmax.exe", "README.txt", "LICENSE.txt"):
            c.expect(folder + want in names, f"{os.path.basename(path)} holds {want}")
        if folder + "subsetmax.exe" in names:
            exe = z.read(folder + "subsetmax.exe")
            pe = struct.unpack_from("<I", exe, 0x3C)[0]
            c.expect(exe[:2] == b"MZ" and exe[pe:pe + 4] == b"PE\0\0"
                     and struct.unpack_from("<H", exe, pe + 4)[0] == 0x14C,
                     "subsetmax.exe is an i386 PE image")
        if folder + "LICENSE.txt" in names:
            c.expect(b"MIT License" in z.read(folder + "LICENSE.txt"), "the zip names the MIT license")
        if folder + "README.txt" in names:
            readme = z.read(folder + "README.txt")
            c.expect(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "README.txt has Windows line ends")
            c.expect(b"Ctrl+Z, then Enter" in readme, "README.txt says how typed input ends")


def check_tarball(c, path, image, version):
    folder = f"harborstub-{version}-macos-universal/"
    with tarfile.open(path) as t:
        names = set(t.getnames())
        for want in ("harborstub", "LICENSE", "README.txt"):
            c.expect(folder + want in names, f"{os.path.basename(path)} holds {want}")
        if folder + "README.txt" in names:
            readme = t.extractfile(folder + "README.txt").read().decode()
            for words in ("Velta/macosx", "codesign -f -s", "com.apple.quarantine", "arm64", "x86_64"):
                c.expect(words in readme, f"the macOS README says {words}")
        if folder + "harborstub" in names:
            member = t.getmember(folder + "harborstub")
            data = t.extractfile(member).read()
            c.expect(data[:4] == b"\xca\xfe\xba\xbe", "harborstub is a universal Mach-O file")
            c.expect(sorted(n for n, _, _ in macho_slices(data)) == ["arm64", "x86_64"], "it holds x86_64 and arm64")
            c.expect(member.mode & 0o111 != 0, "harborstub is executable")
            c.expect(data == open(image, "rb").read(), "harborstub is the universal file as built")
            found = macho_problems(data)
            c.expect(not found, f"each image loads on the oldest macOS of its CPU: {found}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--packages", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--macos-image", required=True)
    ap.add_argument("--version", required=True, help="the version the packages must carry")
    args = ap.parse_args()
    version = args.version
    c = Checks()
    found = {kind: glob.glob(os.path.join(args.packages, pattern)) for kind, pattern in (
        ("deb", f"subsetmax_{version}_amd64.deb"), ("deb-arm64", f"subsetmax_{version}_arm64.deb"),
        ("zip", f"subsetmax-{version}-win32.zip"), ("tarball", f"harborstub-{version}-macos-universal.tar.gz"))}
    for kind, paths in found.items():
        c.expect(len(paths) == 1, f"one {kind} package in {args.packages}")
        for path in paths:  # with its checksum beside it, as CPack wrote it
            sums = path + ".sha256"
            digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
            c.expect(os.path.exists(sums) and open(sums).read().split()[0] == digest,
                     f"{os.path.basename(sums)} holds the package's SHA-256")
    if found["deb"]:
        check_deb(c, found["deb"][0], args.example, version, "amd64")
    if found["deb-arm64"]:
        check_deb(c, found["deb-arm64"][0], args.example, version, "arm64")
    if found["zip"]:
        check_zip(c, found["zip"][0], version)
    if found["tarball"]:
        check_tarball(c, found["tarball"][0], args.macos_image, version)
    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
