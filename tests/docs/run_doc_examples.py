#!/usr/bin/env python3
"""Runs the examples of the README and the manual pages and compares what they print.

    run_doc_examples.py --bin DIR --source DIR [--python PYTHON] [--dask-python PYTHON]
                        [--library FILE] [--only NAME]

An example is a block marked just before it:
  README.md     <!-- example: SETUP -->             a transcript (```)
                <!-- example: SETUP python -->      Python code (```python); the next block,
                                                    marked <!-- output -->, is what it prints
                <!-- example: SETUP dask -->        the same, run by the Python with dask
                <!-- example: SETUP c -->           C (```c): the includes, then the body of
                                                    main, built on the library; its output
                                                    block as for Python
  man pages     .\\" example: SETUP                  the .nf ... .fi block after it
In a transcript every line that begins "$ " is a command (a line ending in a backslash goes on
in the next), and the lines after it up to the next command are what it prints, standard
output and error together, carriage returns left out; a line "..." stands for any lines.
The commands of a block run one after another in one bash, in a fresh folder that SETUP (a
function of setups.sh) prepares, with the programs of --bin first on PATH, standard input
from /dev/null. A block with a "$ " line, a ```python or a ```c block that is neither marked
an example nor <!-- not run: REASON --> (.\\" not run: REASON) fails the test: every example
is run.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Example:
    def __init__(self, where, setup, kind, text, output=None):
        self.where = where
        self.setup = setup
        self.kind = kind  # "transcript", "python" or "dask"
        self.text = text
        self.output = output


def readme_examples(path, problems):
    lines = open(path, encoding="utf-8").read().split("\n")
    examples = []
    marker = None
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"<!-- (example: (\S+)(?: (python|dask|c))?|not run: .*|output) -->$", line)
        if m:
            marker = m
            i += 1
            continue
        if line.startswith("```"):
            fence = line[3:].strip()
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
            where = "%s:%d" % (os.path.basename(path), start + 1)
            text = "\n".join(body) + "\n"
            if marker is None:
                if fence in ("python", "c") or any(b.startswith("$ ") for b in body):
                    problems.append(where + ": an example that no test runs (mark it)")
            elif marker.group(2):
                kind = marker.group(3) or "transcript"
                examples.append(Example(where, marker.group(2), kind, text))
            elif marker.group(1) == "output":
                if examples and examples[-1].kind != "transcript" and examples[-1].output is None:
                    examples[-1].output = text
                else:
                    problems.append(where + ": an output block after no code example")
            marker = None
            continue
        if line.strip():
            marker = None if not line.startswith("<!--") else marker
        i += 1
    for e in examples:
        if e.kind != "transcript" and e.output is None:
            problems.append(e.where + ": a code example without its <!-- output --> block")
    return examples


def unroff(line):
    """The text a line of a .nf block shows."""
    m = re.match(r"^\.(B|I|BI|IB|BR|RB|IR|RI)\s+(.*)$", line)
    if m:
        words = [w[1:-1] if w.startswith('"') else w
                 for w in re.findall(r'"[^"]*"|\S+', m.group(2))]
        # One font: the words with blanks between them; alternating fonts: joined.
        line = (" " if len(m.group(1)) == 1 else "").join(words)
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\(aq", "'").replace("\\-", "-").replace("\\e", "\\")
    line = line.replace("\\&", "").replace("\\ ", " ")
    return line


def man_examples(path, problems):
    lines = open(path, encoding="utf-8").read().split("\n")
    examples = []
    marker = None
    in_examples = False
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH"):
            in_examples = line.split()[1:2] in (["EXAMPLES"], ["EXAMPLE"])
        m = re.match(r'^\.\\" (example: (\S+)|not run: .*)$', line)
        if m:
            marker = m
            i += 1
            continue
        if line.startswith(".nf"):
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith(".fi"):
                if not lines[i].startswith((".B ", ".I ", ".BI ", ".IB ", ".BR ", ".RB ")) and \
                        lines[i].startswith("."):
                    i += 1
                    continue
                body.append(unroff(lines[i]))
                i += 1
            where = "%s:%d" % (os.path.basename(path), start + 1)
            text = "\n".join(body) + "\n"
            if marker is None:
                if in_examples or any(b.startswith("$ ") for b in body):
                    problems.append(where + ": an example that no test runs (mark it)")
            elif marker.group(2):
                examples.append(Example(where, marker.group(2), "transcript", text))
            marker = None
        i += 1
    return examples


def parse_transcript(text):
    """[(command, [expected lines])]"""
    steps = []
    lines = text.rstrip("\n").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command = command + "\n" + lines[i]
            steps.append((command, []))
        elif steps:
            steps[-1][1].append(line)
        elif line.strip():
            steps.append((line, None))  # a command shown without "$ ": its output not shown
        i += 1
    # Empty lines that only separate one command from the next.
    return [(c, None if e is None else strip_trailing_empty(e)) for c, e in steps]


def strip_trailing_empty(lines):
    while lines and lines[-1] == "":
        lines = lines[:-1]
    return lines


def matches(expected, actual):
    """expected lines, "..." standing for any lines, against actual lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def run_example(example, args, env):
    work = tempfile.mkdtemp(prefix="polderix-docs.")
    try:
        setup = subprocess.run(
            ["bash", "-c", 'set -e; source "$1"; "setup_$2"', "bash",
             os.path.join(HERE, "setups.sh"), example.setup.replace("-", "_")],
            cwd=work, env=env, capture_output=True, text=True)
        if setup.returncode != 0:
            return "setup %s failed:\n%s%s" % (example.setup, setup.stdout, setup.stderr)
        if example.kind == "c":
            # The includes first, the rest as the body of main, on the library built.
            lines = example.text.split("\n")
            includes = [l for l in lines if l.startswith("#include")]
            body = [l for l in lines if not l.startswith("#include")]
            with open(os.path.join(work, "example.c"), "w", encoding="utf-8") as f:
                f.write("#include <stdio.h>\n" + "\n".join(includes) +
                        "\nint main(void) {\n" + "\n".join(body) + "\nreturn 0;\n}\n")
            library = os.path.abspath(args.library)
            built = subprocess.run(
                [args.cc, "-std=c11", "-Wall", "-Werror", "-I", os.path.join(os.path.abspath(args.source), "include"),
                 "example.c", library, "-Wl,-rpath," + os.path.dirname(library), "-o", "example"],
                cwd=work, capture_output=True, text=True)
            if built.returncode != 0:
                return "does not build:\n" + built.stdout + built.stderr
            command = ["./example"]
        if example.kind in ("python", "dask"):
            python = args.dask_python if example.kind == "dask" else args.python
            if not python:
                if os.environ.get("CI") == "true":
                    return "no Python with dask and distributed for this example"
                return "SKIP"
            with open(os.path.join(work, "example.py"), "w", encoding="utf-8") as f:
                f.write(example.text)
            command = [python, "-B", "-W", "ignore", "example.py"]
        if example.kind != "transcript":
            r = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=300)
            actual = strip_trailing_empty((r.stdout + r.stderr).replace("\r", "").split("\n"))
            expected = strip_trailing_empty(example.output.rstrip("\n").split("\n"))
            if r.returncode != 0 or not matches(expected, actual):
                return "printed (status %d):\n%s\nexpected:\n%s" % (
                    r.returncode, "\n".join(actual), "\n".join(expected))
            return None
        steps = parse_transcript(example.text)
        script = ["out=$(mktemp)"]
        for n, (command, _) in enumerate(steps):
            script.append("printf '\\n@@step %d\\n'" % n)
            script.append("{\n%s\n} >\"$out\" 2>&1 </dev/null" % command)
            script.append("echo \"@@status $?\" >>\"$out\"")
            script.append("tr -d '\\r' <\"$out\"")
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=300, errors="replace")
        outputs = {}
        for chunk in r.stdout.split("\n@@step ")[1:]:
            number, _, rest = chunk.partition("\n")
            outputs[int(number)] = rest
        for n, (command, expected) in enumerate(steps):
            got = outputs.get(n, "")
            body, _, status = got.rpartition("@@status ")
            actual = strip_trailing_empty(body.split("\n"))
            if actual and actual[-1] == "":
                actual = actual[:-1]
            if expected is None:
                if status.strip() != "0":
                    return "$ %s\nended with status %s:\n%s" % (command, status.strip(), body)
                continue
            if not matches(expected, actual):
                return "$ %s\nprinted:\n%s\nexpected:\n%s" % (
                    command, "\n".join(actual), "\n".join(expected))
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--dask-python", default="")
    p.add_argument("--library", default="")
    p.add_argument("--cc", default="cc")
    p.add_argument("--package", default="")
    p.add_argument("--only", default="")
    args = p.parse_args()
    source = os.path.abspath(args.source)
    problems = []
    examples = readme_examples(os.path.join(source, "README.md"), problems)
    man = os.path.join(source, "man")
    for name in sorted(os.listdir(man)):
        if re.match(r".*\.[0-9]$", name):
            examples += man_examples(os.path.join(man, name), problems)
    env = dict(os.environ)
    for name in ("POLDERIX_PACKAGE", "XDG_DATA_HOME", "PYTHONPATH", "POLDERIX_LIBRARY"):
        env.pop(name, None)
    env["PATH"] = os.path.abspath(args.bin) + os.pathsep + env.get("PATH", "")
    env["POLDERIX_SOURCE"] = source
    env["LC_ALL"] = "C"
    env["PYTHONPATH"] = os.path.join(source, "bindings", "python")
    if args.library:
        env["POLDERIX_LIBRARY"] = os.path.abspath(args.library)
    if args.package:
        # The package the programs take without -p: the one built, whatever the machine has.
        env["POLDERIX_PACKAGE"] = os.path.abspath(args.package)
    failed = 0
    for e in examples:
        if args.only and args.only != e.setup:
            continue
        why = run_example(e, args, env)
        if why == "SKIP":
            print("SKIP %s (%s): no Python with dask and distributed" % (e.where, e.setup))
        elif why is None:
            print("PASS %s (%s)" % (e.where, e.setup))
        else:
            failed += 1
            print("FAIL %s (%s): %s" % (e.where, e.setup, why))
    for problem in problems:
        print("FAIL " + problem)
    print("%d examples, %d failed, %d unmarked" % (len(examples), failed, len(problems)))
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main())
