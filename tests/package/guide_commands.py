"""Runs the user guide's commands as written, each from the folder the guide
names, in an unpacked copy of the zip (with its debug zip over it, as the
guide says), and fails naming the guide's line of each command that fails.

    guide_commands.py CPACK BUILD_DIR WORK VERSION WINE_RUN...

Which lines run, so that a guide's prose, code snippets and output samples
never do:
- A block is a Markdown indented block: lines indented by 4 spaces or more
  after a blank line. A line indented deeper than the block's first line
  describes the one above it and does not run; on a line that runs, two
  spaces or more end the command and start its description.
- A block runs when every line of it starts with a program named below. A
  block that follows a sentence naming its folder must be commands only: a
  line there that is not fails the test, so a mistyped command cannot slip
  through as prose.
- The folder is the one the sentence just before the block (the last of its
  paragraph) names: "from the zip's top folder" (or "from the top folder"),
  or "from `examples/`" (a folder in backquotes, ending in / or \\). Without
  one, the top folder.

How each program runs (backslashes become slashes first):
- `orvelo ...`: the tool; here the one in sim\\, as only simulated boards answer.
- a program of the zip (`acquire.exe`, `sim\\acquire.exe`, `sim\\orvelo`:
  a name ending in .exe, or a path), or `wine PROGRAM`: under Wine, `.exe` added when missing.
- `i686-w64-mingw32-*`, `x86_64-w64-mingw32-*`, `llvm-dlltool`: the Linux
  cross tools of those names.
- `python`, `python3`, `py`: the Python that runs this script (the build's).
- `set NAME=VALUE`: NAME set for the block's later commands, as in one cmd
  window.
- `cl`: Microsoft's compiler does not run here; clang for the MinGW target,
  linked by lld against the same import library (.lib), builds and links the
  same files instead (x86-64 when the library is in lib64\\).
- `lib`, `link`: skipped, with the reason printed.
- `orvelo panel`: skipped, with the reason printed: it serves until Ctrl+C
  (tools/panel/tests/ run it, stop it and look at its page).
A command fails when its exit status is not 0, and addr2line also when it
cannot name the function (`??`).
"""
import os
import pathlib
import re
import shlex
import subprocess
import sys
import zipfile

cpack, build, work, version = sys.argv[1:5]
wine_run = sys.argv[5:]
work = pathlib.Path(work)
PROGRAM = re.compile(r"(orvelo|wine|set|cl|lib|link|python3?|py|llvm-dlltool|(i686|x86_64)-w64-mingw32-[\w+-]+)$")


def blocks(lines):
    """(first line number, folder named or None, [(line number, indent, text)])."""
    found, i = [], 0
    while i < len(lines):
        if lines[i].startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            start = i
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                if lines[i].strip():
                    block.append((i + 1, len(lines[i]) - len(lines[i].lstrip()), lines[i].strip()))
                i += 1
            # The paragraph before: the lines back to the previous blank one.
            j = start - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            paragraph = []
            while j >= 0 and lines[j].strip() and not lines[j].startswith("    "):
                paragraph.insert(0, lines[j].strip())
                j -= 1
            sentence = re.split(r"(?<=[.!?])\s+(?=[A-Z`*(])", " ".join(paragraph))[-1]
            found.append((start + 1, folder_named(sentence), block))
        else:
            i += 1
    return found


def folder_named(paragraph):
    if re.search(r"\bfrom the (zip's )?top folder\b", paragraph, re.I):
        return "."
    m = re.search(r"\bfrom `([^`]+[/\\])`", paragraph, re.I)
    return m[1].replace("\\", "/") if m else None


def commands(block):
    """The lines that run: those at the block's own indentation, each without
    its description."""
    base = block[0][1]
    return [(number, re.split(r"\s{2,}", text)[0]) for number, indent, text in block if indent == base]


def is_command(text):
    first = text.split()[0]
    if PROGRAM.match(first):
        return not (first in ("lib", "link", "set") and len(text.split()) > 1 and text.split()[1] == "=")
    return first.lower().endswith(".exe") or ("/" in first.replace("\\", "/") and not first.startswith("/"))


def cl_as_clang(args):
    """cl's command line as clang's for the MinGW target, linked by lld."""
    sources, includes, libraries, output = [], [], [], None
    it = iter(args)
    for arg in it:
        if arg.lower() == "/i":
            includes += ["-I", next(it)]
        elif arg.lower().startswith("/i"):
            includes += ["-I", arg[2:]]
        elif arg.lower().startswith("/fe"):
            output = arg[3:].lstrip(":")
        elif arg.endswith(".c"):
            sources.append(arg)
        elif arg.endswith(".lib"):
            libraries.append(arg)
        else:
            raise ValueError(f"cl option {arg} has no clang equivalent here")
    arch = "x86_64" if any("lib64" in lib for lib in libraries) else "i686"
    libgcc = subprocess.run([f"{arch}-w64-mingw32-gcc", "-print-libgcc-file-name"], capture_output=True,
                            text=True, check=True).stdout.strip()
    return ["clang", f"--target={arch}-w64-mingw32", "-fuse-ld=lld", "-L", os.path.dirname(libgcc),
            *sources, *includes, *libraries, "-o", output or os.path.splitext(sources[0])[0] + ".exe"]


def argv_for(words, top):
    """The command to run for a guide command, or a reason to skip it."""
    first = words[0]
    if len(words) > 1 and words[1] == "panel" and re.search(r"(^|[\\/])orvelo(\.exe)?$", first):
        return "orvelo panel serves until Ctrl+C (the panel's tests run it and stop it)"
    if first == "orvelo":
        return [*wine_run, str(top / "sim/orvelo.exe"), *words[1:]]
    if first == "wine":
        words = words[1:]
        first = words[0]
    if first in ("lib", "link"):
        return f"Microsoft's {first} does not run here (tests/package/msvc_client_test.sh links with lld-link)"
    if first == "cl":
        return cl_as_clang(words[1:])
    if first in ("python", "python3", "py"):
        return [sys.executable, *words[1:]]
    if PROGRAM.match(first):
        return words
    program = first if first.lower().endswith(".exe") else first + ".exe"
    return [*wine_run, program, *words[1:]]


def main():
    out = work / "out"
    subprocess.run(["rm", "-rf", str(work)], check=True)
    out.mkdir(parents=True)
    subprocess.run([cpack, "--config", f"{build}/CPackConfig.cmake", "-B", str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    top_name = f"orvelo-{version}-win32"
    for name in (f"{top_name}.zip", f"{top_name}-debug.zip"):
        with zipfile.ZipFile(out / name) as z:
            z.extractall(work / "user")
    top = work / "user" / top_name

    guide_path = top / "user-guide.md"  # the zip's copy of docs/user-guide.md
    lines = guide_path.read_text().splitlines()
    failures, ran = [], 0
    for first_line, folder, block in blocks(lines):
        runnable = commands(block)
        if not all(is_command(text) for _, text in runnable):
            if folder is not None:
                for number, text in runnable:
                    if not is_command(text):
                        failures.append(f"user-guide.md:{number}: '{text}' follows a folder but is no command "
                                        "this test knows")
            continue
        cwd = top / (folder or ".")
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        for number, text in runnable:
            where = f"user-guide.md:{number}: {text}   (from {folder or '.'})"
            words = shlex.split(text.replace("\\", "/"))
            if words[0] == "set":
                name, _, value = " ".join(words[1:]).partition("=")
                env[name] = value
                print(f"{where}: set")
                continue
            try:
                argv = argv_for(words, top)
            except ValueError as e:
                failures.append(f"{where}: {e}")
                continue
            if isinstance(argv, str):
                print(f"{where}: skipped: {argv}")
                continue
            ran += 1
            try:
                run = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, errors="replace")
            except OSError as e:
                failures.append(f"{where}: {e}")
                continue
            output = run.stdout[-3000:]
            if run.returncode != 0:
                failures.append(f"{where}: exit status {run.returncode}\n{output}")
            elif "addr2line" in words[0] and "??" in run.stdout:
                failures.append(f"{where}: names no function\n{output}")
            else:
                print(f"{where}: ok")
    if ran == 0:
        failures.append(f"no command of {guide_path} was found to run")
    for failure in failures:
        print("FAILED", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
