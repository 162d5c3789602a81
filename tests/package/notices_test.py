"""THIRD-PARTY-NOTICES quotes the Debian copyright files of the components
linked into the zip's binaries, and the licence files of the npm packages
built in: each quoted block must still be, byte for byte, in the file it
names on this machine (an npm package's under the source folder), and every
component the notice's table names must have its quote.

    notices_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
text = (source / "THIRD-PARTY-NOTICES").read_text()
failures = []
quotes = re.findall(r"^==== quoted exactly from (\S+) \(Debian (\S+) [^)]*\) ====\n(.*?)\n==== end of quote ====$",
                    text, re.M | re.S)
if len(quotes) + text.count("(npm ") != text.count("==== quoted exactly from"):
    failures.append("a quote is not closed by '==== end of quote ===='")
quoted_packages = set()
for path, package, version, body in re.findall(
        r"^==== quoted exactly from (\S+) \(npm (\S+) (\S+)\) ====\n(.*?)\n==== end of quote ====$",
        text, re.M | re.S):
    if path != f"tools/panel/node_modules/{package}/LICENSE":
        failures.append(f"{path} is not the licence file of npm's {package}")
    lock = (source / "tools/panel/package-lock.json").read_text()
    if f'"node_modules/{package}": {{\n      "version": "{version}"' not in lock:
        failures.append(f"npm's {package} is not at {version} in tools/panel/package-lock.json")
    try:
        original = (source / path).read_text()
    except OSError as e:
        failures.append(f"{path}: {e}")
        continue
    # The whole file, which may lack a last line end.
    if body != original.rstrip("\n"):
        failures.append(f"the quote of {path} is not the file's text")
    quoted_packages.add(package)
for path, package, body in quotes:
    # A licence text that copyright files refer to comes from base-files.
    licence = package == "base-files" and re.fullmatch(r"/usr/share/common-licenses/[A-Za-z0-9.+-]+", path)
    if f"/usr/share/doc/{package}/copyright" != path and not licence:
        failures.append(f"{path} is not the copyright file of {package}")
    try:
        original = pathlib.Path(path).read_text()
    except OSError as e:
        failures.append(f"{path}: {e}")
        continue
    if body + "\n" not in original:
        failures.append(f"the quote of {path} is not the file's text (first line: {body.splitlines()[0]!r})")
    quoted_packages.add(package)
# Each component of the table, and the package its licence is quoted from.
for component, package in [("MinGW-w64 runtime", "mingw-w64-i686-dev"), ("winpthreads", "mingw-w64-i686-dev"),
                           ("libgcc", "gcc-mingw-w64-base"), ("libstdc++", "gcc-mingw-w64-base"),
                           ("CLI11", "libcli11-dev"), ("nlohmann/json", "nlohmann-json3-dev"),
                           ("Boost.Beast", "libboost1.74-dev"), ("uPlot", "uplot"),
                           ("libgcrypt", "libgcrypt-mingw-w64-dev"), ("libgpg-error", "libgpg-error-mingw-w64-dev"),
                           ("libgcrypt", "base-files")]:
    if not re.search(rf"^\| {re.escape(component)}[ :,]", text, re.M):
        failures.append(f"the table names no {component}")
    if package not in quoted_packages:
        failures.append(f"{component}: nothing is quoted from {package}")
for failure in failures:
    print("THIRD-PARTY-NOTICES:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
