"""The Python module on the built library: opening, identifying, explaining, failures, threads.

Run with PYTHONPATH naming bindings/python, POLDERIX_LIBRARY the built library,
POLDERIX_PACKAGE the package of the sample definitions and POLDERIX_IDENTIFY the built
polderix-identify (whose --json output the module must agree with).
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import polderix

PACKAGE = os.environ["POLDERIX_PACKAGE"]
IDENTIFY = os.environ["POLDERIX_IDENTIFY"]

PNG = b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + b"\0" * 17 + b"IDATxxxxiend"
SAMPLES = {
    "image.png": (PNG, b"PNG", b"image/png", 24),
    "anim.gif": (b"GIF89a\x01\0\x01\0\0\0\0;", b"GIF", b"image/gif", 5),
    "doc.pdf": (b"%PDF-1.4\n1 0 obj\nendobj\nstartxref\n", b"PDF", b"application/pdf", 20),
    "archive.zip": (b"PK\x03\x04\x14\0\0\0", b"ZIP", b"application/zip", 4),
    "notes.txt": (b"nothing to see here\n", None, None, 0),
    "cut.png": (PNG[:14], None, None, 0),
}


def json_bytes(text):
    """A text of polderix-identify --json: its code points are the bytes."""
    return None if text is None else text.encode("latin-1")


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
            self.assertIsInstance(best.type, bytes)
            evidences = [c.evidence for c in by_path]
            self.assertEqual(evidences, sorted(evidences, reverse=True), name)

    def test_the_same_as_polderix_identify_json(self):
        names = sorted(self.paths)
        run = subprocess.run([IDENTIFY, "--json", "-p", PACKAGE] + [self.paths[n] for n in names],
                             capture_output=True, check=True)
        for name, line in zip(names, run.stdout.decode("ascii").splitlines()):
            record = json.loads(line)
            expected = [polderix.Candidate(c["index"], json_bytes(c["type"]), json_bytes(c["ext"]),
                                           json_bytes(c["mime"]), c["evidence"])
                        for c in record["candidates"]]
            self.assertEqual(self.package.identify(self.paths[name]), expected, name)

    def test_scan_limit_at_the_last_string_end(self):
        data = SAMPLES["doc.pdf"][0].rstrip(b"\n")
        for limit, found in ((len(data), True), (len(data) - 1, False), (0, False)):
            exts = [c.ext for c in self.package.identify(data, scan_limit=limit)]
            self.assertEqual(b"PDF" in exts, found, limit)
        with self.assertRaises(polderix.ArgumentError) as e:
            self.package.identify(data, scan_limit=-1)
        self.assertEqual(str(e.exception), "invalid scan limit -1: it cannot be negative")

    def test_definitions_and_explanations(self):
        self.assertGreaterEqual(len(self.package), 25)
        (index,) = self.package.find("png.vesk.xml")
        self.assertEqual(self.package.find(index), [index])
        d = self.package.definition(index)
        self.assertEqual((d.type, d.ext, d.mime, d.name, d.tag, d.pattern_count, d.string_count),
                         (b"Portable Network Graphics image", b"PNG", b"image/png",
                          b"png.vesk.xml", 0x10, 2, 2))
        self.assertEqual(len(self.package.definitions()), len(self.package))

        (why,) = self.package.explain("png.vesk.xml", self.paths["cut.png"])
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
            self.assertEqual(package.identify(PNG)[0].ext, b"PNG")
        with polderix.Package.from_bytes(bytearray(good)) as package:
            self.assertEqual(package.identify(PNG)[0].ext, b"PNG")
        package.close()  # a second close does nothing
        with self.assertRaises(ValueError):
            package.identify(PNG)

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
