"""The Python module on the built library: opening, identifying, explaining, failures, threads.

Run with PYTHONPATH naming bindings/python, POLDERIX_LIBRARY the built library,
POLDERIX_PACKAGE the package of the sample definitions and POLDERIX_IDENTIFY the built
polderix-identify (whose --json output the module must agree with).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import polderix

PACKAGE = os.environ["POLDERIX_PACKAGE"]
IDENTIFY = os.environ["POLDERIX_IDENTIFY"]
PACKER = os.environ["POLDERIX_PACKER"]

PNG = b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + b"\0" * 17 + b"IDATxxxxiend"
SAMPLES = {
    "image.png": (PNG, "PNG", "image/png", 24),
    "anim.gif": (b"GIF89a\x01\0\x01\0\0\0\0;", "GIF", "image/gif", 5),
    "doc.pdf": (b"%PDF-1.4\n1 0 obj\nendobj\nstartxref\n", "PDF", "application/pdf", 20),
    "archive.zip": (b"PK\x03\x04\x14\0\0\0", "ZIP", "application/zip", 4),
    "notes.txt": (b"nothing to see here\n", None, None, 0),
    "cut-png": (PNG[:14], None, None, 0),
}


def json_bytes(text):
    """A text of polderix-identify --json: its code points are the bytes."""
    return None if text is None else text.encode("latin-1")


def json_text(text):
    """The same text as the module gives it: the bytes decoded as UTF-8, surrogateescape."""
    return None if text is None else json_bytes(text).decode("utf-8", "surrogateescape")


class Identify(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.paths = {}
        for name, (data, *_) in SAMPLES.items():
            path = os.path.join(cls.folder.name, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.paths[name] = path
        cls.package = polderix.Package(PACKAGE)

    @classmethod
    def tearDownClass(cls):
        cls.package.close()
        cls.folder.cleanup()

    def test_by_path_and_by_bytes_best_first(self):
        for name, (data, ext, mime, evidence) in SAMPLES.items():
            by_path = self.package.identify(self.paths[name])
            self.assertEqual(self.package.identify(data), by_path, name)
            self.assertEqual(self.package.identify(bytearray(data)), by_path, name)
            self.assertEqual(self.package.identify(memoryview(data)), by_path, name)
            if ext is None:
                self.assertEqual(by_path, [], name)
                continue
            best = by_path[0]
            self.assertEqual((best.ext, best.mime, best.evidence), (ext, mime, evidence), name)
            self.assertIsInstance(best.type, str)
            self.assertEqual(best.type_bytes, best.type.encode())
            evidences = [c.evidence for c in by_path]
            self.assertEqual(evidences, sorted(evidences, reverse=True), name)

    def test_the_same_as_polderix_identify_json(self):
        names = sorted(self.paths)
        run = subprocess.run([IDENTIFY, "--json", "-p", PACKAGE] + [self.paths[n] for n in names],
                             capture_output=True, check=True)
        for name, line in zip(names, run.stdout.decode("ascii").splitlines()):
            record = json.loads(line)
            expected = [polderix.Candidate(c["index"], json_text(c["type"]), json_text(c["ext"]),
                                           json_text(c["mime"]), c["evidence"],
                                           json_bytes(c["type"]), json_bytes(c["ext"]),
                                           json_bytes(c["mime"]), c.get("basis", "content"))
                        for c in record["candidates"]]
            self.assertEqual(self.package.identify(self.paths[name]), expected, name)

    def test_names_as_the_last_resort(self):
        cut = SAMPLES["cut-png"][0]
        by_name = self.package.identify(cut, name="x.PNG")
        self.assertEqual([(c.ext, c.basis, c.evidence) for c in by_name], [("PNG", "extension", 0)])
        self.assertIsNone(by_name.fallback)
        self.assertEqual(self.package.identify(cut, name="x.PNG", extension=False), [])
        self.assertEqual(self.package.identify(cut), [])
        # A binary type is never given by name to bytes that are text.
        self.assertEqual(self.package.identify(b"plain words\n", name="notes.png").fallback,
                         "text/plain")
        path = os.path.join(self.folder.name, "cut.png")
        with open(path, "wb") as f:
            f.write(cut)
        self.assertEqual(self.package.identify(path), by_name)
        self.assertEqual(self.package.identify(path, extension=False).fallback,
                         "application/octet-stream")
        self.assertEqual(self.package.identify(self.paths["cut-png"], name="a.png"), by_name)
        pdf = self.package.identify(SAMPLES["doc.pdf"][0], name="doc.png")
        self.assertEqual((pdf[0].basis, pdf.warning),
                         ("content", "extension mismatch: .png, content: Portable Document Format"))
        self.assertIsNone(self.package.identify(self.paths["doc.pdf"]).warning)
        # As polderix-identify --json says it.
        run = subprocess.run([IDENTIFY, "--json", "-p", PACKAGE, path], capture_output=True,
                             check=True)
        record = json.loads(run.stdout)
        self.assertEqual([(c["index"], c["basis"]) for c in record["candidates"]],
                         [(c.index, c.basis) for c in by_name])

    def test_several_packages_as_one(self):
        n = len(self.package)
        with polderix.Package([PACKAGE, PACKAGE]) as two:
            self.assertEqual(len(two), 2 * n)
            first, second = two.identify(PNG)
            self.assertEqual((second.index, second.evidence), (first.index + n, first.evidence))
            self.assertEqual(two.definition(first.index + n).type, first.type)
        with self.assertRaises(ValueError):
            polderix.Package([])
        with self.assertRaises(polderix.FileError) as e:
            polderix.Package([PACKAGE, os.path.join(self.folder.name, "missing.vsk")])
        self.assertTrue(str(e.exception).endswith("missing.vsk: no such file"))
        # Package(): the packages of POLDERIX_PACKAGE, a list, as polderix-identify takes it.
        saved = os.environ.get("POLDERIX_PACKAGE")
        try:
            os.environ["POLDERIX_PACKAGE"] = os.pathsep.join([PACKAGE, "", PACKAGE])
            with polderix.Package() as default:
                self.assertEqual(len(default), 2 * n)
        finally:
            os.environ["POLDERIX_PACKAGE"] = saved

    def test_default_packages_as_polderix_identify_chooses_them(self):
        # Package() takes the packages that polderix-identify --version names in the same
        # environment: with no list and no user's package, the package beside the library as
        # the program takes the one beside it (a system package where the machine has one); a
        # user's package planted under the current directory for a relative HOME, never.
        saved = {k: os.environ.get(k) for k in ("POLDERIX_PACKAGE", "XDG_DATA_HOME", "HOME")}
        here = os.getcwd()
        planted = os.path.join(self.folder.name, ".local", "share", "polderix")
        os.makedirs(planted, exist_ok=True)
        with open(PACKAGE, "rb") as f, open(os.path.join(planted, "veskdefs.vsk"), "wb") as g:
            g.write(f.read())
        try:
            os.chdir(self.folder.name)
            os.environ.pop("POLDERIX_PACKAGE")
            os.environ["XDG_DATA_HOME"] = os.path.join(self.folder.name, "no-data")
            for home in (None, "."):
                if home is None:
                    os.environ.pop("HOME", None)
                else:
                    os.environ["HOME"] = home
                version = subprocess.run([IDENTIFY, "--version"], capture_output=True,
                                         check=True, text=True).stdout
                used = [line[len("Package: "):line.rindex(" (")]
                        for line in version.splitlines() if line.startswith("Package: ")]
                self.assertTrue(used and not any(p.startswith(".") for p in used), version)
                with polderix.Package() as default, polderix.Package(used) as chosen:
                    self.assertEqual(len(default), len(chosen), home)
                    self.assertEqual(default.identify(PNG), chosen.identify(PNG))
            # A library loaded by a relative path has no folder to look beside: a package
            # planted where that path leads from the current directory is not read.
            os.makedirs("lib", exist_ok=True)
            os.makedirs(os.path.join("share", "polderix"), exist_ok=True)
            shutil.copy(os.environ["POLDERIX_LIBRARY"], os.path.join("lib", "libpolderix.so"))
            with open(os.path.join("share", "polderix", "veskdefs.vsk"), "wb") as f:
                f.write(b"planted, not a package")
            child = subprocess.run(
                [sys.executable, "-c", "import polderix\ntry:\n polderix.Package()\n"
                 "except polderix.PolderixError as e:\n print(e)"],
                capture_output=True, text=True, check=True,
                env=dict(os.environ, POLDERIX_LIBRARY=os.path.join("lib", "libpolderix.so")))
            self.assertNotIn("invalid package", child.stdout + child.stderr)
        finally:
            os.chdir(here)
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    def test_scan_limit_at_the_last_string_end(self):
        data = SAMPLES["doc.pdf"][0].rstrip(b"\n")
        for limit, found in ((len(data), True), (len(data) - 1, False), (0, False)):
            exts = [c.ext for c in self.package.identify(data, scan_limit=limit)]
            self.assertEqual("PDF" in exts, found, limit)
        with self.assertRaises(polderix.ArgumentError) as e:
            self.package.identify(data, scan_limit=-1)
        self.assertEqual(str(e.exception), "invalid scan limit -1: it cannot be negative")

    def test_definitions_and_explanations(self):
        self.assertGreaterEqual(len(self.package), 25)
        (index,) = self.package.find("png.vesk.xml")
        self.assertEqual(self.package.find(index), [index])
        d = self.package.definition(index)
        self.assertEqual((d.type, d.ext, d.mime, d.name, d.tag, d.pattern_count, d.string_count),
                         ("Portable Network Graphics image", "PNG", "image/png",
                          "png.vesk.xml", 0x10, 2, 2))
        self.assertEqual((d.type_bytes, d.name_bytes),
                         (b"Portable Network Graphics image", b"png.vesk.xml"))
        self.assertEqual(len(self.package.definitions()), len(self.package))

        (why,) = self.package.explain("png.vesk.xml", self.paths["cut-png"])
        self.assertEqual((why.index, why.candidate, why.evidence), (index, False, 24))
        self.assertEqual(why.patterns, [
            polderix.PatternExplanation(0, PNG[:8], PNG[:8], True),
            polderix.PatternExplanation(8, b"\0\0\0\x0dIHDR", b"\0\0\0\x0dIH", False)])
        self.assertEqual([(s.text, s.offset, s.matched) for s in why.strings],
                         [(b"IDAT", None, False), (b"IEND", None, False)])
        (good,) = self.package.explain(index, PNG)
        self.assertTrue(good.candidate)
        self.assertEqual([s.offset for s in good.strings], [33, 41])

        with self.assertRaises(polderix.NotFoundError) as e:
            self.package.find("no such definition")
        self.assertIn("no definition is named 'no such definition'", str(e.exception))
        with self.assertRaises(polderix.ArgumentError):
            self.package.definition(0)
        with self.assertRaises(polderix.ArgumentError):
            self.package.explain(len(self.package) + 1, PNG)

    def test_many_threads_on_one_package(self):
        expected = {name: self.package.identify(data) for name, (data, *_) in SAMPLES.items()}
        wrong = []

        def work(number):
            for round_ in range(200):
                name = sorted(SAMPLES)[(number + round_) % len(SAMPLES)]
                source = SAMPLES[name][0] if round_ % 2 else self.paths[name]
                if self.package.identify(source) != expected[name]:
                    wrong.append((number, name))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])


class Failures(unittest.TestCase):
    def test_missing_and_irregular_files(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.vsk")
            with self.assertRaises(polderix.FileError) as e:
                polderix.Package(missing)
            self.assertEqual(str(e.exception), missing + ": no such file")
            self.assertIsInstance(e.exception, OSError)
            with self.assertRaises(polderix.FileError) as e:
                polderix.Package(folder)
            self.assertEqual(str(e.exception), folder + ": not a regular file")
            with polderix.Package(PACKAGE) as package:
                with self.assertRaises(polderix.FileError) as e:
                    package.identify(folder)
                self.assertEqual(str(e.exception), folder + ": not a regular file")
                with self.assertRaises(polderix.FileError):
                    package.explain(1, missing)

    def test_invalid_packages_name_the_offset(self):
        with open(PACKAGE, "rb") as f:
            good = f.read()
        with self.assertRaises(polderix.InvalidPackageError) as e:
            polderix.Package(good + b"x")
        self.assertEqual(e.exception.offset, len(good))
        self.assertEqual(str(e.exception), f"package: invalid package: {len(good)}: expected the "
                                           "end of the file, found 1 byte more")
        for cut in (0, 11, len(good) // 2, len(good) - 1):
            with self.assertRaises(polderix.InvalidPackageError) as e:
                polderix.Package.from_bytes(good[:cut])
            self.assertLessEqual(e.exception.offset, cut)
            self.assertTrue(str(e.exception).startswith(f"package: invalid package: "
                                                        f"{e.exception.offset}: "))
        with polderix.Package(good) as package:
            self.assertEqual(package.identify(PNG)[0].ext, "PNG")
        with polderix.Package.from_bytes(bytearray(good)) as package:
            self.assertEqual(package.identify(PNG)[0].ext, "PNG")
        package.close()  # a second close does nothing
        for call in (lambda: package.identify(PNG), lambda: package.explain(1, PNG), len,
                     lambda: package.definition(1), package.definitions,
                     lambda: package.find("png.vesk.xml")):
            with self.assertRaises(ValueError):
                call() if call is not len else len(package)

    def test_special_files_are_never_read_by_explain(self):
        # A named pipe without a writer would block an open(); a device would be read on.
        with tempfile.TemporaryDirectory() as folder, polderix.Package(PACKAGE) as package:
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            for path in (fifo, "/dev/zero", folder):
                for call in (package.explain, lambda w, p: package.identify(p)):
                    with self.assertRaises(polderix.FileError) as e:
                        call(1, path)
                    self.assertEqual(str(e.exception), path + ": not a regular file")

    def test_numbers_and_names_are_never_cut_short(self):
        with polderix.Package(PACKAGE) as package:
            for index in (2**32 + 1, 2**31, -2**31 - 1):
                for call in (package.definition, lambda i: package.explain(i, PNG)):
                    with self.assertRaises(OverflowError):
                        call(index)
            for limit in (2**64 + 3, 2**63):
                for call in (package.identify, lambda d, scan_limit: package.explain(1, d,
                                                                               scan_limit)):
                    with self.assertRaises(OverflowError):
                        call(PNG, scan_limit=limit)
            with self.assertRaises(ValueError):
                package.identify(PNG, scan_limit=-1)
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "a.png")
                with open(path, "wb") as f:
                    f.write(PNG)
                # bytes given to identify, explain or Package are a file's or package's bytes:
                # names come as str (or os.PathLike); find takes either.
                for call, name in ((package.identify, path + "\0junk"),
                                   (lambda p: package.explain(1, p), path + "\0junk"),
                                   (polderix.Package, path + "\0junk"),
                                   (package.find, "png.vesk.xml\0junk"),
                                   (package.find, b"png.vesk.xml\0junk")):
                    with self.assertRaises(ValueError):
                        call(name)
            with self.assertRaises(TypeError):
                package.definition(1.0)

    def test_close_waits_for_the_calls_in_flight(self):
        # Run apart, so that a crash is this test's failure and not the runner's.
        script = r"""
import sys, threading, time, polderix
package = polderix.Package(sys.argv[1])
data = b"%PDF-1.4" + b"x" * (4 << 20)
outcomes = []
def work():
    try:
        while True:
            package.identify(data)
    except ValueError as e:
        outcomes.append(str(e))
threads = [threading.Thread(target=work) for _ in range(4)]
for t in threads:
    t.start()
time.sleep(0.05)
package.close()
for t in threads:
    t.join()
print(sorted(set(outcomes)), len(outcomes))
"""
        for _ in range(3):
            run = subprocess.run([sys.executable, "-B", "-c", script, PACKAGE],
                                 capture_output=True, check=False, timeout=120)
            self.assertEqual((run.returncode, run.stdout.decode().strip(), run.stderr), (
                0, "['the package is closed'] 4", b""))

    def test_texts_decode_without_loss(self):
        # A file type with bytes that are not UTF-8, and one in UTF-8.
        with tempfile.TemporaryDirectory() as folder:
            for name, kind, magic in (("latin", b"Bild \xdcbersicht", b"4C41"),
                                      ("utf8", "Bild Übersicht".encode(), b"5554")):
                with open(os.path.join(folder, name + ".vesk.xml"), "wb") as f:
                    f.write(b"<Vesk>\r\n<Info>\r\n<FileType>" + kind + b"</FileType>\r\n"
                            b"<Ext>" + name.upper().encode() + b"</Ext>\r\n</Info>\r\n"
                            b"<FrontBlock>\r\n<Pattern>\r\n<Bytes>" + magic + b"</Bytes>\r\n"
                            b"<Pos>0</Pos>\r\n</Pattern>\r\n</FrontBlock>\r\n</Vesk>\r\n")
            subprocess.run([PACKER], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True)
            with polderix.Package(os.path.join(folder, "veskdefs.vsk")) as package:
                (latin,) = package.identify(b"LA")
                (utf8,) = package.identify(b"UT")
        self.assertEqual(latin.type_bytes, b"Bild \xdcbersicht")
        self.assertEqual(latin.type.encode("utf-8", "surrogateescape"), latin.type_bytes)
        self.assertEqual(utf8.type, "Bild Übersicht")

    def test_version_and_library_choice(self):
        run = subprocess.run([IDENTIFY, "--version"], capture_output=True, check=True)
        self.assertEqual(run.stdout.decode().splitlines()[0],
                         "polderix-identify (Polderix) " + polderix.version())
        env = dict(os.environ, POLDERIX_LIBRARY=os.path.join(tempfile.gettempdir(), "no-lib.so"))
        run = subprocess.run([sys.executable, "-B", "-c", "import polderix"], env=env,
                             capture_output=True, check=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"libpolderix cannot be loaded", run.stderr)


if __name__ == "__main__":
    unittest.main()
