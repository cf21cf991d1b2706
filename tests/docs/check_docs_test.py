#!/usr/bin/python3
"""The checker of the guides (check_docs.py) over the fixture guides in fixtures/, which
plant each fault it must find beside examples that must pass: the real cram, bash,
trevik4-cli, trevik4-sim and ser2net. The folders of trevik4-cli and trevik4-sim come in
TREVIK4_EXAMPLES_BIN, separated by ':'.
Usage: TREVIK4_EXAMPLES_BIN=build/cli:build/sim tests/docs/check_docs_test.py"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import cram

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / 'fixtures'
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_docs  # noqa: E402


def line_of(page, text):
    """The number of the first line of a fixture page that holds text."""
    lines = (FIXTURES / page).read_text('utf-8').split('\n')
    return next(n for n, line in enumerate(lines, 1) if text in line)


def check_docs_run(*args):
    run = subprocess.run([sys.executable, str(HERE / 'check_docs.py'), *args, str(FIXTURES)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return run.returncode, run.stdout.decode('utf-8')


class LinksTest(unittest.TestCase):
    def test_reports_every_broken_link_with_its_line_and_nothing_else(self):
        status, out = check_docs_run('links')
        cases = [  # (target, why)
            ('docs/gone.md', 'no such file: docs/gone.md'),
            ('docs/passing.md#no-such-heading',
             'no heading with the anchor #no-such-heading in docs/passing.md'),
            ('docs/missing.png', 'no such file: docs/missing.png'),
            ('#nowhere', 'no heading with the anchor #nowhere in README.md'),
            ('docs/gone-too.md', 'no such file: docs/gone-too.md'),
        ]
        want = {f'README.md:{line_of("README.md", target)}: broken link {target} ({why})'
                for target, why in cases}
        self.assertEqual(set(re.findall(r'^.*: broken link .*$', out, re.M)), want, out)
        self.assertIn(', 5 broken', out)
        self.assertEqual(status, 1)


class ExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bins = [f for f in os.environ.get('TREVIK4_EXAMPLES_BIN', '').split(':') if f]
        cls.work = tempfile.TemporaryDirectory(prefix='check-docs-test-')
        cls.status, cls.out = check_docs_run(
            'examples', '--work', cls.work.name, *[a for b in bins for a in ('--bin', b)])
        # Each report starts with "FILE:LINE: "; its lines follow, up to the next one.
        cls.reports = {}
        for line in cls.out.split('\n'):
            if re.match(r'\S+:\d+: ', line):
                header = line
                cls.reports[header] = []
            elif line and not line.startswith('examples:') and cls.reports:
                cls.reports[header].append(line)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_counts_and_lists_what_is_left_out(self):
        failing, passing = (line_of(f'docs/{page}.md', 'not run:') for page in ('failing', 'passing'))
        self.assertIn('\nexamples: 9 run, 4 passed, 5 failed, 2 not run\n'
                      f'  docs/failing.md:{failing}: (no reason given)\n'
                      f'  docs/passing.md:{passing}: it needs a USB RS-485 adapter\n', self.out)
        self.assertEqual(self.status, 1)

    def test_names_each_fault_by_its_line_and_shows_what_differs(self):
        failing = 'docs/failing.md'
        # (what the line that the report names holds, the report's title after FILE:LINE:,
        # lines that the report must show)
        cases = [
            ("$ echo 'address 1: present'", "$ echo 'address 1: present'",
             ['--- docs/failing.md', '+++ actual output',
              f'@@ -{line_of(failing, "address 1: absent")},1 +1,1 @@',
              '-address 1: absent', '+address 1: present']),
            ('$ trevik4-cli --port 99', '$ trevik4-cli --port 99 scan --address 1', ['+[3]']),
            ('cat missing.tvk', 'setup line failed: cat missing.tvk',
             ['+cat: missing.tvk: No such file or directory', '+[1]']),
            ('--no-such-option &', '$ trevik4-sim --port 3 --no-such-option &',
             ['+trevik4-sim made no link ~/.trevik4/ports/com3; its output:',
              "+trevik4-sim: unknown option '--no-such-option'", '+[1]']),
            ('$ exit 3', '$ exit 3',
             ["  the example's shell ended in this command; nothing after it ran"]),
            ('```sh', 'a transcript must be a console block', []),
            ('not run:', 'an example not run needs a reason: <!-- example not run: REASON -->', []),
            ('example continues',
             'the example continues none: no run console block comes before it', []),
            ('example setup: true', 'an example directive must stand right above a console block',
             []),
        ]
        want = {}
        for marker, title, lines in cases:
            header = f'{failing}:{line_of(failing, marker)}: {title}'
            want[header] = lines
            with self.subTest(header):
                self.assertIn(header, self.reports, self.out)
                shown = self.reports[header]
                for line in lines:
                    self.assertIn(line, shown)
        # Nothing else: every example of passing.md passed, and the rest of failing.md too.
        self.assertEqual(set(self.reports), set(want), self.out)

    def test_leaves_no_process_behind(self):
        # Simulators and ser2net run in their example's home, inside the work folder; one
        # runs on after its shell exits early unless the example's end stops it.
        left = []
        for process in Path('/proc').glob('[0-9]*'):
            try:
                if os.readlink(process / 'cwd').startswith(self.work.name):
                    left.append((process / 'cmdline').read_bytes().replace(b'\0', b' ').decode())
            except OSError:
                continue  # ended meanwhile, or not ours to see
        self.assertEqual(left, [])


class VaryingValuesTest(unittest.TestCase):
    """A guide's output line, turned into cram's form, run through the real cram against
    output that it must match and output that it must not."""

    cases = [  # (the guide's line, output that matches it, output that does not)
        ('kept as 20261216-152613-123-com1-a02', 'kept as 20270101-000000-999-com1-a02',
         'kept as 20261216-152613-123-com1-a03'),
        ('kept 2026-12-16T15:26:13.123Z', 'kept 2027-01-01T00:00:00.000Z',
         'kept 2026-12-16 15:26:13'),
        ('zażółć o 02:07:36.014', 'zażółć o 23:59:59.999', 'zazolc o 23:59:59.999'),
        ('in 608.4 ms, then 16 ms', 'in 1.1 ms, then 2 ms', 'in 1.1 s, then 2 ms'),
        ('COM7 -> /dev/pts/1', 'COM7 -> /dev/pts/12', 'COM7 -> /dev/ttyS1'),
        ('link /home/ala/.trevik4/ports/com1', 'link /tmp/x/home/.trevik4/ports/com1',
         'link /tmp/home/.trevik4/ports/com2'),
        ('> like a continuation (re)', '> like a continuation (re)', '> like a continuation'),
        ('a\\tab\tand a backslash', 'a\\tab\tand a backslash', 'a\\tab and a backslash'),
    ]

    def test_matches_only_what_it_must(self):
        for guide, good, bad in self.cases:
            expected = b'  ' + check_docs.cram_line(guide) + b'\n'
            for output, want in ((good, True), (bad, False)):
                with self.subTest(guide=guide, output=output):
                    command = f"  $ printf '%s\\n' {shlex.quote(output)}\n".encode()
                    _, _, diff = cram.test([command, expected], shell='/bin/bash')
                    self.assertEqual(not diff, want, b''.join(diff).decode('utf-8', 'replace'))


if __name__ == '__main__':
    unittest.main()
