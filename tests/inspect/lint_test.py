"""polderix-inspect --lint --json and --lint --sarif, read back as JSON.

Run with POLDERIX_INSPECT naming the built polderix-inspect, POLDERIX_EXAMPLES_DIR the
sample definitions and POLDERIX_SAMPLE_PACKAGE their package. Also: standard output that
cannot be written.
"""

import json
import os
import resource
import subprocess
import tempfile
import unittest
import urllib.parse

INSPECT = os.environ["POLDERIX_INSPECT"]
EXAMPLES = os.environ["POLDERIX_EXAMPLES_DIR"]
PACKAGE = os.environ["POLDERIX_SAMPLE_PACKAGE"]

# The deliberate faults of the sample definitions: file, rule, line.
SAMPLE_FAULTS = {
    ("wasm-nopos.vesk.xml", "bytes-without-pos", 27),
    ("iso9660.vesk.xml", "pattern-beyond-front-block", 23),
    ("html-broken.vesk.xml", "unbalanced-brackets", 23),
}


def lint(*args, cwd=None):
    run = subprocess.run([INSPECT, "--lint", *args], capture_output=True, cwd=cwd, check=False)
    return run.returncode, run.stdout, run.stderr


class SarifOfTheSamples(unittest.TestCase):
    def setUp(self):
        status, out, err = lint("--sarif", EXAMPLES)
        self.assertEqual((status, err), (1, b""))
        self.log = json.loads(out)

    def test_log_and_tool(self):
        self.assertEqual(self.log["version"], "2.1.0")
        self.assertTrue(self.log["$schema"].endswith("sarif-schema-2.1.0.json"))
        self.assertEqual(len(self.log["runs"]), 1)
        driver = self.log["runs"][0]["tool"]["driver"]
        self.assertEqual(driver["name"], "polderix-inspect")
        ids = [rule["id"] for rule in driver["rules"]]
        self.assertEqual(len(ids), len(set(ids)))
        for rule in driver["rules"]:
            self.assertTrue(rule["name"] and rule["shortDescription"]["text"], rule)
        # The kinds the man page lists, among them every kind of the samples' faults.
        for rule in ("unreadable-file", "unclosed-comment", "no-file-type", "repeated-field",
                     "negative-position", "undecoded-entity", "no-definition-file"):
            self.assertIn(rule, ids)

    def test_each_deliberate_fault_is_one_result_at_its_line(self):
        run = self.log["runs"][0]
        rules = run["tool"]["driver"]["rules"]
        found = set()
        for result in run["results"]:
            self.assertEqual(result["level"], "warning")
            self.assertTrue(result["message"]["text"])
            self.assertEqual(rules[result["ruleIndex"]]["id"], result["ruleId"])
            (location,) = result["locations"]
            physical = location["physicalLocation"]
            uri = physical["artifactLocation"]["uri"]
            self.assertEqual(os.path.dirname(uri), EXAMPLES.rstrip("/"))
            found.add((os.path.basename(uri), result["ruleId"], physical["region"]["startLine"]))
        self.assertEqual(len(run["results"]), len(SAMPLE_FAULTS))
        self.assertEqual(found, SAMPLE_FAULTS)


class JsonLines(unittest.TestCase):
    def test_samples_one_object_per_line_as_the_text_says(self):
        status, out, err = lint("--json", EXAMPLES)
        self.assertEqual((status, err), (1, b""))
        objects = [json.loads(line) for line in out.decode("ascii").splitlines()]
        self.assertEqual({(os.path.basename(o["file"]), o["rule"], o["line"]) for o in objects},
                         SAMPLE_FAULTS)
        # The text form says the same, line for line, unchanged.
        text_status, text, _ = lint(EXAMPLES)
        self.assertEqual(text_status, 1)
        self.assertEqual(
            text.decode("ascii"),
            "".join(f"{o['file']}:{o['line']}: warning: {o['message']}\n" for o in objects))

    def test_clean_empty_and_awkward_folders(self):
        with tempfile.TemporaryDirectory() as folder:
            # No definition file: one object for the folder, without a line.
            status, out, _ = lint("--json", folder)
            self.assertEqual(status, 1)
            self.assertEqual(json.loads(out)["rule"], "no-definition-file")
            self.assertIsNone(json.loads(out)["line"])
            status, out, _ = lint("--sarif", folder)
            (result,) = json.loads(out)["runs"][0]["results"]
            self.assertNotIn("region", result["locations"][0]["physicalLocation"])

            with open(os.path.join(folder, "good.vesk.xml"), "wb") as f:
                f.write(b"<Vesk>\r\n<Info><FileType>T</FileType><Ext>t</Ext></Info>\r\n</Vesk>\r\n")
            self.assertEqual(lint("--json", folder)[:2], (0, b""))
            status, out, _ = lint("--sarif", folder)
            self.assertEqual((status, json.loads(out)["runs"][0]["results"]), (0, []))

            # A name with a blank and a byte beyond ASCII, linted where it stands.
            name = b"caf\xe9 2.vesk.xml"
            with open(os.path.join(os.fsencode(folder), name), "wb") as f:
                f.write(b"<Vesk>\r\n<Info><FileType>T</FileType>\r\n<Ext>A</Ext><Ext>B</Ext>"
                        b"</Info>\r\n</Vesk>\r\n")
            status, out, _ = lint("--json", cwd=folder)
            self.assertEqual(status, 1)
            finding = json.loads(out)
            self.assertEqual((finding["file"].encode("latin-1"), finding["line"], finding["rule"]),
                             (name, 3, "repeated-field"))
            status, out, _ = lint("--sarif", cwd=folder)
            (result,) = json.loads(out)["runs"][0]["results"]
            self.assertEqual(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                             "caf%E9%202.vesk.xml")


    def test_a_name_with_every_awkward_byte_round_trips(self):
        # A folder whose name ends in a backslash, a byte like any other on POSIX systems: the
        # lint joins it to its files with a slash, and the URI gives the path back exactly.
        with tempfile.TemporaryDirectory() as top:
            folder = b"bs\\"
            name = b'a "q" \\ 50% #1 ?.vesk.xml'
            os.mkdir(os.path.join(os.fsencode(top), folder))
            with open(os.path.join(os.fsencode(top), folder, name), "wb") as f:
                f.write(b"<Vesk><Info><FileType>T</FileType><Ext>A</Ext><Ext>B</Ext></Info></Vesk>")
            path = folder + b"/" + name
            status, out, err = lint(os.fsdecode(folder), cwd=top)
            self.assertEqual((status, err), (1, b""))
            self.assertTrue(out.startswith(path + b":1: warning: "), out)
            status, out, _ = lint("--json", os.fsdecode(folder), cwd=top)
            self.assertEqual(json.loads(out)["file"].encode("latin-1"), path)
            status, out, _ = lint("--sarif", os.fsdecode(folder), cwd=top)
            (result,) = json.loads(out)["runs"][0]["results"]
            uri = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
            self.assertEqual(uri, "bs%5C/a%20%22q%22%20%5C%2050%25%20%231%20%3F.vesk.xml")
            self.assertEqual(urllib.parse.unquote_to_bytes(uri), path)


class FailedWrites(unittest.TestCase):
    """Standard output that cannot be written is an error: one line, exit status 2."""

    COMMANDS = (
        ["--lint", EXAMPLES],
        ["--lint", "--json", EXAMPLES],
        ["--lint", "--sarif", EXAMPLES],
        ["--json", PACKAGE],
        [PACKAGE],
    )

    def test_a_full_device(self):
        for command in self.COMMANDS:
            with open("/dev/full", "wb") as full:
                run = subprocess.run([INSPECT, *command], stdout=full, stderr=subprocess.PIPE,
                                     check=False)
            self.assertEqual((run.returncode, run.stderr),
                             (2, b"polderix-inspect: write error: No space left on device\n"),
                             command)

    def test_a_file_size_limit(self):
        # Past the limit a write fails (EFBIG) rather than ending the program by its signal.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        for command in self.COMMANDS:
            with tempfile.TemporaryFile() as out:
                run = subprocess.run([INSPECT, *command], stdout=out, stderr=subprocess.PIPE,
                                     preexec_fn=limit, check=False)
            self.assertEqual((run.returncode, run.stderr),
                             (2, b"polderix-inspect: write error: File too large\n"), command)


if __name__ == "__main__":
    unittest.main()
