#!/usr/bin/python3
"""scripts/check-programs on a small CMake project built with Ninja: it
passes once everything is built, and fails naming each program or library
that is missing; a program outside the default target is none of the
build's."""

import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-programs")

PROJECT = """\
cmake_minimum_required(VERSION 3.25)
project(checked LANGUAGES C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_library(part STATIC part.c)
add_library(shared SHARED shared.c)
add_executable(tool tool.c)
target_link_libraries(tool PRIVATE part)
add_executable(bench bench.c)
target_link_libraries(bench PRIVATE shared)
add_executable(aside EXCLUDE_FROM_ALL tool.c)
"""
SOURCES = {
    "part.c": "int part(void) { return 1; }\n",
    "shared.c": "int shared(void) { return 2; }\n",
    "tool.c": "int part(void);\nint main(void) { return part() - 1; }\n",
    "bench.c": "int shared(void);\nint main(void) { return shared() - 2; }\n",
}


class CheckProgramsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="check-programs-")
        cls.src = os.path.join(cls.top, "src")
        cls.build = os.path.join(cls.top, "build")
        os.makedirs(cls.src)
        with open(os.path.join(cls.src, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        for name, text in SOURCES.items():
            with open(os.path.join(cls.src, name), "w") as f:
                f.write(text)
        env = dict(os.environ, CCACHE_DISABLE="1")
        subprocess.run(["cmake", "-S", cls.src, "-B", cls.build, "-G", "Ninja"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        cls.env = env

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def build_all(self):
        subprocess.run(["ninja", "-C", self.build], check=True, env=self.env, stdout=subprocess.DEVNULL)

    def check(self):
        return subprocess.run([TOOL, self.build], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)

    def test_cases(self):
        # (what, change before the check, whether it passes, names the report holds)
        def remove(path):
            return lambda: os.remove(os.path.join(self.build, path))

        cases = [
            ("everything built", None, True, ["all 3 programs"]),
            ("a program missing", remove("bin/bench"), False, ["bin/bench"]),
            ("a shared library missing", remove("bin/libshared.so"), False, ["bin/libshared.so"]),
            ("two missing", lambda: (remove("bin/tool")(), remove("bin/bench")()), False,
             ["2 of 3", "bin/tool", "bin/bench"]),
        ]
        for what, change, passes, names in cases:
            with self.subTest(what):
                self.build_all()
                if change:
                    change()
                result = self.check()
                self.assertEqual(passes, result.returncode == 0, result.stdout + result.stderr)
                for name in names:
                    self.assertIn(name, result.stdout + result.stderr)
                # A program outside the default target is never asked for.
                self.assertNotIn("aside", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
