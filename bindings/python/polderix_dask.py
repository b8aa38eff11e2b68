"""Identify many files on a Dask cluster with a Polderix package.

The identification of a file is a function of its bytes, so a list of paths on storage that
every worker sees spreads over a cluster: each worker process opens the package once (the first
time it is asked, then keeps it) and identifies its share of the paths in batches; the results
come back in the order of the paths, as the JSON lines that polderix-identify --json prints.

    from distributed import Client
    import polderix_dask

    with Client("tcp://scheduler.example.org:8786") as client:
        for line in polderix_dask.identify_json(client, paths, "/shared/veskdefs.vsk"):
            print(line)

The workers must be able to import polderix and polderix_dask (the same modules) and load
libpolderix; the package path and the file paths are taken as the workers see them.
"""

import os
import stat
import threading
from typing import Dict, Iterable, Iterator, List, Optional

import polderix

__all__ = ["identify_json", "json_line"]

# The packages this worker process has opened, by path: opened once, used by all its threads.
_packages: Dict[str, polderix.Package] = {}
_packages_lock = threading.Lock()


def _package(path: str) -> polderix.Package:
    with _packages_lock:
        package = _packages.get(path)
        if package is None:
            package = _packages[path] = polderix.Package(path)
        return package


def _json_string(data: bytes) -> str:
    """A JSON string whose code points are the bytes: printable ASCII as itself (the double
    quote and the backslash escaped), every other byte as \\u00XX."""
    out = ['"']
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\u00%02X" % b)
    out.append('"')
    return "".join(out)


# What polderix-identify says a file is that it does not read, by the kind of its status.
_UNREAD = [(stat.S_ISDIR, "inode/directory"), (stat.S_ISCHR, "inode/chardevice"),
           (stat.S_ISBLK, "inode/blockdevice"), (stat.S_ISFIFO, "inode/fifo"),
           (stat.S_ISSOCK, "inode/socket")]


def _described(path: str, problem: str) -> Optional[str]:
    """The fields polderix-identify --json gives a file that the library would not read (a
    directory, a special file, a symbolic link that leads nowhere); None for a failure."""
    try:
        if problem in ("dangling symbolic link", "symbolic link loop"):
            target = os.readlink(os.fsencode(path))
            return '"fallback": "inode/symlink", "link": %s, "broken": true' % _json_string(target)
        if problem == "not a regular file":
            mode = os.stat(path).st_mode
            for test, mime in _UNREAD:
                if test(mode):
                    return '"fallback": "%s"' % mime
    except OSError:
        pass
    return None


def json_line(package: polderix.Package, path: str,
              scan_limit: int = polderix.DEFAULT_SCAN_LIMIT) -> str:
    """The line polderix-identify --json prints for the file at path (without its line feed)."""
    name = _json_string(os.fsencode(path))
    try:
        candidates = package.identify(path, scan_limit)
    except polderix.FileError as e:
        # The library says "PATH: problem"; the line carries the problem alone.
        problem = e.message[len(path) + 2:] if e.message.startswith(path + ": ") else e.message
        described = _described(path, problem)
        if described is not None:
            return '{"file": %s, "candidates": [], %s}' % (name, described)
        return '{"file": %s, "error": %s}' % (name, _json_string(
            problem.encode("utf-8", "surrogateescape")))
    items = ", ".join(
        '{"index": %d, "type": %s, "ext": %s, "mime": %s, "evidence": %d%s}' % (
            c.index, _json_string(c.type_bytes), _json_string(c.ext_bytes),
            "null" if c.mime_bytes is None else _json_string(c.mime_bytes), c.evidence,
            ', "basis": "extension"' if c.basis == "extension" else "")
        for c in candidates)
    if candidates.fallback is not None:
        return '{"file": %s, "candidates": [], "fallback": %s}' % (
            name, _json_string(candidates.fallback.encode("ascii")))
    warning = "" if candidates.warning is None else ', "warning": %s' % _json_string(
        candidates.warning.encode("utf-8", "surrogateescape"))
    return '{"file": %s, "candidates": [%s]%s}' % (name, items, warning)


def _identify_batch(package_path: str, paths: List[str], scan_limit: int) -> List[str]:
    package = _package(package_path)
    return [json_line(package, path, scan_limit) for path in paths]


def identify_json(client, paths: Iterable[str], package_path: str,
                  scan_limit: int = polderix.DEFAULT_SCAN_LIMIT,
                  batch_size: int = 1000) -> Iterator[str]:
    """The JSON lines of polderix-identify --json for paths, in their order, identified on the
    cluster of the distributed.Client client. Work goes out in batches of batch_size paths;
    the lines of a batch are given as soon as it and every batch before it are done."""
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    paths = [str(p) for p in paths]
    batches = [paths[i:i + batch_size] for i in range(0, len(paths), batch_size)]
    futures = client.map(_identify_batch, [package_path] * len(batches), batches,
                         [scan_limit] * len(batches), pure=False)
    try:
        for future in futures:
            yield from future.result()
    finally:
        client.cancel(futures)
