#!/usr/bin/env python3
"""One line of bench/run-import-bench.sh: an imported package's best candidates against the
labels of `file --mime-type`, over the types the package covers.

Usage: import_compare.py XML FOLDER FILES LABELS IDENTIFY_JSON NAME [OTHER_LABELS]

With OTHER_LABELS (those of the database's own content sniffing), one more line: the shares
over the files both label alike, the ones the database's magic can tell at all.
"""
import collections
import glob
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

# What file says when it knows no specific type: left out of the shares (reported apart).
FALLBACKS = {"text/plain", "application/octet-stream"}
NS = "{http://www.freedesktop.org/standards/shared-mime-info}"


def database(path):
    alias, parents = {}, collections.defaultdict(set)
    for t in ET.parse(path).getroot().iter(NS + "mime-type"):
        name = t.get("type")
        for a in t.findall(NS + "alias"):
            alias[a.get("type")] = name
        for p in t.findall(NS + "sub-class-of"):
            parents[name].add(p.get("type"))
    return alias, parents


def main():
    xml, folder, files, labels, identified, name = sys.argv[1:7]
    other = sys.argv[7] if len(sys.argv) > 7 else None
    alias, parents = database(xml)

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

    covered = set()
    for path in glob.glob(os.path.join(folder, "*.vesk.xml")):
        with open(path, "rb") as f:
            m = re.search(rb"<Mime>([^<]*)</Mime>", f.read())
        if m:
            covered.add(canonical(m.group(1).decode("latin-1")))
    with open(files, "rb") as f:
        names = f.read().split(b"\n")[:-1]
    with open(labels, "rb") as f:
        label_of = dict(zip(names, (l.decode("latin-1").strip() for l in f.read().split(b"\n"))))
    best = {}
    with open(identified, "rb") as f:
        for line in f:
            r = json.loads(line)
            c = r.get("candidates") or []
            best[r["file"].encode("latin-1")] = canonical(c[0]["mime"]) if c else None
    other_of = {}
    if other:
        with open(other, "rb") as f:
            other_of = dict(zip(names, (l.decode("latin-1").strip() for l in f.read().split(b"\n"))))
    agreed = collections.Counter()
    counts = collections.Counter()
    confusions = collections.Counter()
    missed = collections.Counter()
    fallback = collections.Counter()
    for n in names:
        label = canonical(label_of.get(n, ""))
        if label not in covered or n not in best:
            continue
        if label in FALLBACKS:
            fallback[best[n] is None] += 1
            continue
        got = best[n]
        if got is None:
            kind = "none"
            missed[label] += 1
        elif got == label:
            kind = "right"
        elif got in ancestors(label) or label in ancestors(got):
            kind = "related"
            confusions[(label, got + " (related)")] += 1
        else:
            kind = "wrong"
            confusions[(label, got)] += 1
        counts[kind] += 1
        if other and canonical(other_of.get(n, "")) == label:
            agreed[kind] += 1
    total = sum(counts.values())

    def share(k):
        return "%s %.1f %% (%d)" % (k, 100.0 * counts[k] / total if total else 0.0, counts[k])

    print("%s: %d types covered; %d of %d files labelled with a covered type: %s, %s, %s, %s" % (
        name, len(covered), total, len(names), share("right"), share("related"), share("none"),
        share("wrong")))
    print("%s: files labelled text/plain or application/octet-stream (left out above): %d, "
          "%d of them without a candidate" % (name, sum(fallback.values()), fallback[True]))
    if other:
        t = sum(agreed.values())
        print("%s: over the %d of them the database's own sniffing labels alike: %s" % (
            name, t, ", ".join("%s %.1f %% (%d)" % (k, 100.0 * agreed[k] / t if t else 0.0, agreed[k])
                               for k in ("right", "related", "none", "wrong"))))
    common = ", ".join("%s -> %s: %d" % (a, b, k) for (a, b), k in confusions.most_common(10))
    unmatched = ", ".join("%s: %d" % (a, k) for a, k in missed.most_common(5))
    print("%s: commonest labels without a candidate: %s" % (name, unmatched or "none"))
    print("%s: commonest confusions (label -> candidate: files): %s" % (name, common or "none"))


main()
