#!/usr/bin/env python3
"""Writes one hostile MIME-info document of the tests: make-hostile.py KIND FILE.

Each holds the type a/ok (the string OKAY at 0) beside the hostile part, so that a test sees
the rest imported:
  deep      a/deep, 90,000 matches nested one in another
  entities  a/big, a comment that entities make 150 MB of (2 MB of document: within the
            parser's own limit on amplification), over 20 paths
  long      a/long, a 70,000-byte comment and glob, a 65,004-byte string value (which goes into Rem)
  names     two types of 300-byte names alike in their first 200 bytes, one of a 70,000-byte
            name, and image/PNG beside image/png
  copies    texts that each definition of a type would copy: a/comment, a 65,000-byte comment
            (from an entity) over an offset range of 32 starts; a/roots, 600 root-XML elements;
            a/offsets, 8 paths whose offsets are 65,000 bytes (from an entity); a type named
            by a blank alone
"""
import sys

NS = "http://www.freedesktop.org/standards/shared-mime-info"
OK = '<mime-type type="a/ok"><magic><match type="string" value="OKAY" offset="0"/></magic></mime-type>\n'


def magic(value, offset="0"):
    return f'<magic><match type="string" value="{value}" offset="{offset}"/></magic>'


def main():
    kind, path = sys.argv[1:3]
    dtd, body = "", ""
    if kind == "deep":
        n = 90000
        body = ('<mime-type type="a/deep"><magic>' + '<match type="string" value="D" offset="0">' * n +
                "</match>" * n + "</magic></mime-type>\n")
    elif kind == "entities":
        dtd = ('<!DOCTYPE mime-info [\n<!ENTITY a "' + "x" * 1000 + '">\n<!ENTITY b "' + "&a;" * 100 +
               '">\n<!ENTITY c "' + "&b;" * 1500 + '">\n]>\n')
        paths = "".join(f'<match type="string" value="BIG{i:02d}" offset="0"/>' for i in range(20))
        body = ("<!--" + " " * 2000000 + "-->\n" +
                f'<mime-type type="a/big"><comment>&c;</comment><magic>{paths}</magic></mime-type>\n')
    elif kind == "long":
        body = (f'<mime-type type="a/long"><comment>{"c" * 70000}</comment>'
                f'<glob pattern="*.{"g" * 70000}"/>{magic("LONG" + "v" * 65000, "0:4000")}</mime-type>\n')
    elif kind == "names":
        for last in "xy":
            body += f'<mime-type type="application/{"n" * 290}{last}">{magic("NAME" + last)}</mime-type>\n'
        body += f'<mime-type type="a/{"w" * 70000}">{magic("WIDE")}</mime-type>\n'
        body += f'<mime-type type="image/PNG">{magic("CASE1")}</mime-type>\n'
        body += f'<mime-type type="image/png">{magic("CASE2")}</mime-type>\n'
    elif kind == "copies":
        dtd = '<!DOCTYPE mime-info [\n<!ENTITY a "' + "x" * 1000 + '">\n<!ENTITY c "' + "&a;" * 65 + '">\n]>\n'
        body = f'<mime-type type="a/comment"><comment>&c;</comment>{magic("COPY", "0:31")}</mime-type>\n'
        body += ('<mime-type type="a/roots">' + "".join(
            f'<root-XML namespaceURI="http://example.org/ns/{i}" localName="r"/>' for i in range(600)) +
                 "</mime-type>\n")
        paths = "".join(f'<match type="string" value="O{i}" offset="&c;"/>' for i in range(8))
        body += f'<mime-type type="a/offsets"><magic>{paths}</magic></mime-type>\n'
        body += f'<mime-type type=" ">{magic("BLANK")}</mime-type>\n'
    else:
        sys.exit(f"unknown kind {kind}")
    with open(path, "w") as f:
        f.write(f'<?xml version="1.0"?>\n{dtd}<mime-info xmlns="{NS}">\n{body}{OK}</mime-info>\n')


main()
