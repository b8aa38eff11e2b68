#!/usr/bin/env bash
# Writes background-words.txt: the words of ordinary English text on a Debian system, the most
# widely used first, from which the build makes the learner's table of ordinary bytes.
#
#   bash data/make-background-words.sh [COUNT]   (default 24000 words)
#
# The words are read from the manual pages (/usr/share/man, groff source) and the copyright
# and licence texts (/usr/share/doc/*/copyright, /usr/share/common-licenses): runs of two to 24
# letters, upper-cased. A word is counted once per document (the pages of one
# family of programs, gcloud_... or git-..., as one); words found in fewer than 6
# documents are left out (names of one program), and the rest ordered by the number of
# documents, then by name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
count=${1:-24000}
python3 - "$count" >"$here/background-words.txt" <<'PY'
import collections, glob, gzip, os, re, sys
count = int(sys.argv[1])
docs = collections.Counter()
word = re.compile(rb"[A-Za-z]{2,24}")
def add(data, group):
    # groff requests and escapes are not words of the text
    data = re.sub(rb"^[.'][^\n]*", b"", data, flags=re.M)
    data = re.sub(rb"\\f[BIRP]|\\\(..|\\[-e&]", b" ", data)
    groups[group].update(w.upper() for w in word.findall(data))
groups = collections.defaultdict(set)
def group_of(path):
    # the pages of one program's family (gcloud_..., git-...) count as one document
    return re.split(r"[-_.]", os.path.basename(path))[0]
paths = sorted(glob.glob("/usr/share/man/man*/*.gz")) + sorted(glob.glob("/usr/share/man/man*/*.[0-9]"))
for p in paths:
    try:
        data = gzip.open(p).read() if p.endswith(".gz") else open(p, "rb").read()
    except (OSError, EOFError):
        continue
    add(data, "man:" + group_of(p))
for p in sorted(glob.glob("/usr/share/doc/*/copyright")) + sorted(glob.glob("/usr/share/common-licenses/*")):
    try:
        add(open(p, "rb").read(), p)
    except OSError:
        continue
for g in groups.values():
    docs.update(g)
kept = sorted((w for w, n in docs.items() if n >= 6), key=lambda w: (-docs[w], w))[:count]
sys.stdout.write("".join(w.decode() + "\n" for w in kept))
PY
