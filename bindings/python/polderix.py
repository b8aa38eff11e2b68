"""Identify files with a Polderix package (veskdefs.vsk), on libpolderix through ctypes.

    import polderix
    with polderix.Package("veskdefs.vsk") as package:
        for c in package.identify("picture.png"):
            print(c.index, c.type, c.ext, c.mime, c.evidence)

A package is opened from a file (Package(path)), from several files ranked as one
(Package([path, ...]): their definitions in turn, numbered so, the first package first among
equals), from the places polderix-identify looks at when it is named none (Package():
POLDERIX_PACKAGE, a list separated by ":", else the user's package with the system package, else
the installed one; never the current directory), or from its bytes (Package(data), or
Package.from_bytes(data)); identify() and explain() take a file's path (str or os.PathLike) or
its bytes (bytes, bytearray, memoryview). The candidates are ranked as polderix-identify ranks
them and carry the fields of polderix-identify --json. When no definition matches by content,
those of the name's extension whose MIME type is of the kind the bytes are (a text type for
text, any other for data) are the candidates (basis "extension"): identify() takes the
name from the path, or from name= (also for bytes), and extension=False turns names off.
Failures raise PolderixError (or one of its subclasses) with the library's own text.

Texts: a package stores 8-bit bytes with no character set. The fields type, ext, mime and name
are str, decoded as UTF-8 with the "surrogateescape" error handler (as os.fsdecode decodes file
names): UTF-8 text reads as itself, and any other byte b becomes the lone surrogate U+DC00 + b,
so no byte is lost (text.encode("utf-8", "surrogateescape") gives the bytes back). The exact
bytes are also at hand as type_bytes, ext_bytes, mime_bytes and name_bytes. The bytes of
patterns and strings in explanations stay bytes.

One open package may be used from many threads at once; the library releases the interpreter
while it works. close() waits for the calls in flight on other threads and then frees the
package; every later call raises ValueError.

Numbers and names are checked before they reach the library: an index or scan limit that does
not fit the library's integer raises OverflowError (a negative scan limit, or an index out of
the package's range, ArgumentError, a ValueError), a file name with a zero byte ValueError.

The library is the one that the environment variable POLDERIX_LIBRARY names, else the one
installed with this module, else libpolderix from the system's library path.
"""

import ctypes
import ctypes.util
import operator
import os
import sys
import threading
from dataclasses import dataclass, field
from typing import List, Optional, Union

__all__ = [
    "DEFAULT_SCAN_LIMIT", "Package", "Candidate", "Candidates", "Definition", "Explanation",
    "PatternExplanation", "StringExplanation", "PolderixError", "ArgumentError", "FileError",
    "InvalidPackageError", "OutOfMemoryError", "NotFoundError", "version",
]

DEFAULT_SCAN_LIMIT = 1048576

# Set when the module is installed: the library's path relative to this file's folder.
_INSTALLED_LIBRARY = "@POLDERIX_PYTHON_LIBRARY@"


class PolderixError(Exception):
    """A call of the library failed; str() is the library's text."""

    def __init__(self, message: str, result: int, offset: Optional[int] = None):
        super().__init__(message)
        self.message = message
        self.result = result
        self.offset = offset  # for an invalid package: the byte offset of its first fault


class ArgumentError(PolderixError, ValueError):
    """A value out of range (an index, a negative scan limit)."""


class FileError(PolderixError, OSError):
    """A file that is missing, not a regular file, or cannot be read."""


class InvalidPackageError(PolderixError):
    """Package bytes that the loader refuses; offset names the first fault."""


class OutOfMemoryError(PolderixError, MemoryError):
    """The memory for a result could not be had."""


class NotFoundError(PolderixError, LookupError):
    """No definition is named so."""


_ERRORS = {1: ArgumentError, 2: FileError, 3: InvalidPackageError, 4: OutOfMemoryError,
           5: NotFoundError}


def _decode(data: Optional[bytes]) -> Optional[str]:
    return None if data is None else data.decode("utf-8", "surrogateescape")


@dataclass(frozen=True)
class Candidate:
    index: int  # the definition's 1-based place in the package
    type: str
    ext: str
    mime: Optional[str]  # None when the definition has no MIME type
    evidence: int
    type_bytes: bytes  # the exact bytes of type, ext and mime
    ext_bytes: bytes
    mime_bytes: Optional[bytes]
    basis: str = "content"  # "extension": found by the name alone (nothing matched by content)


@dataclass(frozen=True)
class Definition:
    index: int
    empty: bool
    type: str
    ext: str
    mime: Optional[str]
    name: Optional[str]  # the definition's file name; None when stripped
    tag: Optional[int]
    pattern_count: int
    string_count: int
    type_bytes: bytes  # the exact bytes of type, ext, mime and name
    ext_bytes: bytes
    mime_bytes: Optional[bytes]
    name_bytes: Optional[bytes]


@dataclass(frozen=True)
class PatternExplanation:
    position: int
    expected: bytes
    found: bytes  # shorter than expected when the file ends first
    matched: bool


@dataclass(frozen=True)
class StringExplanation:
    text: bytes  # as stored: upper case, zero bytes for apostrophes
    offset: Optional[int]  # of the first occurrence within the scan limit; None when not found
    matched: bool


@dataclass(frozen=True)
class Explanation:
    index: int
    empty: bool
    candidate: bool
    evidence: int
    patterns: List[PatternExplanation] = field(default_factory=list)
    strings: List[StringExplanation] = field(default_factory=list)


class Candidates(list):
    """The ranked candidates of identify (a list of Candidate, best first). When there are
    none, fallback says what the file is by its bytes alone, as polderix-identify says it:
    "inode/x-empty", "text/plain" or "application/octet-stream"; None when there are
    candidates. warning says what the name holds against the content ("extension mismatch:
    .png, content: JPEG image"), None when nothing."""
    fallback: Optional[str] = None
    warning: Optional[str] = None


class _Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]

    def get(self) -> Optional[bytes]:
        return None if self.data is None else ctypes.string_at(self.data, self.size)


class _Definition(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("empty", ctypes.c_int), ("type", _Text),
                ("ext", _Text), ("mime", _Text), ("name", _Text), ("has_tag", ctypes.c_int),
                ("tag", ctypes.c_int32), ("pattern_count", ctypes.c_size_t),
                ("string_count", ctypes.c_size_t)]


class _Candidate(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("evidence", ctypes.c_int64), ("type", _Text),
                ("ext", _Text), ("mime", _Text)]


class _Summary(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("empty", ctypes.c_int), ("candidate", ctypes.c_int),
                ("evidence", ctypes.c_int64), ("pattern_count", ctypes.c_size_t),
                ("string_count", ctypes.c_size_t)]


class _Pattern(ctypes.Structure):
    _fields_ = [("position", ctypes.c_int32), ("expected", _Text), ("found", _Text),
                ("matched", ctypes.c_int)]


class _String(ctypes.Structure):
    _fields_ = [("text", _Text), ("offset", ctypes.c_int64), ("matched", ctypes.c_int)]


def _library_paths():
    named = os.environ.get("POLDERIX_LIBRARY")
    if named:
        return [named]
    paths = []
    if not _INSTALLED_LIBRARY.startswith("@"):
        paths.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), _INSTALLED_LIBRARY))
    found = ctypes.util.find_library("polderix")
    if found:
        paths.append(found)
    paths.append("libpolderix.dll" if sys.platform == "win32" else "libpolderix.so.1")
    return paths


def _load():
    tried = []
    for path in _library_paths():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path} ({e})")
    raise ImportError("libpolderix cannot be loaded: " + "; ".join(tried))


_lib = _load()
_P = ctypes.c_void_p
_R = ctypes.c_int
_SIGNATURES = {
    "polderix_version": (ctypes.c_char_p, []),
    "polderix_last_error": (ctypes.c_char_p, []),
    "polderix_last_error_offset": (ctypes.c_int64, []),
    "polderix_open_file": (_R, [ctypes.c_char_p, ctypes.POINTER(_P)]),
    "polderix_open_bytes": (_R, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_P)]),
    "polderix_open_files": (_R, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t,
                                 ctypes.POINTER(_P)]),
    "polderix_open_default": (_R, [ctypes.POINTER(_P)]),
    "polderix_identify_buffer_named": (_R, [_P, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.c_char_p, ctypes.c_int64,
                                            ctypes.POINTER(_P)]),
    "polderix_identify_file_named": (_R, [_P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int64,
                                          ctypes.POINTER(_P)]),
    "polderix_candidate_basis": (ctypes.c_int, [_P, ctypes.c_size_t]),
    "polderix_candidates_warning": (_Text, [_P]),
    "polderix_close": (None, [_P]),
    "polderix_definition_count": (_R, [_P, ctypes.POINTER(ctypes.c_size_t)]),
    "polderix_get_definition": (_R, [_P, ctypes.c_int32, ctypes.POINTER(_Definition)]),
    "polderix_find_definitions": (_R, [_P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32),
                                       ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    "polderix_identify_buffer": (_R, [_P, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int64,
                                      ctypes.POINTER(_P)]),
    "polderix_identify_file": (_R, [_P, ctypes.c_char_p, ctypes.c_int64, ctypes.POINTER(_P)]),
    "polderix_candidates_count": (ctypes.c_size_t, [_P]),
    "polderix_get_candidate": (_R, [_P, ctypes.c_size_t, ctypes.POINTER(_Candidate)]),
    "polderix_candidates_free": (None, [_P]),
    "polderix_candidates_fallback": (_Text, [_P]),
    "polderix_explain": (_R, [_P, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t,
                              ctypes.c_int64, ctypes.POINTER(_P)]),
    "polderix_explain_file": (_R, [_P, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int64,
                                   ctypes.POINTER(_P)]),
    "polderix_explanation_get_summary": (_R, [_P, ctypes.POINTER(_Summary)]),
    "polderix_explanation_get_pattern": (_R, [_P, ctypes.c_size_t, ctypes.POINTER(_Pattern)]),
    "polderix_explanation_get_string": (_R, [_P, ctypes.c_size_t, ctypes.POINTER(_String)]),
    "polderix_explanation_free": (None, [_P]),
}
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _function = getattr(_lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes


def _check(result: int) -> None:
    if result == 0:
        return
    message = _lib.polderix_last_error().decode("utf-8", "backslashreplace")
    offset = _lib.polderix_last_error_offset() if result == 3 else None
    raise _ERRORS.get(result, PolderixError)(message, result, offset)


def _bytes_of(data) -> bytes:
    return data if isinstance(data, bytes) else bytes(data)


def _is_bytes(value) -> bool:
    return isinstance(value, (bytes, bytearray, memoryview))


def _name(path) -> bytes:
    """A file name for the library: str, bytes or os.PathLike, without a zero byte."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError(f"embedded null byte in file name {name!r}")
    return name


def _integer(value, bits: int, what: str) -> int:
    """value as a signed integer of the library's width: OverflowError when it does not fit."""
    number = operator.index(value)
    if not -(1 << (bits - 1)) <= number < (1 << (bits - 1)):
        raise OverflowError(f"{what} {number} does not fit in {bits} bits")
    return number


def version() -> str:
    """The library's version, the one polderix-identify --version prints."""
    return _lib.polderix_version().decode("ascii")


class Package:
    """An open package: Package(path) reads a package file (path a str or os.PathLike),
    Package([path, ...]) several ranked as one, Package() those polderix-identify uses when it
    is named none, Package(data) or Package.from_bytes(data) takes the package's bytes (bytes,
    bytearray, memoryview), which are copied. Use it in a with statement, or call close()."""

    def __init__(self, path_or_bytes=None):
        self._handle = None
        # Calls in flight, so that close() never frees the package under one of them.
        self._state = threading.Condition(threading.Lock())
        self._calls = 0
        handle = _P()
        if path_or_bytes is None:
            _check(_lib.polderix_open_default(ctypes.byref(handle)))
        elif _is_bytes(path_or_bytes):
            data = _bytes_of(path_or_bytes)
            _check(_lib.polderix_open_bytes(data, len(data), ctypes.byref(handle)))
        elif isinstance(path_or_bytes, (list, tuple)):
            names = [_name(p) for p in path_or_bytes]
            if not names:
                raise ValueError("Package takes at least one package file")
            array = (ctypes.c_char_p * len(names))(*names)
            _check(_lib.polderix_open_files(array, len(names), ctypes.byref(handle)))
        else:
            _check(_lib.polderix_open_file(_name(path_or_bytes), ctypes.byref(handle)))
        self._handle = handle.value

    @classmethod
    def from_bytes(cls, data) -> "Package":
        if not _is_bytes(data):
            raise TypeError("Package.from_bytes takes bytes, bytearray or memoryview")
        return cls(data)

    def close(self) -> None:
        """Closes the package once the calls in flight on other threads have returned; later
        calls raise ValueError. A second close does nothing."""
        state = getattr(self, "_state", None)
        if state is None:
            return
        with state:
            handle, self._handle = self._handle, None
            while self._calls:
                state.wait()
        if handle is not None:
            _lib.polderix_close(handle)

    def __enter__(self) -> "Package":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()

    def _begin(self) -> int:
        with self._state:
            if self._handle is None:
                raise ValueError("the package is closed")
            self._calls += 1
            return self._handle

    def _end(self) -> None:
        with self._state:
            self._calls -= 1
            if self._calls == 0:
                self._state.notify_all()

    def _call(self, body):
        """body(handle) with the package kept open until it returns."""
        handle = self._begin()
        try:
            return body(handle)
        finally:
            self._end()

    def __len__(self) -> int:
        count = ctypes.c_size_t()
        self._call(lambda h: _check(_lib.polderix_definition_count(h, ctypes.byref(count))))
        return count.value

    def definition(self, index: int) -> Definition:
        """Definition index (1-based)."""
        index = _integer(index, 32, "definition index")
        d = _Definition()

        def get(handle):
            _check(_lib.polderix_get_definition(handle, index, ctypes.byref(d)))
            return (d.type.get(), d.ext.get(), d.mime.get(), d.name.get())

        type_, ext, mime, name = self._call(get)
        return Definition(d.index, bool(d.empty), _decode(type_), _decode(ext), _decode(mime),
                          _decode(name), d.tag if d.has_tag else None, d.pattern_count,
                          d.string_count, type_, ext, mime, name)

    def definitions(self) -> List[Definition]:
        return [self.definition(i) for i in range(1, len(self) + 1)]

    def find(self, which: Union[int, str, bytes]) -> List[int]:
        """The 1-based indexes of the definitions that which names: an index, a definition
        file name or a file type."""
        if isinstance(which, int):
            which = str(which)
        name = _name(which) if isinstance(which, str) else bytes(which)
        if b"\0" in name:
            raise ValueError(f"embedded null byte in {name!r}")

        def get(handle):
            count = ctypes.c_size_t()
            _check(_lib.polderix_find_definitions(handle, name, None, 0, ctypes.byref(count)))
            indexes = (ctypes.c_int32 * count.value)()
            _check(_lib.polderix_find_definitions(handle, name, indexes, count.value,
                                                  ctypes.byref(count)))
            return list(indexes)

        return self._call(get)

    def identify(self, path_or_bytes, scan_limit: int = DEFAULT_SCAN_LIMIT, *, name=None,
                 extension: bool = True) -> Candidates:
        """The ranked candidates for a file (its path) or for its bytes: best first. When no
        definition matches by content, those of the name's extension are the candidates: the
        name is name when given (str, bytes or os.PathLike), else the path (bytes have none);
        extension=False identifies by content alone."""
        scan_limit = _integer(scan_limit, 64, "scan limit")
        named = None if name is None else _name(name)
        if _is_bytes(path_or_bytes):
            data = _bytes_of(path_or_bytes)
            named = named if extension else None

            def run(handle, out):
                return _lib.polderix_identify_buffer_named(handle, data, len(data), named,
                                                           scan_limit, out)
        else:
            path = _name(path_or_bytes)
            named = (path if named is None else named) if extension else None

            def run(handle, out):
                return _lib.polderix_identify_file_named(handle, path, named, scan_limit, out)

        def get(handle):
            result = _P()
            _check(run(handle, ctypes.byref(result)))
            try:
                out = Candidates()
                c = _Candidate()
                for rank in range(_lib.polderix_candidates_count(result)):
                    _check(_lib.polderix_get_candidate(result, rank, ctypes.byref(c)))
                    type_, ext, mime = c.type.get(), c.ext.get(), c.mime.get()
                    basis = _lib.polderix_candidate_basis(result, rank)
                    out.append(Candidate(c.index, _decode(type_), _decode(ext), _decode(mime),
                                         c.evidence, type_, ext, mime,
                                         "extension" if basis == 1 else "content"))
                fallback = _lib.polderix_candidates_fallback(result).get()
                out.fallback = None if fallback is None else fallback.decode("ascii")
                out.warning = _decode(_lib.polderix_candidates_warning(result).get())
                return out
            finally:
                _lib.polderix_candidates_free(result)

        return self._call(get)

    def explain(self, which: Union[int, str, bytes], path_or_bytes,
                scan_limit: int = DEFAULT_SCAN_LIMIT) -> List[Explanation]:
        """How each definition that which names (see find) matches a file (its path, read by
        the library as identify reads it) or its bytes: what polderix-identify --explain
        prints."""
        scan_limit = _integer(scan_limit, 64, "scan limit")
        if _is_bytes(path_or_bytes):
            data = _bytes_of(path_or_bytes)

            def run(handle, index, out):
                return _lib.polderix_explain(handle, index, data, len(data), scan_limit, out)
        else:
            name = _name(path_or_bytes)

            def run(handle, index, out):
                return _lib.polderix_explain_file(handle, index, name, scan_limit, out)

        if isinstance(which, int):
            indexes = [_integer(which, 32, "definition index")]
        else:
            indexes = self.find(which)
        return [self._call(lambda h, i=i: self._explain_one(h, run, i)) for i in indexes]

    @staticmethod
    def _explain_one(handle, run, index: int) -> Explanation:
        result = _P()
        _check(run(handle, index, ctypes.byref(result)))
        try:
            s = _Summary()
            _check(_lib.polderix_explanation_get_summary(result, ctypes.byref(s)))
            patterns = []
            p = _Pattern()
            for i in range(s.pattern_count):
                _check(_lib.polderix_explanation_get_pattern(result, i, ctypes.byref(p)))
                patterns.append(PatternExplanation(p.position, p.expected.get(), p.found.get(),
                                                   bool(p.matched)))
            strings = []
            t = _String()
            for i in range(s.string_count):
                _check(_lib.polderix_explanation_get_string(result, i, ctypes.byref(t)))
                strings.append(StringExplanation(t.text.get(), t.offset if t.matched else None,
                                                 bool(t.matched)))
            return Explanation(s.index, bool(s.empty), bool(s.candidate), s.evidence, patterns,
                               strings)
        finally:
            _lib.polderix_explanation_free(result)
