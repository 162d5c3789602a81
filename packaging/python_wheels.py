#!/usr/bin/env python3
"""Writes the Python package's two wheels from the zip's staged files, after
they are stripped, so that a wheel's DLLs are the zip's byte for byte:

    python_wheels.py STAGE VERSION

STAGE is the zip's top folder as staged. Each wheel holds the package
(bindings/python/orvelo/) and the zip's LICENSE and THIRD-PARTY-NOTICES in
its .dist-info, with its DLLs in orvelo/bin/ and orvelo/sim/:
win32 from bin/ and sim/, win_amd64 from bin64/ and sim64/ (the 64-bit bridge,
its helper and the 32-bit library). They go to STAGE/bindings/python/. A
wheel is a zip with METADATA, WHEEL and RECORD; entries are sorted and carry
one time, so that two builds give the same bytes.
"""
import base64
import hashlib
import pathlib
import sys
import zipfile

TIME = (1980, 1, 1, 0, 0, 0)
# The command-line tool and the DLLs only it loads (its checksum's): the
# package drives the boards through ORVELO.dll alone.
TOOL_ONLY = ("orvelo.exe", "libgcrypt-20.dll", "libgpg-error-0.dll")
SUMMARY = "ORVELO USB data-acquisition boards from Python: boards, NumPy blocks, recordings"


def metadata(version):
    return "\n".join([
        "Metadata-Version: 2.1",
        "Name: orvelo",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        "License: MIT",
        "License-File: LICENSE",
        "License-File: THIRD-PARTY-NOTICES",
        "Requires-Python: >=3.8",
        "Requires-Dist: numpy",
        "",
        "Drives up to sixteen ORVELO boards through ORVELO.dll (in orvelo/bin/; the",
        "simulated boards in orvelo/sim/) and reads the orvelo tool's recordings.",
        "See user-guide.md in the zip.",
        "",
    ])


def wheel_text(tag):
    return "\n".join(["Wheel-Version: 1.0", "Generator: orvelo python_wheels.py", "Root-Is-Purelib: false",
                      f"Tag: {tag}", ""])


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(path, files):
    """files: {name in the wheel: bytes}; RECORD is added last."""
    dist_info = next(n.split("/")[0] for n in files if n.endswith(".dist-info/WHEEL"))
    record_name = f"{dist_info}/RECORD"
    names = sorted(files)
    record = "\n".join([record_line(n, files[n]) for n in names] + [f"{record_name},,", ""])
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name in names + [record_name]:
            info = zipfile.ZipInfo(name, TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            wheel.writestr(info, files[name] if name != record_name else record.encode())


def main(stage, version):
    stage = pathlib.Path(stage)
    package = stage / "bindings/python/orvelo"
    sources = {f"orvelo/{p.name}": p.read_bytes() for p in sorted(package.iterdir()) if p.is_file()}
    if "orvelo/__init__.py" not in sources:
        raise SystemExit(f"{package}: the package is not staged")
    for platform, bits in (("win32", ""), ("win_amd64", "64")):
        tag = f"py3-none-{platform}"
        dist_info = f"orvelo-{version}.dist-info"
        files = dict(sources)
        for kind in ("bin", "sim"):
            folder = stage / f"{kind}{bits}"
            for dll in sorted(folder.iterdir()):
                if dll.suffix.lower() in (".dll", ".exe") and dll.name.lower() not in TOOL_ONLY:
                    files[f"orvelo/{kind}/{dll.name}"] = dll.read_bytes()
        files[f"{dist_info}/METADATA"] = metadata(version).encode()
        files[f"{dist_info}/WHEEL"] = wheel_text(tag).encode()
        files[f"{dist_info}/top_level.txt"] = b"orvelo\n"
        # The DLLs ship with their licences, as from the zip.
        for notice in ("LICENSE", "THIRD-PARTY-NOTICES"):
            files[f"{dist_info}/{notice}"] = (stage / notice).read_bytes()
        write_wheel(stage / f"bindings/python/orvelo-{version}-{tag}.whl", files)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
