#!/usr/bin/env python3
"""The lines of bench/run-knowledge-bench.sh for one package: polderix-identify's answers
(--json) against the labels of `file --mime-type` on the same files.

Usage: knowledge_compare.py DATABASE_FOLDER FILES LABELS IDENTIFY_JSON NAME [--top N]
                            [--defs FOLDER]

Each file counts once, by the best candidate (or the fallback when there is none):
  right    the same MIME type after the database's aliases are resolved on both sides; or an
           answer that is a sub-class of file's (more specific, at any depth, through the
           database's <sub-class-of>), other than of file's text/plain or
           application/octet-stream, whose sub-classes cannot be checked against it;
           "text" (text/plain) where file says text/plain, "data" (application/octet-stream)
           where file says application/octet-stream, "empty" where file says inode/x-empty;
  generic  no specific answer: "data" for a file of any other type, "text" for a file that file
           calls a sub-class of text/plain, or an answer that file's type is a sub-class of;
  beyond   a specific answer where file names no specific type, consistent with what file says:
           a binary type (not a sub-class of text/plain) where file says
           application/octet-stream ("data": TZif, LLVM bitcode), a sub-class of text/plain
           where file says text/plain; file cannot confirm these, nor does it contradict them;
  wrong    every other answer.
The targets are judged strictly, as a checker labelled by `file` judges: beyond counts as wrong
(the first two lines, each with the verdict on the issue's targets). The lenient reading, beyond
neither right nor wrong, follows. With --defs FOLDER (the curated definitions), a line per
definition of FOLDER that has no pattern and no string (found by its extension alone): how many
files it answered and how many of them file labels with its MIME type.
A file file calls a binary type: its label is not text/*, not inode/*, not
application/octet-stream and not a sub-class of text/plain (at any depth) in the database
(application/json, application/x-shellscript, application/xml, image/svg+xml are text).
"""
import collections
import glob
import json
import os
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
GENERIC = {"text/plain", "application/octet-stream"}


def database(folder):
    alias, parents = {}, collections.defaultdict(set)
    for path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            continue
        for t in root.iter(NS + "mime-type"):
            name = t.get("type")
            for a in t.findall(NS + "alias"):
                alias[a.get("type")] = name
            for p in t.findall(NS + "sub-class-of"):
                parents[name].add(p.get("type"))
    return alias, parents


def extension_only(folder):
    """The definitions of folder with no pattern and no string: file type -> MIME type."""
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.vesk.xml"))):
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            continue
        if root.find(".//Pattern") is not None or root.find(".//String") is not None:
            continue
        found[root.findtext("Info/FileType", "")] = root.findtext("Info/Mime", "")
    return found


def main():
    folder, files, labels, identified, name = sys.argv[1:6]
    options = dict(zip(sys.argv[6::2], sys.argv[7::2]))
    top = int(options.get("--top", 12))
    by_name_only = extension_only(options["--defs"]) if "--defs" in options else {}
    alias, parents = database(folder)

    def canonical(t):
        return alias.get(t, t)

    def ancestors(t):
        seen, todo = set(), [t]
        while todo:
            for p in parents.get(todo.pop(), ()):
                p = canonical(p)
                if p not in seen:
                    seen.add(p)
                    todo.append(p)
        return seen

    def is_text(t):
        return t.startswith("text/") or "text/plain" in ancestors(t)

    def binary(t):
        return not (t.startswith("inode/") or t == "application/octet-stream" or is_text(t))

    with open(files, "rb") as f:
        names = f.read().split(b"\n")[:-1]
    with open(labels, "rb") as f:
        label_list = [l.decode("latin-1").strip() for l in f.read().split(b"\n")][: len(names)]
    answer = {}
    by_type = {}
    basis = collections.Counter()
    with open(identified, "rb") as f:
        for line in f:
            r = json.loads(line)
            c = r.get("candidates") or []
            if c:
                answer[r["file"].encode("utf-8", "surrogateescape")] = c[0]["mime"]
                basis[c[0].get("basis", "content")] += 1
                if c[0].get("basis") == "extension" and c[0]["type"] in by_name_only:
                    by_type[r["file"].encode("utf-8", "surrogateescape")] = c[0]["type"]
            else:
                answer[r["file"].encode("utf-8", "surrogateescape")] = r.get("fallback", "")

    def judge(label, got):
        if got == label:
            return "right"
        if got == "application/octet-stream":
            return "generic"
        if label not in GENERIC and label in ancestors(got):
            return "right"
        if got == "text/plain" and is_text(label):
            return "generic"
        if got in ancestors(label):
            return "generic"
        if label == "application/octet-stream" and not is_text(got) and not got.startswith("inode/"):
            return "beyond"
        if label == "text/plain" and is_text(got) and got != "text/plain":
            return "beyond"
        return "wrong"

    groups = {"all": collections.Counter(), "binary": collections.Counter()}
    missed = {"all": collections.Counter(), "binary": collections.Counter()}
    wrong = {"all": collections.Counter(), "binary": collections.Counter()}
    beyond = collections.Counter()
    named = collections.defaultdict(collections.Counter)
    unanswered = 0
    for n, raw in zip(names, label_list):
        if n not in answer:
            unanswered += 1
            continue
        label, got = canonical(raw), canonical(answer[n])
        kind = judge(label, got)
        if n in by_type:
            named[by_type[n]][raw] += 1
        for g in ("all", "binary") if binary(label) else ("all",):
            groups[g][kind] += 1
            if kind == "generic":
                missed[g][raw] += 1
            elif kind == "wrong":
                wrong[g][(raw, answer[n])] += 1
            elif kind == "beyond" and g == "all":
                beyond[(raw, answer[n])] += 1

    def share(c, k):
        total = sum(c.values())
        return "%s %.1f %% (%d)" % (k, 100.0 * c[k] / total if total else 0.0, c[k])

    targets = {"all": (80.0, 2.0), "binary": (98.0, 0.3)}
    for g, title in (("all", "all files"), ("binary", "binary files")):
        c = groups[g]
        total = sum(c.values())
        strict = collections.Counter(right=c["right"], wrong=c["wrong"] + c["beyond"],
                                     generic=c["generic"])
        least, most = targets[g]
        met = total and 100.0 * strict["right"] / total >= least and \
            100.0 * strict["wrong"] / total <= most
        print("%s: %s %d: %s, %s, %s (beyond counted wrong; target >= %g %% right, <= %g %% "
              "wrong: %s)" % (name, title, total, share(strict, "right"), share(strict, "wrong"),
                              share(strict, "generic"), least, most, "met" if met else "NOT met"))
    for g, title in (("all", "all files"), ("binary", "binary files")):
        c = groups[g]
        print("%s: lenient, %s %d: %s, %s, %s, %s" % (name, title, sum(c.values()),
                                                     share(c, "right"), share(c, "wrong"),
                                                     share(c, "generic"), share(c, "beyond")))
    for g in ("binary", "all"):
        common = ", ".join("%s %d" % (a, k) for a, k in missed[g].most_common(top))
        print("%s: missed most (%s, file's type: files): %s" % (name, g, common or "none"))
        common = ", ".join("%s -> %s %d" % (a, b, k) for (a, b), k in wrong[g].most_common(top))
        print("%s: wrong most (%s, file's -> identify's: files): %s" % (name, g, common or "none"))
    common = ", ".join("%s -> %s %d" % (a, b, k) for (a, b), k in beyond.most_common(top))
    print("%s: beyond file most (file's -> identify's: files): %s" % (name, common or "none"))
    for t in sorted(by_name_only, key=lambda t: (-sum(named[t].values()), t)):
        c, mime = named[t], by_name_only[t]
        total = sum(c.values())
        others = ", ".join("%s %d" % (a, k) for a, k in c.most_common(3) if a != mime)
        print("%s: by extension alone, %s (%s): %d files, file agrees on %d%s%s" % (
            name, t, mime, total, c[mime], " (%.0f %%)" % (100.0 * c[mime] / total) if total else "",
            "; file says " + others if others else ""))
    extra = "; answers by extension: %d" % basis["extension"] if basis["extension"] else ""
    if unanswered:
        extra += "; files without an answer (unreadable): %d" % unanswered
    if extra:
        print("%s: %s" % (name, extra[2:]))


main()
