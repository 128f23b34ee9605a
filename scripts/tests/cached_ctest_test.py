#!/usr/bin/python3
"""scripts/cached-ctest and scripts/clang-check on small projects: what runs
again after what changed, and that nothing but a pass is remembered."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cached-ctest")
CLANG_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clang-check")

CMAKE = """cmake_minimum_required(VERSION 3.20)
project(cached C)
enable_testing()
add_executable(prog_a prog_a.c)
add_executable(prog_b prog_b.c)
add_executable(helper helper.c)
add_executable(depth depth.c)
add_executable(lonely lonely.c)
# prog_a may start helper, which may start depth; nothing starts lonely.
target_compile_definitions(prog_a PRIVATE HELPER="$<TARGET_FILE:helper>")
target_compile_definitions(helper PRIVATE DEPTH="$<TARGET_FILE:depth>")
add_test(NAME a COMMAND prog_a)
add_test(NAME b COMMAND prog_b ${CMAKE_SOURCE_DIR}/data/word.txt)
add_test(NAME c COMMAND prog_b ${CMAKE_SOURCE_DIR}/data/other.txt)

add_test(NAME d COMMAND prog_b ${CMAKE_BINARY_DIR}/input.txt)
add_test(NAME e COMMAND prog_a --build ${CMAKE_BINARY_DIR})
if(GATE)
  add_test(NAME f COMMAND prog_b ${GATE})
endif()
add_test(NAME g COMMAND sh -c "exit 0")
set_tests_properties(c g PROPERTIES LABELS slow)
"""
# A program that holds a path compiled in.
NAMING = '#include <stdio.h>\nint main(void) { return puts(%s) < 0; }\n'

# prog_b passes when the named file does not say "fail".
PROG_B = r"""#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
  char word[16] = {0};
  FILE *f = fopen(argv[1], "r");
  if (!f || !fgets(word, sizeof word, f)) return 2;
  return strncmp(word, "fail", 4) == 0;
}
"""


class CachedCtest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.src = os.path.join(self.dir, "src")
        # Inside the source tree, as scripts/test puts build-asan/.
        self.build = os.path.join(self.src, "build")
        os.makedirs(os.path.join(self.src, "data"))
        self.write("CMakeLists.txt", CMAKE)
        self.write("prog_a.c", NAMING % "HELPER")
        self.write("prog_b.c", PROG_B)
        self.write("helper.c", NAMING % "DEPTH")
        self.write("depth.c", "int main(void) { return 0; }\n")
        self.write("lonely.c", "int main(void) { return 0; }\n")
        self.write("data/word.txt", "pass\n")
        self.write("data/other.txt", "pass\n")
        self.write("notes.txt", "one\n")
        with open(os.path.join(self.build_dir_made(), "input.txt"), "w") as f:
            f.write("pass\n")
        subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja"], check=True,
                       capture_output=True)
        self.make()
        # The record is what is under test, whatever the run around it says.
        self.env = {k: v for k, v in os.environ.items() if k != "QUORVEL_TEST_CACHE"}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def build_dir_made(self):
        os.makedirs(self.build, exist_ok=True)
        return self.build

    def write(self, name, text):
        with open(os.path.join(self.src, name), "w") as f:
            f.write(text)

    def make(self):
        subprocess.run(["cmake", "--build", self.build], check=True, capture_output=True)

    def run_tool(self, *args, env=None):
        """The exit code and the names of the tests ctest ran."""
        run = subprocess.run([sys.executable, TOOL, self.build] + list(args), env=env or self.env,
                             capture_output=True, text=True)
        ran = set(re.findall(r"Test +#\d+: (\S+) \.", run.stdout))
        return run.returncode, ran, run.stdout

    def test_only_what_a_change_reaches_runs_again(self):
        every = {"a", "b", "c", "d", "e", "g"}
        self.assertEqual(self.run_tool()[:2], (0, every))
        rc, ran, out = self.run_tool()
        self.assertEqual((rc, ran), (0, set()))
        self.assertIn("all 6 tests passed before; none run", out)

        def rebuild(name, text):
            return lambda: (self.write(name, text), self.make())
        cases = [
            ("a test program changes: its tests", rebuild("prog_a.c", NAMING % "HELPER" + "int unused = 1;\n"),
             {"a", "e"}),
            ("a program a test program names changes: its tests and the shell's",
             rebuild("helper.c", NAMING % "DEPTH" + "int x = 3;\n"), {"a", "e", "g"}),
            ("a program that program names changes: the same", rebuild("depth.c", "int depth = 2;\nint main(void) { return 0; }\n"),
             {"a", "e", "g"}),
            ("a program no test program names changes: the shell's test",
             rebuild("lonely.c", "int lonely = 1;\nint main(void) { return 0; }\n"), {"g"}),
            ("a build-tree file named by a command changes: that test", self.change_input, {"d"}),
            ("an object file changes (the test naming the build folder does not read it): none",
             self.change_object, set()),
            ("a data file of the source tree changes: every test", lambda: self.write("data/word.txt", "pass!\n"),
             every),
            ("a C source that builds nothing changes: none", lambda: self.write("spare.c", "int spare;\n"), set()),
            ("a crash report appears beside the programs: none", lambda: self.build_file("bin/prog_a.RPT", "x"),
             set()),
            ("a data file beside the programs changes: every test", lambda: self.build_file("bin/prog.ini", "x"),
             every),
            ("a note for people changes: none", lambda: self.write("NOTES.md", "# Notes\n"), set()),
            ("a header changes: every test", lambda: self.write("spare.h", "int spare(void);\n"),
             every),
            ("the environment changes: every test", lambda: self.env.update(ASAN_OPTIONS="detect_leaks=0"),
             every),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                change()
                self.assertEqual(self.run_tool()[:2], (0, expected))
                self.assertEqual(self.run_tool()[:2], (0, set()))

    def build_file(self, name, text):
        os.makedirs(os.path.dirname(os.path.join(self.build, name)), exist_ok=True)
        with open(os.path.join(self.build, name), "w") as f:
            f.write(text)

    def change_object(self):
        with open(os.path.join(self.build, "CMakeFiles", "prog_b.dir", "prog_b.c.o"), "ab") as f:
            f.write(b"\0")

    def change_input(self):
        with open(os.path.join(self.build, "input.txt"), "w") as f:
            f.write("pass!\n")

    def test_a_failure_is_never_remembered(self):
        self.write("data/other.txt", "fail\n")
        rc, ran, _ = self.run_tool()
        self.assertNotEqual(rc, 0)
        self.assertEqual(ran, {"a", "b", "c", "d", "e", "g"})
        rc, ran, _ = self.run_tool()
        self.assertNotEqual(rc, 0)
        self.assertEqual(ran, {"c"})
        self.write("data/other.txt", "pass\n")
        self.assertEqual(self.run_tool()[:2], (0, {"a", "b", "c", "d", "e", "g"}))

    def test_selection_and_switch_off(self):
        self.assertEqual(self.run_tool("-L", "slow")[:2], (0, {"c", "g"}))
        self.assertEqual(self.run_tool()[:2], (0, {"a", "b", "d", "e"}))
        off = dict(self.env, QUORVEL_TEST_CACHE="0")
        self.assertEqual(self.run_tool("-E", "^a$", env=off)[:2], (0, {"b", "c", "d", "e", "g"}))
        self.assertEqual(self.run_tool()[:2], (0, set()))
        # Within a selection the one test left to run is the one that runs.
        self.write("lonely.c", "int lonely = 1;\nint main(void) { return 0; }\n")
        self.make()
        self.assertEqual(self.run_tool("-L", "slow")[:2], (0, {"g"}))
        self.assertEqual(self.run_tool()[:2], (0, set()))

    def test_runs_at_once_keep_each_others_passes(self):
        # f reads a FIFO outside both trees: it runs until the FIFO is fed.
        gate = os.path.join(self.dir, "gate")
        os.mkfifo(gate)
        subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-DGATE=" + gate], check=True,
                       capture_output=True)
        first = subprocess.Popen([sys.executable, TOOL, self.build, "-R", "^f$"], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with open(gate, "w") as feed:  # returns once f has opened it, the first run's record read
            self.assertEqual(self.run_tool("-R", "^a$")[:2], (0, {"a"}))
            feed.write("pass\n")
        out = first.communicate(timeout=120)[0]
        self.assertEqual(first.returncode, 0, out)
        self.assertEqual(self.run_tool("-E", "^f$")[:2], (0, {"b", "c", "d", "e", "g"}))
        self.assertEqual(self.run_tool()[:2], (0, set()))


def built_project(top, files):
    """A Ninja project of the given files under top/src, configured and built
    in top/build with its compile_commands.json; returns (src, build)."""
    src, build = os.path.join(top, "src"), os.path.join(top, "build")
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        with open(os.path.join(src, name), "w") as f:
            f.write(text)
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build], check=True, capture_output=True)
    return src, build


class ClangCheck(unittest.TestCase):
    def test_a_unit_is_checked_again_when_a_header_it_reads_changes(self):
        with tempfile.TemporaryDirectory() as d:
            files = {"CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(c CXX)\n"
                                       "add_library(f STATIC fuzz/a.cpp fuzz/b.cpp)\n",
                     "fuzz/a.cpp": '#include "a.h"\nint a() { return A; }\n',
                     "fuzz/b.cpp": "int b() { return 2; }\n",
                     "fuzz/a.h": "#define A 1\n"}
            src, build = built_project(d, files)

            def check():
                env = {k: v for k, v in os.environ.items() if k != "QUORVEL_TEST_CACHE"}
                run = subprocess.run([sys.executable, CLANG_CHECK, build, "2"], capture_output=True, text=True,
                                     env=env)
                return run.returncode, run.stdout.strip()

            self.assertEqual(check(), (0, "clang-check: 2 units, 0 refused, 0 passed before with the same inputs "
                                          "and not checked again"))
            self.assertEqual(check()[1].split(", ")[2], "2 passed before with the same inputs and not checked again")
            with open(os.path.join(src, "fuzz", "a.h"), "w") as f:
                f.write("#define A (1 +\n")  # refused
            self.assertEqual(check(), (1, "clang-check: 2 units, 1 refused, 1 passed before with the same inputs "
                                          "and not checked again"))
            self.assertEqual(check()[0], 1)
            with open(os.path.join(src, "fuzz", "a.h"), "w") as f:
                f.write("#define A 3\n")
            self.assertEqual(check()[1].split(", ")[2], "1 passed before with the same inputs and not checked again")

    def test_every_unit_is_checked(self):
        # A lambda that captures a structured binding: C++20, which GCC 12
        # builds and Debian's clang refuses.
        clang_only = ("#include <utility>\nint %s() { auto [x, y] = std::pair<int, int>(1, 2);"
                      " return [&] { return x + y; }(); }\n")
        with tempfile.TemporaryDirectory() as d:
            files = {"CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(c CXX)\n"
                                       "set(CMAKE_CXX_STANDARD 20)\n"
                                       "add_library(deeper STATIC deeper/d.cpp)\n"
                                       "add_library(lib STATIC lib/l.cpp)\n"
                                       "target_link_libraries(lib PUBLIC deeper)\n"
                                       "add_library(other STATIC other/o.cpp)\n"
                                       "add_library(f STATIC fuzz/a.cpp)\n"
                                       "target_link_libraries(f PRIVATE lib)\n"
                                       "add_executable(replay fuzz/main.cpp)\n"
                                       "target_link_libraries(replay PRIVATE f)\n",
                     "fuzz/a.cpp": "int l();\nint a() { return l(); }\n",
                     "fuzz/main.cpp": "int a();\nint main() { return a() - 3; }\n",
                     "lib/l.cpp": "int d();\nint l() { return d(); }\n",
                     "deeper/d.cpp": "int d() { return 3; }\n",
                     "other/o.cpp": "int o() { return 4; }\n"}
            src, build = built_project(d, files)
            env = {k: v for k, v in os.environ.items() if k != "QUORVEL_TEST_CACHE"}
            env["QUORVEL_TEST_CACHE"] = "0"
            # The file given clang's refused construct, and what the check then says.
            # The clang fuzz build compiles the whole tree, so a unit no
            # fuzz target links breaks it as well.
            rows = [(None, 0, "5 units, 0 refused"),
                    ("fuzz/a.cpp", 1, "5 units, 1 refused"),
                    ("lib/l.cpp", 1, "5 units, 1 refused"),
                    ("deeper/d.cpp", 1, "5 units, 1 refused"),
                    ("other/o.cpp", 1, "5 units, 1 refused")]
            for name, rc, said in rows:
                if name:
                    path = os.path.join(src, name)
                    with open(path) as f:
                        kept = f.read()
                    with open(path, "w") as f:
                        f.write(kept + clang_only % "refused")
                run = subprocess.run([sys.executable, CLANG_CHECK, build, "2"], capture_output=True, text=True,
                                     env=env)
                if name:
                    with open(path, "w") as f:
                        f.write(kept)
                self.assertEqual((run.returncode, run.stdout.strip().replace("clang-check: ", "").split(", ")[:2]),
                                 (rc, said.split(", ")), "%s: %s" % (name, run.stderr))

    def test_a_unit_is_checked_without_the_precompiled_header(self):
        # GCC's build precompiles a header into the unit; clang's builds do
        # not, so a name the unit takes only from that header is refused.
        with tempfile.TemporaryDirectory() as d:
            files = {"CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(c CXX)\n"
                                       "add_library(t STATIC tests/t.cpp tests/u.cpp)\n"
                                       "target_precompile_headers(t PRIVATE <cmath>)\n",
                     "tests/t.cpp": "bool t() { return NAN != NAN; }\n",
                     "tests/u.cpp": "#include <cmath>\nbool u() { return NAN != NAN; }\n"}
            src, build = built_project(d, files)
            env = {k: v for k, v in os.environ.items() if k != "QUORVEL_TEST_CACHE"}
            env["QUORVEL_TEST_CACHE"] = "0"
            run = subprocess.run([sys.executable, CLANG_CHECK, build, "2"], capture_output=True, text=True, env=env)
            self.assertEqual((run.returncode, run.stdout.strip().replace("clang-check: ", "").split(", ")[:2]),
                             (1, ["3 units", "1 refused"]), run.stderr)  # the header's own unit too
            self.assertIn("tests/t.cpp", run.stderr)
            self.assertNotIn("tests/u.cpp", run.stderr)


if __name__ == "__main__":
    unittest.main()
