"""Greetings, printed.

A module that begins with its docstring.
"""

import sys


def main():
    print("hello")
    return 0


if __name__ == "__main__":
    sys.exit(main())
