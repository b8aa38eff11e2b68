#!/usr/bin/env bash
# How well polderix-learn learns, on real files of this machine, and how fast.
#
#   bash bench/run-learn-bench.sh [--files "DIR..."] [--max-per-type N] [--skip-speed]
#                                 [--only-cluster] [--held-out-only] [--labels FILE] [--folders]
#
# 1. The files under /usr and /etc (or the folders of --files), labelled by
#    `file --mime-type` (Debian's `file`; apt-get install -y file). Every type with 10 or more
#    files is split in two at random with a fixed seed; a definition is learned from one half
#    (the other types' learning halves, a few files of each, as counter files), the
#    definitions are packed, and the other half is identified with that package. Printed: the
#    share right (the best candidate's MIME is the file's), none and wrong, over the files of
#    the types a definition could be learned for; the same for a plain learner (every run of
#    bytes common to the samples, no strings) and for polderix-learn without counter files
#    ("alone"); and how many files of the other types some definition claims.
# 2. Formats with variants (terminfo, Python bytecode, TZif, gettext catalogs) learned from 20
#    mixed samples each, and a mixed folder of 2,000 files sorted by --cluster (below).
# 3. The speed: learning from 1,000 generated samples of 1 MiB each with strings on, against
#    reading them (cat, one after another, from the page cache), also on two processors; and
#    250, 500 and 1,000 samples for the growth.
# --only-cluster labels the files and runs only the mixed folder of part 2 (no speed);
# --held-out-only runs only the held-out lines of part 1. --labels FILE keeps the labelling in
# FILE (written when FILE does not exist, read back when it does), so that a rerun on the same
# machine skips it. --folders has polderix-learn write into a folder of its own for each type
# (-o FOLDER: one definition, or one for each group of the samples it finds) instead of a file.
# Not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${POLDERIX_BUILD:-$here/build/default}
files="/usr /etc"
max_per_type=0
speed=1
only=all
labels_file=
folders=0
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --max-per-type) max_per_type=$2; shift 2 ;;
    --skip-speed) speed=0; shift ;;
    --only-cluster) only=cluster; speed=0; shift ;;
    --held-out-only) only=held-out; speed=0; shift ;;
    --labels) labels_file=$2; shift 2 ;;
    --folders) folders=1; shift ;;
    *) echo "usage: $0 [--files \"DIR...\"] [--max-per-type N] [--skip-speed] [--only-cluster] [--held-out-only] [--labels FILE] [--folders]" >&2; exit 2 ;;
  esac
done
command -v file >/dev/null || { echo "run-learn-bench: needs file (apt-get install -y file)" >&2; exit 2; }
if [ ! -x "$build/bin/polderix-learn" ]; then
  (cd "$here" && cmake --preset default >/dev/null && cmake --build --preset default >/dev/null)
fi
work=${POLDERIX_BENCH_DATA:-$build/learn-bench}
rm -rf "$work"
mkdir -p "$work"
echo "cores: $(nproc)"

python3 - "$build/bin" "$work" "$max_per_type" "$only" "$labels_file" "$folders" $files <<'EOF'
import json, os, random, subprocess, sys
from collections import defaultdict

bindir, work, max_per_type, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
labels_file, folders = sys.argv[5], sys.argv[6] == "1"
roots = sys.argv[7:]
learn = os.path.join(bindir, "polderix-learn")
pack = os.path.join(bindir, "polderix")
identify = os.path.join(bindir, "polderix-identify")

labels = {}
batch = 2000
if labels_file and os.path.exists(labels_file):
    with open(labels_file) as f:
        for line in f:
            n, _, t = line.rstrip("\n").rpartition("\t")
            labels[n] = t
else:
    # Regular, readable, non-empty files whose names are plain (no line ends).
    names = []
    for root in roots:
        for folder, dirs, entries in os.walk(root):
            dirs.sort()
            for e in sorted(entries):
                p = os.path.join(folder, e)
                if "\n" in p or "\r" in p:
                    continue
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if not os.path.isfile(p) or os.path.islink(p) or st.st_size == 0:
                    continue
                if not os.access(p, os.R_OK):
                    continue
                names.append(p)

    # Labels: file --mime-type, in batches on every processor.
    chunks = [names[i:i + batch] for i in range(0, len(names), batch)]
    procs = []
    for k, chunk in enumerate(chunks):
        lst = os.path.join(work, "names.%d" % k)
        with open(lst, "w") as f:
            f.write("\n".join(chunk) + "\n")
        procs.append((chunk, subprocess.Popen(["file", "-b", "--mime-type", "-N", "-f", lst],
                                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)))
        while len([p for _, p in procs if p.poll() is None]) >= os.cpu_count():
            procs[0][1].wait()
    for chunk, p in procs:
        out = p.communicate()[0].decode("utf-8", "replace").split("\n")
        for n, t in zip(chunk, out):
            labels[n] = t.strip()

    with open(os.path.join(work, "labels"), "w") as f:
        f.write("".join("%s\t%s\n" % (n, labels[n]) for n in sorted(labels)))
    if labels_file:
        with open(labels_file, "w") as f:
            for n in sorted(labels):
                f.write("%s\t%s\n" % (n, labels[n]))

by_type = defaultdict(list)
for n, t in labels.items():
    if t and "/" in t and "cannot open" not in t:
        by_type[t].append(n)
rng = random.Random(int(os.environ.get("POLDERIX_BENCH_SEED", "20261224")))
split = {}
for t in sorted(by_type):
    if len(by_type[t]) < 10:
        continue
    members = sorted(by_type[t])
    rng.shuffle(members)
    if max_per_type and len(members) > max_per_type:
        members = members[:max_per_type]
    half = len(members) // 2
    split[t] = (members[:half], members[half:])
print("files: %d, types with 10 or more files: %d (%d files)" %
      (len(labels), len(split), sum(len(a) + len(b) for a, b in split.values())))

def front(path):
    with open(path, "rb") as f:
        return f.read(2048)

def plain_runs(paths):
    fronts = [front(p) for p in paths]
    limit = min(len(f) for f in fronts)
    first = fronts[0]
    same = [all(f[i] == first[i] for f in fronts) for i in range(limit)]
    runs, i = [], 0
    while i < limit:
        if not same[i]:
            i += 1
            continue
        j = i
        while j < limit and same[j]:
            j += 1
        runs.append((i, first[i:j]))
        i = j
    return runs

def write_def(path, mime, runs, count):
    lines = ["<?xml version='1.0'?>", "<Vesk ver='0.1'>", "  <Info>",
             "    <FileType>%s</FileType>" % mime, "    <Mime>%s</Mime>" % mime, "  </Info>",
             "  <General>", "    <FileNum>%d</FileNum>" % count, "  </General>", "  <FrontBlock>"]
    for pos, b in runs:
        lines += ["    <Pattern>", "      <Bytes>%s</Bytes>" % b.hex().upper(),
                  "      <Pos>%d</Pos>" % pos, "    </Pattern>"]
    lines += ["  </FrontBlock>", "</Vesk>"]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())

def safe(t):
    return "".join(c if c.isalnum() else "-" for c in t)

# Counter files: a few of each other type's learning half.
counter_pool = {t: train[:20] for t, (train, _) in split.items()}

def learn_all(kind):
    # "learn": with counter files; "alone": none, as a user learning one type has none.
    folder = os.path.join(work, kind)
    os.makedirs(folder)
    learned = set()
    jobs = []
    for t, (train, _) in sorted(split.items()):
        out = os.path.join(folder, safe(t) + ".vesk.xml")
        if kind == "plain":
            runs = plain_runs(train)
            if runs:
                write_def(out, t, runs, len(train))
                learned.add(t)
            continue
        lst = os.path.join(work, "train-" + safe(t))
        with open(lst, "w") as f:
            f.write("\n".join(train) + "\n")
        clst = os.path.join(work, "counter-" + safe(t))
        with open(clst, "w") as f:
            for u, c in sorted(counter_pool.items()):
                if u != t:
                    f.write("\n".join(c) + "\n")
        counter = ["--counter", clst] if kind == "learn" else []
        own = None
        if folders:
            own = os.path.join(work, "own-%s-%s" % (kind, safe(t)))
            os.makedirs(own)
        jobs.append((t, own, subprocess.Popen([learn, "--type", t, "--mime", t, "-f", lst] +
                                              counter + ["-o", own or out, "-j", "2"],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)))
        while len([p for _, _, p in jobs if p.poll() is None]) >= max(1, os.cpu_count() // 2):
            [p for _, _, p in jobs if p.poll() is None][0].wait()
    for t, own, p in jobs:
        err = p.communicate()[1].decode("utf-8", "replace")
        if p.returncode == 0:
            learned.add(t)
            for d in sorted(os.listdir(own)) if own else []:
                os.rename(os.path.join(own, d), os.path.join(folder, d))
        with open(os.path.join(work, "report-%s-%s" % (kind, safe(t))), "w") as f:
            f.write(err)
    subprocess.run([pack], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)
    return folder, learned

def measure(kind):
    folder, learned = learn_all(kind)
    tests = [(n, t) for t, (_, test) in sorted(split.items()) for n in test]
    lst = os.path.join(work, "test-" + kind)
    with open(lst, "w") as f:
        f.write("\n".join(n for n, _ in tests) + "\n")
    out = subprocess.run([identify, "-p", os.path.join(folder, "veskdefs.vsk"), "--json", "-f", lst],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    results = [json.loads(line) for line in out.decode("utf-8", "replace").splitlines()]
    right = none = wrong = other = others_claimed = 0
    per_type = defaultdict(lambda: [0, 0, 0])
    misses = open(os.path.join(work, "misses-" + kind), "w")
    for (n, t), r in zip(tests, results):
        c = r.get("candidates", [])
        if t not in learned:
            other += 1
            others_claimed += 1 if c else 0
            continue
        if not c:
            none += 1
            per_type[t][1] += 1
            misses.write("%s\tnone\t%s\n" % (t, n))
        elif c[0]["mime"] == t:
            right += 1
            per_type[t][0] += 1
        else:
            wrong += 1
            per_type[t][2] += 1
            misses.write("%s\t%s\t%s\n" % (t, c[0]["mime"], n))
    misses.close()
    total = right + none + wrong
    print("%-6s types learned: %d of %d; held-out files of those types: %d: right %.2f %%, none "
          "%.2f %%, wrong %.2f %%; files of the other types claimed: %d of %d" %
          (kind, len(learned), len(split), total, 100.0 * right / total, 100.0 * none / total,
           100.0 * wrong / total, others_claimed, other))
    with open(os.path.join(work, "per-type-" + kind), "w") as f:
        for t in sorted(per_type):
            f.write("%s right %d none %d wrong %d\n" % (t, *per_type[t]))
    return learned

def learned_parts():
    plain = measure("plain")
    alone = measure("alone")
    mine = measure("learn")
    print("types learned only by polderix-learn without counter files: %s" %
          (", ".join(sorted(alone - plain)) or "none"))
    print("types learned only by the plain learner: %s" % (", ".join(sorted(plain - alone)) or "none"))
    print("types learned only with counter files: %s" % (", ".join(sorted(mine - alone)) or "none"))
    if only == "held-out":
        return

    # 3. Formats with variants, each learned from 20 samples mixed over its variants (taken in turn
    #    from the groups of its files' first two bytes and fifth, the largest first), with -o FOLDER (one
    #    definition per group of samples); all packed together and every file of the machine
    #    identified: found (the best candidate is the format) and false claims (the best candidate
    #    is the format, the file of another).
    def describe(paths):
        out = {}
        for k in range(0, len(paths), batch):
            chunk = paths[k:k + batch]
            lst = os.path.join(work, "describe")
            with open(lst, "w") as f:
                f.write("\n".join(chunk) + "\n")
            text = subprocess.run(["file", "-b", "-N", "-f", lst], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
            out.update(zip(chunk, text.split("\n")))
        return out
    octets = [n for n, t in labels.items() if t == "application/octet-stream"]
    described = describe(octets)
    formats = {
        # (file takes some compiled terminfo entries for floppy images: those in a terminfo folder
        # are terminfo.)
        "terminfo": lambda n: labels[n] in ("application/x-terminfo", "application/x-terminfo2") or
                              (labels[n] == "application/x-dc42-floppy-image" and "/terminfo/" in n),
        "python-bytecode": lambda n: labels[n] == "application/x-bytecode.python",
        "tzif": lambda n: "timezone data" in described.get(n, ""),
        "gettext": lambda n: labels[n] == "application/x-gettext-translation",
    }
    variants = os.path.join(work, "variants")
    os.makedirs(variants)
    members = {}
    for name, test in formats.items():
        mine = sorted(n for n in labels if test(n))
        members[name] = set(mine)
        if len(mine) < 20:
            print("variants: %s: %d files, too few" % (name, len(mine)))
            continue
        heads = defaultdict(list)
        for n in mine:
            f = front(n)
            heads[f[:2] + f[4:5]].append(n)
        order = sorted(heads.values(), key=lambda g: (-len(g), g[0]))
        for g in order:
            rng.shuffle(g)
        picked, k = [], 0
        while len(picked) < 20:
            for g in order:
                if k < len(g) and len(picked) < 20:
                    picked.append(g[k])
            k += 1
        lst = os.path.join(work, "variant-" + name)
        with open(lst, "w") as f:
            f.write("\n".join(picked) + "\n")
        folder = os.path.join(variants, name)
        os.makedirs(folder)
        r = subprocess.run([learn, "--type", name, "--mime", "variant/" + name, "-f", lst, "-o", folder],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(os.path.join(work, "report-variant-" + name), "wb") as f:
            f.write(r.stderr)
        for d in os.listdir(folder):
            os.rename(os.path.join(folder, d), os.path.join(variants, d))
        os.rmdir(folder)
    subprocess.run([pack], cwd=variants, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    everything = sorted(labels)
    lst = os.path.join(work, "variant-all")
    with open(lst, "w") as f:
        f.write("\n".join(everything) + "\n")
    out = subprocess.run([identify, "-p", os.path.join(variants, "veskdefs.vsk"), "--json", "-f", lst],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    best = {}
    for n, line in zip(everything, out.decode("utf-8", "replace").splitlines()):
        c = json.loads(line).get("candidates", [])
        best[n] = c[0]["mime"][len("variant/"):] if c else ""
    for name in formats:
        mine = members[name]
        if len(mine) < 20:
            continue
        found = sum(1 for n in mine if best.get(n) == name)
        false = sorted(n for n in everything if n not in mine and best.get(n) == name)
        defs = len([d for d in os.listdir(variants) if d.startswith(name)])
        print("variants: %-16s %d files, %d definitions from 20 samples: found %.2f %% (%d), false "
              "claims %d%s" % (name, len(mine), defs, 100.0 * found / len(mine), found, len(false),
                               (" (first " + false[0] + ")") if false else ""))

if only in ("all", "held-out"):
    learned_parts()
if only == "held-out":
    sys.exit(0)

# 4. A mixed folder sorted: 2,000 random files of the machine (links in one folder), --cluster;
#    the share of grouped files whose label is their group's most common one, and the share of
#    the files of labels with 10 or more among them that land in a group.
crng = random.Random(int(os.environ.get("POLDERIX_BENCH_SEED", "20261224")) + 1)
chosen = crng.sample(sorted(labels), min(2000, len(labels)))
mixed = os.path.join(work, "mixed")
os.makedirs(mixed)
link_label = {}
for k, n in enumerate(chosen):
    link = os.path.join(mixed, "%04d" % k)
    os.symlink(n, link)
    link_label[link] = labels[n]
clustered = os.path.join(work, "clustered")
os.makedirs(clustered)
r = subprocess.run([learn, "--cluster", mixed, "-o", clustered, "--json"], stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
groups = json.loads(r.stdout.decode("utf-8", "replace"))["groups"] if r.stdout else []
grouped = pure = 0
for g in groups:
    ls = [link_label.get(m, "") for m in g["members"]]
    grouped += len(ls)
    pure += max(ls.count(t) for t in set(ls))
count = defaultdict(int)
for t in link_label.values():
    count[t] += 1
inside = set(m for g in groups for m in g["members"])
# For a look afterwards: each file's label, each group's labels, the labels left out.
with open(os.path.join(work, "cluster-labels"), "w") as f:
    f.write("".join("%s\t%s\n" % (l, t) for l, t in sorted(link_label.items())))
with open(os.path.join(work, "cluster-groups"), "w") as f:
    for g in groups:
        ls = [link_label.get(m, "") for m in g["members"]]
        f.write("%s: %s\n" % (g["type"], ", ".join("%s %d" % (t, ls.count(t)) for t in
                                                   sorted(set(ls), key=lambda t: -ls.count(t)))))
    left = [t for l, t in link_label.items() if l not in inside and count[t] >= 10]
    f.write("left out: %s\n" % ", ".join("%s %d" % (t, left.count(t)) for t in
                                          sorted(set(left), key=lambda t: -left.count(t))))
big = [l for l, t in link_label.items() if count[t] >= 10]
print("cluster: %d files, %d groups, %d files grouped: %.2f %% in their group's label; files of "
      "labels with 10 or more: %.2f %% grouped (%d of %d)" %
      (len(chosen), len(groups), grouped, 100.0 * pure / max(grouped, 1),
       100.0 * len([l for l in big if l in inside]) / max(len(big), 1),
       len([l for l in big if l in inside]), len(big)))
EOF

[ "$speed" -eq 1 ] || exit 0
# The speed: 1,000 samples of 1 MiB, random bytes with a planted signature at 0 and planted
# strings at random places.
data=$work/speed
mkdir -p "$data"
python3 - "$data" <<'EOF'
import os, random, sys
data = sys.argv[1]
rng = random.Random(7)
for i in range(1000):
    b = bytearray(os.urandom(1 << 20))
    b[0:8] = b"\x89SPEED\r\n"
    for s in (b"Planted-String-One", b"second planted text", b"THIRD/planted/3"):
        at = rng.randrange(16, len(b) - len(s))
        b[at:at + len(s)] = s
    with open(os.path.join(data, "s%04d.bin" % i), "wb") as f:
        f.write(b)
EOF
ls "$data"/*.bin >"$work/speed-all"
for n in 250 500 1000; do head -n "$n" "$work/speed-all" >"$work/speed-$n"; done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
xargs cat <"$work/speed-all" >/dev/null
read_t=$(for k in 1 2 3 4 5; do seconds sh -c "xargs cat <'$work/speed-all' >/dev/null"; done | median)
learn_t=()
for n in 250 500 1000; do
  learn_t+=("$(for k in 1 2 3 4 5; do seconds "$build/bin/polderix-learn" --strings --type Speed -f "$work/speed-$n" -o "$work/speed.vesk.xml"; done | median)")
done
one_t=$(for k in 1 2 3; do seconds "$build/bin/polderix-learn" -j 1 --strings --type Speed -f "$work/speed-1000" -o "$work/speed.vesk.xml"; done | median)
"$build/bin/polderix-learn" --strings --type Speed -f "$work/speed-1000" -o "$work/speed.vesk.xml" 2>&1 | sed 's/^/  /'
printf 'speed: 1000 samples of 1 MiB, strings on: reading them %.3f s, learning %.3f s (%.2fx); on one thread %.3f s (%.2fx)\n' \
  "$read_t" "${learn_t[2]}" "$(echo "${learn_t[2]} / $read_t" | bc -l)" "$one_t" "$(echo "$one_t / $read_t" | bc -l)"
if command -v taskset >/dev/null; then
  read2_t=$(for k in 1 2 3 4 5; do seconds taskset -c 0,1 sh -c "xargs cat <'$work/speed-all' >/dev/null"; done | median)
  learn2_t=$(for k in 1 2 3; do seconds taskset -c 0,1 "$build/bin/polderix-learn" --strings --type Speed -f "$work/speed-1000" -o "$work/speed.vesk.xml"; done | median)
  printf 'speed on two processors (taskset -c 0,1, default threads): reading %.3f s, learning %.3f s (%.2fx)\n' \
    "$read2_t" "$learn2_t" "$(echo "$learn2_t / $read2_t" | bc -l)"
fi
printf 'growth: 250 samples %.3f s, 500 %.3f s, 1000 %.3f s (per sample %.2f, %.2f, %.2f ms)\n' \
  "${learn_t[0]}" "${learn_t[1]}" "${learn_t[2]}" \
  "$(echo "${learn_t[0]} * 4" | bc -l)" "$(echo "${learn_t[1]} * 2" | bc -l)" "${learn_t[2]}"
