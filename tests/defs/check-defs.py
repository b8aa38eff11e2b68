#!/usr/bin/env python3
"""The project's definitions (defs/): they lint clean, and the package the build packs from them
identifies every sample of defs/samples/NAME/ as NAME.vesk.xml alone (its best candidate, no
other with the same evidence) and no file of defs/unknown-samples/ at all.

  check-defs.py DEFS INSPECT IDENTIFY PACKAGE
"""
import json
import os
import re
import subprocess
import sys

defs, inspect, identify, package = sys.argv[1:5]
failures = []

lint = subprocess.run([inspect, '--lint', defs], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
if lint.returncode != 0:
    failures.append('the lint of defs ended with %d:\n%s' % (lint.returncode, lint.stdout.decode()))

# A definition by its file type, which no two definitions share.
by_type = {}
for name in sorted(os.listdir(defs)):
    if not name.endswith('.vesk.xml'):
        continue
    with open(os.path.join(defs, name), 'rb') as f:
        text = f.read()
    if b'\n' in text.replace(b'\r\n', b''):
        failures.append('%s: a line end without its CR' % name)
    found = re.search(rb'<FileType>(.*?)</FileType>', text)
    kind = found.group(1).decode('ascii') if found else None
    if kind in by_type:
        failures.append('%s and %s have the same file type %r' % (by_type[kind], name, kind))
    by_type[kind] = name

samples = []
for top in ('samples', 'unknown-samples'):
    for folder, _, files in os.walk(os.path.join(defs, top)):
        samples += [os.path.relpath(os.path.join(folder, f), defs) for f in files]
samples.sort()
named = {s.split(os.sep)[1] for s in samples if s.startswith('samples' + os.sep)}
for name in sorted(by_type.values()):
    if name[:-len('.vesk.xml')] not in named:
        failures.append('%s: no sample' % name)

run = subprocess.run([identify, '-p', package, '--json', '--'] + samples, cwd=defs,
                     stdout=subprocess.PIPE)
if run.returncode != 0:
    failures.append('polderix-identify ended with %d' % run.returncode)
for line in run.stdout.decode().splitlines():
    result = json.loads(line)
    sample, candidates = result['file'], result['candidates']
    if sample.startswith('unknown-samples'):
        if candidates:
            failures.append('%s: claimed by %s' % (sample, by_type.get(candidates[0]['type'])))
        continue
    own = sample.split(os.sep)[1] + '.vesk.xml'
    if not candidates:
        failures.append('%s: no candidate' % sample)
        continue
    best = by_type.get(candidates[0]['type'])
    if best != own:
        failures.append('%s: outranked by %s' % (sample, best))
    elif len(candidates) > 1 and candidates[1]['evidence'] == candidates[0]['evidence']:
        failures.append('%s: tied with %s' % (sample, by_type.get(candidates[1]['type'])))

for f in failures:
    print('FAIL ' + f)
print('%d definitions, %d samples, %d failures' % (len(by_type), len(samples), len(failures)))
sys.exit(1 if failures else 0)
