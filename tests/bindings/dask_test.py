"""polderix_dask on a local cluster of two worker processes: the lines equal those of
polderix-identify --json, in order, and each worker opens the package once.

Run with the environment of polderix_test.py, by a Python that has dask and distributed.
"""

import os
import subprocess
import tempfile
import unittest

from distributed import Client, LocalCluster

import polderix_dask

PACKAGE = os.environ["POLDERIX_PACKAGE"]
IDENTIFY = os.environ["POLDERIX_IDENTIFY"]

HEADS = [b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + b"\0" * 17 + b"IDATxxxxiend",
         b"GIF89a\x01\0\x01\0\0\0\0;", b"%PDF-1.4\n1 0 obj\nendobj\nstartxref\n",
         b"PK\x03\x04\x14\0\0\0", b"nothing to see here\n", b""]


class OnACluster(unittest.TestCase):
    def test_lines_in_order_as_polderix_identify_json(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i in range(60):
                path = os.path.join(folder, 'file "%02d"\x01.bin' % i)
                with open(path, "wb") as f:
                    f.write(HEADS[i % len(HEADS)] + bytes([i]) * (i * 37))
                paths.append(path)
            paths.insert(17, os.path.join(folder, "missing"))
            paths.insert(40, folder)
            expected = subprocess.run([IDENTIFY, "--json", "-p", PACKAGE, "-j", "1"] + paths,
                                      capture_output=True, check=False).stdout
            # Two packages rank as one, as a repeated -p does.
            expected_two = subprocess.run(
                [IDENTIFY, "--json", "-p", PACKAGE, "-p", PACKAGE, "-j", "1"] + paths[:12],
                capture_output=True, check=False).stdout
            with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                lines = list(polderix_dask.identify_json(client, paths, PACKAGE, batch_size=7))
                opened = client.run(lambda: len(polderix_dask._packages))
                lines_two = list(polderix_dask.identify_json(client, paths[:12],
                                                             [PACKAGE, PACKAGE], batch_size=5))
        self.assertEqual(expected.decode("ascii").splitlines(), lines)
        self.assertEqual(expected_two.decode("ascii").splitlines(), lines_two)
        self.assertEqual(sorted(opened.values()), [1, 1])


if __name__ == "__main__":
    unittest.main()
