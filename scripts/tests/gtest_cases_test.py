#!/usr/bin/python3
"""scripts/gtest-cases on a stand-in test program: which tests run alone,
how the others are batched, and that CTest reads the cases it writes."""

import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gtest-cases")

# What a GoogleTest program prints for --gtest_list_tests, parameterised and
# typed tests included; the program passes a --gtest_filter naming only the
# tests it lists and fails one naming any other.
LISTING = """\
Alpha.
  One
  Two
  Slow
Beta.
  Three
Values/Gamma.
  Four/0  # GetParam() = 1
  Four/1  # GetParam() = ]]
Typed/0.  # TypeParam = int
  Five
"""
PROGRAM = """#!/usr/bin/python3
import sys
listing = %r
names, suite = [], None
for line in listing.splitlines():
    name = line.split("#")[0].strip()
    if not line.startswith(" "):
        suite = name
    else:
        names.append(suite + name)
if sys.argv[1:] == ["--gtest_list_tests"]:
    print(listing, end="")
    sys.exit(0)
ran = sys.argv[1][len("--gtest_filter="):].split(":")
with open("ran.txt", "a") as f:
    f.write(" ".join(ran) + "\\n")
sys.exit(0 if all(n in names for n in ran) else 1)
""" % LISTING


class GtestCases(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.program = os.path.join(self.dir, "demo_tests")
        with open(self.program, "w") as f:
            f.write(PROGRAM)
        os.chmod(self.program, 0o755)
        self.addCleanup(shutil.rmtree, self.dir)

    def list_instead(self, listing):
        with open(self.program, "w") as f:
            f.write(PROGRAM.replace(repr(LISTING), repr(listing)))

    def cases(self, costs, batch="1"):
        record = os.path.join(self.dir, "costs.txt")
        with open(record, "w") as f:
            f.write(costs)
        out = os.path.join(self.dir, "cases.cmake")
        subprocess.run([TOOL, "--program", self.program, "--out", out, "--costs", record,
                        "--workdir", self.dir, "--labels", "demo;threaded", "--own", "5",
                        "--batch", batch], check=True)
        return out

    def test_long_tests_alone_and_the_others_batched_in_order(self):
        out = self.cases("Alpha.Slow 1 7.5\nAlpha.One 1 0.6\nAlpha.Two 1 0.6\n"
                         "Values/Gamma.Four/0 1 0.2\nengine_old.1 1 40\n")
        with open(out) as f:
            text = f.read()
        cases = re.findall(r"add_test\(\[=*\[(.*?)\]=*\] \S+ \[=*\[--gtest_filter=(.*?)\]=*\]\)", text)
        self.assertEqual(cases, [
            ("demo_tests.1", "Alpha.One"),
            ("Alpha.Slow", "Alpha.Slow"),
            ("demo_tests.2", "Alpha.Two:Beta.Three:Values/Gamma.Four/0:Values/Gamma.Four/1:Typed/0.Five"),
        ])
        self.assertIn("set(QUORVEL_CASE_Beta.Three [[demo_tests.2]])", text)
        self.assertNotIn("QUORVEL_CASE_Alpha.Slow", text)

    def test_a_batch_filter_stays_within_one_argument(self):
        # 3,000 short tests with long names: one batch by cost, over Linux's
        # 128 KiB for one argument by length.
        names = ["Test%04d%s" % (i, "x" * 60) for i in range(3000)]
        self.list_instead("Long.\n" + "".join("  %s\n" % n for n in names))
        with open(self.cases("", batch="30")) as f:
            filters = re.findall(r"--gtest_filter=([^\]]*)", f.read())
        self.assertGreater(len(filters), 1)
        self.assertTrue(all(len(x) <= 100000 for x in filters))
        self.assertEqual(":".join(filters), ":".join("Long." + n for n in names))

    def test_ctest_runs_every_listed_test_once(self):
        out = self.cases("Alpha.Slow 1 9\n", batch="30")
        build = os.path.join(self.dir, "build")
        os.makedirs(build)
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write("include(%s)\n" % out)
            # A property given to a test by name reaches the case that runs it.
            f.write(textwrap.dedent("""\
                set_tests_properties(${QUORVEL_CASE_Beta.Three} PROPERTIES RESOURCE_LOCK one)
                """))
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, stdout=subprocess.PIPE,
                                 check=True).stdout.decode()
        self.assertIn('"RESOURCE_LOCK"', listing)
        self.assertIn('"threaded"', listing)
        run = subprocess.run(["ctest", "-L", "^threaded$"], cwd=build, stdout=subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stdout.decode())
        with open(os.path.join(self.dir, "ran.txt")) as f:
            ran = sorted(f.read().split())
        self.assertEqual(ran, sorted(["Alpha.One", "Alpha.Two", "Alpha.Slow", "Beta.Three",
                                      "Values/Gamma.Four/0", "Values/Gamma.Four/1", "Typed/0.Five"]))


if __name__ == "__main__":
    unittest.main()
