# Helpers for the cmd snippets of the polderix-learn cases (sourced by the runner).

learn() {
  "${LEARN[@]}" "$@"
}

# pack FOLDER: the real packer run in FOLDER (its screen on standard output).
pack() {
  (cd "$1" && "${POLDERIX[@]}" </dev/null)
}

inspect() {
  "${INSPECT[@]}" "$@"
}

identify() {
  "${IDENTIFY[@]}" "$@"
}

# family PREFIX SEED COUNT SIZE [HEX@POS]... [+TEXT]...: COUNT files PREFIX1 ... of SIZE to
# SIZE * 2 pseudo-random bytes (the same on every system for a seed) with the bytes HEX at
# position POS and each TEXT once, at some place after the first 2048 bytes (SIZE above 2100).
family() {
  python3 - "$@" <<'PY'
import random, sys
prefix, seed, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
for i in range(1, count + 1):
    b = bytearray(rng.getrandbits(8) for _ in range(rng.randrange(size, size * 2)))
    texts = [a[1:].encode() for a in sys.argv[5:] if a.startswith("+")]
    for k, t in enumerate(texts):
        slot = (len(b) - 2048) // len(texts)
        at = rng.randrange(2048 + k * slot, 2048 + (k + 1) * slot - len(t))
        b[at:at + len(t)] = t
    for a in sys.argv[5:]:
        if "@" in a and not a.startswith("+"):
            hexbytes, pos = a.split("@")
            b[int(pos):int(pos) + len(hexbytes) // 2] = bytes.fromhex(hexbytes)
    with open("%s%d" % (prefix, i), "wb") as f:
        f.write(b)
PY
}
