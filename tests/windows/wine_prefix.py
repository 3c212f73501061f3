"""A new Wine prefix (wineboot -i, Wine's fonts copied in), made once for the Windows
program's tests, each of which copies it into a prefix of its own.

    wine_prefix.py PREFIX

Made in a private /dev like the tests' own prefixes, so that nothing Wine does at its
first start reaches the machine's devices."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import Wine, phase, private_dev  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    private_dev.ensure("the Windows tests' Wine prefix")
    start = time.monotonic()
    wine = Wine(os.path.abspath(sys.argv[1]))
    try:
        wine.make()
    finally:
        wine.server("-k")
    phase("new prefix (wineboot -i, fonts)", start)
