"""The other languages' declarations read back and compared, function by
function, with include/orvelo.h and include/orvelo.def: name, ordinal, result
type, and each parameter's name, C type (so its width) and whether its value or
a pointer is passed. The generated files must be what the generator writes
now; the C# class must compile; the Python module must import without a DLL
and fill a caller's buffer in place.

    bindings_test.py [unittest options]     MCS: the C# compiler (default mcs)
"""
import array
import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
from unittest import mock

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINDINGS = ROOT / "bindings"
sys.path.insert(0, str(BINDINGS))
import generate  # noqa: E402

# A parameter as the header has it: (name, C type, pass mode). The header
# tells a pointer that is only read (const) from one that is written; whether
# a written one is one variable or an array is the table's word.
POINTER_MODES = {"out", "out_array", "in_array"}


def header_functions():
    text = (ROOT / "include/orvelo.h").read_text()
    functions = {}
    for result, name, params in re.findall(r"(void|short)\s+ORVELO_CALL\s+(\w+)\(([^)]*)\);", text):
        parsed = []
        for param in params.split(","):
            m = re.fullmatch(r"(const\s+)?(unsigned char|short|int)\s*(\*)?\s*(\w+)", param.strip())
            assert m, f"orvelo.h: cannot read the parameter '{param.strip()}' of {name}"
            const, ctype, pointer, pname = m.groups()
            mode = "value" if not pointer else ("in_array" if const else "written")
            parsed.append((pname, ctype, mode))
        functions[name] = (result, parsed)
    constants = {k: int(v) for k, v in re.findall(r"#define (ORVELO_\w+) (\d+)\n", text)
                 if not k.startswith("ORVELO_VERSION_")}
    return functions, constants


def def_exports():
    exports = {}
    for line in (ROOT / "include/orvelo.def").read_text().splitlines():
        m = re.fullmatch(r"\s*(\w+)\s*=\s*(\w+)@(\d+)\s+@(\d+)\s*", line)
        if m:
            name, internal, arg_bytes, ordinal = m.groups()
            assert name == internal, line
            exports[name] = (int(ordinal), int(arg_bytes))
    return exports


def table_signatures(api):
    """name -> (ordinal, result, [(parameter, C type, pass mode)])."""
    return {
        fn["name"]: (fn["ordinal"], fn["result"], [(p["name"], p["type"], p["pass"]) for p in fn["params"]])
        for fn in api["function"]
    }


class TableTest(unittest.TestCase):
    """The table against the header and the export list: the ground the
    generated files are then compared on."""

    def test_table_is_the_header_and_the_export_list(self):
        api = generate.load_table()
        header, constants = header_functions()
        exports = def_exports()
        table = table_signatures(api)
        self.assertEqual(list(table), list(header), "functions and their order")
        self.assertEqual(sorted(table), sorted(exports))
        self.assertEqual(api["calling_convention"], "stdcall")
        self.assertIn("#define ORVELO_CALL __stdcall", (ROOT / "include/orvelo.h").read_text())
        for name, (ordinal, result, params) in table.items():
            with self.subTest(name):
                h_result, h_params = header[name]
                self.assertEqual(result, h_result)
                self.assertEqual(
                    [(p, t, "written" if m in ("out", "out_array") else m) for p, t, m in params], h_params
                )
                self.assertEqual((ordinal, 4 * len(params)), exports[name], "ordinal, argument bytes")
                for fn in api["function"]:
                    for p in fn["params"] if fn["name"] == name else []:
                        if p["pass"] in ("out_array", "in_array"):
                            count = [q for q in fn["params"] if q["name"] == p["count"]]
                            self.assertEqual([(q["type"], q["pass"]) for q in count], [("int", "value")])
        self.assertEqual(api["constants"], constants)

    def test_generated_files_are_current(self):
        with tempfile.TemporaryDirectory() as fresh:
            generate.generate(fresh)
            for relative in generate.OUTPUTS:
                with self.subTest(relative):
                    self.assertEqual(
                        (pathlib.Path(fresh) / relative).read_bytes(),
                        (BINDINGS / relative).read_bytes(),
                        f"bindings/{relative} differs from what bindings/generate.py writes now",
                    )


def guide_rows():
    """The user guide's table of the API: ordinal -> (function, valid values)."""
    text = (ROOT / "docs/user-guide.md").read_text()
    rows = {}
    for line in text.splitlines():
        m = re.fullmatch(r"\| (\d+) \| `[^`]*?(Orvelo_\w+)\(.*?\| (.*?) \| (.*?) \| (.*?) \|", line)
        if m:
            rows[int(m.group(1))] = (m.group(2), m.group(4))
    return rows


def ranges_in(text):
    """`name` lo–hi, `a`–`c` lo–hi or a bare lo–hi, as the guide writes them."""
    found = {}
    for names, lo, hi in re.findall(r"((?:`\w+`(?:–`\w+`)?)?)\s*(-?\d+)–(-?\d+)", text):
        found[names.replace("`", "") or "*"] = (int(lo), int(hi))
    return found


class GuideTest(unittest.TestCase):
    """The guide's API table says what the table says: every export at its
    ordinal, and the valid values of each argument the library tests."""

    def test_the_guides_api_table_is_the_table(self):
        api = generate.load_table()
        rows = guide_rows()
        self.assertEqual(sorted(rows), [fn["ordinal"] for fn in sorted(api["function"], key=lambda f: f["ordinal"])])
        for fn in api["function"]:
            with self.subTest(fn["name"]):
                name, valid = rows[fn["ordinal"]]
                self.assertEqual(name, fn["name"])
                ranged = [p for p in fn["params"][1:] if "range" in p]
                expected = {}
                for p in ranged:
                    expected[p["name"]] = tuple(p["range"])
                if fn["name"] == "Orvelo_Device_Open":
                    expected["boardId"] = tuple(api["board_id_range"])
                written = ranges_in(valid)
                # A run of arguments with one range is written `first`–`last`.
                for key, value in list(written.items()):
                    if "–" in key:
                        first, last = key.split("–")
                        names = [p["name"] for p in fn["params"]]
                        for n in names[names.index(first):names.index(last) + 1]:
                            written[n] = value
                        del written[key]
                # A lone range stands for the function's one ranged argument.
                if "*" in written and len(expected) == 1:
                    written[next(iter(expected))] = written.pop("*")
                self.assertEqual(written, expected, valid)


def expected():
    """What each language must say, from the header and the export list."""
    header, constants = header_functions()
    exports = def_exports()
    table = table_signatures(generate.load_table())
    out = {}
    for name, (result, params) in header.items():
        # out or out_array: the table's word, already checked against the header.
        modes = [m for _, _, m in table[name][2]]
        out[name] = (exports[name][0], result, [(p, t, modes[i]) for i, (p, t, _) in enumerate(params)])
    return out, constants


class PythonModuleTest(unittest.TestCase):
    CTYPES = {ctypes.c_short: "short", ctypes.c_int: "int", ctypes.c_ubyte: "unsigned char"}

    def import_module(self, windll, path=BINDINGS / "python/orvelo/raw.py"):
        """Imports the package's raw.py (bindings/python/orvelo's by default) afresh with ctypes.WinDLL as given."""
        saved = getattr(ctypes, "WinDLL", None)
        if windll is None:
            if hasattr(ctypes, "WinDLL"):
                del ctypes.WinDLL
        else:
            ctypes.WinDLL = windll
        self.addCleanup(lambda: setattr(ctypes, "WinDLL", saved) if saved else None)
        module = types.ModuleType("orvelo")
        module.__file__ = str(path)
        exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
        return module

    def describe(self, argtype):
        if argtype in self.CTYPES:
            return self.CTYPES[argtype], "value"
        self.assertTrue(issubclass(argtype, ctypes._Pointer), argtype)
        return self.CTYPES[argtype._type_], "pointer"

    def test_prototypes_match_the_header(self):
        module = self.import_module(None)
        want, constants = expected()
        self.assertEqual(list(module.PROTOTYPES), list(want))
        for name, (ordinal, result, params) in module.PROTOTYPES.items():
            with self.subTest(name):
                w_ordinal, w_result, w_params = want[name]
                self.assertEqual(ordinal, w_ordinal)
                self.assertIs(result, None if w_result == "void" else {"short": ctypes.c_short}[w_result])
                got = [(p, *self.describe(t)) for p, t in params]
                self.assertEqual(got, [(p, t, "value" if m == "value" else "pointer") for p, t, m in w_params])
        for name, value in constants.items():
            self.assertEqual(getattr(module, name), value, name)

    def test_import_loads_nothing_and_load_binds_every_prototype(self):
        loaded = []

        class FakeDll:
            def __init__(self, path):
                loaded.append(path)
                for name in module.PROTOTYPES:
                    setattr(self, name, type("Function", (), {})())

        module = self.import_module(FakeDll)
        self.assertEqual(loaded, [])
        self.assertEqual(os.path.relpath(module.default_path(bits=32), ROOT), os.path.join("bin", "ORVELO.dll"))
        self.assertEqual(os.path.relpath(module.default_path(True, 64), ROOT), os.path.join("sim64", "ORVELO.dll"))
        unset = {k: v for k, v in os.environ.items() if k != "ORVELO_LIBRARY"}
        with tempfile.TemporaryDirectory() as folder, mock.patch.dict(os.environ, unset, clear=True):
            (pathlib.Path(folder) / "ORVELO.dll").write_bytes(b"")
            lib = module.load(folder)
        self.assertEqual(loaded, [os.path.join(folder, "ORVELO.dll")])
        for name, (_, result, params) in module.PROTOTYPES.items():
            function = getattr(lib, name)
            self.assertEqual((function.restype, function.argtypes), (result, [t for _, t in params]), name)
        with self.assertRaises(OSError), mock.patch.dict(os.environ, unset, clear=True):
            self.import_module(None).load("ORVELO.dll")

    def test_dll_path_takes_the_argument_then_the_variable_then_the_zip(self):
        """Where load() finds the DLL, in the unpacked zip's layout, as the user
        guide says: the path argument, simulated=True, ORVELO_DLL, the zip's bin."""
        with tempfile.TemporaryDirectory() as top:
            top = pathlib.Path(top)
            for folder in ("bin", "sim", "bin64", "sim64", "lab"):
                (top / folder).mkdir()
                (top / folder / "ORVELO.dll").write_bytes(b"")
            (top / "bindings/python/orvelo").mkdir(parents=True)
            shutil.copy(BINDINGS / "python/orvelo/raw.py", top / "bindings/python/orvelo")
            module = self.import_module(None, top / "bindings/python/orvelo/raw.py")
            width = "64" if ctypes.sizeof(ctypes.c_void_p) == 8 else ""
            real, simulated, own = top / f"bin{width}/ORVELO.dll", top / f"sim{width}/ORVELO.dll", top / "lab/ORVELO.dll"
            cases = [  # path argument, simulated, ORVELO_DLL (None: unset), the file taken
                (None, False, None, real),
                (None, True, None, simulated),
                (None, False, str(own), own),
                (None, False, str(own.parent), own),
                (None, False, "lab", own),  # from the current folder
                (None, False, "", real),  # empty is unset
                (None, True, str(own), simulated),  # asked for by the program
                (str(own.parent), False, str(top / "sim"), own),
                (str(own), True, None, own),
            ]
            self.addCleanup(os.chdir, os.getcwd())
            os.chdir(top)
            for path, sim, variable, want in cases:
                with self.subTest(path=path, simulated=sim, ORVELO_DLL=variable):
                    env = {k: v for k, v in os.environ.items() if k != "ORVELO_DLL"}
                    if variable is not None:
                        env["ORVELO_DLL"] = variable
                    with mock.patch.dict(os.environ, env, clear=True):
                        self.assertEqual(module.dll_path(path, sim), str(want))

            # Nothing there: the message names the file and the variable.
            (top / "lab/orvelo").mkdir()
            shutil.copy(BINDINGS / "python/orvelo/raw.py", top / "lab/orvelo")  # a copy outside the zip
            elsewhere = self.import_module(None, top / "lab/orvelo/raw.py")
            for path, variable, looked_at in [(None, None, top.parent / f"bin{width}" / "ORVELO.dll"),
                                              (None, str(top / "missing"), top / "missing"),
                                              (str(top / "bin/x.dll"), None, top / "bin/x.dll")]:
                env = {k: v for k, v in os.environ.items() if k != "ORVELO_DLL"}
                if variable is not None:
                    env["ORVELO_DLL"] = variable
                with self.subTest(path=path, ORVELO_DLL=variable), mock.patch.dict(os.environ, env, clear=True):
                    with self.assertRaisesRegex(FileNotFoundError, f"^{re.escape(str(looked_at))}: .*ORVELO_DLL"):
                        elsewhere.dll_path(path)

    def test_get_datas_fills_the_callers_buffer_in_place(self):
        module = self.import_module(None)
        result, params = module.PROTOTYPES["Orvelo_Get_Datas"][1:]
        calls = []

        def get_datas(board, count, data):
            calls.append((board, count, ctypes.addressof(data.contents)))
            for i in range(count):
                data[i] = 1000 + i
            return 0

        function = ctypes.CFUNCTYPE(result, *[t for _, t in params])(get_datas)
        fake = type("Dll", (), {name: function for name in module.PROTOTYPES})()
        lib = module.Functions(fake)

        samples = array.array("i", [-1] * 8)
        self.assertEqual(lib.get_datas(3, samples, 5), 0)
        self.assertEqual(calls[-1][:2], (3, 5))
        self.assertEqual(calls[-1][2], samples.buffer_info()[0], "the DLL writes into the caller's array")
        self.assertEqual(list(samples), [1000, 1001, 1002, 1003, 1004, -1, -1, -1])
        block = (ctypes.c_int * 4)()
        self.assertEqual(lib.get_datas(0, block), 0)
        self.assertEqual((calls[-1][1], calls[-1][2]), (4, ctypes.addressof(block)))
        self.assertEqual(list(block), [1000, 1001, 1002, 1003])
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            samples = numpy.zeros(6, dtype=numpy.int32)
            self.assertEqual(lib.get_datas(0, samples), 0)
            self.assertEqual(calls[-1][2], samples.ctypes.data)
            self.assertEqual(samples.tolist(), [1000, 1001, 1002, 1003, 1004, 1005])

        made = len(calls)
        for bad, error in [
            (bytes(16), TypeError),  # read-only
            (array.array("h", [0] * 8), TypeError),  # 16-bit
            (array.array("d", [0] * 8), TypeError),  # not integers
            (memoryview(array.array("i", [0] * 8))[::2], TypeError),  # not contiguous
        ]:
            with self.subTest(bad=repr(bad)), self.assertRaises(error):
                lib.get_datas(0, bad)
        with self.assertRaises(ValueError):
            lib.get_datas(0, array.array("i", [0] * 4), 5)
        self.assertEqual(len(calls), made, "nothing reaches the DLL after a refused buffer")


class CSharpTest(unittest.TestCase):
    TYPES = {"short": "short", "int": "int", "byte": "unsigned char", "void": "void"}

    def test_declarations_match_the_header(self):
        text = (BINDINGS / "csharp/Orvelo.cs").read_text()
        found = re.findall(
            r"/// <summary>.*\(ordinal (\d+)\)</summary>\s*"
            r'\[DllImport\(DllName, EntryPoint = "(\w+)", ExactSpelling = true,\s*'
            r"CallingConvention = CallingConvention\.(\w+)\)\]\s*"
            r"public static extern (\w+) (\w+)\(([^)]*)\);",
            text,
        )
        self.assertIn('public const string DllName = "ORVELO.dll";', text)
        self.assertEqual(len(found), len(re.findall(r"\bextern\b", text)), "every declaration read")
        want, constants = expected()
        got = {}
        for ordinal, entry, convention, result, name, params in found:
            self.assertEqual((entry, convention), (name, "StdCall"))
            parsed = []
            for param in params.split(", "):
                m = re.fullmatch(r"(out |\[Out\] |\[In\] )?(\w+)(\[\])? (\w+)", param)
                self.assertTrue(m, param)
                how, ctype, array_, pname = m.groups()
                mode = {(None, None): "value", ("out ", None): "out", ("[Out] ", "[]"): "out_array",
                        ("[In] ", "[]"): "in_array"}[(how, array_)]
                parsed.append((pname, self.TYPES[ctype], mode))
            got[name] = (int(ordinal), self.TYPES[result], parsed)
        self.assertEqual(got, want)
        self.assertEqual(dict((k, int(v)) for k, v in re.findall(r"public const short (\w+) = (\d+);", text)),
                         constants)

    def test_compiles(self):
        mcs = os.environ.get("MCS", "mcs")
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run(
                [mcs, "-target:library", "-warnaserror+", "-warn:4", f"-out:{out}/Orvelo.dll",
                 str(BINDINGS / "csharp/Orvelo.cs")],
                capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class VbaTest(unittest.TestCase):
    TYPES = {"Integer": "short", "Long": "int", "Byte": "unsigned char"}

    def declarations(self, block):
        out = {}
        for line in block.strip("\n").splitlines():
            m = re.fullmatch(
                r'    Public Declare (PtrSafe )?(Sub|Function) (\w+) Lib "ORVELO\.dll" \(([^)]*)\)(?: As (\w+))?',
                line)
            self.assertTrue(m, line)
            safe, kind, name, params, result = m.groups()
            self.assertEqual(kind == "Sub", result is None, line)
            parsed = []
            for param in params.split(", "):
                pm = re.fullmatch(r"(ByVal|ByRef) (\w+) As (\w+)", param)
                self.assertTrue(pm, param)
                parsed.append((pm[2], self.TYPES[pm[3]], "value" if pm[1] == "ByVal" else "pointer"))
            out[name] = (bool(safe), "void" if result is None else self.TYPES[result], parsed)
        return out

    def test_declarations_match_the_header(self):
        raw = (BINDINGS / "vba/Orvelo.bas").read_bytes()
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "the VBA editor imports CRLF lines only")
        text = raw.decode().replace("\r\n", "\n")
        m = re.search(r"\n#If VBA7 Then\n(.*)\n#Else\n(.*)\n#End If\n", text, re.S)
        self.assertTrue(m)
        want, constants = expected()
        for block, ptrsafe in ((m[1], True), (m[2], False)):
            got = self.declarations(block)
            self.assertEqual(
                got,
                {n: (ptrsafe, r, [(p, t, "value" if md == "value" else "pointer") for p, t, md in ps])
                 for n, (_, r, ps) in want.items()},
            )
        self.assertEqual(dict((k, int(v)) for k, v in re.findall(r"Public Const (\w+) As Integer = (\d+)", text)),
                         constants)


class LabviewTest(unittest.TestCase):
    TYPES = {"Signed 16-bit Integer": "short", "Signed 32-bit Integer": "int", "Unsigned 8-bit Integer": "unsigned char"}

    def test_settings_match_the_header(self):
        text = (BINDINGS / "labview/orvelo-labview.md").read_text()
        self.assertIn("Calling convention: **stdcall (WINAPI)**", text)
        want, _ = expected()
        got = {}
        for section in text.split("\n## ")[1:]:
            m = re.match(r"(\w+) \(ordinal (\d+)\)\n", section)
            rows = re.findall(r"^\| (.+?) \| (.+?) \| (.+?) \| (.*?) \|$", section, re.M)[1:]
            (_, rtype, rdata, _), params = rows[0], rows[1:]
            result = "void" if rtype == "Void" else self.TYPES[rdata]
            parsed = []
            for pname, kind, data, elements in params:
                dtype, _, mode = data.partition(", ")
                mode = {("Numeric", "Value"): "value", ("Numeric", "Pointer to Value"): "out",
                        ("Array", "Array Data Pointer"): "out_array",
                        ("Array", "Array Data Pointer, Constant"): "in_array"}[(kind, mode)]
                if mode.endswith("array"):
                    self.assertIn(elements, [p for p, _, _ in parsed], f"{m[1]}: {pname}'s length")
                parsed.append((pname, self.TYPES[dtype], mode))
            got[m[1]] = (int(m[2]), result, parsed)
        self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
