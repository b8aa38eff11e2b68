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

Several packages, ranked as one as polderix-identify ranks those of a repeated -p, are given as
a list: identify_json(client, paths, ["/shared/user.vsk", "/shared/veskdefs.vsk"]).

The workers must be able to import polderix and polderix_dask (the same modules) and load
libpolderix; the package path and the file paths are taken as the workers see them.
"""

import os
import stat
import threading
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import polderix

__all__ = ["identify_json", "json_line"]

# The packages this worker process has opened, by their paths: opened once, used by all its
# threads.
# With several packages, the last index of each package's definitions beside it, for the
# "package" field of the candidates.
_packages: Dict[Tuple[str, ...], Tuple[polderix.Package, Optional[List[int]]]] = {}
_packages_lock = threading.Lock()

PackagePaths = Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]]


def _paths_of(package_path: PackagePaths) -> Tuple[str, ...]:
    if isinstance(package_path, (str, os.PathLike)):
        return (os.fspath(package_path),)
    paths = tuple(os.fspath(p) for p in package_path)
    if not paths:
        raise ValueError("identify_json takes at least one package file")
    return paths


def _package(paths: Tuple[str, ...]) -> Tuple[polderix.Package, Optional[List[int]]]:
    with _packages_lock:
        opened = _packages.get(paths)
        if opened is None:
            if len(paths) == 1:
                opened = (polderix.Package(paths[0]), None)
            else:
                ends: List[int] = []
                for path in paths:
                    with polderix.Package(path) as one:
                        ends.append((ends[-1] if ends else 0) + len(one))
                opened = (polderix.Package(list(paths)), ends)
            _packages[paths] = opened
        return opened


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
              scan_limit: int = polderix.DEFAULT_SCAN_LIMIT,
              package_ends: Optional[List[int]] = None) -> str:
    """The line polderix-identify --json prints for the file at path (without its line feed).
    package_ends: where the package was opened from several files, the last index of each
    file's definitions, for the candidates' "package" field."""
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
        '{"index": %d, "type": %s, "ext": %s, "mime": %s, "evidence": %d%s%s}' % (
            c.index, _json_string(c.type_bytes), _json_string(c.ext_bytes),
            "null" if c.mime_bytes is None else _json_string(c.mime_bytes), c.evidence,
            "" if package_ends is None else ', "package": %d' % _package_number(
                package_ends, c.index),
            ', "basis": "extension"' if c.basis == "extension" else "")
        for c in candidates)
    if candidates.fallback is not None:
        return '{"file": %s, "candidates": [], "fallback": %s}' % (
            name, _json_string(candidates.fallback.encode("ascii")))
    warning = "" if candidates.warning is None else ', "warning": %s' % _json_string(
        candidates.warning.encode("utf-8", "surrogateescape"))
    return '{"file": %s, "candidates": [%s]%s}' % (name, items, warning)


def _package_number(ends: List[int], index: int) -> int:
    return next((k + 1 for k, end in enumerate(ends) if index <= end), len(ends))


def _identify_batch(package_paths: Tuple[str, ...], paths: List[str],
                    scan_limit: int) -> List[str]:
    package, ends = _package(package_paths)
    return [json_line(package, path, scan_limit, ends) for path in paths]


def identify_json(client, paths: Iterable[str], package_path: PackagePaths,
                  scan_limit: int = polderix.DEFAULT_SCAN_LIMIT,
                  batch_size: int = 1000) -> Iterator[str]:
    """The JSON lines of polderix-identify --json for paths, in their order, identified on the
    cluster of the distributed.Client client with the package at package_path (or the packages
    of a list of paths, ranked as one). Work goes out in batches of batch_size paths;
    the lines of a batch are given as soon as it and every batch before it are done."""
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    package_paths = _paths_of(package_path)
    paths = [str(p) for p in paths]
    batches = [paths[i:i + batch_size] for i in range(0, len(paths), batch_size)]
    futures = client.map(_identify_batch, [package_paths] * len(batches), batches,
                         [scan_limit] * len(batches), pure=False)
    try:
        for future in futures:
            yield from future.result()
    finally:
        client.cancel(futures)
